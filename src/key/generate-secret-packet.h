// Generation of fresh secret key packets: the algorithm parameters and the generator.
#ifndef VYK_KEY_GENERATE_SECRET_PACKET_H_
#define VYK_KEY_GENERATE_SECRET_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/rng.h"
#include "crypto/key-material.h"
#include "packet/key-packet.h"

typedef struct vyk_keygen_ecc_params_t {
    pgp_curve_t curve;
} vyk_keygen_ecc_params_t;

typedef struct vyk_keygen_rsa_params_t {
    uint32_t modulus_bit_len;
} vyk_keygen_rsa_params_t;

typedef struct vyk_keygen_dsa_params_t {
    size_t p_bitlen;
    size_t q_bitlen;
} vyk_keygen_dsa_params_t;

typedef struct vyk_keygen_elgamal_params_t {
    size_t key_bitlen;
} vyk_keygen_elgamal_params_t;

// What to generate.
typedef struct vyk_keygen_crypto_params_t {
    pgp_pubkey_alg_t key_alg;
    pgp_hash_alg_t   hash_alg; // for the self-signature; not used by the generator
    rng_t *          rng;
    union {
        vyk_keygen_ecc_params_t     ecc;
        vyk_keygen_rsa_params_t     rsa;
        vyk_keygen_dsa_params_t     dsa;
        vyk_keygen_elgamal_params_t elgamal;
    };
} vyk_keygen_crypto_params_t;

// Fills seckey (zeroed first) with a fresh version 4 unprotected, unlocked secret key (tag 5 when
// primary, else 7) created now. On failure seckey is left freed and zeroed.
bool pgp_generate_seckey(const vyk_keygen_crypto_params_t *crypto,
                         pgp_key_pkt_t *                   seckey,
                         bool                              primary);

#endif

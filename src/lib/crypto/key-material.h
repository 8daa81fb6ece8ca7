// Operations over key material of every public-key algorithm: generation of a fresh secret key
// packet, comparison of public parts, validation and bit length.
#ifndef VYK_CRYPTO_KEY_MATERIAL_H_
#define VYK_CRYPTO_KEY_MATERIAL_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "types.h"
#include "crypto/rng.h"
#include "pgp/stream-key.h"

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

// Whether the public parts are the same (leading zeros of the numbers ignored).
bool key_material_equal(const pgp_key_material_t *key1, const pgp_key_material_t *key2);

// Botan's consistency checks of the public numbers, and of the secret ones when
// material->secret is set.
vyk_result_t validate_pgp_key_material(const pgp_key_material_t *material, rng_t *rng);

// Key size in bits (stored lengths, leading zeros counted); 0 when unknown.
size_t key_bitlength(const pgp_key_material_t *material);

#endif

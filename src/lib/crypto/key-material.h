// Key material of every public-key algorithm: the public and secret numbers, comparison of
// public parts, validation and bit length.
#ifndef VYK_CRYPTO_KEY_MATERIAL_H_
#define VYK_CRYPTO_KEY_MATERIAL_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "types.h"
#include "crypto/rng.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "crypto/ec.h"

// Public and secret numbers of a key, by algorithm. The secret fields hold valid values only
// while secret is true.
typedef struct pgp_key_material_t {
    pgp_pubkey_alg_t alg;
    bool             secret;
    union {
        pgp_rsa_key_t rsa; // RSA (1, 2, 3)
        pgp_dsa_key_t dsa; // DSA (17)
        pgp_eg_key_t  eg;  // ElGamal (16, 20)
        pgp_ec_key_t  ec;  // ECDH (18), ECDSA (19), EdDSA (22), SM2 (99)
    };
} pgp_key_material_t;

// Whether the public parts are the same (leading zeros of the numbers ignored).
bool key_material_equal(const pgp_key_material_t *key1, const pgp_key_material_t *key2);

// Botan's consistency checks of the public numbers, and of the secret ones when
// material->secret is set.
vyk_result_t validate_pgp_key_material(const pgp_key_material_t *material, rng_t *rng);

// Key size in bits (stored lengths, leading zeros counted); 0 when unknown.
size_t key_bitlength(const pgp_key_material_t *material);

#endif

// Key material of every public-key algorithm: the public and secret numbers, comparison of
// public parts, validation and bit length.
#ifndef VYK_CRYPTO_KEY_MATERIAL_H_
#define VYK_CRYPTO_KEY_MATERIAL_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/rng.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "crypto/ec.h"

// Public and secret numbers of a key, by algorithm. The secret fields hold valid values only
// while secret is true. Only the member of alg's family is used; the others stay empty (their
// integers take no storage then, so this is a struct rather than a union of owned values).
typedef struct pgp_key_material_t {
    pgp_pubkey_alg_t alg;
    bool             secret;
    pgp_rsa_key_t    rsa; // RSA (1, 2, 3)
    pgp_dsa_key_t    dsa; // DSA (17)
    pgp_eg_key_t     eg;  // ElGamal (16, 20)
    pgp_ec_key_t     ec;  // ECDH (18), ECDSA (19), EdDSA (22), SM2 (99)
} pgp_key_material_t;

// How a public-key algorithm's numbers are laid out in key packets.
typedef enum pgp_pk_family_t {
    PGP_PK_FAMILY_NONE = 0, // not an algorithm of key packets
    PGP_PK_FAMILY_RSA,      // n, e; secret d, p, q, u
    PGP_PK_FAMILY_DSA,      // p, q, g, y; secret x
    PGP_PK_FAMILY_ELGAMAL,  // p, g, y; secret x
    PGP_PK_FAMILY_EC,       // curve, point (ECDH adds its KDF parameters); secret x
} pgp_pk_family_t;

// Signature values of an algorithm in signature packets.
typedef enum pgp_sig_layout_t {
    PGP_SIG_LAYOUT_NONE = 0, // signature packets of this algorithm are refused
    PGP_SIG_LAYOUT_ONE_MPI,  // s
    PGP_SIG_LAYOUT_TWO_MPIS, // r, s
} pgp_sig_layout_t;

// What the library does with each public-key algorithm: the one table every per-algorithm
// decision of key packets, signatures and session keys is taken from.
typedef struct pgp_pk_alg_info_t {
    pgp_pubkey_alg_t alg;
    pgp_pk_family_t  family;     // key material layout, comparison, validation, bit length
    bool             secret;     // secret key packets can be decrypted and written
    pgp_sig_layout_t sig_layout; // signature values read, written and compared
    bool             sign;       // signatures are made and checked
    bool             encrypt;    // public-key encrypted session keys are read and written
} pgp_pk_alg_info_t;

// The row of alg, or null for an algorithm the library does not know.
const pgp_pk_alg_info_t *pgp_pk_alg_info(pgp_pubkey_alg_t alg);
// The family of alg; PGP_PK_FAMILY_NONE when unknown.
pgp_pk_family_t pgp_pk_alg_family(pgp_pubkey_alg_t alg);

// Whether the public parts are the same (leading zeros of the numbers ignored).
bool key_material_equal(const pgp_key_material_t *key1, const pgp_key_material_t *key2);

// Botan's consistency checks of the public numbers, and of the secret ones when
// material->secret is set.
vyk_result_t validate_pgp_key_material(const pgp_key_material_t *material, rng_t *rng);

// Key size in bits (stored lengths, leading zeros counted); 0 when unknown.
size_t key_bitlength(const pgp_key_material_t *material);

#endif

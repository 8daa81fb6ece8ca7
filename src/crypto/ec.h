// Elliptic-curve key material shared by ECDSA, EdDSA, ECDH and SM2, plus the helpers they share:
// curve/algorithm compatibility, Weierstrass key generation, loading, validation and signing.
#ifndef VYK_CRYPTO_EC_H_
#define VYK_CRYPTO_EC_H_

#include <stdint.h>
#include <stddef.h>
#include <botan/ffi.h>
#include "base/types.h"
#include "base/utils.h"
#include "crypto/mpi.h"
#include "crypto/rng.h"
#include "crypto/ec-curves.h"
#include "crypto/botan-utils.h"

// Largest field of a supported curve (NIST P-521) and the buffers sized by it.
#define MAX_CURVE_BYTELEN 66
#define MAX_CURVE_POINT_LEN (2 * MAX_CURVE_BYTELEN + 1)

// Key material of every curve algorithm.
//   p: the public point. Weierstrass curves: 0x04 || X || Y, each left-padded to the field size.
//      Ed25519 and Curve25519: 0x40 || the 32-byte native encoding.
//   x: the secret. Weierstrass curves: the big-endian scalar. Ed25519: the 32-byte seed as Botan
//      gives it. Curve25519: the native little-endian X25519 key stored byte-reversed.
//   kdf_hash_alg, key_wrap_alg: ECDH only, the RFC 6637 KDF parameters.
typedef struct pgp_ec_key_t {
    pgp_curve_t    curve;
    pgp_mpi_t      p;
    pgp_mpi_t      x;
    pgp_hash_alg_t kdf_hash_alg;
    pgp_symm_alg_t key_wrap_alg;
} pgp_ec_key_t;

// Signature of ECDSA, EdDSA and SM2.
typedef pgp_signature_material_t pgp_ec_signature_t;

// Field size in bytes of a curve row: (bitlen + 7) / 8.
size_t ec_field_size(const ec_curve_desc_t *curve);

// Whether a key of algorithm alg may live on curve (SM2 only on SM2 P-256 and vice versa, EdDSA
// only on Ed25519 and vice versa, Curve25519 only for ECDH, the rest for ECDH or ECDSA).
bool alg_allows_curve(pgp_pubkey_alg_t alg, pgp_curve_t curve);

// Generates an ECDSA, SM2 or ECDH key on a Weierstrass curve into key->p and key->x (the caller
// sets key->curve and, for ECDH, the KDF parameters).
vyk_result_t ec_generate(rng_t *rng, pgp_ec_key_t *key, pgp_pubkey_alg_t alg, pgp_curve_t curve);

// Loads the public point of a Weierstrass-curve key as a Botan key of algorithm alg (ECDSA, ECDH
// or SM2). The point must be 0x04 || X || Y at exactly the field size. Logs on failure.
bool ec_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg);
// Loads the secret scalar of a Weierstrass-curve key as a Botan key of algorithm alg.
bool ec_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg);
// Botan's consistency checks of a Weierstrass key: the public point, and the secret when asked.
// A null rng means a system generator made for the call (as for every *_validate_key).
vyk_result_t ec_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret, pgp_pubkey_alg_t alg);
// Signs hash with a loaded Botan key under the given padding and stores Botan's output, r || s
// at fsize bytes each, in sig. False on any failure (sig then empty).
bool ec_sign_rs(rng_t *             rng,
                botan_privkey_t     key,
                const char *        padding,
                const uint8_t *     hash,
                size_t              hash_len,
                size_t              fsize,
                pgp_ec_signature_t *sig);
// The same with a signing operation the caller keeps (and may use again).
bool ec_sign_rs_op(rng_t *             rng,
                   botan_pk_op_sign_t  signer,
                   const uint8_t *     hash,
                   size_t              hash_len,
                   size_t              fsize,
                   pgp_ec_signature_t *sig);

#endif

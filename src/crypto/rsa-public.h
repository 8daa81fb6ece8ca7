// RSA signature checks on a public key without Botan's per-key set-up. Loading an RSA public key
// into Botan precomputes its Montgomery and Barrett values with a constant-time division, which
// costs several times one check; a key read from a keyring is mostly checked once or twice. The
// modulus, exponent and signature are public, so the arithmetic here runs in variable time: a
// small Montgomery context, prepared in about the time of one modular multiplication.
#ifndef VYK_CRYPTO_RSA_PUBLIC_H_
#define VYK_CRYPTO_RSA_PUBLIC_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "crypto/rsa-key.h"

typedef struct pgp_rsa_public_t pgp_rsa_public_t;

// The context of an RSA public key, or null when the key is not one it handles (even or tiny
// modulus, public exponent even, below 3 or above 64 bits) or memory runs out: the caller then
// checks with Botan.
pgp_rsa_public_t *rsa_public_new(const pgp_rsa_key_t *key);
// Accepts null.
void rsa_public_free(pgp_rsa_public_t *pub);
// Whether pub was made from key's n and e.
bool rsa_public_matches(const pgp_rsa_public_t *pub, const pgp_rsa_key_t *key);

// The public operation: out = in^e mod n, both big-endian, out exactly as long as the modulus.
// VYK_ERROR_BAD_PARAMETERS when in is not below the modulus or out has another length.
vyk_result_t rsa_public_op(const pgp_rsa_public_t *pub, const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len);

// Whether hash_alg has a DigestInfo known here (SHA-1, RIPEMD-160, SHA-2); others are checked
// with Botan.
bool rsa_public_hash_known(pgp_hash_alg_t hash_alg);

// PKCS#1 v1.5 check of sig over the finished digest hash (the whole encoded message is rebuilt
// and compared). VYK_SUCCESS or VYK_ERROR_SIGNATURE_INVALID; VYK_ERROR_NOT_SUPPORTED for a hash
// rsa_public_hash_known refuses, VYK_ERROR_OUT_OF_MEMORY.
vyk_result_t rsa_public_verify_pkcs1(const pgp_rsa_public_t *   pub,
                                     const pgp_rsa_signature_t *sig,
                                     pgp_hash_alg_t             hash_alg,
                                     const uint8_t *            hash,
                                     size_t                     hash_len);

#endif

// DSA over Botan: signing, verification, key checks, generation and hash-size rules.
#ifndef VYK_CRYPTO_DSA_H_
#define VYK_CRYPTO_DSA_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "crypto/mpi.h"
#include "crypto/rng.h"

#define DSA_MIN_P_BITLEN 1024
#define DSA_MAX_P_BITLEN 3072
#define DSA_MIN_Q_BITLEN 160
#define DSA_MAX_Q_BITLEN 256
// Largest q in bytes accepted for signing and verifying.
#define DSA_MAX_Q_BYTES 32

// DSA key numbers; x is filled only for secret keys.
typedef struct pgp_dsa_key_t {
    pgp_mpi_t p;
    pgp_mpi_t q;
    pgp_mpi_t g;
    pgp_mpi_t y;
    pgp_mpi_t x;
} pgp_dsa_key_t;

typedef pgp_signature_material_t pgp_dsa_signature_t;

// Botan's public checks on (p, q, g, y); with secret also the private checks on (p, q, g, x),
// and y must be g^x. VYK_SUCCESS, VYK_ERROR_GENERIC or VYK_ERROR_OUT_OF_MEMORY.
// A null rng means a system generator made for the call.
vyk_result_t dsa_validate_key(rng_t *rng, const pgp_dsa_key_t *key, bool secret);

// Signs the leftmost min(hash_len, |q|) bytes of the digest; r and s are each exactly as long
// as q (leading zeros kept).
vyk_result_t dsa_sign(
  rng_t *rng, pgp_dsa_signature_t *sig, const uint8_t *hash, size_t hash_len, const pgp_dsa_key_t *key);

vyk_result_t dsa_verify(const pgp_dsa_signature_t *sig,
                        const uint8_t *            hash,
                        size_t                     hash_len,
                        const pgp_dsa_key_t *      key);

// Fresh key: p of keylen (1024 to 3072) bits, q of qbits (160 to 256) bits; only the pairs
// 1024/160, 2048/224, 2048/256 and 3072/256 are made ("Wrong parameters" otherwise).
vyk_result_t dsa_generate(rng_t *rng, pgp_dsa_key_t *key, size_t keylen, size_t qbits);

// Weakest hash whose digest covers a q of qsize bits; PGP_HASH_UNKNOWN outside 160..512.
pgp_hash_alg_t dsa_get_min_hash(size_t qsize);

// q size in bits for a p of psize bits (0 above 3072).
size_t dsa_choose_qsize_by_psize(size_t psize);

// 8 x the stored byte length of q.
size_t dsa_qbits(const pgp_dsa_key_t *key);

#endif

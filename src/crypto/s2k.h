// OpenPGP string-to-key password derivation and its iteration-count coding.
#ifndef VYK_CRYPTO_S2K_H_
#define VYK_CRYPTO_S2K_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"

#define PGP_SALT_SIZE 8

typedef struct pgp_s2k_t {
    pgp_s2k_usage_t     usage;
    pgp_s2k_specifier_t specifier;
    pgp_hash_alg_t      hash_alg;
    uint8_t             salt[PGP_SALT_SIZE];
    // 0..255: the coded byte as read from a packet; 256 and above: a decoded byte count
    uint32_t iterations;
} pgp_s2k_t;

bool pgp_s2k_derive_key(const pgp_s2k_t *s2k, const char *password, uint8_t *key, size_t keysize);
// Derivations pgp_s2k_derive_key has started on this thread: lets tests and benchmarks see how
// often a key was derived.
uint64_t pgp_s2k_derive_count(void);
int  pgp_s2k_iterated(pgp_hash_alg_t alg, uint8_t *out, size_t output_len, const char *password,
                      const uint8_t *salt, size_t iterations);
int  pgp_s2k_salted(pgp_hash_alg_t alg, uint8_t *out, size_t output_len, const char *password,
                    const uint8_t *salt);
int  pgp_s2k_simple(pgp_hash_alg_t alg, uint8_t *out, size_t output_len, const char *password);

size_t  pgp_s2k_decode_iterations(uint8_t c);
uint8_t pgp_s2k_encode_iterations(size_t count);
size_t  pgp_s2k_round_iterations(size_t count);
size_t  pgp_s2k_compute_iters(pgp_hash_alg_t alg, size_t desired_msec, size_t trial_msec);

#endif

// Generation of discrete-logarithm groups for DSA and ElGamal keys.
#ifndef VYK_CRYPTO_DL_GROUP_H_
#define VYK_CRYPTO_DL_GROUP_H_

#include <stddef.h>
#include <botan/ffi.h>
#include "base/types.h"
#include "crypto/rng.h"

// Makes a group with a prime subgroup: a prime q of exactly qbits bits, a prime p of exactly
// pbits bits with q dividing p - 1, and g of order q. p, q and g must be initialised Botan
// integers; they are overwritten. Needs 160 <= qbits and qbits + 64 <= pbits.
// VYK_SUCCESS, VYK_ERROR_BAD_PARAMETERS for sizes outside that, VYK_ERROR_KEY_GENERATION (with
// a log line) when a search finds nothing within bounds that a working random generator all
// but never reaches, VYK_ERROR_GENERIC when a Botan call fails.
vyk_result_t dl_group_generate(
  rng_t *rng, size_t pbits, size_t qbits, botan_mp_t p, botan_mp_t q, botan_mp_t g);

// True when n is prime to the certainty used for generated keys: no small prime divides it and
// it passes a base-2 Fermat test, then Miller-Rabin rounds with random bases and a Lucas test.
// The round count assumes a randomly chosen candidate; false also when a Botan call fails.
bool dl_is_probable_prime(rng_t *rng, botan_mp_t n);

#endif

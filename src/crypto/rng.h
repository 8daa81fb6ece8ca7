// Random number generators: Botan's auto-seeded DRBG (created on first use) or the system RNG.
#ifndef VYK_CRYPTO_RNG_H_
#define VYK_CRYPTO_RNG_H_

#include <stdint.h>
#include <stddef.h>
#include <botan/ffi.h>

typedef enum : uint8_t { RNG_DRBG = 0, RNG_SYSTEM = 1 } rng_type_t;

typedef struct rng_t {
    bool       initialized;
    rng_type_t rng_type;
    botan_rng_t botan_rng;
} rng_t;

bool        rng_init(rng_t *rng, rng_type_t type);
void        rng_destroy(rng_t *rng);
bool        rng_get_data(rng_t *rng, uint8_t *data, size_t len);
botan_rng_t rng_handle(rng_t *rng);
// One-shot fill from a fresh system generator.
bool rng_generate(uint8_t *data, size_t len);

#endif

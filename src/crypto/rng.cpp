/*
 * Hands out random bytes from a Botan generator held in rng_t. rng_init records the type and
 * creates only the system generator at once; the other is made on demand by rng_ensure, through
 * which both rng_get_data and rng_handle pass. rng_generate runs the whole sequence of init, fill
 * and destroy on a local record.
 */
#include "crypto/rng.h"

#include "base/logging.h"

namespace {

// Creates the Botan generator when it does not exist yet; a failure is retried at the next use.
bool
rng_ensure(rng_t *rng)
{
    if (rng->initialized) {
        return true;
    }
    botan_rng_t handle = NULL;
    // "user" is Botan's auto-seeded deterministic generator; no type selects the system one.
    int rc = botan_rng_init(&handle, rng->rng_type == RNG_DRBG ? "user" : NULL);
    if (rc || !handle) {
        VYK_LOG("failed to create random generator ('%s')", botan_error_description(rc));
        rng->botan_rng = NULL;
        return false;
    }
    rng->botan_rng = handle;
    rng->initialized = true;
    return true;
}

} // namespace

bool
rng_init(rng_t *rng, rng_type_t type)
{
    if (!rng || (type != RNG_DRBG && type != RNG_SYSTEM)) {
        return false;
    }
    // A handle already in rng is overwritten, not released, so a live generator needs rng_destroy
    // first.
    rng->initialized = false;
    rng->rng_type = type;
    rng->botan_rng = NULL;
    return type == RNG_DRBG ? true : rng_ensure(rng);
}

void
rng_destroy(rng_t *rng)
{
    if (!rng) {
        return;
    }
    if (rng->initialized) {
        botan_rng_destroy(rng->botan_rng);
    }
    // rng_type is kept, so a later request creates a new generator of the same type.
    rng->botan_rng = NULL;
    rng->initialized = false;
}

bool
rng_get_data(rng_t *rng, uint8_t *data, size_t len)
{
    if (!rng || (!data && len)) {
        return false;
    }
    if (!rng_ensure(rng)) {
        return false;
    }
    if (!len) {
        return true;
    }
    int rc = botan_rng_get(rng->botan_rng, data, len);
    if (rc) {
        VYK_LOG("failed to get random data ('%s')", botan_error_description(rc));
        return false;
    }
    return true;
}

// The returned handle still belongs to rng and ends with rng_destroy.
botan_rng_t
rng_handle(rng_t *rng)
{
    if (!rng || !rng_ensure(rng)) {
        return NULL;
    }
    return rng->botan_rng;
}

bool
rng_generate(uint8_t *data, size_t len)
{
    rng_t rng = {};
    if (!rng_init(&rng, RNG_SYSTEM)) {
        return false;
    }
    bool ok = rng_get_data(&rng, data, len);
    rng_destroy(&rng);
    return ok;
}

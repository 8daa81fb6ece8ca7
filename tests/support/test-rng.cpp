/*
 * Registers a GoogleTest environment during static initialization; its SetUp() prepares the
 * generator, so test_rng() is ready for use once tests run, not in static initializers.
 */
#include "test-rng.h"

#include <gtest/gtest.h>

namespace {

class RngEnvironment : public testing::Environment {
  public:
    void
    SetUp() override
    {
        ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
    }
    void
    TearDown() override
    {
        rng_destroy(&rng);
    }
    rng_t rng{};
};

RngEnvironment *const rng_env =
  (RngEnvironment *) testing::AddGlobalTestEnvironment(new RngEnvironment());

} // namespace

rng_t *
test_rng()
{
    return &rng_env->rng;
}

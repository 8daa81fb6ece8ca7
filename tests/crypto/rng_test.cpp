/*
 * Takes one generator object through its life, from rng_init through rng_get_data and rng_handle
 * to rng_destroy, for the kind created on first use and the kind created at once, then tries the
 * one-shot call and null or out-of-range arguments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include "crypto/rng.h"
#include "bytes.h"

namespace {

} // namespace

TEST(Rng, DrbgIsCreatedOnFirstUse)
{
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
    EXPECT_FALSE(rng.initialized);
    EXPECT_EQ(rng.botan_rng, nullptr);

    uint8_t a[32] = {0}, b[32] = {0};
    ASSERT_TRUE(rng_get_data(&rng, a, sizeof(a)));
    EXPECT_TRUE(rng.initialized);
    // The second draw must differ from the first, which shows that the state moves on between
    // calls; two 32-byte outputs are equal by chance with negligible probability.
    ASSERT_TRUE(rng_get_data(&rng, b, sizeof(b)));
    EXPECT_FALSE(all_zero(a, sizeof(a)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(rng_handle(&rng), rng.botan_rng);
    EXPECT_NE(rng_handle(&rng), nullptr);

    rng_destroy(&rng);
    EXPECT_FALSE(rng.initialized);
    EXPECT_EQ(rng.botan_rng, nullptr);
    // A repeated destroy has to be harmless, as the first one left a null pointer and a false
    // flag.
    rng_destroy(&rng);
}

TEST(Rng, SystemIsCreatedAtOnce)
{
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    EXPECT_TRUE(rng.initialized);
    EXPECT_NE(rng_handle(&rng), nullptr);
    uint8_t a[16] = {0};
    EXPECT_TRUE(rng_get_data(&rng, a, sizeof(a)));
    EXPECT_FALSE(all_zero(a, sizeof(a)));
    rng_destroy(&rng);
}

TEST(Rng, OneShotAndBadArguments)
{
    uint8_t a[32] = {0}, b[32] = {0};
    ASSERT_TRUE(rng_generate(a, sizeof(a)));
    ASSERT_TRUE(rng_generate(b, sizeof(b)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_FALSE(rng_generate(NULL, 4));

    rng_t rng;
    EXPECT_FALSE(rng_init(NULL, RNG_DRBG));
    EXPECT_FALSE(rng_init(&rng, (rng_type_t) 7));
    EXPECT_FALSE(rng_get_data(NULL, a, sizeof(a)));
    EXPECT_EQ(rng_handle(NULL), nullptr);
    rng_destroy(NULL);
}

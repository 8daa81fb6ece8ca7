// Generation of discrete-logarithm groups for DSA and ElGamal, and its primality test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/botan-utils.h"
#include "crypto/dl-group.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"

namespace {

// A Botan number that frees itself.
struct Mp {
    botan_mp_t mp = nullptr;
    Mp() { EXPECT_EQ(botan_mp_init(&mp), 0); }
    explicit Mp(const char *dec) : Mp() { EXPECT_EQ(botan_mp_set_from_str(mp, dec), 0); }
    ~Mp() { botan_mp_destroy(mp); }
    Mp(const Mp &) = delete;
    Mp &operator=(const Mp &) = delete;
    size_t bits() const
    {
        size_t n = 0;
        EXPECT_EQ(botan_mp_num_bits(mp, &n), 0);
        return n;
    }
};

class DlGroupTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(rng_init(&rng, RNG_DRBG)); }
    void TearDown() override { rng_destroy(&rng); }
    rng_t rng = {};
};

TEST_F(DlGroupTest, PrimalityTest)
{
    const struct {
        const char *n;
        bool        prime;
    } cases[] = {
      {"2", true},
      {"65521", true},
      {"65535", false},
      // 2^127 - 1 and 2^127 + 1 (divisible by 3)
      {"170141183460469231731687303715884105727", true},
      {"170141183460469231731687303715884105729", false},
      // Carmichael number 66271 * 132541 * 198811: no prime below 2^16 divides it and it
      // passes the base-2 Fermat test, so only the Miller-Rabin and Lucas tests refuse it
      {"1746281192537521", false},
      // 66271 * 132541
      {"8783524211", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.n);
        Mp n(c.n);
        EXPECT_EQ(dl_is_probable_prime(&rng, n.mp), c.prime);
    }
}

TEST_F(DlGroupTest, MakesPrimeOrderSubgroup)
{
    const struct {
        size_t pbits, qbits;
    } sizes[] = {{1024, 160}, {2048, 256}, {224, 160}, {1025, 224}}; // the smallest gap; an odd size
    for (auto &c : sizes) {
        SCOPED_TRACE(std::to_string(c.pbits) + "/" + std::to_string(c.qbits));
        Mp p, q, g, one("1"), t, rem;
        ASSERT_EQ(dl_group_generate(&rng, c.pbits, c.qbits, p.mp, q.mp, g.mp), VYK_SUCCESS);
        EXPECT_EQ(p.bits(), c.pbits);
        EXPECT_EQ(q.bits(), c.qbits);
        EXPECT_EQ(botan_mp_is_prime(p.mp, rng_handle(&rng), 128), 1);
        EXPECT_EQ(botan_mp_is_prime(q.mp, rng_handle(&rng), 128), 1);
        // q divides p - 1, and g is not 1 but g^q is: g generates the subgroup of order q
        ASSERT_EQ(botan_mp_sub_u32(t.mp, p.mp, 1), 0);
        ASSERT_EQ(botan_mp_div(t.mp, rem.mp, t.mp, q.mp), 0);
        EXPECT_EQ(botan_mp_is_zero(rem.mp), 1);
        EXPECT_NE(botan_mp_equal(g.mp, one.mp), 1);
        ASSERT_EQ(botan_mp_powmod(t.mp, g.mp, q.mp, p.mp), 0);
        EXPECT_EQ(botan_mp_equal(t.mp, one.mp), 1);
    }
}

TEST_F(DlGroupTest, RefusesSizes)
{
    Mp p, q, g;
    EXPECT_EQ(dl_group_generate(&rng, 1024, 159, p.mp, q.mp, g.mp), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(dl_group_generate(&rng, 1024, 961, p.mp, q.mp, g.mp), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(dl_group_generate(&rng, 1024, 160, nullptr, q.mp, g.mp), VYK_ERROR_NULL_POINTER);
    // a subgroup size whose sum with the gap wraps around, and one above the group's
    EXPECT_EQ(dl_group_generate(&rng, 1024, SIZE_MAX - 10, p.mp, q.mp, g.mp), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(dl_group_generate(&rng, 1024, 2048, p.mp, q.mp, g.mp), VYK_ERROR_BAD_PARAMETERS);
}

// Output of a broken generator: always zero.
int
zero_rng_get(void *, uint8_t *out, size_t len)
{
    memset(out, 0, len);
    return 0;
}

// With a generator that always gives zero every candidate for q is 2^(bits-1) + 1, which 3
// divides: the search gives up after its bound with a clear code and log line instead of
// looping for ever, and so do the DSA and ElGamal generators built on it.
TEST_F(DlGroupTest, BrokenGeneratorEndsTheSearch)
{
    rng_t zero = {};
    ASSERT_EQ(botan_rng_init_custom(&zero.botan_rng, "zero", nullptr, zero_rng_get, nullptr, nullptr), 0);
    zero.initialized = true;
    Mp p, q, g;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dl_group_generate(&zero, 1024, 160, p.mp, q.mp, g.mp), VYK_ERROR_KEY_GENERATION);
    pgp_eg_key_t eg = {};
    EXPECT_EQ(elgamal_generate(&zero, &eg, 1024), VYK_ERROR_KEY_GENERATION);
    pgp_dsa_key_t dsa = {};
    EXPECT_EQ(dsa_generate(&zero, &dsa, 2048, 256), VYK_ERROR_KEY_GENERATION);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no prime of 160 bits found"), std::string::npos) << log;
    EXPECT_NE(log.find("no prime of 256 bits found"), std::string::npos) << log;
    rng_destroy(&zero);
    // a working generator still makes keys of both kinds
    EXPECT_EQ(elgamal_generate(&rng, &eg, 1024), VYK_SUCCESS);
    EXPECT_EQ(dsa_generate(&rng, &dsa, 1024, 160), VYK_SUCCESS);
}

} // namespace

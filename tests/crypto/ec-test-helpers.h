// Helpers shared by the elliptic-curve test files.
#ifndef VYK_EC_TEST_HELPERS_H_
#define VYK_EC_TEST_HELPERS_H_

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "crypto/ec.h"
#include "crypto/rng.h"
#include "bytes.h"
#include "fixture-numbers.h"

inline void set_mpi(pgp_mpi_t &mpi, const std::string &hex)
{
    std::vector<uint8_t> bytes = unhex(hex);
    ASSERT_TRUE(mem2mpi(&mpi, bytes.data(), bytes.size()));
}

// Fingerprint 01 02 ... 14, the one the generated known answers use.
inline pgp_fingerprint_t test_fingerprint()
{
    pgp_fingerprint_t fp = {};
    for (unsigned i = 0; i < 20; i++) {
        fp.fingerprint[i] = (uint8_t)(i + 1);
    }
    fp.length = 20;
    return fp;
}

// A generator for the duration of one test.
class EcTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(rng_init(&rng, RNG_DRBG)); }
    void TearDown() override { rng_destroy(&rng); }
    rng_t rng = {};
};

// Runs fn with standard error captured and returns what it wrote.
template <typename F> std::string captured_stderr(F fn)
{
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

#endif

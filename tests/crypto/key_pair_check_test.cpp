// The key-validation body RSA and DSA share: result codes, and debug traces that carry the
// validating function's own name and file and follow that file's debug switch.
#include <gtest/gtest.h>

#include <string>

#include "base/logging.h"
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "fixture-numbers.h"

namespace {

// One validation run and what it must produce. The run member is a plain function pointer, so the
// lambdas in the table can't capture anything; what they need comes through the rng argument.
struct CheckCase {
    const char * name;
    const char * file;  // debug switch and file in the line prefix
    const char * func;  // function in the line prefix
    vyk_result_t (*run)(rng_t *);
    vyk_result_t expect;
    const char * trace; // "" for none
};

// A fresh fixture key is loaded on each call, so damage done by spoil never reaches another case
// or the second run of the same case.
vyk_result_t
rsa_with(rng_t *rng, void (*spoil)(pgp_rsa_key_t &), bool secret)
{
    pgp_rsa_key_t key = rsa_fixture_key();
    spoil(key);
    return rsa_validate_key(rng, &key, secret);
}

vyk_result_t
dsa_with(rng_t *rng, void (*spoil)(pgp_dsa_key_t &), bool secret)
{
    pgp_dsa_key_t key = dsa_fixture_key("dsa-1024.txt");
    spoil(key);
    return dsa_validate_key(rng, &key, secret);
}

// Each spoiled row breaks one thing, so that validation stops at the step named in its trace. In
// the row where n isn't p * q, the flipped bit lies outside the last byte: n stays odd, still
// loads, and fails only at the product check.
const CheckCase check_cases[] = {
  {"rsa good", "rsa.cpp", "rsa_validate_key",
   [](rng_t *r) { return rsa_with(r, [](pgp_rsa_key_t &) {}, true); }, VYK_SUCCESS, ""},
  {"rsa even n", "rsa.cpp", "rsa_validate_key",
   [](rng_t *r) {
       // The modulus is odd, so clearing its lowest bit makes it even. The public part already
       // fails to load, and no secret check is asked for.
       return rsa_with(r, [](pgp_rsa_key_t &k) { k.n.data()[k.n.len() - 1] ^= 0x01; }, false);
   },
   VYK_ERROR_GENERIC, "failed to load public key"},
  {"rsa n not p*q", "rsa.cpp", "rsa_validate_key",
   [](rng_t *r) { return rsa_with(r, [](pgp_rsa_key_t &k) { k.n.data()[64] ^= 0x04; }, true); },
   VYK_ERROR_GENERIC, "modulus is not p * q"},
  {"rsa p empty", "rsa.cpp", "rsa_validate_key",
   [](rng_t *r) { return rsa_with(r, [](pgp_rsa_key_t &k) { k.p.resize(0); }, true); },
   VYK_ERROR_GENERIC, "failed to load private key"},
  {"dsa good", "dsa.cpp", "dsa_validate_key",
   [](rng_t *r) { return dsa_with(r, [](pgp_dsa_key_t &) {}, true); }, VYK_SUCCESS, ""},
  {"dsa y of another x", "dsa.cpp", "dsa_validate_key",
   [](rng_t *r) {
       // The secret is changed and y is left alone, so both parts still load and the mismatch
       // shows only when they are compared.
       return dsa_with(r, [](pgp_dsa_key_t &k) { k.x.data()[k.x.len() - 1] ^= 0x01; }, true);
   },
   VYK_ERROR_GENERIC, "public value does not match the secret"},
  {"dsa no secret", "dsa.cpp", "dsa_validate_key",
   [](rng_t *r) { return dsa_with(r, [](pgp_dsa_key_t &k) { mpi_forget(&k.x); }, true); },
   VYK_ERROR_GENERIC, "failed to load private key"},
  {"dsa generator 1", "dsa.cpp", "dsa_validate_key",
   [](rng_t *r) {
       return dsa_with(
         r, [](pgp_dsa_key_t &k) { k.g.resize(1); k.g.data()[0] = 1; }, true);
   },
   VYK_ERROR_GENERIC, "failed to load public key"},
};

TEST(KeyPairCheck, TracesAtTheValidatingFunction)
{
    rng_t rng = {};
    ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
    for (const auto &c : check_cases) {
        SCOPED_TRACE(c.name);
        // Without the switch of the validating file nothing is written.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(&rng), c.expect);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        ASSERT_TRUE(vyk_set_debug(c.file));
        testing::internal::CaptureStderr();
        // Each case runs twice and must give the same result code, whether or not tracing is on.
        EXPECT_EQ(c.run(&rng), c.expect);
        std::string log = testing::internal::GetCapturedStderr();
        // The switch is turned off before the log is examined, so a fatal assertion below can't
        // leave it on for later tests.
        vyk_clear_debug();
        // For a good key the log may hold other lines, but none from the validating function.
        if (!*c.trace) {
            EXPECT_EQ(log.find("[" + std::string(c.func)), std::string::npos) << log;
            continue;
        }
        std::string prefix = "[" + std::string(c.func) + "() ";
        size_t      at = log.find(prefix);
        ASSERT_NE(at, std::string::npos) << log;
        // If no newline follows, find gives npos and substr simply takes the rest of the log.
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        // The leading slash makes the whole file name match: without it, "dsa.cpp:" would also be
        // found in "ecdsa.cpp:".
        EXPECT_NE(line.find(std::string("/") + c.file + ":"), std::string::npos) << line;
        EXPECT_NE(line.find("] " + std::string(c.trace)), std::string::npos) << line;
    }
    rng_destroy(&rng);
}

} // namespace

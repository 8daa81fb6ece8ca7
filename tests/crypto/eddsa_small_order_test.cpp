// Ed25519 public keys of small order (1, 2, 4 or 8, in any encoding): the signature
// (R = identity, s = 0) verified for every message with the identity as key, and for one message
// in two, four or eight with the others. Such keys are refused; a generated key still works.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/eddsa.h"
#include "fixture-numbers.h"
#include "test-rng.h"

namespace {

// Offers hand-written encodings of Ed25519 points to eddsa_verify and eddsa_validate_key and
// expects both to refuse them. le_hex turns each encoding into bytes, which go behind a 0x40
// prefix to form the 33-byte public key. One forged signature is reused against all of these keys.
// A generated key then signs, verifies and validates, to show that ordinary keys are not refused
// as well.
typedef std::vector<uint8_t> bytes_t;

bytes_t
le_hex(const char *hex)
{
    bytes_t out;
    // Bytes keep the order of the text, so "0100" gives 1 and then 0. A single digit left at the
    // end is dropped.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back((uint8_t) std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return out;
}

} // namespace

TEST(EddsaSmallOrder, RefusedAsKeys)
{
    const bytes_t identity = le_hex("0100000000000000000000000000000000000000000000000000000000000000");
    const struct {
        const char *what;
        bytes_t     y; // little-endian, sign bit included
    } keys[] = {
      {"identity", identity},
      {"identity, written y + p", le_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"order 2", le_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"order 4", le_hex("0000000000000000000000000000000000000000000000000000000000000000")},
      {"order 4, other x", le_hex("0000000000000000000000000000000000000000000000000000000000000080")},
      {"order 4, written p", le_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"order 8", le_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
      {"order 8, other x", le_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85")},
      {"order 8, -y", le_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
      {"order 8, -y, other x", le_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")},
    };
    // With s = 0 and R = identity, the equation s*B = R + h*A shrinks to h*A = identity. For a key
    // A of order 8 that holds whenever 8 divides h.
    pgp_ec_signature_t forged = {};
    set_mpi(forged.r, identity);
    set_mpi(forged.s, {0x00});
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.y.size(), 32u);
        pgp_ec_key_t key = {};
        key.curve = PGP_CURVE_ED25519;
        bytes_t point = {0x40};
        point.insert(point.end(), k.y.begin(), k.y.end());
        set_mpi(key.p, point);
        testing::internal::CaptureStderr();
        // Several digests are needed because h changes with the message: for order 8, sixteen
        // tries would give about two matches.
        for (int m = 0; m < 16; m++) {
            bytes_t digest = digest_of(PGP_HASH_SHA256, std::to_string(m));
            // Any error code will do here; what matters is that the call does not succeed.
            EXPECT_NE(eddsa_verify(&forged, digest.data(), digest.size(), &key), VYK_SUCCESS) << m;
        }
        EXPECT_NE(eddsa_validate_key(test_rng(), &key, false), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
    }
    pgp_ec_key_t good = {};
    ASSERT_EQ(eddsa_generate(test_rng(), &good, 255), VYK_SUCCESS);
    bytes_t            digest = digest_of(PGP_HASH_SHA256, "genuine");
    pgp_ec_signature_t sig = {};
    ASSERT_EQ(eddsa_sign(test_rng(), &sig, digest.data(), digest.size(), &good), VYK_SUCCESS);
    EXPECT_EQ(eddsa_verify(&sig, digest.data(), digest.size(), &good), VYK_SUCCESS);
    EXPECT_EQ(eddsa_validate_key(test_rng(), &good, true), VYK_SUCCESS);
}

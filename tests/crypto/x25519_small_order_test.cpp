// Session keys are not encrypted to X25519 keys of small order: the shared secret is 0 whatever
// the ephemeral key, so anyone could unwrap the session key. A generated key still round-trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ecdh.h"
#include "fixture-numbers.h"
#include "test-rng.h"

TEST(X25519SmallOrder, NothingEncryptedToThem)
{
    const char *us[] = {
      "0000000000000000000000000000000000000000000000000000000000000000", // 0
      "0100000000000000000000000000000000000000000000000000000000000000", // 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p, that is 0
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p + 1, that is 1
    };
    pgp_fingerprint_t fp = {};
    fp.length = 20;
    const std::vector<uint8_t> session(35, 0x07);
    for (const char *u : us) {
        SCOPED_TRACE(u);
        pgp_ec_key_t key = {};
        ASSERT_TRUE(ecdh_set_params(&key, PGP_CURVE_25519));
        key.curve = PGP_CURVE_25519;
        std::vector<uint8_t> point = {0x40};
        for (size_t i = 0; i < 64; i += 2) {
            point.push_back((uint8_t) std::stoi(std::string(u + i, 2), nullptr, 16));
        }
        set_mpi(key.p, point);
        pgp_ecdh_encrypted_t enc = {};
        testing::internal::CaptureStderr();
        EXPECT_NE(ecdh_encrypt_pkcs5(test_rng(), &enc, session.data(), session.size(), &key, &fp), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
    }
    pgp_ec_key_t key = {};
    ASSERT_TRUE(ecdh_set_params(&key, PGP_CURVE_25519));
    key.curve = PGP_CURVE_25519;
    ASSERT_EQ(x25519_generate(test_rng(), &key), VYK_SUCCESS);
    pgp_ecdh_encrypted_t enc = {};
    ASSERT_EQ(ecdh_encrypt_pkcs5(test_rng(), &enc, session.data(), session.size(), &key, &fp), VYK_SUCCESS);
    uint8_t out[64];
    size_t  out_len = sizeof(out);
    ASSERT_EQ(ecdh_decrypt_pkcs5(out, &out_len, &enc, &key, &fp), VYK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), session);
}

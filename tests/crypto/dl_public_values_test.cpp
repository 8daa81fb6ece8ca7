// DSA and ElGamal public keys whose generator or public value is 0, 1 or p - 1 (order 1 or 2):
// signatures made without the secret must not verify, and nothing is encrypted to such a key,
// since the ciphertext would carry the padded message as it is, or its negative. The fixture
// keys themselves still sign, verify and encrypt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <botan/ffi.h>
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "fixture-numbers.h"
#include "test-rng.h"
#include "botan-num.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

typedef BotanNum Big;

bytes_t
minus_one(const bytes_t &v)
{
    Big a(v), out;
    botan_mp_sub_u32(out.mp, a.mp, 1);
    return out.get();
}

// (g^(z mod q) mod p) mod q: the r that verifies with s = 1 when y is 1.
bytes_t
r_for_s_one(const bytes_t &g, const bytes_t &z, const bytes_t &p, const bytes_t &q)
{
    Big gb(g), zb(z), pb(p), qb(q), t, quot, rem, u1;
    botan_mp_div(quot.mp, u1.mp, zb.mp, qb.mp);
    botan_mp_powmod(t.mp, gb.mp, u1.mp, pb.mp);
    botan_mp_div(quot.mp, rem.mp, t.mp, qb.mp);
    return rem.get();
}

} // namespace

TEST(DlPublicValues, DsaSignaturesWithoutTheSecretFail)
{
    pgp_dsa_key_t  key = dsa_fixture_key("dsa-1024.txt");
    const bytes_t  p = mpi_vec(key.p), q = mpi_vec(key.q), g = mpi_vec(key.g);
    const bytes_t  z = digest_of(PGP_HASH_SHA1, "forged");
    const bytes_t  pm1 = minus_one(p);
    const bytes_t  one = {0x01};
    // g^z · y^r with s = 1: y = 1 leaves g^z; g = 1 as well leaves 1; g = p - 1 leaves +-1
    const struct {
        const char *what;
        bytes_t     g, y, r;
    } cases[] = {
      {"y = 1", g, one, r_for_s_one(g, z, p, q)},
      {"g = y = 1", one, one, one},
      {"y = 0, r = 0", g, {0x00}, {0x00}},
      {"g = p - 1, y = 1", pm1, one, r_for_s_one(pm1, z, p, q)},
      {"g = y = p - 1, r = 1", pm1, pm1, one},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pgp_dsa_key_t pub = {};
        pub.p = key.p;
        pub.q = key.q;
        set_mpi(pub.g, c.g);
        set_mpi(pub.y, c.y);
        pgp_dsa_signature_t sig = {};
        set_mpi(sig.r, c.r);
        set_mpi(sig.s, one);
        testing::internal::CaptureStderr();
        EXPECT_NE(dsa_verify(&sig, z.data(), z.size(), &pub), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
    }
    pgp_dsa_signature_t good = {};
    ASSERT_EQ(dsa_sign(test_rng(), &good, z.data(), z.size(), &key), VYK_SUCCESS);
    EXPECT_EQ(dsa_verify(&good, z.data(), z.size(), &key), VYK_SUCCESS);
}

TEST(DlPublicValues, ElgamalRefusesKeysThatHideNothing)
{
    pgp_eg_key_t  key = elgamal_fixture_key();
    const bytes_t p = mpi_vec(key.p), g = mpi_vec(key.g), y = mpi_vec(key.y);
    const bytes_t pm1 = minus_one(p);
    const struct {
        const char *what;
        bytes_t     g, y;
    } cases[] = {
      {"y = 1", g, {0x01}},
      {"y = p - 1", g, pm1},
      {"g = y = 1", {0x01}, {0x01}},
      {"y = 0", g, {0x00}},
      {"y = p", g, p},
    };
    const bytes_t msg(19, 0x5A);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pgp_eg_key_t pub = {};
        pub.p = key.p;
        set_mpi(pub.g, c.g);
        set_mpi(pub.y, c.y);
        pgp_eg_encrypted_t enc = {};
        testing::internal::CaptureStderr();
        EXPECT_NE(elgamal_encrypt_pkcs1(test_rng(), &enc, msg.data(), msg.size(), &pub), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
    }
    pgp_eg_encrypted_t enc = {};
    ASSERT_EQ(elgamal_encrypt_pkcs1(test_rng(), &enc, msg.data(), msg.size(), &key), VYK_SUCCESS);
    uint8_t out[PGP_MPINT_SIZE];
    size_t  out_len = 0;
    ASSERT_EQ(elgamal_decrypt_pkcs1(test_rng(), out, &out_len, &enc, &key), VYK_SUCCESS);
    EXPECT_EQ(bytes_t(out, out + out_len), msg);
}

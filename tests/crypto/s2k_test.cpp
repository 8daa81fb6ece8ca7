#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "bytes.h"
#include "crypto/s2k.h"

namespace {

const uint8_t SALT[PGP_SALT_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};

pgp_s2k_t
make_s2k(pgp_s2k_specifier_t s2k_spec, pgp_hash_alg_t alg, uint32_t iterations)
{
    pgp_s2k_t s2k = {};
    s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    s2k.specifier = s2k_spec;
    s2k.hash_alg = alg;
    memcpy(s2k.salt, SALT, sizeof(SALT));
    s2k.iterations = iterations;
    return s2k;
}

std::string
derive_hex(const pgp_s2k_t &s2k, const char *password, size_t len)
{
    std::vector<uint8_t> key(len);
    if (!pgp_s2k_derive_key(&s2k, password, key.data(), len)) {
        return "derive failed";
    }
    return to_hex(key.data(), len);
}

struct S2KCase {
    pgp_s2k_specifier_t s2k_spec;
    pgp_hash_alg_t      alg;
    uint32_t            iterations;
    const char *        password;
    size_t              keylen;
    const char *        key;
};

// Expected keys were computed once with a small independent python3 transcription of the
// string-to-key of RFC 4880 section 3.7.1 over hashlib: for instance i (from 0) the hash is fed
// i zero bytes, then salt||password repeated and cut to max(count, len(salt||password)) bytes;
// the instances' digests are concatenated and cut to the key length. Salt 0102030405060708.
const S2KCase s2k_cases[] = {
  {PGP_S2KS_SIMPLE, PGP_HASH_SHA1, 0, "password", 16, "5baa61e4c9b93f3f0682250b6cf8331b"},
  {PGP_S2KS_SIMPLE,
   PGP_HASH_SHA256,
   0,
   "password",
   32,
   "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8"},
  // longer than one digest: a second instance with one zero byte in front
  {PGP_S2KS_SIMPLE,
   PGP_HASH_SHA1,
   0,
   "password",
   32,
   "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd89d33953d511c74f6c70241d2"},
  {PGP_S2KS_SALTED, PGP_HASH_MD5, 0, "hello", 24, "ca2f29bffdf0f6cb069fabd48b6dcba55edc3b7c778f9ce3"},
  {PGP_S2KS_SALTED,
   PGP_HASH_SHA256,
   0,
   "hello",
   32,
   "ef1da44b3e4601a05d00902a4f73abfcdaa70ff7b246cccc004e749cc1537ef6"},
  // four instances of a salted derivation
  {PGP_S2KS_SALTED,
   PGP_HASH_SHA256,
   0,
   "x",
   100,
   "384eaf1eb80329b208a96c31690ede1c72e4f98a1531ae9d35096920766ef784"
   "d089d810d48e00361f22e5b2db9e9844bd58509e711c4d3ae550dc8d8e3ebe76"
   "74f99d4262cd94012dc17c5da2440366561ca857291c9c2d0265cac09d8de5ab"
   "8ac8d0c2"},
  // coded byte 96 and the decoded count 65536 derive the same key
  {PGP_S2KS_ITERATED_AND_SALTED,
   PGP_HASH_SHA256,
   96,
   "hello",
   32,
   "ee34c35235811eb5d0f3fd583d1e4819e030d04f7789bb5b5c21d72f8bbda5c0"},
  {PGP_S2KS_ITERATED_AND_SALTED,
   PGP_HASH_SHA256,
   65536,
   "hello",
   32,
   "ee34c35235811eb5d0f3fd583d1e4819e030d04f7789bb5b5c21d72f8bbda5c0"},
  // iterated, two instances
  {PGP_S2KS_ITERATED_AND_SALTED,
   PGP_HASH_SHA1,
   65536,
   "qwerty",
   32,
   "f0d09b33e2ef6a93b777384472b02012c66888279a43c2102aceaa083ef80e72"},
  // coded byte 0 (1024 bytes) with an empty password
  {PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA512, 0, "", 16, "009ab18926e76bb4ce8cd9b671113cf6"},
  {PGP_S2KS_ITERATED_AND_SALTED,
   PGP_HASH_RIPEMD,
   96,
   "pw",
   20,
   "b5ed81af4b64aea42cda13b66acc7f0c1e072064"},
};

} // namespace

TEST(S2K, DerivesKnownKeys)
{
    for (const auto &c : s2k_cases) {
        SCOPED_TRACE(testing::Message() << "specifier " << c.s2k_spec << " hash " << c.alg
                                        << " iterations " << c.iterations << " length " << c.keylen);
        EXPECT_EQ(derive_hex(make_s2k(c.s2k_spec, c.alg, c.iterations), c.password, c.keylen), c.key);
    }
}

TEST(S2K, LowLevelCallsMatchDerivation)
{
    uint8_t key[32];
    ASSERT_EQ(pgp_s2k_simple(PGP_HASH_SHA256, key, sizeof(key), "password"), 0);
    EXPECT_EQ(to_hex(key, 32), "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
    ASSERT_EQ(pgp_s2k_salted(PGP_HASH_SHA256, key, sizeof(key), "hello", SALT), 0);
    EXPECT_EQ(to_hex(key, 32), "ef1da44b3e4601a05d00902a4f73abfcdaa70ff7b246cccc004e749cc1537ef6");
    // A count below the length of salt||password still hashes that string once.
    ASSERT_EQ(pgp_s2k_iterated(PGP_HASH_SHA256, key, sizeof(key), "abc", SALT, 3), 0);
    EXPECT_EQ(to_hex(key, 32), "2403e86c308f96fa28b1e70bcce66b74599dd7121b6c3b940be4f455765a747f");
}

TEST(S2K, RefusesBadParameters)
{
    uint8_t key[16];
    pgp_s2k_t s2k = make_s2k((pgp_s2k_specifier_t) 2, PGP_HASH_SHA256, 96);
    EXPECT_FALSE(pgp_s2k_derive_key(&s2k, "password", key, sizeof(key)));

    s2k = make_s2k(PGP_S2KS_SALTED, PGP_HASH_UNKNOWN, 0);
    EXPECT_FALSE(pgp_s2k_derive_key(&s2k, "password", key, sizeof(key)));
    EXPECT_NE(pgp_s2k_simple(PGP_HASH_UNKNOWN, key, sizeof(key), "password"), 0);

    s2k = make_s2k(PGP_S2KS_SALTED, PGP_HASH_SHA256, 0);
    EXPECT_FALSE(pgp_s2k_derive_key(&s2k, NULL, key, sizeof(key)));
    EXPECT_FALSE(pgp_s2k_derive_key(NULL, "password", key, sizeof(key)));
    EXPECT_FALSE(pgp_s2k_derive_key(&s2k, "password", NULL, sizeof(key)));
    EXPECT_EQ(pgp_s2k_iterated(PGP_HASH_SHA256, key, sizeof(key), NULL, SALT, 1),
              BOTAN_FFI_ERROR_NULL_POINTER);
}

TEST(S2K, IterationCountCoding)
{
    EXPECT_EQ(pgp_s2k_decode_iterations(0), 1024u);
    EXPECT_EQ(pgp_s2k_decode_iterations(1), 1088u);
    EXPECT_EQ(pgp_s2k_decode_iterations(96), 65536u);
    EXPECT_EQ(pgp_s2k_decode_iterations(255), 65011712u);

    const std::pair<size_t, uint8_t> encodings[] = {
      {0, 0}, {1, 0}, {1024, 0}, {1025, 1}, {65536, 96}, {65537, 97}, {65011712, 255}, {65011713, 255},
      {SIZE_MAX, 255}};
    for (const auto &e : encodings) {
        EXPECT_EQ(pgp_s2k_encode_iterations(e.first), e.second) << "count " << e.first;
    }
    // Every coded byte survives a round trip.
    for (unsigned c = 0; c < 256; c++) {
        EXPECT_EQ(pgp_s2k_encode_iterations(pgp_s2k_decode_iterations((uint8_t) c)), c);
    }

    EXPECT_EQ(pgp_s2k_round_iterations(70000), 73728u);
    EXPECT_EQ(pgp_s2k_round_iterations(65536), 65536u);
    EXPECT_EQ(pgp_s2k_round_iterations(100000000), 65011712u);
}

TEST(S2K, CalibrationNeverBelowMinimum)
{
    // A 1 ms target is far below what any machine needs for 65536 bytes of hashing.
    size_t iters = pgp_s2k_compute_iters(PGP_HASH_SHA256, 1, 1);
    EXPECT_GE(iters, 65536u);
    EXPECT_EQ(pgp_s2k_round_iterations(iters), iters);

    iters = pgp_s2k_compute_iters(PGP_HASH_SHA1, 0, 2);
    EXPECT_GE(iters, 65536u);
    EXPECT_LE(iters, 65011712u);
    EXPECT_EQ(pgp_s2k_round_iterations(iters), iters);

    EXPECT_EQ(pgp_s2k_compute_iters(PGP_HASH_UNKNOWN, 10, 1), 0u);
}

// DSA signing and verification, key checks, generation and the hash-size rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/dsa.h"
#include "fixture-numbers.h"
#include "peer.h"

namespace {

// Gives each test a working generator and two key pairs, one with a 160-bit q and one with a
// 256-bit q. GoogleTest builds a new fixture object for every test, so a change made to a key in
// one test does not reach the next.
class DsaTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
        key1024 = dsa_fixture_key("dsa-1024.txt");
        key2048 = dsa_fixture_key("dsa-2048.txt");
        pub1024 = key1024;
        // Only the copy loses the secret x. The full key still signs, while tests that verify with
        // the public copy show that x is not needed there.
        mpi_forget(&pub1024.x);
        pub2048 = key2048;
        mpi_forget(&pub2048.x);
    }
    void TearDown() override { rng_destroy(&rng); }

    rng_t         rng = {};
    pgp_dsa_key_t key1024 = {}, pub1024 = {};
    pgp_dsa_key_t key2048 = {}, pub2048 = {};
};

// Signs with the full key and verifies with the public one, then changes the digest, r and s one
// at a time, so that each is shown to matter by itself.
TEST_F(DsaTest, SignsAndVerifies)
{
    // The second and fourth cases use a digest longer than q: 32 bytes against 20, and 64 against
    // 32.
    struct {
        const char *         name;
        const pgp_dsa_key_t *key, *pub;
        pgp_hash_alg_t       alg;
    } cases[] = {
      {"1024/160 SHA1", &key1024, &pub1024, PGP_HASH_SHA1},
      {"1024/160 SHA256", &key1024, &pub1024, PGP_HASH_SHA256},
      {"2048/256 SHA256", &key2048, &pub2048, PGP_HASH_SHA256},
      {"2048/256 SHA512", &key2048, &pub2048, PGP_HASH_SHA512},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto                digest = digest_of(c.alg, "signed data");
        size_t              qlen = mpi_bytes(&c.key->q);
        pgp_dsa_signature_t sig = {};
        ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), c.key), VYK_SUCCESS);
        // Signing pads r and s to the full length of q, so these lengths hold even when a value
        // begins with a zero byte.
        EXPECT_EQ(sig.r.len(), qlen);
        EXPECT_EQ(sig.s.len(), qlen);
        EXPECT_EQ(dsa_verify(&sig, digest.data(), digest.size(), c.pub), VYK_SUCCESS);

        auto bad = digest;
        // This is the last digest byte that counts, index 19 for a 20-byte q. Changing a later
        // byte would leave the signature valid.
        bad[qlen - 1] ^= 0x01;
        EXPECT_EQ(dsa_verify(&sig, bad.data(), bad.size(), c.pub), VYK_ERROR_SIGNATURE_INVALID);
        pgp_dsa_signature_t bad_sig = sig;
        bad_sig.r.data()[3] ^= 0x10;
        EXPECT_EQ(dsa_verify(&bad_sig, digest.data(), digest.size(), c.pub),
                  VYK_ERROR_SIGNATURE_INVALID);
        // Starting again from the good signature undoes the change to r, so that only s is wrong
        // here.
        bad_sig = sig;
        bad_sig.s.data()[qlen - 1] ^= 0x01;
        EXPECT_EQ(dsa_verify(&bad_sig, digest.data(), digest.size(), c.pub),
                  VYK_ERROR_SIGNATURE_INVALID);
        // A signature by the other key does not verify.
        const pgp_dsa_key_t *other = (c.pub == &pub1024) ? &pub2048 : &pub1024;
        // The code depends on the direction, so only success is excluded. A 32-byte r is too long
        // for the 20-byte q, whereas 20-byte values fit the larger key and fail in the
        // calculation.
        EXPECT_NE(dsa_verify(&sig, digest.data(), digest.size(), other), VYK_SUCCESS);
    }
}

TEST_F(DsaTest, SignsOnlyTheDigestBytesThatFitQ)
{
    // A 20-byte q signs the first 20 bytes of a 32-byte SHA-256 digest.
    auto                digest = digest_of(PGP_HASH_SHA256, "truncated");
    pgp_dsa_signature_t sig = {};
    ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &key1024), VYK_SUCCESS);
    EXPECT_EQ(dsa_verify(&sig, digest.data(), digest.size(), &pub1024), VYK_SUCCESS);
    // The first 20 bytes alone are the same number as the one that was signed, so the shorter
    // digest verifies too.
    EXPECT_EQ(dsa_verify(&sig, digest.data(), 20, &pub1024), VYK_SUCCESS);
    auto tail_changed = digest;
    // Index 25 lies beyond the 20 bytes used, so this change must go unnoticed.
    tail_changed[25] ^= 0xff;
    EXPECT_EQ(dsa_verify(&sig, tail_changed.data(), tail_changed.size(), &pub1024), VYK_SUCCESS);
    // With 19 bytes, one that counts is missing and the number differs from the signed one.
    EXPECT_EQ(dsa_verify(&sig, digest.data(), 19, &pub1024), VYK_ERROR_SIGNATURE_INVALID);
}

TEST_F(DsaTest, VerifiesComponentsWithLeadingZerosStripped)
{
    // About one signature in 256 has an r with a zero top byte; such an r travels shorter.
    for (int i = 0; i < 4000; i++) {
        // A new message in each round gives a new r. The chance that none of 4000 begins with a
        // zero byte is at most about 2 in ten million.
        auto                digest = digest_of(PGP_HASH_SHA1, "data " + std::to_string(i));
        pgp_dsa_signature_t sig = {};
        ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &key1024), VYK_SUCCESS);
        if (sig.r.data()[0]) {
            continue;
        }
        ASSERT_EQ(sig.r.len(), 20u) << "leading zeros are kept by signing";
        EXPECT_EQ(dsa_verify(&sig, digest.data(), digest.size(), &pub1024), VYK_SUCCESS);
        pgp_dsa_signature_t stripped = sig;
        size_t              skip = 0;
        // Counts the zero bytes in front. An r of 00 5a followed by 18 more bytes gives a skip of
        // 1 and is passed on with 19 bytes, which must verify like the padded form.
        while (skip < sig.r.len() && !sig.r.data()[skip]) {
            skip++;
        }
        set_mpi(stripped.r, std::vector<uint8_t>(sig.r.data() + skip, sig.r.data() + sig.r.len()));
        EXPECT_EQ(dsa_verify(&stripped, digest.data(), digest.size(), &pub1024), VYK_SUCCESS);
        return;
    }
    FAIL() << "no signature with a leading zero byte";
}

// Two kinds of refusal are kept apart: a component longer than q is a bad parameter, while one
// that fits in length but has an impossible value is an invalid signature.
TEST_F(DsaTest, RefusesMalformedSignatures)
{
    auto                digest = digest_of(PGP_HASH_SHA1, "x");
    pgp_dsa_signature_t sig = {};
    ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &key1024), VYK_SUCCESS);

    pgp_dsa_signature_t longer = sig;
    std::vector<uint8_t> r21(21, 0);
    memcpy(r21.data() + 1, sig.r.data(), 20);
    // With 0x01 in front of the 20 bytes of r the value is 2^160 + r, which needs 21 bytes and so
    // cannot be below a 160-bit q.
    r21[0] = 0x01;
    set_mpi(longer.r, r21);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsa_verify(&longer, digest.data(), digest.size(), &pub1024), VYK_ERROR_BAD_PARAMETERS);
    longer = sig;
    // The bytes come from r, but for s only their number matters here.
    set_mpi(longer.s, r21);
    EXPECT_EQ(dsa_verify(&longer, digest.data(), digest.size(), &pub1024), VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Wrong signature\n"), std::string::npos) << log;

    // DSA allows r and s only from 1 to q - 1. These cases take zero, no bytes at all, q itself as
    // the first value too large, and 2^160 - 1, which still fits in 20 bytes and therefore passes
    // the length check.
    struct {
        const char *         name;
        std::vector<uint8_t> r, s;
    } cases[] = {
      {"zero r", {0x00}, mpi_vec(sig.s)},
      {"empty s", mpi_vec(sig.r), {}},
      {"r = q", mpi_vec(key1024.q), mpi_vec(sig.s)},
      {"s all ones", mpi_vec(sig.r), std::vector<uint8_t>(20, 0xff)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_dsa_signature_t bad = {};
        // An empty vector in the table means that the component keeps its initial length of zero.
        if (!c.r.empty()) {
            set_mpi(bad.r, c.r);
        }
        if (!c.s.empty()) {
            set_mpi(bad.s, c.s);
        }
        EXPECT_EQ(dsa_verify(&bad, digest.data(), digest.size(), &pub1024),
                  VYK_ERROR_SIGNATURE_INVALID);
    }
}

TEST_F(DsaTest, RefusesOversizedQAndUnusableKeys)
{
    // A q of 33 bytes is beyond what signing and verification handle.
    pgp_dsa_key_t big = key2048;
    std::vector<uint8_t> q33(33, 0xab);
    set_mpi(big.q, q33);
    auto                digest = digest_of(PGP_HASH_SHA512, "x");
    pgp_dsa_signature_t sig = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &big), VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("wrong q order\n"), std::string::npos) << log;
    // A refused signing must leave both components empty, so that a caller finds no partial
    // result.
    EXPECT_EQ(sig.r.len(), 0u);
    EXPECT_EQ(sig.s.len(), 0u);
    // The signature now comes from the intact key, so the oversized q is the only reason left for
    // verification to refuse.
    ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &key2048), VYK_SUCCESS);
    EXPECT_EQ(dsa_verify(&sig, digest.data(), digest.size(), &big), VYK_ERROR_BAD_PARAMETERS);

    // Signing without x, or verifying with a key Botan cannot load.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &pub2048), VYK_ERROR_SIGNING_FAILED);
    pgp_dsa_key_t no_p = pub2048;
    no_p.p.resize(0);
    // Signs again after the failed call above, so that the missing p is what verification stumbles
    // over.
    ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &key2048), VYK_SUCCESS);
    EXPECT_NE(dsa_verify(&sig, digest.data(), digest.size(), &no_p), VYK_SUCCESS);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Can't load key\n"), std::string::npos) << log;
}

// The last argument of dsa_validate_key asks for the secret part to be checked as well. A public
// key therefore passes with false and fails with true, because it has no x.
TEST_F(DsaTest, ValidatesKeys)
{
    EXPECT_EQ(dsa_validate_key(&rng, &pub1024, false), VYK_SUCCESS);
    EXPECT_EQ(dsa_validate_key(&rng, &key1024, true), VYK_SUCCESS);
    EXPECT_EQ(dsa_validate_key(&rng, &key2048, true), VYK_SUCCESS);
    EXPECT_EQ(dsa_validate_key(nullptr, &key2048, true), VYK_SUCCESS); // system generator
    EXPECT_EQ(dsa_validate_key(&rng, &pub1024, true), VYK_ERROR_GENERIC);

    // Each function damages one number of a copied key, and public_ok tells whether a check
    // without the secret should still pass, which holds only where x alone is changed. Flipping
    // 0x02 in the last byte of p or q keeps the number odd, so the damage does not show as a
    // simple even number.
    struct {
        const char *name;
        void (*spoil)(pgp_dsa_key_t &);
        bool public_ok;
    } cases[] = {
      {"wrong generator", [](pgp_dsa_key_t &k) { k.g.data()[k.g.len() - 1] ^= 0x01; }, false},
      {"generator 1", [](pgp_dsa_key_t &k) { k.g.resize(1); k.g.data()[0] = 1; }, false},
      {"q not dividing p - 1", [](pgp_dsa_key_t &k) { k.q.data()[k.q.len() - 1] ^= 0x02; }, false},
      {"p not prime", [](pgp_dsa_key_t &k) { k.p.data()[k.p.len() - 1] ^= 0x02; }, false},
      {"q of 128 bits", [](pgp_dsa_key_t &k) { k.q.resize(16); k.q.data()[0] |= 0x80; }, false},
      {"generator p", [](pgp_dsa_key_t &k) { k.g = k.p; }, false},
      {"y outside the group", [](pgp_dsa_key_t &k) { k.y.data()[k.y.len() - 1] ^= 0x01; }, false},
      {"y of another x", [](pgp_dsa_key_t &k) { k.x.data()[k.x.len() - 1] ^= 0x01; }, true},
      {"x zero", [](pgp_dsa_key_t &k) { k.x.resize(1); k.x.data()[0] = 0; }, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_dsa_key_t bad = key1024;
        c.spoil(bad);
        EXPECT_EQ(dsa_validate_key(&rng, &bad, false), c.public_ok ? VYK_SUCCESS : VYK_ERROR_GENERIC);
        // With the secret included every damaged key must fail, also those whose public half is
        // intact.
        EXPECT_EQ(dsa_validate_key(&rng, &bad, true), VYK_ERROR_GENERIC);
    }
}

TEST_F(DsaTest, GenerationChecksSizes)
{
    // The first five entries lie just or well outside the accepted sizes, such as 1023 below 1024
    // and 257 above 256. A null log means that only the code is checked.
    struct {
        size_t      p, q;
        const char *log; // message expected besides the code
    } refused[] = {
      {1023, 160, nullptr},
      {3073, 256, nullptr},
      {4096, 256, nullptr},
      {1024, 159, nullptr},
      {3072, 257, nullptr},
      // inside the ranges, but not sizes Botan can make
      {2048, 255, "Wrong parameters\n"},
      {1096, 160, "Wrong parameters\n"},
    };
    for (auto &c : refused) {
        SCOPED_TRACE(std::to_string(c.p) + "/" + std::to_string(c.q));
        pgp_dsa_key_t key = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(dsa_generate(&rng, &key, c.p, c.q), VYK_ERROR_BAD_PARAMETERS);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }

    pgp_dsa_key_t gen = {};
    ASSERT_EQ(dsa_generate(&rng, &gen, 1024, 160), VYK_SUCCESS);
    // The sizes are exact bit counts, so the top bit of p and of q must be set.
    EXPECT_EQ(mpi_bits(&gen.p), 1024u);
    EXPECT_EQ(mpi_bits(&gen.q), 160u);
    EXPECT_EQ(dsa_qbits(&gen), 160u);
    // Validation with the secret shows that the new numbers belong together, and the signature
    // after it that they work in use.
    EXPECT_EQ(dsa_validate_key(&rng, &gen, true), VYK_SUCCESS);
    auto                digest = digest_of(PGP_HASH_SHA1, "fresh key");
    pgp_dsa_signature_t sig = {};
    ASSERT_EQ(dsa_sign(&rng, &sig, digest.data(), digest.size(), &gen), VYK_SUCCESS);
    EXPECT_EQ(dsa_verify(&sig, digest.data(), digest.size(), &gen), VYK_SUCCESS);
}

TEST(DsaRules, MinimumHashAndQSize)
{
    // The rule is the shortest hash with at least as many bits as q, so the table goes to both
    // sides of each step: 160 gives SHA-1 and 161 already SHA-224. Below 160 and above 512 there
    // is no answer.
    const std::pair<size_t, pgp_hash_alg_t> min_hash[] = {
      {0, PGP_HASH_UNKNOWN},    {159, PGP_HASH_UNKNOWN}, {160, PGP_HASH_SHA1},
      {161, PGP_HASH_SHA224},   {200, PGP_HASH_SHA224},  {224, PGP_HASH_SHA224},
      {225, PGP_HASH_SHA256},   {256, PGP_HASH_SHA256},  {257, PGP_HASH_SHA384},
      {384, PGP_HASH_SHA384},   {385, PGP_HASH_SHA512},  {512, PGP_HASH_SHA512},
      {513, PGP_HASH_UNKNOWN},
    };
    for (auto &c : min_hash) {
        EXPECT_EQ(dsa_get_min_hash(c.first), c.second) << c.first;
    }
    // Only a p of exactly 1024 bits gets a 160-bit q; both neighbours get 224. From 2048 to 3072
    // it is 256, and above that 0 stands for no size. Small values, even 0, are not refused here
    // but give 224.
    const std::pair<size_t, size_t> qsize[] = {
      {1023, 224}, {1024, 160}, {1025, 224}, {1536, 224}, {2047, 224},
      {2048, 256}, {3072, 256}, {3073, 0},   {0, 224},
    };
    for (auto &c : qsize) {
        EXPECT_EQ(dsa_choose_qsize_by_psize(c.first), c.second) << c.first;
    }
    pgp_dsa_key_t key = {};
    // No value is written into q, so the expected size follows from its length: 28 bytes times 8
    // is 224 bits.
    key.q.resize(28);
    EXPECT_EQ(dsa_qbits(&key), 224u);
}

// OpenSSL as an independent peer: its DER (r, s) signatures over the same keys.
class DsaOpensslTest : public DsaTest {
  protected:
    void SetUp() override
    {
        VYK_REQUIRE_PEER("openssl");
        // The override replaces the base version, so it has to be called explicitly, or the
        // generator and the keys would stay empty.
        DsaTest::SetUp();
    }
    TempDir dir;
};

// Encodes a number as a DER INTEGER, which is signed and as short as possible. Leading zeros go,
// and one zero byte returns if the top bit is set, since the value would otherwise read as
// negative. For example 00 9c 11 becomes 02 03 00 9c 11. The single length byte is enough because
// a 32-byte value takes at most 33 bytes.
std::vector<uint8_t>
der_integer(const pgp_mpi_t &mpi)
{
    size_t skip = 0;
    // Stopping before the last byte keeps one byte for a value of zero.
    while (skip + 1 < mpi.len() && !mpi.data()[skip]) {
        skip++;
    }
    std::vector<uint8_t> body(mpi.data() + skip, mpi.data() + mpi.len());
    if (body.empty() || (body[0] & 0x80)) {
        body.insert(body.begin(), 0x00);
    }
    body.insert(body.begin(), {0x02, (uint8_t) body.size()});
    return body;
}

// Parses SEQUENCE { INTEGER r, INTEGER s } with short lengths, as for q of up to 256 bits.
bool
der_to_sig(const std::vector<uint8_t> &der, pgp_dsa_signature_t &sig)
{
    // The length byte must cover exactly the rest of the input. Two INTEGERs of 33 bytes take 2 *
    // 35 = 70, so the whole has 72 bytes.
    if (der.size() < 2 || der[0] != 0x30 || der[1] + 2u != der.size()) {
        return false;
    }
    size_t     pos = 2;
    pgp_mpi_t *out[2] = {&sig.r, &sig.s};
    for (pgp_mpi_t *mpi : out) {
        // The first test guarantees that the tag and length bytes exist before the next ones read
        // them, so the order matters.
        if (pos + 2 > der.size() || der[pos] != 0x02 || pos + 2 + der[pos + 1] > der.size()) {
            return false;
        }
        // Drop DER's sign byte, as an OpenPGP MPI carries none.
        size_t len = der[pos + 1], off = pos + 2;
        // Removes every leading zero, so r or s may come out shorter than q, which verification
        // accepts.
        while (len && !der[off]) {
            off++;
            len--;
        }
        if (!mem2mpi(mpi, der.data() + off, len)) {
            return false;
        }
        // Moves on by the encoded length and not by len, which has shrunk if zeros were dropped.
        pos += 2 + der[pos + 1];
    }
    // Bytes left over after s make the signature malformed.
    return pos == der.size();
}

// Checks both directions over the same digest: OpenSSL signs and dsa_verify accepts, then dsa_sign
// signs and OpenSSL accepts. The digests are exactly as long as q, 20 and 32 bytes, so shortening
// plays no part.
TEST_F(DsaOpensslTest, SignaturesInteroperate)
{
    struct {
        const char *         pem;
        const pgp_dsa_key_t *key, *pub;
        pgp_hash_alg_t       alg;
    } cases[] = {
      {"dsa-1024.pem", &key1024, &pub1024, PGP_HASH_SHA1},
      {"dsa-2048.pem", &key2048, &pub2048, PGP_HASH_SHA256},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.pem);
        std::string pem = data_path(std::string("keymaterial/") + c.pem);
        auto        digest = digest_of(c.alg, "interop");
        // The raw digest is written, not the message, because pkeyutl signs its input as it is,
        // just as dsa_sign does.
        write_file(dir.file("digest"), std::string(digest.begin(), digest.end()));

        ASSERT_EQ(run_command("openssl pkeyutl -sign -inkey '" + pem + "' -in '" +
                              dir.file("digest") + "' -out '" + dir.file("theirs.sig") + "'"),
                  0);
        pgp_dsa_signature_t theirs = {};
        ASSERT_TRUE(der_to_sig(file_bytes(dir.file("theirs.sig")), theirs));
        EXPECT_EQ(dsa_verify(&theirs, digest.data(), digest.size(), c.pub), VYK_SUCCESS);

        pgp_dsa_signature_t ours = {};
        ASSERT_EQ(dsa_sign(&rng, &ours, digest.data(), digest.size(), c.key), VYK_SUCCESS);
        std::vector<uint8_t> der = der_integer(ours.r);
        auto                 s = der_integer(ours.s);
        der.insert(der.end(), s.begin(), s.end());
        // The header goes in last, when r and s are both there to be counted. With encodings of 22
        // and 23 bytes the sequence starts with 30 2d, as 0x2d is 45.
        der.insert(der.begin(), {0x30, (uint8_t) der.size()});
        write_file(dir.file("ours.sig"), std::string(der.begin(), der.end()));
        // The command exits with 0 only if the signature verifies, so the exit status is the whole
        // result.
        EXPECT_EQ(run_command("openssl pkeyutl -verify -inkey '" + pem + "' -in '" +
                              dir.file("digest") + "' -sigfile '" + dir.file("ours.sig") + "'"),
                  0);
    }
}

} // namespace

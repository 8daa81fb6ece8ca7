// RSA PKCS#1 v1.5 signatures and encryption, key checks and generation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <botan/ffi.h>
#include "crypto/rsa.h"
#include "fixture-numbers.h"
#include "peer.h"

namespace {

// Gives each test an initialised generator, the full key, and pub, the same key without its secret
// numbers. Verification and encryption mostly run on pub, which shows that n and e are enough for
// them. The modulus is 128 bytes long, and the lengths 117, 118, 128 and 129 used in the tests
// follow from that.
class RsaTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, which needs the generator.
        ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
        key = rsa_fixture_key();
        // The copy is deep, so forgetting the secret numbers in pub leaves key complete.
        pub = key;
        mpi_forget(&pub.d);
        mpi_forget(&pub.p);
        mpi_forget(&pub.q);
        mpi_forget(&pub.u);
    }
    void TearDown() override { rng_destroy(&rng); }

    rng_t         rng = {};
    pgp_rsa_key_t key = {};
    pgp_rsa_key_t pub = {};
};

TEST_F(RsaTest, SignsAndVerifiesEveryHash)
{
    const pgp_hash_alg_t algs[] = {PGP_HASH_MD5,
                                   PGP_HASH_SHA1,
                                   PGP_HASH_RIPEMD,
                                   PGP_HASH_SHA224,
                                   PGP_HASH_SHA256,
                                   PGP_HASH_SHA384,
                                   PGP_HASH_SHA512,
                                   PGP_HASH_SHA3_256,
                                   PGP_HASH_SHA3_512};
    for (pgp_hash_alg_t alg : algs) {
        SCOPED_TRACE(pgp_show_hash_alg(alg));
        auto                digest = digest_of(alg, "signed data");
        pgp_rsa_signature_t sig = {};
        ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, alg, digest.data(), digest.size(), &key),
                  VYK_SUCCESS);
        // The signature is stored at the full length of the modulus, leading zeros included; the
        // test for stripped zeros below relies on this.
        EXPECT_EQ(sig.s.len(), 128u);
        EXPECT_EQ(rsa_verify_pkcs1(&sig, alg, digest.data(), digest.size(), &pub), VYK_SUCCESS);

        // The DigestInfo binds the hash algorithm: the same bytes under another id fail.
        pgp_hash_alg_t other = (alg == PGP_HASH_SHA256) ? PGP_HASH_SM3 : PGP_HASH_SHA256;
        // Without this guard the call could fail for the digest length alone. The lengths match
        // for two entries of the list: SHA-256 is tried as SM3 and SHA3-256 as SHA-256, all of 32
        // bytes. There the DigestInfo prefix is what differs.
        if (pgp_digest_length(other) == digest.size()) {
            EXPECT_EQ(rsa_verify_pkcs1(&sig, other, digest.data(), digest.size(), &pub),
                      VYK_ERROR_SIGNATURE_INVALID);
        }
        auto bad_digest = digest;
        bad_digest[digest.size() / 2] ^= 0x01;
        EXPECT_EQ(rsa_verify_pkcs1(&sig, alg, bad_digest.data(), bad_digest.size(), &pub),
                  VYK_ERROR_SIGNATURE_INVALID);
        pgp_rsa_signature_t bad_sig = sig;
        // One changed bit in the last byte keeps the length at 128, so the refusal has to come
        // from the arithmetic and the padding comparison. The copy is deep, and sig stays valid.
        bad_sig.s.data()[sig.s.len() - 1] ^= 0x80;
        EXPECT_EQ(rsa_verify_pkcs1(&bad_sig, alg, digest.data(), digest.size(), &pub),
                  VYK_ERROR_SIGNATURE_INVALID);
    }
}

TEST_F(RsaTest, RefusesMalformedSignatureInput)
{
    auto                digest = digest_of(PGP_HASH_SHA256, "x");
    pgp_rsa_signature_t sig = {};
    // A digest of the wrong length for its hash is neither signed nor accepted.
    EXPECT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 20, &key),
              VYK_ERROR_GENERIC);
    // A refused call must not leave part of a signature behind.
    EXPECT_EQ(sig.s.len(), 0u);
    EXPECT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_UNKNOWN, digest.data(), 32, &key),
              VYK_ERROR_GENERIC);
    // From here sig is genuine for this digest, so the two refusals that follow are due to the
    // wrong length and the unknown hash.
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 32, &key), VYK_SUCCESS);
    EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_SHA256, digest.data(), 31, &pub),
              VYK_ERROR_SIGNATURE_INVALID);
    EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_UNKNOWN, digest.data(), 32, &pub),
              VYK_ERROR_SIGNATURE_INVALID);

    // Signatures longer than the modulus, empty, or equal to the modulus are refused.
    pgp_rsa_signature_t bad = {};
    // The genuine signature with 01 put in front. As that byte is not zero, it cannot be dropped
    // as padding, and the number is larger than any 128-byte modulus.
    std::vector<uint8_t> longer(129, 0);
    memcpy(longer.data() + 1, sig.s.data(), 128);
    longer[0] = 0x01;
    set_mpi(bad.s, longer);
    EXPECT_EQ(rsa_verify_pkcs1(&bad, PGP_HASH_SHA256, digest.data(), 32, &pub),
              VYK_ERROR_SIGNATURE_INVALID);
    bad.s.resize(0);
    EXPECT_EQ(rsa_verify_pkcs1(&bad, PGP_HASH_SHA256, digest.data(), 32, &pub),
              VYK_ERROR_SIGNATURE_INVALID);
    // This one has the right length but breaks the rule that a signature must be below n.
    bad.s = key.n;
    EXPECT_EQ(rsa_verify_pkcs1(&bad, PGP_HASH_SHA256, digest.data(), 32, &pub),
              VYK_ERROR_SIGNATURE_INVALID);
}

TEST_F(RsaTest, SignatureWithLeadingZerosStrippedVerifies)
{
    // A signature whose top byte is zero travels as a shorter MPI; find one and strip it.
    for (int i = 0; i < 4000; i++) {
        // PKCS#1 v1.5 signing has no randomness, so the data must change to get another signature.
        // A zero top byte turns up about once in 256 signatures or somewhat more often; the chance
        // of 4000 tries without one is below one in a million.
        auto                digest = digest_of(PGP_HASH_SHA256, "data " + std::to_string(i));
        pgp_rsa_signature_t sig = {};
        ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 32, &key),
                  VYK_SUCCESS);
        if (sig.s.data()[0]) {
            continue;
        }
        pgp_rsa_signature_t stripped = {};
        // Drops one byte, leaving 127. The verifier has to treat the shorter integer as the same
        // number.
        set_mpi(stripped.s, std::vector<uint8_t>(sig.s.data() + 1, sig.s.data() + sig.s.len()));
        EXPECT_EQ(rsa_verify_pkcs1(&stripped, PGP_HASH_SHA256, digest.data(), 32, &pub),
                  VYK_SUCCESS);
        return;
    }
    // Reached when the loop never found a candidate: the test must not pass without having
    // verified a stripped signature.
    FAIL() << "no signature with a leading zero byte";
}

TEST_F(RsaTest, EncryptsAndDecrypts)
{
    const std::vector<uint8_t> sizes_ok = {0, 1, 32, 117}; // 117 = 128 - 11, the PKCS#1 maximum
    for (size_t size : sizes_ok) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> plain(size);
        for (size_t i = 0; i < size; i++) {
            // The pattern also puts a zero inside the longest message: at i = 73 it gives 73 * 7 +
            // 1 = 512, which is 0 as a byte. Decryption must end the padding at the first zero and
            // keep later ones as data.
            plain[i] = (uint8_t)(i * 7 + 1);
        }
        pgp_rsa_encrypted_t enc = {};
        ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &enc, plain.data(), plain.size(), &pub), VYK_SUCCESS);
        EXPECT_EQ(enc.m.len(), 128u);
        // rsa_decrypt_pkcs1 is not told how large the buffer is, so the caller provides room for
        // the largest integer and cuts it to out_len afterwards.
        std::vector<uint8_t> out(PGP_MPINT_SIZE);
        size_t               out_len = 0;
        ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out.data(), &out_len, &enc, &key), VYK_SUCCESS);
        out.resize(out_len);
        EXPECT_EQ(out, plain);
    }
    // One byte more than fits: 118 + 11 = 129, while the modulus has 128 bytes.
    std::vector<uint8_t> too_long(118, 0x55);
    pgp_rsa_encrypted_t  enc = {};
    // Filled beforehand, so that the empty value checked below shows the failing call cleared it.
    enc.m.resize(5);
    EXPECT_EQ(rsa_encrypt_pkcs1(&rng, &enc, too_long.data(), too_long.size(), &pub),
              VYK_ERROR_GENERIC);
    EXPECT_EQ(enc.m.len(), 0u);
}

TEST_F(RsaTest, RefusesMalformedCiphertexts)
{
    pgp_rsa_encrypted_t good = {};
    const uint8_t       plain[16] = {1, 2, 3};
    ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &good, plain, sizeof(plain), &pub), VYK_SUCCESS);

    // These inputs are refused with an error, unlike the bad paddings of the next test. Whether a
    // ciphertext is empty or not below n can be seen from public numbers, so reporting it tells
    // nothing about the decrypted message.
    struct {
        const char *         name;
        std::vector<uint8_t> m;
    } cases[] = {
      {"empty", {}},
      {"longer than n", std::vector<uint8_t>(129, 0x01)},
      {"equal to n", mpi_vec(key.n)},
      {"above n", std::vector<uint8_t>(128, 0xff)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_rsa_encrypted_t enc = {};
        enc.m.resize(0);
        if (!c.m.empty()) {
            set_mpi(enc.m, c.m);
        }
        uint8_t out[PGP_MPINT_SIZE];
        size_t  out_len = 0;
        EXPECT_EQ(rsa_decrypt_pkcs1(&rng, out, &out_len, &enc, &key), VYK_ERROR_GENERIC);
    }
}

// A bad padding is not reported: the call succeeds with RSA_PKCS1_FALLBACK_LEN random bytes,
// fresh each time, so that the caller's session-key check fails exactly as for a wrong key.
TEST_F(RsaTest, BadPaddingGivesRandomMessage)
{
    const size_t k = 128;
    // em^e mod n: a ciphertext whose decryption is exactly em.
    auto encrypt_raw = [&](const std::vector<uint8_t> &em) {
        // Plain exponentiation with Botan, because rsa_encrypt_pkcs1 adds correct padding by
        // itself and could not produce the broken messages needed here.
        botan_mp_t m, e, n, c;
        botan_mp_init(&m);
        botan_mp_init(&e);
        botan_mp_init(&n);
        botan_mp_init(&c);
        botan_mp_from_bin(m, em.data(), em.size());
        botan_mp_from_bin(e, pub.e.data(), pub.e.len());
        botan_mp_from_bin(n, pub.n.data(), pub.n.len());
        botan_mp_powmod(c, m, e, n);
        std::vector<uint8_t> out(k);
        size_t               len = 0;
        botan_mp_num_bytes(c, &len);
        // Botan writes the number without leading zeros, so it is aligned to the right: a result
        // of 127 bytes starts at offset 1 and out[0] stays 0. For the all-zero message the whole
        // buffer stays zero.
        botan_mp_to_bin(c, out.data() + (k - len));
        botan_mp_destroy(m);
        botan_mp_destroy(e);
        botan_mp_destroy(n);
        botan_mp_destroy(c);
        pgp_rsa_encrypted_t enc = {};
        set_mpi(enc.m, out);
        return enc;
    };
    // None of the 19 bytes is zero. The case without a separator depends on that, as a zero in
    // here would be taken for the end of the padding.
    const std::vector<uint8_t> msg = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x12, 0x34};
    auto encode = [&](uint8_t b0, uint8_t b1, bool separator) {
        std::vector<uint8_t> em = {b0, b1};
        if (separator) {
            em.push_back(0);
        }
        em.insert(em.end(), msg.begin(), msg.end());
        // The filler goes in behind the two leading bytes. With a separator there are 2 + 1 + 19 =
        // 22 bytes so far and 106 are added; without one, 107. The count is computed before the
        // insertion changes the size.
        em.insert(em.begin() + 2, k - em.size(), 0x5A); // pad to k bytes
        return em;
    };
    // In each bad entry one part of the form 00 02, padding, 00, message is wrong, or the whole
    // number is trivial. The last entry is the single byte 01, which stands for 127 zero bytes
    // followed by 01.
    struct {
        const char *         what;
        std::vector<uint8_t> em;
        bool                 good;
    } cases[] = {
      {"well formed", encode(0, 2, true), true},
      {"block type 1", encode(0, 1, true), false},
      {"first byte not zero", encode(1, 2, true), false},
      {"no separator", encode(0, 2, false), false},
      {"zero", std::vector<uint8_t>(k, 0), false},
      {"one", std::vector<uint8_t>(1, 1), false},
    };
    // The separator right after seven non-zero padding bytes: too few; after eight: the rest
    // is the message.
    std::vector<uint8_t> short_ps = {0, 2, 1, 1, 1, 1, 1, 1, 1, 0};
    // Ten bytes so far, so 118 bytes of 0x33 follow the early separator. A decoder that ignored
    // the minimum padding would return those 118 bytes as the message.
    short_ps.insert(short_ps.end(), k - short_ps.size(), 0x33);
    std::vector<uint8_t> eight_ps = {0, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    eight_ps.insert(eight_ps.end(), k - eight_ps.size(), 0x33);
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        pgp_rsa_encrypted_t enc = encrypt_raw(c.em);
        uint8_t             out1[PGP_MPINT_SIZE], out2[PGP_MPINT_SIZE];
        size_t              len1 = 0, len2 = 0;
        // The same ciphertext is decrypted twice: a real message comes out the same, while the
        // substitute for a bad one has to differ between the calls.
        ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out1, &len1, &enc, &key), VYK_SUCCESS);
        ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out2, &len2, &enc, &key), VYK_SUCCESS);
        if (c.good) {
            EXPECT_EQ(std::vector<uint8_t>(out1, out1 + len1), msg);
            continue;
        }
        EXPECT_EQ(len1, (size_t) RSA_PKCS1_FALLBACK_LEN);
        EXPECT_EQ(len2, (size_t) RSA_PKCS1_FALLBACK_LEN);
        EXPECT_NE(std::vector<uint8_t>(out1, out1 + len1), std::vector<uint8_t>(out2, out2 + len2));
    }
    pgp_rsa_encrypted_t enc = encrypt_raw(short_ps);
    uint8_t             out[PGP_MPINT_SIZE];
    size_t              len = 0;
    ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out, &len, &enc, &key), VYK_SUCCESS);
    EXPECT_EQ(len, (size_t) RSA_PKCS1_FALLBACK_LEN) << "seven padding bytes are too few";
    enc = encrypt_raw(eight_ps);
    ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out, &len, &enc, &key), VYK_SUCCESS);
    // The message is what remains after two leading bytes, eight of padding and the separator: 128
    // - 11 = 117 bytes.
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>(k - 11, 0x33));
}

TEST_F(RsaTest, PrivateOperationsUsePrimesNotStoredDAndU)
{
    auto                digest = digest_of(PGP_HASH_SHA256, "deterministic");
    pgp_rsa_signature_t good_sig = {}, odd_sig = {};
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &good_sig, PGP_HASH_SHA256, digest.data(), 32, &key),
              VYK_SUCCESS);

    pgp_rsa_key_t odd = key;
    // Spoils the stored d and u but leaves p, q and e intact. Signing and decryption must give the
    // same results as with the good key, which shows that the stored copies of these two numbers
    // do not enter the calculation.
    odd.d.data()[10] ^= 0xff;
    odd.u.data()[3] ^= 0x11;
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &odd_sig, PGP_HASH_SHA256, digest.data(), 32, &odd),
              VYK_SUCCESS);
    EXPECT_EQ(mpi_vec(odd_sig.s), mpi_vec(good_sig.s)); // PKCS#1 v1.5 signing is deterministic

    const uint8_t       plain[5] = {9, 8, 7, 6, 5};
    pgp_rsa_encrypted_t enc = {};
    ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &enc, plain, sizeof(plain), &pub), VYK_SUCCESS);
    uint8_t out[PGP_MPINT_SIZE];
    size_t  out_len = 0;
    ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out, &out_len, &enc, &odd), VYK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), std::vector<uint8_t>(plain, plain + 5));
}

TEST_F(RsaTest, PrivateOperationsNeedTheSecretPart)
{
    auto                digest = digest_of(PGP_HASH_SHA256, "x");
    pgp_rsa_signature_t sig = {};
    pgp_rsa_encrypted_t enc = {};
    // A valid ciphertext, so that the refusal below can be blamed on the absent secret numbers and
    // not on the input.
    ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &enc, digest.data(), 16, &pub), VYK_SUCCESS);
    uint8_t out[PGP_MPINT_SIZE];
    size_t  out_len = 0;

    // Both failing calls write to stderr; capturing it allows the message to be checked and keeps
    // it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rsa_decrypt_pkcs1(&rng, out, &out_len, &enc, &pub), VYK_ERROR_GENERIC);
    EXPECT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 32, &pub),
              VYK_ERROR_GENERIC);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("private key not set\n"), std::string::npos) << log;
    // The line also names the source file. The number after the colon is not compared, so edits to
    // that file do not break the test.
    EXPECT_NE(log.find("rsa.cpp:"), std::string::npos) << log;
}

TEST_F(RsaTest, PublicOperationsRefuseUnloadableKeys)
{
    // keys refused for their numbers are bad parameters with a log line, not a lack of memory
    auto                digest = digest_of(PGP_HASH_SHA256, "x");
    pgp_rsa_signature_t sig = {};
    // Made with the good key, so the signature itself gives no reason for the refusals below.
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 32, &key), VYK_SUCCESS);
    // Each entry changes a fresh copy of pub. The modulus is odd, so flipping its lowest bit makes
    // it even; resize(1) cuts a number to one byte, which is then set to the wanted value.
    const struct {
        const char *name;
        void (*spoil)(pgp_rsa_key_t &);
    } cases[] = {
      {"empty n and e", [](pgp_rsa_key_t &k) { k.e.resize(0); k.n.resize(0); }},
      {"empty n", [](pgp_rsa_key_t &k) { k.n.resize(0); }},
      {"even n", [](pgp_rsa_key_t &k) { k.n.data()[k.n.len() - 1] ^= 0x01; }},
      {"n = 2", [](pgp_rsa_key_t &k) { k.n.resize(1); k.n.data()[0] = 2; }},
      {"e = 1", [](pgp_rsa_key_t &k) { k.e.resize(1); k.e.data()[0] = 1; }},
      {"e = 0", [](pgp_rsa_key_t &k) { k.e.resize(1); k.e.data()[0] = 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_rsa_key_t broken = pub;
        c.spoil(broken);
        pgp_rsa_encrypted_t enc = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_SHA256, digest.data(), 32, &broken),
                  VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(rsa_encrypt_pkcs1(&rng, &enc, digest.data(), 16, &broken), VYK_ERROR_BAD_PARAMETERS);
        // Starts as null and must still be null after the refusal, so there is no key object to
        // destroy.
        botan_pubkey_t loaded = nullptr;
        EXPECT_EQ(rsa_load_public_key(&broken, &loaded), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(loaded, nullptr);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("failed to load key: refused RSA public key"), std::string::npos) << log;
        EXPECT_EQ(enc.m.len(), 0u);
        // Validation reports the same broken keys with the generic error, not as bad parameters as
        // the operations above do.
        EXPECT_EQ(rsa_validate_key(&rng, &broken, false), VYK_ERROR_GENERIC);
    }
}

TEST_F(RsaTest, ValidatesKeys)
{
    EXPECT_EQ(rsa_validate_key(&rng, &pub, false), VYK_SUCCESS);
    EXPECT_EQ(rsa_validate_key(&rng, &key, true), VYK_SUCCESS);
    // Without a generator of the caller's, a system one is used: good keys still pass.
    EXPECT_EQ(rsa_validate_key(nullptr, &key, true), VYK_SUCCESS);
    // Only the public part is looked at without the secret flag.
    EXPECT_EQ(rsa_validate_key(&rng, &pub, true), VYK_ERROR_GENERIC);

    // Separates what n and e reveal from what needs the primes. Flipping 0x04 in byte 64 leaves n
    // odd and of the same length, so it shows up when n is compared with p * q. Flipping 0x02 in
    // the last byte of p keeps p odd, so a test for evenness would miss it. Changes to p do not
    // affect the public checks at all.
    struct {
        const char *name;
        void (*spoil)(pgp_rsa_key_t &);
        bool public_ok; // whether the public checks alone still pass
    } cases[] = {
      {"n not p*q", [](pgp_rsa_key_t &k) { k.n.data()[64] ^= 0x04; }, true},
      {"even e", [](pgp_rsa_key_t &k) { k.e.data()[k.e.len() - 1] ^= 0x01; }, false},
      {"e = 1", [](pgp_rsa_key_t &k) { k.e.resize(1); k.e.data()[0] = 1; }, false},
      {"even n", [](pgp_rsa_key_t &k) { k.n.data()[k.n.len() - 1] ^= 0x01; }, false},
      {"p not prime", [](pgp_rsa_key_t &k) { k.p.data()[k.p.len() - 1] ^= 0x02; }, true},
      {"p = q", [](pgp_rsa_key_t &k) { k.p = k.q; }, true},
      {"p empty", [](pgp_rsa_key_t &k) { k.p.resize(0); }, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A deep copy for each entry, so the changes do not add up and key stays good for the
        // other tests.
        pgp_rsa_key_t bad = key;
        c.spoil(bad);
        EXPECT_EQ(rsa_validate_key(&rng, &bad, false), c.public_ok ? VYK_SUCCESS : VYK_ERROR_GENERIC);
        EXPECT_EQ(rsa_validate_key(&rng, &bad, true), VYK_ERROR_GENERIC);
        // The path with the system generator must find the same faults; above it was shown to
        // accept a good key.
        EXPECT_EQ(rsa_validate_key(nullptr, &bad, true), VYK_ERROR_GENERIC);
    }
}

TEST_F(RsaTest, GenerationChecksSizeAndFollowsOpenPgpConvention)
{
    pgp_rsa_key_t gen = {};
    // The accepted sizes run from 1024 to 16384 bits, so the first two calls are one bit outside
    // at either end.
    EXPECT_EQ(rsa_generate(&rng, &gen, 1023), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(rsa_generate(&rng, &gen, 16385), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(rsa_generate(&rng, &gen, 0), VYK_ERROR_BAD_PARAMETERS);

    ASSERT_EQ(rsa_generate(&rng, &gen, 1024), VYK_SUCCESS);
    // The modulus must have its top bit set: a product of two 512-bit primes can also come out
    // with 1023 bits.
    EXPECT_EQ(mpi_bits(&gen.n), 1024u);
    EXPECT_EQ(mpi_bytes(&gen.n), 128u);

    // The conversions return new objects which the test owns and frees in the loop further down.
    bignum_t *p = mpi2bn(&gen.p), *q = mpi2bn(&gen.q), *u = mpi2bn(&gen.u);
    ASSERT_TRUE(p && q && u);
    int cmp = 0;
    ASSERT_EQ(botan_mp_cmp(&cmp, p->mp, q->mp), 0);
    // OpenPGP stores u as the inverse of p modulo q and expects p to be the smaller prime. Many
    // other RSA formats keep the inverse of q modulo p instead, so a generator that skipped the
    // swap would fail here or at the product below.
    EXPECT_LT(cmp, 0) << "p must be below q";
    bignum_t *prod = bn_new();
    bignum_t *one = bn_new();
    ASSERT_TRUE(prod && one);
    // Multiplies u by p modulo q; the result is 1 exactly when u is the inverse of p. For example,
    // with p = 3 and q = 11, u is 4, since 12 mod 11 = 1.
    ASSERT_EQ(botan_mp_mod_mul(prod->mp, u->mp, p->mp, q->mp), 0);
    ASSERT_EQ(botan_mp_set_from_int(one->mp, 1), 0);
    EXPECT_EQ(botan_mp_equal(prod->mp, one->mp), 1) << "u * p must be 1 mod q";
    for (bignum_t *bn : {p, q, u, prod, one}) {
        bn_free(bn);
    }

    EXPECT_EQ(rsa_validate_key(&rng, &gen, true), VYK_SUCCESS);
    auto                digest = digest_of(PGP_HASH_SHA512, "fresh key");
    pgp_rsa_signature_t sig = {};
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA512, digest.data(), 64, &gen), VYK_SUCCESS);
    EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_SHA512, digest.data(), 64, &gen), VYK_SUCCESS);
    // The fixture key has the same modulus length, so what makes this fail is the different key
    // and not a size check.
    EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_SHA512, digest.data(), 64, &key),
              VYK_ERROR_SIGNATURE_INVALID);
}

// OpenSSL as an independent peer, over the same key in PEM form.
class RsaOpensslTest : public RsaTest {
  protected:
    void SetUp() override
    {
        // The requirement is stated before any setup is done. The base SetUp has to be called by
        // hand because this override replaces it; without the call rng, key and pub would stay
        // empty.
        VYK_REQUIRE_PEER("openssl");
        RsaTest::SetUp();
    }
    // Must hold the same key as rsa_fixture_key, otherwise neither the signatures nor the
    // ciphertexts of the two sides would match.
    std::string pem = data_path("keymaterial/rsa-1024.pem");
    TempDir     dir;
};

TEST_F(RsaOpensslTest, SignaturesMatchOpenssl)
{
    auto digest = digest_of(PGP_HASH_SHA256, "interop");
    write_file(dir.file("digest"), std::string(digest.begin(), digest.end()));
    // pkeyutl signs its input as a finished digest and does not hash it. The digest option makes
    // it add the SHA-256 DigestInfo, as rsa_sign_pkcs1 does for its hash argument.
    ASSERT_EQ(run_command("openssl pkeyutl -sign -inkey '" + pem + "' -pkeyopt digest:sha256 -in '" +
                          dir.file("digest") + "' -out '" + dir.file("sig") + "'"),
              0);
    auto theirs = file_bytes(dir.file("sig"));
    ASSERT_EQ(theirs.size(), 128u);

    pgp_rsa_signature_t ours = {};
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &ours, PGP_HASH_SHA256, digest.data(), 32, &key), VYK_SUCCESS);
    // The bytes can be compared directly because this signature scheme has no random part.
    EXPECT_EQ(mpi_vec(ours.s), theirs);

    pgp_rsa_signature_t sig = {};
    set_mpi(sig.s, theirs);
    EXPECT_EQ(rsa_verify_pkcs1(&sig, PGP_HASH_SHA256, digest.data(), 32, &pub), VYK_SUCCESS);
}

TEST_F(RsaOpensslTest, CiphertextsInteroperate)
{
    const std::string plain = "session key bytes 0123456789abc";
    write_file(dir.file("plain"), plain);
    // Encryption uses the public half of the key file, and pkeyutl applies PKCS#1 v1.5 padding by
    // default. The 31 bytes of text are well below the limit of 117.
    ASSERT_EQ(run_command("openssl pkeyutl -encrypt -inkey '" + pem + "' -in '" + dir.file("plain") +
                          "' -out '" + dir.file("theirs.enc") + "'"),
              0);
    pgp_rsa_encrypted_t enc = {};
    set_mpi(enc.m, file_bytes(dir.file("theirs.enc")));
    uint8_t out[PGP_MPINT_SIZE];
    size_t  out_len = 0;
    ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out, &out_len, &enc, &key), VYK_SUCCESS);
    EXPECT_EQ(std::string((const char *) out, out_len), plain);

    // The padding is random, so two ciphertexts of one text differ and cannot be compared. Each
    // side decrypts what the other encrypted instead.
    ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &enc, (const uint8_t *) plain.data(), plain.size(), &pub),
              VYK_SUCCESS);
    // The length is passed explicitly because a ciphertext may contain zero bytes, which would end
    // a C string early.
    write_file(dir.file("ours.enc"), std::string((const char *) enc.m.data(), enc.m.len()));
    ASSERT_EQ(run_command("openssl pkeyutl -decrypt -inkey '" + pem + "' -in '" +
                          dir.file("ours.enc") + "' -out '" + dir.file("ours.dec") + "'"),
              0);
    EXPECT_EQ(file_text(dir.file("ours.dec")), plain);
}

} // namespace

// RSA public operation and PKCS#1 v1.5 check without Botan's key set-up, against Botan.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <botan/ffi.h>
#include "crypto/rsa.h"
#include "crypto/rsa-public.h"
#include "crypto/pubkey-cache.h"
#include "test-rng.h"
#include "fixture-numbers.h"

namespace {

// Owns one botan_mp_t for its scope and gives the value back at a fixed width.
struct mp_holder {
    botan_mp_t mp = nullptr;
    mp_holder() { botan_mp_init(&mp); }
    explicit mp_holder(const std::vector<uint8_t> &bytes)
    {
        botan_mp_init(&mp);
        botan_mp_from_bin(mp, bytes.data(), bytes.size());
    }
    ~mp_holder() { botan_mp_destroy(mp); }
    // Big-endian value padded with zeros in front to len bytes, so that it compares directly with
    // the fixed-width output of rsa_public_op. With len = 4 the value 0x0102 gives 00 00 01 02.
    // len must not be below the number's own size, as len - have is unsigned.
    std::vector<uint8_t>
    bytes(size_t len) const
    {
        size_t have = 0;
        botan_mp_num_bytes(mp, &have);
        std::vector<uint8_t> out(have);
        botan_mp_to_bin(mp, out.data());
        out.insert(out.begin(), len - have, 0);
        return out;
    }
};

// Big-endian bytes of v without leading zeros: 65537 gives 01 00 01, and 0 gives an empty vector.
std::vector<uint8_t>
be64(uint64_t v)
{
    std::vector<uint8_t> out;
    for (int i = 7; i >= 0; i--) {
        out.push_back((uint8_t)(v >> (8 * i)));
    }
    while (!out.empty() && !out[0]) {
        out.erase(out.begin());
    }
    return out;
}

pgp_rsa_key_t
public_key(const std::vector<uint8_t> &n, const std::vector<uint8_t> &e)
{
    // The secret fields stay empty, so a check that is given this key can work from n and e only.
    pgp_rsa_key_t key = {};
    set_mpi(key.n, n);
    set_mpi(key.e, e);
    return key;
}

// base^exp mod mod, by Botan.
std::vector<uint8_t>
botan_powmod(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exp, const std::vector<uint8_t> &mod)
{
    mp_holder b(base), e(exp), m(mod), out;
    EXPECT_EQ(botan_mp_powmod(out.mp, b.mp, e.mp, m.mp), 0);
    // The result is below mod, so it fits into mod.size() bytes.
    return out.bytes(mod.size());
}

TEST(RsaPublic, OperationMatchesBotan)
{
    // odd moduli (not RSA moduli: the arithmetic does not care) of sizes around limb boundaries,
    // exponents from 3 to 64 bits, bases from 0 to n - 1
    const size_t   sizes[] = {96, 127, 128, 129, 520, 1023, 1024, 1025, 2047, 2048, 3072, 4096, 4100, 8192};
    const uint64_t exps[] = {3, 17, 65537, 0x100000001ull, 0xFFFFFFFFFFFFFFFFull};
    // The fixed seed gives the same moduli and bases in every run, so a failure can be repeated.
    std::mt19937_64 gen(20261221);
    for (size_t bits : sizes) {
        std::vector<uint8_t> n((bits + 7) / 8);
        for (auto &b : n) {
            b = (uint8_t) gen();
        }
        // Makes the modulus exactly bits long: the top bit is set, then the byte is shifted down
        // by the number of unused bits. For 129 bits there are 17 bytes and the shift is 7, so
        // n[0] becomes 1; for 128 bits the shift is 0 and the top bit stays where it is.
        n[0] = (uint8_t)((n[0] | 0x80) >> ((8 - bits % 8) % 8));
        // An even modulus would get no context, as the next test shows.
        n.back() |= 1;
        for (uint64_t e : exps) {
            SCOPED_TRACE(std::to_string(bits) + " bits, e " + std::to_string(e));
            pgp_rsa_key_t     key = public_key(n, be64(e));
            pgp_rsa_public_t *pub = rsa_public_new(&key);
            ASSERT_NE(pub, nullptr);
            EXPECT_TRUE(rsa_public_matches(pub, &key));
            std::vector<std::vector<uint8_t>> bases = {{}, {1}, {2}};
            std::vector<uint8_t>              below(n);
            // n is odd, so clearing its lowest bit subtracts one without a borrow.
            below.back() ^= 1; // n - 1
            bases.push_back(below);
            for (int i = 0; i < 3; i++) {
                std::vector<uint8_t> s(n.size());
                for (auto &b : s) {
                    b = (uint8_t) gen();
                }
                // Keeps s below n: the masked byte is at most n[0] >> 1, which is less than the
                // non-zero n[0]. For 129 bits n[0] is 1, so s[0] becomes 0.
                s[0] &= n[0] >> 1;
                bases.push_back(s);
            }
            for (const auto &s : bases) {
                std::vector<uint8_t> out(n.size());
                ASSERT_EQ(rsa_public_op(pub, s.data(), s.size(), out.data(), out.size()), VYK_SUCCESS);
                // An empty base counts as zero, which is spelled as a single zero byte for Botan.
                // Short bases such as {2} still give a result of the full modulus length.
                EXPECT_EQ(out, botan_powmod(s.empty() ? std::vector<uint8_t>{0} : s, be64(e), n));
            }
            // not below the modulus
            std::vector<uint8_t> out(n.size());
            // n is the smallest value outside the range, while n - 1 was accepted in the loop
            // above, so the limit is checked from both sides.
            EXPECT_EQ(rsa_public_op(pub, n.data(), n.size(), out.data(), out.size()), VYK_ERROR_BAD_PARAMETERS);
            rsa_public_free(pub);
        }
    }
}

TEST(RsaPublic, LeavesOtherKeysToBotan)
{
    // 0xC5 repeated is odd and has its top bit set, so in the cases that use n only the exponent
    // is out of line.
    std::vector<uint8_t> n(128, 0xC5);
    std::vector<uint8_t> even(n);
    even.back() = 0xC4;
    // The tiny modulus has 81 bits, fewer than the 96 accepted in the test above. The last
    // exponent is 2^64 + 1, one bit wider than the largest one accepted there.
    const struct {
        const char *         what;
        std::vector<uint8_t> n, e;
    } cases[] = {
      {"even modulus", even, {0x01, 0x00, 0x01}},
      {"tiny modulus", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x03}},
      {"empty modulus", {}, {0x03}},
      {"even exponent", n, {0x01, 0x00, 0x00}},
      {"exponent 1", n, {0x01}},
      {"no exponent", n, {}},
      {"exponent above 64 bits", n, {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pgp_rsa_key_t key = public_key(c.n, c.e);
        EXPECT_EQ(rsa_public_new(&key), nullptr);
    }
    EXPECT_TRUE(rsa_public_hash_known(PGP_HASH_SHA256));
    // SM3 and SHA3-256 digests are 32 bytes like those of SHA-256, so the answer has to go by the
    // algorithm and not by the length.
    EXPECT_FALSE(rsa_public_hash_known(PGP_HASH_SM3));
    EXPECT_FALSE(rsa_public_hash_known(PGP_HASH_SHA3_256));
    EXPECT_FALSE(rsa_public_hash_known(PGP_HASH_MD5));
}

// Checks by the context and by a Botan key of the same numbers agree on each encoded message,
// made into a signature with the fixture's private exponent.
TEST(RsaPublic, AgreesWithBotanOnEncodings)
{
    pgp_rsa_key_t key = rsa_fixture_key();
    pgp_rsa_key_t pub = {};
    // Both checkers are built from n and e alone; d is used apart from them, to turn any encoding
    // into a signature.
    pub.n = key.n;
    pub.e = key.e;
    const std::vector<uint8_t> n = mpi_vec(key.n), d = mpi_vec(key.d);
    pgp_rsa_public_t *         fast = rsa_public_new(&pub);
    ASSERT_NE(fast, nullptr);
    botan_pubkey_t botan = nullptr;
    ASSERT_EQ(rsa_load_public_key(&pub, &botan), VYK_SUCCESS);
    pgp_rsa_public_t *other = rsa_public_new(&pub);
    // Same modulus, other exponent: a match has to compare both numbers, or a context could be
    // used for the wrong key.
    pgp_rsa_key_t     changed = pub;
    changed.e = {};
    set_mpi(changed.e, {0x03});
    EXPECT_FALSE(rsa_public_matches(other, &changed));
    rsa_public_free(other);

    const std::vector<uint8_t> sha256_info = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const std::vector<uint8_t> hash = digest_of(PGP_HASH_SHA256, "encoded");
    // Lays out 00, type, ps fill bytes, 00, info and tail. The caller picks ps so that the total
    // equals the modulus length, which the loop below asserts.
    auto                       encode = [&](size_t ps, uint8_t type, uint8_t fill, const std::vector<uint8_t> &info,
                          const std::vector<uint8_t> &tail) {
        std::vector<uint8_t> em = {0x00, type};
        em.insert(em.end(), ps, fill);
        em.push_back(0x00);
        em.insert(em.end(), info.begin(), info.end());
        em.insert(em.end(), tail.begin(), tail.end());
        return em;
    };
    // The 3 stands for the leading 00, the block type and the separator. For the 128-byte fixture
    // modulus this leaves 128 - 3 - 19 - 32 = 74 padding bytes.
    const size_t         ps = n.size() - 3 - sha256_info.size() - hash.size();
    std::vector<uint8_t> wrong_info(sha256_info);
    wrong_info[14] = 0x03; // SHA-512's id, SHA-256's length
    std::vector<uint8_t> short_hash(hash.begin(), hash.end() - 1);
    std::vector<uint8_t> long_tail(hash);
    long_tail.push_back(0x00);
    std::vector<uint8_t> gap = encode(ps, 0x01, 0xFF, sha256_info, hash);
    // Padding starts at index 2, so this hits its middle, byte 39 when ps is 74.
    gap[2 + ps / 2] = 0x00;

    // Where a part is shorter or longer than normal, ps changes by the same amount the other way.
    // The total length then stays right, and the case fails for its structure alone.
    const struct {
        const char *         what;
        std::vector<uint8_t> em;
        bool                 good;
    } cases[] = {
      {"well formed", encode(ps, 0x01, 0xFF, sha256_info, hash), true},
      {"block type 2", encode(ps, 0x02, 0xFF, sha256_info, hash), false},
      {"padding not FF", encode(ps, 0x01, 0xFE, sha256_info, hash), false},
      {"zero inside padding", gap, false},
      {"other DigestInfo", encode(ps, 0x01, 0xFF, wrong_info, hash), false},
      {"hash one byte short", encode(ps + 1, 0x01, 0xFF, sha256_info, short_hash), false},
      {"byte after hash", encode(ps - 1, 0x01, 0xFF, sha256_info, long_tail), false},
      {"no DigestInfo", encode(ps + sha256_info.size(), 0x01, 0xFF, {}, hash), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.em.size(), n.size());
        // The public operation on this s gives back exactly c.em, so the verdict depends on the
        // encoding only. That needs c.em below n, which its leading zero byte ensures.
        std::vector<uint8_t> s = botan_powmod(c.em, d, n);
        for (int strip = 0; strip < 2; strip++) {
            pgp_rsa_signature_t sig = {};
            set_mpi(sig.s, s);
            vyk_result_t want = rsa_verify_pkcs1_loaded(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), botan);
            // Botan's own verdict is pinned first; otherwise two checks that were wrong in the
            // same way would pass as agreeing.
            EXPECT_EQ(want, c.good ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID);
            EXPECT_EQ(rsa_public_verify_pkcs1(fast, &sig, PGP_HASH_SHA256, hash.data(), hash.size()), want);
            // the same signature with a zero byte in front
            s.insert(s.begin(), 0x00);
        }
    }
    // a wrong digest length and an unknown hash
    pgp_rsa_signature_t sig = {};
    // cases[0] is the well-formed encoding, so the signature is good and only the arguments below
    // can cause a refusal. An unsupported hash has its own result code, distinct from that of a
    // bad signature.
    set_mpi(sig.s, botan_powmod(cases[0].em, d, n));
    EXPECT_EQ(rsa_public_verify_pkcs1(fast, &sig, PGP_HASH_SHA256, hash.data(), 31), VYK_ERROR_SIGNATURE_INVALID);
    EXPECT_EQ(rsa_public_verify_pkcs1(fast, &sig, PGP_HASH_SM3, hash.data(), 32), VYK_ERROR_NOT_SUPPORTED);
    rsa_public_free(fast);
    botan_pubkey_destroy(botan);
}

} // namespace

// A key's cache checks through the context where it applies and through a Botan key loaded on
// first need where it does not (a hash without a DigestInfo here); a cache given other numbers
// than it was made from loads them anew, both ways.
TEST(RsaPublic, CacheKeepsWhatChecksNeed)
{
    pgp_rsa_key_t key = rsa_fixture_key();
    rng_t *       rng = test_rng();
    pgp_key_material_t mat = {};
    mat.alg = PGP_PKA_RSA;
    mat.rsa.n = key.n;
    mat.rsa.e = key.e;
    pgp_key_material_t other = mat;
    other.rsa.n = {};
    std::vector<uint8_t> n2 = mpi_vec(key.n);
    // One bit in the middle changes the modulus but neither its length nor its odd last byte, so
    // it differs from the first in value only.
    n2[n2.size() / 2] ^= 0x40;
    set_mpi(other.rsa.n, n2);

    pgp_pubkey_cache_t *cache = pubkey_cache_new();
    ASSERT_NE(cache, nullptr);
    // The two hashes alternate and come twice, so the later rounds meet a cache that has already
    // served both ways of checking and both moduli.
    for (pgp_hash_alg_t halg : {PGP_HASH_SHA256, PGP_HASH_SHA3_256, PGP_HASH_SHA256, PGP_HASH_SHA3_256}) {
        SCOPED_TRACE((int) halg);
        std::vector<uint8_t>     hash = digest_of(halg, "cached");
        pgp_signature_material_t sig = {};
        ASSERT_EQ(rsa_sign_pkcs1(rng, &sig, halg, hash.data(), hash.size(), &key), VYK_SUCCESS);
        EXPECT_EQ(signature_material_verify_cached(&sig, PGP_PKA_RSA, halg, hash.data(), hash.size(), &mat, cache),
                  VYK_SUCCESS);
        // The same cache is asked with mat, then other, then mat again. The second call must not
        // be answered from the numbers of the first, and the third must not be answered from those
        // of the second.
        EXPECT_EQ(signature_material_verify_cached(&sig, PGP_PKA_RSA, halg, hash.data(), hash.size(), &other, cache),
                  VYK_ERROR_SIGNATURE_INVALID);
        EXPECT_EQ(signature_material_verify_cached(&sig, PGP_PKA_RSA, halg, hash.data(), hash.size(), &mat, cache),
                  VYK_SUCCESS);
        // With the right key loaded again, a changed digest still has to fail, so an earlier
        // success is not reused as the answer.
        hash[0] ^= 1;
        EXPECT_EQ(signature_material_verify_cached(&sig, PGP_PKA_RSA, halg, hash.data(), hash.size(), &mat, cache),
                  VYK_ERROR_SIGNATURE_INVALID);
    }
    pubkey_cache_free(cache);
}

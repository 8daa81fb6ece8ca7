// The own RSA check against Botan's on hostile input: small RSA keys made here of sizes where the
// encoded message has a zero top byte or only just fits the digest, and signatures that are zero,
// one, the modulus, above it, padded with zeros or far too long. Both checks must agree, and only
// the genuine signature may be valid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <botan/ffi.h>
#include "crypto/rsa.h"
#include "crypto/rsa-public.h"
#include "crypto/pubkey-cache.h"
#include "crypto/signatures.h"
#include "test-rng.h"
#include "botan-num.h"
#include "fixture-numbers.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

typedef BotanNum Num;

// A random prime of bits bits, its two top bits set, with gcd(e, p - 1) = 1.
void
make_prime(botan_rng_t rng, size_t bits, const Num &e, Num &p)
{
    for (;;) {
        botan_mp_rand_bits(p.mp, rng, bits);
        botan_mp_set_bit(p.mp, bits - 1);
        botan_mp_set_bit(p.mp, bits - 2);
        botan_mp_set_bit(p.mp, 0);
        if (botan_mp_is_prime(p.mp, rng, 64) != 1) {
            continue;
        }
        Num pm1, g, one(1);
        botan_mp_sub_u32(pm1.mp, p.mp, 1);
        botan_mp_gcd(g.mp, pm1.mp, e.mp);
        if (botan_mp_equal(g.mp, one.mp) == 1) {
            return;
        }
    }
}

struct SmallRsa {
    bytes_t n, e, d;
};

// An RSA key whose modulus has exactly bits bits.
SmallRsa
make_rsa(botan_rng_t rng, size_t bits, uint64_t e64)
{
    Num e(e64);
    for (;;) {
        Num p, q, n, pm1, qm1, phi, d;
        make_prime(rng, (bits + 1) / 2, e, p);
        make_prime(rng, bits / 2, e, q);
        botan_mp_mul(n.mp, p.mp, q.mp);
        if ((n.bits() != bits) || (botan_mp_equal(p.mp, q.mp) == 1)) {
            continue;
        }
        botan_mp_sub_u32(pm1.mp, p.mp, 1);
        botan_mp_sub_u32(qm1.mp, q.mp, 1);
        botan_mp_mul(phi.mp, pm1.mp, qm1.mp);
        EXPECT_EQ(botan_mp_mod_inverse(d.mp, e.mp, phi.mp), 0);
        return {n.get(), e.get(), d.get()};
    }
}

bytes_t
powmod(const bytes_t &b, const bytes_t &x, const bytes_t &m)
{
    Num bn(b), xn(x), mn(m), out;
    EXPECT_EQ(botan_mp_powmod(out.mp, bn.mp, xn.mp, mn.mp), 0);
    return out.get();
}

bytes_t
add(const bytes_t &a, const bytes_t &b)
{
    Num an(a), bn(b), out;
    botan_mp_add(out.mp, an.mp, bn.mp);
    return out.get();
}

bytes_t
add_int(const bytes_t &a, int v)
{
    Num an(a), out;
    if (v >= 0) {
        botan_mp_add_u32(out.mp, an.mp, (uint32_t) v);
    } else {
        botan_mp_sub_u32(out.mp, an.mp, (uint32_t) -v);
    }
    return out.get();
}

const struct {
    pgp_hash_alg_t alg;
    bytes_t        info;
} kInfos[] = {
  {PGP_HASH_SHA1, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
  {PGP_HASH_SHA256,
   {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
  {PGP_HASH_SHA512,
   {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

} // namespace

TEST(RsaPublic, HostileSignaturesAgreeWithBotan)
{
    botan_rng_t rng = nullptr;
    ASSERT_EQ(botan_rng_init(&rng, "user"), 0);
    // 520: whole bytes; 521: the encoded message starts with a zero byte and then 01; 744/745:
    // a SHA-512 DigestInfo with eight padding bytes just does not and just does fit
    const size_t   sizes[] = {520, 521, 527, 744, 745, 1025};
    const uint64_t exps[] = {3, 65537, 0xFFFFFFFFFFFFFFC5ull};
    for (size_t bits : sizes) {
        for (uint64_t e : exps) {
            SmallRsa k = make_rsa(rng, bits, e);
            SCOPED_TRACE(std::to_string(bits) + " bits, e " + std::to_string(e));
            pgp_rsa_key_t key = {};
            set_mpi(key.n, k.n);
            set_mpi(key.e, k.e);
            pgp_rsa_public_t *fast = rsa_public_new(&key);
            ASSERT_NE(fast, nullptr);
            botan_pubkey_t botan = nullptr;
            ASSERT_EQ(rsa_load_public_key(&key, &botan), VYK_SUCCESS);
            const size_t em_len = (bits + 7) / 8;
            for (const auto &h : kInfos) {
                SCOPED_TRACE((int) h.alg);
                const bytes_t hash = digest_of(h.alg, "hostile");
                const bool    fits = em_len >= h.info.size() + hash.size() + 11;
                bytes_t       em = {0x00, 0x01};
                if (fits) {
                    em.insert(em.end(), em_len - 3 - h.info.size() - hash.size(), 0xFF);
                } else {
                    em.insert(em.end(), 8, 0xFF);
                }
                em.push_back(0x00);
                em.insert(em.end(), h.info.begin(), h.info.end());
                em.insert(em.end(), hash.begin(), hash.end());
                bytes_t s = fits ? powmod(em, k.d, k.n) : bytes_t{0x01};
                bytes_t zero_s = s, long_zero_s = s, flipped = s, all_ff(PGP_MPINT_SIZE, 0xFF);
                zero_s.insert(zero_s.begin(), 0x00);
                long_zero_s.insert(long_zero_s.begin(), 300, 0x00);
                flipped.back() ^= 0x01;
                const struct {
                    const char *what;
                    bytes_t     s;
                    bool        good;
                } sigs[] = {
                  {"genuine", s, fits},
                  {"one leading zero", zero_s, fits},
                  {"300 leading zeros", long_zero_s, fits},
                  {"last bit flipped", flipped, false},
                  {"plus the modulus", add(s, k.n), false},
                  {"the modulus", k.n, false},
                  {"modulus plus one", add_int(k.n, 1), false},
                  {"modulus minus one", add_int(k.n, -1), false},
                  {"empty", {}, false},
                  {"zero", {0x00}, false},
                  {"one", {0x01}, false},
                  {"the encoded message itself", em, false},
                  {"longest integer, all ones", all_ff, false},
                };
                for (const auto &c : sigs) {
                    SCOPED_TRACE(c.what);
                    pgp_rsa_signature_t sig = {};
                    set_mpi(sig.s, c.s);
                    vyk_result_t want = rsa_verify_pkcs1_loaded(&sig, h.alg, hash.data(), hash.size(), botan);
                    EXPECT_EQ(want, c.good ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID);
                    EXPECT_EQ(rsa_public_verify_pkcs1(fast, &sig, h.alg, hash.data(), hash.size()), want);
                    EXPECT_EQ(rsa_verify_pkcs1(&sig, h.alg, hash.data(), hash.size(), &key), want);
                }
            }
            rsa_public_free(fast);
            botan_pubkey_destroy(botan);
        }
    }
    botan_rng_destroy(rng);
}

// Odd moduli whose limbs are all ones or nearly zero, where every carry of the arithmetic is
// taken: the operation equals Botan's for bases next to 0 and to n.
TEST(RsaPublic, CarriesAtExtremeModuli)
{
    std::vector<bytes_t> moduli;
    for (size_t len : {12, 16, 17, 64, 65, 128, 256}) {
        bytes_t ones(len, 0xFF);
        moduli.push_back(ones); // 2^(8 len) - 1
        bytes_t top(len, 0x00);
        top[0] = 0x80;
        top.back() = 0x01; // 2^(8 len - 1) + 1
        moduli.push_back(top);
        bytes_t mixed(len, 0xFF);
        for (size_t i = 0; i < len; i += 8) {
            mixed[i] = 0x00;
        }
        mixed[0] = 0x80;
        mixed.back() |= 0x01;
        moduli.push_back(mixed);
    }
    for (const auto &n : moduli) {
        for (uint64_t e : {3ull, 65537ull, 0xFFFFFFFFFFFFFFFFull}) {
            SCOPED_TRACE(std::to_string(n.size()) + " bytes, top " + std::to_string(n[0]) + ", e " +
                         std::to_string(e));
            Num           en(e);
            pgp_rsa_key_t key = {};
            set_mpi(key.n, n);
            set_mpi(key.e, en.get());
            pgp_rsa_public_t *pub = rsa_public_new(&key);
            ASSERT_NE(pub, nullptr);
            for (int off : {1, 2, 3}) {
                for (const bytes_t &base : {add_int(n, -off), bytes_t{(uint8_t) off}, bytes_t(n.size() / 2, 0xFF)}) {
                    bytes_t out(n.size());
                    ASSERT_EQ(rsa_public_op(pub, base.data(), base.size(), out.data(), out.size()), VYK_SUCCESS);
                    bytes_t want = powmod(base, en.get(), n);
                    want.insert(want.begin(), n.size() - want.size(), 0x00);
                    EXPECT_EQ(out, want);
                }
            }
            rsa_public_free(pub);
        }
    }
}

// With e = 1 the public operation is the identity: the encoded message itself would pass as the
// signature of anyone's digest, and encryption would send the padded session key as it is. Such
// keys are refused whichever way the check goes (directly, through a key's cache, any leading
// zeros), as are e = 0 keys.
TEST(RsaPublic, ExponentOneMakesNoSignature)
{
    pgp_rsa_key_t fixture = rsa_fixture_key();
    bytes_t       n = mpi_vec(fixture.n);
    const auto &  info = kInfos[1].info;
    bytes_t       hash = digest_of(PGP_HASH_SHA256, "forged");
    bytes_t       em = {0x00, 0x01};
    em.insert(em.end(), n.size() - 3 - info.size() - hash.size(), 0xFF);
    em.push_back(0x00);
    em.insert(em.end(), info.begin(), info.end());
    em.insert(em.end(), hash.begin(), hash.end());
    for (const bytes_t &e : {bytes_t{0x01}, bytes_t{0x00, 0x00, 0x01}, bytes_t{0x00}, bytes_t{}}) {
        SCOPED_TRACE(e.size());
        pgp_key_material_t key = {};
        key.alg = PGP_PKA_RSA;
        key.rsa.n = fixture.n;
        if (!e.empty()) {
            set_mpi(key.rsa.e, e);
        }
        pgp_signature_material_t sig = {};
        set_mpi(sig.s, em);
        testing::internal::CaptureStderr();
        EXPECT_NE(rsa_verify_pkcs1(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), &key.rsa), VYK_SUCCESS);
        pgp_pubkey_cache_t *cache = pubkey_cache_new();
        ASSERT_NE(cache, nullptr);
        for (int round = 0; round < 2; round++) {
            EXPECT_NE(signature_material_verify_cached(
                        &sig, PGP_PKA_RSA, PGP_HASH_SHA256, hash.data(), hash.size(), &key, cache),
                      VYK_SUCCESS);
        }
        pubkey_cache_free(cache);
        pgp_rsa_encrypted_t enc = {};
        EXPECT_NE(rsa_encrypt_pkcs1(test_rng(), &enc, hash.data(), 16, &key.rsa), VYK_SUCCESS);
        EXPECT_EQ(enc.m.len(), 0u);
        testing::internal::GetCapturedStderr();
    }
}

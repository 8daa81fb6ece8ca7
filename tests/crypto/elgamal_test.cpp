// ElGamal PKCS#1 v1.5 encryption and decryption, key checks and generation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/elgamal.h"
#include "fixture-numbers.h"

namespace {

// A Botan number that frees itself.
struct Num {
    // Owned by this object and freed in the destructor. Copying is deleted because two copies
    // would free the same number.
    bignum_t *bn;
    explicit Num(const pgp_mpi_t &mpi) : bn(mpi2bn(&mpi)) {}
    Num() : bn(bn_new()) {}
    ~Num() { bn_free(bn); }
    Num(const Num &) = delete;
    Num &     operator=(const Num &) = delete;
    // A borrowed handle for Botan calls: it is valid only as long as this Num lives and must not
    // be destroyed by the caller.
    botan_mp_t mp() const { return bn->mp; }
    // Leading zero bytes are lost on the way back, so the result can be shorter than p. The layout
    // test depends on this twice: it refills the decrypted block to 128 bytes, and it expects 2^5
    // to take one byte.
    pgp_mpi_t mpi() const
    {
        pgp_mpi_t out = {};
        EXPECT_TRUE(bn2mpi(bn, &out));
        return out;
    }
};

// Every test gets its own generator and two forms of the fixture key: the full one, and one
// without x that stands for what a sender has. Encryption uses the public form, so it cannot come
// to depend on the secret number unnoticed.
class ElgamalTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
        key = elgamal_fixture_key();
        // The assignment copies the numbers themselves, so forgetting x in pub leaves the one in
        // key usable.
        pub = key;
        mpi_forget(&pub.x);
    }
    void TearDown() override { rng_destroy(&rng); }

    // Decrypts with the full key and checks the result code against the expected one. The buffer
    // is as long as p, more than a PKCS#1 plaintext can need. When a failure is expected the
    // returned vector is empty, whatever the call left in the buffer.
    std::vector<uint8_t> decrypt(const pgp_eg_encrypted_t &enc, vyk_result_t expect = VYK_SUCCESS)
    {
        std::vector<uint8_t> out(mpi_bytes(&key.p));
        size_t               out_len = 0;
        EXPECT_EQ(elgamal_decrypt_pkcs1(&rng, out.data(), &out_len, &enc, &key), expect);
        out.resize(expect == VYK_SUCCESS ? out_len : 0);
        return out;
    }

    rng_t        rng = {};
    pgp_eg_key_t key = {};
    pgp_eg_key_t pub = {};
};

TEST_F(ElgamalTest, EncryptsAndDecrypts)
{
    for (size_t size : {1, 16, 32, 117}) { // 117 = 128 - 11, the PKCS#1 maximum for this p
        SCOPED_TRACE(size);
        std::vector<uint8_t> plain(size);
        for (size_t i = 0; i < size; i++) {
            // All bytes are different at these sizes, so a shifted, swapped or shortened result
            // does not compare equal.
            plain[i] = (uint8_t)(0xA5 ^ i);
        }
        pgp_eg_encrypted_t enc = {};
        ASSERT_EQ(elgamal_encrypt_pkcs1(&rng, &enc, plain.data(), plain.size(), &pub), VYK_SUCCESS);
        // Both components have to come out at the full length of p on each run, also when the
        // number itself happens to start with a zero byte.
        EXPECT_EQ(enc.g.len(), 128u);
        EXPECT_EQ(enc.m.len(), 128u);
        EXPECT_EQ(decrypt(enc), plain);

        // Changing the ciphertext breaks the padding (or, rarely, gives other bytes).
        pgp_eg_encrypted_t bad = enc;
        // Decryption multiplies m by the inverse of the shared secret, so one flipped bit alters
        // the whole block modulo p and not just one byte of it.
        bad.m.data()[60] ^= 0x01;
        std::vector<uint8_t> out(128);
        size_t               out_len = 0;
        // Called directly and not through decrypt(), which insists on one fixed result code; here
        // both outcomes are allowed.
        if (elgamal_decrypt_pkcs1(&rng, out.data(), &out_len, &bad, &key) == VYK_SUCCESS) {
            out.resize(out_len);
            EXPECT_NE(out, plain);
        }
    }
    // One byte above the maximum of 117. Besides the error, the ciphertext has to stay empty, so a
    // caller cannot send a half-filled one.
    std::vector<uint8_t> too_long(118, 0x55);
    pgp_eg_encrypted_t   enc = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(elgamal_encrypt_pkcs1(&rng, &enc, too_long.data(), too_long.size(), &pub),
              VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to create operation context\n"), std::string::npos) << log;
    EXPECT_EQ(enc.g.len(), 0u);
    EXPECT_EQ(enc.m.len(), 0u);
}

// The components are g^k and M * y^k, in that order: checked against textbook arithmetic.
TEST_F(ElgamalTest, CiphertextLayoutMatchesTextbookElgamal)
{
    const std::vector<uint8_t> plain = {'s', 'e', 's', 's', 'i', 'o', 'n'};
    pgp_eg_encrypted_t         enc = {};
    ASSERT_EQ(elgamal_encrypt_pkcs1(&rng, &enc, plain.data(), plain.size(), &pub), VYK_SUCCESS);

    // M = m * (g_k^x)^-1 mod p must be 00 02 <non-zero padding> 00 <plaintext>.
    Num p(key.p), x(key.x), a(enc.g), b(enc.m), s, s_inv, m;
    // Computes the shared secret s = g^(k * x) from the first component and x, then takes it out
    // of the second by multiplying with its inverse, which leaves the padded block.
    ASSERT_EQ(botan_mp_powmod(s.mp(), a.mp(), x.mp(), p.mp()), 0);
    ASSERT_EQ(botan_mp_mod_inverse(s_inv.mp(), s.mp(), p.mp()), 0);
    ASSERT_EQ(botan_mp_mod_mul(m.mp(), b.mp(), s_inv.mp(), p.mp()), 0);
    pgp_mpi_t            em = m.mpi();
    // The block starts with 00, which the number does not keep: em is 127 bytes long when the
    // padding is right, and one zero is put back. The difference cannot go below zero, since a
    // value reduced modulo p has at most 128 bytes.
    std::vector<uint8_t> padded(128 - em.len(), 0);
    padded.insert(padded.end(), em.data(), em.data() + em.len());
    ASSERT_EQ(padded[0], 0x00);
    ASSERT_EQ(padded[1], 0x02);
    // Walks over the padding and stops on the 00 separator, so i - 2 is the padding length. For 7
    // bytes of plaintext that is 128 - 3 - 7 = 118, with the separator at index 120; PKCS#1
    // demands at least 8.
    size_t i = 2;
    while (i < padded.size() && padded[i]) {
        i++;
    }
    EXPECT_GE(i - 2, 8u);
    // Has to stop the test, because without a separator begin() + i + 1 would lie beyond the end
    // of the vector.
    ASSERT_LT(i, padded.size());
    EXPECT_EQ(std::vector<uint8_t>(padded.begin() + i + 1, padded.end()), plain);

    // And the other way: a ciphertext made by hand with k = 5, so that g^k is one byte long.
    Num k, g(key.g), y(key.y), ga, yk, mb;
    ASSERT_EQ(botan_mp_set_from_int(k.mp(), 5), 0);
    ASSERT_EQ(botan_mp_powmod(ga.mp(), g.mp(), k.mp(), p.mp()), 0);
    ASSERT_EQ(botan_mp_powmod(yk.mp(), y.mp(), k.mp(), p.mp()), 0);
    // Bytes 0 and 1 are 00 02, 2 to 119 the padding 0x11, 120 the separator and 121 to 127 the
    // secret: 2 + 118 + 1 + 7 = 128.
    std::vector<uint8_t> block(128, 0x11);
    block[0] = 0x00;
    block[1] = 0x02;
    block[120] = 0x00;
    const std::vector<uint8_t> secret = {1, 2, 3, 4, 5, 6, 7};
    std::copy(secret.begin(), secret.end(), block.begin() + 121);
    pgp_mpi_t block_mpi = {};
    set_mpi(block_mpi, block);
    Num bm(block_mpi);
    // The leading 00 keeps the block below the 128-byte p, so the reduction modulo p loses nothing
    // and decryption can get the same block back.
    ASSERT_EQ(botan_mp_mod_mul(mb.mp(), bm.mp(), yk.mp(), p.mp()), 0);
    pgp_eg_encrypted_t hand = {};
    hand.g = ga.mpi();
    hand.m = mb.mpi();
    ASSERT_EQ(hand.g.len(), 1u); // 2^5, right-aligned by the decryption
    EXPECT_EQ(decrypt(hand), secret);
}

TEST_F(ElgamalTest, RefusesMalformedCiphertexts)
{
    pgp_eg_encrypted_t good = {};
    const uint8_t      plain[4] = {1, 2, 3, 4};
    ASSERT_EQ(elgamal_encrypt_pkcs1(&rng, &good, plain, sizeof(plain), &pub), VYK_SUCCESS);

    // One byte longer than p, with a non-zero first byte so that the extra length is real.
    std::vector<uint8_t> longer(129, 0);
    longer[0] = 0x01;
    // All cases end in the same error code, so the log line is what shows which check refused the
    // input: the length check, or the decryption itself for values that fit.
    struct {
        const char *         name;
        std::vector<uint8_t> g, m;
        const char *         log;
    } cases[] = {
      {"g longer than p", longer, mpi_vec(good.m), "Unsupported/wrong public key or encrypted data\n"},
      {"m longer than p", mpi_vec(good.g), longer, "Unsupported/wrong public key or encrypted data\n"},
      {"g = p", mpi_vec(key.p), mpi_vec(good.m), "Decryption failed\n"},
      {"m all ones", mpi_vec(good.g), std::vector<uint8_t>(128, 0xff), "Decryption failed\n"},
      {"unpadded 1", {0x01}, {0x01}, "Decryption failed\n"},
      {"empty", {}, {}, "Decryption failed\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_eg_encrypted_t enc = {};
        // An empty list leaves the number zero-initialised, with length 0, and does not go through
        // set_mpi.
        if (!c.g.empty()) {
            set_mpi(enc.g, c.g);
        }
        if (!c.m.empty()) {
            set_mpi(enc.m, c.m);
        }
        testing::internal::CaptureStderr();
        decrypt(enc, VYK_ERROR_BAD_PARAMETERS);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }

    testing::internal::CaptureStderr();
    uint8_t out[128];
    size_t  out_len = 0;
    // The ciphertext is good and only x is missing from the key, which has to be told from bad
    // data by its own log line.
    EXPECT_EQ(elgamal_decrypt_pkcs1(&rng, out, &out_len, &good, &pub), VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("empty secret key\n"), std::string::npos) << log;
}

TEST_F(ElgamalTest, ValidatesKeys)
{
    EXPECT_EQ(elgamal_validate_key(&rng, &pub, false), VYK_SUCCESS);
    EXPECT_EQ(elgamal_validate_key(&rng, &key, true), VYK_SUCCESS);
    EXPECT_EQ(elgamal_validate_key(nullptr, &key, true), VYK_SUCCESS); // system generator
    // The last argument asks for the secret check too, which cannot pass without x.
    EXPECT_EQ(elgamal_validate_key(&rng, &pub, true), VYK_ERROR_BAD_PARAMETERS);

    // Each spoil damages one number of a good key. With public_ok set, the damage shows only in
    // the secret check: a composite p, or an x that does not belong to y. The secret check has to
    // refuse every case.
    struct {
        const char *name;
        void (*spoil)(pgp_eg_key_t &);
        bool public_ok;
    } cases[] = {
      {"generator 1", [](pgp_eg_key_t &k) { k.g.resize(1); k.g.data()[0] = 1; }, false},
      {"generator 0", [](pgp_eg_key_t &k) { k.g.resize(1); k.g.data()[0] = 0; }, false},
      // a public key gets the checks every group passes, a primality test is not one of them
      {"p not prime", [](pgp_eg_key_t &k) { k.p.data()[k.p.len() - 1] ^= 0x02; }, true},
      {"p even", [](pgp_eg_key_t &k) { k.p.data()[k.p.len() - 1] ^= 0x01; }, false},
      {"p of 511 bits", [](pgp_eg_key_t &k) { k.p.resize(64); k.p.data()[0] = 0x7f; }, false},
      {"generator p", [](pgp_eg_key_t &k) { k.g = k.p; }, false},
      {"y = p - 1", [](pgp_eg_key_t &k) { k.y = k.p; k.y.data()[k.y.len() - 1] ^= 0x01; }, false},
      {"y = 1", [](pgp_eg_key_t &k) { k.y.resize(1); k.y.data()[0] = 1; }, false},
      {"y above p", [](pgp_eg_key_t &k) { k.y.resize(128); memset(k.y.data(), 0xff, 128); }, false},
      {"y of another x", [](pgp_eg_key_t &k) { k.x.data()[k.x.len() - 1] ^= 0x01; }, true},
      {"x zero", [](pgp_eg_key_t &k) { k.x.resize(1); k.x.data()[0] = 0; }, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the damage does not add up.
        pgp_eg_key_t bad = key;
        c.spoil(bad);
        EXPECT_EQ(elgamal_validate_key(&rng, &bad, false),
                  c.public_ok ? VYK_SUCCESS : VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(elgamal_validate_key(&rng, &bad, true), VYK_ERROR_BAD_PARAMETERS);
    }
}

TEST_F(ElgamalTest, RefusesPrimesAbove3072Bits)
{
    // A 4096-bit p (the numbers need not form a group: the size alone refuses it for the
    // operations). As a public key it passes the checks that any group passes, so that such
    // keys (gpg makes them) can be imported; its full check as a secret key still fails.
    pgp_eg_key_t big = key;
    // The top byte 0xc5 has its high bit set, so p has exactly 4096 bits. The last byte leaves it
    // odd, since an even p fails even the public check. The other numbers stay those of the
    // 1024-bit key and so are below p.
    std::vector<uint8_t> p4096(512, 0xc5);
    p4096.back() = 0x01;
    set_mpi(big.p, p4096);
    EXPECT_EQ(elgamal_validate_key(&rng, &big, false), VYK_SUCCESS);
    EXPECT_EQ(elgamal_validate_key(&rng, &big, true), VYK_ERROR_BAD_PARAMETERS);

    pgp_eg_encrypted_t enc = {};
    const uint8_t      plain[8] = {0};
    testing::internal::CaptureStderr();
    // The log line tells this refusal, made when the key is loaded, from that of a plaintext that
    // is too long, which fails at the operation context.
    EXPECT_EQ(elgamal_encrypt_pkcs1(&rng, &enc, plain, sizeof(plain), &big), VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to load public key\n"), std::string::npos) << log;

    // Exactly as long as p and smaller than it, so the components themselves give no reason for
    // the refusal.
    std::vector<uint8_t> half(512, 0x01);
    set_mpi(enc.g, half);
    set_mpi(enc.m, half);
    std::vector<uint8_t> out(512);
    size_t               out_len = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(elgamal_decrypt_pkcs1(&rng, out.data(), &out_len, &enc, &big), VYK_ERROR_BAD_PARAMETERS);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unsupported/wrong public key or encrypted data\n"), std::string::npos) << log;
}

TEST_F(ElgamalTest, GenerationChecksSizeAndMakesFullLengthY)
{
    pgp_eg_key_t gen = {};
    // One bit below 1024, the size accepted next, and one bit above 16384.
    EXPECT_EQ(elgamal_generate(&rng, &gen, 1023), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(elgamal_generate(&rng, &gen, 16385), VYK_ERROR_BAD_PARAMETERS);

    ASSERT_EQ(elgamal_generate(&rng, &gen, 1024), VYK_SUCCESS);
    EXPECT_EQ(mpi_bits(&gen.p), 1024u);
    // An arbitrary residue would now and then have a zero top byte and come out shorter, so the
    // generator has to see to the full length.
    EXPECT_EQ(mpi_bytes(&gen.y), 128u);
    EXPECT_EQ(elgamal_validate_key(&rng, &gen, true), VYK_SUCCESS);

    // p is prime and g lies in a subgroup of odd order (the squares): g^((p-1)/2) = 1, which
    // a generator of the whole group (whose ciphertexts leak a bit more) would not give.
    Num p(gen.p), g(gen.g), half, one, t;
    EXPECT_EQ(botan_mp_is_prime(p.mp(), rng_handle(&rng), 64), 1);
    ASSERT_EQ(botan_mp_set_from_int(one.mp(), 1), 0);
    // Since p is odd, p - 1 is even and the shift halves it exactly. For p = 23 the exponent is
    // 11: the square 2 gives 2^11 = 2048 = 89 * 23 + 1, so 1, while the full generator 5 gives 22.
    ASSERT_EQ(botan_mp_sub(half.mp(), p.mp(), one.mp()), 0);
    ASSERT_EQ(botan_mp_rshift(half.mp(), half.mp(), 1), 0);
    ASSERT_EQ(botan_mp_powmod(t.mp(), g.mp(), half.mp(), p.mp()), 0);
    EXPECT_EQ(botan_mp_equal(t.mp(), one.mp()), 1);
    // g = 1 would also pass the power test above, so it is ruled out separately.
    EXPECT_NE(botan_mp_equal(g.mp(), one.mp()), 1);

    // 42 followed by 23 zero bytes: only the first zero after the padding is the separator, and
    // the zeros of the plaintext must come back.
    const uint8_t      plain[24] = {42};
    pgp_eg_encrypted_t enc = {};
    ASSERT_EQ(elgamal_encrypt_pkcs1(&rng, &enc, plain, sizeof(plain), &gen), VYK_SUCCESS);
    uint8_t out[128];
    size_t  out_len = 0;
    ASSERT_EQ(elgamal_decrypt_pkcs1(&rng, out, &out_len, &enc, &gen), VYK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), std::vector<uint8_t>(plain, plain + 24));
}

} // namespace

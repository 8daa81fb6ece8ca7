// The AES-instruction path of CFB against Botan: raw block encryption, and CFB in both
// directions for every AES key size over many lengths, call splits and resynchronisations.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include <botan/ffi.h>
#include "crypto/aes-ni.h"
#include "crypto/symmetric.h"
#include "bytes.h"

namespace {

const pgp_symm_alg_t aes_algs[] = {PGP_SA_AES_128, PGP_SA_AES_192, PGP_SA_AES_256};

#define REQUIRE_AESNI()                                                              \
    do {                                                                             \
        if (!pgp_aesni_available()) {                                                \
            GTEST_SKIP() << "no AES instructions on this processor; Botan does AES"; \
        }                                                                            \
    } while (0)

// Sets the CFB engine for the scope, restoring the previous choice.
struct AesniChoice {
    bool prev;
    explicit AesniChoice(bool use) : prev(pgp_cipher_cfb_use_aesni(use)) {}
    ~AesniChoice() { pgp_cipher_cfb_use_aesni(prev); }
};

// Piece sizes that cross block boundaries in every way: 1..40 bytes, then whole runs.
size_t
piece(size_t i)
{
    static const size_t sizes[] = {1, 15, 16, 17, 3, 32, 31, 33, 129, 7, 4096, 40, 2, 1000, 16, 5};
    return sizes[i % (sizeof(sizes) / sizeof(sizes[0]))];
}

// CFB over data in pieces (whole when split is false), resynchronising after resync_at bytes
// (never when 0), with or without the AES instructions, in place or not.
bytes
cfb(pgp_symm_alg_t alg, const bytes &key, const bytes &iv, const bytes &data, bool encrypt,
    bool aesni, bool split, size_t resync_at = 0, bool in_place = false)
{
    AesniChoice choice(aesni);
    pgp_crypt_t crypt;
    EXPECT_EQ(pgp_cipher_cfb_start(&crypt, alg, key.data(), iv.data()), VYK_SUCCESS);
    EXPECT_EQ(crypt.cfb.aes.rounds != 0, aesni);
    bytes  out = in_place ? data : bytes(data.size());
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); i++) {
        size_t n = split ? std::min(piece(i), data.size() - pos) : data.size() - pos;
        if (resync_at && (pos < resync_at) && (pos + n > resync_at)) {
            n = resync_at - pos;
        }
        const uint8_t *in = in_place ? out.data() + pos : data.data() + pos;
        if (encrypt) {
            pgp_cipher_cfb_encrypt(&crypt, out.data() + pos, in, n);
        } else {
            pgp_cipher_cfb_decrypt(&crypt, out.data() + pos, in, n);
        }
        pos += n;
        if (resync_at && (pos == resync_at)) {
            // the ciphertext of the 16 bytes before, like the old encrypted packet after its prefix
            pgp_cipher_cfb_resync(&crypt, (encrypt ? out.data() : data.data()) + pos - 16);
        }
    }
    pgp_cipher_cfb_finish(&crypt);
    return out;
}

} // namespace

TEST(AesNi, BlocksMatchBotan)
{
    REQUIRE_AESNI();
    for (size_t keylen : {16, 24, 32}) {
        SCOPED_TRACE(keylen);
        bytes           key = pattern(keylen, (uint8_t) keylen);
        pgp_aesni_key_t ks = {};
        ASSERT_TRUE(pgp_aesni_set_key(&ks, key.data(), key.size()));
        EXPECT_EQ(ks.rounds, keylen / 4 + 6);
        botan_block_cipher_t bc = NULL;
        ASSERT_EQ(botan_block_cipher_init(&bc, keylen == 16 ? "AES-128" : keylen == 24 ? "AES-192" : "AES-256"), 0);
        ASSERT_EQ(botan_block_cipher_set_key(bc, key.data(), key.size()), 0);
        // below, at and past the 8-block step
        for (size_t n : {1, 7, 8, 9, 16, 23}) {
            bytes in = pattern(16 * n, (uint8_t) n);
            bytes ours(in.size()), theirs(in.size());
            pgp_aesni_encrypt_blocks(&ks, ours.data(), in.data(), n);
            botan_block_cipher_encrypt_blocks(bc, in.data(), theirs.data(), n);
            EXPECT_EQ(ours, theirs) << n << " blocks";
        }
        botan_block_cipher_destroy(bc);
    }
    pgp_aesni_key_t ks = {};
    uint8_t         key[20] = {0};
    EXPECT_FALSE(pgp_aesni_set_key(&ks, key, sizeof(key)));
    EXPECT_EQ(ks.rounds, 0u);
}

// Every length from 0 to 300 and some long ones, whole or in pieces, resynchronised or not, in
// place or not: the AES instructions give Botan's ciphertext and decrypt both back.
TEST(AesNi, CfbMatchesBotan)
{
    REQUIRE_AESNI();
    std::vector<size_t> lengths;
    for (size_t l = 0; l <= 300; l++) {
        lengths.push_back(l);
    }
    for (size_t l : {4095, 4096, 4097, 16384 + 18, 70001}) {
        lengths.push_back(l);
    }
    for (pgp_symm_alg_t alg : aes_algs) {
        bytes key = pattern(pgp_key_size(alg), (uint8_t) alg);
        bytes iv = pattern(16, 0x5A);
        for (size_t len : lengths) {
            SCOPED_TRACE(std::to_string(alg) + " " + std::to_string(len));
            bytes  plain = pattern(len, (uint8_t) len);
            size_t resync = len > 18 ? 18 : 0;
            bytes  ref = cfb(alg, key, iv, plain, true, false, false, resync);
            for (bool split : {false, true}) {
                EXPECT_EQ(cfb(alg, key, iv, plain, true, true, split, resync, split), ref);
                EXPECT_EQ(cfb(alg, key, iv, ref, false, true, split, resync, !split), plain);
                EXPECT_EQ(cfb(alg, key, iv, ref, false, false, split, resync), plain);
            }
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Encryption that keeps a copy of the plaintext: the same ciphertext, and the copy is the input,
// whichever engine and however the calls are split.
TEST(AesNi, CfbEncryptKeepsCopy)
{
    for (bool aesni : {true, false}) {
        if (aesni && !pgp_aesni_available()) {
            continue;
        }
        AesniChoice    choice(aesni);
        pgp_symm_alg_t alg = PGP_SA_AES_256;
        bytes          key = pattern(32, 3), iv = pattern(16, 4);
        for (size_t len : {1, 15, 16, 17, 100, 4096 + 18, 70001}) {
            SCOPED_TRACE(std::to_string(aesni) + " " + std::to_string(len));
            bytes       plain = pattern(len, (uint8_t) len);
            bytes       ref = cfb(alg, key, iv, plain, true, false, false);
            pgp_crypt_t crypt;
            ASSERT_EQ(pgp_cipher_cfb_start(&crypt, alg, key.data(), iv.data()), VYK_SUCCESS);
            bytes  out(len), copy(len);
            size_t pos = 0;
            for (size_t i = 0; pos < len; i++) {
                size_t n = std::min(piece(i), len - pos);
                pgp_cipher_cfb_encrypt_copy(&crypt, out.data() + pos, plain.data() + pos, n, copy.data() + pos);
                pos += n;
            }
            pgp_cipher_cfb_finish(&crypt);
            EXPECT_EQ(out, ref);
            EXPECT_EQ(copy, plain);
        }
    }
}

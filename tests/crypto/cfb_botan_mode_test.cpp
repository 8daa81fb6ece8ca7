// OpenPGP CFB without resynchronisation is plain CFB with full-block feedback: both engines (AES
// instructions and Botan's block cipher, the latter forced as on a processor without them) give
// the ciphertext of Botan's own CFB mode, for every AES key size, over buffers at odd addresses
// and calls of odd lengths.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "crypto/aes-ni.h"
#include "crypto/symmetric.h"
#include "bytes.h"

namespace {

// Gives the reference answer: Botan's own mode runs over the entire input in one final update, for
// either direction. Since CFB only XORs a key stream onto the data, the input needs no padding,
// and the result is exactly as long as the input for any length.
bytes
botan_cfb(const char *mode, const bytes &key, const bytes &iv, const bytes &in, bool encrypt)
{
    botan_cipher_t c = nullptr;
    EXPECT_EQ(botan_cipher_init(&c, mode, encrypt ? BOTAN_CIPHER_INIT_FLAG_ENCRYPT : BOTAN_CIPHER_INIT_FLAG_DECRYPT), 0);
    EXPECT_EQ(botan_cipher_set_key(c, key.data(), key.size()), 0);
    EXPECT_EQ(botan_cipher_start(c, iv.data(), iv.size()), 0);
    bytes  out(in.size());
    size_t written = 0, consumed = 0;
    EXPECT_EQ(botan_cipher_update(c, BOTAN_CIPHER_UPDATE_FLAG_FINAL, out.data(), out.size(), &written,
                                  in.data(), in.size(), &consumed),
              0);
    EXPECT_EQ(written, in.size());
    botan_cipher_destroy(c);
    return out;
}

} // namespace

TEST(CfbEngines, MatchBotanCfbMode)
{
    // AES can run on either engine. Camellia and CAST-128 stay on Botan's block cipher in both
    // rounds, and CAST-128 adds an 8-byte block to the 16-byte ones.
    const struct {
        pgp_symm_alg_t alg;
        const char *   mode;
    } algs[] = {{PGP_SA_AES_128, "AES-128/CFB"},
                {PGP_SA_AES_192, "AES-192/CFB"},
                {PGP_SA_AES_256, "AES-256/CFB"},
                {PGP_SA_CAMELLIA_128, "Camellia-128/CFB"},
                {PGP_SA_CAST5, "CAST-128/CFB"}};
    // The sizes stop inside, at and just past block ends, so that a call often begins in the
    // middle of a block. For 4097 bytes the first six pieces take 1 + 3 + 16 + 127 + 129 + 133 =
    // 409, and the seventh is cut from 4103 to the remaining 3688.
    const size_t pieces[] = {1, 3, 16, 127, 129, 8 * 16 + 5, 4096 + 7, 16383, 17};
    for (bool aesni : {true, false}) {
        if (aesni && !pgp_aesni_available()) {
            continue;
        }
        // The choice has to be made before pgp_cipher_cfb_start, as the check after that call
        // expects the started state to reflect it.
        const bool prev = pgp_cipher_cfb_use_aesni(aesni);
        for (const auto &a : algs) {
            const size_t bs = pgp_block_size(a.alg);
            bytes        key = pattern(pgp_key_size(a.alg), 0x31), iv = pattern(bs, 0x77);
            for (size_t len : {0, 1, 15, 16, 17, 128, 129, 4097, 70001}) {
                for (size_t shift : {0, 1, 7, 13}) {
                    SCOPED_TRACE(std::string(a.mode) + (aesni ? " aes-ni" : " botan") + " len " +
                                 std::to_string(len) + " at +" + std::to_string(shift));
                    bytes plain = pattern(len, (uint8_t) len);
                    bytes ref = botan_cfb(a.mode, key, iv, plain, true);
                    EXPECT_EQ(botan_cfb(a.mode, key, iv, ref, false), plain);
                    for (bool decrypt : {false, true}) {
                        // source and result at an odd distance from any alignment, in place
                        std::vector<uint8_t> buf(len + shift + 1, 0xEE);
                        const bytes &        in = decrypt ? ref : plain;
                        // For a length of 0 the source vector may have a null data(), which memcpy
                        // does not allow even when nothing is copied.
                        if (len) {
                            memcpy(buf.data() + shift, in.data(), len);
                        }
                        pgp_crypt_t crypt;
                        ASSERT_EQ(pgp_cipher_cfb_start(&crypt, a.alg, key.data(), iv.data()), VYK_SUCCESS);
                        // A nonzero round count shows that the AES instructions were chosen. The
                        // block size rules out CAST-128, and the comparison of identifiers rules
                        // out Camellia, whose block is also 16 bytes.
                        EXPECT_EQ(crypt.cfb.aes.rounds != 0, aesni && (bs == 16) && (a.alg <= PGP_SA_AES_256));
                        size_t pos = 0;
                        for (size_t i = 0; pos < len; i++) {
                            size_t n = std::min(pieces[i % (sizeof(pieces) / sizeof(pieces[0]))], len - pos);
                            uint8_t *p = buf.data() + shift + pos;
                            if (decrypt) {
                                // Decrypting in place overwrites the ciphertext that feeds the
                                // next block, so this passes only if the engine keeps that
                                // ciphertext before writing.
                                pgp_cipher_cfb_decrypt(&crypt, p, p, n);
                            } else {
                                pgp_cipher_cfb_encrypt(&crypt, p, p, n);
                            }
                            pos += n;
                        }
                        pgp_cipher_cfb_finish(&crypt);
                        EXPECT_TRUE(std::equal(buf.begin() + shift, buf.begin() + shift + len,
                                               (decrypt ? plain : ref).begin()));
                        // nothing written around the data
                        EXPECT_EQ(buf[shift + len], 0xEE);
                        // The shift bytes before the data must still hold the fill value. The
                        // buffer has one byte more than shift + len to watch the other end.
                        for (size_t i = 0; i < shift; i++) {
                            EXPECT_EQ(buf[i], 0xEE);
                        }
                    }
                }
            }
        }
        pgp_cipher_cfb_use_aesni(prev);
    }
}

// AEAD data read back chunk by chunk: long streams (opened on helper threads), chunks that do not
// line up with the reads above, and altered chunks or tags, which must stop the data before the
// first unverified byte.
#include <gtest/gtest.h>
#include <string>
#include "reader-support.h"
#include "test-packets.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"

namespace {

const char *kPassword = "aead password";

struct AeadMsg {
    bytes  msg;
    size_t body_start = 0; // offset of the first chunk in msg
    size_t chunk = 0;      // chunk length
    size_t inner = 0;      // plaintext length of the packet (the literal packet)
    size_t hdr = 0;        // literal packet bytes before its data
};

// A password message (v4 key packet with a simple S2K, AES-256) whose AEAD packet holds a
// literal packet with data, in chunks of 2^(c+6) bytes.
AeadMsg
aead_message(pgp_aead_alg_t aalg, unsigned c, const bytes &data)
{
    AeadMsg res;
    uint8_t key[32];
    EXPECT_EQ(pgp_s2k_simple(PGP_HASH_SHA256, key, sizeof(key), kPassword), 0);
    bytes skesk = packet(PGP_PKT_SK_SESSION_KEY, {4, PGP_SA_AES_256, 0, PGP_HASH_SHA256});
    bytes lit = literal_packet(data);
    res.hdr = lit.size() - data.size();
    res.inner = lit.size();
    res.chunk = (size_t) 1 << (c + 6);

    size_t ivlen = pgp_cipher_aead_nonce_len(aalg);
    bytes  body = {1, PGP_SA_AES_256, (uint8_t) aalg, (uint8_t) c};
    bytes  iv = pattern(ivlen, 0x5a);
    body.insert(body.end(), iv.begin(), iv.end());
    pgp_crypt_t crypt;
    EXPECT_EQ(pgp_cipher_aead_init(&crypt, PGP_SA_AES_256, aalg, key, false), VYK_SUCCESS);
    uint8_t ad[21] = {0xD4, 1, PGP_SA_AES_256, (uint8_t) aalg, (uint8_t) c};
    auto    seal = [&](uint64_t idx, const uint8_t *in, size_t len, bool final) {
        for (int i = 0; i < 8; i++) {
            ad[5 + i] = (uint8_t)(idx >> (56 - 8 * i));
            ad[13 + i] = (uint8_t)((uint64_t) lit.size() >> (56 - 8 * i));
        }
        uint8_t nonce[PGP_AEAD_MAX_NONCE_LEN];
        size_t  nlen = pgp_cipher_aead_nonce(aalg, iv.data(), nonce, idx);
        bytes   out(len + 16);
        EXPECT_EQ(pgp_cipher_aead_set_ad(&crypt, ad, final ? 21 : 13), VYK_SUCCESS);
        EXPECT_EQ(pgp_cipher_aead_start(&crypt, nonce, nlen), VYK_SUCCESS);
        EXPECT_EQ(pgp_cipher_aead_finish(&crypt, out.data(), in, len), VYK_SUCCESS);
        body.insert(body.end(), out.begin(), out.end());
    };
    uint64_t idx = 0;
    for (size_t pos = 0; pos < lit.size(); pos += res.chunk, idx++) {
        seal(idx, lit.data() + pos, std::min(res.chunk, lit.size() - pos), false);
    }
    seal(idx, NULL, 0, true);
    pgp_cipher_aead_destroy(&crypt);
    bytes aead = packet(PGP_PKT_AEAD_ENCRYPTED, body);
    res.msg = cat({skesk, aead});
    res.body_start = skesk.size() + (aead.size() - body.size()) + 4 + ivlen;
    return res;
}

} // namespace

// Every case reads back whole, or fails having delivered only data of chunks before the altered
// one: all of it a prefix of the data, none of it from the altered chunk or behind it.
TEST(ReaderAead, LongStreamsAndAlteredChunks)
{
    enum What { WHOLE, CHUNK, LAST_CHUNK, FINAL_TAG, TRUNCATED };
    const struct {
        pgp_aead_alg_t aalg;
        unsigned       c;
        size_t         len;
        What           what;
        size_t         chunk; // the chunk altered, for CHUNK
    } cases[] = {
      // 16 KiB chunks: the helper threads start after 1 MiB
      {PGP_AEAD_EAX, 8, 3 * 1048576 + 5, WHOLE, 0},
      {PGP_AEAD_EAX, 8, 3 * 1048576 + 5, CHUNK, 1},
      {PGP_AEAD_EAX, 8, 3 * 1048576 + 5, CHUNK, 150},
      {PGP_AEAD_OCB, 8, 3 * 1048576 + 5, LAST_CHUNK, 0},
      {PGP_AEAD_OCB, 8, 3 * 1048576 + 5, FINAL_TAG, 0},
      {PGP_AEAD_EAX, 8, 3 * 1048576 + 5, TRUNCATED, 0},
      // chunks of 32 KiB + the literal header against 32 KiB reads
      {PGP_AEAD_OCB, 9, 2 * 1048576 + 32768 * 3 + 1, WHOLE, 0},
      // 1 MiB chunks: three slots; 2 MiB chunks: no threads
      {PGP_AEAD_OCB, 14, 5 * 1048576 + 77, WHOLE, 0},
      {PGP_AEAD_OCB, 14, 5 * 1048576 + 77, CHUNK, 3},
      {PGP_AEAD_EAX, 14, 5 * 1048576 + 77, FINAL_TAG, 0},
      {PGP_AEAD_EAX, 15, 5 * 1048576, WHOLE, 0},
      {PGP_AEAD_EAX, 15, 5 * 1048576, CHUNK, 1},
      // data plus header a whole number of chunks: the last slot holds only the final tag
      {PGP_AEAD_OCB, 12, 2 * 1048576 - 12, WHOLE, 0},
      {PGP_AEAD_OCB, 12, 2 * 1048576 - 12, FINAL_TAG, 0},
      // short chunks stay on the reading thread
      {PGP_AEAD_EAX, 0, 100000, WHOLE, 0},
      {PGP_AEAD_OCB, 3, 1500000, CHUNK, 2000},
    };
    ReadOptions opts;
    opts.password = kPassword;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.aalg == PGP_AEAD_EAX ? "EAX" : "OCB") + " c=" +
                     std::to_string(c.c) + " len " + std::to_string(c.len) + " case " +
                     std::to_string(c.what));
        const bytes data = pattern(c.len, (uint8_t) c.c);
        AeadMsg     m = aead_message(c.aalg, c.c, data);
        const size_t full = m.chunk + 16;
        const size_t chunks = (m.inner + m.chunk - 1) / m.chunk;
        bytes        msg = m.msg;
        size_t       verified = c.len; // data bytes of the chunks before the altered one
        switch (c.what) {
        case WHOLE:
            break;
        case CHUNK:
            msg[m.body_start + c.chunk * full + 7] ^= 0x20;
            verified = c.chunk * m.chunk - m.hdr;
            break;
        case LAST_CHUNK:
            msg[m.body_start + (chunks - 1) * full + 1] ^= 0x01;
            verified = (chunks - 1) * m.chunk - m.hdr;
            break;
        case FINAL_TAG:
            msg.back() ^= 0x80;
            // the last chunk waits for the final tag
            verified = (m.inner % m.chunk) ? (chunks - 1) * m.chunk - m.hdr : c.len;
            break;
        case TRUNCATED:
            msg.pop_back();
            verified = (chunks - 1) * m.chunk - m.hdr;
            break;
        }
        ReadResult res = read_message(msg, opts);
        if (c.what == WHOLE) {
            EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
            EXPECT_TRUE(res.data == data) << res.data.size() << " of " << data.size();
            continue;
        }
        EXPECT_NE(res.ret, VYK_SUCCESS);
        EXPECT_LE(res.data.size(), verified);
        // what verified went on, but for the reads in progress when the failure came
        EXPECT_GE(res.data.size() + 65536, verified);
        EXPECT_TRUE(std::equal(res.data.begin(), res.data.end(), data.begin()));
        if (c.what == CHUNK || c.what == LAST_CHUNK) {
            EXPECT_NE(res.log.find("failed to finalize aead chunk"), std::string::npos) << res.log;
        }
        if (c.what == FINAL_TAG) {
            EXPECT_NE(res.log.find("wrong last chunk"), std::string::npos) << res.log;
        }
    }
}

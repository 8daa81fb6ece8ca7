// The message writer's layers: partial-length chunks, literal header, session-key packets, the
// CFB and AEAD packet layouts, one-pass order, cleartext framing, refusals that write nothing.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "message/writer.h"
#include "message/op-context.h"
#include "packet/framing.h"
#include "packet/sesskey-packet.h"
#include "packet/onepass-packet.h"
#include "message/reader.h"
#include "key/pass-provider.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "bytes.h"
#include "op-fixtures.h"
#include "test-packets.h"
#include "test-rng.h"
#include "test-utils.h"

namespace {

// A writer context over the test generator; passwords are added with few iterations.
struct WriterCtx {
    vyk_ctx_t           ctx;
    pgp_write_handler_t handler;
    WriterCtx()
    {
        vyk_ctx_init(&ctx, test_rng());
        handler = pgp_write_handler(NULL, &ctx, NULL, NULL);
    }
    ~WriterCtx() { vyk_ctx_free(&ctx); }
    void
    password(const char *pw, pgp_symm_alg_t wrap = PGP_SA_AES_256)
    {
        ASSERT_EQ(vyk_ctx_add_encryption_password(&ctx, pw, PGP_HASH_SHA256, wrap, 1024), VYK_SUCCESS);
    }
};

// Writes data through the layers pgp_encrypt_src builds (without encryption: the literal layer
// alone) into memory.
bytes
literal_message(WriterCtx &w, const bytes &data)
{
    MemDest    out;
    pgp_dest_t lit = {};
    EXPECT_EQ(init_literal_dst(&w.handler, &lit, &out.dst), VYK_SUCCESS);
    MemSource  src(data);
    EXPECT_EQ(process_stream_sequence(&src.src, &lit, 1), VYK_SUCCESS);
    dst_close(&lit, false);
    return out.get();
}

// Partial-length chunks of 8192 bytes; the final chunk has a normal length of 0..8192 bytes.
TEST(MessageWriter, PartialLengthChunks)
{
    const size_t hdr = 6; // 'b', empty name, time
    struct {
        size_t              body;
        std::vector<size_t> chunks;
    } cases[] = {
      {hdr, {hdr}},
      {hdr + 1, {hdr + 1}},
      {8191, {8191}},
      {8192, {8192}},
      {8193, {8192, 1}},
      {16384, {8192, 8192, 0}},
      {3 * 8192 + 5, {8192, 8192, 8192, 5}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        WriterCtx w;
        bytes     data = pattern(c.body - hdr);
        bytes     msg = literal_message(w, data);
        auto      pkts = split_packets(msg);
        ASSERT_EQ(pkts.size(), 1u);
        EXPECT_EQ(msg[0], 0xCB);
        EXPECT_EQ(pkts[0].chunks, c.chunks);
        EXPECT_EQ(bytes(pkts[0].body.begin() + hdr, pkts[0].body.end()), data);
        if (c.body == 8192) {
            // one final chunk with a two-byte length
            EXPECT_EQ(msg[1], 0xDF);
            EXPECT_EQ(msg[2], 0x40);
        }
    }
}

// The literal header carries the file name (cut at 255 bytes) and the low 32 bits of the time.
TEST(MessageWriter, LiteralHeader)
{
    WriterCtx   w;
    std::string longname(300, 'n');
    w.ctx.filename = strdup(longname.c_str());
    w.ctx.filemtime = 0x1122334455LL;
    auto pkts = split_packets(literal_message(w, bytes{'x'}));
    ASSERT_EQ(pkts.size(), 1u);
    const bytes &b = pkts[0].body;
    ASSERT_EQ(b.size(), 2u + 255 + 4 + 1);
    EXPECT_EQ(b[0], 'b');
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(std::string(b.begin() + 2, b.begin() + 257), longname.substr(0, 255));
    EXPECT_EQ(read_uint32(&b[257]), 0x22334455u);
}

// Encrypts data through pgp_encrypt_src into memory.
vyk_result_t
encrypt_message(WriterCtx &w, const bytes &data, bytes *out)
{
    MemDest      dst;
    MemSource    src(data);
    vyk_result_t ret = pgp_encrypt_src(&w.handler, &src.src, &dst.dst);
    *out = dst.get();
    return ret;
}

// An empty message with one password: a v4 symmetric-key packet without encrypted key, then
// one tag-18 chunk of version byte, prefix, an empty literal packet and the MDC packet.
TEST(MessageWriter, EmptyCfbMessageLayout)
{
    WriterCtx w;
    w.password("pw");
    pgp_source_t empty = {};
    ASSERT_EQ(init_mem_src(&empty, "", 0, false), VYK_SUCCESS);
    MemDest dst;
    ASSERT_EQ(pgp_encrypt_src(&w.handler, &empty, &dst.dst), VYK_SUCCESS);
    src_close(&empty);
    auto pkts = split_packets(dst.get());
    ASSERT_EQ(pkts.size(), 2u);
    EXPECT_EQ(pkts[0].tag, PGP_PKT_SK_SESSION_KEY);
    MemSource        sk(cat({bytes{0xC3, (uint8_t) pkts[0].body.size()}, pkts[0].body}));
    pgp_sk_sesskey_t skey = {};
    ASSERT_EQ(stream_parse_sk_sesskey(&sk.src, &skey), VYK_SUCCESS);
    EXPECT_EQ(skey.version, 4u);
    EXPECT_EQ(skey.enckeylen, 0u);
    EXPECT_EQ(pkts[1].tag, PGP_PKT_SE_IP_DATA);
    // version, prefix (16 + 2), literal packet (2 + 6), MDC packet (2 + 20)
    EXPECT_EQ(pkts[1].chunks, (std::vector<size_t>{1 + 18 + 8 + 22}));
    // the passwords serve one message
    EXPECT_EQ(list_length(w.ctx.passwords), 0u);
}

// Two passwords, or a password beside AEAD, give encrypted session keys in every packet; AEAD
// gives version 5 packets.
TEST(MessageWriter, SymmetricSessionKeyForms)
{
    struct {
        int            passwords;
        pgp_aead_alg_t aalg;
        unsigned       version;
        unsigned       enckeylen;
    } cases[] = {
      {2, PGP_AEAD_NONE, 4, 33},
      {1, PGP_AEAD_EAX, 5, 48},
      {2, PGP_AEAD_OCB, 5, 48},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.passwords * 10 + c.aalg);
        WriterCtx w;
        w.ctx.aalg = c.aalg;
        for (int i = 0; i < c.passwords; i++) {
            w.password(i ? "two" : "one", PGP_SA_CAMELLIA_128);
        }
        bytes msg;
        ASSERT_EQ(encrypt_message(w, pattern(100), &msg), VYK_SUCCESS);
        auto pkts = split_packets(msg);
        ASSERT_EQ(pkts.size(), (size_t) c.passwords + 1);
        for (int i = 0; i < c.passwords; i++) {
            MemSource sk(cat({bytes{0xC3, (uint8_t) pkts[i].body.size()}, pkts[i].body}));
            pgp_sk_sesskey_t skey = {};
            ASSERT_EQ(stream_parse_sk_sesskey(&sk.src, &skey), VYK_SUCCESS);
            EXPECT_EQ(skey.version, c.version);
            EXPECT_EQ(skey.enckeylen, c.enckeylen);
            // the v4 session key is wrapped with the password's own cipher
            EXPECT_EQ(skey.alg, c.version == 4 ? PGP_SA_CAMELLIA_128 : PGP_SA_AES_256);
        }
        EXPECT_EQ(pkts.back().tag, c.aalg ? PGP_PKT_AEAD_ENCRYPTED : PGP_PKT_SE_IP_DATA);
    }
}

// Reads a message made here with the password "one" through the reader.
bytes
decrypt_with_one(const bytes &msg, vyk_result_t *ret)
{
    struct Out {
        MemDest dst;
    } out;
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "one"};
    vyk_ctx_t               ctx;
    vyk_ctx_init(&ctx, test_rng());
    pgp_parse_handler_t handler = {};
    handler.password_provider = &pass;
    handler.ctx = &ctx;
    handler.param = &out;
    handler.dest_provider = [](pgp_parse_handler_t *h, pgp_dest_t **dst, bool *close, const char *) {
        *dst = &((Out *) h->param)->dst.dst;
        *close = false;
        return true;
    };
    MemSource src(msg);
    *ret = process_pgp_source(&handler, &src.src);
    vyk_ctx_free(&ctx);
    return out.dst.get();
}

// AEAD with 64-byte chunks: 130 bytes of inner packets give chunks of 64, 64 and 2 bytes, each
// with its tag, then the final tag; the reader takes it back, every chunk size and both modes.
TEST(MessageWriter, AeadChunks)
{
    WriterCtx w;
    w.password("one");
    w.ctx.aalg = PGP_AEAD_EAX;
    w.ctx.abits = 0;
    bytes data = pattern(130 - 8); // literal packet: tag, length, 6 header bytes, data
    bytes msg;
    ASSERT_EQ(encrypt_message(w, data, &msg), VYK_SUCCESS);
    auto pkts = split_packets(msg);
    ASSERT_EQ(pkts.size(), 2u);
    EXPECT_EQ(pkts[1].body.size(), 4u + 16 + (64 + 16) + (64 + 16) + (2 + 16) + 16);
    EXPECT_EQ(bytes(pkts[1].body.begin(), pkts[1].body.begin() + 4),
              (bytes{1, PGP_SA_AES_256, PGP_AEAD_EAX, 0}));

    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        for (int bits : {0, 1, 6, 12, 16}) {
            for (size_t len : {0, 1, 63, 64, 8192, 100000}) {
                SCOPED_TRACE(std::to_string(aalg) + "/" + std::to_string(bits) + "/" +
                             std::to_string(len));
                WriterCtx w2;
                w2.password("one");
                w2.password("two");
                w2.ctx.aalg = aalg;
                w2.ctx.abits = bits;
                bytes plain = pattern(len, (uint8_t) bits);
                bytes enc;
                ASSERT_EQ(encrypt_message(w2, plain, &enc), VYK_SUCCESS);
                vyk_result_t ret;
                EXPECT_EQ(decrypt_with_one(enc, &ret), plain);
                EXPECT_EQ(ret, VYK_SUCCESS);
            }
        }
    }
}

// A recipient key is used when the choice of the key says it may be: the same rule decides both,
// so a key object never checked against its signatures (a bare key packet, going by its
// algorithm) is encrypted to, and one found invalid or revoked is refused.
TEST(MessageWriter, RecipientChosenIsRecipientUsed)
{
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    {
        bytes     data = file_bytes(data_path("gpg/rsa-pub.gpg"));
        MemSource src(data);
        ASSERT_EQ(vyk_key_store_pgp_read_from_src(store, &src.src), VYK_SUCCESS);
    }
    const pgp_key_t *primary = vyk_key_store_get_key(store, 0);
    ASSERT_TRUE(primary);
    const struct {
        const char * name;
        bool         validated, valid, revoked;
        vyk_result_t ret;
    } cases[] = {
      {"never checked", false, false, false, VYK_SUCCESS},
      {"checked and valid", true, true, false, VYK_SUCCESS},
      {"checked and invalid", true, false, false, VYK_ERROR_NO_SUITABLE_KEY},
      {"revoked", false, false, true, VYK_ERROR_NO_SUITABLE_KEY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_key_t bare = {};
        ASSERT_TRUE(pgp_key_from_pkt(&bare, &primary->pkt));
        bare.validated = c.validated;
        bare.valid = c.valid;
        bare.revoked = c.revoked;
        WriterCtx  w;
        pgp_key_t *recipient = &bare;
        ASSERT_TRUE(list_append(&w.ctx.recipients, &recipient, sizeof(recipient)));
        bytes msg;
        EXPECT_EQ(encrypt_message(w, pattern(10), &msg), c.ret);
        if (c.ret == VYK_SUCCESS) {
            auto pkts = split_packets(msg);
            ASSERT_FALSE(pkts.empty());
            EXPECT_EQ(pkts[0].tag, PGP_PKT_PK_SESSION_KEY);
            ASSERT_GE(pkts[0].body.size(), 9u);
            EXPECT_EQ(bytes(pkts[0].body.begin() + 1, pkts[0].body.begin() + 9),
                      bytes(pgp_key_get_keyid(&bare), pgp_key_get_keyid(&bare) + PGP_KEY_ID_SIZE));
        } else {
            EXPECT_TRUE(msg.empty());
        }
        list_destroy(&w.ctx.recipients);
        pgp_key_free_data(&bare);
    }
    vyk_key_store_free(store);
}

// Parameters the encryption layer cannot use are refused before anything is written.
TEST(MessageWriter, EncryptionRefusalsWriteNothing)
{
    struct {
        const char *   name;
        pgp_symm_alg_t ealg;
        pgp_aead_alg_t aalg;
        int            abits;
        bool           password;
    } cases[] = {
      {"aead with 3des", PGP_SA_TRIPLEDES, PGP_AEAD_EAX, 0, true},
      {"aead with cast5", PGP_SA_CAST5, PGP_AEAD_OCB, 0, true},
      {"chunk bits 57", PGP_SA_AES_128, PGP_AEAD_EAX, 57, true},
      {"unknown aead", PGP_SA_AES_128, (pgp_aead_alg_t) 7, 0, true},
      {"unknown cipher", (pgp_symm_alg_t) 99, PGP_AEAD_NONE, 0, true},
      {"no recipients", PGP_SA_AES_128, PGP_AEAD_NONE, 0, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriterCtx w;
        if (c.password) {
            w.password("one");
        }
        w.ctx.ealg = c.ealg;
        w.ctx.aalg = c.aalg;
        w.ctx.abits = c.abits;
        w.ctx.armor = true;
        bytes msg;
        EXPECT_EQ(encrypt_message(w, pattern(10), &msg), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_TRUE(msg.empty());
        EXPECT_EQ(list_length(w.ctx.passwords), 0u);
    }
}

// Signing layers through the exported operation: two signers A then B give one-pass B (nested
// 0), one-pass A (nested 1), literal data, signature A, signature B; a DSA key with a 256-bit
// subgroup gets SHA-256 when SHA-1 was asked for.
TEST(MessageWriter, OnePassOrderAndHashAdjust)
{
    OpKeys        keys({"rsa", "dsa-elg"});
    MemInput      in("data");
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_set_hash(op, "SHA1"), VYK_SUCCESS);
    KeyHandle a(keys.key("rsa"));
    KeyHandle b(keys.key("dsa-elg"));
    ASSERT_EQ(vyk_op_sign_add_signature(op, a.h, nullptr), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_add_signature(op, b.h, nullptr), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    vyk_op_sign_destroy(op);
    std::string s = out.bytes();
    auto        pkts = split_packets(bytes(s.begin(), s.end()));
    ASSERT_EQ(pkts.size(), 5u);
    std::vector<int> tags;
    for (auto &p : pkts) {
        tags.push_back(p.tag);
    }
    EXPECT_EQ(tags, (std::vector<int>{4, 4, 11, 2, 2}));
    std::string afpr = fixture_fpr("rsa"), bfpr = fixture_fpr("dsa-elg");
    // one-pass body: version, type, hash, pk alg, key ID (8), nested
    EXPECT_EQ(to_hex(&pkts[0].body[4], 8, true), bfpr.substr(24));
    EXPECT_EQ(pkts[0].body[2], PGP_HASH_SHA256);
    EXPECT_EQ(pkts[0].body[12], 0);
    EXPECT_EQ(to_hex(&pkts[1].body[4], 8, true), afpr.substr(24));
    EXPECT_EQ(pkts[1].body[2], PGP_HASH_SHA1);
    EXPECT_EQ(pkts[1].body[12], 1);
    // signature body: version, type, public-key algorithm, hash
    EXPECT_EQ(pkts[3].body[2], PGP_PKA_RSA);
    EXPECT_EQ(pkts[3].body[3], PGP_HASH_SHA1);
    EXPECT_EQ(pkts[4].body[2], PGP_PKA_DSA);
    EXPECT_EQ(pkts[4].body[3], PGP_HASH_SHA256);
}

// Cleartext: dash-escaped lines, text kept as it was (trailing blanks too), signature armor.
TEST(MessageWriter, CleartextFraming)
{
    OpKeys        keys({"ed25519"});
    MemInput      in("- dash\nFrom me\nFro\nkeep   \nend\n");
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_cleartext_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    KeyHandle ed(keys.key("ed25519"));
    ASSERT_EQ(vyk_op_sign_add_signature(op, ed.h, nullptr), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    vyk_op_sign_destroy(op);
    std::string s = out.bytes();
    std::string head = "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\n"
                       "- - dash\n- From me\nFro\nkeep   \nend\n-----BEGIN PGP SIGNATURE-----";
    EXPECT_EQ(s.substr(0, head.size()), head);
}

// Signing together with encryption refuses detached and cleartext modes before any output.
TEST(MessageWriter, EncryptSignRefusesDetached)
{
    for (bool clearsign : {false, true}) {
        WriterCtx w;
        w.password("one");
        w.ctx.detached = !clearsign;
        w.ctx.clearsign = clearsign;
        MemDest   dst;
        MemSource src(pattern(10));
        EXPECT_EQ(pgp_encrypt_sign_src(&w.handler, &src.src, &dst.dst), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_TRUE(dst.get().empty());
    }
}

} // namespace

// Encrypted data (with MDC) whose packet body comes in partial-length chunks of odd sizes, read
// from sources handing out odd amounts, below and past the point the MDC hash moves to its own
// thread: the plaintext always equals the input; cut at a chunk header, inside one, on a slot
// boundary or just before the MDC, failing mid-way, or with the MDC's last byte altered, the read
// fails and what came out is a prefix of the plaintext.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "packet/stream.h"
#include "message/op-context.h"
#include "message/reader.h"
#include "message/writer.h"
#include "key/pass-provider.h"
#include "reader-support.h"
#include "test-packets.h"
#include "test-rng.h"

namespace {

const size_t kMiB = 1024 * 1024;

// A source over data handing out at most the next of `steps` bytes per read, failing every read
// once `fail_at` bytes were handed out.
struct StepSource {
    bytes               data;
    std::vector<size_t> steps;
    size_t              fail_at;
    size_t              pos = 0, turn = 0;
    pgp_source_t        src{};
    StepSource(const bytes &d, std::vector<size_t> s, size_t at = SIZE_MAX) : data(d), steps(s), fail_at(at)
    {
        EXPECT_TRUE(init_src_common(&src, 0));
        src.param = this;
        src.read = [](pgp_source_t *s, void *buf, size_t len) -> ssize_t {
            StepSource *self = (StepSource *) s->param;
            if (self->pos >= self->fail_at) {
                return -1;
            }
            size_t n = std::min({len, self->steps[self->turn++ % self->steps.size()],
                                 self->data.size() - self->pos, self->fail_at - self->pos});
            if (n) {
                memcpy(buf, self->data.data() + self->pos, n);
            }
            self->pos += n;
            return (ssize_t) n;
        };
    }
    ~StepSource() { src_close(&src); }
};

struct Outcome {
    vyk_result_t ret;
    bytes        data;
    std::string  log;
};

Outcome
decrypt(pgp_source_t *src)
{
    ReadOptions opts;
    opts.password = "pw";
    ReadResult res = read_message_src(src, opts);
    return {res.ret, res.data, res.log};
}

// A packet of tag whose body is split into partial chunks of the given power-of-two sizes (used
// in turn), the rest going into a last chunk with an ordinary length. Offsets of every length
// header are added to heads.
bytes
partial_packet(int tag, const bytes &body, const std::vector<unsigned> &log2s, std::vector<size_t> *heads)
{
    bytes  out = {(uint8_t)(0xC0 | tag)};
    size_t pos = 0;
    for (size_t i = 0;; i++) {
        size_t n = (size_t) 1 << log2s[i % log2s.size()];
        if (pos + n >= body.size()) {
            break;
        }
        heads->push_back(out.size());
        out.push_back((uint8_t)(0xE0 | log2s[i % log2s.size()]));
        out.insert(out.end(), body.begin() + pos, body.begin() + pos + n);
        pos += n;
    }
    heads->push_back(out.size());
    uint8_t len[5];
    size_t  ll = write_packet_len(len, body.size() - pos);
    out.insert(out.end(), len, len + ll);
    out.insert(out.end(), body.begin() + pos, body.end());
    return out;
}

// The password message of encrypted_message with its encrypted data packet in partial chunks;
// heads gets the offsets of the chunk headers in the message.
bytes
partial_message(const bytes &inner, const std::vector<unsigned> &log2s, std::vector<size_t> *heads)
{
    bytes  whole = encrypted_message(inner, "pw");
    bytes  skesk = packet(PGP_PKT_SK_SESSION_KEY, {4, PGP_SA_AES_256, 0, PGP_HASH_SHA256});
    size_t body_len = whole.size() - skesk.size();
    // the encrypted data packet's header: tag byte and its length
    bytes  seipd(whole.begin() + skesk.size(), whole.end());
    size_t hdr = 0;
    for (size_t h : {2, 3, 6}) {
        uint8_t len[5];
        size_t  ll = write_packet_len(len, body_len - h);
        if (1 + ll == h) {
            hdr = h;
        }
    }
    EXPECT_NE(hdr, 0u);
    bytes              body(seipd.begin() + hdr, seipd.end());
    std::vector<size_t> local;
    bytes              pkt = partial_packet(PGP_PKT_SE_IP_DATA, body, log2s, &local);
    for (size_t h : local) {
        heads->push_back(skesk.size() + h);
    }
    return cat({skesk, pkt});
}

bool
is_prefix(const bytes &got, const bytes &data)
{
    return (got.size() <= data.size()) && std::equal(got.begin(), got.end(), data.begin());
}

} // namespace

TEST(EncryptedFraming, PartialChunksAndOddReads)
{
    const std::vector<std::vector<unsigned>> framings = {
      {9, 0, 1, 12, 16, 3, 18},   // mixed, some tiny
      {9},                         // 512 bytes throughout
      {20, 0, 21},                 // big ones with a single byte between
    };
    const std::vector<std::vector<size_t>> steps = {
      {SIZE_MAX},                     // as much as asked
      {1, 7, 4093, 65537, 300001, 3}, // odd amounts
    };
    for (size_t len : {(size_t) 0, (size_t) 1000, kMiB + 333, 3 * kMiB + 7}) {
        bytes data = pattern(len, (uint8_t)(len + 1));
        bytes inner = literal_packet(data);
        for (size_t f = 0; f < framings.size(); f++) {
            std::vector<size_t> heads;
            bytes               msg = partial_message(inner, framings[f], &heads);
            for (size_t s = 0; s < steps.size(); s++) {
                SCOPED_TRACE("len " + std::to_string(len) + " framing " + std::to_string(f) + " steps " +
                             std::to_string(s));
                StepSource good(msg, steps[s]);
                Outcome    r = decrypt(&good.src);
                EXPECT_EQ(r.ret, VYK_SUCCESS) << r.log;
                EXPECT_TRUE(r.data == data) << r.data.size() << " of " << data.size();
                // the MDC's very last byte
                bytes bad = msg;
                bad.back() ^= 0x01;
                StepSource badsrc(bad, steps[s]);
                r = decrypt(&badsrc.src);
                EXPECT_NE(r.ret, VYK_SUCCESS);
                EXPECT_NE(r.log.find("mdc hash check failed"), std::string::npos) << r.log;
                EXPECT_TRUE(is_prefix(r.data, data));
            }
        }
    }
}

TEST(EncryptedFraming, CutOrFailingAnywhere)
{
    bytes               data = pattern(kMiB + 400000, 9);
    std::vector<size_t> heads;
    bytes               msg = partial_message(literal_packet(data), {9, 0, 13, 16, 2, 17}, &heads);
    std::vector<size_t> cuts;
    for (size_t h : heads) {
        // before the length header, after it, and one byte into the chunk
        for (size_t at : {h, h + 1, h + 2}) {
            cuts.push_back(at);
        }
    }
    // around the reader's slots (the small ones, then those of the thread), where the MDC
    // begins and at the very end
    for (size_t edge : {(size_t) 65536, 16 * (size_t) 65536, 17 * (size_t) 65536, 17 * (size_t) 65536 + 262144,
                        msg.size() - 22, msg.size()}) {
        for (int d : {-23, -22, -1, 0, 1, 21}) {
            if ((size_t)((int64_t) edge + d) < msg.size()) {
                cuts.push_back(edge + d);
            }
        }
    }
    for (size_t at : cuts) {
        SCOPED_TRACE(at);
        bytes      shortmsg(msg.begin(), msg.begin() + at);
        StepSource cut(shortmsg, {SIZE_MAX});
        Outcome    r = decrypt(&cut.src);
        EXPECT_NE(r.ret, VYK_SUCCESS);
        EXPECT_TRUE(is_prefix(r.data, data));
        StepSource failing(msg, {4093, 65537, 1}, at);
        r = decrypt(&failing.src);
        EXPECT_NE(r.ret, VYK_SUCCESS);
        EXPECT_TRUE(is_prefix(r.data, data));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// The output refusing data while the hashing thread holds slots: the read stops with the write
// error and the layers (thread, slots, hash) are torn down mid-stream without a leak.
TEST(EncryptedFraming, OutputFailingMidStream)
{
    bytes               data = pattern(3 * kMiB + 5, 2);
    std::vector<size_t> heads;
    bytes               msg = partial_message(literal_packet(data), {9, 0, 16, 18}, &heads);
    for (size_t limit : {(size_t) 1, kMiB + 1, 2 * kMiB + 3, data.size() - 1}) {
        SCOPED_TRACE(limit);
        struct Out {
            size_t     limit, taken = 0;
            pgp_dest_t dst{};
        } o;
        o.limit = limit;
        ASSERT_TRUE(init_dst_common(&o.dst, 0));
        o.dst.param = &o;
        o.dst.no_cache = true;
        o.dst.write = [](pgp_dest_t *d, const void *, size_t len) -> vyk_result_t {
            Out *self = (Out *) d->param;
            if (self->taken + len > self->limit) {
                return VYK_ERROR_WRITE;
            }
            self->taken += len;
            return VYK_SUCCESS;
        };
        pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "pw"};
        vyk_ctx_t               ctx;
        vyk_ctx_init(&ctx, test_rng());
        pgp_parse_handler_t handler = {};
        handler.password_provider = &pass;
        handler.ctx = &ctx;
        handler.param = &o;
        handler.dest_provider = [](pgp_parse_handler_t *h, pgp_dest_t **dst, bool *close, const char *) {
            *dst = &((Out *) h->param)->dst;
            *close = false;
            return true;
        };
        StepSource src(msg, {65537, 3});
        testing::internal::CaptureStderr();
        vyk_result_t ret = process_pgp_source(&handler, &src.src);
        testing::internal::GetCapturedStderr();
        vyk_ctx_free(&ctx);
        dst_close(&o.dst, true);
        EXPECT_EQ(ret, VYK_ERROR_WRITE);
        EXPECT_LE(o.taken, limit);
    }
}

// Every prefix of a small message in partial chunks fails, and every single-bit change in its
// encrypted data fails too (a change in a length header may make it unreadable instead).
TEST(EncryptedFraming, EveryPrefixAndBitOfASmallMessage)
{
    bytes               data = pattern(1500, 4);
    std::vector<size_t> heads;
    bytes               msg = partial_message(literal_packet(data), {9, 0, 2, 8}, &heads);
    for (size_t at = 0; at < msg.size(); at++) {
        bytes      shortmsg(msg.begin(), msg.begin() + at);
        StepSource cut(shortmsg, {SIZE_MAX});
        Outcome    r = decrypt(&cut.src);
        EXPECT_NE(r.ret, VYK_SUCCESS) << at;
        EXPECT_TRUE(is_prefix(r.data, data)) << at;
    }
    // from the first chunk header on: the session key packet may be altered to no effect
    for (size_t at = heads[0]; at < msg.size(); at++) {
        bytes bad = msg;
        bad[at] ^= (uint8_t)(1 << (at % 8));
        StepSource src(bad, {SIZE_MAX});
        Outcome    r = decrypt(&src.src);
        EXPECT_NE(r.ret, VYK_SUCCESS) << at;
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

namespace {

// Data encrypted by the writer to the password "pw": AES-256, no compression, AEAD with chunks
// of 2^(abits + 6) bytes (written in its own partial chunks, the length being unknown).
bytes
writer_aead(const bytes &data, pgp_aead_alg_t aalg, int abits)
{
    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, test_rng());
    EXPECT_EQ(vyk_ctx_add_encryption_password(&ctx, "pw", PGP_HASH_SHA256, PGP_SA_AES_256, 1024), VYK_SUCCESS);
    ctx.ealg = PGP_SA_AES_256;
    ctx.aalg = aalg;
    ctx.abits = abits;
    pgp_write_handler_t handler = pgp_write_handler(NULL, &ctx, NULL, NULL);
    StepSource          src(data, {SIZE_MAX});
    MemDest             dst;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pgp_encrypt_src(&handler, &src.src, &dst.dst), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    vyk_ctx_free(&ctx);
    return dst.get();
}

} // namespace

// The writer's AEAD output (partial chunks of its own) read from sources of odd reads, with the
// helper threads running: whole it reads back; cut anywhere, failing, or with the final tag's
// last byte altered, it fails with only a prefix of the data out.
TEST(EncryptedFraming, AeadFromOddSources)
{
    bytes data = pattern(3 * kMiB + 11, 6);
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        for (int abits : {8, 12}) {
            SCOPED_TRACE(std::to_string(aalg) + " " + std::to_string(abits));
            bytes      msg = writer_aead(data, aalg, abits);
            StepSource good(msg, {1, 7, 4093, 65537, 300001, 3});
            Outcome    r = decrypt(&good.src);
            EXPECT_EQ(r.ret, VYK_SUCCESS) << r.log;
            EXPECT_TRUE(r.data == data);
            bytes bad = msg;
            bad.back() ^= 0x01;
            StepSource badsrc(bad, {65537, 5});
            r = decrypt(&badsrc.src);
            EXPECT_NE(r.ret, VYK_SUCCESS);
            EXPECT_NE(r.log.find("wrong last chunk"), std::string::npos) << r.log;
            EXPECT_TRUE(is_prefix(r.data, data));
            const size_t chunk = (size_t) 1 << (abits + 6);
            for (size_t at : {msg.size() / 3, msg.size() / 2 + chunk, msg.size() - 17, msg.size() - 16,
                              msg.size() - 1}) {
                bytes      shortmsg(msg.begin(), msg.begin() + at);
                StepSource cut(shortmsg, {4093, 65537});
                r = decrypt(&cut.src);
                EXPECT_NE(r.ret, VYK_SUCCESS) << at;
                EXPECT_TRUE(is_prefix(r.data, data)) << at;
                StepSource failing(msg, {4093, 65537}, at);
                r = decrypt(&failing.src);
                EXPECT_NE(r.ret, VYK_SUCCESS) << at;
                EXPECT_TRUE(is_prefix(r.data, data)) << at;
            }
        }
    }
}

// Large CFB messages through the reader and the writer, where the MDC is hashed on a second
// thread: sizes around the point the thread starts and around the reader's slot boundaries,
// altered, cut and unprotected data, and sources and outputs that fail while the thread runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <string>
#include <vector>
#include "packet/stream.h"
#include "message/op-context.h"
#include "message/reader.h"
#include "message/writer.h"
#include "message/writer-threads.h"
#include "key/pass-provider.h"
#include "reader-support.h"
#include "test-packets.h"
#include "test-rng.h"
#include "test-utils.h"

namespace {

const size_t kSmall = 64 * 1024; // the reader's slot before its thread starts
const size_t kSlot = 256 * 1024; // and after
const size_t kMiB = 1024 * 1024; // the thread starts past this much data

ReadOptions
pw_opts(const char *pw = "pw")
{
    ReadOptions o;
    o.password = pw;
    return o;
}

// A memory source whose reads fail once `fail_at` bytes were handed out (at the end of the
// data it ends as usual).
struct FailingSource {
    bytes        data;
    size_t       pos = 0;
    size_t       fail_at;
    pgp_source_t src{};
    FailingSource(const bytes &d, size_t at) : data(d), fail_at(at)
    {
        EXPECT_TRUE(init_src_common(&src, 0));
        src.param = this;
        src.read = [](pgp_source_t *s, void *buf, size_t len) -> ssize_t {
            FailingSource *self = (FailingSource *) s->param;
            if (self->pos == self->data.size()) {
                return 0;
            }
            if (self->pos >= self->fail_at) {
                return -1;
            }
            len = std::min(len, std::min(self->fail_at, self->data.size()) - self->pos);
            memcpy(buf, self->data.data() + self->pos, len);
            self->pos += len;
            return (ssize_t) len;
        };
    }
    ~FailingSource() { src_close(&src); }
};

// A destination refusing writes once `limit` bytes were taken.
struct FailingDest {
    size_t     taken = 0;
    size_t     limit;
    pgp_dest_t dst{};
    explicit FailingDest(size_t lim) : limit(lim)
    {
        EXPECT_TRUE(init_dst_common(&dst, 0));
        dst.param = this;
        dst.no_cache = true;
        dst.write = [](pgp_dest_t *d, const void *, size_t len) -> vyk_result_t {
            FailingDest *self = (FailingDest *) d->param;
            if (self->taken + len > self->limit) {
                return VYK_ERROR_WRITE;
            }
            self->taken += len;
            return VYK_SUCCESS;
        };
    }
    ~FailingDest() { dst_close(&dst, true); }
};

// Decrypts with the password "pw" from src into memory.
vyk_result_t
decrypt_src(pgp_source_t *src, bytes *out)
{
    ReadOptions opts;
    opts.password = "pw";
    ReadResult res = read_message_src(src, opts);
    if (out) {
        *out = res.data;
    }
    return res.ret;
}

// A generator handing out the same bytes on every run: session keys, salts and IVs repeat, so
// two writes of the same data can be compared byte for byte.
struct FixedRng {
    rng_t    rng{};
    uint64_t counter = 0;
    FixedRng()
    {
        EXPECT_EQ(botan_rng_init_custom(
                    &rng.botan_rng, "fixed", this,
                    [](void *ctx, uint8_t *out, size_t len) -> int {
                        FixedRng *self = (FixedRng *) ctx;
                        for (size_t i = 0; i < len; i++) {
                            out[i] = (uint8_t)((self->counter++ * 167) >> 3);
                        }
                        return 0;
                    },
                    nullptr, nullptr),
                  0);
        rng.initialized = true;
        rng.rng_type = RNG_DRBG;
    }
    ~FixedRng() { rng_destroy(&rng); }
};

// Encrypts data to the password "pw" (AES-256, no compression) from src into dst, with the
// given generator; the log lines go to *log.
vyk_result_t
encrypt_src_to(pgp_source_t *src, pgp_dest_t *dst, rng_t *rng, std::string *log = nullptr)
{
    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, rng);
    EXPECT_EQ(vyk_ctx_add_encryption_password(&ctx, "pw", PGP_HASH_SHA256, PGP_SA_AES_256, 1024),
              VYK_SUCCESS);
    ctx.ealg = PGP_SA_AES_256;
    pgp_write_handler_t handler = pgp_write_handler(NULL, &ctx, NULL, NULL);
    testing::internal::CaptureStderr();
    vyk_result_t ret = pgp_encrypt_src(&handler, src, dst);
    std::string  text = testing::internal::GetCapturedStderr();
    if (log) {
        *log = text;
    }
    vyk_ctx_free(&ctx);
    return ret;
}

// Switches the writer's helper threads on or off for a scope.
struct WriterThreads {
    bool prev;
    explicit WriterThreads(bool on) : prev(pgp_writer_use_threads(on)) {}
    ~WriterThreads() { pgp_writer_use_threads(prev); }
};

// Encrypts data to the password "pw" (AES-256, no compression) into dst.
vyk_result_t
encrypt_to(const bytes &data, pgp_dest_t *dst)
{
    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, test_rng());
    EXPECT_EQ(vyk_ctx_add_encryption_password(&ctx, "pw", PGP_HASH_SHA256, PGP_SA_AES_256, 1024),
              VYK_SUCCESS);
    ctx.ealg = PGP_SA_AES_256;
    pgp_write_handler_t handler = pgp_write_handler(NULL, &ctx, NULL, NULL);
    MemSource           src(data);
    testing::internal::CaptureStderr();
    vyk_result_t ret = pgp_encrypt_src(&handler, &src.src, dst);
    testing::internal::GetCapturedStderr();
    vyk_ctx_free(&ctx);
    return ret;
}

} // namespace

// Messages made without the reader's code (CFB and SHA-1 called directly) whose encrypted
// stream (literal packet and MDC packet) ends just before, on and just after slot boundaries,
// below and past the point the hashing thread starts; the MDC altered must fail.
TEST(CfbStream, ReaderAcrossSlotBoundaries)
{
    bytes lit0 = literal_packet(bytes());
    // small slots up to 17 of them (the first that ends past 1 MiB), then full slots
    const size_t start = 17 * kSmall;
    for (size_t edge : {kSmall, 16 * kSmall, start, start + kSlot, start + 3 * kSlot}) {
        for (int d : {-23, -22, -1, 0, 1, 21, 22, 23}) {
            // stream length: literal packet (its header grows to 6 bytes) and the MDC packet
            size_t stream = edge + d;
            size_t len = stream - 22 - (lit0.size() + 4);
            bytes  data = pattern(len, (uint8_t) d);
            bytes  inner = literal_packet(data);
            ASSERT_EQ(inner.size() + 22, stream);
            SCOPED_TRACE(std::to_string(edge) + " " + std::to_string(d));
            ReadResult good = read_message(encrypted_message(inner, "pw"), pw_opts());
            EXPECT_EQ(good.ret, VYK_SUCCESS) << good.log;
            EXPECT_TRUE(good.data == data);
            ReadResult bad = read_message(encrypted_message(inner, "pw", Protection::BAD_MDC), pw_opts());
            EXPECT_NE(bad.ret, VYK_SUCCESS);
            EXPECT_NE(bad.log.find("mdc hash check failed"), std::string::npos) << bad.log;
        }
    }
    // the old packet without MDC goes through the same slots when allowed
    bytes      data = pattern(5 * kSlot + 3, 9);
    ReadOptions o = pw_opts();
    o.allow_unprotected = true;
    ReadResult res = read_message(encrypted_message(literal_packet(data), "pw", Protection::NONE), o);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_TRUE(res.data == data);
}

// With the thread running: a byte altered early, late or in the MDC, the message cut, or the
// source failing mid-way all fail cleanly (and the thread ends: sanitized builds see leaks).
TEST(CfbStream, ReaderFailuresWithThreadRunning)
{
    bytes data = pattern(3 * kMiB + 12345, 4);
    bytes msg = encrypted_message(literal_packet(data), "pw");
    for (size_t pos : {msg.size() / 2, msg.size() - 100, msg.size() - 3}) {
        bytes bad = msg;
        bad[pos] ^= 0x01;
        ReadResult r = read_message(bad, pw_opts());
        EXPECT_NE(r.ret, VYK_SUCCESS) << pos;
        EXPECT_NE(r.log.find("mdc"), std::string::npos) << r.log;
    }
    for (size_t cut : {(size_t) 1, (size_t) 21, (size_t) 30, kMiB}) {
        bytes      shortmsg(msg.begin(), msg.end() - cut);
        ReadResult r = read_message(shortmsg, pw_opts());
        EXPECT_NE(r.ret, VYK_SUCCESS) << cut;
    }
    for (size_t at : {2 * kMiB, msg.size() - 10}) {
        FailingSource fs(msg, at);
        EXPECT_NE(decrypt_src(&fs.src, nullptr), VYK_SUCCESS) << at;
    }
    FailingSource whole(msg, msg.size());
    bytes         out;
    EXPECT_EQ(decrypt_src(&whole.src, &out), VYK_SUCCESS);
    EXPECT_TRUE(out == data);
}

// Writer sizes below and past the point its thread starts, and past several of its slots: the
// reader takes each back; an output failing while the thread runs fails the write.
TEST(CfbStream, WriterRoundTripsAndFailingOutput)
{
    for (size_t len : {kMiB - 1, kMiB, kMiB + 1, 5 * kSlot + 22, 3 * kMiB + 4097}) {
        SCOPED_TRACE(len);
        bytes   data = pattern(len, (uint8_t) len);
        MemDest dst;
        ASSERT_EQ(encrypt_to(data, &dst.dst), VYK_SUCCESS);
        MemSource src(dst.get());
        bytes     out;
        EXPECT_EQ(decrypt_src(&src.src, &out), VYK_SUCCESS);
        EXPECT_TRUE(out == data);
    }
    for (size_t limit : {kMiB + 1000, 2 * kMiB + 5, 3 * kMiB}) {
        FailingDest fail(limit);
        EXPECT_EQ(encrypt_to(pattern(3 * kMiB + 4097, 5), &fail.dst), VYK_ERROR_WRITE) << limit;
    }
}

// The helper threads (reading ahead, hashing) change no byte: with the same generator a write
// with them equals one without, from memory and from a file, for sizes around the point they
// start and past several turns of their rings; and it reads back.
TEST(CfbStream, WriterThreadsChangeNoByte)
{
    TempDir dir;
    for (size_t len : {kMiB - 1, kMiB + 1, 3 * kMiB + 4097, 8 * kMiB + 8193}) {
        SCOPED_TRACE(len);
        bytes data = pattern(len, (uint8_t)(len >> 3));
        bytes plain;
        {
            WriterThreads off(false);
            FixedRng      rng;
            MemSource     src(data);
            MemDest       dst;
            ASSERT_EQ(encrypt_src_to(&src.src, &dst.dst, &rng.rng), VYK_SUCCESS);
            plain = dst.get();
        }
        {
            WriterThreads on(true);
            FixedRng      rng;
            MemSource     src(data);
            MemDest       dst;
            ASSERT_EQ(encrypt_src_to(&src.src, &dst.dst, &rng.rng), VYK_SUCCESS);
            EXPECT_TRUE(dst.get() == plain);
        }
        {
            WriterThreads on(true);
            std::string   path = dir.file("in");
            write_file(path, std::string(data.begin(), data.end()));
            FixedRng     rng;
            pgp_source_t src{};
            ASSERT_EQ(init_file_src(&src, path.c_str()), VYK_SUCCESS);
            MemDest dst;
            ASSERT_EQ(encrypt_src_to(&src, &dst.dst, &rng.rng), VYK_SUCCESS);
            src_close(&src);
            EXPECT_TRUE(dst.get() == plain);
        }
        {
            // a file output is written behind on a thread of its own
            WriterThreads on(true);
            std::string   path = dir.file("out");
            FixedRng      rng;
            MemSource     src(data);
            pgp_dest_t    dst{};
            ASSERT_EQ(init_file_dest(&dst, path.c_str(), true), VYK_SUCCESS);
            ASSERT_EQ(encrypt_src_to(&src.src, &dst, &rng.rng), VYK_SUCCESS);
            dst_close(&dst, false);
            EXPECT_TRUE(file_bytes(path) == plain);
        }
        MemSource back(plain);
        bytes     out;
        EXPECT_EQ(decrypt_src(&back.src, &out), VYK_SUCCESS);
        EXPECT_TRUE(out == data);
    }
}

// A file output that fails partway (the file size limit) while it is written behind: the same
// code and log lines, in the same order, as without the threads.
TEST(CfbStream, FailingFileOutputWithThreadsAsWithout)
{
    TempDir          dir;
    struct rlimit    old = {};
    struct sigaction ign = {}, prev = {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &ign, &prev), 0);
    bytes data = pattern(6 * kMiB + 5, 7);
    // early, in the middle, and in the last buffers written behind (whose failure shows only at
    // the end of the data)
    for (size_t limit : {kMiB + 4097, 3 * kMiB, 6 * kMiB - 100 * 1024}) {
        SCOPED_TRACE(limit);
        vyk_result_t ret[2];
        std::string  log[2];
        for (int on = 0; on < 2; on++) {
            WriterThreads threads(on);
            std::string   path = dir.file("out" + std::to_string(on));
            FixedRng      rng;
            MemSource     src(data);
            pgp_dest_t    dst{};
            ASSERT_EQ(init_file_dest(&dst, path.c_str(), true), VYK_SUCCESS);
            struct rlimit lim = old;
            lim.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
            ret[on] = encrypt_src_to(&src.src, &dst, &rng.rng, &log[on]);
            setrlimit(RLIMIT_FSIZE, &old);
            dst_close(&dst, true);
        }
        EXPECT_EQ(ret[0], VYK_ERROR_WRITE);
        EXPECT_EQ(ret[1], ret[0]);
        EXPECT_EQ(log[1], log[0]);
        EXPECT_NE(log[0].find("write failed"), std::string::npos) << log[0];
    }
    sigaction(SIGXFSZ, &prev, nullptr);
    EXPECT_TRUE(dir.entries().empty());
}

// Failures while the threads run give the same code and log lines as without them: a source
// failing (read on the reading thread) and an output refusing after some bytes.
TEST(CfbStream, WriterFailuresWithThreadsAsWithout)
{
    struct Case {
        size_t fail_read; // 0: the source does not fail
        size_t fail_write;
    };
    const Case cases[] = {{kMiB + 3, 0}, {3 * kMiB + 5, 0}, {0, kMiB + 1000}, {0, 3 * kMiB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fail_read << " " << c.fail_write);
        vyk_result_t ret[2];
        std::string  log[2];
        for (int on = 0; on < 2; on++) {
            WriterThreads threads(on);
            bytes         data = pattern(5 * kMiB + 11, 9);
            FailingSource src(data, c.fail_read ? c.fail_read : data.size());
            // read on a second thread like memory
            src.src.type = PGP_STREAM_MEMORY;
            FailingDest dst(c.fail_write ? c.fail_write : SIZE_MAX);
            FixedRng    rng;
            ret[on] = encrypt_src_to(&src.src, &dst.dst, &rng.rng, &log[on]);
        }
        EXPECT_EQ(ret[0], c.fail_read ? VYK_ERROR_READ : VYK_ERROR_WRITE);
        EXPECT_EQ(ret[1], ret[0]);
        EXPECT_EQ(log[1], log[0]);
        EXPECT_NE(log[0].find(c.fail_read ? "failed to read from source" : "failed to process data"),
                  std::string::npos)
          << log[0];
    }
}

// The writer's helper threads on their own. Reading a source ahead: the same pieces as reading
// it directly, a read error where it happened, and an end at any point that joins the thread.
// Writing behind: buffers out in order, a failing output drops the rest, an end that discards.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "packet/stream.h"
#include "packet/readahead.h"
#include "packet/writebehind.h"
#include "bytes.h"
#include "test-packets.h"

namespace {

// Pieces of src_read(size) until the end: their lengths, their bytes joined, and -1 last on an
// error.
struct Pieces {
    std::vector<ssize_t> lens;
    bytes                data;
    bool operator==(const Pieces &o) const { return lens == o.lens && data == o.data; }
};

Pieces
direct_pieces(const bytes &input, size_t size)
{
    MemSource src(input);
    Pieces    res;
    bytes     buf(size);
    while (!src_eof(&src.src)) {
        ssize_t n = src_read(&src.src, buf.data(), size);
        res.lens.push_back(n);
        if (n < 0) {
            break;
        }
        res.data.insert(res.data.end(), buf.begin(), buf.begin() + n);
    }
    return res;
}

// Reads through the ring until a short piece (the end) or an error.
Pieces
ahead_pieces(pgp_source_t *src, size_t size, size_t count)
{
    Pieces         res;
    pgp_read_ahead ahead;
    EXPECT_TRUE(ahead.start(src, size, count));
    for (;;) {
        const uint8_t *buf = nullptr;
        ssize_t        n = ahead.next(&buf);
        res.lens.push_back(n);
        if (n <= 0) {
            break;
        }
        res.data.insert(res.data.end(), buf, buf + n);
        if ((size_t) n < size) {
            break;
        }
    }
    // after the end nothing more comes
    const uint8_t *buf = nullptr;
    EXPECT_EQ(ahead.next(&buf), 0);
    return res;
}

// A source of the memory kind whose reads fail once `fail_at` bytes were handed out.
struct FailingMemSource {
    bytes        data;
    size_t       pos = 0;
    size_t       fail_at;
    pgp_source_t src{};
    FailingMemSource(const bytes &d, size_t at) : data(d), fail_at(at)
    {
        EXPECT_TRUE(init_src_common(&src, 0));
        src.param = this;
        src.type = PGP_STREAM_MEMORY;
        src.read = [](pgp_source_t *s, void *buf, size_t len) -> ssize_t {
            FailingMemSource *self = (FailingMemSource *) s->param;
            if (self->pos >= self->fail_at) {
                return -1;
            }
            len = std::min(len, self->fail_at - self->pos);
            memcpy(buf, self->data.data() + self->pos, len);
            self->pos += len;
            return (ssize_t) len;
        };
    }
    ~FailingMemSource() { src_close(&src); }
};

} // namespace

TEST(ReadAhead, SamePiecesAsReadingDirectly)
{
    const size_t size = 4096;
    for (size_t len : {(size_t) 0, (size_t) 1, size - 1, size, size + 1, 5 * size, 40 * size + 3}) {
        for (size_t count : {2, 3, 12}) {
            SCOPED_TRACE(testing::Message() << "length " << len << ", buffers " << count);
            bytes     input = pattern(len, (uint8_t) len);
            MemSource src(input);
            Pieces    got = ahead_pieces(&src.src, size, count);
            Pieces    want = direct_pieces(input, size);
            // reading directly stops at the end without an empty read; the ring reports one
            // after a last full piece
            if (!want.lens.empty() && (want.lens.back() == (ssize_t) size)) {
                want.lens.push_back(0);
            }
            if (want.lens.empty()) {
                want.lens.push_back(0);
            }
            EXPECT_TRUE(got == want);
            EXPECT_TRUE(got.data == input);
        }
    }
}

TEST(ReadAhead, ErrorsAndEarlyEnds)
{
    const size_t size = 4096;
    // a read error comes out as -1 after the pieces before it
    for (size_t at : {(size_t) 0, size, 7 * size + 5}) {
        SCOPED_TRACE(at);
        FailingMemSource src(pattern(20 * size, 1), at);
        Pieces           got = ahead_pieces(&src.src, size, 3);
        ASSERT_FALSE(got.lens.empty());
        EXPECT_EQ(got.lens.back(), -1);
        EXPECT_EQ(got.data.size(), at - at % size);
    }
    // the caller ends early, with the thread waiting for room or still reading: stop() joins
    for (size_t taken : {0, 1, 5}) {
        bytes          input = pattern(64 * size, 2);
        MemSource      src(input);
        pgp_read_ahead ahead;
        ASSERT_TRUE(ahead.start(&src.src, size, 4));
        EXPECT_TRUE(ahead.running());
        for (size_t i = 0; i < taken; i++) {
            const uint8_t *buf = nullptr;
            ASSERT_EQ(ahead.next(&buf), (ssize_t) size);
            EXPECT_EQ(memcmp(buf, input.data() + i * size, size), 0);
        }
        ahead.stop();
        EXPECT_FALSE(ahead.running());
        ahead.stop();
    }
    // which sources suit: regular files and memory, not callbacks
    MemSource mem(pattern(10, 3));
    EXPECT_TRUE(pgp_read_ahead::suits(&mem.src));
    FailingMemSource other(pattern(10, 3), 5);
    other.src.type = PGP_STREAM_NULL;
    EXPECT_FALSE(pgp_read_ahead::suits(&other.src));
    EXPECT_FALSE(pgp_read_ahead::suits(nullptr));
    pgp_read_ahead bad;
    EXPECT_FALSE(bad.start(&mem.src, 0, 4));
    EXPECT_FALSE(bad.start(&mem.src, size, 1));
}

namespace {

// A memory destination refusing writes once `limit` bytes were taken.
struct LimitedDest {
    bytes      data;
    size_t     limit;
    pgp_dest_t dst{};
    explicit LimitedDest(size_t lim) : limit(lim)
    {
        EXPECT_TRUE(init_dst_common(&dst, 0));
        dst.param = this;
        dst.no_cache = true;
        dst.write = [](pgp_dest_t *d, const void *buf, size_t len) -> vyk_result_t {
            LimitedDest *self = (LimitedDest *) d->param;
            if (self->data.size() + len > self->limit) {
                return VYK_ERROR_WRITE;
            }
            self->data.insert(self->data.end(), (const uint8_t *) buf, (const uint8_t *) buf + len);
            return VYK_SUCCESS;
        };
    }
    ~LimitedDest() { dst_close(&dst, true); }
};

// Hands input over in buffers of the given fill, each as two writes; stops there with discard or
// not.
vyk_result_t
write_behind(pgp_dest_t *dst, const bytes &input, size_t size, size_t count, size_t fill, bool discard)
{
    pgp_write_behind behind;
    EXPECT_TRUE(behind.start(dst, size, count));
    for (size_t pos = 0; pos < input.size(); pos += fill) {
        size_t   n = std::min(fill, input.size() - pos);
        uint8_t *buf = behind.buffer();
        memcpy(buf, input.data() + pos, n);
        // in two writes of the destination when it has room for two
        if (n > 1) {
            EXPECT_TRUE(behind.piece(n / 2));
            EXPECT_TRUE(behind.piece(n - n / 2));
        } else {
            EXPECT_TRUE(behind.piece(n));
        }
        behind.submit();
    }
    return behind.stop(discard);
}

} // namespace

TEST(WriteBehind, InOrderAndFailures)
{
    const size_t size = 4096;
    bytes        input = pattern(50 * size + 7, 4);
    for (size_t count : {2, 3, 8}) {
        SCOPED_TRACE(count);
        // whole and part buffers, in order
        for (size_t fill : {size, size - 5}) {
            LimitedDest out(SIZE_MAX);
            EXPECT_EQ(write_behind(&out.dst, input, size, count, fill, false), VYK_SUCCESS);
            EXPECT_TRUE(out.data == input);
        }
        // a failing output: the error comes back, nothing after the failing write is tried
        LimitedDest failing(10 * size + 1);
        EXPECT_EQ(write_behind(&failing.dst, input, size, count, size, false), VYK_ERROR_WRITE);
        EXPECT_EQ(failing.data.size(), 10 * size);
        // discarding may drop what is queued, never reorders what is written
        LimitedDest dropped(SIZE_MAX);
        EXPECT_EQ(write_behind(&dropped.dst, input, size, count, size, true), VYK_SUCCESS);
        EXPECT_LE(dropped.data.size(), input.size());
        EXPECT_TRUE(bytes(input.begin(), input.begin() + dropped.data.size()) == dropped.data);
    }
    pgp_write_behind idle;
    EXPECT_EQ(idle.stop(true), VYK_SUCCESS);
    LimitedDest out(SIZE_MAX);
    EXPECT_FALSE(idle.start(&out.dst, 0, 4));
    EXPECT_FALSE(idle.start(&out.dst, size, 1));
    EXPECT_FALSE(idle.start(nullptr, size, 4));
}

// Reading a source ahead on a second thread: the same pieces as reading it directly, a read
// error where it happened, and an end at any point that joins the thread.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "pgp/stream-common.h"
#include "pgp/stream-readahead.h"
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

// Sources and destinations: read-ahead, peeking, skipping, line look-ahead, write combining,
// memory growth, file and temporary-file destinations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "packet/stream.h"
#include "test-utils.h"

namespace {

// Gives each position a predictable byte. The i / 251 term keeps the sequence from repeating every
// 256 bytes: index 0 gives 0 but index 256 gives 1. A piece that arrives 32768 bytes out of place
// differs too, as that term then moves by 130 or 131, so a lost or repeated cache block fails the
// comparisons.
std::vector<uint8_t>
pattern(size_t len)
{
    std::vector<uint8_t> res(len);
    for (size_t i = 0; i < len; i++) {
        res[i] = (uint8_t)((i * 131 + i / 251) & 0xff);
    }
    return res;
}

bool
contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// A source over a byte vector that records the length of every call its layer receives,
// and can be told to fail at a given offset.
struct RecordingSource {
    std::vector<uint8_t> data;
    size_t               pos = 0;
    // SIZE_MAX is never reached, so by default the layer does not fail.
    size_t               fail_at = SIZE_MAX;
    std::vector<size_t>  asked;

    // Static so that it fits the source's function pointer; the object comes back through
    // src->param.
    static ssize_t
    read(pgp_source_t *src, void *buf, size_t len)
    {
        RecordingSource *self = (RecordingSource *) src->param;
        // Recorded before the failure check, so requests that fail or meet the end of the data are
        // listed as well.
        self->asked.push_back(len);
        if (self->pos >= self->fail_at) {
            return -1;
        }
        // At the end of the data this becomes 0, which is how the layer reports the end.
        size_t n = std::min(len, self->data.size() - self->pos);
        // Bytes before fail_at are still delivered. With fail_at 50, a request for 100 returns 50
        // and only the next call returns -1.
        n = std::min(n, self->fail_at - self->pos);
        memcpy(buf, self->data.data() + self->pos, n);
        self->pos += n;
        return (ssize_t) n;
    }

    // The source keeps a pointer to this object, so the object must stay in place until the source
    // is closed.
    void
    init(pgp_source_t *src, bool knownsize)
    {
        ASSERT_TRUE(init_src_common(src, 0));
        src->param = this;
        src->read = read;
        // Without this the end of the data only shows when a read returns 0, which is the case the
        // unsized tests need.
        if (knownsize) {
            src->size = data.size();
            src->knownsize = 1;
        }
    }
};

// A destination that records every block passed to its write function.
struct RecordingDest {
    // Holds lengths as the layer saw them, including those of refused writes.
    std::vector<size_t>  blocks;
    std::vector<uint8_t> data;
    bool                 fail = false;

    static vyk_result_t
    write(pgp_dest_t *dst, const void *buf, size_t len)
    {
        RecordingDest *self = (RecordingDest *) dst->param;
        // Recorded before the failure check, so a test can count the attempts that reached a
        // failing layer.
        self->blocks.push_back(len);
        if (self->fail) {
            return VYK_ERROR_WRITE;
        }
        self->data.insert(self->data.end(), (const uint8_t *) buf, (const uint8_t *) buf + len);
        return VYK_SUCCESS;
    }

    // Leaves the write cache in place, so the recorded blocks are what the cache passes on and not
    // what the caller wrote.
    void
    init(pgp_dest_t *dst)
    {
        ASSERT_TRUE(init_dst_common(dst, 0));
        dst->param = this;
        dst->write = write;
    }
};

} // namespace

// The three kinds of source that callers hand in: memory, file and a reader of its own.
enum class SrcKind { Memory, File, Layer };

// Runs every TEST_P below once for each kind of source. The directory and the layer are members
// because the opened source goes on using them after open() has returned.
class SourceKinds : public testing::TestWithParam<SrcKind> {
  protected:
    TempDir         tmp;
    RecordingSource layer;

    void
    open(pgp_source_t *src, const std::vector<uint8_t> &data)
    {
        switch (GetParam()) {
        case SrcKind::Memory:
            ASSERT_EQ(init_mem_src(src, data.data(), data.size(), false), VYK_SUCCESS);
            break;
        case SrcKind::File:
            write_file(tmp.file("in"), std::string(data.begin(), data.end()));
            ASSERT_EQ(init_file_src(src, tmp.file("in").c_str()), VYK_SUCCESS);
            break;
        case SrcKind::Layer:
            layer.data = data;
            // Opened without a size, so this variant also covers finding the end by reading.
            layer.init(src, false);
            break;
        }
    }
};

// Interleaved reads, peeks and skips of awkward sizes return the bytes in order.
TEST_P(SourceKinds, MixedOperationsKeepByteOrder)
{
    // The operations below consume 155588 bytes before the 65536-byte read, which therefore gets
    // only the last 44412. The final one-byte peek then runs at the end of the data and expects 0.
    std::vector<uint8_t> data = pattern(200000);
    pgp_source_t         src;
    open(&src, data);

    struct Op {
        char   kind; // r(ead), p(eek), s(kip)
        size_t len;
    } ops[] = {{'r', 1},     {'p', 5},     {'r', 3},     {'s', 7},     {'p', 32768},
               {'r', 32768}, {'r', 40000}, {'p', 100},   {'s', 15},    {'s', 16},
               {'s', 50000}, {'r', 32767}, {'p', 32768}, {'r', 10},    {'s', 1},
               {'r', 65536}, {'p', 1}};
    size_t               pos = 0;
    // Must hold the largest single operation, 65536 bytes.
    std::vector<uint8_t> buf(70000);
    for (const Op &op : ops) {
        // A call may come up short only where the data ends; anywhere else the full length is
        // required, even when it spans several cache blocks.
        size_t expect = std::min(op.len, data.size() - pos);
        switch (op.kind) {
        case 'r':
            ASSERT_EQ(src_read(&src, buf.data(), op.len), (ssize_t) expect) << pos;
            ASSERT_EQ(memcmp(buf.data(), data.data() + pos, expect), 0) << pos;
            pos += expect;
            break;
        // pos stays as it is, so the next operation must return the same bytes again. No peek here
        // exceeds 32768, the most that src_peek accepts.
        case 'p':
            ASSERT_EQ(src_peek(&src, buf.data(), op.len), (ssize_t) expect) << pos;
            ASSERT_EQ(memcmp(buf.data(), data.data() + pos, expect), 0) << pos;
            break;
        case 's':
            ASSERT_EQ(src_skip(&src, op.len), (ssize_t) expect) << pos;
            pos += expect;
            break;
        }
        // readb counts bytes read or skipped by the caller. Peeked bytes and those the cache
        // fetched ahead must not show up in it.
        ASSERT_EQ(src.readb, pos);
    }
    // the rest, then the end
    size_t rest = data.size() - pos;
    // With the table above pos is already 200000 and rest is 0. The line matters again once the
    // table is changed to consume less.
    ASSERT_EQ(src_read(&src, buf.data(), buf.size()), (ssize_t) rest);
    EXPECT_EQ(memcmp(buf.data(), data.data() + pos, rest), 0);
    EXPECT_TRUE(src_eof(&src));
    EXPECT_EQ(src_read(&src, buf.data(), 1), 0);
    EXPECT_EQ(src_peek(&src, buf.data(), 1), 0);
    EXPECT_FALSE(src_error(&src));
    src_close(&src);
}

// Ten bytes asked for a hundred: ten, end of data, then nothing.
TEST_P(SourceKinds, ShortReadReachesEnd)
{
    std::vector<uint8_t> data = pattern(10);
    pgp_source_t         src;
    open(&src, data);
    uint8_t buf[100];
    EXPECT_EQ(src_read(&src, buf, sizeof(buf)), 10);
    EXPECT_TRUE(src_eof(&src));
    EXPECT_EQ(src_read(&src, buf, sizeof(buf)), 0);
    // Counts the bytes delivered, not the 200 that the two calls asked for.
    EXPECT_EQ(src.readb, 10u);
    src_close(&src);
}

INSTANTIATE_TEST_SUITE_P(Sources,
                         SourceKinds,
                         testing::Values(SrcKind::Memory, SrcKind::File, SrcKind::Layer),
                         [](const testing::TestParamInfo<SrcKind> &info) {
                             // The returned text becomes part of the test name, which googletest
                             // requires to be unique and made of letters, digits and underscores.
                             // A new SrcKind needs its own case, or it would share the name
                             // "Layer".
                             switch (info.param) {
                             case SrcKind::Memory:
                                 return "Memory";
                             case SrcKind::File:
                                 return "File";
                             default:
                                 return "Layer";
                             }
                         });

// Small reads are served from the cache: the layer below sees full 32768-byte requests,
// and reads larger than the cache go straight through.
TEST(SourceCache, ReadAheadAsksLayerForWholeBlocks)
{
    RecordingSource layer;
    layer.data = pattern(200000);
    pgp_source_t src;
    layer.init(&src, false);

    std::vector<uint8_t> buf(70000);
    // 1000 reads of 3 bytes take 3000 bytes, all out of the first 32768-byte request.
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(src_read(&src, buf.data(), 3), 3);
    }
    EXPECT_EQ(layer.asked, std::vector<size_t>({32768}));
    // 29768 bytes from the cache; the remaining 20232 refill it
    ASSERT_EQ(src_read(&src, buf.data(), 50000), 50000);
    // The 50000 bytes join the cached tail to the refill, so this also checks the seam at offset
    // 32768. The refill leaves 32768 - 20232 = 12536 bytes cached.
    EXPECT_EQ(memcmp(buf.data(), layer.data.data() + 3000, 50000), 0);
    EXPECT_EQ(layer.asked, std::vector<size_t>({32768, 32768}));
    // 12536 from the cache; the 37464 beyond exceed it and go straight to the caller
    ASSERT_EQ(src_read(&src, buf.data(), 50000), 50000);
    EXPECT_EQ(memcmp(buf.data(), layer.data.data() + 53000, 50000), 0);
    // The requests add up to 103000, exactly the 3000 + 50000 + 50000 bytes read, so the direct
    // read fetched nothing ahead.
    EXPECT_EQ(layer.asked, std::vector<size_t>({32768, 32768, 37464}));
    src_close(&src);
}

// With a known size the cache never asks for bytes past the end.
TEST(SourceCache, KnownSizeLimitsPeekRequests)
{
    RecordingSource layer;
    layer.data = pattern(1000);
    pgp_source_t src;
    layer.init(&src, true);
    uint8_t buf[2000];
    EXPECT_EQ(src_peek(&src, buf, 2000), 1000);
    // The request is cut to the 1000 bytes that exist, neither the 2000 asked for nor a whole
    // 32768-byte block.
    EXPECT_EQ(layer.asked, std::vector<size_t>({1000}));
    // Having every byte in the cache is not the end: eof waits until the caller has consumed them.
    EXPECT_FALSE(src.eof);
    EXPECT_EQ(src_read(&src, buf, 2000), 1000);
    // The known size lets the read set eof by itself; no further empty read is needed.
    EXPECT_TRUE(src.eof);
    src_close(&src);
}

TEST(SourceCache, PeekLimitsAndEnd)
{
    std::vector<uint8_t> data = pattern(40000);
    pgp_source_t         src;
    ASSERT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    std::vector<uint8_t> buf(40000);
    // One byte more than the cache can hold is refused outright, with no partial result. The
    // source stays usable, as the next peek shows.
    EXPECT_EQ(src_peek(&src, buf.data(), 32769), -1);
    // Without a buffer the peek only fills the cache and reports how many bytes are available.
    EXPECT_EQ(src_peek(&src, nullptr, 32768), 32768);
    EXPECT_EQ(src.readb, 0u);
    // Goes past the 32768 cached bytes, so the last 7232 have to be fetched before they can be
    // skipped.
    ASSERT_EQ(src_skip(&src, 40000), 40000);
    EXPECT_EQ(src_peek(&src, buf.data(), 1), 0);
    src_close(&src);

    // a peek that meets the end of an unsized source returns what is left, without eof
    RecordingSource layer;
    layer.data = pattern(5);
    layer.init(&src, false);
    EXPECT_EQ(src_peek(&src, buf.data(), 10), 5);
    EXPECT_FALSE(src.eof);
    // Peeking again at the end must give the same 5 bytes, although the layer has no more to add.
    EXPECT_EQ(src_peek(&src, buf.data(), 10), 5);
    EXPECT_FALSE(src.eof);
    EXPECT_EQ(src_read(&src, buf.data(), 10), 5);
    EXPECT_TRUE(src_eof(&src));
    src_close(&src);
}

// A failing layer sets the error bit; the failure is not mistaken for the end of data.
TEST(SourceCache, LayerErrors)
{
    RecordingSource layer;
    layer.data = pattern(100);
    layer.fail_at = 50;
    pgp_source_t src;
    layer.init(&src, false);
    uint8_t buf[100];
    // The layer hands over 50 bytes and fails on the next call. The read reports -1, not 50, so a
    // caller cannot take the partial data for a short read at the end.
    EXPECT_EQ(src_read(&src, buf, 100), -1);
    EXPECT_TRUE(src_error(&src));
    EXPECT_EQ(src_peek(&src, buf, 100), -1);
    // A failed source is not at its end, so a loop that waits only for src_eof would never stop;
    // callers must look at the result or at src_error too.
    EXPECT_FALSE(src_eof(&src));
    EXPECT_EQ(src_skip(&src, 100), -1);
    src_close(&src);

    pgp_source_t null;
    ASSERT_EQ(init_null_src(&null), VYK_SUCCESS);
    // A null source is in the error state from the start, so reading it fails instead of looking
    // like empty input.
    EXPECT_TRUE(src_error(&null));
    EXPECT_EQ(src_read(&null, buf, 1), -1);
    EXPECT_EQ(src_peek(&null, buf, 1), -1);
    EXPECT_FALSE(src_eof(&null));
    src_close(&null);
}

// src_peek_line returns the length of the line without its "\n" or "\r\n" and stores it with a
// terminating null. It returns -1 when no line end is found, which includes an empty source and
// text without a newline.
TEST(SourceLines, PeekLine)
{
    std::string long_line(200, 'x');
    struct {
        std::string data;
        // Includes room for the terminating null. With 9, only 8 bytes are searched: a newline at
        // index 7 is found and gives 7, one at index 8 is missed and gives -1.
        size_t      buflen;
        ssize_t     result;
        std::string line;
    } cases[] = {
      {"abc\r\ndef", 16, 3, "abc"},
      {"abc\ndef", 16, 3, "abc"},
      {"\nrest", 16, 0, ""},
      {"\r\n", 16, 0, ""},
      {std::string(100, 'a'), 1024, -1, ""},
      {long_line + "\n", 1024, 200, long_line},
      // the '\n' must lie within len - 1 bytes
      {"abcdefgh\n", 9, -1, ""},
      {"abcdefg\n", 9, 7, "abcdefg"},
      {"", 16, -1, ""},
    };
    for (const auto &c : cases) {
        pgp_source_t src;
        ASSERT_EQ(init_mem_src(&src, c.data.data(), c.data.size(), false), VYK_SUCCESS);
        // Filled with '#' so that a missing terminating null shows up as extra characters in the
        // line.
        std::vector<char> buf(c.buflen, '#');
        EXPECT_EQ(src_peek_line(&src, buf.data(), c.buflen), c.result) << c.data;
        // After -1 the content of the buffer is not specified by this test, so only the result
        // counts.
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buf.data()), c.line);
        }
        // nothing was consumed
        EXPECT_EQ(src.readb, 0u);
        src_close(&src);
    }
}

// src_skip_eol takes one line ending at the current position or nothing at all. A '\r' counts only
// with a '\n' right behind it, so "\rx" and a lone "\r" leave readb at 0.
TEST(SourceLines, SkipEol)
{
    struct {
        const char *data;
        bool        skipped;
        uint64_t    consumed;
    } cases[] = {{"\nx", true, 1}, {"\r\nx", true, 2}, {"\rx", false, 0}, {"\r", false, 0},
                 {"x\n", false, 0}, {"", false, 0}};
    for (const auto &c : cases) {
        pgp_source_t src;
        ASSERT_EQ(init_mem_src(&src, c.data, strlen(c.data), false), VYK_SUCCESS);
        EXPECT_EQ(src_skip_eol(&src), c.skipped) << c.data;
        EXPECT_EQ(src.readb, c.consumed) << c.data;
        src_close(&src);
    }
}

TEST(SourceFile, OpenErrors)
{
    TempDir      tmp;
    pgp_source_t src;
    struct {
        std::string  path;
        vyk_result_t result;
        std::string  log;
    } cases[] = {
      {tmp.file("missing"), VYK_ERROR_READ, "can't stat '" + tmp.file("missing") + "'"},
      {tmp.path(), VYK_ERROR_BAD_PARAMETERS, "source is directory"},
    };
    // The message is checked along with the result because a missing file and an unreadable one
    // both return VYK_ERROR_READ; only the log tells stat from open.
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_file_src(&src, c.path.c_str()), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
    }
    // Root can open a file whatever its permission bits are, so the check would fail there.
    if (geteuid() != 0) {
        write_file(tmp.file("locked"), "x");
        chmod(tmp.file("locked").c_str(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_file_src(&src, tmp.file("locked").c_str()), VYK_ERROR_READ);
        EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "can't open '"));
    }
}

TEST(SourceMemory, CollectsWholeSource)
{
    TempDir tmp;
    // across several 4096-byte pieces, and an empty file
    for (size_t len : {0, 1, 4096, 10000}) {
        std::vector<uint8_t> data = pattern(len);
        write_file(tmp.file("f"), std::string(data.begin(), data.end()));
        pgp_source_t src;
        ASSERT_EQ(file_to_mem_src(&src, tmp.file("f").c_str()), VYK_SUCCESS);
        EXPECT_EQ(src.type, PGP_STREAM_MEMORY);
        EXPECT_EQ(src.size, len);
        // An empty source may have no memory at all, so its pointer is not compared.
        if (len) {
            EXPECT_EQ(memcmp(mem_src_get_memory(&src), data.data(), len), 0);
        }
        src_close(&src);
    }

    RecordingSource layer;
    layer.data = pattern(10000);
    // Lies inside the second 4096-byte piece, so the failure comes when part of the data has
    // already been collected.
    layer.fail_at = 5000;
    pgp_source_t failing, src;
    layer.init(&failing, false);
    EXPECT_EQ(read_mem_src(&src, &failing), VYK_ERROR_READ);
    src_close(&failing);

    testing::internal::CaptureStderr();
    // The layer source is not of the memory kind, so the call logs and returns nullptr instead of
    // treating its param as memory.
    EXPECT_EQ(mem_src_get_memory(&failing), nullptr);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "wrong function call"));
}

// Writes are combined into 32768-byte blocks; larger single writes pass whole.
TEST(DestCache, WriteCombining)
{
    // Traced for {100, 40000}: 100 bytes wait in the cache, 32668 of the next write fill it up to
    // one 32768-byte block, and the remaining 7332 wait for the finish. For {100, 100000} the
    // remainder is 67332, more than a block, so it goes through whole. With an empty cache 32769
    // bytes pass untouched.
    struct {
        std::vector<size_t> writes;
        std::vector<size_t> blocks; // seen by the layer, including the final flush
    } cases[] = {
      {{10000, 10000, 10000, 10000}, {32768, 7232}},
      {{32768}, {32768}},
      {{32769}, {32769}},
      {{1, 32768}, {32768, 1}},
      {{100, 40000}, {32768, 7332}},
      {{100, 100000}, {32768, 67332}},
      {{5, 0, 5}, {10}},
    };
    for (const auto &c : cases) {
        RecordingDest rec;
        pgp_dest_t    dst;
        rec.init(&dst);
        size_t               total = 0;
        std::vector<uint8_t> expect;
        for (size_t w : c.writes) {
            // Builds the pattern from offset 0 and drops what earlier writes covered, so all
            // writes together form one continuous pattern and a swapped block is noticed.
            std::vector<uint8_t> data = pattern(total + w);
            data.erase(data.begin(), data.begin() + total);
            dst_write(&dst, data.data(), w);
            expect.insert(expect.end(), data.begin(), data.end());
            total += w;
        }
        // Sends the last partial block on, so it has to come before the blocks are compared.
        EXPECT_EQ(dst_finish(&dst), VYK_SUCCESS);
        EXPECT_EQ(rec.blocks, c.blocks);
        EXPECT_EQ(rec.data, expect);
        EXPECT_EQ(dst.writeb, total);
        dst_close(&dst, false);
    }
}

// The first failure sticks: later writes and the finish report it and reach nothing.
TEST(DestCache, FirstErrorSticks)
{
    RecordingDest rec;
    rec.fail = true;
    pgp_dest_t dst;
    rec.init(&dst);
    // Static because a lambda stored in a plain function pointer cannot capture locals.
    static bool finished;
    // A static is initialised only once, so it is reset here for repeated runs in the same
    // process.
    finished = false;
    dst.finish = [](pgp_dest_t *) -> vyk_result_t {
        finished = true;
        return VYK_SUCCESS;
    };
    std::vector<uint8_t> big = pattern(40000);
    // Larger than the cache, so it reaches the layer at once. A small write would only be cached
    // and its failure would show up later.
    dst_write(&dst, big.data(), big.size());
    EXPECT_EQ(dst.werr, VYK_ERROR_WRITE);
    dst_write(&dst, big.data(), 10);
    dst_write(&dst, big.data(), big.size());
    EXPECT_EQ(rec.blocks.size(), 1u);
    // The stored error is returned, and the destination counts as finished although its finish
    // hook was not called.
    EXPECT_EQ(dst_finish(&dst), VYK_ERROR_WRITE);
    EXPECT_TRUE(dst.finished);
    // Only the first finish reports the error; a second call finds the destination finished and
    // returns success. Callers must keep the first result.
    EXPECT_EQ(dst_finish(&dst), VYK_SUCCESS);
    EXPECT_FALSE(finished);
    dst_close(&dst, true);
}

TEST(DestCache, FinishRunsOnceAndCloseFinishes)
{
    static int finishes;
    static int closes;
    finishes = closes = 0;
    RecordingDest rec;
    pgp_dest_t    dst;
    rec.init(&dst);
    dst.finish = [](pgp_dest_t *) -> vyk_result_t {
        finishes++;
        return VYK_SUCCESS;
    };
    dst.close = [](pgp_dest_t *, bool) { closes++; };
    dst_write(&dst, "abc", 3);
    // Closing without discard finishes first, which also writes out the three cached bytes.
    dst_close(&dst, false);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(rec.data.size(), 3u);

    // discarding closes without finishing, and cached bytes are not written
    RecordingDest rec2;
    // Sets dst up anew. The close hook is not installed this time, so only finishes is checked
    // after the second close.
    rec2.init(&dst);
    dst.finish = [](pgp_dest_t *) -> vyk_result_t {
        finishes++;
        return VYK_SUCCESS;
    };
    dst_write(&dst, "abc", 3);
    dst_close(&dst, true);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(rec2.blocks.empty());
}

TEST(DestCache, PrintfCutsLongText)
{
    pgp_dest_t dst;
    ASSERT_EQ(init_mem_dest(&dst, nullptr, 0), VYK_SUCCESS);
    dst_printf(&dst, "%s-%d", "ab", 7);
    // "ab-7" is four bytes; the terminating null is not written.
    EXPECT_EQ(dst.writeb, 4u);
    std::string long_text(2000, 'z');
    testing::internal::CaptureStderr();
    dst_printf(&dst, "%s", long_text.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "too long dst_printf"));
    // A single newline means one log line for the whole call.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // 1023 characters of the long text are kept and the other 977 are dropped.
    EXPECT_EQ(dst.writeb, 4u + 1023u);
    EXPECT_EQ(std::string((char *) mem_dest_get_memory(&dst), dst.writeb),
              "ab-7" + long_text.substr(0, 1023));
    dst_close(&dst, true);
}

TEST(DestMemory, GrowsInPages)
{
    pgp_dest_t dst;
    ASSERT_EQ(init_mem_dest(&dst, nullptr, 0), VYK_SUCCESS);
    // Memory destinations bypass the write cache, so every write shows in the allocation
    // immediately.
    EXPECT_TRUE(dst.no_cache);
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst.param;
    dst_write(&dst, "x", 1);
    // Twice one byte is 2, which rounds up to a single 4096-byte page.
    EXPECT_EQ(param->allocated, 4096u);
    std::vector<uint8_t> data = pattern(10000);
    // Needs 10001 bytes in total; doubled that is 20002, and five pages of 4096 make 20480.
    dst_write(&dst, data.data(), data.size());
    // twice the 10001 bytes needed, in whole pages
    EXPECT_EQ(param->allocated, 20480u);
    EXPECT_EQ(dst.writeb, 10001u);
    // The pointer is fetched after the write, since growing may move the memory. The offset of 1
    // skips the 'x', which must have survived the growth.
    EXPECT_EQ(memcmp((uint8_t *) mem_dest_get_memory(&dst) + 1, data.data(), data.size()), 0);

    // Hands the memory over to the caller, who must release it with free().
    uint8_t *own = (uint8_t *) mem_dest_own_memory(&dst);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own[0], 'x');
    EXPECT_EQ(memcmp(own + 1, data.data(), data.size()), 0);
    dst_close(&dst, true); // must not free what was handed over
    free(own);
}

TEST(DestMemory, Limits)
{
    // an own buffer limited to 100 bytes
    pgp_dest_t dst;
    ASSERT_EQ(init_mem_dest(&dst, nullptr, 100), VYK_SUCCESS);
    std::vector<uint8_t> data = pattern(101);
    dst_write(&dst, data.data(), 100);
    EXPECT_EQ(dst.werr, VYK_SUCCESS);
    // The limit wins over whole pages: 100 bytes are allocated, not 4096.
    EXPECT_EQ(((pgp_dest_mem_param_t *) dst.param)->allocated, 100u);
    testing::internal::CaptureStderr();
    dst_write(&dst, data.data() + 100, 1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "attempt to alloc more then allowed"));
    // dst_write gives no result here, so a refused write is seen only in werr.
    EXPECT_EQ(dst.werr, VYK_ERROR_OUT_OF_MEMORY);
    dst_close(&dst, true);

    // the caller's buffer is filled but never replaced
    uint8_t buf[8] = {0};
    ASSERT_EQ(init_mem_dest(&dst, buf, sizeof(buf)), VYK_SUCCESS);
    dst_write(&dst, "12345678", 8);
    EXPECT_EQ(dst.werr, VYK_SUCCESS);
    EXPECT_EQ(mem_dest_get_memory(&dst), buf);
    testing::internal::CaptureStderr();
    dst_write(&dst, "9", 1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "attempt to alloc more then allowed"));
    EXPECT_EQ(dst.werr, VYK_ERROR_OUT_OF_MEMORY);
    // The write that did not fit must leave the earlier bytes alone.
    EXPECT_EQ(memcmp(buf, "12345678", 8), 0);
    // The stack buffer could not be passed to free(), so the caller gets a heap copy. That way the
    // result can be freed whichever memory the destination used, and it works even after the
    // failed write.
    char *copy = (char *) mem_dest_own_memory(&dst);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE((void *) copy, (void *) buf);
    EXPECT_EQ(memcmp(copy, "12345678", 8), 0);
    free(copy);
    dst_close(&dst, true);

    // with discard_overflow, what does not fit is dropped but counted
    ASSERT_EQ(init_mem_dest(&dst, buf, 4), VYK_SUCCESS);
    mem_dest_discard_overflow(&dst, true);
    dst_write(&dst, "abc", 3);
    // Only 'd' still fits into the 4-byte limit; "ef" and the whole next write are dropped.
    dst_write(&dst, "def", 3);
    dst_write(&dst, "ghi", 3);
    EXPECT_EQ(dst.werr, VYK_SUCCESS);
    // writeb counts what was offered, so with this option it can exceed the number of bytes
    // stored.
    EXPECT_EQ(dst.writeb, 9u);
    // "5678" is left from the earlier use of the buffer and proves that nothing was written past
    // the limit.
    EXPECT_EQ(memcmp(buf, "abcd5678", 8), 0);
    dst_close(&dst, true);
}

TEST(DestMemory, WrongKind)
{
    pgp_dest_t dst;
    ASSERT_EQ(init_null_dest(&dst), VYK_SUCCESS);
    dst_write(&dst, "abc", 3);
    EXPECT_EQ(dst.writeb, 3u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mem_dest_get_memory(&dst), nullptr);
    EXPECT_EQ(mem_dest_own_memory(&dst), nullptr);
    mem_dest_discard_overflow(&dst, true);
    std::string err = testing::internal::GetCapturedStderr();
    size_t      n = 0;
    // Stepping p past each match keeps the search from finding the same one again. Three matches
    // are expected, one for each call above.
    for (size_t p = 0; (p = err.find("wrong function call", p)) != std::string::npos; p++) {
        n++;
    }
    EXPECT_EQ(n, 3u);
    dst_close(&dst, false);
}

TEST(DestFile, CreateAndDiscard)
{
    TempDir    tmp;
    pgp_dest_t dst;
    std::string path = tmp.file("out");
    ASSERT_EQ(init_file_dest(&dst, path.c_str(), false), VYK_SUCCESS);
    dst_write(&dst, "hello", 5);
    dst_close(&dst, false);
    EXPECT_EQ(file_text(path), "hello");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // an overwriting destination that is discarded leaves the old file as it was
    ASSERT_EQ(init_file_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    dst_write(&dst, "x", 1);
    dst_close(&dst, true);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out"}));
    EXPECT_EQ(file_text(path), "hello");

    // an empty directory is replaced when overwriting
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(init_file_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    dst_write(&dst, "y", 1);
    dst_close(&dst, false);
    EXPECT_EQ(file_text(path), "y");
}

TEST(DestFile, OpenErrors)
{
    TempDir tmp;
    write_file(tmp.file("exists"), "old");
    ASSERT_EQ(mkdir(tmp.file("full").c_str(), 0700), 0);
    write_file(tmp.file("full/f"), "");
    std::string long_path = tmp.path() + "/" + std::string(259 - tmp.path().size() - 1, 'a');
    ASSERT_EQ(long_path.size(), 259u);

    struct {
        std::string  path;
        bool         overwrite;
        vyk_result_t result;
        std::string  log;
    } cases[] = {
      {long_path + "b", true, VYK_ERROR_BAD_PARAMETERS, "path too long"},
      {tmp.file("exists"), false, VYK_ERROR_WRITE,
       "file already exists: '" + tmp.file("exists") + "'"},
      {tmp.file("nodir/f"), false, VYK_ERROR_WRITE,
       "failed to create file '" + tmp.file("nodir/f") + "'. Error 2."},
    };
    for (const auto &c : cases) {
        pgp_dest_t dst;
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_file_dest(&dst, c.path.c_str(), c.overwrite), c.result) << c.path;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
    }
    EXPECT_EQ(file_text(tmp.file("exists")), "old");
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"exists", "full"}));

    // a directory that is not empty is not replaced: the move fails, the directory stays
    pgp_dest_t full;
    ASSERT_EQ(init_file_dest(&full, tmp.file("full").c_str(), true), VYK_SUCCESS);
    dst_write(&full, "x", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dst_finish(&full), VYK_ERROR_BAD_STATE);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "failed to remove directory"));
    dst_close(&full, true);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"exists", "full"}));
    EXPECT_EQ(file_text(tmp.file("full/f")), "");

    // 259 characters is still accepted
    pgp_dest_t dst;
    ASSERT_EQ(init_file_dest(&dst, long_path.c_str(), false), VYK_SUCCESS);
    dst_close(&dst, true);
}

TEST(DestTmpFile, RenamedWhenFinished)
{
    TempDir     tmp;
    std::string path = tmp.file("target");
    pgp_dest_t  dst;
    ASSERT_EQ(init_tmpfile_dest(&dst, path.c_str(), false), VYK_SUCCESS);
    std::vector<std::string> names = tmp.entries();
    ASSERT_EQ(names.size(), 1u);
    // The suffix has 15 characters: the 9 of ".vyk-tmp." and 6 more that complete the name.
    EXPECT_EQ(names[0].size(), strlen("target") + 15);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(names[0].rfind("target.vyk-tmp.", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(tmp.file(names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dst_write(&dst, "data", 4);
    // Until this call the data exists only under the temporary name; finishing moves it to the
    // target.
    EXPECT_EQ(dst_finish(&dst), VYK_SUCCESS);
    dst_close(&dst, true); // after the move, discarding has nothing left to remove
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"target"}));
    EXPECT_EQ(file_text(path), "data");

    // an existing target: refused without overwrite, replaced with it
    ASSERT_EQ(init_tmpfile_dest(&dst, path.c_str(), false), VYK_SUCCESS);
    dst_write(&dst, "new", 3);
    testing::internal::CaptureStderr();
    // The existing target was no obstacle when opening; it is found only here, after the data was
    // written.
    EXPECT_EQ(dst_finish(&dst), VYK_ERROR_BAD_STATE);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "target path already exists"));
    dst_close(&dst, false);
    // The refused temporary file is gone too, although the close did not ask for discarding.
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"target"}));
    EXPECT_EQ(file_text(path), "data");

    ASSERT_EQ(init_tmpfile_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    dst_write(&dst, "new", 3);
    // No explicit finish: the close performs it, and with it the move over the old target.
    dst_close(&dst, false);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"target"}));
    EXPECT_EQ(file_text(path), "new");
}

TEST(DestTmpFile, UnfinishedClose)
{
    TempDir     tmp;
    std::string path = tmp.file("target");
    pgp_dest_t  dst;
    // discarded: nothing at all
    ASSERT_EQ(init_tmpfile_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    dst_write(&dst, "data", 4);
    dst_close(&dst, true);
    EXPECT_TRUE(tmp.entries().empty());

    // closed unfinished without discard by a layer: the file stays under its temporary name
    ASSERT_EQ(init_tmpfile_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    // Calls the hook directly, because dst_close would finish first and rename the file.
    dst.close(&dst, false);
    std::vector<std::string> names = tmp.entries();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("target.vyk-tmp.", 0), 0u);

    // a path too long for the suffix
    std::string long_path = tmp.path() + "/" + std::string(259 - 15 - tmp.path().size(), 'a');
    // The path itself has 245 characters, short enough for init_file_dest. The temporary name
    // needs 15 more and comes to 260, one over the limit, so 244 is the longest target path here.
    ASSERT_EQ(long_path.size() + 15, 260u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_tmpfile_dest(&dst, long_path.c_str(), true), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "failed to build file path"));
}

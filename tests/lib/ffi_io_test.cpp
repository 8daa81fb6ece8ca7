// Exported inputs and outputs: memory, files, directories, callbacks, and keeping or
// discarding the output on destroy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vyk/vyk.h"
#include "ffi/ffi-types.h"
#include "bytes.h"
#include "test-utils.h"

namespace {

// Drains the handle's inner source in pieces of up to 1000 bytes until src_read returns 0 (end) or
// a negative value (error). It consumes the input but leaves it to the caller to destroy, so a
// handle gives its data to one call only.
std::string
read_all(vyk_input_t input)
{
    std::string res;
    char        buf[1000];
    ssize_t     n;
    while ((n = src_read(&input->src, buf, sizeof(buf))) > 0) {
        res.append(buf, (size_t) n);
    }
    // An error hides whatever was read before it, so a test comparing with "<error>" can't tell a
    // failure at the first byte from one halfway through.
    return n < 0 ? "<error>" : res;
}

// Context for the input callbacks: serves data from pos onwards and counts calls of close. The
// library keeps a pointer to it until the input is destroyed, so the Reader has to outlive the
// input.
struct Reader {
    std::string data;
    size_t      pos = 0;
    bool        fail = false;
    int         closed = 0;

    static ssize_t
    read(void *ctx, void *buf, size_t len)
    {
        Reader *r = (Reader *) ctx;
        if (r->fail) {
            return -1;
        }
        // pos never passes data.size(), so the subtraction can't wrap. Once all is served the
        // result is 0, which tells the library that the input has ended.
        size_t n = std::min(len, r->data.size() - r->pos);
        memcpy(buf, r->data.data() + r->pos, n);
        r->pos += n;
        return (ssize_t) n;
    }
    static void
    close(void *ctx)
    {
        ((Reader *) ctx)->closed++;
    }
};

// Context for the output callbacks: keeps the size of each block as well as the joined bytes, so a
// test can check how the library cuts up its output. The close callback records whether the output
// was discarded.
struct Writer {
    std::vector<size_t> blocks;
    std::string         data;
    bool                fail = false;
    int                 closed = 0;
    bool                discard = false;

    static bool
    write(void *ctx, const void *buf, size_t len)
    {
        Writer *w = (Writer *) ctx;
        // The block is recorded before the answer is given, so a refused block is still counted.
        // CallbackBlocks relies on this to show that a failed output calls its writer just once.
        w->blocks.push_back(len);
        w->data.append((const char *) buf, len);
        return !w->fail;
    }
    static void
    close(void *ctx, bool discard)
    {
        ((Writer *) ctx)->closed++;
        ((Writer *) ctx)->discard = discard;
    }
};

} // namespace

TEST(FfiInput, FromMemory)
{
    uint8_t     data[] = {'a', 'b', 'c'};
    // Starts as a non-null junk value, so the null check below proves that a refused call clears
    // the caller's handle.
    vyk_input_t input = (vyk_input_t) 1;
    EXPECT_EQ(vyk_input_from_memory(nullptr, data, 3, false), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_input_from_memory(&input, nullptr, 3, false), VYK_ERROR_NULL_POINTER);
    // A length of zero is refused with a code of its own, even though the pointer is valid.
    EXPECT_EQ(vyk_input_from_memory(&input, data, 0, false), VYK_ERROR_SHORT_BUFFER);
    EXPECT_EQ(input, nullptr);

    // a copy does not see later changes to the caller's buffer; a borrowed buffer does
    vyk_input_t copied = nullptr, borrowed = nullptr;
    ASSERT_EQ(vyk_input_from_memory(&copied, data, 3, true), VYK_SUCCESS);
    ASSERT_EQ(vyk_input_from_memory(&borrowed, data, 3, false), VYK_SUCCESS);
    // The change comes after both inputs exist and before either is read, which is what separates
    // the copy ("abc") from the borrowed buffer ("xbc").
    data[0] = 'x';
    EXPECT_EQ(read_all(copied), "abc");
    EXPECT_EQ(read_all(borrowed), "xbc");
    EXPECT_EQ(vyk_input_destroy(copied), VYK_SUCCESS);
    EXPECT_EQ(vyk_input_destroy(borrowed), VYK_SUCCESS);
    EXPECT_EQ(vyk_input_destroy(nullptr), VYK_SUCCESS);
}

TEST(FfiInput, FromPath)
{
    TempDir tmp;
    write_file(tmp.file("f"), "file data");
    vyk_input_t input = nullptr;
    EXPECT_EQ(vyk_input_from_path(nullptr, "x"), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_input_from_path(&input, nullptr), VYK_ERROR_NULL_POINTER);

    ASSERT_EQ(vyk_input_from_path(&input, tmp.file("f").c_str()), VYK_SUCCESS);
    // src_directory is set for directories only; callers can tell the two kinds of input apart by
    // it.
    EXPECT_EQ(input->src_directory, nullptr);
    EXPECT_EQ(read_all(input), "file data");
    vyk_input_destroy(input);

    // a directory input remembers the path, and reading it fails at once
    ASSERT_EQ(vyk_input_from_path(&input, tmp.path().c_str()), VYK_SUCCESS);
    // Stops the test on null, since the next line builds a std::string from this pointer.
    ASSERT_NE(input->src_directory, nullptr);
    EXPECT_EQ(std::string(input->src_directory), tmp.path());
    EXPECT_EQ(read_all(input), "<error>");
    vyk_input_destroy(input);

    // The message goes to stderr, so it is captured to be checked. The input variable still holds
    // the handle destroyed above, so the null check at the end shows that the failed open cleared
    // it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_input_from_path(&input, tmp.file("missing").c_str()), VYK_ERROR_READ);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "can't stat '"));
    EXPECT_EQ(input, nullptr);
}

TEST(FfiInput, FromCallback)
{
    vyk_input_t input = nullptr;
    EXPECT_EQ(vyk_input_from_callback(&input, nullptr, nullptr, nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_input_from_callback(nullptr, Reader::read, nullptr, nullptr),
              VYK_ERROR_NULL_POINTER);

    Reader r;
    // 70003 bytes are more than two 32768-byte cache fills (65536), so reading them back takes
    // several calls of the callback and ends in a partly filled one.
    r.data = std::string(70000, 'q') + "end";
    ASSERT_EQ(vyk_input_from_callback(&input, Reader::read, Reader::close, &r), VYK_SUCCESS);
    // A callback can't tell its length in advance, so the size is marked unknown, and reads go
    // through a cache.
    EXPECT_FALSE(input->src.knownsize);
    ASSERT_NE(input->src.cache, nullptr);
    EXPECT_EQ(read_all(input), r.data);
    // Reaching the end of the data doesn't close the reader; destroying the input does, and
    // exactly once.
    EXPECT_EQ(r.closed, 0);
    vyk_input_destroy(input);
    EXPECT_EQ(r.closed, 1);

    // a failing reader is a read error; no closer is fine
    Reader bad;
    bad.fail = true;
    ASSERT_EQ(vyk_input_from_callback(&input, Reader::read, nullptr, &bad), VYK_SUCCESS);
    EXPECT_EQ(read_all(input), "<error>");
    // The failure stays recorded on the source after the read that met it.
    EXPECT_TRUE(src_error(&input->src));
    vyk_input_destroy(input);

    // a reader claiming more bytes than asked is a read error, not a read past the buffer
    ASSERT_EQ(vyk_input_from_callback(
                &input, [](void *, void *, size_t len) -> ssize_t { return (ssize_t) len + 1; },
                nullptr, nullptr),
              VYK_SUCCESS);
    // read_all asks for 1000 bytes at a time, yet the message speaks of 32768: the callback is
    // asked to fill the whole cache, and its answer of 32769 is measured against that.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_all(input), "<error>");
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "more than the 32768 asked"));
    vyk_input_destroy(input);
}

// The writer sees 32768-byte blocks; larger single writes pass whole; the closer hears whether
// the output was kept.
TEST(FfiOutput, CallbackBlocks)
{
    vyk_output_t output = nullptr;
    EXPECT_EQ(vyk_output_to_callback(&output, nullptr, nullptr, nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_to_callback(nullptr, Writer::write, nullptr, nullptr),
              VYK_ERROR_NULL_POINTER);

    Writer w;
    ASSERT_EQ(vyk_output_to_callback(&output, Writer::write, Writer::close, &w), VYK_SUCCESS);
    std::string expect;
    std::string chunk(1000, 'a');
    // 40 writes of 1000 bytes make 40000: one block of 32768 goes out on the way and 7232 bytes
    // stay buffered.
    for (int i = 0; i < 40; i++) {
        size_t written = 0;
        // written reports the bytes accepted, whether they reached the callback or are still in
        // the buffer.
        ASSERT_EQ(vyk_output_write(output, chunk.data(), chunk.size(), &written), VYK_SUCCESS);
        EXPECT_EQ(written, chunk.size());
        expect += chunk;
    }
    // With 7232 bytes buffered, the first 25536 of these fill the second 32768-byte block, and the
    // remaining 74464 go to the callback in one piece.
    std::string big(100000, 'b');
    ASSERT_EQ(vyk_output_write(output, big.data(), big.size(), nullptr), VYK_SUCCESS);
    expect += big;
    EXPECT_EQ(w.blocks, std::vector<size_t>({32768, 32768, 74464}));
    // Four bytes don't fill a block, so they wait in the buffer until finishing flushes them as a
    // block of their own.
    EXPECT_EQ(vyk_output_write(output, "tail", 4, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_finish(output), VYK_SUCCESS);
    EXPECT_EQ(w.blocks.back(), 4u);
    EXPECT_EQ(w.data, expect + "tail");
    EXPECT_EQ(vyk_output_destroy(output), VYK_SUCCESS);
    EXPECT_EQ(w.closed, 1);
    EXPECT_FALSE(w.discard);

    // a refused block fails the write, and the output is then discarded unfinished
    Writer bad;
    bad.fail = true;
    ASSERT_EQ(vyk_output_to_callback(&output, Writer::write, Writer::close, &bad), VYK_SUCCESS);
    // This succeeds although the writer refuses everything: three bytes are only buffered, so the
    // callback hasn't been asked yet. The large write that follows forces the buffer out and meets
    // the refusal.
    EXPECT_EQ(vyk_output_write(output, "abc", 3, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_write(output, big.data(), big.size(), nullptr), VYK_ERROR_WRITE);
    // The error sticks: even a write small enough to be buffered is refused now, and so is
    // finishing.
    EXPECT_EQ(vyk_output_write(output, "abc", 3, nullptr), VYK_ERROR_WRITE);
    EXPECT_EQ(vyk_output_finish(output), VYK_ERROR_WRITE);
    vyk_output_destroy(output);
    // After the first refusal the callback is never called again, neither by the later write nor
    // by finish or destroy.
    EXPECT_EQ(bad.blocks.size(), 1u);
    EXPECT_TRUE(bad.discard);
}

TEST(FfiOutput, WriteArguments)
{
    vyk_output_t output = nullptr;
    ASSERT_EQ(vyk_output_to_null(&output), VYK_SUCCESS);
    // 77 is a value that no call here would report, so the 0 below must have been written by the
    // library.
    size_t written = 77;
    EXPECT_EQ(vyk_output_write(nullptr, "a", 1, &written), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_write(output, nullptr, 1, &written), VYK_ERROR_NULL_POINTER);
    // A null buffer is accepted when the length is zero; with a length of 1 the same pointer is an
    // error.
    EXPECT_EQ(vyk_output_write(output, nullptr, 0, &written), VYK_SUCCESS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(vyk_output_write(output, "abc", 3, &written), VYK_SUCCESS);
    EXPECT_EQ(written, 3u);
    // The call refused for its null buffer hasn't marked the output as failed.
    EXPECT_TRUE(output->keep);
    EXPECT_EQ(vyk_output_finish(nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_to_null(nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_destroy(output), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_destroy(nullptr), VYK_SUCCESS);
}

TEST(FfiOutput, Memory)
{
    vyk_output_t output = nullptr;
    uint8_t *    buf = nullptr;
    size_t       len = 0;
    EXPECT_EQ(vyk_output_to_memory(nullptr, 0), VYK_ERROR_NULL_POINTER);
    ASSERT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    // Asking for the buffer before anything was written is an error, not an empty result. The
    // capture only keeps the expected log message out of the test's own output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_ERROR_BAD_PARAMETERS);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vyk_output_memory_get_buf(output, nullptr, &len, false), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_memory_get_buf(output, &buf, nullptr, false), VYK_ERROR_NULL_POINTER);

    ASSERT_EQ(vyk_output_write(output, "x", 1, nullptr), VYK_SUCCESS);
    // The first byte already allocates 4096 bytes, so small writes such as the next one need no
    // new allocation.
    EXPECT_EQ(((pgp_dest_mem_param_t *) output->dst.param)->allocated, 4096u);
    ASSERT_EQ(vyk_output_write(output, "yz", 2, nullptr), VYK_SUCCESS);
    // With false the caller borrows the output's own memory, valid only while the output lives and
    // not to be freed. With true, as below, the caller gets a separate buffer and must release it
    // with vyk_buffer_destroy.
    ASSERT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_SUCCESS);
    EXPECT_EQ(std::string((char *) buf, len), "xyz");
    uint8_t *copy = nullptr;
    ASSERT_EQ(vyk_output_memory_get_buf(output, &copy, &len, true), VYK_SUCCESS);
    EXPECT_NE(copy, buf);
    EXPECT_EQ(std::string((char *) copy, len), "xyz");
    vyk_output_destroy(output);
    EXPECT_EQ(std::string((char *) copy, len), "xyz"); // the copy outlives the output
    vyk_buffer_destroy(copy);

    // limited to 100 bytes: the 101st is refused and the output stays failed
    ASSERT_EQ(vyk_output_to_memory(&output, 100), VYK_SUCCESS);
    std::string hundred(100, 'h');
    ASSERT_EQ(vyk_output_write(output, hundred.data(), 100, nullptr), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_output_write(output, "!", 1, nullptr), VYK_ERROR_OUT_OF_MEMORY);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "attempt to alloc more then allowed"));
    EXPECT_FALSE(output->keep);
    // The buffer can still be fetched after the refused write, and holds the 100 bytes accepted
    // before it.
    ASSERT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_SUCCESS);
    EXPECT_EQ(len, 100u);
    vyk_output_destroy(output);

    // other kinds of output have no memory buffer
    ASSERT_EQ(vyk_output_to_null(&output), VYK_SUCCESS);
    // Something is written first, so that the refusal below comes from the kind of output and not
    // from its being empty.
    vyk_output_write(output, "a", 1, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_ERROR_BAD_PARAMETERS);
    testing::internal::GetCapturedStderr();
    vyk_output_destroy(output);
}

// What a file output leaves behind depends on whether it was kept.
TEST(FfiOutput, FileKeptOrDiscarded)
{
    // finish_first tells whether the output is finished explicitly; where it is false, destroying
    // a kept output has to complete the file by itself.
    struct {
        uint32_t flags;
        bool     keep;
        bool     finish_first;
    } cases[] = {
      {0, true, false},
      {0, false, false},
      {VYK_OUTPUT_TEMPFILE, true, false},
      {VYK_OUTPUT_TEMPFILE, true, true},
      {VYK_OUTPUT_TEMPFILE, false, false},
      {VYK_OUTPUT_TEMPFILE | VYK_OUTPUT_OVERWRITE, true, false},
      {VYK_OUTPUT_TEMPFILE | VYK_OUTPUT_OVERWRITE, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " keep " << c.keep);
        // A new directory for each case, so that the listing afterwards shows what this one output
        // left, a stray temporary file included.
        TempDir      tmp;
        std::string  path = tmp.file("out.gpg");
        vyk_output_t output = nullptr;
        ASSERT_EQ(vyk_output_to_file(&output, path.c_str(), c.flags), VYK_SUCCESS);
        ASSERT_EQ(vyk_output_write(output, "payload", 7, nullptr), VYK_SUCCESS);
        // an operation that failed afterwards clears keep
        output->keep = c.keep;
        if (c.finish_first) {
            ASSERT_EQ(vyk_output_finish(output), VYK_SUCCESS);
        }
        vyk_output_destroy(output);
        if (c.keep) {
            // Comparing the whole listing checks two things: the file is under its final name, and
            // no temporary file remains beside it.
            EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out.gpg"}));
            EXPECT_EQ(file_text(path), "payload");
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // The mask drops the file type bits. Output may hold secret keys, so the file must be
            // readable and writable by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_TRUE(tmp.entries().empty());
        }
    }
}

TEST(FfiOutput, DiscardNeverRemovesDevicesOrPipes)
{
    // an output path naming a pipe (as /dev/null names a device) is written through, and neither
    // a discarded output nor a temporary-file output replaces or removes it: it is
    // written directly
    TempDir     tmp;
    std::string fifo = tmp.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end is opened first and without blocking: opening a pipe for writing normally
    // waits for a reader, which would hang this single-threaded test. Nothing is read from it, as
    // the few bytes written fit in the pipe's buffer.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    vyk_output_t output = nullptr;
    ASSERT_EQ(vyk_output_to_file(&output, fifo.c_str(), VYK_OUTPUT_OVERWRITE), VYK_SUCCESS);
    ASSERT_EQ(vyk_output_write(output, "payload", 7, nullptr), VYK_SUCCESS);
    output->keep = false; // as after a failed operation
    vyk_output_destroy(output);
    struct stat st;
    // lstat looks at the directory entry itself, so a link or a regular file put in the pipe's
    // place would be noticed.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    ASSERT_EQ(vyk_output_to_file(&output, fifo.c_str(), VYK_OUTPUT_TEMPFILE | VYK_OUTPUT_OVERWRITE),
              VYK_SUCCESS);
    ASSERT_EQ(vyk_output_write(output, "payload", 7, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_finish(output), VYK_SUCCESS);
    vyk_output_destroy(output);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"pipe"}));
    close(reader);
}

TEST(FfiOutput, FileErrors)
{
    TempDir tmp;
    write_file(tmp.file("exists"), "old");
    // Pads the temporary directory's path, whatever its length, to exactly 260 characters: the
    // separator takes one and the rest are letters. The case cut to 250 characters is refused for
    // another reason, when the temporary file's name is built from it.
    std::string long_path = tmp.path() + "/" + std::string(260 - tmp.path().size() - 1, 'a');
    ASSERT_EQ(long_path.size(), 260u);
    struct {
        std::string  path;
        uint32_t     flags;
        vyk_result_t result;
        std::string  log;
    } cases[] = {
      {tmp.file("new"), 4, VYK_ERROR_BAD_PARAMETERS, "unknown flags"},
      {tmp.file("new"), 0x80000001, VYK_ERROR_BAD_PARAMETERS, "unknown flags"},
      {tmp.file("exists"), 0, VYK_ERROR_WRITE,
       "file already exists: '" + tmp.file("exists") + "'"},
      {long_path, 0, VYK_ERROR_BAD_PARAMETERS, "path too long"},
      {long_path.substr(0, 250), VYK_OUTPUT_TEMPFILE, VYK_ERROR_BAD_PARAMETERS,
       "failed to build file path"},
      {tmp.file("nodir/x"), 0, VYK_ERROR_WRITE, "failed to create file '"},
      {tmp.file("nodir/x"), VYK_OUTPUT_TEMPFILE, VYK_ERROR_WRITE, "failed to create file '"},
    };
    for (const auto &c : cases) {
        // A junk value again, so that the null check proves each refused call clears the handle.
        vyk_output_t output = (vyk_output_t) 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vyk_output_to_file(&output, c.path.c_str(), c.flags), c.result) << c.path;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
        EXPECT_EQ(output, nullptr);
    }
    vyk_output_t output = nullptr;
    EXPECT_EQ(vyk_output_to_file(nullptr, "x", 0), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_to_file(&output, nullptr, 0), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_output_to_path(&output, nullptr), VYK_ERROR_NULL_POINTER);
    // nothing was created or touched
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"exists"}));
    EXPECT_EQ(file_text(tmp.file("exists")), "old");

    // a temporary-file output over an existing target without overwrite fails at finishing,
    // and leaves the target as it was and no temporary file
    ASSERT_EQ(vyk_output_to_file(&output, tmp.file("exists").c_str(), VYK_OUTPUT_TEMPFILE),
              VYK_SUCCESS);
    ASSERT_EQ(vyk_output_write(output, "new", 3, nullptr), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    // The existing target is noticed only here: opening and writing succeeded because the data
    // went to the temporary file.
    EXPECT_EQ(vyk_output_finish(output), VYK_ERROR_BAD_STATE);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "target path already exists"));
    vyk_output_destroy(output);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"exists"}));
    EXPECT_EQ(file_text(tmp.file("exists")), "old");
}

TEST(FfiOutput, ToPath)
{
    TempDir tmp;
    write_file(tmp.file("f"), "old content");
    vyk_output_t output = nullptr;
    // overwrites an existing file
    ASSERT_EQ(vyk_output_to_path(&output, tmp.file("f").c_str()), VYK_SUCCESS);
    // As with inputs, the directory field stays null for a plain file.
    EXPECT_EQ(output->dst_directory, nullptr);
    ASSERT_EQ(vyk_output_write(output, "new", 3, nullptr), VYK_SUCCESS);
    // The output is destroyed without being finished; it is still marked to keep, so destroying it
    // completes the file.
    vyk_output_destroy(output);
    EXPECT_EQ(file_text(tmp.file("f")), "new");

    // a directory output names the directory and writes nothing there
    ASSERT_EQ(vyk_output_to_path(&output, tmp.path().c_str()), VYK_SUCCESS);
    ASSERT_NE(output->dst_directory, nullptr);
    EXPECT_EQ(std::string(output->dst_directory), tmp.path());
    // Writes to a directory output are accepted and dropped, so the listing below still shows only
    // the file from before.
    EXPECT_EQ(vyk_output_write(output, "abc", 3, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_finish(output), VYK_SUCCESS);
    vyk_output_destroy(output);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"f"}));
}

// An armored output hands its keep state to the output it wraps.
TEST(FfiOutput, WrapperPassesKeepOn)
{
    for (bool keep : {true, false}) {
        TempDir      tmp;
        vyk_output_t base = nullptr, wrapper = nullptr;
        ASSERT_EQ(vyk_output_to_file(&base, tmp.file("out").c_str(), 0), VYK_SUCCESS);
        ASSERT_EQ(vyk_output_write(base, "data", 4, nullptr), VYK_SUCCESS);
        // A null output is dressed up as an armored one: the type and the app_ctx pointer to the
        // base are what destroy looks at, so no real armor is needed.
        ASSERT_EQ(vyk_output_to_null(&wrapper), VYK_SUCCESS);
        wrapper->dst.type = PGP_STREAM_ARMORED;
        wrapper->app_ctx = base;
        wrapper->keep = keep;
        // The wrapper must go first, as destroying it writes to the base output through app_ctx.
        vyk_output_destroy(wrapper);
        EXPECT_EQ(base->keep, keep);
        vyk_output_destroy(base);
        // The file survives only if the state was handed on: one entry when kept, none when
        // discarded.
        EXPECT_EQ(tmp.entries().size(), keep ? 1u : 0u);
    }
}

// File outputs write a temporary file beside their target and move it into place only when the
// operation succeeded: a failure leaves the old file exactly as it was, and a symbolic link at
// the path is replaced, never written through.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "vyk/vyk.h"
#include "bytes.h"
#include "ffi-test-helpers.h"
#include "test-utils.h"

namespace {

// Pairs a label for the failure trace with a callable that opens an output at a path. The tests
// that loop over the table run the same checks for every entry, so a new way of opening a
// replacing output needs no more than a new row here.
struct OutputKind {
    const char *                                       name;
    std::function<vyk_result_t(vyk_output_t *, const char *)> make;
};

// Each entry must accept a path that already exists, since the tests put a file or a link there
// before calling make. A row without the overwrite flag would fail at that call, as the last part
// of WithoutOverwriteNothingIsReplaced's first loop shows.
const OutputKind kReplacingOutputs[] = {
  {"to_path", [](vyk_output_t *o, const char *p) { return vyk_output_to_path(o, p); }},
  {"to_file overwrite",
   [](vyk_output_t *o, const char *p) { return vyk_output_to_file(o, p, VYK_OUTPUT_OVERWRITE); }},
  {"to_file overwrite tempfile",
   [](vyk_output_t *o, const char *p) {
       return vyk_output_to_file(o, p, VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE);
   }},
};

// An input that hands out some bytes and then fails, so the operation reading it fails after
// it wrote to its output.
struct FailingReader {
    // Counts down across calls and is never reset, so one reader serves one operation.
    size_t left = 100000;
    static ssize_t
    read(void *ctx, void *buf, size_t len)
    {
        FailingReader *r = (FailingReader *) ctx;
        // The error comes only on the call after the bytes have run out, so the consumer has
        // already received all 100000 of them.
        if (!r->left) {
            return -1;
        }
        // With a len of 32768, three calls return 32768 bytes each, the fourth returns the
        // remaining 1696 and the fifth returns -1.
        size_t n = std::min(len, r->left);
        memset(buf, 'p', n);
        r->left -= n;
        return (ssize_t) n;
    }
};

// Armors either a good input or one that fails part-way into output.
vyk_result_t
armor_into(vyk_output_t output, bool fail)
{
    vyk_input_t   input = nullptr;
    // Declared outside the if because the input holds a pointer to it; it has to live until
    // vyk_input_destroy below.
    FailingReader reader;
    vyk_result_t  ret;
    if (fail) {
        ret = vyk_input_from_callback(&input, FailingReader::read, nullptr, &reader);
    } else {
        static const uint8_t data[] = "new content";
        // The array also holds the terminating zero byte, so 12 - 1 = 11 bytes of text are passed.
        ret = vyk_input_from_memory(&input, data, sizeof(data) - 1, true);
    }
    if (ret) {
        return ret;
    }
    // The output is neither finished nor destroyed here. It stays with the caller, which lets the
    // tests look at the target between the operation and vyk_output_destroy.
    ret = vyk_enarmor(input, output, "message");
    vyk_input_destroy(input);
    return ret;
}

// Uses lstat, so a symbolic link is reported as the link itself and not as the file it points to;
// the S_ISLNK check depends on that. If the call fails, the failure is recorded and the caller
// gets an all-zero struct.
struct stat
stat_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace

TEST(FileOutputReplace, FailureLeavesTheOldFileAsItWas)
{
    for (const auto &kind : kReplacingOutputs) {
        SCOPED_TRACE(kind.name);
        TempDir     tmp;
        std::string path = tmp.file("out");
        write_file(path, "old content");
        // Set explicitly so that the umask has no say, and different from the 0600 a replacement
        // gets, so the mode check at the end would notice a swapped file.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        struct stat before = stat_of(path);

        vyk_output_t output = nullptr;
        ASSERT_EQ(kind.make(&output, path.c_str()), VYK_SUCCESS);
        // while the operation runs, the target is untouched and one temporary file sits beside it
        ASSERT_EQ(vyk_output_write(output, "partial", 7, nullptr), VYK_SUCCESS);
        // The checks by index rely on the names coming back sorted: "out" is a prefix of the
        // temporary name and so sorts before it.
        std::vector<std::string> names = tmp.entries();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "out");
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // prefix has 12 characters and the suffix 6, so the whole name is 18 long.
        EXPECT_EQ(names[1].rfind("out.vyk-tmp.", 0), 0u);
        EXPECT_EQ(names[1].size(), strlen("out.vyk-tmp.") + 6);
        EXPECT_EQ(file_text(path), "old content");

        EXPECT_NE(armor_into(output, true), VYK_SUCCESS);
        vyk_output_destroy(output);
        EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out"}));
        EXPECT_EQ(file_text(path), "old content");
        struct stat after = stat_of(path);
        // Equal content could also come from a rewritten copy; the same inode number shows that
        // the original file was never swapped out.
        EXPECT_EQ(after.st_ino, before.st_ino);
        // The mask drops the file type bits and keeps the permission, set-ID and sticky bits.
        EXPECT_EQ(after.st_mode & 07777, 0644u);
    }
}

TEST(FileOutputReplace, SuccessReplacesTheFileWithOwnerOnlyMode)
{
    for (const auto &kind : kReplacingOutputs) {
        SCOPED_TRACE(kind.name);
        TempDir     tmp;
        std::string path = tmp.file("out");
        write_file(path, "old content");
        // Starts from a mode wider than 0600, so the final mode check proves that the old file's
        // permissions are not carried over.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);

        vyk_output_t output = nullptr;
        ASSERT_EQ(kind.make(&output, path.c_str()), VYK_SUCCESS);
        ASSERT_EQ(armor_into(output, false), VYK_SUCCESS);
        // the old content stays in place until the output is complete
        EXPECT_EQ(file_text(path), "old content");
        // No explicit finish comes before this, so destroying a successful output has to be enough
        // to move the new file into place.
        vyk_output_destroy(output);
        EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out"}));
        EXPECT_EQ(file_text(path).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
    }
}

TEST(FileOutputReplace, SymbolicLinkIsReplacedNotFollowed)
{
    for (const auto &kind : kReplacingOutputs) {
        for (bool fail : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (fail ? " failing" : " succeeding"));
            TempDir     tmp;
            std::string victim = tmp.file("victim");
            std::string path = tmp.file("out");
            write_file(victim, "victim content");
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

            vyk_output_t output = nullptr;
            ASSERT_EQ(kind.make(&output, path.c_str()), VYK_SUCCESS);
            // Compares two truth values: the armoring must succeed exactly when no failure was
            // asked for.
            EXPECT_EQ(armor_into(output, fail) == VYK_SUCCESS, !fail);
            vyk_output_destroy(output);
            EXPECT_EQ(file_text(victim), "victim content");
            EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out", "victim"}));
            struct stat st = stat_of(path);
            // After a failure the link itself must still be there; after a success a regular file
            // has taken its place. The target's content was checked above for both outcomes.
            if (fail) {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            } else {
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(file_text(path).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
            }
        }
    }
}

TEST(FileOutputReplace, WithoutOverwriteNothingIsReplaced)
{
    TempDir     tmp;
    std::string victim = tmp.file("victim");
    write_file(victim, "victim content");
    ASSERT_EQ(symlink(victim.c_str(), tmp.file("link").c_str()), 0);
    // A check that followed links would find nothing behind this one and take the path for free.
    ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);
    // an existing file, a link and a dangling link all count as existing
    for (const char *name : {"victim", "link", "dangling"}) {
        SCOPED_TRACE(name);
        // Starts as a non-null value so that the nullptr check below proves the failing call
        // cleared it.
        vyk_output_t output = (vyk_output_t) 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vyk_output_to_file(&output, tmp.file(name).c_str(), 0), VYK_ERROR_WRITE);
        EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "file already exists"));
        EXPECT_EQ(output, nullptr);
    }

    // a file that appears while the output is written is not replaced by it
    std::string path = tmp.file("late");
    vyk_output_t output = nullptr;
    ASSERT_EQ(vyk_output_to_file(&output, path.c_str(), 0), VYK_SUCCESS);
    ASSERT_EQ(vyk_output_write(output, "mine", 4, nullptr), VYK_SUCCESS);
    // The path was free when the output was opened, so the check made at opening has passed
    // already; the conflict can be noticed only when the output is finished.
    write_file(path, "theirs");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_output_finish(output), VYK_ERROR_BAD_STATE);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "target path already exists"));
    // The handle still has to be destroyed after a failed finish. The listing below then shows
    // that no temporary file remains, and that nothing named "nowhere" was created through the
    // dangling link.
    vyk_output_destroy(output);
    EXPECT_EQ(file_text(path), "theirs");
    EXPECT_EQ(file_text(victim), "victim content");
    EXPECT_EQ(tmp.entries(), std::vector<std::string>({"dangling", "late", "link", "victim"}));
}

TEST(FileOutputReplace, SecretKeyringSavedOverAFileIsOwnerOnly)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS,
              import_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    // 0644 and 0666 are wider than the expected 0600. 0400 denies writing even to the owner, yet
    // saving must work, because a rename needs write permission on the directory and not on the
    // old file.
    for (mode_t old_mode : {0644, 0666, 0400}) {
        // The trace prints the mode in decimal: 420, 438 and 256 for the three values.
        SCOPED_TRACE(old_mode);
        TempDir     tmp;
        std::string path = tmp.file("secring.gpg");
        write_file(path, "old keyring");
        ASSERT_EQ(chmod(path.c_str(), old_mode), 0);
        vyk_output_t output = nullptr;
        ASSERT_EQ(vyk_output_to_path(&output, path.c_str()), VYK_SUCCESS);
        ASSERT_EQ(vyk_save_keys(ffi, "GPG", output, VYK_KEYS_SECRET), VYK_SUCCESS);
        vyk_output_destroy(output);
        EXPECT_EQ(tmp.entries(), std::vector<std::string>({"secring.gpg"}));
        EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
        EXPECT_NE(file_text(path), "old keyring");
    }
}

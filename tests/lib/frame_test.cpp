// Result texts, version encoding, debug switches and the home directory.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "vyk/vyk.h"
#include "base/logging.h"

// Each table row pairs a code with its exact text. The last row is a number with no named
// constant, and it must get the same text as VYK_ERROR_GENERIC, so the text alone can't tell the
// two apart.
TEST(ResultText, NamedAndUnknownCodes)
{
    struct {
        vyk_result_t code;
        const char * text;
    } cases[] = {
      {VYK_SUCCESS, "Success"},
      {VYK_ERROR_BAD_FORMAT, "Bad format"},
      {VYK_ERROR_SHORT_BUFFER, "Buffer too short"},
      {VYK_ERROR_READ, "Error reading file"},
      {VYK_ERROR_NO_SIGNATURES_FOUND, "No signatures found cannot verify"},
      {VYK_ERROR_EOF, "EOF detected"},
      {VYK_ERROR_GENERIC, "Unknown error"},
      {VYK_ERROR_RNG, "Random number generator failure"},
      {VYK_ERROR_SIGNING_FAILED, "Signing failed"},
      {VYK_ERROR_SIGNATURE_EXPIRED, "Signature expired"},
      {0x13000005, "Unknown error"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(vyk_result_to_string(c.code), c.text) << std::hex << c.code;
    }
}

TEST(Version, EncodingAndRange)
{
    // Each part takes 10 bits, major highest: 1.2.3 packs to 1048576 + 2048 + 3 = 1050627.
    EXPECT_EQ(vyk_version_for(1, 2, 3), (1u << 20) + (2u << 10) + 3u);
    testing::internal::CaptureStderr();
    // 1024 is the first value that no longer fits in 10 bits; the call returns 0 and writes a
    // single line to stderr.
    EXPECT_EQ(vyk_version_for(1024, 0, 0), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid version, out of range: 1024.0.0"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // With all bits set, the two above the major field must be masked off: 0xFFFFFFFF >> 20 is
    // 4095, yet the result is 1023.
    EXPECT_EQ(vyk_version_major(0xFFFFFFFF), 1023u);
    EXPECT_EQ(vyk_version_minor(0xFFFFFFFF), 1023u);
    EXPECT_EQ(vyk_version_patch(0xFFFFFFFF), 1023u);
    uint32_t v = vyk_version();
    EXPECT_EQ(std::to_string(vyk_version_major(v)) + "." + std::to_string(vyk_version_minor(v)) +
                "." + std::to_string(vyk_version_patch(v)),
              vyk_version_string());
    std::string full = vyk_version_string_full();
    // "X.Y.Z+gitYYYYMMDD.abcdef0"
    ASSERT_EQ(full.rfind(std::string(vyk_version_string()) + "+git", 0), 0u);
    // After the version come "+git" (4), the date (8), a dot (1) and the hash (7), so "1.2.3"
    // would give 5 + 20 = 25 characters.
    EXPECT_EQ(full.size(), strlen(vyk_version_string()) + 4 + 8 + 1 + 7);
}

TEST(Debug, SwitchesByFileName)
{
    // The switches outlive a single test, so start from an empty table.
    vyk_disable_debug();
    EXPECT_FALSE(vyk_get_debug("x/y/name.cpp"));
    // Directories are dropped both when enabling and when looking up, so a/b/name.cpp also
    // switches on /other/dir/name.cpp.
    EXPECT_EQ(vyk_enable_debug("a/b/name.cpp"), VYK_SUCCESS);
    EXPECT_TRUE(vyk_get_debug("/other/dir/name.cpp"));
    EXPECT_FALSE(vyk_get_debug("other.cpp"));
    // the bare name is the same entry; filling the table to 32 names then fails the 33rd
    EXPECT_EQ(vyk_enable_debug("name.cpp"), VYK_SUCCESS);
    // Starts at 1 because name.cpp already holds one slot.
    for (int i = 1; i < MAX_DEBUG_NAMES; i++) {
        EXPECT_EQ(vyk_enable_debug(("f" + std::to_string(i)).c_str()), VYK_SUCCESS);
    }
    EXPECT_EQ(vyk_enable_debug("one-more"), VYK_ERROR_GENERIC);
    // A full table still accepts a name it holds, so the duplicate check has to come before the
    // capacity check.
    EXPECT_EQ(vyk_enable_debug("f1"), VYK_SUCCESS); // already present
    vyk_disable_debug();
    EXPECT_FALSE(vyk_get_debug("name.cpp"));
    // NULL switches on every file.
    EXPECT_EQ(vyk_enable_debug(NULL), VYK_SUCCESS);
    EXPECT_TRUE(vyk_get_debug("anything.cpp"));
    vyk_disable_debug();
}

TEST(Debug, TracesOnlyWhenSwitchedOnErrorsAlways)
{
    vyk_disable_debug();
    testing::internal::CaptureStderr();
    VYK_DLOG("trace %d", 1);
    VYK_LOG("error %d", 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("trace 1"), std::string::npos);
    EXPECT_NE(err.find("error 2\n"), std::string::npos);
    // rfind at position 0 is a prefix test. TestBody is the method gtest wraps around a test's
    // body.
    EXPECT_EQ(err.rfind("[TestBody() ", 0), 0u);

    vyk_enable_debug(__FILE__);
    testing::internal::CaptureStderr();
    VYK_DLOG("trace %d", 3);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("trace 3\n"), std::string::npos);
    vyk_disable_debug();
}

TEST(HomeDir, ComposedFromHome)
{
    const char *old = getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv; later old only tells whether
    // HOME was set.
    std::string saved = old ? old : "";
    char *      dir = NULL;
    EXPECT_EQ(vyk_get_default_homedir(NULL), VYK_ERROR_NULL_POINTER);
    // A trailing slash must not give a double one in the result.
    for (const char *home : {"/home/a", "/home/a/"}) {
        setenv("HOME", home, 1);
        ASSERT_EQ(vyk_get_default_homedir(&dir), VYK_SUCCESS);
        EXPECT_STREQ(dir, "/home/a/.vyk");
        vyk_buffer_destroy(dir);
    }
    unsetenv("HOME");
    // dir still holds the address freed in the loop, so the failing call itself has to reset it.
    EXPECT_EQ(vyk_get_default_homedir(&dir), VYK_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(dir, nullptr); // no stale pointer left for the caller to free
    if (old) {
        setenv("HOME", saved.c_str(), 1);
    }
    vyk_buffer_destroy(NULL);
}

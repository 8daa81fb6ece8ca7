// Diagnostics through callbacks, and the reason of the last failed call per thread.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "vyk/vyk.h"
#include "test-utils.h"

namespace {

struct Lines {
    std::vector<std::pair<vyk_log_level_t, std::string>> got;
    size_t count(vyk_log_level_t level) const
    {
        size_t n = 0;
        for (const auto &l : got) {
            n += l.first == level;
        }
        return n;
    }
    bool has(const std::string &text) const
    {
        for (const auto &l : got) {
            if (l.second.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

void
collect(void *app_ctx, vyk_log_level_t level, const char *line)
{
    static_cast<Lines *>(app_ctx)->got.emplace_back(level, line);
}

// Loads data as a "GPG" public keyring into ffi.
vyk_result_t
load(vyk_ffi_t ffi, const std::vector<uint8_t> &data)
{
    vyk_input_t in = NULL;
    vyk_result_t ret = vyk_input_from_memory(&in, data.data(), data.size(), false);
    if (ret) {
        return ret;
    }
    ret = vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC);
    vyk_input_destroy(in);
    return ret;
}

const std::vector<uint8_t> garbage = {0x99, 0x00, 0x05, 4, 1, 2};

} // namespace

TEST(LogCallback, ContextLinesReachTheCallbackNotStandardError)
{
    vyk_ffi_t ffi = NULL;
    ASSERT_EQ(vyk_ffi_create(&ffi, "GPG", "GPG"), VYK_SUCCESS);
    Lines lines;
    ASSERT_EQ(vyk_ffi_set_log_callback(ffi, collect, &lines), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_NE(load(ffi, garbage), VYK_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(lines.got.empty());
    EXPECT_EQ(lines.count(VYK_LOG_LEVEL_ERROR), lines.got.size());
    for (const auto &l : lines.got) {
        // whole lines in the library's layout, without the newline
        EXPECT_EQ(l.second.rfind("[", 0), 0u) << l.second;
        EXPECT_EQ(l.second.find('\n'), std::string::npos) << l.second;
    }
    EXPECT_TRUE(lines.has("failed to read keys of format GPG"));

    // every call made with the context logs there, lower layers included: here the dump's
    // refusal of unknown flags, reached through a key handle
    ASSERT_EQ(load(ffi, file_bytes(data_path("gpg/rsa-pub.gpg"))), VYK_SUCCESS);
    vyk_key_handle_t key = NULL;
    ASSERT_EQ(vyk_locate_key(ffi, "userid", "rsa <rsa@example.org>", &key), VYK_SUCCESS);
    ASSERT_NE(key, nullptr);
    char *json = NULL;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_key_packets_to_json(key, false, 0xff00, &json), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lines.has("unknown dump flags: 0xff00"));
    vyk_key_handle_destroy(key);

    // a log descriptor replaces the callback, and no callback at all means standard error
    size_t before = lines.got.size();
    ASSERT_EQ(vyk_ffi_set_log_callback(ffi, NULL, NULL), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_NE(load(ffi, garbage), VYK_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to read keys"), std::string::npos);
    EXPECT_EQ(lines.got.size(), before);
    EXPECT_EQ(vyk_ffi_set_log_callback(NULL, collect, &lines), VYK_ERROR_NULL_POINTER);
    vyk_ffi_destroy(ffi);
}

TEST(LogCallback, ProcessWideCallbackTakesLinesWithoutContext)
{
    Lines lines;
    ASSERT_EQ(vyk_set_log_callback(collect, &lines), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    vyk_ffi_t ffi = NULL;
    EXPECT_EQ(vyk_ffi_create(&ffi, "NOPE", "GPG"), VYK_ERROR_BAD_PARAMETERS);
    // debug traces come with their own level
    ASSERT_EQ(vyk_enable_debug(NULL), VYK_SUCCESS);
    ASSERT_EQ(vyk_ffi_create(&ffi, "GPG", "GPG"), VYK_SUCCESS);
    EXPECT_NE(load(ffi, file_bytes(data_path("gpg/ed25519-pub.gpg"))), VYK_ERROR_NULL_POINTER);
    vyk_disable_debug();
    vyk_ffi_destroy(ffi);
    vyk_set_log_callback(NULL, NULL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lines.has("invalid key store format: NOPE"));
    EXPECT_GT(lines.count(VYK_LOG_LEVEL_ERROR), 0u);
    EXPECT_GT(lines.count(VYK_LOG_LEVEL_DEBUG), 0u);

    // removed again: standard error
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_ffi_create(&ffi, "NOPE", "GPG"), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid key store format"),
              std::string::npos);
}

TEST(LastError, FirstLineOfTheLastFailedCallPerThread)
{
    auto failing_load = [](std::string *message, std::string *after_success) {
        vyk_ffi_t ffi = NULL;
        Lines     quiet;
        if (vyk_ffi_create(&ffi, "GPG", "GPG") || vyk_ffi_set_log_callback(ffi, collect, &quiet)) {
            return;
        }
        if (load(ffi, garbage) != VYK_SUCCESS) {
            *message = vyk_last_error_message();
        }
        // a successful call leaves the reason of the last failure
        size_t count = 0;
        vyk_get_public_key_count(ffi, &count);
        *after_success = vyk_last_error_message();
        vyk_ffi_destroy(ffi);
    };
    auto bad_format = [](std::string *message) {
        vyk_ffi_t ffi = NULL;
        Lines     lines;
        vyk_set_log_callback(NULL, NULL);
        testing::internal::CaptureStderr(); // not thread-safe: only this thread writes to stderr
        if (vyk_ffi_create(&ffi, "KBX", "WRONG") == VYK_ERROR_BAD_PARAMETERS) {
            *message = vyk_last_error_message();
        }
        testing::internal::GetCapturedStderr();
    };

    std::string load_message, load_after, format_message;
    std::thread one(failing_load, &load_message, &load_after);
    one.join();
    std::thread two(bad_format, &format_message);
    two.join();
    EXPECT_NE(load_message.find("] "), std::string::npos) << load_message;
    EXPECT_EQ(load_after, load_message);
    EXPECT_NE(format_message.find("invalid key store format: WRONG"), std::string::npos)
      << format_message;
    EXPECT_EQ(format_message.find("failed to read keys"), std::string::npos);

    EXPECT_EQ(format_message.rfind("[vyk_ffi_create() ", 0), 0u) << format_message;

    // a new thread has no reason yet; a failure without a line gives the result text
    std::string fresh, null_pointer;
    std::thread three([&]() {
        fresh = vyk_last_error_message();
        if (vyk_ffi_create(NULL, "GPG", "GPG") == VYK_ERROR_NULL_POINTER) {
            null_pointer = vyk_last_error_message();
        }
    });
    three.join();
    EXPECT_EQ(fresh, "");
    EXPECT_EQ(null_pointer, "Null pointer");
}

// A keyring of about a thousand keys that holds expired keys and subkeys, revocations and
// third-party certifications loads without a single error line; with debugging on, every
// trace reaches the callback with its level and nothing reaches standard error.
TEST(LogCallback, LargeKeyringLoadIsQuietAndFullyCaptured)
{
    std::vector<uint8_t> one;
    for (const char *name :
         {"gpg/bp256-pub.gpg", "gpg/bp384-pub.gpg", "gpg/bp512-pub.gpg", "gpg/dsa-elg-pub.gpg",
          "gpg/ed25519-pub.gpg", "gpg/k256-pub.gpg", "gpg/p256-pub.gpg", "gpg/p384-pub.gpg",
          "gpg/p521-pub.gpg", "gpg/rsa-pub.gpg", "keyring/bob-pub.gpg", "keyring/expired-key.gpg",
          "keyring/expired-subkey.gpg", "keyring/merge-a.gpg", "keyring/revoked-key.gpg",
          "keyring/revoked-uid-uattr.gpg", "keyring/ring.gpg", "keyring/third-party.gpg",
          "keyring/two-uids.gpg"}) {
        std::vector<uint8_t> part = file_bytes(data_path(name));
        ASSERT_FALSE(part.empty()) << name;
        one.insert(one.end(), part.begin(), part.end());
    }
    std::vector<uint8_t> ring;
    for (int i = 0; i < 40; i++) {
        ring.insert(ring.end(), one.begin(), one.end());
    }

    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        vyk_ffi_t ffi = NULL;
        ASSERT_EQ(vyk_ffi_create(&ffi, "GPG", "GPG"), VYK_SUCCESS);
        Lines lines;
        ASSERT_EQ(vyk_ffi_set_log_callback(ffi, collect, &lines), VYK_SUCCESS);
        if (debug) {
            ASSERT_EQ(vyk_enable_debug("key-signatures.cpp"), VYK_SUCCESS);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(ffi, ring), VYK_SUCCESS);
        std::string err = testing::internal::GetCapturedStderr();
        vyk_disable_debug();
        size_t count = 0;
        EXPECT_EQ(vyk_get_public_key_count(ffi, &count), VYK_SUCCESS);
        EXPECT_GE(count, 30u); // the copies merge into the keys they repeat
        EXPECT_EQ(err, "");
        EXPECT_EQ(lines.count(VYK_LOG_LEVEL_ERROR), 0u);
        if (debug) {
            EXPECT_TRUE(lines.has("key expired"));
            EXPECT_EQ(lines.count(VYK_LOG_LEVEL_DEBUG), lines.got.size());
        } else {
            EXPECT_TRUE(lines.got.empty());
        }
        vyk_ffi_destroy(ffi);
    }
}

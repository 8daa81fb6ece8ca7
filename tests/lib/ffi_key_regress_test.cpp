// Hostile key inputs that once made the key readers misbehave (tests/data/regress/), read through
// every exported key reader: each call ends, refuses what holds no key, and keeps the keys that
// come before the bad packet.
#include <gtest/gtest.h>
#include <string>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "bytes.h"
#include "test-packets.h"

namespace {

vyk_result_t
load_mem(vyk_ffi_t ffi, const bytes &data, const char *format)
{
    vyk_input_t  in = nullptr;
    vyk_result_t ret = vyk_input_from_memory(&in, data.data(), data.size(), false);
    if (!ret) {
        ret = vyk_load_keys(ffi, format, in, VYK_KEYS_PUBLIC);
    }
    vyk_input_destroy(in);
    return ret;
}

} // namespace

// A packet with tag 0 (and the other reserved tags) alone, after a valid key, armored, or inside a
// keybox blob: import and load end, a lone bad packet is BAD_FORMAT with "wrong key tag: <n>", and
// the key before it loads.
TEST(KeyRegress, ReservedTagPacketsEndTheReaders)
{
    struct Case {
        const char *file;
        const char *format; // for vyk_load_keys
        bool        has_key;
        const char *log;
    } const cases[] = {
      {"regress/tag0.bin", "GPG", false, "wrong key tag: 0"},
      {"regress/key-then-tag0.gpg", "GPG", true, "wrong key tag: 0"},
      {"regress/tag0-armored.asc", "GPG", false, "wrong key tag: 0"},
      {"regress/key-then-tag0-armored.asc", "GPG", true, "wrong key tag: 0"},
      {"regress/tag0-in-keybox.kbx", "KBX", false, "does not start with a public key packet"},
      {"regress/key-then-tag0-in-keybox.kbx", "KBX", true, "wrong key tag: 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        bytes data = file_bytes(data_path(c.file));
        ASSERT_FALSE(data.empty());
        {
            Ffi     ffi;
            LogFile log(ffi);
            vyk_result_t ret = load_mem(ffi, data, c.format);
            if (!strcmp(c.format, "KBX")) {
                // a keybox keeps a blob it cannot read and goes on
                EXPECT_EQ(VYK_SUCCESS, ret);
            } else {
                EXPECT_EQ(c.has_key ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT, ret);
            }
            EXPECT_EQ(c.has_key ? 3u : 0u, pub_count(ffi));
            EXPECT_TRUE(contains(log.text(), c.log)) << log.text();
        }
        if (!strcmp(c.format, "GPG")) {
            Ffi          ffi;
            LogFile      log(ffi);
            std::string  json;
            vyk_result_t ret = import_bytes(ffi, std::string(data.begin(), data.end()), VYK_KEYS_PUBLIC, &json);
            EXPECT_EQ(c.has_key ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT, ret) << json;
            EXPECT_EQ(c.has_key ? 3u : 0u, pub_count(ffi));
            EXPECT_TRUE(contains(log.text(), "wrong key tag: 0")) << log.text();
        }
    }

    // the dump and the signature import end as well; a tag-0 packet is no signature
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        bytes data = file_bytes(data_path(c.file));
        Ffi   ffi;
        int   fd = open("/dev/null", O_WRONLY);
        vyk_ffi_set_log_fd(ffi, fd);
        close(fd);
        MemInput in1(std::string(data.begin(), data.end()));
        char *   json = nullptr;
        // the dump describes a tag-0 packet like any other; it only has to end
        vyk_dump_packets_to_json(in1.in, 0, &json);
        vyk_buffer_destroy(json);
        json = nullptr;
        MemInput in2(std::string(data.begin(), data.end()));
        EXPECT_NE(VYK_SUCCESS, vyk_import_signatures(ffi, in2.in, 0, &json));
        vyk_buffer_destroy(json);
    }

    // the same for every reserved or non-key tag and both header forms, old and new
    bytes key = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    for (int tag : {0, 15, 16, 60, 63}) {
        for (bool newfmt : {false, true}) {
            if (!newfmt && (tag > 15)) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "tag " << tag << (newfmt ? " new" : " old"));
            bytes pkt = newfmt ? bytes{(uint8_t)(0xC0 | tag), 0} : bytes{(uint8_t)(0x80 | (tag << 2)), 0};
            std::string want = "wrong key tag: " + std::to_string(tag);
            for (bool after_key : {false, true}) {
                Ffi     ffi;
                LogFile log(ffi);
                bytes   data = after_key ? cat({key, pkt, pkt}) : cat({pkt, pkt});
                EXPECT_EQ(after_key ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT, load_mem(ffi, data, "GPG"));
                EXPECT_EQ(after_key ? 3u : 0u, pub_count(ffi));
                EXPECT_TRUE(contains(log.text(), want)) << log.text();
            }
        }
    }
}

// A keybox blob stating far more key records than it holds is skipped with a log line, and the
// load says how many blobs it skipped.
TEST(KeyRegress, KeyboxBlobWithAbsurdCountIsReported)
{
    Ffi      ffi("KBX", "G10");
    LogFile  log(ffi);
    bytes    data = file_bytes(data_path("regress/kbx-absurd-key-count.kbx"));
    MemInput in(std::string(data.begin(), data.end()));
    EXPECT_EQ(VYK_SUCCESS, vyk_load_keys(ffi, "KBX", in.in, VYK_KEYS_PUBLIC));
    EXPECT_EQ(0u, pub_count(ffi));
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "do not fit in the blob")) << text;
    EXPECT_TRUE(contains(text, "1 of 2 keybox blobs could not be read and were skipped")) << text;
}

// The dump of a small compressed packet stops at the header of the literal packet inside it
// rather than decompressing the literal's 64 MiB body to count it.
TEST(KeyRegress, DumpOfCompressedLiteralStopsAtItsHeader)
{
    bytes data = file_bytes(data_path("regress/bzip2-literal-64mib.gpg"));
    ASSERT_LT(data.size(), 1000u);
    MemInput in(std::string(data.begin(), data.end()));
    char *   json = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_dump_packets_to_json(in.in, 0, &json));
    std::string text = take_text(json);
    EXPECT_TRUE(contains(text, "\"data not read\":true")) << text;
    EXPECT_FALSE(contains(text, "datalen")) << text;
    MemInput  in2(std::string(data.begin(), data.end()));
    MemOutput out;
    ASSERT_EQ(VYK_SUCCESS, vyk_dump_packets_to_output(in2.in, out.out, 0));
    EXPECT_TRUE(contains(out.bytes(), "data bytes: not read (inside compressed data)")) << out.bytes();
}

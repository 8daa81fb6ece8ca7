// Armor after text (a mail, a note before the key block), through every exported entry point
// that looks for armor: the header line is found past up to ARMOR_MAX_LEADING bytes of text, and
// text longer than that is refused with a line saying why.
#include <gtest/gtest.h>
#include <string>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "bytes.h"
#include "packet/armor.h"

namespace {

// Lines of text of about len bytes, as a mail holding a key might start.
std::string
mail_text(size_t len)
{
    std::string text = "From: alice <alice@example.org>\nSubject: my key\n\n";
    while (text.size() < len) {
        text += "Here is my key, please check its fingerprint by phone first - thanks!\n";
    }
    return text.substr(0, len - 1) + "\n";
}

std::string
armored(vyk_input_t in, const char *type)
{
    MemOutput out;
    EXPECT_EQ(VYK_SUCCESS, vyk_enarmor(in, out.out, type));
    return out.bytes();
}

std::string
armored_file(const std::string &name, const char *type)
{
    vyk_input_t in = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_input_from_path(&in, data_path(name).c_str()));
    std::string res = armored(in, type);
    vyk_input_destroy(in);
    return res;
}

// Result of verifying an attached or cleartext-signed message, and its signature count.
vyk_result_t
verify(vyk_ffi_t ffi, const std::string &msg, size_t *sigs, std::string *plain)
{
    MemInput        in(msg);
    MemOutput       out;
    vyk_op_verify_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_create(&op, ffi, in.in, out.out));
    vyk_result_t ret = vyk_op_verify_execute(op);
    *sigs = 0;
    vyk_op_verify_get_signature_count(op, sigs);
    vyk_op_verify_destroy(op);
    *plain = out.bytes();
    return ret;
}

} // namespace

TEST(ArmorLeadingText, EveryEntryPointFindsArmorAfterText)
{
    const std::string pub = file_text(data_path("armor/ed25519-pub.asc"));
    const std::string clear = file_text(data_path("armor/clearsigned.asc"));
    const std::string sig = file_text(data_path("armor/detached.asc"));
    const std::string signed_msg = armored_file("gpg/ed25519-signed.gpg", "message");
    const std::string message = file_text(data_path("gpg/message.txt"));
    ASSERT_FALSE(pub.empty() || clear.empty() || sig.empty() || signed_msg.empty() || message.empty());

    const size_t lens[] = {0, 40, 127, 200, 5000, ARMOR_MAX_LEADING - 1};
    for (size_t len : lens) {
        SCOPED_TRACE(testing::Message() << len << " bytes of text");
        const std::string text = len ? mail_text(len) : "";

        // content guess and key format guess
        {
            MemInput in(text + pub);
            char *   guess = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_guess_contents(in.in, &guess));
            EXPECT_EQ("public key", take_text(guess));
            char *format = nullptr;
            std::string data = text + pub;
            ASSERT_EQ(VYK_SUCCESS, vyk_detect_key_format((const uint8_t *) data.data(), data.size(), &format));
            EXPECT_EQ("GPG", take_text(format));
            MemInput in2(text + clear);
            ASSERT_EQ(VYK_SUCCESS, vyk_guess_contents(in2.in, &guess));
            EXPECT_EQ("cleartext", take_text(guess));
        }
        // dearmor gives the binary key
        {
            MemInput  in(text + pub);
            MemOutput out;
            EXPECT_EQ(VYK_SUCCESS, vyk_dearmor(in.in, out.out));
            EXPECT_EQ(file_text(data_path("gpg/ed25519-pub.gpg")), out.bytes());
        }
        // key import and load
        {
            Ffi         ffi;
            std::string json;
            EXPECT_EQ(VYK_SUCCESS, import_bytes(ffi, text + pub, VYK_KEYS_PUBLIC, &json));
            EXPECT_EQ(3u, pub_count(ffi)) << json;
            Ffi      ffi2;
            MemInput in(text + pub);
            EXPECT_EQ(VYK_SUCCESS, vyk_load_keys(ffi2, "GPG", in.in, VYK_KEYS_PUBLIC));
            EXPECT_EQ(3u, pub_count(ffi2));
        }
        // the message reader: cleartext and armored messages, each with a good signature; the
        // text before a cleartext header is not delivered as signed text
        {
            Ffi ffi;
            ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/ed25519-pub.gpg"), VYK_KEYS_PUBLIC));
            size_t      sigs = 0;
            std::string plain;
            EXPECT_EQ(VYK_SUCCESS, verify(ffi, text + clear, &sigs, &plain));
            EXPECT_EQ(1u, sigs);
            EXPECT_EQ(message, plain.substr(0, message.size()));
            EXPECT_FALSE(len && contains(plain, "From: alice"));
            EXPECT_EQ(VYK_SUCCESS, verify(ffi, text + signed_msg, &sigs, &plain));
            EXPECT_EQ(1u, sigs);
            EXPECT_EQ(message, plain);
        }
        // signature import and the packet dump
        {
            Ffi ffi;
            ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/ed25519-pub.gpg"), VYK_KEYS_PUBLIC));
            MemInput in(text + sig);
            char *   json = nullptr;
            EXPECT_EQ(VYK_SUCCESS, vyk_import_signatures(ffi, in.in, 0, &json));
            EXPECT_TRUE(contains(take_text(json), "\"signer fingerprint\""));
            MemInput in2(text + pub);
            EXPECT_EQ(VYK_SUCCESS, vyk_dump_packets_to_json(in2.in, 0, &json));
            EXPECT_TRUE(contains(take_text(json), "Public Key"));
        }
    }
}

// Past the bound, the armor is not looked for: the calls fail and the log says why.
TEST(ArmorLeadingText, TextPastTheBoundIsRefusedWithAReason)
{
    const std::string pub = file_text(data_path("armor/ed25519-pub.asc"));
    const std::string text = mail_text(ARMOR_MAX_LEADING + 200);
    const std::string reason = "no armor header line within the first " + std::to_string(ARMOR_MAX_LEADING);

    Ffi ffi;
    {
        LogFile     log(ffi);
        std::string json;
        EXPECT_EQ(VYK_ERROR_BAD_FORMAT, import_bytes(ffi, text + pub, VYK_KEYS_PUBLIC, &json));
        EXPECT_EQ(0u, pub_count(ffi));
        EXPECT_TRUE(contains(log.text(), reason)) << log.text();
    }
    {
        LogFile  log(ffi);
        MemInput in(text + pub);
        EXPECT_EQ(VYK_ERROR_BAD_FORMAT, vyk_load_keys(ffi, "GPG", in.in, VYK_KEYS_PUBLIC));
        EXPECT_TRUE(contains(log.text(), reason)) << log.text();
    }
    {
        MemInput  in(text + pub);
        MemOutput out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(VYK_ERROR_BAD_FORMAT, vyk_dearmor(in.in, out.out));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, reason)) << err;
        EXPECT_EQ("", out.bytes());
    }
    {
        MemInput in(text + pub);
        char *   guess = nullptr;
        testing::internal::CaptureStderr();
        ASSERT_EQ(VYK_SUCCESS, vyk_guess_contents(in.in, &guess));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ("unknown", take_text(guess));
    }
}

// Text signatures (type 0x01) from the sign and encrypt operations: line ends hashed as CR LF,
// literal data marked 't', read back by us, gpg and sqop, and theirs read by us.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "op-fixtures.h"
#include "test-utils.h"

namespace {

enum Mode { ATTACHED, DETACHED, ENCRYPT_SIGN };

struct TextCase {
    const char *name;
    std::string data;
    bool        sqop; // sqop reads a lone CR as a line end, gpg and we as data
};

const std::vector<TextCase> kTexts = {
  {"lf", "first  \nsecond\t\n\nlast  ", true},
  {"crlf", "first  \r\nsecond\r\n", true},
  {"mixed", "a \r\nb\nc\r\n\n", true},
  {"lone-cr", "old\rmac\rtext\n", false},
};

// Signs data with the ed25519 fixture, as text or binary.
std::string
sign(OpKeys &keys, Mode mode, const std::string &data, bool text)
{
    MemInput  in(data);
    MemOutput mem;
    KeyHandle key(keys.key("ed25519"));
    if (mode == ENCRYPT_SIGN) {
        vyk_op_encrypt_t op = nullptr;
        EXPECT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_encrypt_add_recipient(op, key.h), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_encrypt_add_signature(op, key.h, nullptr), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_encrypt_set_text_mode(op, text), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_encrypt_execute(op), VYK_SUCCESS);
        vyk_op_encrypt_destroy(op);
        return mem.bytes();
    }
    vyk_op_sign_t op = nullptr;
    if (mode == ATTACHED) {
        EXPECT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
    } else {
        EXPECT_EQ(vyk_op_sign_detached_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
    }
    EXPECT_EQ(vyk_op_sign_add_signature(op, key.h, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_set_text_mode(op, text), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    vyk_op_sign_destroy(op);
    return mem.bytes();
}

// Verifies a message, or a detached signature over data; the first signature's status.
vyk_result_t
verify(OpKeys &keys, const std::string &msg, const std::string *data, std::string *plain = nullptr)
{
    MemInput                  in(msg);
    MemOutput                 mem;
    std::unique_ptr<MemInput> din;
    vyk_op_verify_t           op = nullptr;
    if (data) {
        din.reset(new MemInput(*data));
        EXPECT_EQ(vyk_op_verify_detached_create(&op, keys.ffi, din->in, in.in), VYK_SUCCESS);
    } else {
        EXPECT_EQ(vyk_op_verify_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
    }
    vyk_result_t ret = vyk_op_verify_execute(op);
    size_t       count = 0;
    vyk_op_verify_get_signature_count(op, &count);
    if (!ret && count) {
        vyk_op_verify_signature_t sig = nullptr;
        EXPECT_EQ(vyk_op_verify_get_signature_at(op, 0, &sig), VYK_SUCCESS);
        ret = vyk_op_verify_signature_get_status(sig);
    } else if (!ret) {
        ret = VYK_ERROR_NO_SIGNATURES_FOUND;
    }
    vyk_op_verify_destroy(op);
    if (plain) {
        mem.get(plain);
    }
    return ret;
}

// Every line end as CR LF, as a text signature sees the data.
std::string
crlf(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) {
            out += '\r';
        }
        out += s[i];
    }
    return out;
}

bool
need_peer(const char *name)
{
    if (peer_available(name)) {
        return true;
    }
    EXPECT_FALSE(under_ci()) << name << " is missing";
    return false;
}

} // namespace

// Our text signatures verify here over the data and over the same text with CR LF line ends;
// a binary signature of the same data is a different signature that does not.
TEST(TextSign, TextSignaturesHashLineEndsAsCrLf)
{
    OpKeys keys({"ed25519"});
    for (auto &tc : kTexts) {
        SCOPED_TRACE(tc.name);
        std::string other = crlf(tc.data);
        std::string text = sign(keys, DETACHED, tc.data, true);
        std::string binary = sign(keys, DETACHED, tc.data, false);
        EXPECT_EQ(verify(keys, text, &tc.data), VYK_SUCCESS);
        EXPECT_EQ(verify(keys, text, &other), VYK_SUCCESS);
        EXPECT_EQ(verify(keys, binary, &tc.data), VYK_SUCCESS);
        EXPECT_NE(text, binary);
        if (other != tc.data) {
            EXPECT_EQ(verify(keys, binary, &other), VYK_ERROR_SIGNATURE_INVALID);
        }
        // trailing blanks are part of the text
        std::string trimmed = tc.data;
        size_t      pos = trimmed.find("  ");
        if (pos != std::string::npos) {
            trimmed.erase(pos, 2);
            EXPECT_EQ(verify(keys, text, &trimmed), VYK_ERROR_SIGNATURE_INVALID);
        }
        // attached and encrypted messages store text with CR LF line ends; binary data as it is
        for (Mode mode : {ATTACHED, ENCRYPT_SIGN}) {
            std::string plain;
            EXPECT_EQ(verify(keys, sign(keys, mode, tc.data, true), nullptr, &plain), VYK_SUCCESS);
            EXPECT_EQ(plain, other);
            EXPECT_EQ(verify(keys, sign(keys, mode, tc.data, false), nullptr, &plain), VYK_SUCCESS);
            EXPECT_EQ(plain, tc.data);
        }
    }
}

// gpg reads our text signatures as class 0x01 over literal data marked 't', and we read its
// --textmode signatures.
TEST(TextSign, GpgBothWays)
{
    if (!need_peer("gpg")) {
        GTEST_SKIP() << "gpg missing";
    }
    OpKeys  keys({"ed25519"});
    GpgHome gpg;
    for (auto &tc : kTexts) {
        SCOPED_TRACE(tc.name);
        write_file(gpg.dir.file("data.txt"), tc.data);
        for (Mode mode : {ATTACHED, DETACHED, ENCRYPT_SIGN}) {
            SCOPED_TRACE(mode);
            write_file(gpg.dir.file("msg.pgp"), sign(keys, mode, tc.data, true));
            std::string out, err;
            std::string args = mode == DETACHED ? "--verify " + gpg.dir.file("msg.pgp") + " " +
                                                    gpg.dir.file("data.txt") :
                                                  "--decrypt " + gpg.dir.file("msg.pgp");
            EXPECT_EQ(gpg.run(args, &out, &err), 0) << err;
            EXPECT_NE(err.find("[GNUPG:] GOODSIG"), std::string::npos) << err;
            EXPECT_NE(err.find("[GNUPG:] VALIDSIG"), std::string::npos) << err;
            if (mode != DETACHED) {
                // gpg drops every CR of text data on output
                std::string native = tc.data;
                native.erase(std::remove(native.begin(), native.end(), '\r'), native.end());
                EXPECT_EQ(out, native);
            }
            std::string list;
            gpg.run("--list-packets " + gpg.dir.file("msg.pgp"), &list);
            EXPECT_NE(list.find("sigclass 0x01"), std::string::npos) << list;
            if (mode != DETACHED) {
                EXPECT_NE(list.find("mode t"), std::string::npos) << list;
            }
        }
        std::string sig;
        ASSERT_EQ(gpg.run("--textmode --detach-sign -u " + fixture_fpr("ed25519") + " -o - " +
                            gpg.dir.file("data.txt"),
                          &sig),
                  0);
        EXPECT_EQ(verify(keys, sig, &tc.data), VYK_SUCCESS);
        std::string msg;
        ASSERT_EQ(gpg.run("--textmode --sign -u " + fixture_fpr("ed25519") + " -o - " +
                            gpg.dir.file("data.txt"),
                          &msg),
                  0);
        EXPECT_EQ(verify(keys, msg, nullptr), VYK_SUCCESS);
    }
}

// sqop verifies our text signatures (detached and inline) and we verify its --as=text ones.
TEST(TextSign, SqopBothWays)
{
    if (!need_peer("sqop")) {
        GTEST_SKIP() << "sqop missing";
    }
    OpKeys      keys({"ed25519"});
    TempDir     dir;
    std::string cert = data_path("gpg/ed25519-pub.gpg");
    std::string key = data_path("gpg/ed25519-sec.gpg");
    write_file(dir.file("pw"), "password");
    std::string data = dir.file("data.txt"), sig = dir.file("sig"), msg = dir.file("msg");
    for (auto &tc : kTexts) {
        if (!tc.sqop) {
            continue;
        }
        SCOPED_TRACE(tc.name);
        write_file(data, tc.data);
        std::string out;
        write_file(sig, sign(keys, DETACHED, tc.data, true));
        EXPECT_EQ(run_command("sqop verify " + sig + " " + cert + " <" + data, &out), 0);
        write_file(msg, sign(keys, ATTACHED, tc.data, true));
        out.clear();
        EXPECT_EQ(run_command("sqop inline-verify " + cert + " <" + msg, &out), 0);
        EXPECT_EQ(out, crlf(tc.data));

        std::string theirs;
        ASSERT_EQ(run_command("sqop sign --as=text --with-key-password=" + dir.file("pw") + " " +
                                key + " <" + data,
                              &theirs),
                  0);
        EXPECT_EQ(verify(keys, theirs, &tc.data), VYK_SUCCESS);
        theirs.clear();
        ASSERT_EQ(run_command("sqop inline-sign --as=text --with-key-password=" +
                                dir.file("pw") + " " + key + " <" + data,
                              &theirs),
                  0);
        std::string plain;
        EXPECT_EQ(verify(keys, theirs, nullptr, &plain), VYK_SUCCESS);
        EXPECT_EQ(plain, tc.data);
    }
}

// Through the exported interface: a signature finds its signer although another key shares its
// key ID (loaded before or after it), and session-key packets of hidden recipients (gpg
// --throw-keyids) are tried against every secret key that may decrypt them.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "op-fixtures.h"
#include "colliding-key.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

std::string
key_fpr(vyk_key_handle_t key)
{
    char *fpr = nullptr;
    EXPECT_EQ(vyk_key_get_fprint(key, &fpr), VYK_SUCCESS);
    return take_text(fpr);
}

// A version 3 key sharing the key ID of the gpg fixture rsa (4A4D386C9A923D25).
const bytes &
colliding_rsa_key()
{
    static const bytes key = v3_key_with_keyid(unhex("4A4D386C9A923D25").data(), "rsa <rsa@example.org>");
    return key;
}

vyk_result_t
load_bytes(vyk_ffi_t ffi, const bytes &data)
{
    vyk_input_t  in = nullptr;
    vyk_result_t ret = vyk_input_from_memory(&in, data.data(), data.size(), true);
    if (!ret) {
        ret = vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC);
    }
    vyk_input_destroy(in);
    return ret;
}

TEST(SignerFfi, CollidingKeyIdInEitherLoadOrder)
{
    const std::string data = file_text(data_path("gpg/message.txt"));
    const std::string sig = file_text(data_path("gpg/rsa-detached.sig"));
    for (bool fake_first : {true, false}) {
        SCOPED_TRACE(fake_first ? "colliding key loaded first" : "colliding key loaded last");
        Ffi ffi;
        if (fake_first) {
            ASSERT_EQ(load_bytes(ffi, colliding_rsa_key()), VYK_SUCCESS);
        }
        ASSERT_EQ(load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
        if (!fake_first) {
            ASSERT_EQ(load_bytes(ffi, colliding_rsa_key()), VYK_SUCCESS);
        }
        size_t count = 0;
        ASSERT_EQ(vyk_get_public_key_count(ffi, &count), VYK_SUCCESS);
        ASSERT_EQ(count, 3u); // the colliding key is there beside the primary and its subkey

        MemInput        in(data), sigin(sig);
        vyk_op_verify_t op = nullptr;
        ASSERT_EQ(vyk_op_verify_detached_create(&op, ffi, in.in, sigin.in), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_verify_execute(op), VYK_SUCCESS);
        ASSERT_EQ(vyk_op_verify_get_signature_count(op, &count), VYK_SUCCESS);
        ASSERT_EQ(count, 1u);
        vyk_op_verify_signature_t res = nullptr;
        ASSERT_EQ(vyk_op_verify_get_signature_at(op, 0, &res), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_verify_signature_get_status(res), VYK_SUCCESS);
        KeyHandle signer;
        ASSERT_EQ(vyk_op_verify_signature_get_key(res, signer.out()), VYK_SUCCESS);
        EXPECT_EQ(key_fpr(signer), fixture_fpr("rsa"));
        // the signature handle names the same key: its hashed issuer fingerprint decides
        vyk_signature_handle_t handle = nullptr;
        ASSERT_EQ(vyk_op_verify_signature_get_handle(res, &handle), VYK_SUCCESS);
        KeyHandle issuer;
        EXPECT_EQ(vyk_signature_get_signer(handle, issuer.out()), VYK_SUCCESS);
        ASSERT_NE(issuer.h, nullptr);
        EXPECT_EQ(key_fpr(issuer), fixture_fpr("rsa"));
        vyk_signature_handle_destroy(handle);
        vyk_op_verify_destroy(op);
    }
}

TEST(SignerFfi, HiddenRecipientsTryEverySecretKey)
{
    const std::string text = file_text(data_path("gpg/message.txt"));
    struct Case {
        std::vector<std::string> keys;
        const char *             message;
        vyk_result_t             ret;
        int                      passwords; // keys unlocked on the way
    } cases[] = {
      {{"ed25519"}, "signer/hidden-rsa-ed25519.gpg", VYK_SUCCESS, 1},
      // the other ECDH key is tried first, in keyring order, and refused
      {{"p256", "ed25519"}, "signer/hidden-rsa-ed25519.gpg", VYK_SUCCESS, 2},
      {{"rsa", "ed25519"}, "signer/hidden-rsa-ed25519.gpg", VYK_SUCCESS, 1},
      {{"p256", "dsa-elg"}, "signer/hidden-dsa-elg.gpg", VYK_SUCCESS, 1},
      // no key of the packet's algorithm: none is unlocked
      {{"ed25519"}, "signer/hidden-dsa-elg.gpg", VYK_ERROR_NO_SUITABLE_KEY, 0},
      {{"rsa"}, "signer/hidden-dsa-elg.gpg", VYK_ERROR_NO_SUITABLE_KEY, 0},
      // a key of the packet's algorithm that is not the recipient: tried, and refused
      {{"p256"}, "signer/hidden-rsa-ed25519.gpg", VYK_ERROR_NO_SUITABLE_KEY, 1},
    };
    for (const Case &c : cases) {
        std::string names;
        for (auto &k : c.keys) {
            names += k + " ";
        }
        SCOPED_TRACE(names + c.message);
        OpKeys      keys(c.keys);
        std::string plain;
        vyk_result_t ret = lib_decrypt(keys.ffi, file_text(data_path(c.message)), &plain);
        if (c.ret == VYK_SUCCESS) {
            EXPECT_EQ(ret, VYK_SUCCESS);
            EXPECT_EQ(plain, text);
        } else {
            EXPECT_NE(ret, VYK_SUCCESS);
        }
        EXPECT_EQ(keys.pass.calls, c.passwords);
    }
}

// Signature packets as newer keys make them: version 5 (LibrePGP) and version 6, with a
// version 6 one-pass packet. Only their version matters here: they are not parsed further.
bytes
newer_signature(uint8_t version)
{
    bytes body = version == 5 ? bytes{5, 0x00, 1, 10, 0, 0, 0, 0, 0x12, 0x34, 0x00, 0x08, 0xA5}
                              : cat({{6, 0x00, 27, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 16},
                                     pattern(16, 3), pattern(64, 9)});
    return packet(2, body);
}

bytes
onepass_v6(uint8_t nested)
{
    return packet(4, cat({{6, 0x00, 10, 27, 16}, pattern(16, 3), pattern(32, 5), {nested}}));
}

bytes
onepass_v3(const bytes &keyid, uint8_t palg, uint8_t nested)
{
    return packet(4, cat({{3, 0x00, 10, palg}, keyid, {nested}}));
}

struct VerifyRun {
    vyk_result_t              ret;
    std::vector<vyk_result_t> statuses;
    std::string               output;
};

// Verifies an attached message, or detached signatures over data when data is given.
VerifyRun
verify_with(vyk_ffi_t ffi, const bytes &msg, const std::string *data = nullptr)
{
    VerifyRun       run;
    MemInput        in(std::string(msg.begin(), msg.end()));
    MemOutput       out;
    vyk_op_verify_t op = nullptr;
    std::unique_ptr<MemInput> din;
    if (data) {
        din.reset(new MemInput(*data));
        EXPECT_EQ(vyk_op_verify_detached_create(&op, ffi, din->in, in.in), VYK_SUCCESS);
    } else {
        EXPECT_EQ(vyk_op_verify_create(&op, ffi, in.in, out.out), VYK_SUCCESS);
    }
    run.ret = vyk_op_verify_execute(op);
    size_t count = 0;
    EXPECT_EQ(vyk_op_verify_get_signature_count(op, &count), VYK_SUCCESS);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = nullptr;
        EXPECT_EQ(vyk_op_verify_get_signature_at(op, i, &sig), VYK_SUCCESS);
        run.statuses.push_back(vyk_op_verify_signature_get_status(sig));
    }
    vyk_op_verify_destroy(op);
    run.output = out.bytes();
    return run;
}

TEST(SignerFfi, UnknownSignatureVersionsAreReportedBesideTheRest)
{
    Ffi ffi;
    ASSERT_EQ(load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
    const std::string text = file_text(data_path("gpg/message.txt"));
    // gpg's binary signature over the text is also one over literal data holding it
    const bytes v4 = file_bytes(data_path("gpg/rsa-detached.sig"));
    bytes       broken = v4;
    broken[broken.size() - 5] ^= 0x01;
    const bytes lit = packet(11, cat({{'b', 0, 0, 0, 0, 0}, bytes(text.begin(), text.end())}));
    const bytes rsa_keyid = unhex("4A4D386C9A923D25");
    const bytes v5 = newer_signature(5), v6 = newer_signature(6);
    const vyk_result_t OK = VYK_SUCCESS, NS = VYK_ERROR_NOT_SUPPORTED, BAD = VYK_ERROR_SIGNATURE_INVALID;
    struct Case {
        const char *              name;
        bytes                     msg;
        bool                      detached;
        vyk_result_t              ret;
        std::vector<vyk_result_t> statuses;
    } cases[] = {
      {"version 5 before the data", cat({v5, v4, lit}), false, OK, {NS, OK}},
      {"version 6 before the data", cat({v4, v6, lit}), false, OK, {OK, NS}},
      {"version 6 one-pass", cat({onepass_v6(0), onepass_v3(rsa_keyid, 1, 1), lit, v4, v6}), false, OK, {OK, NS}},
      {"version 3 one-pass of a version 5 signature",
       cat({onepass_v3(pattern(8, 2), 1, 0), onepass_v3(rsa_keyid, 1, 1), lit, v4, v5}),
       false,
       OK,
       {OK, NS}},
      {"only a version 6 signature", cat({v6, lit}), false, OK, {NS}},
      {"detached", cat({v6, v4}), true, OK, {NS, OK}},
      // the rest must hold: an invalid signature beside it still fails the call
      {"broken version 4 beside version 6", cat({broken, v6, lit}), false, BAD, {BAD, NS}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VerifyRun run = verify_with(ffi, c.msg, c.detached ? &text : nullptr);
        EXPECT_EQ(run.ret, c.ret);
        EXPECT_EQ(run.statuses, c.statuses);
        if (!c.detached) {
            // the plaintext is kept exactly when the call succeeds
            EXPECT_EQ(run.output, c.ret == OK ? text : "");
        }
    }
}

} // namespace

// Through the exported interface: a signature finds its signer although another key shares its
// key ID (loaded before or after it), and session-key packets of hidden recipients (gpg
// --throw-keyids) are tried against every secret key that may decrypt them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "op-fixtures.h"
#include "colliding-key.h"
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

} // namespace

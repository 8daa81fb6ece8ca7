// GnuPG key stubs (S2K 101): a primary key exported with gpg --export-secret-subkeys ("gnu-dummy")
// or held on a smartcard ("divert-to-card") has no secret here. Such a key loads and imports with
// its primary public-only and its secret subkeys usable, and goes out again as it came in.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "op-fixtures.h"
#include "bytes.h"
#include "test-packets.h"

namespace {

// The fixture with its primary stub turned into a divert-to-card stub holding a card serial.
bytes
card_stub(const bytes &stub)
{
    bytes out;
    for (auto &p : packet_bodies(stub)) {
        bytes body = p.second;
        if (p.first == PGP_PKT_SECRET_KEY) {
            EXPECT_EQ(body.back(), 1); // "GNU", mode 1
            body.back() = 2;
            body.push_back(16);
            for (uint8_t i = 0; i < 16; i++) {
                body.push_back((uint8_t)(0xd2 + i));
            }
        }
        out = cat({out, packet(p.first, body)});
    }
    return out;
}

bool
have_secret(vyk_key_handle_t key)
{
    bool res = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(key, &res));
    return res;
}

std::string
exported(vyk_key_handle_t key, uint32_t flags)
{
    MemOutput out;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_export(key, out.out, flags));
    return out.bytes();
}

bytes
saved(vyk_ffi_t ffi, uint32_t flags)
{
    MemOutput out;
    EXPECT_EQ(VYK_SUCCESS, vyk_save_keys(ffi, "GPG", out.out, flags));
    std::string s = out.bytes();
    return bytes(s.begin(), s.end());
}

} // namespace

TEST(KeyStub, PrimaryPublicOnlySubkeysUsable)
{
    const bytes       dummy = file_bytes(data_path("dump/ed25519-subkeys-stub.gpg"));
    const std::string message = file_text(data_path("gpg/message.txt"));
    const std::string enc = file_text(data_path("gpg/ed25519-enc.gpg"));
    ASSERT_FALSE(dummy.empty() || message.empty() || enc.empty());
    const std::string fpr = fixture_fpr("ed25519");

    struct Case {
        const char *name;
        bytes       data;
        bool        import; // vyk_import_keys, else vyk_load_keys
    } const cases[] = {
      {"gnu-dummy, loaded", dummy, false},
      {"gnu-dummy, imported", dummy, true},
      {"divert-to-card, loaded", card_stub(dummy), false},
      {"divert-to-card, imported", card_stub(dummy), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ffi           ffi;
        PasswordState pass;
        vyk_ffi_set_pass_provider(ffi, test_password_cb, &pass);
        LogFile     log(ffi);
        std::string in(c.data.begin(), c.data.end());
        if (c.import) {
            std::string json;
            ASSERT_EQ(VYK_SUCCESS, import_bytes(ffi, in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, &json)) << log.text();
            EXPECT_TRUE(contains(json, "\"secret\":\"new\"") || contains(json, "\"secret\": \"new\"")) << json;
        } else {
            MemInput input(in);
            ASSERT_EQ(VYK_SUCCESS, vyk_load_keys(ffi, "GPG", input.in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET))
              << log.text();
        }
        EXPECT_EQ(3u, pub_count(ffi));

        KeyHandle primary;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fpr.c_str(), primary.out()));
        ASSERT_NE(nullptr, primary.h);
        EXPECT_FALSE(have_secret(primary));
        bool pub = false;
        EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(primary, &pub));
        EXPECT_TRUE(pub);
        // no password unlocks a stub; the call says so instead of asking for one
        int calls = pass.calls;
        EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_unlock(primary, nullptr));
        EXPECT_EQ(calls, pass.calls);
        EXPECT_TRUE(contains(log.text(), "GnuPG stub")) << log.text();

        // both subkeys have their secrets: the signing subkey signs, the encryption subkey
        // decrypts what gpg encrypted to it
        KeyHandle sign_sub, enc_sub;
        for (size_t i = 0; i < 2; i++) {
            KeyHandle sub;
            ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(primary, i, sub.out()));
            ASSERT_NE(nullptr, sub.h);
            EXPECT_TRUE(have_secret(sub));
            bool can_sign = false;
            ASSERT_EQ(VYK_SUCCESS, vyk_key_allows_usage(sub, "sign", &can_sign));
            std::swap(can_sign ? sign_sub.h : enc_sub.h, sub.h);
        }
        ASSERT_NE(nullptr, sign_sub.h);
        ASSERT_NE(nullptr, enc_sub.h);
        std::string sig = lib_sign(ffi, sign_sub, message, true);
        ASSERT_FALSE(sig.empty());
        {
            MemInput        data(message), sigin(sig);
            vyk_op_verify_t op = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_detached_create(&op, ffi, data.in, sigin.in));
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_execute(op));
            vyk_op_verify_signature_t vsig = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_get_signature_at(op, 0, &vsig));
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_signature_get_status(vsig));
            vyk_op_verify_destroy(op);
        }
        std::string plain;
        EXPECT_EQ(VYK_SUCCESS, lib_decrypt(ffi, enc, &plain)) << log.text();
        EXPECT_EQ(message, plain);

        // the stub goes out as it came, in an export of the secret key and in a saved keyring
        auto want = packet_bodies(c.data);
        std::string sec = exported(primary, VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS);
        EXPECT_EQ(want, packet_bodies(bytes(sec.begin(), sec.end())));
        EXPECT_EQ(want, packet_bodies(saved(ffi, VYK_KEYS_SECRET)));
    }
}

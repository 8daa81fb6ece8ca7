// A zero-length user ID packet is an empty user ID with its certifications: a key that carries
// one is read, validated through it, and written back with the empty packet unchanged.
#include <gtest/gtest.h>
#include <algorithm>
#include "key-builder.h"
#include "ffi-test-helpers.h"

namespace {

bool
has(const bytes &hay, const bytes &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

TEST(EmptyUserId, ReadValidatedAndWrittenBack)
{
    const bytes empty_uid = {0xCD, 0x00};
    struct Case {
        const char *name;
        bool        named_first; // a named user ID before the empty one
    } const cases[] = {{"only an empty user ID", false}, {"a named and an empty user ID", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey key;
        key.generate();
        if (c.named_first) {
            ASSERT_NE(nullptr, key.certify("alice <alice@example.org>"));
        }
        ASSERT_NE(nullptr, key.certify(""));
        key.add_subkey();
        bytes pub = key.packets();
        ASSERT_TRUE(has(pub, empty_uid));

        // the key store reads and writes it as it came
        Store st;
        ASSERT_EQ(VYK_SUCCESS, st.load(pub));
        ASSERT_EQ(2u, vyk_key_store_get_key_count(st.store));
        EXPECT_EQ(pub, st.save());

        // through the exported interface: the key is valid by the empty user ID's
        // self-certification alone, the user ID reads as an empty text, export keeps it
        Ffi         ffi;
        std::string json;
        ASSERT_EQ(VYK_SUCCESS, import_bytes(ffi, std::string(pub.begin(), pub.end()), VYK_KEYS_PUBLIC, &json));
        EXPECT_TRUE(contains(json, "\"new\"")) << json;
        KeyHandle primary;
        pgp_key_t *pkey = vyk_key_store_get_key(st.store, 0);
        std::string fpr = to_hex(pkey->fingerprint.fingerprint, pkey->fingerprint.length, true);
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fpr.c_str(), primary.out()));
        ASSERT_NE(nullptr, primary.h);
        bool valid = false;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_is_valid(primary, &valid));
        EXPECT_TRUE(valid);
        size_t count = 0;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_count(primary, &count));
        ASSERT_EQ(c.named_first ? 2u : 1u, count);
        char *text = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_at(primary, count - 1, &text));
        EXPECT_EQ("", take_text(text));
        vyk_uid_handle_t uid = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(primary, count - 1, &uid));
        size_t sigs = 0;
        EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(uid, &sigs));
        EXPECT_EQ(1u, sigs);
        bool revoked = true;
        EXPECT_EQ(VYK_SUCCESS, vyk_uid_is_revoked(uid, &revoked));
        EXPECT_FALSE(revoked);
        vyk_uid_handle_destroy(uid);

        MemOutput out;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_export(primary, out.out, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS));
        std::string exported = out.bytes();
        EXPECT_EQ(std::string(pub.begin(), pub.end()), exported);
    }
}

// An empty user ID is read from others' keys, never added by this library.
TEST(EmptyUserId, NotAddedByTheLibrary)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/gina-sec-unprotected.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "gina <gina@example.org>", key.out()));
    ASSERT_NE(nullptr, key.h);
    EXPECT_NE(VYK_SUCCESS, vyk_key_add_uid(key, "", "SHA256", 0, 0, false));
}

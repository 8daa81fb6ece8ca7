// Signature handles hold integers of their own: a handle kept while its key is merged, removed
// and unloaded dumps the same values (the sanitizer build catches a view of freed packets).
#include <gtest/gtest.h>
#include <string>
#include "ffi-test-helpers.h"

namespace {

const char *const kAlice = "DDED090D4A3BA03962DF19A69CCB37602E45FCB0";

std::string
sig_json(vyk_signature_handle_t sig)
{
    char *json = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_packet_to_json(sig, VYK_DUMP_MPI, &json));
    return take_text(json);
}

std::string
key_json(vyk_key_handle_t key)
{
    char *json = nullptr;
    EXPECT_EQ(VYK_SUCCESS,
              vyk_key_to_json(key, VYK_KEY_JSON_SIGNATURES | VYK_KEY_JSON_SIGNATURE_MPIS, &json));
    return take_text(json);
}

} // namespace

TEST(SigViewFfi, SignatureHandlesOutliveMergesRemovalAndUnload)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/merge-a.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, key.out()));
    vyk_uid_handle_t       uid = nullptr;
    vyk_signature_handle_t sig = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(key, 0, &uid));
    ASSERT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &sig));
    const std::string before = sig_json(sig);
    ASSERT_NE(before.find("\"s.raw\""), std::string::npos);
    const std::string key_before = key_json(key);

    // a merge replaces the key's packets and signatures; the key's own dump reads the new ones
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/third-party.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    EXPECT_EQ(sig_json(sig), before);
    const std::string key_after = key_json(key);
    EXPECT_NE(key_after, key_before);
    vyk_signature_handle_t again = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &again));
    EXPECT_EQ(sig_json(again), before);

    // removal and unload free the key objects; the handles still dump their own copies
    ASSERT_EQ(VYK_SUCCESS, vyk_key_remove(key, VYK_KEYS_PUBLIC));
    EXPECT_EQ(sig_json(again), before);
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/merge-a.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    EXPECT_EQ(sig_json(sig), before);
    EXPECT_EQ(sig_json(again), before);
    vyk_signature_handle_destroy(again);
    vyk_signature_handle_destroy(sig);
    vyk_uid_handle_destroy(uid);
}

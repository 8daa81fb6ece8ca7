// A key kept unlocked keeps its Botan signing key between signatures: the signatures are the
// ones a key unlocked for each call makes, and locking the key drops what was kept.
#include <gtest/gtest.h>
#include <string>
#include "ffi-test-helpers.h"
#include "ffi/ffi-types.h"
#include "key/pgp-key.h"
#include "keystore/key-store.h"

namespace {

bool
fixture_password(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char buf[], size_t len)
{
    snprintf(buf, len, "password");
    return true;
}

// A detached signature over data at a fixed time; empty when signing fails.
std::string
sign_at(vyk_ffi_t ffi, vyk_key_handle_t key, const std::string &data)
{
    MemInput      in(data);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_detached_create(&op, ffi, in.in, out.out));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_add_signature(op, key, nullptr));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_set_creation_time(op, 1700000000));
    vyk_result_t ret = vyk_op_sign_execute(op);
    vyk_op_sign_destroy(op);
    return ret ? std::string() : out.bytes();
}

// Secret keys of the context holding a kept signing key.
size_t
kept_keys(vyk_ffi_t ffi)
{
    size_t n = 0;
    for (size_t i = 0; i < vyk_key_store_get_key_count(ffi->secring); i++) {
        n += seckey_cache_holds_key(vyk_key_store_get_key(ffi->secring, i)->sec_cache);
    }
    return n;
}

// Unlocks (or locks) the key and all its secret subkeys.
void
set_unlocked(vyk_key_handle_t key, bool unlock)
{
    ASSERT_EQ(VYK_SUCCESS, unlock ? vyk_key_unlock(key, "password") : vyk_key_lock(key));
    size_t count = 0;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &count));
    for (size_t i = 0; i < count; i++) {
        KeyHandle sub;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(key, i, sub.out()));
        ASSERT_EQ(VYK_SUCCESS, unlock ? vyk_key_unlock(sub, "password") : vyk_key_lock(sub));
    }
}

} // namespace

TEST(KeptSigningKey, SignsAsPerCallUnlockAndIsDroppedOnLock)
{
    // RSA and EdDSA keep a Botan key; ECDSA signs as before and keeps nothing
    const struct {
        const char *name;
        size_t      kept;
    } cases[] = {{"rsa", 1}, {"ed25519", 1}, {"p256", 0}};
    const std::string data(1024, 'x');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ffi ffi;
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(std::string("gpg/") + c.name + "-sec.gpg"),
                                         VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
        vyk_identifier_iterator_t it = nullptr;
        const char *              fpr = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_identifier_iterator_create(ffi, &it, "fingerprint"));
        ASSERT_EQ(VYK_SUCCESS, vyk_identifier_iterator_next(it, &fpr));
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fpr, key.out()));
        vyk_identifier_iterator_destroy(it);

        // unlocked for the call by the password callback: nothing is kept
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, fixture_password, nullptr));
        const std::string per_call = sign_at(ffi, key, data);
        ASSERT_FALSE(per_call.empty());
        EXPECT_EQ(0u, kept_keys(ffi));

        // kept unlocked: the same bytes, the first time and from the kept key
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, nullptr, nullptr));
        set_unlocked(key, true);
        EXPECT_EQ(per_call, sign_at(ffi, key, data));
        EXPECT_EQ(c.kept, kept_keys(ffi));
        EXPECT_EQ(per_call, sign_at(ffi, key, data));

        // locked: nothing kept, and no signature without unlocking again
        set_unlocked(key, false);
        EXPECT_EQ(0u, kept_keys(ffi));
        EXPECT_TRUE(sign_at(ffi, key, data).empty());
        EXPECT_EQ(0u, kept_keys(ffi));
        set_unlocked(key, true);
        EXPECT_EQ(per_call, sign_at(ffi, key, data));

        // unloading the keys releases the kept key with them (ASan sees a leak otherwise)
        EXPECT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, VYK_KEYS_SECRET));
    }
}

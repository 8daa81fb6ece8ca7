// Version 3 fingerprints hash n and e without their lengths: a key made by moving the last byte
// of a genuine key's modulus into its exponent has the same fingerprint. The keyrings refuse
// the second of two such keys, however it comes (loaded or imported, public or secret, in one
// input or two), and the genuine key stays the one found by its fingerprint.
#include <gtest/gtest.h>
#include <string>
#include "vyk/vyk.h"
#include "ffi-test-helpers.h"
#include "colliding-key.h"

namespace {

const V3Twins &
twins()
{
    static const V3Twins keys = v3_fingerprint_twins("v3 <v3@example.org>");
    return keys;
}

std::string
str(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

vyk_result_t
load_str(vyk_ffi_t ffi, const std::string &data, uint32_t flags)
{
    MemInput in(data);
    return vyk_load_keys(ffi, "GPG", in.in, flags);
}

size_t
secret_count(vyk_ffi_t ffi)
{
    size_t count = 0;
    EXPECT_EQ(vyk_get_secret_key_count(ffi, &count), VYK_SUCCESS);
    return count;
}

// What a handle found by the shared fingerprint shows: its key ID and whether it has a secret.
struct Found {
    std::string keyid;
    bool        secret = false;
};

Found
find_by_fingerprint(vyk_ffi_t ffi, const std::string &fpr)
{
    Found     f;
    KeyHandle key;
    EXPECT_EQ(vyk_locate_key(ffi, "fingerprint", fpr.c_str(), key.out()), VYK_SUCCESS);
    if (!key.h) {
        return f;
    }
    char *keyid = nullptr;
    EXPECT_EQ(vyk_key_get_keyid(key, &keyid), VYK_SUCCESS);
    f.keyid = take_text(keyid);
    EXPECT_EQ(vyk_key_have_secret(key, &f.secret), VYK_SUCCESS);
    return f;
}

std::string
upper_hex(const bytes &b)
{
    return to_hex(b.data(), b.size(), true);
}

TEST(FingerprintClash, TheSecondKeyIsRefused)
{
    const std::string genuine = str(twins().secret), fake = str(twins().fake);
    const std::string genuine_id = upper_hex(twins().keyid), fake_id = upper_hex(twins().fake_keyid);
    ASSERT_NE(genuine_id, fake_id);
    // the fingerprint both keys have
    std::string fpr;
    {
        Ffi ffi;
        ASSERT_EQ(load_str(ffi, genuine, VYK_KEYS_PUBLIC), VYK_SUCCESS);
        KeyHandle key;
        ASSERT_EQ(vyk_locate_key(ffi, "keyid", genuine_id.c_str(), key.out()), VYK_SUCCESS);
        char *text = nullptr;
        ASSERT_EQ(vyk_key_get_fprint(key, &text), VYK_SUCCESS);
        fpr = take_text(text);
        ASSERT_EQ(fpr.size(), 32u);
    }
    {
        Ffi ffi;
        ASSERT_EQ(load_str(ffi, fake, VYK_KEYS_PUBLIC), VYK_SUCCESS);
        EXPECT_EQ(find_by_fingerprint(ffi, fpr).keyid, fake_id) << "the two keys share a fingerprint";
    }

    enum How { LOAD, IMPORT };
    struct Case {
        const char *name;
        How         how;
        bool        fake_first;
    } cases[] = {
      {"load, genuine first", LOAD, false},
      {"load, fake first", LOAD, true},
      {"import, genuine first", IMPORT, false},
      {"import, fake first", IMPORT, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ffi         ffi;
        const std::string &first = c.fake_first ? fake : genuine;
        const std::string &second = c.fake_first ? genuine : fake;
        auto add = [&](const std::string &data) {
            return c.how == LOAD ? load_str(ffi, data, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET)
                                 : import_bytes(ffi, data, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        };
        ASSERT_EQ(add(first), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        vyk_result_t ret = add(second);
        std::string  log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ret, VYK_ERROR_BAD_PARAMETERS);
        EXPECT_TRUE(contains(log, "refused key " + fpr)) << log;
        size_t count = 0;
        EXPECT_EQ(vyk_get_public_key_count(ffi, &count), VYK_SUCCESS);
        EXPECT_EQ(count, 1u);
        // the key that came first is the one found, and the secret key is kept with its own
        Found found = find_by_fingerprint(ffi, fpr);
        EXPECT_EQ(found.keyid, c.fake_first ? fake_id : genuine_id);
        EXPECT_EQ(found.secret, !c.fake_first);
        EXPECT_EQ(secret_count(ffi), c.fake_first ? 0u : 1u);
    }
}

TEST(FingerprintClash, OneInputWithBothKeepsTheFirst)
{
    // the second key of the input cannot join the keyring; its packets are kept as they came
    Ffi ffi;
    ASSERT_EQ(load_str(ffi, str(twins().secret) + str(twins().fake), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
              VYK_SUCCESS);
    size_t count = 0;
    EXPECT_EQ(vyk_get_public_key_count(ffi, &count), VYK_SUCCESS);
    EXPECT_EQ(count, 1u);
    KeyHandle fake;
    EXPECT_EQ(vyk_locate_key(ffi, "keyid", upper_hex(twins().fake_keyid).c_str(), fake.out()), VYK_SUCCESS);
    EXPECT_EQ(fake.h, nullptr);
    KeyHandle genuine;
    EXPECT_EQ(vyk_locate_key(ffi, "keyid", upper_hex(twins().keyid).c_str(), genuine.out()), VYK_SUCCESS);
    bool secret = false;
    ASSERT_NE(genuine.h, nullptr);
    EXPECT_EQ(vyk_key_have_secret(genuine, &secret), VYK_SUCCESS);
    EXPECT_TRUE(secret);
}

} // namespace

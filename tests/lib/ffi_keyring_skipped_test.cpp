// Keys of a keyring that cannot be read survive a load and save through the exported interface;
// the bytes of an unreadable secret key go back only to the secret keyring.
#include <gtest/gtest.h>
#include <algorithm>
#include "ffi-test-helpers.h"
#include "bytes.h"
#include "test-packets.h"

namespace {

// Writes the keyrings chosen by flags to a memory output in GPG format and returns the bytes. The
// checks are EXPECTs, so a failed call is recorded and the test goes on.
bytes
save(vyk_ffi_t ffi, uint32_t flags)
{
    vyk_output_t out = nullptr;
    EXPECT_EQ(vyk_output_to_memory(&out, 0), VYK_SUCCESS);
    EXPECT_EQ(vyk_save_keys(ffi, "GPG", out, flags), VYK_SUCCESS);
    uint8_t *buf = nullptr;
    size_t   len = 0;
    EXPECT_EQ(vyk_output_memory_get_buf(out, &buf, &len, false), VYK_SUCCESS);
    // Copied while the output still exists, since it is destroyed on the next line.
    bytes res(buf, buf + len);
    vyk_output_destroy(out);
    return res;
}

// An empty needle is found in any input, so callers must pass real bytes.
bool
has(const bytes &hay, const bytes &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

vyk_result_t
load(vyk_ffi_t ffi, const bytes &data, uint32_t flags)
{
    vyk_input_t in = nullptr;
    vyk_result_t ret = vyk_input_from_memory(&in, data.data(), data.size(), false);
    if (!ret) {
        ret = vyk_load_keys(ffi, "GPG", in, flags);
    }
    vyk_input_destroy(in);
    return ret;
}

} // namespace

TEST(FfiKeyringSkipped, UnreadableKeysSavedBackToTheirKeyring)
{
    // a secret key whose S2K specifier is unknown: its secret part cannot be read
    bytes stub = gnu_stub_variant(file_bytes(data_path("keyring/alice-secret-subkeys.gpg")), 102, 1);
    bytes gina = file_bytes(data_path("keyring/gina-sec-unprotected.gpg"));
    bytes bob = file_bytes(data_path("keyring/bob-pub.gpg"));
    bytes odd = cat({packet(6, {4, 0x60, 0, 0, 0, 0x7f, 0x01, 0x02}), packet(13, {'o', 'd', 'd'})});
    ASSERT_FALSE(stub.empty() || gina.empty() || bob.empty());

    Ffi ffi;
    ASSERT_EQ(load(ffi, cat({gina, stub}), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET), VYK_SUCCESS);
    ASSERT_EQ(load(ffi, cat({bob, odd}), VYK_KEYS_PUBLIC), VYK_SUCCESS);
    bytes secret = save(ffi, VYK_KEYS_SECRET);
    bytes pub = save(ffi, VYK_KEYS_PUBLIC);
    EXPECT_TRUE(has(secret, stub));
    EXPECT_FALSE(has(pub, stub));
    EXPECT_TRUE(has(pub, odd));
    EXPECT_FALSE(has(secret, odd));
}

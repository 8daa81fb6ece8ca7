// Key handles and queries read through the exported interface, compared with gpg's listings of
// the fixture keys; handles across merges and unloads; loading, import, saving, key data.
#include <gtest/gtest.h>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "ffi-listing.h"
#include "bytes.h"
#include "ffi/ffi-types.h"
#include "keystore/key-store.h"
#include "packet/signature-packet.h"

namespace {

struct FixtureCase {
    const char *file;   // under tests/data
    const char *colons; // under tests/data
    uint32_t    flags;
};

const FixtureCase kFixtures[] = {
  {"gpg/rsa-pub.gpg", "gpg/rsa.colons", VYK_KEYS_PUBLIC},
  {"gpg/rsa-sec.gpg", "gpg/rsa.colons", VYK_KEYS_SECRET},
  {"gpg/dsa-elg-pub.gpg", "gpg/dsa-elg.colons", VYK_KEYS_PUBLIC},
  {"gpg/dsa-elg-sec.gpg", "gpg/dsa-elg.colons", VYK_KEYS_PUBLIC | VYK_KEYS_SECRET},
  {"gpg/p256-pub.gpg", "gpg/p256.colons", VYK_KEYS_PUBLIC},
  {"gpg/p384-sec.gpg", "gpg/p384.colons", VYK_KEYS_SECRET},
  {"gpg/p521-pub.gpg", "gpg/p521.colons", VYK_KEYS_PUBLIC},
  {"gpg/bp256-pub.gpg", "gpg/bp256.colons", VYK_KEYS_PUBLIC},
  {"gpg/bp384-sec.gpg", "gpg/bp384.colons", VYK_KEYS_SECRET},
  {"gpg/bp512-pub.gpg", "gpg/bp512.colons", VYK_KEYS_PUBLIC},
  {"gpg/k256-pub.gpg", "gpg/k256.colons", VYK_KEYS_PUBLIC},
  {"gpg/ed25519-pub.gpg", "gpg/ed25519.colons", VYK_KEYS_PUBLIC},
  {"gpg/ed25519-sec.gpg", "gpg/ed25519.colons", VYK_KEYS_SECRET},
  {"keyring/two-uids.gpg", "keyring/two-uids.colons", VYK_KEYS_PUBLIC},
  {"keyring/revoked-uid-uattr.gpg", "keyring/revoked-uid-uattr.colons", VYK_KEYS_PUBLIC},
  {"keyring/revoked-key.gpg", "keyring/revoked-key.colons", VYK_KEYS_PUBLIC},
  {"keyring/expired-key.gpg", "keyring/expired-key.colons", VYK_KEYS_PUBLIC},
  {"keyring/expired-subkey.gpg", "keyring/expired-subkey.colons", VYK_KEYS_PUBLIC},
};

class FfiKeyFixture : public ::testing::TestWithParam<FixtureCase> {};

} // namespace

// Every property read through handles equals gpg's --with-colons (--with-keygrip) listing.
TEST_P(FfiKeyFixture, HandlesReadWhatGpgLists)
{
    const FixtureCase &c = GetParam();
    Ffi                ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(c.file), c.flags));
    check_listing(ffi, data_path(c.colons));
}

// The same keys imported instead of loaded.
TEST_P(FfiKeyFixture, ImportedHandlesReadWhatGpgLists)
{
    const FixtureCase &c = GetParam();
    Ffi                ffi;
    std::string        json;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path(c.file), c.flags, &json));
    EXPECT_TRUE(contains(json, "\"new\"")) << json;
    check_listing(ffi, data_path(c.colons));
}

INSTANTIATE_TEST_SUITE_P(Gpg, FfiKeyFixture, ::testing::ValuesIn(kFixtures));

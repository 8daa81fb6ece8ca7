// Signature subpackets with no data in the preferences a key takes from its signatures (found by
// fuzz/run-short.sh on the load_keys target): loading such a key copies nothing from a null text.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "bytes.h"
#include "test-packets.h"

namespace {

// Version 4 certification by an EdDSA key with the given hashed area and a dummy value.
bytes
certification(const bytes &hashed)
{
    bytes body = {0x04, 0x13, 22, 0x08, 0x00, (uint8_t) hashed.size()};
    body.insert(body.end(), hashed.begin(), hashed.end());
    bytes tail = {0x00, 0x00, 0xab, 0xcd, 0x00, 0x08, 0xff, 0x00, 0x08, 0xff};
    body.insert(body.end(), tail.begin(), tail.end());
    return packet(2, body);
}

} // namespace

// Empty preference subpackets (key server, algorithm lists, key server preferences) in the
// signature of a user ID: every exported key reader loads the key.
TEST(KeyRegress, EmptyPreferenceSubpacketsLoad)
{
    auto  pkts = packet_bodies(file_bytes(data_path("gpg/ed25519-pub.gpg")));
    bytes key = packet(pkts.at(0).first, pkts.at(0).second);
    ASSERT_EQ(pkts.at(1).first, 13);
    bytes uid = packet(13, pkts.at(1).second);
    const bytes created = {0x05, 0x02, 0x5f, 0x00, 0x00, 0x00};
    const std::vector<std::pair<const char *, bytes>> cases = {
      {"preferred key server", {0x01, 24}},
      {"preferred symmetric algorithms", {0x01, 11}},
      {"preferred hash algorithms", {0x01, 21}},
      {"preferred compression algorithms", {0x01, 22}},
      {"key server preferences", {0x01, 23}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        bytes hashed = created;
        hashed.insert(hashed.end(), c.second.begin(), c.second.end());
        bytes data = key;
        data.insert(data.end(), uid.begin(), uid.end());
        bytes sig = certification(hashed);
        data.insert(data.end(), sig.begin(), sig.end());
        for (bool import : {false, true}) {
            Ffi         ffi;
            vyk_input_t in = nullptr;
            ASSERT_EQ(vyk_input_from_memory(&in, data.data(), data.size(), false), VYK_SUCCESS);
            vyk_result_t ret = import ? vyk_import_keys(ffi, in, VYK_KEYS_PUBLIC, NULL) :
                                        vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC);
            vyk_input_destroy(in);
            EXPECT_EQ(ret, VYK_SUCCESS);
            size_t count = 0;
            EXPECT_EQ(vyk_get_public_key_count(ffi, &count), VYK_SUCCESS);
            EXPECT_EQ(count, 1U);
        }
    }
}

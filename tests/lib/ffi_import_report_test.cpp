// The import report has an entry for every key read: imported keys with their keyring statuses,
// keys the library skips with "skipped" and the reason. A skipped key does not stop the import;
// an import that adds nothing at all fails with the reason's code.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "bytes.h"
#include "op-fixtures.h"
#include "test-packets.h"

namespace {

typedef std::vector<std::pair<int, bytes>> pkts_t;

pkts_t
fixture_pkts(const std::string &name)
{
    return packet_bodies(file_bytes(data_path(name)));
}

struct Entry {
    std::string fp, pub, sec, reason;
};

std::vector<Entry>
entries(const std::string &json)
{
    std::vector<Entry> res;
    json_object *      doc = json_tokener_parse(json.c_str());
    json_object *      arr = NULL;
    EXPECT_TRUE(doc && json_object_object_get_ex(doc, "keys", &arr)) << json;
    for (size_t i = 0; arr && i < json_object_array_length(arr); i++) {
        json_object *e = json_object_array_get_idx(arr, i);
        Entry        out;
        json_object *v = NULL;
        auto         get = [&](const char *name) {
            return json_object_object_get_ex(e, name, &v) ? std::string(json_object_get_string(v)) : "";
        };
        out.fp = get("fingerprint");
        out.pub = get("public");
        out.sec = get("secret");
        out.reason = get("reason");
        res.push_back(out);
    }
    json_object_put(doc);
    return res;
}

std::string
lower_fpr(const std::string &name, size_t nth = 0)
{
    std::string fpr = fixture_fpr(name, nth);
    for (char &c : fpr) {
        c = (char) tolower(c);
    }
    return fpr;
}

// The dsa-elg fixture with its DSA public value moved out of the subgroup (y^q != 1).
bytes
bad_dsa_y()
{
    pkts_t pkts = fixture_pkts("gpg/dsa-elg-pub.gpg");
    EXPECT_EQ(PGP_PKT_PUBLIC_KEY, pkts[0].first);
    pkts[0].second.back() ^= 0x01; // y is the last number of the key packet
    return packets_of(pkts);
}

// The dsa-elg fixture with an even ElGamal prime.
bytes
bad_elg_p()
{
    pkts_t pkts = fixture_pkts("gpg/dsa-elg-pub.gpg");
    for (auto &p : pkts) {
        if (p.first == PGP_PKT_PUBLIC_SUBKEY) {
            bytes &b = p.second;
            EXPECT_EQ(PGP_PKA_ELGAMAL, b[5]);
            size_t plen = ((b[6] << 8 | b[7]) + 7) / 8;
            b[8 + plen - 1] ^= 0x01;
        }
    }
    return packets_of(pkts);
}

// The ed25519 fixture whose first subkey packet carries the primary key's own material.
bytes
subkey_as_primary()
{
    pkts_t pkts = fixture_pkts("gpg/ed25519-pub.gpg");
    for (auto &p : pkts) {
        if (p.first == PGP_PKT_PUBLIC_SUBKEY) {
            p.second = pkts[0].second;
            break;
        }
    }
    return packets_of(pkts);
}

// bob's key as a version 5 key packet, which this library does not read.
bytes
unreadable()
{
    pkts_t pkts = fixture_pkts("keyring/bob-pub.gpg");
    pkts[0].second[0] = 5;
    return packets_of(pkts);
}

} // namespace

TEST(ImportReport, EveryKeyReadHasAnEntry)
{
    const bytes ed = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    const bytes p256 = file_bytes(data_path("gpg/p256-pub.gpg"));
    const bytes elg4096 = file_bytes(data_path("dl/dsa-elg4096-pub.gpg"));
    const bytes all = cat({ed, bad_dsa_y(), elg4096, bad_elg_p(), subkey_as_primary(), unreadable(), p256});
    const std::string dsa = lower_fpr("dsa-elg"), dsa_sub = lower_fpr("dsa-elg", 1);

    Ffi         ffi;
    LogFile     log(ffi);
    std::string json;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(ffi, std::string(all.begin(), all.end()), VYK_KEYS_PUBLIC, &json))
      << log.text();
    std::vector<Entry> e = entries(json);
    // in the order read: ed25519 (3 keys), the bad DSA primary and its subkey, the ElGamal-4096
    // key (2), dsa-elg with a bad ElGamal subkey (2), p256 (2); then what the key reader set
    // aside: the unreadable key and the key whose subkey copies its primary
    ASSERT_EQ(13u, e.size()) << json;
    for (size_t i : {0, 1, 2, 5, 6, 7, 9, 10}) {
        SCOPED_TRACE(i);
        EXPECT_EQ("new", e[i].pub);
        EXPECT_EQ("none", e[i].sec);
        EXPECT_EQ("", e[i].reason);
    }
    EXPECT_EQ(lower_fpr("ed25519"), e[0].fp);
    EXPECT_EQ(lower_fpr("p256"), e[9].fp);

    // a DSA key outside its group: skipped, and its subkey with it
    EXPECT_EQ("skipped", e[3].pub);
    EXPECT_EQ("none", e[3].sec);
    EXPECT_EQ("invalid key material", e[3].reason);
    EXPECT_EQ(dsa_sub, e[4].fp);
    EXPECT_EQ("skipped", e[4].pub);
    EXPECT_EQ("its primary key was skipped", e[4].reason);
    // the gpg key with an ElGamal-4096 subkey (a Lim-Lee group) is imported whole: 5 and 6;
    // the same DSA key again, now good: "new" (7), its ElGamal subkey with an even p skipped
    EXPECT_EQ(dsa, e[7].fp);
    EXPECT_EQ("skipped", e[8].pub);
    EXPECT_EQ("invalid key material", e[8].reason);
    // the unreadable key (no fingerprint to tell), the key whose subkey is its primary
    EXPECT_EQ("", e[11].fp);
    EXPECT_EQ("skipped", e[11].pub);
    EXPECT_EQ("cannot be read", e[11].reason);
    EXPECT_EQ(lower_fpr("ed25519"), e[12].fp);
    EXPECT_EQ("skipped", e[12].pub);
    EXPECT_EQ("a subkey has the primary key's own material", e[12].reason);
    // each skip has its log line
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "skipping key: invalid key material")) << text;
    EXPECT_TRUE(contains(text, "bytes of key data: cannot be read")) << text;

    // what was imported: 3 + 2 + 1 (dsa-elg without its bad subkey) + 2
    EXPECT_EQ(8u, pub_count(ffi));
    KeyHandle elg;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "elg4096 <elg4096@example.org>", elg.out()));
    ASSERT_NE(nullptr, elg.h);
    bool valid = false;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_valid(elg, &valid));
    EXPECT_TRUE(valid);
}

// An import that adds nothing fails with the code of the first skip's reason, hands out no
// report, and logs the reason.
TEST(ImportReport, NothingImportedFails)
{
    const struct {
        const char * name;
        bytes        data;
        vyk_result_t ret;
        const char * reason;
    } cases[] = {
      {"invalid DSA public value", bad_dsa_y(), VYK_ERROR_BAD_PARAMETERS, "invalid key material"},
      {"subkey with the primary's material", subkey_as_primary(), VYK_ERROR_BAD_FORMAT,
       "a subkey has the primary key's own material"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ffi         ffi;
        LogFile     log(ffi);
        std::string json;
        EXPECT_EQ(c.ret, import_bytes(ffi, std::string(c.data.begin(), c.data.end()), VYK_KEYS_PUBLIC, &json));
        EXPECT_EQ("<null>", json);
        EXPECT_TRUE(contains(log.text(), c.reason)) << log.text();
        EXPECT_EQ(0u, pub_count(ffi));
    }
}

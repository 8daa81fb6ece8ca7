// gpg-made keyrings load into a key store with the validity, revocations, expiry, flags, primary
// user ID, user IDs and subkey links gpg reports, and a store written back lists the same in gpg.
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "test-utils.h"
#include "bytes.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "peer.h"
#include "keystore/key-store-file.h"

namespace {

// Reads key rings and the colon listings gpg printed for them, then checks that the key store
// agrees. A listing is split into records, grouped into one entry per primary key, and each entry
// is looked up in the loaded store by fingerprint and compared field by field. A second test goes
// the other way: it writes the loaded store to a new file and compares gpg's own listing of that
// file with its listing of the fixture. A ring has to be loaded before it is checked or written.
struct StoreHolder {
    vyk_key_store_t *store;
    explicit StoreHolder(const std::string &path = "") : store(vyk_key_store_new(PGP_KEY_STORE_GPG, path.c_str())) {}
    ~StoreHolder() { vyk_key_store_free(store); }
};

std::vector<std::vector<std::string>>
colon_records(const std::string &path)
{
    // Blank lines are dropped because later code reads rec[0] and numbered fields without checking
    // how many there are.
    std::vector<std::vector<std::string>> res;
    std::ifstream                         in(path);
    std::string                           line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            res.push_back(split_fields(line));
        }
    }
    return res;
}

pgp_key_t *
find_by_fp(vyk_key_store_t *store, const std::string &hex)
{
    // The lookup needs raw bytes plus their count: 40 hex digits become 20 bytes with length 20.
    bytes             raw = unhex(hex);
    pgp_fingerprint_t fp = {};
    memcpy(fp.fingerprint, raw.data(), raw.size());
    fp.length = (unsigned) raw.size();
    return vyk_key_store_get_key_by_fpr(store, &fp);
}

// Letters come out in the fixed order s, c, e, a, the same order lower_letters uses, so the two
// strings can be compared directly.
std::string
flag_letters(uint8_t flags)
{
    std::string res;
    if (flags & PGP_KF_SIGN) res += 's';
    if (flags & PGP_KF_CERTIFY) res += 'c';
    if (flags & PGP_KF_ENCRYPT) res += 'e';
    if (flags & PGP_KF_AUTH) res += 'a';
    return res;
}

// Picks letters rather than converting them. gpg puts a key's own capabilities in lower case and
// those of the whole key in upper case; the case-sensitive search keeps only the former, so
// "escESC" gives "sce".
std::string
lower_letters(const std::string &caps)
{
    std::string res;
    for (char c : std::string("scea")) {
        if (caps.find(c) != std::string::npos) {
            res += c;
        }
    }
    return res;
}

// One key (with its subkeys and user IDs) as a gpg listing describes it.
struct ListedKey {
    std::vector<std::string>              pub;
    std::string                           fpr;
    std::vector<std::vector<std::string>> uids; // uid and uat records, in listing order
    std::vector<std::pair<std::vector<std::string>, std::string>> subs; // record and fingerprint
};

std::vector<ListedKey>
listed_keys(const std::vector<std::vector<std::string>> &recs)
{
    std::vector<ListedKey> res;
    // An fpr record does not say whose it is; it belongs to the pub or sub record before it, and
    // this flag remembers which. It must be cleared at each new primary, whose subs list is still
    // empty when its fpr arrives.
    bool                   in_sub = false;
    for (const auto &rec : recs) {
        if (rec[0] == "pub" || rec[0] == "sec") {
            res.emplace_back();
            res.back().pub = rec;
            in_sub = false;
        } else if (res.empty()) {
            // Records ahead of the first key, such as tru, have no entry to go to; skipping them
            // keeps res.back() valid below.
            continue;
        } else if (rec[0] == "fpr") {
            if (in_sub) {
                res.back().subs.back().second = rec[9];
            } else {
                res.back().fpr = rec[9];
            }
        } else if (rec[0] == "uid" || rec[0] == "uat") {
            res.back().uids.push_back(rec);
        } else if (rec[0] == "sub" || rec[0] == "ssb") {
            // The fingerprint stays empty until the fpr record that follows fills it in.
            res.back().subs.push_back({rec, ""});
            in_sub = true;
        }
    }
    return res;
}

// Serves primaries and subkeys alike, as both record kinds share one layout: 1 validity, 5
// creation, 6 expiry, 11 capabilities.
void
check_key_record(const pgp_key_t *key, const std::vector<std::string> &rec)
{
    const std::string &validity = rec[1];
    EXPECT_EQ(key->revoked != 0, validity == "r");
    // Revoked, expired, invalid and not valid count as unusable; other letters, including those
    // for unknown trust, count as usable.
    bool usable = validity != "r" && validity != "e" && validity != "i" && validity != "n";
    EXPECT_EQ(key->valid, usable) << "gpg validity " << validity;
    // gpg leaves the field empty for a key that never expires, and stoull would throw on an empty
    // string.
    uint64_t expiry = rec[6].empty() ? 0 : std::stoull(rec[6]);
    // The store keeps expiry as seconds after creation, gpg as a point in time: created at 1000
    // with expiration 500 must match 1500. Zero means no expiry and must not become the creation
    // time.
    uint64_t ours = key->expiration ? (uint64_t) pgp_key_get_creation(key) + key->expiration : 0;
    EXPECT_EQ(ours, expiry);
    EXPECT_EQ(pgp_key_get_creation(key), std::stoul(rec[5]));
    EXPECT_EQ(flag_letters(key->key_flags), lower_letters(rec[11]));
}

// A failed ASSERT returns from this function only, so the remaining listed keys go unchecked while
// the calling test continues.
void
check_listing(vyk_key_store_t *store, const std::string &colons)
{
    for (const auto &listed : listed_keys(colon_records(colons))) {
        SCOPED_TRACE(listed.fpr);
        pgp_key_t *key = find_by_fp(store, listed.fpr);
        ASSERT_TRUE(key);
        ASSERT_TRUE(pgp_key_is_primary_key(key));
        check_key_record(key, listed.pub);

        // user IDs: the same texts, the revoked ones revoked, gpg's first one the primary
        ASSERT_EQ(pgp_key_get_userid_count(key), listed.uids.size());
        // Sets make the comparison independent of order; the count check above is still needed
        // because sets collapse duplicates.
        std::set<std::string> ours, theirs;
        for (size_t i = 0; i < pgp_key_get_userid_count(key); i++) {
            const pgp_userid_t *uid = pgp_key_get_userid(key, i);
            ours.insert(uid->str);
            bool        revoked = pgp_key_get_userid_revoke(key, i) != NULL;
            std::string text = uid->pkt.tag == PGP_PKT_USER_ATTR ? "(photo)" : "";
            for (const auto &rec : listed.uids) {
                if ((rec[0] == "uid" && rec[9] == uid->str) || (rec[0] == "uat" && text == uid->str)) {
                    // gpg shows every user ID of a revoked key as revoked
                    EXPECT_EQ(revoked, rec[1] == "r" && !key->revoked) << uid->str;
                }
            }
        }
        for (const auto &rec : listed.uids) {
            theirs.insert(rec[0] == "uat" ? "(photo)" : rec[9]);
        }
        EXPECT_EQ(ours, theirs);
        // uid0 is an index that means something only when uid0_set is true.
        if (listed.uids.size() > 1 && key->uid0_set) {
            EXPECT_EQ(pgp_key_get_userid(key, key->uid0)->str, listed.uids[0][9]);
        }

        ASSERT_EQ(pgp_key_get_subkey_count(key), listed.subs.size());
        for (const auto &sub : listed.subs) {
            SCOPED_TRACE(sub.second);
            // Found by fingerprint instead of position, so subkey order is free; the grip
            // comparison below then proves the link to this primary.
            pgp_key_t *subkey = find_by_fp(store, sub.second);
            ASSERT_TRUE(subkey);
            ASSERT_TRUE(pgp_key_get_primary_grip(subkey));
            EXPECT_EQ(0, memcmp(pgp_key_get_primary_grip(subkey), key->grip, PGP_KEY_GRIP_SIZE));
            check_key_record(subkey, sub.first);
        }
    }
}

// Each name stands for a .gpg and a .colons file under keyring/, so a new entry needs both.
const char *const kRings[] = {"two-uids", "revoked-uid-uattr", "revoked-key", "expired-key", "expired-subkey", "ring"};

class KeyringFixture : public ::testing::TestWithParam<const char *> {};

} // namespace

TEST_P(KeyringFixture, LoadsWithTheKeyPropertiesGpgLists)
{
    std::string name = GetParam();
    StoreHolder ring(data_path("keyring/" + name + ".gpg"));
    ASSERT_TRUE(ring.store);
    ASSERT_TRUE(vyk_key_store_load_from_path(ring.store, NULL));
    EXPECT_TRUE(ring.store->skipped.empty());
    check_listing(ring.store, data_path("keyring/" + name + ".colons"));
}

// The same listing from gpg for the fixture and for our store written back.
TEST_P(KeyringFixture, WrittenBackGpgListsTheSame)
{
    VYK_REQUIRE_PEER("gpg");
    std::string name = GetParam();
    TempDir     tmp;
    StoreHolder ring(data_path("keyring/" + name + ".gpg"));
    ASSERT_TRUE(vyk_key_store_load_from_path(ring.store, NULL));
    // Writing goes to the store's path, so it is redirected first to keep the fixture from being
    // overwritten. The string is released with free, hence strdup for its replacement.
    free(ring.store->path);
    ring.store->path = strdup(tmp.file("out.gpg").c_str());
    ASSERT_TRUE(vyk_key_store_write_to_path(ring.store));

    // Each call needs a home that does not exist yet, so that the listing holds just the imported
    // file; mkdir fails otherwise and the import is not run. EXPECT is used because ASSERT cannot
    // return from a lambda that yields a string.
    auto listing = [&](const std::string &home, const std::string &file) {
        std::string out;
        std::string g = "gpg --homedir " + home + " --batch --no-tty --quiet ";
        EXPECT_EQ(0, run_command("mkdir -m 700 " + home + " && " + g + "--import " + file + " 2>/dev/null"));
        EXPECT_EQ(0, run_command(g + "--with-colons --fixed-list-mode --list-keys 2>/dev/null", &out));
        // Stops any gpg daemons started for this home before the temporary directory goes away;
        // the result does not matter.
        run_command("gpgconf --homedir " + home + " --kill all >/dev/null 2>&1");
        // trust database lines carry the time of the import
        std::string kept;
        for (const auto &line : split_fields(out, '\n')) {
            if (line.rfind("tru:", 0) != 0) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    std::string theirs = listing(tmp.file("home1"), data_path("keyring/" + name + ".gpg"));
    std::string ours = listing(tmp.file("home2"), tmp.file("out.gpg"));
    // Two empty listings would compare equal, so this guards the check below.
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Gpg, KeyringFixture, ::testing::ValuesIn(kRings));

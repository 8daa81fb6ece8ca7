// Comparing keys read through handles with gpg's --with-colons listings.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "ffi-listing.h"
#include "bytes.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"

// Parses gpg's colon records and holds them against what key handles report. The text is split
// into one field list per line, listed_keys groups that flat list by primary key, and
// check_listing finds each listed key by fingerprint and walks its user IDs and subkeys.
// check_record compares the properties that primaries and subkeys share. The keys must be in the
// context before check_listing runs, and only listed keys are looked up, so additional keys in the
// context do not fail it.
std::vector<std::vector<std::string>>
colon_file(const std::string &path)
{
    return colon_text(file_text(path));
}

std::vector<std::vector<std::string>>
colon_text(const std::string &text)
{
    std::vector<std::vector<std::string>> res;
    std::istringstream                    in(text);
    std::string                           line;
    while (std::getline(in, line)) {
        // Blank lines are dropped so that they never become records.
        if (!line.empty()) {
            res.push_back(split_fields(line));
        }
    }
    return res;
}

namespace {

// gpg's user ID field escapes ':' and other bytes as \xNN.
std::string
unescape(const std::string &s)
{
    std::string res;
    for (size_t i = 0; i < s.size(); i++) {
        // The bound asks for both hex digits to be present; a shorter tail is copied as it stands.
        // For "a\x3ab" the match is at index 1, "3a" gives ':', and i moves on to the last digit
        // before the loop steps to 'b'.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            res += (char) std::stoi(s.substr(i + 2, 2), nullptr, 16);
            i += 3;
        } else {
            res += s[i];
        }
    }
    return res;
}

// A primary key or subkey record with the values of the fpr and grp records that follow it. grip
// stays empty when the listing has no grp records, and is then not compared.
struct Listed {
    std::vector<std::string> rec;
    std::string              fpr, grip;
};

// uids holds both uid and uat records in listing order; check_listing relies on that order when it
// takes the first as the primary user ID.
struct ListedKey {
    Listed                                primary;
    std::vector<std::vector<std::string>> uids;
    std::vector<Listed>                   subs;
};

// Works as a small state machine: a pub or sec record opens a key, a sub or ssb record opens a
// subkey of the latest key, and fpr and grp records fill in whichever was opened last. Other
// record types are ignored.
std::vector<ListedKey>
listed_keys(const std::vector<std::vector<std::string>> &recs)
{
    std::vector<ListedKey> res;
    Listed *               cur = nullptr;
    for (const auto &rec : recs) {
        const std::string &t = rec[0];
        if (t == "pub" || t == "sec") {
            res.emplace_back();
            res.back().primary.rec = rec;
            // cur points into a vector that may move its elements when it grows, so it is set
            // again after each key or subkey is added.
            cur = &res.back().primary;
        } else if (res.empty()) {
            // Records ahead of the first key have nothing to belong to, and res.back() would be
            // undefined on an empty vector.
            continue;
        } else if (t == "sub" || t == "ssb") {
            res.back().subs.push_back({rec, "", ""});
            cur = &res.back().subs.back();
        } else if (t == "fpr" && cur) {
            cur->fpr = rec[9];
        } else if (t == "grp" && cur) {
            cur->grip = rec[9];
        } else if (t == "uid" || t == "uat") {
            res.back().uids.push_back(rec);
        }
    }
    return res;
}

// Maps OpenPGP algorithm numbers to the names the handles return. An unknown number such as 25
// becomes "?25", so the failed comparison shows which one is lacking here.
std::string
alg_name(const std::string &gpg_algo)
{
    static const std::map<std::string, std::string> names = {
      {"1", "RSA"}, {"16", "ELGAMAL"}, {"17", "DSA"}, {"18", "ECDH"}, {"19", "ECDSA"}, {"22", "EDDSA"}};
    auto it = names.find(gpg_algo);
    return it == names.end() ? "?" + gpg_algo : it->second;
}

std::string
curve_name(const std::string &gpg_curve)
{
    static const std::map<std::string, std::string> names = {{"nistp256", "NIST P-256"},
                                                             {"nistp384", "NIST P-384"},
                                                             {"nistp521", "NIST P-521"},
                                                             {"ed25519", "Ed25519"},
                                                             {"cv25519", "Curve25519"}};
    auto it = names.find(gpg_curve);
    // Curves outside the table are expected under gpg's own name.
    return it == names.end() ? gpg_curve : it->second;
}

// Lets the string getters be called inside a comparison; success is checked here, so callers
// compare just the text.
std::string
text_of(vyk_result_t (*fn)(vyk_key_handle_t, char **), vyk_key_handle_t h)
{
    char *text = NULL;
    EXPECT_EQ(VYK_SUCCESS, fn(h, &text));
    return take_text(text);
}

bool
flag_of(vyk_result_t (*fn)(vyk_key_handle_t, bool *), vyk_key_handle_t h)
{
    bool res = false;
    EXPECT_EQ(VYK_SUCCESS, fn(h, &res));
    return res;
}

// One key or subkey record of gpg's listing against the handle.
void
check_record(vyk_key_handle_t h, const Listed &listed, bool primary)
{
    const auto &rec = listed.rec;
    EXPECT_EQ(listed.fpr, text_of(vyk_key_get_fprint, h));
    EXPECT_EQ(rec[4], text_of(vyk_key_get_keyid, h));
    // Listings made without keygrips leave this empty.
    if (!listed.grip.empty()) {
        EXPECT_EQ(listed.grip, text_of(vyk_key_get_grip, h));
    }
    EXPECT_EQ(primary, flag_of(vyk_key_is_primary, h));
    EXPECT_EQ(!primary, flag_of(vyk_key_is_sub, h));
    EXPECT_EQ(alg_name(rec[3]), text_of(vyk_key_get_alg, h));
    uint32_t bits = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_bits(h, &bits));
    EXPECT_EQ(std::stoul(rec[2]), bits);
    char *curve = NULL;
    // A missing or empty curve field, or the value "23", means no curve is expected: the getter
    // must then refuse and leave the pointer null.
    if (rec.size() > 16 && !rec[16].empty() && rec[16] != "23") {
        EXPECT_EQ(VYK_SUCCESS, vyk_key_get_curve(h, &curve));
        EXPECT_EQ(curve_name(rec[16]), take_text(curve));
    } else {
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_curve(h, &curve));
        EXPECT_EQ(nullptr, curve);
    }
    uint32_t qbits = 0;
    // Only DSA, algorithm 17, has a q size; the call must refuse other algorithms.
    EXPECT_EQ(rec[3] == "17" ? VYK_SUCCESS : VYK_ERROR_BAD_PARAMETERS, vyk_key_get_dsa_qbits(h, &qbits));
    uint32_t created = 0, expiration = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_creation(h, &created));
    EXPECT_EQ(std::stoul(rec[5]), created);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_expiration(h, &expiration));
    // gpg lists the moment of expiry, the handle gives seconds after creation: created at 1000 and
    // expiring at 4600 must read as 3600. An empty field means no expiry and reads as 0.
    EXPECT_EQ(rec[6].empty() ? 0 : std::stoul(rec[6]) - created, expiration);

    const std::string &validity = rec[1];
    bool               revoked = validity == "r";
    bool               usable = !revoked && validity != "e" && validity != "i" && validity != "n";
    EXPECT_EQ(revoked, flag_of(vyk_key_is_revoked, h));
    EXPECT_EQ(usable, flag_of(vyk_key_is_valid, h)) << "gpg validity " << validity;
    // Starts at 1 so that a call which succeeds without writing a result fails the check for 0.
    uint64_t till = 1;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_valid_till(h, &till));
    if (!usable) {
        EXPECT_EQ(0u, till);
    } else if (rec[6].empty()) {
        // A usable key without expiry is valid for ever, given as the largest value; otherwise the
        // result is the absolute time, unlike the lifetime checked above.
        EXPECT_EQ(UINT64_MAX, till);
    } else {
        EXPECT_EQ(std::stoull(rec[6]), till);
    }

    // usage: gpg's lower-case letters are the key's own
    const std::pair<char, const char *> usages[] = {
      {'s', "sign"}, {'c', "certify"}, {'e', "ENCRYPT"}, {'a', "authenticate"}};
    // The search is case-sensitive: with "scESC" signing and certifying must be allowed, but
    // encryption must not, as only a capital E is there. Each usage is checked both ways, so a
    // usage the key lacks must be denied.
    for (const auto &u : usages) {
        bool allowed = false;
        EXPECT_EQ(VYK_SUCCESS, vyk_key_allows_usage(h, u.second, &allowed));
        EXPECT_EQ(rec[11].find(u.first) != std::string::npos, allowed) << u.second;
    }
}

} // namespace

void
check_listing(vyk_ffi_t ffi, const std::vector<std::vector<std::string>> &records)
{
    auto keys = listed_keys(records);
    // With no keys parsed the loop would run zero times and the check would pass without comparing
    // anything.
    ASSERT_FALSE(keys.empty());
    for (const auto &listed : keys) {
        SCOPED_TRACE(listed.primary.fpr);
        KeyHandle h;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", listed.primary.fpr.c_str(), h.out()));
        ASSERT_TRUE(h.h);
        check_record(h, listed.primary, true);
        bool revoked = listed.primary.rec[1] == "r";

        // user IDs: the same texts; gpg lists the primary one first
        size_t count = 0;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_count(h, &count));
        // Stops here on a mismatch; equal counts also cover duplicates, which the sets below would
        // merge.
        ASSERT_EQ(listed.uids.size(), count);
        std::set<std::string> ours, theirs;
        for (size_t i = 0; i < count; i++) {
            char *uid = NULL;
            ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_at(h, i, &uid));
            std::string text = take_text(uid);
            ours.insert(text);
            vyk_uid_handle_t uh = NULL;
            ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(h, i, &uh));
            bool uid_revoked = false;
            EXPECT_EQ(VYK_SUCCESS, vyk_uid_is_revoked(uh, &uid_revoked));
            for (const auto &rec : listed.uids) {
                // A photo attribute has no text to compare, so it is matched by the fixed text
                // "(photo)".
                std::string theirs_text = rec[0] == "uat" ? "(photo)" : unescape(rec[9]);
                // Records are paired with handles by text, not by index. For a revoked primary key
                // the state of its user IDs is not compared.
                if (theirs_text == text && !revoked) {
                    EXPECT_EQ(rec[1] == "r", uid_revoked) << text;
                }
            }
            size_t sigs = 0;
            EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(uh, &sigs));
            // A listed user ID must carry at least one signature.
            EXPECT_GE(sigs, 1u);
            vyk_uid_handle_destroy(uh);
        }
        for (const auto &rec : listed.uids) {
            theirs.insert(rec[0] == "uat" ? "(photo)" : unescape(rec[9]));
        }
        EXPECT_EQ(theirs, ours);
        // gpg lists the primary user ID first; without a verified primary-user-ID flag gpg takes
        // the newest self-certified one, where the key's first user ID counts here
        const pgp_key_t *key = get_key_prefer_public(h);
        ASSERT_TRUE(key);
        char *first = NULL;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_at(h, 0, &first));
        // listed.uids[0] exists at this point, because reading user ID 0 has just succeeded and
        // the counts are equal.
        EXPECT_EQ(key->uid0_set ? unescape(listed.uids[0][9]) : take_text(first), text_of(vyk_key_get_primary_uid, h));
        // take_text received the buffer only in the other case, so here it has to be released
        // directly.
        if (key->uid0_set) {
            vyk_buffer_destroy(first);
        }

        // subkeys, in gpg's order
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(h, &count));
        // count now holds the number of subkeys, and bounds the loop by index below.
        ASSERT_EQ(listed.subs.size(), count);
        std::set<std::string> sub_ours, sub_theirs;
        for (size_t i = 0; i < count; i++) {
            KeyHandle sub;
            ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(h, i, sub.out()));
            ASSERT_TRUE(sub.h);
            sub_ours.insert(text_of(vyk_key_get_fprint, sub));
            // The primary grip read from a subkey must lead back to the key it was reached from.
            EXPECT_EQ(text_of(vyk_key_get_grip, h), text_of(vyk_key_get_primary_grip, sub));
        }
        for (const auto &listed_sub : listed.subs) {
            SCOPED_TRACE(listed_sub.fpr);
            sub_theirs.insert(listed_sub.fpr);
            KeyHandle sub;
            // Looked up again by its own fingerprint, so a subkey must be found directly as well
            // as through its primary.
            ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", listed_sub.fpr.c_str(), sub.out()));
            ASSERT_TRUE(sub.h);
            check_record(sub, listed_sub, false);
            // Starts at 1 so that the expected 0 must come from the call; subs below does the
            // same.
            size_t n = 1;
            EXPECT_EQ(VYK_SUCCESS, vyk_key_get_uid_count(sub, &n));
            EXPECT_EQ(0u, n);
            char *uid = NULL;
            // User IDs belong to the primary key, so asking a subkey for one is an error, not an
            // empty text.
            EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_primary_uid(sub, &uid));
            EXPECT_EQ(VYK_SUCCESS, vyk_key_get_signature_count(sub, &n));
            EXPECT_GE(n, 1u); // its binding
            size_t subs = 1;
            EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(sub, &subs));
            EXPECT_EQ(0u, subs);
        }
        // Shows that the subkeys reached by index are the listed ones, with none swapped for
        // another.
        EXPECT_EQ(sub_theirs, sub_ours);
    }
}


// Keys exported from a gpg home made here: import, re-import after gpg added a user ID and a
// subkey, statuses, counts, and every property read through handles against gpg's listing.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "ffi-listing.h"
#include "bytes.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"

namespace {

// A throwaway gpg home; keys without passwords so that batch mode needs no agent prompts.
class GpgHome {
  public:
    // The directory gets mode 700 because gpg warns about a home that others can access.
    // Constructors cannot report failure here, so tests check ok() before they use the object.
    GpgHome()
    {
        home_ = tmp_.file("gnupg");
        ok_ = run_command("mkdir -m 700 " + home_) == 0;
    }
    // Stops the agent that gpg started for this home. The destructor body runs before the members
    // are destroyed, so the directory still exists when gpgconf looks for it.
    ~GpgHome() { run_command("gpgconf --homedir " + home_ + " --kill all >/dev/null 2>&1"); }
    bool ok() const { return ok_; }
    // Runs gpg with args; standard output into *out.
    bool gpg(const std::string &args, std::string *out = nullptr)
    {
        // The command goes through a shell and args is inserted as it stands, so callers put
        // quotes around user IDs. Error output is appended to a log in the temporary directory and
        // does not mix with *out.
        std::string cmd = "gpg --homedir " + home_ +
                          " --batch --no-tty --quiet --pinentry-mode loopback --passphrase '' " + args +
                          " 2>>" + tmp_.file("gpg.log");
        return run_command(cmd, out) == 0;
    }
    // In gpg's colon listing the primary key comes before its subkeys, so the first fpr record is
    // the primary's, with the fingerprint in the tenth field. Returns an empty string if there is
    // no such record.
    std::string fpr_of(const std::string &uid)
    {
        std::string out;
        gpg("--with-colons --list-keys '" + uid + "'", &out);
        for (const auto &rec : colon_text(out)) {
            if (rec[0] == "fpr") {
                return rec[9];
            }
        }
        return "";
    }
    std::string file(const std::string &name) const { return tmp_.file(name); }

  private:
    TempDir     tmp_;
    std::string home_;
    bool        ok_ = false;
};

// Picks the statuses out of the JSON text by searching, which relies on "public" coming before
// "secret" for each key. For example, "public":"new","secret":"none" becomes "new/none".
std::vector<std::string>
import_statuses(vyk_ffi_t ffi, const std::string &path, uint32_t flags)
{
    std::string json;
    EXPECT_EQ(VYK_SUCCESS, import_file(ffi, path, flags, &json));
    // one "public secret" pair per key, in file order
    std::vector<std::string> res;
    size_t                   pos = 0;
    while ((pos = json.find("\"public\":", pos)) != std::string::npos) {
        // The label with its quotes and colon is 9 characters long, so the search for the opening
        // quote of the value starts right behind it. The "secret" label has the same length.
        size_t a = json.find('"', pos + 9) + 1;
        size_t b = json.find('"', a);
        size_t c = json.find("\"secret\":", b);
        size_t d = json.find('"', c + 9) + 1;
        size_t e = json.find('"', d);
        res.push_back(json.substr(a, b - a) + "/" + json.substr(d, e - d));
        // Continuing behind the secret value keeps the next search from finding the same key
        // again.
        pos = e;
    }
    return res;
}

} // namespace

TEST(FfiGpgInterop, ImportUpdateAndListLikeGpg)
{
    VYK_REQUIRE_PEER("gpg");
    GpgHome g;
    ASSERT_TRUE(g.ok());
    // The trailing 0 means that the key does not expire, so no status or property in this test
    // depends on the date.
    ASSERT_TRUE(g.gpg("--quick-gen-key 'interop <interop@example.org>' ed25519 cert,sign 0"));
    std::string fpr = g.fpr_of("interop@example.org");
    ASSERT_EQ(40u, fpr.size());
    ASSERT_TRUE(g.gpg("--quick-add-key " + fpr + " cv25519 encr 0"));
    ASSERT_TRUE(g.gpg("--output " + g.file("pub1.gpg") + " --export " + fpr));
    ASSERT_TRUE(g.gpg("--output " + g.file("sec1.gpg") + " --export-secret-keys " + fpr));

    Ffi ffi;
    const uint32_t both = VYK_KEYS_PUBLIC | VYK_KEYS_SECRET;
    // One entry for the primary key and one for the encryption subkey. A public export holds no
    // secret parts, hence "none" although both kinds were asked for.
    EXPECT_EQ((std::vector<std::string>{"new/none", "new/none"}), import_statuses(ffi, g.file("pub1.gpg"), both));
    // A secret export carries the public parts too; those are already loaded and count as
    // unchanged, while the secret halves are new.
    EXPECT_EQ((std::vector<std::string>{"unchanged/new", "unchanged/new"}),
              import_statuses(ffi, g.file("sec1.gpg"), both));

    // handles taken now must survive the merges below
    KeyHandle before;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "interop <interop@example.org>", before.out()));
    ASSERT_TRUE(before.h);
    vyk_uid_handle_t uid = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(before, 0, &uid));

    // gpg adds a user ID and a signing subkey; the second export updates the key
    ASSERT_TRUE(g.gpg("--quick-add-uid " + fpr + " 'interop second <interop2@example.org>'"));
    ASSERT_TRUE(g.gpg("--quick-add-key " + fpr + " ed25519 sign 0"));
    ASSERT_TRUE(g.gpg("--output " + g.file("pub2.gpg") + " --export " + fpr));
    ASSERT_TRUE(g.gpg("--output " + g.file("sec2.gpg") + " --export-secret-keys " + fpr));
    // The second user ID changes the primary key, the encryption subkey is as before and the
    // signing subkey is new.
    EXPECT_EQ((std::vector<std::string>{"updated/none", "unchanged/none", "new/none"}),
              import_statuses(ffi, g.file("pub2.gpg"), VYK_KEYS_PUBLIC));
    std::vector<std::string> sec2 = import_statuses(ffi, g.file("sec2.gpg"), both);
    ASSERT_EQ(3u, sec2.size());
    // The public half was brought up to date by pub2, but the stored secret key still lacked the
    // second user ID, so only the secret side is updated.
    EXPECT_EQ("unchanged/updated", sec2[0]);
    EXPECT_EQ("unchanged/unchanged", sec2[1]);
    EXPECT_EQ("unchanged/new", sec2[2]);
    // Importing the same file again must change nothing, which shows that merging adds no
    // duplicates.
    EXPECT_EQ((std::vector<std::string>{"unchanged/unchanged", "unchanged/unchanged", "unchanged/unchanged"}),
              import_statuses(ffi, g.file("sec2.gpg"), both));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(ffi, &count));
    // One primary key and two subkeys, each counted once however many files contained them.
    EXPECT_EQ(3u, count);

    // These counts are read through the handles taken before the merges: the key handle sees the
    // added user ID and subkey, and the user ID handle still reaches its entry with its single
    // signature.
    size_t uids = 0, subs = 0, sigs = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_uid_count(before, &uids));
    EXPECT_EQ(2u, uids);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(before, &subs));
    EXPECT_EQ(2u, subs);
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(uid, &sigs));
    EXPECT_EQ(1u, sigs);
    vyk_uid_handle_destroy(uid);
    bool have = false;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(before, &have));
    EXPECT_TRUE(have);

    std::string listing;
    ASSERT_TRUE(g.gpg("--with-colons --with-keygrip --fixed-list-mode --list-keys " + fpr, &listing));
    check_listing(ffi, colon_text(listing));
    std::string secret_listing;
    ASSERT_TRUE(g.gpg("--with-colons --with-keygrip --fixed-list-mode --list-secret-keys " + fpr, &secret_listing));
    // A separate context holding only secret keys matches gpg's secret listing; the first one also
    // holds the public keys.
    Ffi secret_only;
    ASSERT_EQ(VYK_SUCCESS, load_file(secret_only, g.file("sec2.gpg"), VYK_KEYS_SECRET));
    check_listing(secret_only, colon_text(secret_listing));
}

// Two keys with one user ID, the public half of one and the secret half of the other: a handle
// located by the user ID never pairs them.
TEST(FfiGpgInterop, UserIdNeverPairsTwoKeys)
{
    VYK_REQUIRE_PEER("gpg");
    GpgHome g;
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g.gpg("--quick-gen-key 'twin <twin@example.org>' ed25519 cert,sign 0"));
    // The user ID is already in the keyring, so --yes is needed for gpg to create a second key
    // with it in batch mode.
    ASSERT_TRUE(g.gpg("--yes --quick-gen-key 'twin <twin@example.org>' ed25519 cert,sign 0"));
    std::string listing;
    ASSERT_TRUE(g.gpg("--with-colons --list-keys twin@example.org", &listing));
    std::vector<std::string> fprs;
    for (const auto &rec : colon_text(listing)) {
        if (rec[0] == "fpr") {
            fprs.push_back(rec[9]);
        }
    }
    // Neither key has subkeys, so there is one fingerprint record per key and the two entries are
    // the two primaries.
    ASSERT_EQ(2u, fprs.size());
    ASSERT_TRUE(g.gpg("--output " + g.file("one.gpg") + " --export " + fprs[0]));
    ASSERT_TRUE(g.gpg("--output " + g.file("two.gpg") + " --export-secret-keys " + fprs[1]));

    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, g.file("one.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, g.file("two.gpg"), VYK_KEYS_SECRET));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "twin <twin@example.org>", h.out()));
    ASSERT_TRUE(h.h);
    char *fp = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(h, &fp));
    // The user ID fits both loaded keys, and the handle settles on the one whose public half is
    // present.
    EXPECT_EQ(fprs[0], take_text(fp));
    // Starts as true so that the false expected below must come from the call.
    bool have = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(h, &have));
    EXPECT_FALSE(have);
    EXPECT_EQ(nullptr, get_key_require_secret(h));
    uint8_t *buf = NULL;
    size_t   len = 0;
    // The other key's secret half is loaded and has the same user ID, so an error here shows that
    // it is not offered in place of the missing one.
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_get_secret_key_data(h, &buf, &len));
    // the other twin, by its fingerprint, is its own secret key
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fprs[1].c_str(), h.out()));
    ASSERT_TRUE(h.h);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(h, &have));
    EXPECT_TRUE(have);
    // have is still true from the check before, so false shows a real answer: the public key
    // loaded under the same user ID is not taken for this one's.
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(h, &have));
    EXPECT_FALSE(have);
}

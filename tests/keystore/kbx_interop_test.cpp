// gpg 2.2 interoperability of keyboxes: a pubring.kbx gpg fills at test time (several algorithms,
// a photo ID, a deleted key, public-only imports) loads here with gpg's view of every key and
// goes back unchanged; a keybox written here serves gpg and passes kbxutil.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "keystore/key-store.h"
#include "keystore/key-store-kbx.h"
#include "keystore/keyring-pgp.h"
#include "key/transferable-key.h"
#include "bytes.h"
#include "test-utils.h"
#include "keystore/key-store-file.h"

namespace {

// Drives the real gpg and kbxutil against the key store's keybox code, with temporary gpg homes as
// the meeting point. Data flows both ways: gpg fills a keybox that the store loads and writes
// back, or the store writes one that gpg lists, searches and imports into. The judge of a load is
// gpg's colon listing, parsed into a map by fingerprint and compared key by key with the store;
// raw file bytes and kbxutil dumps judge a save. Each test starts with REQUIRE_PEERS, before a
// home is made, so machines without the tools skip it.
bool
peers_missing()
{
    if (have_program("gpg") && have_program("kbxutil")) {
        return false;
    }
    // Only the exact value "true" turns missing tools into a failure. The function still returns
    // true afterwards, so the test body is left early there too.
    const char *ci = getenv("CI");
    if (ci && !strcmp(ci, "true")) {
        ADD_FAILURE() << "gpg and kbxutil (gnupg-utils) are required under CI";
    }
    return true;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on.
#define REQUIRE_PEERS()                                                     \
    do {                                                                    \
        if (peers_missing()) {                                              \
            GTEST_SKIP() << "gpg or kbxutil not installed: test skipped";   \
        }                                                                   \
    } while (0)

// Owns one gpg home below a temporary directory. Scratch files such as gpg.err and photo.jpg go
// beside the home, not in it, so gpg finds only its own files there.
class GpgHome {
  public:
    GpgHome()
    {
        home_ = dir_.path() + "/gnupg";
        // gpg warns about a home directory that others can access, hence mode 0700.
        mkdir(home_.c_str(), 0700);
        // A fixed count spares gpg-agent the calibration it otherwise runs to choose one, and
        // keeps protecting imported secret keys cheap.
        write_file(home_ + "/gpg-agent.conf", "s2k-count 65536\n");
    }
    // The destructor body runs before dir_ is destroyed, so gpgconf can still find the agent
    // through its home directory.
    ~GpgHome() { run_command("gpgconf --homedir '" + home_ + "' --kill all >/dev/null 2>&1"); }
    const std::string &path() const { return home_; }
    std::string        tmp(const std::string &name) const { return dir_.file(name); }
    std::string        kbx() const { return home_ + "/pubring.kbx"; }
    int
    gpg(const std::string &args, std::string *out = nullptr, bool batch = true) const
    {
        std::string cmd = "gpg --homedir '" + home_ + "' " + (batch ? "--batch " : "") +
                          "--no-tty --pinentry-mode loopback --passphrase password " + args + " 2>" +
                          dir_.file("gpg.err");
        return run_command(cmd, out);
    }
    std::string last_error() const { return file_text(dir_.file("gpg.err")); }

  private:
    TempDir     dir_;
    std::string home_;
};

typedef std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> store_ptr;

// The result is compared as text with gpg's fingerprints and key IDs, which are upper case, so the
// letter case matters here.
std::string
hex(const uint8_t *data, size_t len)
{
    return to_hex(data, len, true);
}

// One key as gpg lists it with --with-colons.
struct Listed {
    std::string              kind; // pub or sub
    unsigned                 bits = 0;
    unsigned                 alg = 0;
    std::string              keyid;
    uint32_t                 created = 0;
    std::vector<std::string> uids;
    size_t                   uats = 0;
};

// Walks the records as a small state machine: a pub or sub record fills cur, the fpr record after
// it files cur under its fingerprint, and uid or uat records go to the latest primary. For
// "pub:u:2048:1:0123456789ABCDEF:1700000000:" the fields read are f[2] = 2048 bits, f[3] =
// algorithm 1, f[4] the key ID and f[5] the creation time.
std::map<std::string, Listed>
colons(const std::string &text)
{
    std::map<std::string, Listed> keys;
    std::istringstream            in(text);
    std::string                   line;
    Listed                        cur;
    std::string                   primary;
    bool                          want_fpr = false;
    while (std::getline(in, line)) {
        auto f = split_fields(line);
        if (f.empty()) {
            continue;
        }
        if ((f[0] == "pub" || f[0] == "sub") && f.size() > 6) {
            cur = Listed();
            cur.kind = f[0];
            cur.bits = (unsigned) std::stoul(f[2]);
            cur.alg = (unsigned) std::stoul(f[3]);
            cur.keyid = f[4];
            // The time must be listed in seconds. A date such as 2023-11-14 would not fail here:
            // std::stoul stops at the dash and gives 2023.
            cur.created = (uint32_t) std::stoul(f[5]);
            want_fpr = true;
        } else if (f[0] == "fpr" && want_fpr && f.size() > 9) {
            // cur is copied into the map at this point, so user IDs that follow must be added
            // through keys[primary]; adding them to cur would lose them.
            keys[f[9]] = cur;
            if (cur.kind == "pub") {
                primary = f[9];
            }
            want_fpr = false;
        } else if (f[0] == "uid" && f.size() > 9 && !primary.empty()) {
            keys[primary].uids.push_back(f[9]);
        } else if (f[0] == "uat" && !primary.empty()) {
            keys[primary].uats++;
        }
    }
    return keys;
}

// Copies the raw bytes in packet order, so comparing two results with == checks content, order and
// count at once.
std::vector<bytes>
packets_of(const pgp_key_t *key)
{
    std::vector<bytes> out;
    for (size_t i = 0; i < pgp_key_get_rawpacket_count(key); i++) {
        const pgp_rawpacket_t *pkt = pgp_key_get_rawpacket((pgp_key_t *) key, i);
        out.emplace_back(pkt->raw, pkt->raw + pkt->length);
    }
    return out;
}

// Every key of the store equals gpg's listing: fingerprint, key ID, algorithm, size, creation,
// user IDs in order, and the number of photo IDs.
void
expect_matches_listing(vyk_key_store_t *store, const std::string &listing)
{
    auto listed = colons(listing);
    // The count complements the lookup below: the loop shows that gpg lists what the store holds,
    // and equal counts show that gpg lists nothing more, provided the store holds no fingerprint
    // twice.
    EXPECT_EQ(vyk_key_store_get_key_count(store), listed.size());
    for (size_t i = 0; i < vyk_key_store_get_key_count(store); i++) {
        const pgp_key_t *key = vyk_key_store_get_key(store, i);
        std::string      fpr = hex(key->fingerprint.fingerprint, key->fingerprint.length);
        SCOPED_TRACE(fpr);
        auto it = listed.find(fpr);
        // Fatal because the iterator is dereferenced next. It ends only this helper; the calling
        // test goes on.
        ASSERT_NE(it, listed.end());
        const Listed &l = it->second;
        EXPECT_EQ(l.kind, pgp_key_is_primary_key(key) ? "pub" : "sub");
        EXPECT_EQ(l.keyid, hex(key->keyid, PGP_KEY_ID_SIZE));
        EXPECT_EQ(l.alg, (unsigned) pgp_key_get_alg(key));
        EXPECT_EQ(l.bits, (unsigned) pgp_key_get_bits(key));
        EXPECT_EQ(l.created, pgp_key_get_creation(key));
        // colons() files user IDs and photo IDs under the primary key alone, so a subkey has
        // nothing further to compare.
        if (!pgp_key_is_primary_key(key)) {
            continue;
        }
        std::vector<std::string> uids;
        size_t                   uats = 0;
        for (size_t u = 0; u < pgp_key_get_userid_count(key); u++) {
            const pgp_userid_t *uid = pgp_key_get_userid(key, u);
            if (uid->pkt.tag == PGP_PKT_USER_ID) {
                uids.push_back(uid->str);
            } else {
                uats++;
            }
        }
        EXPECT_EQ(l.uids, uids);
        EXPECT_EQ(l.uats, uats);
    }
}

// Standard error is merged into the returned text, so that kbxutil's complaints can be searched
// together with its dump.
std::string
kbxutil(const std::string &file, int *status = nullptr)
{
    std::string out;
    int         rc = run_command("kbxutil '" + file + "' 2>&1", &out);
    if (status) {
        *status = rc;
    }
    return out;
}

// kbxutil's dump without the lines that carry times.
std::string
without_times(const std::string &dump)
{
    std::istringstream in(dump);
    std::string        line, out;
    while (std::getline(in, line)) {
        // With position 0, rfind can match only at the start of the line, which makes it a prefix
        // test. It is case-sensitive, hence both spellings of created-at.
        if (line.rfind("created-at:", 0) == 0 || line.rfind("last-maint:", 0) == 0 ||
            line.rfind("Created-At:", 0) == 0 || line.rfind("Latest-Timestamp:", 0) == 0) {
            continue;
        }
        out += line + "\n";
    }
    return out;
}

void
expect_kbxutil_clean(const std::string &file)
{
    int         rc = 0;
    std::string dump = kbxutil(file, &rc);
    EXPECT_EQ(rc, 0) << dump;
    // The words are searched in the whole dump, user IDs included, so a test key whose user ID
    // contains "error" or "failed" would fail this check.
    for (const char *bad : {"error", "invalid", "larger than", "[bad", "mismatch", "failed"}) {
        EXPECT_FALSE(contains(dump, bad)) << bad << "\n" << dump;
    }
}

// A gpg home: keys of several algorithms, a photo ID on rsa, k256 deleted (a type-0 blob),
// bp256 imported public-only after that.
void
fill_home(const GpgHome &home)
{
    // rsa comes with its secret part because adding a photo ID needs a self-signature; the keys in
    // the loop below are public only.
    ASSERT_EQ(home.gpg("--import '" + data_path("gpg/rsa-sec.gpg") + "'"), 0) << home.last_error();
    for (const char *k : {"ed25519", "p256", "bp384", "dsa-elg", "k256", "p521"}) {
        ASSERT_EQ(home.gpg("--import '" + data_path(std::string("gpg/") + k + "-pub.gpg") + "'"), 0)
          << home.last_error();
    }
    // the smallest JPEG gpg accepts as a photo
    bytes jpeg = unhex("ffd8ffe000104a46494600010100000100010000ffd9");
    write_file(home.tmp("photo.jpg"), std::string(jpeg.begin(), jpeg.end()));
    // These lines answer gpg's prompts on the command descriptor: first the photo's path, then
    // "save" to store the edited key.
    write_file(home.tmp("addphoto.cmd"), home.tmp("photo.jpg") + "\nsave\n");
    ASSERT_EQ(home.gpg("--photo-viewer /bin/true --command-fd 0 --edit-key rsa@example.org addphoto <'" +
                         home.tmp("addphoto.cmd") + "'",
                       nullptr, false),
              0)
      << home.last_error();
    std::string fpr;
    ASSERT_EQ(home.gpg("--with-colons --list-keys k256@example.org", &fpr), 0);
    // Cuts out the first fpr line, which belongs to the primary key. With "\nfpr:" found at 60 and
    // the line's end at 120, it takes 59 characters from 61 on, and field 9 is the fingerprint.
    fpr = split_fields(fpr.substr(fpr.find("\nfpr:") + 1, fpr.find('\n', fpr.find("\nfpr:") + 1) - fpr.find("\nfpr:") - 1))[9];
    ASSERT_EQ(home.gpg("--yes --delete-keys " + fpr), 0) << home.last_error();
    ASSERT_EQ(home.gpg("--import '" + data_path("gpg/bp256-pub.gpg") + "'"), 0) << home.last_error();
}

} // namespace

// gpg's pubring.kbx loads with every key as gpg lists it; saved untouched it is the same file,
// through the store and through the exported load and save; a changed key keeps its trust packets.
TEST(KbxInterop, GpgKeyboxLoadsAndGoesBackUnchanged)
{
    REQUIRE_PEERS();
    GpgHome home;
    fill_home(home);
    // An ASSERT inside fill_home returns from fill_home only, so the test has to stop itself when
    // the setup failed.
    if (HasFatalFailure()) {
        return;
    }
    std::string listing;
    ASSERT_EQ(home.gpg("--with-colons --fixed-list-mode --list-keys", &listing), 0) << home.last_error();
    // Without a photo ID in the listing, the comparison of photo counts would pass as 0 against 0.
    ASSERT_TRUE(contains(listing, "\nuat:")) << listing;
    bytes original = file_bytes(home.kbx());

    store_ptr st(vyk_key_store_new(PGP_KEY_STORE_KBX, home.kbx().c_str()), vyk_key_store_free);
    ASSERT_TRUE(vyk_key_store_load_from_path(st.get(), NULL));
    expect_matches_listing(st.get(), listing);
    size_t empty = 0;
    // The list items hold pointers to blobs, hence the double dereference. At least one empty blob
    // proves that the deletion left the case this test wants carried through a save.
    for (list_item *li = list_front(st->blobs); li; li = list_next(li)) {
        empty += (*(kbx_blob_t **) li)->type == KBX_EMPTY_BLOB;
    }
    EXPECT_GE(empty, 1u);

    // untouched: the same bytes, and the same keys when read again
    std::string copy = home.tmp("copy.kbx");
    // Redirects the save to a copy, which keeps gpg's own file as the reference. The path is a
    // heap string, so the old one is freed before strdup replaces it.
    free(st->path);
    st->path = strdup(copy.c_str());
    ASSERT_TRUE(vyk_key_store_write_to_path(st.get()));
    EXPECT_EQ(file_bytes(copy), original);
    EXPECT_EQ(without_times(kbxutil(copy)), without_times(kbxutil(home.kbx())));
    store_ptr again(vyk_key_store_new(PGP_KEY_STORE_KBX, copy.c_str()), vyk_key_store_free);
    ASSERT_TRUE(vyk_key_store_load_from_path(again.get(), NULL));
    ASSERT_EQ(vyk_key_store_get_key_count(again.get()), vyk_key_store_get_key_count(st.get()));
    for (size_t i = 0; i < vyk_key_store_get_key_count(st.get()); i++) {
        EXPECT_EQ(packets_of(vyk_key_store_get_key(again.get(), i)), packets_of(vyk_key_store_get_key(st.get(), i)));
    }

    // through the exported interface the keybox also goes back as it was
    vyk_ffi_t ffi = NULL;
    ASSERT_EQ(vyk_ffi_create(&ffi, "KBX", "G10"), VYK_SUCCESS);
    vyk_input_t in = NULL;
    ASSERT_EQ(vyk_input_from_path(&in, home.kbx().c_str()), VYK_SUCCESS);
    EXPECT_EQ(vyk_load_keys(ffi, "KBX", in, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    vyk_input_destroy(in);
    vyk_output_t out = NULL;
    ASSERT_EQ(vyk_output_to_memory(&out, 0), VYK_SUCCESS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    uint8_t *buf = NULL;
    size_t   len = 0;
    ASSERT_EQ(vyk_output_memory_get_buf(out, &buf, &len, false), VYK_SUCCESS);
    EXPECT_EQ(bytes(buf, buf + len), original);
    vyk_output_destroy(out);
    vyk_ffi_destroy(ffi);

    // a key given a new user ID is rebuilt with the trust packets of what it kept
    pgp_key_t *rsa = NULL;
    for (size_t i = 0; i < vyk_key_store_get_key_count(st.get()); i++) {
        pgp_key_t *k = vyk_key_store_get_key(st.get(), i);
        if (pgp_key_has_userid(k, "rsa <rsa@example.org>")) {
            rsa = k;
        }
    }
    ASSERT_TRUE(rsa);
    pgp_transferable_key_t tkey = {};
    ASSERT_EQ(transferable_key_from_key(&tkey, rsa), VYK_SUCCESS);
    ASSERT_TRUE(transferable_key_add_userid(&tkey, "rsa second <rsa2@example.org>"));
    pgp_key_t more = {};
    ASSERT_TRUE(pgp_key_from_transferable_key(&more, &tkey));
    transferable_key_destroy(&tkey);
    // Getting the existing pointer back shows that the key was merged into rsa and not added
    // beside it. st->path still names the copy, so the next write replaces that file.
    ASSERT_EQ(vyk_key_store_add_key(st.get(), &more), rsa);
    ASSERT_TRUE(vyk_key_store_write_to_path(st.get()));
    expect_kbxutil_clean(copy);
    std::string after_dump = kbxutil(copy);
    EXPECT_TRUE(contains(after_dump, "rsa second <rsa2@example.org>")) << after_dump;
    // the other blobs are unchanged, and gpg still reads every key
    GpgHome other;
    ASSERT_EQ(run_command("cp '" + copy + "' '" + other.kbx() + "'"), 0);
    std::string relisted;
    ASSERT_EQ(other.gpg("--with-colons --fixed-list-mode --list-keys", &relisted), 0) << other.last_error();
    // A new user ID adds no key, so the number of fingerprints stays the same.
    EXPECT_EQ(colons(relisted).size(), colons(listing).size());
    EXPECT_TRUE(contains(relisted, "rsa second <rsa2@example.org>"));
    // the rebuilt key block still carries gpg's trust packets for the key and its old packets
    size_t trust_old = 0, trust_new = 0;
    {
        // count trust packets in the rsa blob of each file through gpg's packet lister
        auto count_trust = [&](const std::string &file) {
            // A fresh store is loaded from the file, so the count reflects what was written and
            // not what st holds in memory.
            store_ptr s(vyk_key_store_new(PGP_KEY_STORE_KBX, file.c_str()), vyk_key_store_free);
            EXPECT_TRUE(vyk_key_store_load_from_path(s.get(), NULL));
            size_t n = 0;
            for (list_item *li = list_front(s->blobs); li; li = list_next(li)) {
                const kbx_blob_t *b = *(kbx_blob_t **) li;
                if (b->type != KBX_PGP_BLOB || !b->loaded) {
                    continue;
                }
                // keyblock_offset counts from the start of the blob, so the slice is taken
                // directly from the blob's image.
                std::string kb(b->image.begin() + b->pgp.keyblock_offset,
                               b->image.begin() + b->pgp.keyblock_offset + b->pgp.keyblock_length);
                if (kb.find("rsa@example.org") == std::string::npos) {
                    continue;
                }
                write_file(home.tmp("kb.bin"), kb);
                std::string list;
                run_command("gpg --list-packets '" + home.tmp("kb.bin") + "' 2>/dev/null", &list);
                for (size_t pos = 0; (pos = list.find(":trust packet:", pos)) != std::string::npos; pos++) {
                    n++;
                }
            }
            return n;
        };
        trust_old = count_trust(home.kbx());
        trust_new = count_trust(copy);
    }
    // Requiring a count above zero first keeps the equality below from passing as 0 against 0.
    EXPECT_GT(trust_old, 0u);
    EXPECT_EQ(trust_new, trust_old);
}

// A keybox written here, placed in a fresh gpg home, lists the same keys, finds them by
// fingerprint, key ID, user ID and e-mail, passes kbxutil, and takes gpg's imports.
TEST(KbxInterop, WrittenKeyboxServesGpg)
{
    REQUIRE_PEERS();
    GpgHome   home;
    store_ptr st(vyk_key_store_new(PGP_KEY_STORE_KBX, home.kbx().c_str()), vyk_key_store_free);
    for (const char *f : {"gpg/rsa-pub.gpg", "gpg/ed25519-pub.gpg", "gpg/p256-pub.gpg", "gpg/dsa-elg-pub.gpg",
                          "gpg/bp512-sec.gpg", "keyring/revoked-uid-uattr.gpg"}) {
        bytes        data = file_bytes(data_path(f));
        pgp_source_t src = {};
        ASSERT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
        ASSERT_EQ(vyk_key_store_pgp_read_from_src(st.get(), &src), VYK_SUCCESS) << f;
        src_close(&src);
    }
    ASSERT_TRUE(vyk_key_store_write_to_path(st.get()));
    expect_kbxutil_clean(home.kbx());

    std::string listing;
    ASSERT_EQ(home.gpg("--with-colons --fixed-list-mode --list-keys", &listing), 0) << home.last_error();
    // gpg can report a problem and still exit with 0, so its error output is checked as well.
    EXPECT_FALSE(contains(home.last_error(), "error")) << home.last_error();
    expect_matches_listing(st.get(), listing);

    for (size_t i = 0; i < vyk_key_store_get_key_count(st.get()); i++) {
        const pgp_key_t *key = vyk_key_store_get_key(st.get(), i);
        if (!pgp_key_is_primary_key(key)) {
            continue;
        }
        std::string fpr = hex(key->fingerprint.fingerprint, key->fingerprint.length);
        SCOPED_TRACE(fpr);
        std::vector<std::string> queries = {fpr, "0x" + hex(key->keyid, PGP_KEY_ID_SIZE)};
        for (size_t u = 0; u < pgp_key_get_userid_count(key); u++) {
            const pgp_userid_t *uid = pgp_key_get_userid(key, u);
            if (uid->pkt.tag != PGP_PKT_USER_ID) {
                continue;
            }
            std::string text = uid->str;
            queries.push_back("=" + text);
            size_t lt = text.find('<'), gt = text.find('>');
            if (lt != std::string::npos && gt != std::string::npos) {
                queries.push_back(text.substr(lt + 1, gt - lt - 1));
                queries.push_back(text.substr(lt, gt - lt + 1));
            }
        }
        for (const auto &q : queries) {
            std::string out;
            EXPECT_EQ(home.gpg("--with-colons --list-keys '" + q + "'", &out), 0) << q << home.last_error();
            EXPECT_TRUE(contains(out, ":" + fpr + ":")) << q << "\n" << out;
        }
    }

    ASSERT_EQ(home.gpg("--import '" + data_path("gpg/bp256-pub.gpg") + "'"), 0) << home.last_error();
    std::string after;
    ASSERT_EQ(home.gpg("--with-colons --fixed-list-mode --list-keys", &after), 0) << home.last_error();
    auto before_keys = colons(listing), after_keys = colons(after);
    // The imported bp256 key brings a primary key and one subkey, each with its own fingerprint,
    // hence two more entries.
    EXPECT_EQ(after_keys.size(), before_keys.size() + 2);
    for (const auto &k : before_keys) {
        EXPECT_TRUE(after_keys.count(k.first)) << k.first;
    }
    expect_kbxutil_clean(home.kbx());
    // and what gpg wrote loads here again
    store_ptr back(vyk_key_store_new(PGP_KEY_STORE_KBX, home.kbx().c_str()), vyk_key_store_free);
    ASSERT_TRUE(vyk_key_store_load_from_path(back.get(), NULL));
    expect_matches_listing(back.get(), after);
}

// gpg honours the lock this library writes: while it is held gpg waits and leaves the keybox
// alone; released, gpg's import goes through.
TEST(KbxInterop, GpgWaitsForOurLock)
{
    REQUIRE_PEERS();
    if (!have_program("timeout")) {
        GTEST_SKIP() << "timeout not installed";
    }
    GpgHome home;
    ASSERT_EQ(home.gpg("--import '" + data_path("gpg/p256-pub.gpg") + "'"), 0) << home.last_error();
    bytes       before = file_bytes(home.kbx());
    std::string lock;
    ASSERT_EQ(kbx_lock_take(home.kbx().c_str(), lock), VYK_SUCCESS);
    // The command is built by hand because timeout must wrap gpg: gpg would go on waiting for the
    // lock, and being stopped after 2 seconds gives the non-zero status expected below.
    std::string cmd = "timeout 2 gpg --homedir '" + home.path() + "' --batch --import '" +
                      data_path("gpg/p384-pub.gpg") + "' 2>" + home.tmp("wait.err");
    EXPECT_NE(run_command(cmd), 0);
    std::string err = file_text(home.tmp("wait.err"));
    // The lock was taken in this process, so the holder gpg names must be our own process ID,
    // which shows that it parsed the lock file's content.
    EXPECT_TRUE(contains(err, "waiting for lock (held by " + std::to_string(getpid()) + ")")) << err;
    EXPECT_EQ(file_bytes(home.kbx()), before);
    kbx_lock_release(lock);
    // The same import now succeeds, so the lock alone held it back before.
    ASSERT_EQ(home.gpg("--import '" + data_path("gpg/p384-pub.gpg") + "'"), 0) << home.last_error();
    EXPECT_NE(file_bytes(home.kbx()), before);
}

// A load's keys validated together, on one thread or several, come out as keys validated one by
// one on arrival, with the same log lines in the same order.
#include <gtest/gtest.h>
#include <dirent.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>
#include "test-utils.h"
#include "keystore/key-store.h"
#include "key/pgp-key.h"
#include "base/logging.h"
#include "packet/stream.h"
#include "packet/key-packet.h"
#include "key/transferable-key.h"
#include "keystore/key-store-file.h"

namespace {

struct StoreHolder {
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    ~StoreHolder() { vyk_key_store_free(store); }
};

// Every fixture keyring of the gpg and keyring folders, one after the other: public and secret
// keys of every algorithm, revoked, expired and merged keys, third-party certifications.
std::vector<uint8_t>
all_fixture_keys()
{
    std::vector<uint8_t> out;
    for (const char *dir : {"keyring", "gpg"}) {
        std::vector<std::string> names;
        DIR *                    d = opendir(data_path(dir).c_str());
        if (!d) {
            continue;
        }
        while (struct dirent *ent = readdir(d)) {
            std::string name = ent->d_name;
            bool        keys = (name.size() > 8) && (name.compare(name.size() - 8, 8, "-pub.gpg") == 0 ||
                                              name.compare(name.size() - 8, 8, "-sec.gpg") == 0);
            if (!strcmp(dir, "keyring") && (name.size() > 4) && !name.compare(name.size() - 4, 4, ".gpg")) {
                keys = true;
            }
            if (keys) {
                names.push_back(name);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const auto &name : names) {
            std::vector<uint8_t> bytes = file_bytes(data_path(std::string(dir) + "/" + name));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

// What validation decides about each key, in store order.
std::string
derived(vyk_key_store_t *store)
{
    std::ostringstream out;
    for (list_item *li = list_front(vyk_key_store_get_keys(store)); li; li = list_next(li)) {
        const pgp_key_t *key = (const pgp_key_t *) li;
        out << std::hex;
        for (size_t i = 0; i < key->fingerprint.length; i++) {
            out << (int) key->fingerprint.fingerprint[i];
        }
        out << std::dec << " valid " << key->valid << " validated " << key->validated << " exp " << key->expiration
            << " flags " << (int) key->key_flags << " uid0 " << key->uid0_set << ":" << key->uid0 << " revoked "
            << (int) key->revoked << " " << (int) key->revocation.code << " "
            << (key->revocation.reason ? key->revocation.reason : "-");
        for (list_item *ri = list_front(key->revokes); ri; ri = list_next(ri)) {
            const pgp_revoke_t *rev = (const pgp_revoke_t *) ri;
            out << " uid-revoked " << rev->uid << " " << (int) rev->code << " " << rev->reason;
        }
        out << "\n";
    }
    return out.str();
}

// text with each count of seconds ("12 seconds") as "N seconds"
std::string
without_seconds(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while ((end < text.size()) && isdigit((unsigned char) text[end])) {
            end++;
        }
        if ((end > i) && !text.compare(end, 8, " seconds")) {
            out += "N";
            i = end;
        } else if (end > i) {
            out.append(text, i, end - i);
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Loads data with the given number of validation threads; the log of the load in *log, with the
// store's debug dumps, which show each subkey's primary grip as its validation looks it up.
void
load(vyk_key_store_t *store, const std::vector<uint8_t> &data, size_t threads, std::string *log)
{
    store->validation_threads = threads;
    pgp_source_t src = {};
    ASSERT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    ASSERT_TRUE(vyk_set_debug("key-store.cpp"));
    ASSERT_TRUE(vyk_set_debug("key-signatures.cpp")); // expired keys are debug traces
    testing::internal::CaptureStderr();
    bool ok = vyk_key_store_load_from_src(store, &src, NULL);
    // the expiry lines count seconds up to now, which may pass between two loads
    *log = without_seconds(testing::internal::GetCapturedStderr());
    vyk_clear_debug();
    src_close(&src);
    ASSERT_TRUE(ok);
}

TEST(KeyStoreParallel, ThreadsGiveTheResultsAndLogOfOne)
{
    std::vector<uint8_t> data = all_fixture_keys();
    ASSERT_GT(data.size(), 10000u);

    StoreHolder one;
    std::string one_log;
    load(one.store, data, 1, &one_log);
    ASSERT_GT(vyk_key_store_get_key_count(one.store), 30u);
    // the fixtures hold keys that fail validation, and the load says why
    EXPECT_NE(one_log.find("key expired"), std::string::npos);
    EXPECT_NE(one_log.find("looking for grip"), std::string::npos);

    // keys validated on arrival, one by one, in the order the load stored them
    StoreHolder arrival;
    for (list_item *li = list_front(vyk_key_store_get_keys(one.store)); li; li = list_next(li)) {
        pgp_key_t copy = {};
        ASSERT_EQ(pgp_key_copy(&copy, (const pgp_key_t *) li, false), VYK_SUCCESS);
        copy.validated = false;
        copy.valid = false;
        ASSERT_NE(vyk_key_store_add_key(arrival.store, &copy), nullptr);
    }
    const std::string want = derived(one.store);
    EXPECT_EQ(derived(arrival.store), want);

    for (size_t threads : {2, 4, 7}) {
        SCOPED_TRACE(threads);
        for (int run = 0; run < 3; run++) {
            StoreHolder many;
            std::string many_log;
            load(many.store, data, threads, &many_log);
            EXPECT_EQ(derived(many.store), want);
            EXPECT_EQ(many_log, one_log);
        }
    }
}

TEST(KeyStoreParallel, LoadIntoAStoreRevalidatesOnlyWhatChanged)
{
    std::vector<uint8_t> data = all_fixture_keys();
    StoreHolder          twice, once;
    std::string          log;
    load(once.store, data, 1, &log);
    load(twice.store, data, 4, &log);
    // the same keys again merge into the stored ones, which are validated again
    load(twice.store, data, 4, &log);
    EXPECT_EQ(derived(twice.store), derived(once.store));
    EXPECT_EQ(vyk_key_store_get_key_count(twice.store), vyk_key_store_get_key_count(once.store));
}

// The Ed25519 fixture key with n more user IDs, each certified with key expiration 100000000 + i;
// some are marked primary, and two patterns of them are broken: a changed hash prefix (logged
// as such) and a certification made over another user ID.
std::vector<uint8_t>
many_uid_key(size_t n)
{
    pgp_transferable_key_t pub = {}, sec = {}, other = {};
    auto read = [](const std::string &name, pgp_transferable_key_t *key) {
        pgp_source_t src = {};
        EXPECT_EQ(init_file_src(&src, data_path(name).c_str()), VYK_SUCCESS);
        EXPECT_EQ(process_pgp_key(&src, key), VYK_SUCCESS);
        src_close(&src);
    };
    read("gpg/ed25519-pub.gpg", &pub);
    read("gpg/ed25519-sec.gpg", &sec);
    EXPECT_EQ(decrypt_secret_key(&sec.key, "password"), VYK_SUCCESS);
    pgp_transferable_userid_t *someone = transferable_key_add_userid(&other, "someone else");
    for (size_t i = 0; i < n; i++) {
        std::string                text = "user " + std::to_string(i);
        pgp_transferable_userid_t *uid = transferable_key_add_userid(&pub, text.c_str());
        vyk_selfsig_cert_info_t    cert = {};
        memcpy(cert.userid, text.c_str(), text.size() + 1);
        cert.key_expiration = (uint32_t)(100000000 + i);
        cert.primary = (i % 97) == 5;
        bool over_other = (i % 13) == 4 || (i + 1 == n);
        pgp_signature_t *sig =
          transferable_userid_certify(&pub.key, over_other ? someone : uid, &sec.key, PGP_HASH_SHA256, &cert);
        EXPECT_NE(sig, nullptr);
        if (over_other) {
            pgp_signature_t copy = {};
            EXPECT_TRUE(copy_signature_packet(&copy, sig));
            EXPECT_NE(list_append_moved(&uid->signatures, &copy), nullptr);
        } else if ((i % 11) == 3) {
            sig->lbits[0] ^= 0xFF;
        }
    }
    pgp_dest_t dst = {};
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    EXPECT_EQ(write_pgp_key(&pub, &dst, false), VYK_SUCCESS);
    const uint8_t *      mem = (const uint8_t *) mem_dest_get_memory(&dst);
    std::vector<uint8_t> res(mem, mem + dst.writeb);
    dst_close(&dst, true);
    transferable_key_destroy(&pub);
    transferable_key_destroy(&sec);
    transferable_key_destroy(&other);
    return res;
}

// A key with many user IDs has its certifications checked on several threads, with the results
// and log of one thread: the newest valid certification decides the expiry, the newest valid
// primary mark the primary user ID, and each broken certification is logged.
TEST(KeyStoreParallel, ManyUserIdsCheckedOnThreadsLikeOnOne)
{
    const size_t         n = 1100;
    std::vector<uint8_t> data = many_uid_key(n);
    StoreHolder          one;
    std::string          one_log;
    load(one.store, data, 1, &one_log);
    ASSERT_EQ(vyk_key_store_get_key_count(one.store), 3u); // the fixture has two subkeys
    const pgp_key_t *primary = vyk_key_store_get_key(one.store, 0);
    ASSERT_EQ(pgp_key_get_userid_count(primary), n + 1);
    EXPECT_TRUE(primary->valid);
    // the last user ID's certification is over another one: the one before it decides
    EXPECT_EQ(primary->expiration, 100000000u + (uint32_t)(n - 2));
    // primary marks at 5, 102, ..., 1072; 1072 % 13 == 6 and 1072 % 11 == 5: it is valid
    EXPECT_TRUE(primary->uid0_set);
    EXPECT_EQ(primary->uid0, 1u + 1072u);
    EXPECT_NE(one_log.find("wrong lbits"), std::string::npos) << one_log;

    const std::string want = derived(one.store);
    for (size_t threads : {0, 2, 4, 7}) {
        SCOPED_TRACE(threads);
        StoreHolder many;
        std::string many_log;
        load(many.store, data, threads, &many_log);
        EXPECT_EQ(derived(many.store), want);
        EXPECT_EQ(many_log, one_log);
    }
}

} // namespace

// Key store behaviour: what decides a key's properties and validity, keeping what cannot be read,
// key ID matching, imports, orphan subkeys, write order, safe saves and the lookup tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include "key-builder.h"
#include "colliding-key.h"
#include "packet/signature-packet.h"
#include "packet/signature-calc.h"
#include "test-utils.h"
#include "key/key-validate.h"
#include "keystore/key-store-file.h"

namespace {

// Alice certifies her user ID herself, stating sign-only flags.
void
make_alice(BuiltKey &alice)
{
    alice.generate();
    ASSERT_TRUE(alice.certify("alice", nullptr, PGP_KF_SIGN));
}

bool
contains_bytes(const bytes &hay, const bytes &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

// A later certification by another key stating flags 1 (certify) does not change flags 2 from the
// self-signature; the certification is still kept and written out.
TEST(KeyStoreDerived, ThirdPartyCertificationNeverDecides)
{
    BuiltKey alice, bob;
    make_alice(alice);
    bob.generate();
    ASSERT_TRUE(alice.certify("alice", &bob, PGP_KF_CERTIFY, 60, true));
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->valid);
    EXPECT_EQ(key->key_flags, PGP_KF_SIGN);
    EXPECT_EQ(key->expiration, 0u);
    EXPECT_FALSE(key->uid0_set);
    EXPECT_EQ(pgp_key_get_subsig_count(key), 2u);
    EXPECT_EQ(pgp_key_get_rawpacket_count(key), 4u);
    EXPECT_EQ(ring.save(), alice.packets());
}

// Signatures that claim to be Alice's but do not verify, and unhashed subpackets of her own
// signature, change nothing.
TEST(KeyStoreDerived, OnlyVerifiedHashedSelfSignaturesCount)
{
    BuiltKey alice, mallory;
    make_alice(alice);
    mallory.generate();
    // a forged self-certification: Mallory's signature relabelled as Alice's
    pgp_signature_t *forged = alice.certify("alice", &mallory, PGP_KF_ENCRYPT, 1, true);
    ASSERT_TRUE(forged);
    pgp_fingerprint_t fp = {};
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    ASSERT_EQ(pgp_fingerprint(&fp, &alice.tkey.key), VYK_SUCCESS);
    ASSERT_EQ(pgp_keyid(keyid, sizeof(keyid), &alice.tkey.key), VYK_SUCCESS);
    ASSERT_TRUE(signature_set_keyfp(forged, &fp));
    ASSERT_TRUE(signature_set_keyid(forged, keyid));
    ASSERT_TRUE(signature_fill_hashed_data(forged));
    // Alice's own signature with key flags and a key expiry in its unhashed area
    pgp_transferable_userid_t *uid = alice.find_uid("alice");
    pgp_signature_t *          own = (pgp_signature_t *) list_front(uid->signatures);
    pgp_sig_subpkt_t *         flags = signature_add_subpkt(own, PGP_SIG_SUBPKT_KEY_FLAGS, 1, false);
    ASSERT_TRUE(flags);
    flags->hashed = 0;
    flags->data[0] = PGP_KF_ENCRYPT;
    ASSERT_TRUE(signature_parse_subpacket(flags));
    // a key revocation by Mallory naming Alice
    pgp_signature_t *revoke = transferable_key_revoke(&alice.tkey.key, &mallory.tkey.key, PGP_HASH_SHA256, NULL);
    if (!revoke) {
        pgp_revoke_t reason = {};
        reason.code = PGP_REVOCATION_COMPROMISED;
        revoke = transferable_key_revoke(&alice.tkey.key, &mallory.tkey.key, PGP_HASH_SHA256, &reason);
    }
    ASSERT_TRUE(revoke);
    ASSERT_TRUE(signature_set_keyfp(revoke, &fp));
    ASSERT_TRUE(signature_fill_hashed_data(revoke));
    ASSERT_TRUE(list_append(&alice.tkey.signatures, revoke, sizeof(*revoke)));
    free(revoke);

    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->valid);
    EXPECT_FALSE(key->revoked);
    EXPECT_EQ(key->key_flags, PGP_KF_SIGN);
    EXPECT_EQ(key->expiration, 0u);
    EXPECT_FALSE(key->uid0_set);
}

// Her own revocation does count: the key is revoked, with the reason text for its code.
TEST(KeyStoreDerived, VerifiedKeyRevocationRevokes)
{
    BuiltKey alice;
    make_alice(alice);
    pgp_revoke_t reason = {};
    reason.code = PGP_REVOCATION_SUPERSEDED;
    reason.reason = (char *) "";
    pgp_signature_t *revoke = transferable_key_revoke(&alice.tkey.key, &alice.tkey.key, PGP_HASH_SHA256, &reason);
    ASSERT_TRUE(revoke);
    ASSERT_TRUE(list_append(&alice.tkey.signatures, revoke, sizeof(*revoke)));
    free(revoke);
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->revoked);
    EXPECT_FALSE(key->valid);
    EXPECT_EQ(key->revocation.code, PGP_REVOCATION_SUPERSEDED);
    EXPECT_STREQ(key->revocation.reason, "Key is superseded");
}

// A subkey is valid only with a verified binding by its own primary, secret keys included.
TEST(KeyStoreDerived, SubkeyNeedsBindingByItsPrimary)
{
    struct Case {
        const char *name;
        bool        bind;
        bool        foreign;
        bool        valid;
    } cases[] = {{"unbound", false, false, false}, {"bound by another key", true, true, false}, {"bound", true, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey alice, bob;
        make_alice(alice);
        bob.generate();
        pgp_transferable_subkey_t *sub = alice.add_subkey(c.bind, c.foreign ? &bob : nullptr);
        for (bool secret : {false, true}) {
            SCOPED_TRACE(secret ? "secret" : "public");
            Store ring;
            ASSERT_EQ(ring.load(alice.packets(secret)), VYK_SUCCESS);
            pgp_key_t *primary = ring.by_pkt(alice.tkey.key);
            pgp_key_t *subkey = ring.by_pkt(sub->subkey);
            ASSERT_TRUE(primary && subkey);
            EXPECT_TRUE(primary->valid);
            EXPECT_TRUE(subkey->validated);
            EXPECT_EQ(subkey->valid, c.valid);
        }
    }
}

// A secret key packet proves nothing about the key: without a self-signature a primary is not
// valid, secret or public.
TEST(KeyStoreDerived, PrimaryWithoutSelfSignatureIsNotValid)
{
    BuiltKey alice;
    alice.generate();
    for (bool secret : {true, false}) {
        Store ring;
        ASSERT_EQ(ring.load(alice.packets(secret)), VYK_SUCCESS);
        pgp_key_t *key = ring.by_pkt(alice.tkey.key);
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->validated);
        EXPECT_FALSE(key->valid);
    }
}

// Keys that cannot be read are skipped and kept: the others load, and saving writes the skipped
// bytes back unchanged, so that a load and save loses nothing.
TEST(KeyStoreLoad, UnreadableKeyKeptAndWrittenBack)
{
    BuiltKey alice, bob;
    make_alice(alice);
    bob.generate();
    ASSERT_TRUE(bob.certify("bob"));
    // a version 4 key of an algorithm nobody knows, with a user ID
    bytes odd = cat({packet(PGP_PKT_PUBLIC_KEY, {4, 0x60, 0, 0, 0, 0x7f, 0x01, 0x02}),
                     packet(PGP_PKT_USER_ID, {'o', 'd', 'd'})});
    bytes input = cat({alice.packets(), odd, bob.packets()});

    Store ring;
    ASSERT_EQ(ring.load(input), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
    ASSERT_EQ(ring.store->skipped.size(), 1u);
    EXPECT_EQ(ring.store->skipped[0], odd);
    bytes saved = ring.save();
    EXPECT_TRUE(contains_bytes(saved, odd));

    Store again;
    ASSERT_EQ(again.load(saved), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(again.store), 2u);
    EXPECT_EQ(again.save(), saved);
    // read once more into the same store, nothing is doubled
    ASSERT_EQ(again.load(input), VYK_SUCCESS);
    EXPECT_EQ(again.store->skipped.size(), 1u);
    EXPECT_EQ(again.save(), saved);
}

// gpg's secret-subkeys export (an S2K 101 stub primary) cannot be read: beside a readable key it
// is kept as it came, alone it is an error.
TEST(KeyStoreLoad, SecretSubkeysStubKept)
{
    // a secret key whose S2K specifier is unknown: its secret part cannot be read
    bytes stub = gnu_stub_variant(file_bytes(data_path("keyring/alice-secret-subkeys.gpg")), 102, 1);
    ASSERT_FALSE(stub.empty());
    Store alone;
    EXPECT_EQ(alone.load(stub), VYK_ERROR_BAD_FORMAT);
    EXPECT_EQ(vyk_key_store_get_key_count(alone.store), 0u);

    bytes gina = file_bytes(data_path("keyring/gina-sec-unprotected.gpg"));
    Store ring;
    ASSERT_EQ(ring.load(cat({gina, stub})), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
    ASSERT_EQ(ring.store->skipped.size(), 1u);
    EXPECT_EQ(ring.store->skipped[0], stub);
    EXPECT_TRUE(contains_bytes(ring.save(), stub));
}

// No readable key at all, or a read that breaks off, is an error that leaves the store as it was.
TEST(KeyStoreLoad, FailedLoadReportsAndKeepsStore)
{
    BuiltKey alice;
    make_alice(alice);
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    bytes before = ring.save();

    bytes odd = packet(PGP_PKT_PUBLIC_KEY, {4, 0x60, 0, 0, 0, 0x7f, 0x01, 0x02});
    EXPECT_EQ(ring.load(odd), VYK_ERROR_BAD_FORMAT);

    // an armored keyring whose checksum is wrong
    MemDest armored;
    ASSERT_EQ(write_pgp_key(&alice.tkey, &armored.dst, true), VYK_SUCCESS);
    bytes  text = armored.get();
    std::string s(text.begin(), text.end());
    size_t crc = s.find("\n=");
    ASSERT_NE(crc, std::string::npos);
    s[crc + 2] = s[crc + 2] == 'A' ? 'B' : 'A';
    EXPECT_NE(ring.load(bytes(s.begin(), s.end())), VYK_SUCCESS);

    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 1u);
    EXPECT_EQ(ring.save(), before);
}

// A key ID matches on all 8 bytes; only 8 bytes ending in 4 zero bytes are a short ID.
TEST(KeyStoreLookup, KeyIdMatchesAllEightBytes)
{
    BuiltKey alice;
    make_alice(alice);
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    const uint8_t *id = pgp_key_get_keyid(key);

    uint8_t planted[8];
    memcpy(planted, id + 4, 4);
    memcpy(planted + 4, "\x01\x02\x03\x04", 4);
    uint8_t shortid[8] = {};
    memcpy(shortid, id + 4, 4);
    uint8_t other[8];
    memcpy(other, id, 8);
    other[0] ^= 0x80;

    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, id, NULL), key);
    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, planted, NULL), nullptr);
    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, other, NULL), nullptr);
    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, shortid, NULL), key);
    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, shortid, key), nullptr);

    pgp_key_search_t search = {};
    search.type = PGP_KEY_SEARCH_KEYID;
    memcpy(search.by.keyid, shortid, 8);
    EXPECT_EQ(vyk_key_store_search(ring.store, &search, NULL), nullptr);
    memcpy(search.by.keyid, id, 8);
    EXPECT_EQ(vyk_key_store_search(ring.store, &search, NULL), key);
}

// User ID searches are exact and case-sensitive; removal takes a key out of every lookup.
TEST(KeyStoreLookup, UserIdSearchAndRemoval)
{
    BuiltKey alice;
    alice.generate();
    ASSERT_TRUE(alice.certify("alice"));
    BuiltKey alice2;
    alice2.generate();
    ASSERT_TRUE(alice2.certify("Alice Liddell"));
    Store ring;
    ASSERT_EQ(ring.load(cat({alice.packets(), alice2.packets()})), VYK_SUCCESS);
    pgp_key_search_t search = {};
    search.type = PGP_KEY_SEARCH_USERID;
    for (const char *text : {"Alice", "alice ", "Alice Liddel"}) {
        strcpy(search.by.userid, text);
        EXPECT_EQ(vyk_key_store_search(ring.store, &search, NULL), nullptr) << text;
    }
    strcpy(search.by.userid, "alice");
    pgp_key_t *key = vyk_key_store_search(ring.store, &search, NULL);
    ASSERT_EQ(key, ring.by_pkt(alice.tkey.key));

    uint8_t           grip[PGP_KEY_GRIP_SIZE];
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    pgp_fingerprint_t fp = key->fingerprint;
    memcpy(grip, key->grip, sizeof(grip));
    memcpy(keyid, key->keyid, sizeof(keyid));
    pgp_key_free_data(key);
    ASSERT_TRUE(vyk_key_store_remove_key(ring.store, key));
    EXPECT_FALSE(vyk_key_store_remove_key(ring.store, key));
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 1u);
    EXPECT_EQ(vyk_key_store_get_key_by_grip(ring.store, grip), nullptr);
    EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, keyid, NULL), nullptr);
    EXPECT_EQ(vyk_key_store_get_key_by_fpr(ring.store, &fp), nullptr);
    EXPECT_EQ(vyk_key_store_search(ring.store, &search, NULL), nullptr);
}

// Import statuses for keys and stand-alone signatures.
TEST(KeyStoreImport, KeyAndSignatureStatuses)
{
    BuiltKey alice, bob;
    make_alice(alice);
    bob.generate();
    ASSERT_TRUE(bob.certify("bob"));
    Store src;
    ASSERT_EQ(src.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *srckey = src.by_pkt(alice.tkey.key);

    Store                   ring;
    pgp_key_import_status_t status;
    ASSERT_TRUE(vyk_key_store_import_key(ring.store, srckey, false, &status));
    EXPECT_EQ(status, PGP_KEY_IMPORT_STATUS_NEW);
    ASSERT_TRUE(vyk_key_store_import_key(ring.store, srckey, false, &status));
    EXPECT_EQ(status, PGP_KEY_IMPORT_STATUS_UNCHANGED);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 1u);

    ASSERT_TRUE(alice.certify("alice", &bob, 0));
    Store more;
    ASSERT_EQ(more.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *stored = vyk_key_store_import_key(ring.store, more.by_pkt(alice.tkey.key), false, &status);
    ASSERT_TRUE(stored);
    EXPECT_EQ(status, PGP_KEY_IMPORT_STATUS_UPDATED);
    EXPECT_EQ(pgp_key_get_subsig_count(stored), 2u);

    pgp_sig_import_status_t sstatus;
    pgp_transferable_userid_t *uid = alice.find_uid("alice");
    EXPECT_FALSE(vyk_key_store_import_signature(ring.store, (pgp_signature_t *) list_front(uid->signatures), &sstatus));
    EXPECT_EQ(sstatus, PGP_SIG_IMPORT_STATUS_UNKNOWN);

    pgp_revoke_t reason = {};
    reason.reason = (char *) "gone";
    pgp_signature_t *bobrev = transferable_key_revoke(&bob.tkey.key, &bob.tkey.key, PGP_HASH_SHA256, &reason);
    pgp_signature_t *rev = transferable_key_revoke(&alice.tkey.key, &alice.tkey.key, PGP_HASH_SHA256, &reason);
    ASSERT_TRUE(bobrev && rev);
    EXPECT_FALSE(vyk_key_store_import_signature(ring.store, bobrev, &sstatus));
    EXPECT_EQ(sstatus, PGP_SIG_IMPORT_STATUS_UNKNOWN_KEY);
    pgp_key_t *revoked = vyk_key_store_import_signature(ring.store, rev, &sstatus);
    ASSERT_EQ(revoked, stored);
    EXPECT_EQ(sstatus, PGP_SIG_IMPORT_STATUS_NEW);
    EXPECT_TRUE(revoked->revoked);
    EXPECT_FALSE(revoked->valid);
    EXPECT_STREQ(revoked->revocation.reason, "gone");
    EXPECT_EQ(vyk_key_store_import_signature(ring.store, rev, &sstatus), stored);
    EXPECT_EQ(sstatus, PGP_SIG_IMPORT_STATUS_UNCHANGED);
    for (pgp_signature_t *sig : {bobrev, rev}) {
        free_signature(sig);
        free(sig);
    }
}

// A subkey read before its primary waits unlinked and not valid; the primary links and validates it.
TEST(KeyStoreLoad, OrphanSubkeyLinkedWhenPrimaryArrives)
{
    BuiltKey alice;
    make_alice(alice);
    pgp_transferable_subkey_t *sub = alice.add_subkey();
    bytes all = alice.packets();
    // the subkey's packets are the ones after the primary's
    BuiltKey bare;
    ASSERT_TRUE(transferable_key_copy(&bare.tkey, &alice.tkey, true));
    transferable_subkey_destroy((pgp_transferable_subkey_t *) list_front(bare.tkey.subkeys));
    list_destroy(&bare.tkey.subkeys);
    bytes primary_only = bare.packets();
    bytes subkey_only(all.begin() + primary_only.size(), all.end());

    Store ring;
    ASSERT_EQ(ring.load(subkey_only), VYK_SUCCESS);
    pgp_key_t *subkey = ring.by_pkt(sub->subkey);
    ASSERT_TRUE(subkey);
    EXPECT_FALSE(pgp_key_get_primary_grip(subkey));
    EXPECT_FALSE(subkey->valid);
    EXPECT_FALSE(subkey->validated);
    EXPECT_EQ(pgp_key_validate(subkey, ring.store), VYK_ERROR_BAD_PARAMETERS);

    ASSERT_EQ(ring.load(primary_only), VYK_SUCCESS);
    pgp_key_t *primary = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(primary);
    ASSERT_EQ(pgp_key_get_subkey_count(primary), 1u);
    EXPECT_EQ(0, memcmp(pgp_key_get_subkey_grip(primary, 0), subkey->grip, PGP_KEY_GRIP_SIZE));
    EXPECT_TRUE(subkey->validated);
    EXPECT_TRUE(subkey->valid);
    EXPECT_EQ(ring.save(), all);
}

// Public keys are written before secret ones, each primary followed by its subkeys.
TEST(KeyStoreSave, PublicKeysFirstEachWithItsSubkeys)
{
    BuiltKey a, b, c;
    for (BuiltKey *k : {&a, &b, &c}) {
        k->generate();
        ASSERT_TRUE(k->certify("k"));
        k->add_subkey();
    }
    Store ring;
    ASSERT_EQ(ring.load(c.packets(true)), VYK_SUCCESS);
    ASSERT_EQ(ring.load(a.packets()), VYK_SUCCESS);
    ASSERT_EQ(ring.load(b.packets()), VYK_SUCCESS);
    EXPECT_EQ(ring.save(), cat({a.packets(), b.packets(), c.packets(true)}));
}

// Two exports of one key with different signatures merge into their union.
TEST(KeyStoreLoad, MergesExportsIntoTheUnion)
{
    Store ring;
    ASSERT_EQ(ring.load(file_bytes(data_path("keyring/merge-a.gpg"))), VYK_SUCCESS);
    ASSERT_EQ(ring.load(file_bytes(data_path("keyring/two-uids.gpg"))), VYK_SUCCESS);
    ASSERT_EQ(ring.load(file_bytes(data_path("keyring/third-party.gpg"))), VYK_SUCCESS);
    ASSERT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
    pgp_key_t *key = vyk_key_store_get_key(ring.store, 0);
    EXPECT_EQ(pgp_key_get_userid_count(key), 2u);
    size_t certs = 0;
    for (size_t i = 0; i < pgp_key_get_subsig_count(key); i++) {
        certs += !pgp_sig_is_self_signature(key, pgp_key_get_subsig(key, i));
    }
    EXPECT_EQ(certs, 1u);
    EXPECT_TRUE(key->valid);
    pgp_key_search_t search = {};
    search.type = PGP_KEY_SEARCH_USERID;
    strcpy(search.by.userid, "alice second <alice2@example.org>");
    EXPECT_EQ(vyk_key_store_search(ring.store, &search, NULL), key);
}

// A save that cannot be completed leaves the old keyring file whole and no temporary file.
TEST(KeyStoreSave, FailedSaveKeepsOldFile)
{
    TempDir tmp;
    std::string path = tmp.file("ring.gpg");
    BuiltKey alice;
    make_alice(alice);
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, path.c_str());
    ASSERT_TRUE(store);
    MemSource src(alice.packets());
    ASSERT_EQ(vyk_key_store_pgp_read_from_src(store, &src.src), VYK_SUCCESS);
    ASSERT_TRUE(vyk_key_store_write_to_path(store));
    bytes saved = file_bytes(path);
    EXPECT_EQ(saved, alice.packets());
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"ring.gpg"});

    // a key held in G10 form cannot be written as an OpenPGP keyring
    vyk_key_store_get_key(store, 0)->format = PGP_KEY_STORE_G10;
    EXPECT_FALSE(vyk_key_store_write_to_path(store));
    EXPECT_EQ(file_bytes(path), saved);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"ring.gpg"});
    vyk_key_store_get_key(store, 0)->format = PGP_KEY_STORE_GPG;

    // an existing keyring keeps its permissions
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(vyk_key_store_write_to_path(store));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // a pipe (or a device such as /dev/null) named as the keyring is never replaced by a file
    std::string fifo = tmp.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vyk_key_store_t *piped = vyk_key_store_new(PGP_KEY_STORE_GPG, fifo.c_str());
    ASSERT_TRUE(piped);
    MemSource again(alice.packets());
    ASSERT_EQ(vyk_key_store_pgp_read_from_src(piped, &again.src), VYK_SUCCESS);
    EXPECT_FALSE(vyk_key_store_write_to_path(piped));
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    vyk_key_store_free(piped);
    vyk_key_store_free(store);
}

TEST(KeyStore, FormatsAndHooks)
{
    EXPECT_EQ(vyk_key_store_new(PGP_KEY_STORE_UNKNOWN, "x"), nullptr);
    TempDir          tmp;
    std::string      file = tmp.file("plain");
    write_file(file, "x");
    vyk_key_store_t *g10 = vyk_key_store_new(PGP_KEY_STORE_G10, file.c_str());
    ASSERT_TRUE(g10);
    EXPECT_FALSE(vyk_key_store_write_to_path(g10));
    MemDest out;
    EXPECT_FALSE(vyk_key_store_write_to_dst(g10, &out.dst));
    vyk_key_store_free(g10);
}

// Every cut of a keyring, and the same key read twice, leaves a store without crashes, without
// duplicates and with what it held before.
TEST(KeyStoreLoad, TruncatedAndRepeatedInput)
{
    BuiltKey alice, bob;
    make_alice(alice);
    alice.add_subkey();
    bob.generate();
    ASSERT_TRUE(bob.certify("bob"));
    bytes ring_bytes = cat({alice.packets(), bob.packets()});
    for (size_t len = 1; len < ring_bytes.size(); len += 7) {
        SCOPED_TRACE(len);
        Store ring;
        ASSERT_EQ(ring.load(bob.packets()), VYK_SUCCESS);
        ring.load(bytes(ring_bytes.begin(), ring_bytes.begin() + len));
        pgp_key_t *key = ring.by_pkt(bob.tkey.key);
        ASSERT_TRUE(key);
        EXPECT_EQ(pgp_key_get_subsig_count(key), 1u);
        EXPECT_TRUE(key->valid);
    }
    Store twice;
    ASSERT_EQ(twice.load(cat({ring_bytes, ring_bytes})), VYK_SUCCESS);
    ASSERT_EQ(twice.load(ring_bytes), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(twice.store), 3u);
    EXPECT_EQ(twice.save(), ring_bytes);
}

namespace {
// Gives sig another creation time and signs it again as a certification of uid on key.
void
resign(pgp_signature_t *sig, BuiltKey &key, const pgp_transferable_userid_t *uid, uint32_t creation)
{
    ASSERT_TRUE(signature_set_creation(sig, creation));
    ASSERT_TRUE(signature_fill_hashed_data(sig));
    pgp_hash_holder hash;
    ASSERT_TRUE(signature_hash_certification(sig, &key.tkey.key, &uid->uid, &hash.h));
    ASSERT_EQ(signature_calculate(sig, &key.tkey.key.material, &hash.h, test_rng()), VYK_SUCCESS);
}
} // namespace

// Of several self-certifications the newest decides, wherever it stands: here the first one.
TEST(KeyStoreDerived, NewestSelfSignatureWins)
{
    BuiltKey alice;
    alice.generate();
    uint32_t now = (uint32_t) time(NULL);
    // a key made well before its signatures
    alice.tkey.key.creation_time = now - 5000;
    free(alice.tkey.key.hashed_data);
    alice.tkey.key.hashed_data = NULL;
    alice.tkey.key.hashed_len = 0;
    ASSERT_TRUE(key_fill_hashed_data(&alice.tkey.key));
    pgp_signature_t *newer = alice.certify("alice", nullptr, PGP_KF_SIGN);
    pgp_signature_t *older = alice.certify("alice", nullptr, PGP_KF_CERTIFY, 10);
    ASSERT_TRUE(newer && older);
    pgp_transferable_userid_t *uid = alice.find_uid("alice");
    resign(newer, alice, uid, now - 100);
    resign(older, alice, uid, now - 1000);
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_flags, PGP_KF_SIGN);
    EXPECT_EQ(key->expiration, 0u);
    EXPECT_TRUE(key->valid);
}

// Keys by index stay right whatever the order of access, across removals and additions.
TEST(KeyStoreLookup, KeysByIndex)
{
    BuiltKey a, b, c, d;
    for (BuiltKey *k : {&a, &b, &c, &d}) {
        k->generate();
    }
    Store ring;
    ASSERT_EQ(ring.load(cat({a.packets(), b.packets(), c.packets()})), VYK_SUCCESS);
    std::vector<pgp_key_t *> keys;
    for (list_item *li = list_front(vyk_key_store_get_keys(ring.store)); li; li = list_next(li)) {
        keys.push_back((pgp_key_t *) li);
    }
    ASSERT_EQ(keys.size(), 3u);
    for (size_t idx : {0, 1, 2, 2, 1, 0, 2, 0, 1}) {
        EXPECT_EQ(vyk_key_store_get_key(ring.store, idx), keys[idx]) << idx;
    }
    EXPECT_EQ(vyk_key_store_get_key(ring.store, 3), nullptr);
    EXPECT_EQ(vyk_key_store_get_key(ring.store, 1), keys[1]);
    pgp_key_free_data(keys[1]);
    ASSERT_TRUE(vyk_key_store_remove_key(ring.store, keys[1]));
    EXPECT_EQ(vyk_key_store_get_key(ring.store, 1), keys[2]);
    ASSERT_EQ(ring.load(d.packets()), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key(ring.store, 2), ring.by_pkt(d.tkey.key));
    EXPECT_EQ(vyk_key_store_get_key(ring.store, 0), keys[0]);
}

// Exporting a key writes its subkeys of the same kind; adding a stored key to its own store is a no-op.
TEST(KeyStoreSave, TransferableKeyWithSubkeys)
{
    BuiltKey alice;
    make_alice(alice);
    alice.add_subkey();
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    MemDest out;
    ASSERT_TRUE(pgp_key_write_xfer(&out.dst, key, ring.store));
    EXPECT_EQ(out.get(), alice.packets());
    MemDest alone;
    ASSERT_TRUE(pgp_key_write_xfer(&alone.dst, key, NULL));
    EXPECT_LT(alone.get().size(), out.get().size());
    EXPECT_EQ(vyk_key_store_add_key(ring.store, key), key);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
    EXPECT_TRUE(key->valid);

    // a secret subkey beside the public primary stays out of the public export
    Store mixed;
    ASSERT_EQ(mixed.load(alice.packets(true)), VYK_SUCCESS);
    pgp_key_t *primary = mixed.by_pkt(alice.tkey.key);
    ASSERT_TRUE(primary);
    pgp_key_t pub = {};
    ASSERT_EQ(pgp_key_copy(&pub, primary, true), VYK_SUCCESS);
    MemDest pubout;
    ASSERT_TRUE(pgp_key_write_xfer(&pubout.dst, &pub, mixed.store));
    bytes written = pubout.get();
    Store check;
    ASSERT_EQ(check.load(written), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(check.store), 1u);
    EXPECT_TRUE(pgp_key_is_public(vyk_key_store_get_key(check.store, 0)));
    pgp_key_free_data(&pub);
}

// A key that cannot join the store (its subkey is another stored primary key) is kept as bytes;
// the keys before and after it load, and the stored primary stays as it was.
TEST(KeyStoreLoad, KeyThatCannotBeAddedIsKept)
{
    BuiltKey alice, mallory, bob;
    make_alice(alice);
    mallory.generate();
    ASSERT_TRUE(mallory.certify("mallory"));
    pgp_transferable_subkey_t *good = mallory.add_subkey();
    // Alice's primary key as Mallory's second subkey
    pgp_transferable_subkey_t sub = {};
    ASSERT_TRUE(copy_key_pkt(&sub.subkey, &alice.tkey.key, false));
    sub.subkey.tag = PGP_PKT_SECRET_SUBKEY;
    free(sub.subkey.hashed_data);
    sub.subkey.hashed_data = NULL;
    sub.subkey.hashed_len = 0;
    ASSERT_TRUE(list_append_moved(&mallory.tkey.subkeys, &sub));
    bob.generate();
    ASSERT_TRUE(bob.certify("bob"));

    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    bytes before = ring.save();
    bytes evil = mallory.packets();
    ASSERT_EQ(ring.load(cat({evil, bob.packets()})), VYK_SUCCESS);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key);
    EXPECT_TRUE(pgp_key_is_primary_key(key));
    EXPECT_TRUE(key->valid);
    EXPECT_TRUE(ring.by_pkt(bob.tkey.key));
    // nothing of Mallory's key stays usable in the store
    EXPECT_FALSE(ring.by_pkt(mallory.tkey.key));
    EXPECT_FALSE(ring.by_pkt(good->subkey));
    ASSERT_EQ(ring.store->skipped.size(), 1u);
    EXPECT_EQ(ring.store->skipped[0], evil);
    EXPECT_EQ(ring.save(), cat({before, bob.packets(), evil}));
}

// A key revocation that names its maker by key ID only, imported into a store where another key
// (a version 3 key made to share the key ID) comes first: it goes to the key it verifies with.
TEST(KeyStoreImport, KeyIdOnlyRevocationGoesToTheKeyItVerifiesWith)
{
    BuiltKey alice;
    uint8_t  keyid[PGP_KEY_ID_SIZE] = {};
    // a version 3 modulus is odd, so only an odd key ID can be shared
    for (int i = 0; (i < 64) && !(keyid[7] & 1); i++) {
        transferable_key_destroy(&alice.tkey);
        alice.tkey = {};
        make_alice(alice);
        ASSERT_EQ(pgp_keyid(keyid, PGP_KEY_ID_SIZE, &alice.tkey.key), VYK_SUCCESS);
    }
    ASSERT_TRUE(keyid[7] & 1);
    const bytes fake = v3_key_with_keyid(keyid, "alice");

    pgp_signature_t rev = {};
    rev.version = PGP_V4;
    rev.type = PGP_SIG_REV_KEY;
    rev.palg = alice.tkey.key.alg;
    rev.halg = PGP_HASH_SHA256;
    ASSERT_TRUE(signature_set_creation(&rev, (uint32_t) time(NULL)));
    ASSERT_TRUE(signature_set_revocation_reason(&rev, PGP_REVOCATION_COMPROMISED, "stolen"));
    ASSERT_TRUE(signature_set_keyid(&rev, keyid));
    ASSERT_TRUE(signature_fill_hashed_data(&rev));
    pgp_hash_t hash = {};
    ASSERT_TRUE(signature_hash_direct(&rev, &alice.tkey.key, &hash));
    ASSERT_EQ(signature_calculate(&rev, &alice.tkey.key.material, &hash, test_rng()), VYK_SUCCESS);

    for (bool fake_first : {true, false}) {
        SCOPED_TRACE(fake_first ? "colliding key first" : "colliding key last");
        Store ring;
        ASSERT_EQ(ring.load(fake_first ? cat({fake, alice.packets()}) : cat({alice.packets(), fake})),
                  VYK_SUCCESS);
        ASSERT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
        pgp_key_t *               stored = ring.by_pkt(alice.tkey.key);
        pgp_sig_import_status_t   status = PGP_SIG_IMPORT_STATUS_UNKNOWN;
        EXPECT_EQ(vyk_key_store_import_signature(ring.store, &rev, &status), stored);
        EXPECT_EQ(status, PGP_SIG_IMPORT_STATUS_NEW);
        EXPECT_TRUE(stored->revoked);
    }
    free_signature(&rev);
}

// A key handed over from one store to another is the key a copy gives: same packets, status and
// validity. What stays behind answers the source store's lookups and tells the key's kind, and a
// hand-over the target refuses (a fingerprint clash) leaves the target as it was.
TEST(KeyStoreImport, HandedOverKeyIsTheCopiedKey)
{
    BuiltKey alice;
    make_alice(alice);
    ASSERT_TRUE(alice.add_subkey());
    Store src, copied, moved;
    ASSERT_EQ(src.load(alice.packets(true)), VYK_SUCCESS);
    ASSERT_EQ(vyk_key_store_get_key_count(src.store), 2u);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "again: nothing new" : "into empty stores");
        Store again;
        ASSERT_EQ(again.load(alice.packets(true)), VYK_SUCCESS);
        vyk_key_store_t *from = round ? again.store : src.store;
        for (size_t i = 0; i < 2; i++) {
            pgp_key_t *             key = vyk_key_store_get_key(from, i);
            pgp_key_import_status_t copy_status, move_status;
            ASSERT_TRUE(vyk_key_store_import_key(copied.store, key, false, &copy_status));
            bool       primary = pgp_key_is_primary_key(key), secret = pgp_key_is_secret(key);
            pgp_key_t *stored = vyk_key_store_import_moved_key(moved.store, key, &move_status);
            ASSERT_TRUE(stored);
            EXPECT_EQ(copy_status, move_status);
            EXPECT_EQ(copy_status, round ? PGP_KEY_IMPORT_STATUS_UNCHANGED : PGP_KEY_IMPORT_STATUS_NEW);
            EXPECT_EQ(stored->valid, vyk_key_store_get_key(copied.store, i)->valid);
            EXPECT_TRUE(stored->valid);
            // the shell: no packets, but the lookups and the kind
            EXPECT_EQ(pgp_key_get_rawpacket_count(key), 0u);
            EXPECT_EQ(pgp_key_get_subsig_count(key), 0u);
            EXPECT_EQ(pgp_key_get_userid_count(key), 0u);
            EXPECT_EQ(pgp_key_is_primary_key(key), primary);
            EXPECT_EQ(pgp_key_is_secret(key), secret);
            EXPECT_EQ(vyk_key_store_get_key_by_grip(from, key->grip), key);
            EXPECT_EQ(vyk_key_store_get_key_by_fpr(from, &key->fingerprint), key);
            EXPECT_EQ(vyk_key_store_get_key_by_id(from, key->keyid, NULL), key);
            EXPECT_TRUE(fingerprint_equal(&key->fingerprint, &stored->fingerprint));
        }
        EXPECT_EQ(vyk_key_store_get_primary_key(from, vyk_key_store_get_key(from, 1)),
                  vyk_key_store_get_key(from, 0));
        EXPECT_EQ(moved.save(), copied.save());
        EXPECT_EQ(vyk_key_store_get_key_count(moved.store), 2u);
    }

    const V3Twins twins = v3_fingerprint_twins("v3 <v3@example.org>");
    Store         genuine, fake;
    ASSERT_EQ(genuine.load(twins.secret), VYK_SUCCESS);
    ASSERT_EQ(fake.load(twins.fake), VYK_SUCCESS);
    bytes before = genuine.save();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vyk_key_store_import_moved_key(genuine.store, vyk_key_store_get_key(fake.store, 0), NULL));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused key"), std::string::npos) << log;
    EXPECT_EQ(vyk_key_store_get_key_count(genuine.store), 1u);
    EXPECT_EQ(genuine.save(), before);

    // read from one input, the refused key is kept whole, the signature it had taken included
    bytes sig;
    for (auto &p : packet_bodies(alice.packets())) {
        if (p.first == PGP_PKT_SIGNATURE) {
            sig = packet(PGP_PKT_SIGNATURE, p.second);
        }
    }
    ASSERT_FALSE(sig.empty());
    bytes fake_signed = cat({twins.fake, sig});
    Store both;
    testing::internal::CaptureStderr();
    EXPECT_EQ(both.load(cat({twins.secret, fake_signed})), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vyk_key_store_get_key_count(both.store), 1u);
    ASSERT_EQ(both.store->skipped.size(), 1u);
    EXPECT_EQ(both.store->skipped[0], fake_signed);
}

// Key export, revocation certificates, removal, locking, protection and user-ID addition through
// the exported interface.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "keygen-test-helpers.h"
#include "ffi/ffi-types.h"
#include "key/transferable-key.h"
#include "keystore/keyring-pgp.h"
#include "packet/stream.h"
#include "packet/signature-packet.h"

namespace {

const char *const PASS = "export-pass-93d0";

// Reads exported bytes back as a key sequence.
struct Seq {
    pgp_key_sequence_t seq{};
    explicit Seq(const std::string &data)
    {
        pgp_source_t src = {};
        EXPECT_EQ(VYK_SUCCESS, init_mem_src(&src, data.data(), data.size(), false));
        EXPECT_EQ(VYK_SUCCESS, process_pgp_keys(&src, &seq));
        src_close(&src);
    }
    ~Seq() { key_sequence_destroy(&seq); }
    pgp_transferable_key_t *key(size_t i) { return (pgp_transferable_key_t *) list_at(seq.keys, i); }
};

// An Ed25519 key pair with a Cv25519 subkey; its password protects both when given.
void
make_key(vyk_ffi_t ffi, KeyHandle &key, const char *uid = "export <e@example.org>", const char *password = NULL)
{
    std::string json = std::string(R"({"primary": {"type": "EDDSA", "userid": ")") + uid + R"("})" +
                       R"(, "sub": {"type": "ECDH", "curve": "Curve25519"}})";
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_json(ffi, json.c_str(), NULL));
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", uid, key.out()));
    ASSERT_NE(nullptr, key.h);
    if (password) {
        KeyHandle sub;
        get_subkey(key, sub);
        ASSERT_EQ(VYK_SUCCESS, vyk_key_protect(key, password, NULL, NULL, NULL, 1024));
        ASSERT_EQ(VYK_SUCCESS, vyk_key_protect(sub, password, NULL, NULL, NULL, 1024));
    }
}

size_t
count_uid_sigs(const pgp_transferable_key_t *key)
{
    size_t n = 0;
    for (list_item *li = list_front(key->userids); li; li = list_next(li)) {
        n += list_length(((pgp_transferable_userid_t *) li)->signatures);
    }
    return n;
}

} // namespace

TEST(KeyExport, FlagsAndArmor)
{
    Ffi       ffi;
    KeyHandle key, sub;
    make_key(ffi, key);
    get_subkey(key, sub);
    struct Case {
        vyk_key_handle_t h;
        uint32_t         flags;
        vyk_result_t     code;
    } refusals[] = {
      {key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SECRET, VYK_ERROR_BAD_PARAMETERS},
      {key, 0, VYK_ERROR_BAD_PARAMETERS},
      {key, VYK_KEYEXP_ARMORED, VYK_ERROR_BAD_PARAMETERS},
      {key, VYK_KEYEXP_PUBLIC | 16, VYK_ERROR_BAD_PARAMETERS},
      {sub, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS, VYK_ERROR_BAD_PARAMETERS},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.flags);
        vyk_result_t ret = 0;
        EXPECT_EQ("", export_key(c.h, c.flags, &ret));
        EXPECT_EQ(c.code, ret);
    }
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_export(key, NULL, VYK_KEYEXP_PUBLIC));

    std::string armored = export_key(key, VYK_KEYEXP_SECRET | VYK_KEYEXP_ARMORED);
    EXPECT_EQ(0u, armored.find("-----BEGIN PGP PRIVATE KEY BLOCK-----")) << armored;
    EXPECT_TRUE(contains(armored, "-----END PGP PRIVATE KEY BLOCK-----"));
    std::string pubarmored = export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_ARMORED | VYK_KEYEXP_SUBKEYS);
    EXPECT_EQ(0u, pubarmored.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    {
        Seq seq(armored);
        ASSERT_EQ(1u, list_length(seq.seq.keys));
        EXPECT_EQ(PGP_PKT_SECRET_KEY, seq.key(0)->key.tag);
        EXPECT_EQ(0u, list_length(seq.key(0)->subkeys));
        EXPECT_EQ(1u, list_length(seq.key(0)->userids));
    }
    {
        Seq seq(export_key(key, VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS));
        ASSERT_EQ(1u, list_length(seq.seq.keys));
        ASSERT_EQ(1u, list_length(seq.key(0)->subkeys));
        EXPECT_EQ(PGP_PKT_SECRET_SUBKEY, ((pgp_transferable_subkey_t *) list_front(seq.key(0)->subkeys))->subkey.tag);
    }
    {
        // a subkey comes after its primary, without the primary's other subkeys
        vyk_op_generate_t op = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&op, ffi, key, "EDDSA"));
        ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(op));
        vyk_op_generate_destroy(op);
        Seq seq(export_key(sub, VYK_KEYEXP_PUBLIC));
        ASSERT_EQ(1u, list_length(seq.seq.keys));
        EXPECT_EQ(PGP_PKT_PUBLIC_KEY, seq.key(0)->key.tag);
        ASSERT_EQ(1u, list_length(seq.key(0)->subkeys));
        EXPECT_EQ(PGP_PKA_ECDH, ((pgp_transferable_subkey_t *) list_front(seq.key(0)->subkeys))->subkey.alg);
        Seq all(export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS));
        EXPECT_EQ(2u, list_length(all.key(0)->subkeys));
    }
    // exported keys import whole into a fresh context
    Ffi other;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(other, pubarmored, VYK_KEYS_PUBLIC));
    EXPECT_EQ(2u, pub_count(other));
    KeyHandle imported;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(other, "userid", "export <e@example.org>", imported.out()));
    EXPECT_TRUE(handle_bool(vyk_key_is_valid, imported));
}

// An unlocked protected key is exported as stored: protected. Only unprotecting changes that.
TEST(KeyExport, UnlockedSecretKeyIsExportedProtected)
{
    Ffi       ffi;
    KeyHandle key;
    make_key(ffi, key, "locked <l@example.org>", PASS);
    ASSERT_EQ(VYK_SUCCESS, vyk_key_unlock(key, PASS));
    ASSERT_FALSE(handle_bool(vyk_key_is_locked, key));
    {
        Seq seq(export_key(key, VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS));
        const pgp_transferable_key_t *k = seq.key(0);
        ASSERT_NE(nullptr, k);
        EXPECT_EQ(PGP_S2KU_ENCRYPTED_AND_HASHED, k->key.sec_protection.s2k.usage);
        EXPECT_FALSE(k->key.material.secret);
        EXPECT_EQ(PGP_S2KU_ENCRYPTED_AND_HASHED,
                  ((pgp_transferable_subkey_t *) list_front(k->subkeys))->subkey.sec_protection.s2k.usage);
    }
    Ffi other;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(other, export_key(key, VYK_KEYEXP_SECRET), VYK_KEYS_SECRET));
    KeyHandle copy;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(other, "userid", "locked <l@example.org>", copy.out()));
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, copy));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(copy, "not it"));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(copy, PASS));

    ASSERT_EQ(VYK_SUCCESS, vyk_key_unprotect(key, NULL)); // unlocked: no password needed
    Seq plain(export_key(key, VYK_KEYEXP_SECRET));
    EXPECT_EQ(PGP_S2KU_NONE, plain.key(0)->key.sec_protection.s2k.usage);
}

// Certifications marked as not exportable stay at home.
TEST(KeyExport, DropsNonExportableCertifications)
{
    Ffi       ffi;
    KeyHandle key;
    make_key(ffi, key, "local <l@example.org>");
    pgp_key_t *pub = key.h->pub;
    ASSERT_NE(nullptr, pub);
    // a copy of the self-certification with a hashed exportable-certification subpacket of 0
    const pgp_subsig_t *self = pgp_key_get_subsig(pub, 0);
    ASSERT_NE(nullptr, self);
    pgp_signature_t local = {};
    ASSERT_TRUE(copy_signature_packet(&local, &self->sig));
    pgp_sig_subpkt_t *sub = signature_add_subpkt(&local, PGP_SIG_SUBPKT_EXPORT_CERT, 1, true);
    ASSERT_NE(nullptr, sub);
    sub->hashed = 1;
    sub->data[0] = 0;
    ASSERT_TRUE(signature_parse_subpacket(sub));
    ASSERT_TRUE(signature_fill_hashed_data(&local));
    ASSERT_TRUE(pgp_key_add_sig_rawpacket(pub, &local));
    // and one saying 1, which goes out
    pgp_signature_t exported = {};
    ASSERT_TRUE(copy_signature_packet(&exported, &local));
    signature_get_subpkt(&exported, PGP_SIG_SUBPKT_EXPORT_CERT)->data[0] = 1;
    ASSERT_TRUE(signature_parse_subpacket(signature_get_subpkt(&exported, PGP_SIG_SUBPKT_EXPORT_CERT)));
    ASSERT_TRUE(signature_fill_hashed_data(&exported));
    ASSERT_TRUE(pgp_key_add_sig_rawpacket(pub, &exported));
    free_signature(&local);
    free_signature(&exported);

    Seq seq(export_key(key, VYK_KEYEXP_PUBLIC));
    ASSERT_NE(nullptr, seq.key(0));
    EXPECT_EQ(2u, count_uid_sigs(seq.key(0)));
    for (list_item *li = list_front(((pgp_transferable_userid_t *) list_front(seq.key(0)->userids))->signatures); li;
         li = list_next(li)) {
        const pgp_sig_subpkt_t *s = signature_get_subpkt((pgp_signature_t *) li, PGP_SIG_SUBPKT_EXPORT_CERT);
        EXPECT_TRUE(!s || s->fields.exportable);
    }
}

TEST(KeyRevocation, CertificateRevokesWhenImported)
{
    Ffi       ffi;
    KeyHandle key, sub;
    make_key(ffi, key, "revoke <r@example.org>", PASS);
    get_subkey(key, sub);
    struct Case {
        const char * hash, *code;
        vyk_result_t ret;
    } refusals[] = {
      {"SHA999", NULL, VYK_ERROR_BAD_PARAMETERS},
      {NULL, "no longer valid", VYK_ERROR_BAD_PARAMETERS},
      {NULL, "because", VYK_ERROR_BAD_PARAMETERS},
      {NULL, NULL, VYK_ERROR_BAD_PASSWORD}, // locked, and no password callback
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.code ? c.code : c.hash ? c.hash : "locked");
        vyk_result_t ret = 0;
        EXPECT_EQ("", export_revocation(key, c.hash, c.code, NULL, &ret));
        EXPECT_EQ(c.ret, ret);
    }
    vyk_result_t ret = 0;
    export_revocation(sub, NULL, NULL, NULL, &ret);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, ret);
    vyk_output_t out = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_null(&out));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_export_revocation(key, out, 1, NULL, NULL, NULL));
    vyk_output_destroy(out);

    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    std::string cert = export_revocation(key, "SHA512", "Compromised", "lost the laptop");
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key)) << "revoker left unlocked";
    EXPECT_FALSE(handle_bool(vyk_key_is_revoked, key)) << "nothing is added by making it";
    {
        // one key revocation signature packet, nothing else
        pgp_source_t src = {};
        ASSERT_EQ(VYK_SUCCESS, init_mem_src(&src, cert.data(), cert.size(), false));
        pgp_signature_t sig = {};
        ASSERT_EQ(VYK_SUCCESS, stream_parse_signature(&src, &sig));
        EXPECT_EQ(PGP_SIG_REV_KEY, sig.type);
        EXPECT_EQ(PGP_HASH_SHA512, sig.halg);
        EXPECT_TRUE(src_eof(&src));
        free_signature(&sig);
        src_close(&src);
    }
    ASSERT_EQ(VYK_SUCCESS, import_sigs(ffi, cert));
    EXPECT_TRUE(handle_bool(vyk_key_is_revoked, key));
    EXPECT_TRUE(handle_bool(vyk_key_is_compromised, key));
    char *reason = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_revocation_reason(key, &reason));
    EXPECT_EQ("lost the laptop", take_text(reason));
}

TEST(KeyProtection, LockUnlockProtectUnprotect)
{
    Ffi       ffi;
    KeyHandle key;
    make_key(ffi, key, "protect <p@example.org>");
    EXPECT_FALSE(handle_bool(vyk_key_is_protected, key));
    EXPECT_FALSE(handle_bool(vyk_key_is_locked, key));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_protect(key, NULL, NULL, NULL, NULL, 0));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_protect(key, PASS, "ROT13", NULL, NULL, 0));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_protect(key, PASS, NULL, "XTS", NULL, 0));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_protect(key, PASS, NULL, NULL, "SHA999", 0));
    EXPECT_FALSE(handle_bool(vyk_key_is_protected, key));

    // only a password: AES-256, SHA-256, iterated and salted, and the key ends up locked
    ASSERT_EQ(VYK_SUCCESS, vyk_key_protect(key, PASS, NULL, NULL, NULL, 0));
    const pgp_key_protection_t &prot = key.h->sec->pkt.sec_protection;
    EXPECT_EQ(PGP_S2KU_ENCRYPTED_AND_HASHED, prot.s2k.usage);
    EXPECT_EQ(PGP_S2KS_ITERATED_AND_SALTED, prot.s2k.specifier);
    EXPECT_EQ(PGP_SA_AES_256, prot.symm_alg);
    EXPECT_EQ(PGP_HASH_SHA256, prot.s2k.hash_alg);
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));

    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, "wrong"));
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, NULL)); // no callback
    ASSERT_EQ(VYK_SUCCESS, vyk_key_unlock(key, PASS));
    EXPECT_FALSE(handle_bool(vyk_key_is_locked, key));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_lock(key));
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));

    // re-protecting a locked key asks the callback for the old password
    EXPECT_EQ(VYK_ERROR_GENERIC, vyk_key_protect(key, "new", "CAMELLIA128", NULL, "SHA512", 1024));
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    ASSERT_EQ(VYK_SUCCESS, vyk_key_protect(key, "new-pass", "CAMELLIA128", "cfb", "SHA512", 1024));
    EXPECT_EQ(PGP_SA_CAMELLIA_128, key.h->sec->pkt.sec_protection.symm_alg);
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unprotect(key, PASS));
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_unprotect(key, "new-pass"));
    EXPECT_FALSE(handle_bool(vyk_key_is_protected, key));

    // a public-only key has nothing to protect
    Ffi other;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(other, export_key(key, VYK_KEYEXP_PUBLIC), VYK_KEYS_PUBLIC));
    KeyHandle pubonly;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(other, "userid", "protect <p@example.org>", pubonly.out()));
    bool res = false;
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_is_locked(pubonly, &res));
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_protect(pubonly, PASS, NULL, NULL, NULL, 0));
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_unlock(pubonly, PASS));
    vyk_result_t ret = 0;
    EXPECT_EQ("", export_key(pubonly, VYK_KEYEXP_SECRET, &ret));
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, ret);
    // nor a secret half for a subkey
    char *results = nullptr;
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND,
              vyk_generate_key_json(other, R"({"sub": {"primary": {"userid": "protect <p@example.org>"}}})", &results));
    EXPECT_EQ(1u, pub_count(other));
    EXPECT_EQ(0u, sec_count(other));
}

TEST(KeyUserId, AddedUserIdIsCertifiedOnBothHalves)
{
    Ffi       ffi;
    KeyHandle key;
    make_key(ffi, key, "first <f@example.org>", PASS);
    std::string max(127, 'm'), over(128, 'o');
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_add_uid(key, over.c_str(), "SHA256", 0, 0, false));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_add_uid(key, "x", "SHA999", 0, 0, false));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_add_uid(key, "second", "SHA256", 0, 0, true));
    size_t count = 0;
    vyk_key_get_uid_count(key, &count);
    EXPECT_EQ(1u, count);

    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    ASSERT_EQ(VYK_SUCCESS, vyk_key_add_uid(key, "second <s@example.org>", "SHA256", 0, PGP_KF_SIGN | PGP_KF_CERTIFY, true));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_add_uid(key, max.c_str(), "SHA512", 0, 0, false));
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));
    vyk_key_get_uid_count(key, &count);
    EXPECT_EQ(3u, count);
    char *primary = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_primary_uid(key, &primary));
    EXPECT_EQ("second <s@example.org>", take_text(primary));
    EXPECT_EQ(3u, pgp_key_get_userid_count(key.h->sec));
    KeyHandle by_new;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "second <s@example.org>", by_new.out()));
    ASSERT_NE(nullptr, by_new.h);

    // the certifications verify after a round trip
    Ffi other;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(other, export_key(key, VYK_KEYEXP_PUBLIC), VYK_KEYS_PUBLIC));
    KeyHandle copy;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(other, "userid", max.c_str(), copy.out()));
    ASSERT_NE(nullptr, copy.h);
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_primary_uid(copy, &primary));
    EXPECT_EQ("second <s@example.org>", take_text(primary));
    EXPECT_TRUE(handle_bool(vyk_key_is_valid, copy));
}

TEST(KeyRemove, RemovesTheHalvesAsked)
{
    Ffi       ffi;
    KeyHandle key, sub;
    make_key(ffi, key, "remove <r@example.org>");
    get_subkey(key, sub);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_remove(key, 0));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_remove(key, 4));
    EXPECT_EQ(2u, pub_count(ffi));
    EXPECT_EQ(2u, sec_count(ffi));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_remove(key, VYK_KEYS_SECRET));
    EXPECT_EQ(2u, pub_count(ffi));
    EXPECT_EQ(1u, sec_count(ffi));
    EXPECT_FALSE(handle_bool(vyk_key_have_secret, key));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_remove(key, VYK_KEYS_SECRET));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_remove(key, VYK_KEYS_PUBLIC));
    EXPECT_EQ(1u, pub_count(ffi));
    // the subkey stays; without its primary it cannot be written
    vyk_result_t ret = 0;
    export_key(sub, VYK_KEYEXP_PUBLIC, &ret);
    EXPECT_EQ(VYK_ERROR_GENERIC, ret);
    ASSERT_EQ(VYK_SUCCESS, vyk_key_remove(sub, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    EXPECT_EQ(0u, pub_count(ffi));
    EXPECT_EQ(0u, sec_count(ffi));
    bool res = true;
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_key_is_primary(key, &res));
}

// Key object: locking and unlocking, protection and its removal (a refused change leaves the key
// byte for byte as it was), checking decrypted secrets, copies, user IDs, choosing a key for a
// use, and hash adjustment.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "test-utils.h"
#include "test-packets.h"
#include "key/pgp-key.h"
#include "key/transferable-key.h"
#include "packet/signature-calc.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "key/key-validate.h"
#include "key/key-select.h"
#include "key/key-transfer.h"

namespace {

// Exercises a key object taken from fixture keyrings: the tests load a keyring through Ring,
// change or query its first key, and compare the outcome with both the packet in memory and the
// stored raw packet 0. Passwords plays the user and counts requests, so a test can show that no
// password was needed. Snapshot records the state of a key so that a refused operation can be
// shown to change nothing. Keys taken from a Ring belong to its store, while keys a test builds on
// the stack are released with pgp_key_free_data.
struct Ring {
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    explicit Ring(const std::string &fixture)
    {
        // data is declared before src, so it is destroyed after the source that reads from it.
        bytes     data = file_bytes(data_path(fixture));
        MemSource src(data);
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // load is recorded and the test goes on.
        EXPECT_EQ(vyk_key_store_pgp_read_from_src(store, &src.src), VYK_SUCCESS);
    }
    ~Ring() { vyk_key_store_free(store); }
    pgp_key_t *primary() { return vyk_key_store_get_key(store, 0); }
};

// Password provider answering with a fixed text (or refusing with null) and counting requests.
struct Passwords {
    // Null means refuse. Only the pointer is kept, so the text has to outlive this object; the
    // tests pass literals.
    const char *            answer;
    // Goes up before the callback decides, so refusals count too.
    int                     asked = 0;
    pgp_password_provider_t provider{};
    explicit Passwords(const char *a) : answer(a)
    {
        provider.callback = callback;
        // Points back at this object, so a copy of a Passwords would still report to the original.
        provider.userdata = this;
    }
    // Static because the provider holds a plain function pointer; the instance comes back through
    // userdata.
    static bool
    callback(const pgp_password_ctx_t *, char *password, size_t size, void *userdata)
    {
        Passwords *self = (Passwords *) userdata;
        self->asked++;
        // The terminator needs a byte as well, so a length equal to size is already too long: "pw"
        // needs a size of at least 3. The strcpy below relies on this.
        if (!self->answer || strlen(self->answer) >= size) {
            return false;
        }
        strcpy(password, self->answer);
        return true;
    }
};

// Returns a copy, so the bytes stay fixed when the key's stored packet is replaced later.
bytes
raw0(const pgp_key_t *key)
{
    const pgp_rawpacket_t *pkt = pgp_key_get_rawpacket(key, 0);
    return bytes(pkt->raw, pkt->raw + pkt->length);
}

// The key packet of raw packet 0, parsed again.
void
parse_raw0(const pgp_key_t *key, pgp_key_pkt_t *pkt)
{
    bytes     raw = raw0(key);
    MemSource src(raw);
    // A failed ASSERT leaves only this helper; the caller goes on with whatever pkt holds.
    ASSERT_EQ(stream_parse_key(&src.src, pkt), VYK_SUCCESS);
}

// Stored and in-memory forms are recorded separately, since a half-done change could alter one and
// leave the other.
struct Snapshot {
    bytes                raw;
    // Includes the salt and the IV, so a refusal that came after new ones were written into the
    // key would show.
    pgp_key_protection_t prot;
    bytes                sec;
    bool                 locked;
    explicit Snapshot(const pgp_key_t *key)
        : raw(raw0(key)), prot(key->pkt.sec_protection),
          sec(key->pkt.sec_data, key->pkt.sec_data + key->pkt.sec_len), locked(pgp_key_is_locked(key))
    {
    }
    void
    expect_same(const pgp_key_t *key) const
    {
        EXPECT_EQ(raw0(key), raw);
        EXPECT_EQ(0, memcmp(&key->pkt.sec_protection, &prot, sizeof(prot)));
        EXPECT_EQ(bytes(key->pkt.sec_data, key->pkt.sec_data + key->pkt.sec_len), sec);
        EXPECT_EQ(pgp_key_is_locked(key), locked);
    }
};

} // namespace

// Locking drops the secret numbers and unlocking restores them from data kept in the key, so a
// provider that would refuse is not even asked.
TEST(PgpKey, UnprotectedSecretIsUnlockedAndNeedsNoPassword)
{
    Ring       ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *key = ring.primary();
    ASSERT_TRUE(key && pgp_key_is_secret(key));
    EXPECT_FALSE(pgp_key_is_protected(key));
    EXPECT_FALSE(pgp_key_is_locked(key));
    ASSERT_TRUE(pgp_key_lock(key));
    EXPECT_TRUE(pgp_key_is_locked(key));
    EXPECT_EQ(key->pkt.material.ec.x.len(), 0u); // released, and wiped on release
    Passwords none(nullptr);
    ASSERT_TRUE(pgp_key_unlock(key, &none.provider));
    EXPECT_FALSE(pgp_key_is_locked(key));
    EXPECT_EQ(none.asked, 0);
}

TEST(PgpKey, ProtectThenUnlockWithThePassword)
{
    Ring                 ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *          key = ring.primary();
    pgp_key_protection_t prot = {};
    // Only the iteration count is given; cipher, hash and S2K type stay zero and are filled with
    // the defaults checked below.
    prot.s2k.iterations = 1024;
    ASSERT_TRUE(pgp_key_protect(key, &key->pkt, PGP_KEY_STORE_GPG, &prot, "pw"));
    EXPECT_TRUE(pgp_key_is_locked(key));
    EXPECT_TRUE(pgp_key_is_protected(key));
    KeyPkt stored;
    parse_raw0(key, &stored.pkt);
    EXPECT_EQ(stored.pkt.sec_protection.s2k.usage, PGP_S2KU_ENCRYPTED_AND_HASHED);
    EXPECT_EQ(stored.pkt.sec_protection.s2k.specifier, PGP_S2KS_ITERATED_AND_SALTED);
    EXPECT_EQ(stored.pkt.sec_protection.symm_alg, PGP_SA_AES_256);
    EXPECT_EQ(stored.pkt.sec_protection.s2k.hash_alg, PGP_HASH_SHA256);
    // the key's own packet describes the stored one
    const pgp_key_protection_t &a = stored.pkt.sec_protection, &b = key->pkt.sec_protection;
    // The stored packet carries the count as one coded byte while the key keeps the plain number,
    // so one side is decoded first: a byte of 0 means (16 + 0) << 6 = 1024.
    EXPECT_EQ(pgp_s2k_decode_iterations((uint8_t) a.s2k.iterations), b.s2k.iterations);
    EXPECT_EQ(0, memcmp(a.s2k.salt, b.s2k.salt, sizeof(a.s2k.salt)));
    // 16 bytes is the AES block size, and so the IV length.
    EXPECT_EQ(0, memcmp(a.iv, b.iv, 16));
    EXPECT_EQ(bytes(stored.pkt.sec_data, stored.pkt.sec_data + stored.pkt.sec_len),
              bytes(key->pkt.sec_data, key->pkt.sec_data + key->pkt.sec_len));

    // Taken after protecting, so it records the locked state that both failed unlocks have to
    // leave in place.
    Snapshot  locked(key);
    Passwords wrong("wrong"), refuse(nullptr), right("pw");
    EXPECT_FALSE(pgp_key_unlock(key, &wrong.provider));
    EXPECT_FALSE(pgp_key_unlock(key, &refuse.provider));
    locked.expect_same(key);
    ASSERT_TRUE(pgp_key_unlock(key, &right.provider));
    EXPECT_FALSE(pgp_key_is_locked(key));
}

// Refused protection changes leave the key and its stored packet byte for byte as they were.
TEST(PgpKey, RefusedProtectionChangesNothing)
{
    Ring       ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *key = ring.primary();
    Snapshot   before(key);
    struct {
        const char *      name;
        pgp_symm_alg_t    cipher;
        pgp_cipher_mode_t mode;
    } refused[] = {{"unknown cipher", (pgp_symm_alg_t) 200, PGP_CIPHER_MODE_CFB},
                   {"OCB mode", PGP_SA_AES_128, PGP_CIPHER_MODE_OCB}};
    // The same key serves each case, so anything one refusal left behind would also spoil the next
    // comparison.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        pgp_key_protection_t prot = {};
        prot.symm_alg = c.cipher;
        prot.cipher_mode = c.mode;
        prot.s2k.iterations = 1024;
        EXPECT_FALSE(pgp_key_protect(key, &key->pkt, PGP_KEY_STORE_GPG, &prot, "pw"));
        before.expect_same(key);
    }
    // Here no new password can be had, so the refusal comes from the provider and not from the
    // parameters.
    Passwords refuse(nullptr);
    EXPECT_FALSE(pgp_key_add_protection(key, PGP_KEY_STORE_GPG, NULL, &refuse.provider));
    before.expect_same(key);

    // The opposite direction: removing protection needs the current password, and a wrong one has
    // to leave the key protected and locked.
    Ring       prot("keyring/alice-sec.gpg");
    pgp_key_t *locked = prot.primary();
    ASSERT_TRUE(locked && pgp_key_is_locked(locked));
    Snapshot  was(locked);
    Passwords wrong("wrong");
    EXPECT_FALSE(pgp_key_unprotect(locked, &wrong.provider));
    was.expect_same(locked);
}

// Protection describes the stored packet and locking describes the numbers in memory, so removing
// the first does not end the second. The unlock afterwards succeeds with a provider that would
// refuse.
TEST(PgpKey, UnprotectedLockedKeyStaysLockedButOpensWithoutPassword)
{
    Ring       ring("keyring/alice-sec.gpg");
    pgp_key_t *key = ring.primary();
    Passwords  right("password"), refuse(nullptr);
    ASSERT_TRUE(pgp_key_unprotect(key, &right.provider));
    EXPECT_FALSE(pgp_key_is_protected(key));
    EXPECT_TRUE(pgp_key_is_locked(key));
    KeyPkt stored;
    parse_raw0(key, &stored.pkt);
    EXPECT_EQ(stored.pkt.sec_protection.s2k.usage, PGP_S2KU_NONE);
    ASSERT_TRUE(pgp_key_unlock(key, &refuse.provider));
    EXPECT_EQ(refuse.asked, 0);
}

// Secret numbers that do not belong to the public key are never put to use.
TEST(PgpKey, DecryptedSecretMustFitPublicKey)
{
    Ring       ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *good = ring.primary();
    KeyPkt     bad;
    ASSERT_TRUE(copy_key_pkt(&bad.pkt, &good->pkt, false));
    // Flips the lowest bit of the last byte: the length stays the same and only the match with the
    // public point is broken.
    bad.pkt.material.ec.x.data()[bad.pkt.material.ec.x.len() - 1] ^= 1;
    // Writes the altered number into the packet's secret data, which is where unlocking takes it
    // from.
    ASSERT_EQ(encrypt_secret_key(&bad.pkt, NULL, NULL), VYK_SUCCESS);

    pgp_key_t key = {};
    ASSERT_TRUE(pgp_key_from_pkt(&key, &bad.pkt));
    EXPECT_TRUE(pgp_key_is_locked(&key));
    Passwords none("");
    EXPECT_FALSE(pgp_key_unlock(&key, &none.provider));
    pgp_password_ctx_t ctx = {PGP_OP_SIGN, &key};
    // Direct decryption for signing has to apply the same check as unlocking.
    EXPECT_EQ(pgp_decrypt_seckey(&key, &none.provider, &ctx), nullptr);
    pgp_key_free_data(&key);
}

// Packet 0 is rewritten with the public tag and without the secret part; the other packets are
// carried over byte for byte. The grip stays equal because it is computed from public numbers.
TEST(PgpKey, CopyPublicForm)
{
    Ring       ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *key = ring.primary();
    pgp_key_t  copy = {};
    ASSERT_EQ(pgp_key_copy(&copy, key, true), VYK_SUCCESS);
    EXPECT_TRUE(pgp_key_is_public(&copy));
    EXPECT_FALSE(copy.pkt.material.secret);
    ASSERT_EQ(pgp_key_get_rawpacket_count(&copy), pgp_key_get_rawpacket_count(key));
    EXPECT_EQ(pgp_key_get_rawpacket(&copy, 0)->tag, PGP_PKT_PUBLIC_KEY);
    KeyPkt pub;
    parse_raw0(&copy, &pub.pkt);
    EXPECT_EQ(pub.pkt.tag, PGP_PKT_PUBLIC_KEY);
    EXPECT_TRUE(key_pkt_equal(&pub.pkt, &key->pkt, true));
    // Starts at 1 because packet 0 is the one that differs between the two forms.
    for (size_t i = 1; i < pgp_key_get_rawpacket_count(key); i++) {
        const pgp_rawpacket_t *a = pgp_key_get_rawpacket(key, i);
        const pgp_rawpacket_t *b = pgp_key_get_rawpacket(&copy, i);
        EXPECT_EQ(bytes(a->raw, a->raw + a->length), bytes(b->raw, b->raw + b->length));
    }
    EXPECT_EQ(0, memcmp(copy.grip, key->grip, PGP_KEY_GRIP_SIZE));
    // Released before copy becomes the target of the next call.
    pgp_key_free_data(&copy);

    key->format = PGP_KEY_STORE_G10;
    EXPECT_EQ(pgp_key_copy(&copy, key, true), VYK_ERROR_BAD_PARAMETERS);
    // Put back so that the store frees the key in the format it was loaded with.
    key->format = PGP_KEY_STORE_GPG;
}

TEST(PgpKey, AddCertifiedUserId)
{
    Ring                    ring("keyring/gina-sec-unprotected.gpg");
    pgp_key_t *             key = ring.primary();
    vyk_selfsig_cert_info_t cert = {};
    // A successful call adds two packets, the user ID and its certification.
    size_t                  packets = pgp_key_get_rawpacket_count(key);
    strcpy((char *) cert.userid, "Gina <gina@example.org>");
    ASSERT_TRUE(pgp_key_add_userid_certified(key, &key->pkt, PGP_HASH_SHA256, &cert));
    EXPECT_TRUE(pgp_key_has_userid(key, "Gina <gina@example.org>"));
    EXPECT_EQ(pgp_key_get_rawpacket_count(key), packets + 2);
    // The same user ID a second time is refused.
    EXPECT_FALSE(pgp_key_add_userid_certified(key, &key->pkt, PGP_HASH_SHA256, &cert));
    pgp_key_t *subkey = pgp_key_get_subkey(key, ring.store, 0);
    ASSERT_TRUE(subkey);
    // A new text, so the refusal is due to the subkey and not to a duplicate.
    strcpy((char *) cert.userid, "sub");
    EXPECT_FALSE(pgp_key_add_userid_certified(subkey, &key->pkt, PGP_HASH_SHA256, &cert));
    // the new certification verifies
    ASSERT_EQ(pgp_key_validate(key, ring.store), VYK_SUCCESS);
    EXPECT_TRUE(key->valid);
    // A zero first byte makes the user ID empty, which is refused as well.
    cert.userid[0] = 0;
    EXPECT_FALSE(pgp_key_add_userid_certified(key, &key->pkt, PGP_HASH_SHA256, &cert));
}

namespace {
// Adapts the store search to the provider interface, so that key selection can fetch subkeys.
pgp_key_t *
store_provider(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    return vyk_key_store_search((vyk_key_store_t *) userdata, &ctx->search, NULL);
}
} // namespace

// The key itself is chosen when its flags fit, otherwise a subkey reached through the provider.
// This primary signs but does not encrypt, so encryption gives a subkey, and without a provider
// nothing.
TEST(PgpKey, FindSuitableKeyByFlags)
{
    Ring               ring("gpg/rsa-pub.gpg");
    pgp_key_t *        key = ring.primary();
    pgp_key_provider_t provider = {store_provider, ring.store};
    ASSERT_TRUE(key && key->valid);
    EXPECT_EQ(find_suitable_key(PGP_OP_SIGN, key, &provider, PGP_KF_SIGN), key);
    pgp_key_t *enc = find_suitable_key(PGP_OP_ENCRYPT, key, &provider, PGP_KF_ENCRYPT);
    ASSERT_TRUE(enc);
    EXPECT_TRUE(pgp_key_is_subkey(enc));
    EXPECT_EQ(find_suitable_key(PGP_OP_ENCRYPT, key, NULL, PGP_KF_ENCRYPT), nullptr);
    EXPECT_EQ(find_suitable_key(PGP_OP_ENCRYPT, NULL, &provider, PGP_KF_ENCRYPT), nullptr);
    // without signatures deciding, an RSA key's own capabilities include encryption
    pgp_key_t bare = {};
    ASSERT_TRUE(pgp_key_from_pkt(&bare, &key->pkt));
    EXPECT_EQ(find_suitable_key(PGP_OP_ENCRYPT, &bare, &provider, PGP_KF_ENCRYPT), &bare);
    pgp_key_free_data(&bare);
}

// A hash too short for the key is raised and a longer one is kept: SHA-1 becomes SHA-384 on P-384,
// while SHA-512 stays on P-256. RSA sets no minimum here, so SHA-1 stays.
TEST(PgpKey, HashAdjustedToKey)
{
    struct {
        const char *   fixture;
        pgp_hash_alg_t asked;
        pgp_hash_alg_t used;
    } cases[] = {{"gpg/p384-pub.gpg", PGP_HASH_SHA1, PGP_HASH_SHA384},
                 {"gpg/p256-pub.gpg", PGP_HASH_SHA512, PGP_HASH_SHA512},
                 {"gpg/p521-pub.gpg", PGP_HASH_SHA256, PGP_HASH_SHA512},
                 {"gpg/rsa-pub.gpg", PGP_HASH_SHA1, PGP_HASH_SHA1},
                 {"gpg/dsa-elg-pub.gpg", PGP_HASH_SHA1, PGP_HASH_SHA256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        Ring ring(c.fixture);
        ASSERT_TRUE(ring.primary());
        EXPECT_EQ(pgp_hash_adjust_alg_to_key(c.asked, &ring.primary()->pkt), c.used);
    }
}

// Values are bit sets: 47 is 35 | 12, so an algorithm that both signs and encrypts has the union
// of the signing set and the encryption set.
TEST(PgpKey, CapabilitiesByAlgorithm)
{
    struct {
        pgp_pubkey_alg_t alg;
        uint8_t          flags;
    } cases[] = {{PGP_PKA_RSA, 47}, {PGP_PKA_SM2, 47}, {PGP_PKA_RSA_ENCRYPT_ONLY, 12}, {PGP_PKA_ELGAMAL, 12},
                 {PGP_PKA_ECDH, 12}, {PGP_PKA_RSA_SIGN_ONLY, 2}, {PGP_PKA_DSA, 35}, {PGP_PKA_ECDSA, 35},
                 {PGP_PKA_EDDSA, 35}, {PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, 0}, {PGP_PKA_PRIVATE00, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(pgp_pk_alg_capabilities(c.alg), c.flags) << (int) c.alg;
    }
}

// One cache checks signatures of whichever RSA key it is given: a kept key is reused only for the
// same numbers, and a bad signature fails through it as without it.
TEST(PgpKey, PublicKeyCacheFollowsTheKey)
{
    Ring       ring("gpg/rsa-pub.gpg");
    pgp_key_t *key = ring.primary();
    ASSERT_TRUE(key && key->valid);
    pgp_key_t *subkey = pgp_key_get_subkey(key, ring.store, 0);
    ASSERT_TRUE(subkey && pgp_key_get_alg(subkey) == PGP_PKA_RSA);
    // Taken to be the certification of the first user ID, which is what check hashes below.
    const pgp_subsig_t *cert = pgp_key_get_subsig(key, 0);
    const pgp_userid_t *uid = pgp_key_get_userid(key, 0);

    pgp_pubkey_cache_t *cache = pubkey_cache_new();
    ASSERT_TRUE(cache);
    // Hashes afresh on each call, since a digest can be finished only once. The material is a
    // parameter so that one signature can be tried against either key through the same cache.
    auto check = [&](const pgp_signature_t *sig, const pgp_key_material_t *material) {
        pgp_hash_holder hash;
        EXPECT_TRUE(signature_hash_certification(sig, &key->pkt, &uid->pkt, &hash.h));
        return signature_validate_cached(sig, material, cache, &hash.h);
    };
    EXPECT_EQ(check(&cert->sig, &key->pkt.material), VYK_SUCCESS);
    // Right key, other key, right key again: the cached first key must not answer for the second,
    // and switching back has to work.
    EXPECT_NE(check(&cert->sig, &subkey->pkt.material), VYK_SUCCESS);
    EXPECT_EQ(check(&cert->sig, &key->pkt.material), VYK_SUCCESS);
    pgp_signature_t bad = {};
    // The copy is altered, so the signature in the store stays good.
    ASSERT_TRUE(copy_signature_packet(&bad, &cert->sig));
    bad.material.s.data()[bad.material.s.len() / 2] ^= 0x10;
    EXPECT_EQ(check(&bad, &key->pkt.material), VYK_ERROR_SIGNATURE_INVALID);
    free_signature(&bad);
    pubkey_cache_free(cache);
}

// Transferable keys: the self-signatures the library makes (user ID certifications, subkey
// bindings with their embedded primary-key binding, key revocations).
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include "base/clock.h"
#include "key/transferable-key.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/fingerprint.h"
#include "key/pgp-key.h"
#include "packet/signature-calc.h"

namespace {

// Ties the random generator to the scope of a signing call, so that each early return closes it. A
// constructor cannot return a failure, so the result of rng_init is kept in ok, which
// start_signature checks before the generator is used.
struct rng_holder {
    rng_t rng = {};
    bool  ok = false;
    rng_holder() { ok = rng_init(&rng, RNG_SYSTEM); }
    ~rng_holder()
    {
        // A generator that failed to initialize is not passed to rng_destroy.
        if (ok) {
            rng_destroy(&rng);
        }
    }
    // A copy would destroy the same generator state a second time.
    rng_holder(const rng_holder &) = delete;
    rng_holder &operator=(const rng_holder &) = delete;
};

// A signature under construction, freed unless handed over.
struct sig_holder {
    pgp_signature_t sig;
    // Value-initialized, so that the destructor can run free_signature even when the caller
    // returns before anything was set.
    sig_holder() : sig() {}
    ~sig_holder() { free_signature(&sig); }
    sig_holder(const sig_holder &) = delete;
    sig_holder &operator=(const sig_holder &) = delete;
    // After the bytes were moved elsewhere: forget them without releasing anything.
    void
    release()
    {
        // The destructor still calls free_signature later, but then finds an empty signature
        // instead of buffers that belong to the new owner.
        new (&sig) pgp_signature_t();
    }
};

// Version 4 signature of the given type by signer, with the issuer fingerprint and creation time
// subpackets; keyid receives the signer's key ID. Fails first when the random generator it will
// be made with could not be set up.
bool
start_signature(const rng_holder &   rng,
                pgp_signature_t *    sig,
                pgp_sig_type_t       type,
                const pgp_key_pkt_t *signer,
                pgp_hash_alg_t       hash_alg,
                uint8_t *            keyid)
{
    if (!rng.ok) {
        VYK_LOG("RNG init failed");
        return false;
    }
    pgp_fingerprint_t fp = {};
    // pgp_keyid and pgp_fingerprint return non-zero on failure, while the signature_set_ functions
    // return false, hence the different tests. The key ID is only handed back here: the callers
    // add it themselves, because its place in the order differs between them.
    if (pgp_keyid(keyid, PGP_KEY_ID_SIZE, signer)) {
        VYK_LOG("failed to calculate keyid");
        return false;
    }
    if (pgp_fingerprint(&fp, signer)) {
        VYK_LOG("failed to calculate keyfp");
        return false;
    }
    sig->version = PGP_V4;
    sig->type = type;
    sig->palg = signer->alg;
    // The hash follows the signing key, so halg may differ from the algorithm asked for. Code that
    // hashes for this signature has to go by sig->halg, not by hash_alg.
    sig->halg = pgp_hash_adjust_alg_to_key(hash_alg, signer);
    if (!signature_set_keyfp(sig, &fp)) {
        VYK_LOG("failed to set issuer fingerprint");
        return false;
    }
    if (!signature_set_creation(sig, pgp_time_now())) {
        VYK_LOG("failed to set creation time");
        return false;
    }
    return true;
}

// The key expiration time and key flags subpackets, each when non-zero.
bool
set_key_validity(pgp_signature_t *sig, uint32_t key_expiration, uint8_t key_flags)
{
    // Zero leaves the subpacket out, which in OpenPGP means that the key does not expire. The
    // value counts seconds from key creation, not from the signature: 86400 ends the key one day
    // after it was created.
    if (key_expiration && !signature_set_key_expiration(sig, key_expiration)) {
        VYK_LOG("failed to set key expiration time");
        return false;
    }
    if (key_flags && !signature_set_key_flags(sig, key_flags)) {
        VYK_LOG("failed to set key flags");
        return false;
    }
    return true;
}

// Appends sig (moved) to the list; sig is left empty either way.
pgp_signature_t *
append_signature(list *sigs, sig_holder &sig)
{
    // The list item receives the bytes of the structure, buffer pointers included, so for a moment
    // two structures point to the same buffers. If the append fails, the holder still owns them
    // and its destructor frees them.
    list_item *li = list_append(sigs, &sig.sig, sizeof(sig.sig));
    if (!li) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    // Needed only after a successful append: without it the holder would free the buffers that the
    // list item now uses.
    sig.release();
    return (pgp_signature_t *) li;
}

} // namespace

// Adds an uncertified user ID and returns the item, which stays owned by key->userids. The text is
// copied without its terminator, so "abc" becomes 3 bytes with uid_len 3. An equal user ID already
// in the list is not looked for.
pgp_transferable_userid_t *
transferable_key_add_userid(pgp_transferable_key_t *key, const char *text)
{
    if (!key || !text) {
        return NULL;
    }
    pgp_transferable_userid_t uid = {};
    size_t                    len = strlen(text);
    uid.uid.tag = PGP_PKT_USER_ID;
    uid.uid.uid_len = len;
    // malloc(0) may return null, which would look like a failed allocation, so an empty text still
    // asks for one byte while uid_len stays 0.
    uid.uid.uid = (uint8_t *) malloc(len ? len : 1);
    if (!uid.uid.uid) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    memcpy(uid.uid.uid, text, len);
    // On success the item takes over the text buffer through the copied pointer; on failure the
    // buffer is still local and has to be freed here.
    list_item *li = list_append(&key->userids, &uid, sizeof(uid));
    if (!li) {
        VYK_LOG("allocation failed");
        free(uid.uid.uid);
        return NULL;
    }
    return (pgp_transferable_userid_t *) li;
}

// Certifies userid as belonging to key, signing with signer, which is the same key for a
// self-certification. Optional values are written only when they are set, so an absent subpacket
// means nothing was stated. The result points into userid->signatures and must not be freed by the
// caller; on failure that list is unchanged.
pgp_signature_t *
transferable_userid_certify(const pgp_key_pkt_t *          key,
                            pgp_transferable_userid_t *    userid,
                            const pgp_key_pkt_t *          signer,
                            pgp_hash_alg_t                 hash_alg,
                            const vyk_selfsig_cert_info_t *cert)
{
    if (!key || !userid || !signer || !cert) {
        VYK_LOG("invalid parameters");
        return NULL;
    }
    rng_holder       rng;
    sig_holder       sig;
    pgp_signature_t *s = &sig.sig;
    uint8_t          keyid[PGP_KEY_ID_SIZE] = {};
    const pgp_user_prefs_t *prefs = &cert->prefs;
    pgp_hash_t              hash = {};
    if (!start_signature(rng, s, PGP_CERT_POSITIVE, signer, hash_alg, keyid)) {
        return NULL;
    }
    if (!set_key_validity(s, cert->key_expiration, cert->key_flags)) {
        return NULL;
    }
    if (cert->primary && !signature_set_primary_uid(s, true)) {
        VYK_LOG("failed to set primary userid");
        return NULL;
    }
    if (prefs->symm_alg_count &&
        !signature_set_preferred_symm_algs(s, prefs->symm_algs, prefs->symm_alg_count)) {
        VYK_LOG("failed to set symm alg prefs");
        return NULL;
    }
    if (prefs->hash_alg_count &&
        !signature_set_preferred_hash_algs(s, prefs->hash_algs, prefs->hash_alg_count)) {
        VYK_LOG("failed to set hash alg prefs");
        return NULL;
    }
    if (prefs->z_alg_count &&
        !signature_set_preferred_z_algs(s, prefs->z_algs, prefs->z_alg_count)) {
        VYK_LOG("failed to set compress alg prefs");
        return NULL;
    }
    // Only the first element of ks_prefs is written, even when ks_pref_count is larger.
    if (prefs->ks_pref_count && !signature_set_key_server_prefs(s, prefs->ks_prefs[0])) {
        VYK_LOG("failed to set key server prefs");
        return NULL;
    }
    if (prefs->key_server && !signature_set_preferred_key_server(s, prefs->key_server)) {
        VYK_LOG("failed to set preferred key server");
        return NULL;
    }
    if (!signature_set_keyid(s, keyid)) {
        VYK_LOG("failed to set issuer key id");
        return NULL;
    }
    // The order matters: signature_fill_hashed_data fixes the hashed subpackets, so everything to
    // be signed must be set before it. Then key and user ID are hashed, and the signature is made
    // over that. signature_calculate reports failure with a non-zero value, so it stands without a
    // negation.
    if (!signature_fill_hashed_data(s) ||
        !signature_hash_certification(s, key, &userid->uid, &hash) ||
        signature_calculate(s, &signer->material, &hash, &rng.rng)) {
        VYK_LOG("failed to calculate signature");
        return NULL;
    }
    return append_signature(&userid->signatures, sig);
}

// Makes the signature by which a subkey agrees to belong to key, so the roles are swapped: the
// subkey's algorithm, key ID and secret material are used. hash must already have taken in both
// keys, as signature_hash_binding leaves it, and is used up once the arguments are accepted.
bool
calculate_primary_binding(const pgp_key_pkt_t *key,
                          const pgp_key_pkt_t *subkey,
                          pgp_hash_alg_t       halg,
                          pgp_signature_t *    sig,
                          pgp_hash_t *         hash,
                          rng_t *              rng)
{
    if (!sig) {
        return false;
    }
    // Done before the other arguments are checked, so that sig is empty after a failure there too.
    pgp_reset(sig);
    if (!key || !subkey || !hash || !rng) {
        VYK_LOG("invalid parameters");
        return false;
    }
    // Both variables stand before the first goto because C++ forbids jumping forward past an
    // initialization in the same scope.
    uint8_t    keyid[PGP_KEY_ID_SIZE] = {};
    pgp_hash_t fresh = {};
    sig->version = PGP_V4;
    sig->type = PGP_SIG_PRIMARY;
    sig->palg = subkey->alg;
    sig->halg = pgp_hash_adjust_alg_to_key(halg, subkey);
    if (!signature_set_creation(sig, pgp_time_now())) {
        VYK_LOG("failed to set embedded sig creation time");
        goto error;
    }
    if (pgp_keyid(keyid, PGP_KEY_ID_SIZE, subkey)) {
        VYK_LOG("failed to calculate keyid");
        goto error;
    }
    if (!signature_set_keyid(sig, keyid)) {
        VYK_LOG("failed to set issuer key id");
        goto error;
    }
    if (!signature_fill_hashed_data(sig)) {
        VYK_LOG("failed to hash signature");
        goto error;
    }
    // The given context can be used only if it runs the algorithm chosen for the subkey. If, say,
    // it runs SHA-256 while halg came out as SHA-384, it is closed and its digest dropped, and
    // fresh takes in the same two keys with SHA-384.
    if (pgp_hash_alg_type(hash) != sig->halg) {
        // the subkey needs a longer hash than the binding's: hash the two keys again with it
        uint8_t scratch[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(hash, scratch);
        if (!signature_hash_binding(sig, key, subkey, &fresh)) {
            VYK_LOG("failed to hash signature");
            goto error;
        }
        // From here on both the calculation and the error path work on the new context; the old
        // one is already finished.
        hash = &fresh;
    }
    if (signature_calculate(sig, &subkey->material, hash, rng)) {
        VYK_LOG("failed to calculate signature");
        goto error;
    }
    return true;
error:
    // hash is the caller's context or fresh, whichever is current. An open one is finished to
    // release it, and the digest itself is not needed.
    if (hash->handle) {
        uint8_t scratch[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(hash, scratch);
    }
    // The caller's holder will free sig again, so it must be left empty and not with pointers to
    // freed buffers.
    free_signature(sig);
    pgp_reset(sig);
    return false;
}

// Binds subkey to key with a signature by key and returns the new item of subkey->signatures. When
// the flags include signing, the subkey's own signature is embedded as well. Two hash contexts are
// open for part of the way, so each exit has to finish the ones still open.
pgp_signature_t *
transferable_subkey_bind(const pgp_key_pkt_t *             key,
                         pgp_transferable_subkey_t *       subkey,
                         pgp_hash_alg_t                    hash_alg,
                         const vyk_selfsig_binding_info_t *binding)
{
    if (!key || !subkey || !binding) {
        VYK_LOG("invalid parameters");
        return NULL;
    }
    rng_holder       rng;
    sig_holder       sig;
    pgp_signature_t *s = &sig.sig;
    uint8_t          keyid[PGP_KEY_ID_SIZE] = {};
    pgp_hash_t       hash = {};
    pgp_hash_t       hashcp = {};
    if (!start_signature(rng, s, PGP_SIG_SUBKEY, key, hash_alg, keyid)) {
        return NULL;
    }
    if (!set_key_validity(s, binding->key_expiration, binding->key_flags)) {
        return NULL;
    }
    if (!signature_fill_hashed_data(s) ||
        !signature_hash_binding(s, key, &subkey->subkey, &hash)) {
        VYK_LOG("failed to hash signature");
        return NULL;
    }
    // Both signatures start from the same two hashed keys. The copy is taken now because
    // signature_calculate uses up the original.
    if (!pgp_hash_copy(&hashcp, &hash)) {
        VYK_LOG("failed to hash signature");
        uint8_t scratch[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(&hash, scratch);
        return NULL;
    }
    if (signature_calculate(s, &key->material, &hash, &rng.rng)) {
        VYK_LOG("failed to calculate signature");
        uint8_t scratch[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(&hashcp, scratch);
        return NULL;
    }
    // A signing subkey has to prove its consent; otherwise a key could claim a foreign subkey and
    // its signatures as its own. For other flags no such proof is made and the copied context is
    // just closed.
    if (binding->key_flags & PGP_KF_SIGN) {
        sig_holder embsig;
        if (!calculate_primary_binding(
              key, &subkey->subkey, hash_alg, &embsig.sig, &hashcp, &rng.rng)) {
            VYK_LOG("failed to calculate primary key binding signature");
            return NULL;
        }
        // Added after the hashed data was fixed and signed, so the binding signature does not
        // cover the embedded one, which carries its own proof. embsig is destroyed at the end of
        // this block whether or not this succeeds.
        if (!signature_set_embedded_sig(s, &embsig.sig)) {
            VYK_LOG("failed to add primary key binding signature");
            return NULL;
        }
    } else {
        uint8_t scratch[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(&hashcp, scratch);
    }
    if (!signature_set_keyid(s, keyid)) {
        VYK_LOG("failed to set issuer key id");
        return NULL;
    }
    return append_signature(&subkey->signatures, sig);
}

// Makes a revocation of key signed by signer, without adding it to the key. The result is a
// separate malloc block that the caller owns: its contents go through free_signature and the block
// through free.
pgp_signature_t *
transferable_key_revoke(const pgp_key_pkt_t *key,
                        const pgp_key_pkt_t *signer,
                        pgp_hash_alg_t       hash_alg,
                        const pgp_revoke_t * revoke)
{
    if (!key || !signer || !revoke) {
        VYK_LOG("invalid parameters");
        return NULL;
    }
    rng_holder       rng;
    sig_holder       sig;
    pgp_signature_t *s = &sig.sig;
    uint8_t          keyid[PGP_KEY_ID_SIZE] = {};
    pgp_hash_t       hash = {};
    if (!start_signature(rng, s, PGP_SIG_REV_KEY, signer, hash_alg, keyid)) {
        return NULL;
    }
    // The code decides how the revocation counts later: signer_usable_at treats superseded and
    // retired as valid from the revocation's creation time on, and other codes as revoking the key
    // for all times.
    if (!signature_set_revocation_reason(s, revoke->code, revoke->reason)) {
        VYK_LOG("failed to set revocation reason");
        return NULL;
    }
    if (!signature_set_keyid(s, keyid)) {
        VYK_LOG("failed to set issuer key id");
        return NULL;
    }
    if (!signature_fill_hashed_data(s) || !signature_hash_direct(s, key, &hash) ||
        signature_calculate(s, &signer->material, &hash, &rng.rng)) {
        VYK_LOG("failed to calculate signature");
        return NULL;
    }
    pgp_signature_t *res = (pgp_signature_t *) malloc(sizeof(*res));
    if (!res) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    // malloc returns raw memory, so the signature is constructed in place. The holder is then
    // emptied so that its destructor cannot free buffers that now belong to res.
    new (res) pgp_signature_t(std::move(sig.sig));
    sig.release();
    return res;
}

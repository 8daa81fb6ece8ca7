// Key signatures: the full check of a signature by a key with its time and issuer rules,
// certifications, bindings, direct-key signatures and revocations, and the reader of
// stand-alone signature sequences.
#include "key/key-signatures.h"

#include <string.h>
#include "base/logging.h"
#include "base/clock.h"
#include "packet/fingerprint.h"
#include "key/pgp-key.h"
#include "key/policy.h"
#include "packet/armor.h"
#include "packet/framing.h"

namespace {

// Signature types each key-signature check accepts.
const pgp_sig_type_t CERT_TYPES[] = {
  PGP_CERT_GENERIC, PGP_CERT_PERSONA, PGP_CERT_CASUAL, PGP_CERT_POSITIVE, PGP_SIG_REV_CERT};
const pgp_sig_type_t BINDING_TYPES[] = {PGP_SIG_SUBKEY};
const pgp_sig_type_t DIRECT_TYPES[] = {PGP_SIG_DIRECT, PGP_SIG_REV_KEY};
const pgp_sig_type_t SUBKEY_REVOCATION_TYPES[] = {PGP_SIG_REV_SUBKEY};

// Whether sig has one of the types; a signature of another type (a document signature over
// bytes laid out as a key and user ID, say) says nothing about keys. Logged when refused.
template <size_t N>
bool
type_accepted(const pgp_signature_t *sig, const pgp_sig_type_t (&types)[N], const char *what)
{
    for (pgp_sig_type_t type : types) {
        if (sig->type == type) {
            return true;
        }
    }
    VYK_LOG("signature type 0x%02x is not a %s signature", (unsigned) sig->type, what);
    return false;
}

// Outcome of a check refused before the signature value was looked at.
vyk_result_t
refuse_check(pgp_signature_info_t *sinfo)
{
    sinfo->no_signer = !sinfo->signer;
    sinfo->valid = false;
    sinfo->expired = false;
    sinfo->weak_hash = false;
    return VYK_ERROR_SIGNATURE_INVALID;
}

// Verifies the primary-key binding signature embedded in a subkey binding, made by the subkey
// over the same bytes. hash holds the primary key and subkey hashed for the binding's algorithm;
// an embedded signature with another hash algorithm gets the bytes hashed again for its own.
vyk_result_t
check_primary_binding(const pgp_signature_t *sig,
                      const pgp_key_pkt_t *  key,
                      const pgp_key_pkt_t *  subkey,
                      pgp_hash_t *           hash,
                      bool                   accept_weak)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_subpkt(sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    if (!subpkt) {
        VYK_LOG("error! no primary key binding signature");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (!subpkt->parsed || !subpkt->fields.sig) {
        VYK_LOG("invalid embedded signature subpacket");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    const pgp_signature_t *esig = subpkt->fields.sig;
    if (esig->type != PGP_SIG_PRIMARY) {
        VYK_LOG("invalid primary key binding signature");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (esig->version < PGP_V4) {
        VYK_LOG("invalid primary key binding signature version");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (!pgp_sig_allowed(esig, PGP_SIG_ROLE_SELF, accept_weak)) {
        VYK_LOG("primary key binding signature is not accepted");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (esig->halg == pgp_hash_alg_type(hash)) {
        return signature_validate(esig, &subkey->material, hash);
    }
    pgp_hash_release(hash);
    pgp_hash_holder own;
    if (!signature_hash_binding(esig, key, subkey, &own.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    return signature_validate(esig, &subkey->material, &own.h);
}

// Whether a binding states its usage in a hashed key-flags subpacket.
bool
binding_states_flags(const pgp_signature_t *sig)
{
    return signature_has_key_flags(sig);
}

// Hashes the primary key and subkey for sig and copies the context for the embedded signature.
vyk_result_t
hash_binding_twice(const pgp_signature_t *sig,
                   const pgp_key_pkt_t *  key,
                   const pgp_key_pkt_t *  subkey,
                   pgp_hash_t *           hash,
                   pgp_hash_t *           copy)
{
    if (!signature_hash_binding(sig, key, subkey, hash)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!pgp_hash_copy(copy, hash)) {
        VYK_LOG("hash copy failed");
        pgp_hash_release(hash);
        return VYK_ERROR_BAD_STATE;
    }
    return VYK_SUCCESS;
}

// Whether signer is the key with packet key (by fingerprint).
bool
signer_is_key(const pgp_key_t *signer, const pgp_key_pkt_t *key)
{
    if (!signer) {
        return false;
    }
    if (key == pgp_key_get_pkt(signer)) {
        return true;
    }
    pgp_fingerprint_t keyfp = {};
    return !pgp_fingerprint(&keyfp, key) && fingerprint_equal(&keyfp, pgp_key_get_fp(signer));
}

// The full check of signature_check, with the signature policy applied for role.
vyk_result_t
check_in_role(pgp_signature_info_t *sinfo, pgp_hash_t *hash, pgp_sig_role_t role)
{
    if (!sinfo) {
        pgp_hash_release(hash);
        return VYK_ERROR_NULL_POINTER;
    }
    sinfo->no_signer = !sinfo->signer;
    sinfo->valid = false;
    sinfo->expired = false;
    sinfo->weak_hash = false;
    if (!sinfo->sig) {
        pgp_hash_release(hash);
        return VYK_ERROR_NULL_POINTER;
    }
    if (!sinfo->signer) {
        pgp_hash_release(hash);
        return VYK_ERROR_NO_SUITABLE_KEY;
    }

    const pgp_signature_t *sig = sinfo->sig;
    const pgp_key_t *      signer = sinfo->signer;
    sinfo->weak_hash = pgp_hash_signature_use(sig->halg) == PGP_HASH_SIG_WEAK;
    const pgp_hash_alg_t hashed_with = pgp_hash_alg_type(hash);
    if (sinfo->signer_valid || signer->valid) {
        sinfo->valid = !signature_validate_cached(sig, pgp_key_get_material(signer), signer->pub_cache, hash);
    } else {
        sinfo->valid = false;
        VYK_LOG("invalid or untrusted key");
    }
    pgp_hash_release(hash);
    if (sinfo->valid &&
        (!pgp_sig_allowed(sig, role, sinfo->accept_weak_hash) ||
         ((hashed_with != sig->halg) &&
          !pgp_sig_hash_allowed(hashed_with, role, signature_get_creation(sig), sinfo->accept_weak_hash)))) {
        sinfo->valid = false;
    }

    // Times are summed in 64 bits so that a long period cannot wrap around to a short one. A
    // period of p seconds from c covers c .. c + p - 1: at c + p it has run out.
    const uint32_t now = pgp_time_now();
    const uint32_t creation = signature_get_creation(sig);
    const uint32_t expiration = signature_get_expiration(sig);
    if (creation > now) {
        VYK_LOG("signature created %d seconds in future", (int) (creation - now));
        sinfo->expired = true;
    }
    if (creation && expiration && ((uint64_t) creation + expiration <= now)) {
        VYK_LOG("signature expired");
        sinfo->expired = true;
    }

    const uint32_t kcreation = pgp_key_get_creation(signer);
    const uint32_t kexpiration = pgp_key_get_expiration(signer);
    if (creation < kcreation) {
        VYK_LOG("key is newer than signature");
        sinfo->valid = false;
    }
    if (kexpiration && ((uint64_t) creation >= (uint64_t) kcreation + kexpiration)) {
        VYK_LOG("signature made after key expiration");
        sinfo->valid = false;
    }

    pgp_fingerprint_t fp = {};
    if (signature_get_keyfp(sig, &fp) && !fingerprint_equal(&fp, pgp_key_get_fp(signer))) {
        VYK_LOG("issuer fingerprint doesn't match signer's one");
        sinfo->valid = false;
    }

    if (sinfo->valid) {
        return sinfo->expired ? VYK_ERROR_SIGNATURE_EXPIRED : VYK_SUCCESS;
    }
    return VYK_ERROR_SIGNATURE_INVALID;
}

} // namespace

vyk_result_t
signature_check(pgp_signature_info_t *sinfo, pgp_hash_t *hash)
{
    if (!sinfo || !sinfo->sig) {
        return check_in_role(sinfo, hash, PGP_SIG_ROLE_DATA);
    }
    return check_in_role(sinfo, hash, pgp_sig_role(sinfo->sig, false));
}

vyk_result_t
signature_validate_certification(const pgp_signature_t *   sig,
                                 const pgp_key_pkt_t *     key,
                                 const pgp_userid_pkt_t *  uid,
                                 const pgp_key_material_t *signer)
{
    if (!sig || !key || !uid || !signer) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sig, CERT_TYPES, "certification")) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    pgp_hash_holder hash;
    if (!signature_hash_certification(sig, key, uid, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    vyk_result_t ret = signature_validate(sig, signer, &hash.h);
    if (!ret && !pgp_sig_allowed(sig, pgp_sig_role(sig, key_material_equal(&key->material, signer)), false)) {
        ret = VYK_ERROR_SIGNATURE_INVALID;
    }
    return ret;
}

vyk_result_t
signature_check_certification(pgp_signature_info_t *sinfo, const pgp_key_pkt_t *key, const pgp_userid_pkt_t *uid)
{
    if (!sinfo || !sinfo->sig || !key || !uid) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sinfo->sig, CERT_TYPES, "certification")) {
        return refuse_check(sinfo);
    }
    pgp_hash_holder hash;
    if (!signature_hash_certification(sinfo->sig, key, uid, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    // "Self" means the signer is the certified key, by fingerprint: the issuer key ID may sit in
    // the unhashed area.
    const bool   self = signer_is_key(sinfo->signer, key);
    vyk_result_t ret = check_in_role(sinfo, &hash.h, pgp_sig_role(sinfo->sig, self));
    if (ret || !self) {
        return ret;
    }

    // A self-certification also says how long the certified key lives.
    const uint32_t expiry = signature_get_key_expiration(sinfo->sig);
    const uint32_t now = pgp_time_now();
    if (expiry && ((uint64_t) key->creation_time + expiry <= now)) {
        // the certification is good; that the key expired is for its validity to say
        VYK_DLOG("key expired %d seconds ago", (int) (now - expiry - key->creation_time));
        sinfo->expired = true;
    }
    return ret;
}

vyk_result_t
signature_validate_binding(const pgp_signature_t *sig, const pgp_key_pkt_t *key, const pgp_key_pkt_t *subkey)
{
    if (!sig || !key || !subkey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sig, BINDING_TYPES, "subkey binding")) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    pgp_hash_holder  hash;
    pgp_hash_holder  copy;
    vyk_result_t ret = hash_binding_twice(sig, key, subkey, &hash.h, &copy.h);
    if (ret) {
        return ret;
    }
    ret = signature_validate(sig, &key->material, &hash.h);
    if (!ret && !pgp_sig_allowed(sig, PGP_SIG_ROLE_SELF, false)) {
        ret = VYK_ERROR_SIGNATURE_INVALID;
    }
    if (ret || !binding_states_flags(sig) || !(signature_get_key_flags(sig) & PGP_KF_SIGN)) {
        return ret;
    }
    return check_primary_binding(sig, key, subkey, &copy.h, false);
}

vyk_result_t
signature_validate_primary_binding(const pgp_signature_t *sig, const pgp_key_pkt_t *key, const pgp_key_pkt_t *subkey)
{
    if (!sig || !key || !subkey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sig, BINDING_TYPES, "subkey binding")) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    pgp_hash_holder hash;
    if (!signature_hash_binding(sig, key, subkey, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    // strict on weak hashes: whether a subkey consented is not a caller's choice
    return check_primary_binding(sig, key, subkey, &hash.h, false);
}

uint8_t
signature_binding_usage(const pgp_signature_t *sig, const pgp_key_pkt_t *key, const pgp_key_pkt_t *subkey)
{
    if (!sig || !key || !subkey) {
        return 0;
    }
    if (binding_states_flags(sig)) {
        return signature_get_key_flags(sig);
    }
    // No flags: the algorithm's capabilities. Signing and certifying with the subkey need its
    // own consent, the embedded primary-key binding; without it anyone could claim another's
    // signing subkey for their own key.
    uint8_t usage = pgp_pk_alg_capabilities(subkey->alg);
    const uint8_t needs_consent = PGP_KF_SIGN | PGP_KF_CERTIFY;
    if ((usage & needs_consent) && signature_validate_primary_binding(sig, key, subkey)) {
        // not an error: the binding stands for the rest; a refused signature says why itself
        VYK_DLOG("subkey is not cross-certified: it may not sign");
        usage &= (uint8_t) ~needs_consent;
    }
    return usage;
}

vyk_result_t
signature_check_binding(pgp_signature_info_t *sinfo, const pgp_key_pkt_t *key, const pgp_key_pkt_t *subkey)
{
    if (!sinfo || !sinfo->sig || !key || !subkey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sinfo->sig, BINDING_TYPES, "subkey binding")) {
        return refuse_check(sinfo);
    }
    const pgp_signature_t *sig = sinfo->sig;
    pgp_hash_holder            hash;
    pgp_hash_holder            copy;
    vyk_result_t           ret = hash_binding_twice(sig, key, subkey, &hash.h, &copy.h);
    if (ret) {
        return ret;
    }
    ret = check_in_role(sinfo, &hash.h, PGP_SIG_ROLE_SELF);
    if (!ret) {
        const uint32_t expiry = signature_get_key_expiration(sig);
        const uint32_t now = pgp_time_now();
        if (expiry && ((uint64_t) subkey->creation_time + expiry <= now)) {
            VYK_DLOG("subkey expired %d seconds ago", (int) (now - expiry - subkey->creation_time));
            sinfo->expired = true;
        }
    }
    // A subkey bound for signing must also show that it agrees to be bound. This is checked
    // whenever the binding itself is good, expired or not, so that valid is never set without
    // it. A binding without flags grants signing only with that consent (see
    // signature_binding_usage).
    if (sinfo->valid && binding_states_flags(sig) && (signature_get_key_flags(sig) & PGP_KF_SIGN)) {
        vyk_result_t eret = check_primary_binding(sig, key, subkey, &copy.h, sinfo->accept_weak_hash);
        sinfo->valid = !eret;
        if (eret || !ret) {
            ret = eret;
        }
    }
    return ret;
}

vyk_result_t
signature_validate_direct(const pgp_signature_t *sig, const pgp_key_pkt_t *key, const pgp_key_material_t *signer)
{
    if (!sig || !key || !signer) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sig, DIRECT_TYPES, "direct-key")) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    pgp_hash_holder hash;
    if (!signature_hash_direct(sig, key, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    vyk_result_t ret = signature_validate(sig, signer, &hash.h);
    if (!ret && !pgp_sig_allowed(sig, pgp_sig_role(sig, key_material_equal(&key->material, signer)), false)) {
        ret = VYK_ERROR_SIGNATURE_INVALID;
    }
    return ret;
}

vyk_result_t
signature_check_direct(pgp_signature_info_t *sinfo, const pgp_key_pkt_t *key)
{
    if (!sinfo || !sinfo->sig || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sinfo->sig, DIRECT_TYPES, "direct-key")) {
        return refuse_check(sinfo);
    }
    pgp_hash_holder hash;
    if (!signature_hash_direct(sinfo->sig, key, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    return check_in_role(sinfo, &hash.h, pgp_sig_role(sinfo->sig, signer_is_key(sinfo->signer, key)));
}

vyk_result_t
signature_check_subkey_revocation(pgp_signature_info_t *sinfo, const pgp_key_pkt_t *key, const pgp_key_pkt_t *subkey)
{
    if (!sinfo || !sinfo->sig || !key || !subkey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!type_accepted(sinfo->sig, SUBKEY_REVOCATION_TYPES, "subkey revocation")) {
        return refuse_check(sinfo);
    }
    pgp_hash_holder hash;
    if (!signature_hash_binding(sinfo->sig, key, subkey, &hash.h)) {
        return VYK_ERROR_BAD_FORMAT;
    }
    return check_in_role(sinfo, &hash.h, PGP_SIG_ROLE_SELF);
}

vyk_result_t
process_pgp_signatures(pgp_source_t *src, list *sigs)
{
    if (!src || !sigs) {
        return VYK_ERROR_NULL_POINTER;
    }
    *sigs = NULL;

    const bool   armored = is_armored_source(src);
    pgp_source_t armorsrc = {};
    bool         armor_open = false;
    pgp_source_t *readsrc = src;
    vyk_result_t ret = VYK_SUCCESS;
    if (armored) {
        ret = init_armored_src(&armorsrc, src);
        if (ret) {
            VYK_LOG("failed to parse armored data");
            return ret;
        }
        armor_open = true;
        readsrc = &armorsrc;
    }

    for (;;) {
        while (!src_eof(readsrc) && !src_error(readsrc)) {
            int ptag = stream_pkt_type(readsrc);
            if (ptag != PGP_PKT_SIGNATURE) {
                VYK_LOG("wrong signature tag: %d", ptag);
                ret = VYK_ERROR_BAD_FORMAT;
                goto done;
            }
            pgp_signature_t *sig =
              (pgp_signature_t *) list_append(sigs, NULL, sizeof(pgp_signature_t));
            if (!sig) {
                VYK_LOG("sig alloc failed");
                ret = VYK_ERROR_OUT_OF_MEMORY;
                goto done;
            }
            ret = stream_parse_signature(readsrc, sig);
            if (ret) {
                list_remove((list_item *) sig);
                goto done;
            }
        }
        // A read error ends the sequence as a failure, not as its end.
        if (src_error(readsrc)) {
            VYK_LOG("failed to read signatures");
            ret = VYK_ERROR_READ;
            goto done;
        }
        if (!armored || src_eof(src) || !is_armored_source(src)) {
            break;
        }
        // Another armored block follows.
        src_close(&armorsrc);
        armor_open = false;
        ret = init_armored_src(&armorsrc, src);
        if (ret) {
            VYK_LOG("failed to parse armored data");
            goto done;
        }
        armor_open = true;
    }

done:
    if (armor_open) {
        src_close(&armorsrc);
    }
    if (ret) {
        signature_list_destroy(sigs);
        *sigs = NULL;
    }
    return ret;
}

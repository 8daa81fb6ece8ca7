// Signature classifiers and key validation. What a key says about itself (expiry, usage flags,
// primary user ID, revocations) is taken only from signatures of its own primary key that
// verify, reading hashed subpackets only; where several say it, the newest one wins. Anyone can
// append signatures to a published key, so nothing else may decide these.
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <algorithm>
#include "key/key-validate.h"
#include "base/logging.h"
#include "base/clock.h"
#include "base/utils.h"
#include "key/key-signatures.h"
#include "base/work-chunks.h"
#include "crypto/pubkey-cache.h"
#include "key/policy.h"

namespace {

// User IDs a validation thread takes at the least: below twice as many, one thread checks all.
const size_t PARALLEL_UIDS_PER_THREAD = 256;


uint32_t
signed_creation(const pgp_signature_t *sig)
{
    if (sig->version < PGP_V4) {
        return sig->creation_time;
    }
    const pgp_sig_subpkt_t *subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_CREATION_TIME);
    return subpkt ? subpkt->fields.create : 0;
}

uint32_t
signed_key_expiration(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_KEY_EXPIRY);
    return subpkt ? subpkt->fields.expiry : 0;
}

// Whether the signature's own times allow it now: made in the past, not past its expiry.
bool
signature_time_ok(const pgp_signature_t *sig, uint32_t now)
{
    uint32_t creation = signed_creation(sig);
    if (creation > now) {
        return false;
    }
    const pgp_sig_subpkt_t *exp = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_EXPIRATION_TIME);
    if (exp && exp->fields.expiry && ((uint64_t) creation + exp->fields.expiry <= now)) {
        return false;
    }
    return true;
}

const char *
revocation_text(uint8_t code)
{
    switch (code) {
    case PGP_REVOCATION_NO_REASON:
        return "No reason specified";
    case PGP_REVOCATION_SUPERSEDED:
        return "Key is superseded";
    case PGP_REVOCATION_COMPROMISED:
        return "Key material has been compromised";
    case PGP_REVOCATION_RETIRED:
        return "Key is retired and no longer used";
    case PGP_REVOCATION_NO_LONGER_VALID:
        return "User ID information is no longer valid";
    default:
        return "Unknown";
    }
}

// Fills a revocation record from the signature's hashed reason (code 0 when none).
bool
fill_revocation(pgp_revoke_t *revoke, const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *reason = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_REVOCATION_REASON);
    uint8_t                 code = reason ? reason->fields.revocation_reason.code : 0;
    const char *            text = reason ? reason->fields.revocation_reason.str : NULL;
    size_t                  len = reason ? reason->fields.revocation_reason.len : 0;
    if (!text || !len) {
        text = revocation_text(code);
        len = strlen(text);
    }
    char *copy = (char *) malloc(len + 1);
    if (!copy) {
        VYK_LOG("failed to add revoke");
        return false;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    free(revoke->reason);
    revoke->reason = copy;
    revoke->code = (pgp_revocation_type_t) code;
    return true;
}

// Back to what the packet alone says: the algorithm's flags, no expiry, no primary user ID, no
// revocations.
void
reset_derived(pgp_key_t *key)
{
    key->valid = false;
    key->expiration = 0;
    key->key_flags = pgp_pk_alg_capabilities(pgp_key_get_alg(key));
    key->uid0 = 0;
    key->uid0_set = 0;
    key->revoked = 0;
    free(key->revocation.reason);
    memset(&key->revocation, 0, sizeof(key->revocation));
    for (list_item *li = list_front(key->revokes); li; li = list_next(li)) {
        free(((pgp_revoke_t *) li)->reason);
    }
    list_destroy(&key->revokes);
}

// Whether candidate is newer than best (a later one in key order wins a tie).
bool
newer(const pgp_subsig_t *candidate, const pgp_subsig_t *best)
{
    return !best || (signed_creation(&candidate->sig) >= signed_creation(&best->sig));
}

// Expiry and usage of a primary key: each from the newest of the deciding self-signatures that
// states it, so that a newer signature silent about them (a direct-key signature naming a
// revoker, say) leaves what an older one said. Unstated: no expiry, the algorithm's usage.
void
apply_selfsigs(pgp_key_t *key, const std::vector<const pgp_subsig_t *> &deciding)
{
    const pgp_subsig_t *exp_by = NULL;
    const pgp_subsig_t *flags_by = NULL;
    for (const pgp_subsig_t *subsig : deciding) {
        if (pgp_sig_hashed_subpkt(&subsig->sig, PGP_SIG_SUBPKT_KEY_EXPIRY) && newer(subsig, exp_by)) {
            exp_by = subsig;
        }
        if (pgp_sig_hashed_subpkt(&subsig->sig, PGP_SIG_SUBPKT_KEY_FLAGS) && newer(subsig, flags_by)) {
            flags_by = subsig;
        }
    }
    key->expiration = exp_by ? signed_key_expiration(&exp_by->sig) : 0;
    key->key_flags = flags_by ? pgp_sig_hashed_subpkt(&flags_by->sig, PGP_SIG_SUBPKT_KEY_FLAGS)->fields.key_flags :
                                pgp_pk_alg_capabilities(pgp_key_get_alg(key));
}

bool
expired_by(const pgp_key_t *key, uint32_t now)
{
    return key->expiration && ((uint64_t) pgp_key_get_creation(key) + key->expiration <= now);
}

// The signatures of a primary key sorted for validation: self-certifications by user ID and
// direct-key signatures (each group checked later, newest first, up to the first that
// verifies), with the user IDs by index and whether each was revoked, so that a key with many
// user IDs costs no walk of the list per signature.
struct primary_sigs {
    std::vector<const pgp_userid_t *>              uids;
    std::vector<std::vector<const pgp_subsig_t *>> uid_certs;
    std::vector<const pgp_subsig_t *>              directs;
    std::vector<bool>                              uid_revoked;
};

// Sorts key's signatures into sigs and applies the key and user-ID revocations that verify.
vyk_result_t
sort_primary_signatures(pgp_key_t *key, bool accept_weak, primary_sigs &sigs)
{
    size_t uid_count = pgp_key_get_userid_count(key);
    sigs.uid_certs.resize(uid_count);
    sigs.uids.reserve(uid_count);
    for (list_item *li = list_front(key->uids); li; li = list_next(li)) {
        sigs.uids.push_back((const pgp_userid_t *) li);
    }
    sigs.uid_revoked.assign(uid_count, false);

    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        pgp_subsig_t *         subsig = (pgp_subsig_t *) li;
        const pgp_signature_t *sig = &subsig->sig;
        pgp_signature_info_t   sinfo = {};
        sinfo.sig = &subsig->sig;
        sinfo.signer = key;
        sinfo.signer_valid = true;
        sinfo.accept_weak_hash = accept_weak;

        if (pgp_sig_is_self_signature(key, subsig)) {
            if (subsig->uid < uid_count) {
                sigs.uid_certs[subsig->uid].push_back(subsig);
            }
            continue;
        }
        if ((signature_get_type(sig) == PGP_SIG_DIRECT) && (subsig->uid == PGP_UID_NONE) &&
            pgp_sig_may_be_by(sig, key)) {
            sigs.directs.push_back(subsig);
            continue;
        }
        if (pgp_sig_is_key_revocation(key, subsig) && !key->revoked && pgp_sig_may_be_by(sig, key)) {
            signature_check_direct(&sinfo, &key->pkt);
            if (sinfo.valid) {
                key->revoked = 1;
                key->revocation.uid = PGP_UID_NONE;
                if (!fill_revocation(&key->revocation, sig)) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
            }
            continue;
        }
        if ((signature_get_type(sig) == PGP_SIG_REV_CERT) && (subsig->uid < uid_count) &&
            !sigs.uid_revoked[subsig->uid] && pgp_sig_may_be_by(sig, key)) {
            const pgp_userid_t *uid = sigs.uids[subsig->uid];
            signature_check_certification(&sinfo, &key->pkt, &uid->pkt);
            if (sinfo.valid) {
                sigs.uid_revoked[subsig->uid] = true;
                pgp_revoke_t *revoke = pgp_key_add_revoke(key);
                if (!revoke) {
                    VYK_LOG("failed to add revoke");
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
                revoke->uid = subsig->uid;
                if (!fill_revocation(revoke, sig)) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
            }
        }
    }
    return VYK_SUCCESS;
}

// The newest signature of group (certifications of uid, or direct-key signatures when uid is
// null) that verifies with signer and is in force at now; null when none does.
const pgp_subsig_t *
newest_verified(std::vector<const pgp_subsig_t *> &group,
                const pgp_userid_t *               uid,
                pgp_key_t *                        signer,
                bool                               accept_weak,
                uint32_t                           now)
{
    // newest first; of equal times the later one first
    std::reverse(group.begin(), group.end());
    std::stable_sort(group.begin(), group.end(), [](const pgp_subsig_t *a, const pgp_subsig_t *b) {
        return signed_creation(&a->sig) > signed_creation(&b->sig);
    });
    for (const pgp_subsig_t *subsig : group) {
        pgp_signature_info_t sinfo = {};
        sinfo.sig = (pgp_signature_t *) &subsig->sig;
        sinfo.signer = signer;
        sinfo.signer_valid = true;
        sinfo.accept_weak_hash = accept_weak;
        if (uid) {
            signature_check_certification(&sinfo, &signer->pkt, &uid->pkt);
        } else {
            signature_check_direct(&sinfo, &signer->pkt);
        }
        if (sinfo.valid && signature_time_ok(&subsig->sig, now)) {
            return subsig;
        }
    }
    return nullptr;
}

// Each user ID's newest verified self-certification, into best. Each user ID's certifications
// are checked apart from the others'. A public key with very many user IDs has them checked on
// a few threads, each chunk with its own view of the key: a plain copy of its fields (read
// only, never freed as a key) with a cache of its own. Plain secret numbers are never copied
// for that: such a key stays on one thread.
void
check_uid_certifications(pgp_key_t *                        key,
                         primary_sigs &                     sigs,
                         size_t                             threads,
                         bool                               accept_weak,
                         uint32_t                           now,
                         std::vector<const pgp_subsig_t *> &best)
{
    if (pgp_key_get_material(key)->secret) {
        threads = 1;
    }
    best.assign(sigs.uids.size(), nullptr);
    run_in_chunks(sigs.uids.size(), PARALLEL_UIDS_PER_THREAD, threads, [&](size_t begin, size_t end, bool spread) {
        pgp_key_t *signer = key;
        pgp_key_t  view;
        if (spread) {
            view = *key;
            view.pub_cache = pubkey_cache_new();
            signer = &view;
        }
        for (size_t i = begin; i < end; i++) {
            best[i] = newest_verified(sigs.uid_certs[i], sigs.uids[i], signer, accept_weak, now);
        }
        if (spread) {
            pubkey_cache_free(view.pub_cache);
        }
    });
}

// The primary user ID: of those whose newest self-certification says so, the newest; none
// marked, the first user ID its key certified, one not revoked first. A user ID the key never
// certified is nobody's name for it.
void
choose_primary_uid(pgp_key_t *                              key,
                   const std::vector<const pgp_subsig_t *> &best,
                   const std::vector<bool> &                revoked)
{
    const pgp_subsig_t *primary = NULL;
    for (size_t i = 0; i < best.size(); i++) {
        const pgp_subsig_t *cand = best[i];
        if (!cand || revoked[i]) {
            continue;
        }
        const pgp_sig_subpkt_t *flag = pgp_sig_hashed_subpkt(&cand->sig, PGP_SIG_SUBPKT_PRIMARY_USER_ID);
        if (flag && flag->fields.primary_uid && newer(cand, primary)) {
            primary = cand;
            key->uid0 = (uint32_t) i;
            key->uid0_set = 1;
        }
    }
    if (key->uid0_set) {
        return;
    }
    key->uid0 = PGP_UID_NONE;
    for (int pass = 0; (pass < 2) && (key->uid0 == PGP_UID_NONE); pass++) {
        for (size_t i = 0; i < best.size(); i++) {
            if (best[i] && (pass || !revoked[i])) {
                key->uid0 = (uint32_t) i;
                break;
            }
        }
    }
}

// threads: most threads the certifications of a key with very many user IDs may be checked on,
// 0 for the default. accept_weak: SHA-1 and RIPEMD-160 self-signatures count whatever their date.
vyk_result_t
validate_primary(pgp_key_t *key, size_t threads, bool accept_weak)
{
    const uint32_t now = pgp_time_now();
    primary_sigs   sigs;
    vyk_result_t   ret = sort_primary_signatures(key, accept_weak, sigs);
    if (ret) {
        return ret;
    }
    std::vector<const pgp_subsig_t *> uid_best;
    check_uid_certifications(key, sigs, threads, accept_weak, now, uid_best);
    // each user ID's newest verified self-certification and the newest verified direct-key
    // signature decide
    bool                              good_cert = false;
    std::vector<const pgp_subsig_t *> deciding;
    for (const pgp_subsig_t *best : uid_best) {
        if (best) {
            good_cert = true;
            deciding.push_back(best);
        }
    }
    const pgp_subsig_t *direct = newest_verified(sigs.directs, nullptr, key, accept_weak, now);
    if (direct) {
        deciding.push_back(direct);
    }
    apply_selfsigs(key, deciding);
    choose_primary_uid(key, uid_best, sigs.uid_revoked);

    // A secret key packet proves nothing about its signatures: the same rules as for public keys.
    key->valid = !key->revoked && good_cert && !expired_by(key, now);
    return VYK_SUCCESS;
}

vyk_result_t
validate_subkey(pgp_key_t *key, pgp_key_t *primary, bool accept_weak)
{
    const uint32_t                    now = pgp_time_now();
    const pgp_subsig_t *              best = NULL;
    std::vector<const pgp_subsig_t *> bindings;
    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        pgp_subsig_t *         subsig = (pgp_subsig_t *) li;
        const pgp_signature_t *sig = &subsig->sig;
        if (!pgp_sig_may_be_by(sig, primary)) {
            continue;
        }
        if (pgp_sig_is_subkey_binding(key, subsig)) {
            bindings.push_back(subsig);
        } else if (pgp_sig_is_subkey_revocation(key, subsig) && !key->revoked) {
            pgp_signature_info_t sinfo = {};
            sinfo.sig = &subsig->sig;
            sinfo.signer = primary;
            sinfo.signer_valid = true;
            sinfo.accept_weak_hash = accept_weak;
            signature_check_subkey_revocation(&sinfo, &primary->pkt, &key->pkt);
            if (sinfo.valid) {
                key->revoked = 1;
                key->revocation.uid = PGP_UID_NONE;
                if (!fill_revocation(&key->revocation, sig)) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
            }
        }
    }
    // newest first (of equal times the later one), up to the first that verifies
    std::reverse(bindings.begin(), bindings.end());
    std::stable_sort(bindings.begin(), bindings.end(), [](const pgp_subsig_t *a, const pgp_subsig_t *b) {
        return signed_creation(&a->sig) > signed_creation(&b->sig);
    });
    for (const pgp_subsig_t *subsig : bindings) {
        pgp_signature_info_t sinfo = {};
        sinfo.sig = (pgp_signature_t *) &subsig->sig;
        sinfo.signer = primary;
        sinfo.signer_valid = true;
        sinfo.accept_weak_hash = accept_weak;
        signature_check_binding(&sinfo, &primary->pkt, &key->pkt);
        if (sinfo.valid && signature_time_ok(&subsig->sig, now)) {
            best = subsig;
            break;
        }
    }
    // The newest verified binding decides; without one the subkey may be used for nothing.
    key->expiration = best ? signed_key_expiration(&best->sig) : 0;
    key->key_flags = best ? signature_binding_usage(&best->sig, &primary->pkt, &key->pkt) : 0;
    // Only a verified binding by its primary makes a subkey usable, secret or not.
    key->valid = primary->valid && best && !key->revoked && !expired_by(key, now);
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
pgp_key_validate(pgp_key_t *key, pgp_key_lookup_t *store)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    key->valid = false;
    if (pgp_key_is_subkey(key)) {
        pgp_key_t *primary = key->primary_grip ? pgp_lookup_key_by_grip(store, key->primary_grip) : NULL;
        if (!primary) {
            // no binding could be checked: usable for nothing until its primary arrives
            key->key_flags = 0;
            return VYK_ERROR_BAD_PARAMETERS;
        }
        reset_derived(key);
        key->validated = true;
        return validate_subkey(key, primary, store->accept_weak_hashes);
    }
    reset_derived(key);
    key->validated = true;
    return validate_primary(key, store ? store->validation_threads : 0, store && store->accept_weak_hashes);
}

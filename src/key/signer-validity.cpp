// Signer validity at the time of a signature, computed from the key's verified signatures.
#include <string.h>
#include <vector>
#include "key/signer-validity.h"
#include "key/key-signatures.h"
#include "packet/signature-packet.h"
#include "base/logging.h"
#include "key/policy.h"

bool
revocation_is_soft(pgp_revocation_type_t code)
{
    return code == PGP_REVOCATION_SUPERSEDED || code == PGP_REVOCATION_RETIRED;
}


static uint32_t
sig_creation(const pgp_signature_t *sig)
{
    if (sig->version < PGP_V4) {
        return sig->creation_time;
    }
    const pgp_sig_subpkt_t *sub = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_CREATION_TIME);
    return sub ? sub->fields.create : 0;
}

// Signing for keys whose self-signature states no flags.
static uint8_t
alg_sign_capability(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_SIGN_ONLY:
    case PGP_PKA_DSA:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        return PGP_KF_SIGN;
    default:
        return 0;
    }
}

// What the key's own verified signatures say.
typedef struct key_state_t {
    bool     certified; // a self-certification, direct-key signature or binding verifies
    uint8_t  flags;
    bool     has_flags;
    uint32_t flagtime; // creation of the newest one stating flags
    uint32_t expiry;   // seconds after key creation, 0: none
    bool     has_expiry;
    uint32_t exptime; // creation of the newest one stating an expiry
    bool     hard_revoked;
    bool     soft_revoked;
    uint32_t revtime; // the earliest soft revocation
} key_state_t;

static bool
check_verifies(vyk_result_t ret, const pgp_signature_info_t &sinfo)
{
    return (!ret || (ret == VYK_ERROR_SIGNATURE_EXPIRED)) && sinfo.valid;
}

static void
note_revocation(key_state_t *st, const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *sub = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_REVOCATION_REASON);
    pgp_revocation_type_t   code =
      sub ? (pgp_revocation_type_t) sub->fields.revocation_reason.code : PGP_REVOCATION_NO_REASON;
    if (!revocation_is_soft(code)) {
        st->hard_revoked = true;
        return;
    }
    uint32_t when = sig_creation(sig);
    if (!st->soft_revoked || (when < st->revtime)) {
        st->revtime = when;
    }
    st->soft_revoked = true;
}

// A verified self-signature: flags and expiry each come from the newest one that states them,
// so that a newer one silent about them does not wipe what an older one said. granted, when not
// negative, is the usage a subkey binding grants (stated or not).
static void
note_self_signature(key_state_t *st, const pgp_signature_t *sig, int granted = -1)
{
    uint32_t when = sig_creation(sig);
    st->certified = true;
    const pgp_sig_subpkt_t *flags = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS);
    if ((flags || (granted >= 0)) && (!st->has_flags || (when >= st->flagtime))) {
        st->has_flags = true;
        st->flagtime = when;
        st->flags = granted >= 0 ? (uint8_t) granted : flags->fields.key_flags;
    }
    const pgp_sig_subpkt_t *exp = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_KEY_EXPIRY);
    if ((exp || (granted >= 0)) && (!st->has_expiry || (when >= st->exptime))) {
        st->has_expiry = true;
        st->exptime = when;
        st->expiry = exp ? exp->fields.expiry : 0;
    }
}

static void
primary_state(const pgp_key_t *key, key_state_t *st, bool accept_weak)
{
    memset(st, 0, sizeof(*st));
    pgp_key_t *signer = const_cast<pgp_key_t *>(key);
    // A user ID's newest verified self-certification replaces its older ones, as the newest
    // direct-key signature replaces older ones; across these, what each states counts.
    std::vector<const pgp_signature_t *> newest(pgp_key_get_userid_count(key) + 1, nullptr);
    auto keep_newest = [&newest](size_t slot, const pgp_signature_t *sig) {
        if (!newest[slot] || (sig_creation(sig) >= sig_creation(newest[slot]))) {
            newest[slot] = sig;
        }
    };
    const size_t direct_slot = newest.size() - 1;
    for (list_item *it = list_front(key->subsigs); it; it = list_next(it)) {
        pgp_subsig_t *       subsig = (pgp_subsig_t *) it;
        pgp_signature_info_t sinfo = {};
        sinfo.sig = &subsig->sig;
        sinfo.signer = signer;
        sinfo.signer_valid = true;
        sinfo.accept_weak_hash = accept_weak;
        uint8_t keyid[PGP_KEY_ID_SIZE];
        if (!signature_get_keyid(&subsig->sig, keyid) ||
            memcmp(keyid, pgp_key_get_keyid(key), PGP_KEY_ID_SIZE)) {
            continue;
        }
        switch (subsig->sig.type) {
        case PGP_CERT_GENERIC:
        case PGP_CERT_PERSONA:
        case PGP_CERT_CASUAL:
        case PGP_CERT_POSITIVE: {
            pgp_userid_t *uid = pgp_key_get_userid(key, subsig->uid);
            if (uid && check_verifies(signature_check_certification(&sinfo, &key->pkt, &uid->pkt), sinfo)) {
                keep_newest(subsig->uid, &subsig->sig);
            }
            break;
        }
        case PGP_SIG_DIRECT:
            if (check_verifies(signature_check_direct(&sinfo, &key->pkt), sinfo)) {
                keep_newest(direct_slot, &subsig->sig);
            }
            break;
        case PGP_SIG_REV_KEY:
            if (check_verifies(signature_check_direct(&sinfo, &key->pkt), sinfo)) {
                note_revocation(st, &subsig->sig);
            }
            break;
        default:
            break;
        }
    }
    for (const pgp_signature_t *sig : newest) {
        if (sig) {
            note_self_signature(st, sig);
        }
    }
    // a secret key packet proves nothing: it needs a self-signature as a public one does
}

static void
subkey_state(const pgp_key_t *subkey, const pgp_key_t *primary, key_state_t *st, bool accept_weak)
{
    memset(st, 0, sizeof(*st));
    for (list_item *it = list_front(subkey->subsigs); it; it = list_next(it)) {
        pgp_subsig_t *       subsig = (pgp_subsig_t *) it;
        pgp_signature_info_t sinfo = {};
        sinfo.sig = &subsig->sig;
        sinfo.signer = const_cast<pgp_key_t *>(primary);
        sinfo.signer_valid = true;
        sinfo.accept_weak_hash = accept_weak;
        if (subsig->sig.type == PGP_SIG_SUBKEY) {
            if (check_verifies(signature_check_binding(&sinfo, &primary->pkt, &subkey->pkt), sinfo)) {
                // a binding without flags grants signing only with the subkey's consent
                note_self_signature(
                  st, &subsig->sig, signature_binding_usage(&subsig->sig, &primary->pkt, &subkey->pkt));
            }
        } else if (subsig->sig.type == PGP_SIG_REV_SUBKEY) {
            if (check_verifies(
                  signature_check_subkey_revocation(&sinfo, &primary->pkt, &subkey->pkt), sinfo)) {
                note_revocation(st, &subsig->sig);
            }
        }
    }
}

// Usable at `when` as far as this key's own state goes.
static bool
state_usable_at(const pgp_key_t *key, const key_state_t *st, uint32_t when, const char *what)
{
    if (!st->certified) {
        VYK_LOG("%s has no valid self-signature", what);
        return false;
    }
    if (st->hard_revoked) {
        VYK_LOG("%s is revoked", what);
        return false;
    }
    if (st->soft_revoked && (when >= st->revtime)) {
        VYK_LOG("%s was retired before the signature was made", what);
        return false;
    }
    if (st->expiry && ((uint64_t) when >= (uint64_t) pgp_key_get_creation(key) + st->expiry)) {
        VYK_LOG("%s had expired when the signature was made", what);
        return false;
    }
    return true;
}

bool
signer_usable_at(const pgp_key_t *signer, const pgp_key_t *primary, uint32_t when, bool accept_weak)
{
    if (!signer) {
        return false;
    }
    key_state_t st;
    if (pgp_key_is_primary_key(signer)) {
        primary_state(signer, &st, accept_weak);
        if (!state_usable_at(signer, &st, when, "signer key")) {
            return false;
        }
    } else {
        if (!primary) {
            VYK_LOG("primary key of the signing subkey not found");
            return false;
        }
        key_state_t pst;
        primary_state(primary, &pst, accept_weak);
        if (!state_usable_at(primary, &pst, when, "primary key of the signer")) {
            return false;
        }
        subkey_state(signer, primary, &st, accept_weak);
        if (!state_usable_at(signer, &st, when, "signing subkey")) {
            return false;
        }
    }
    uint8_t flags = st.has_flags ? st.flags : alg_sign_capability(pgp_key_get_alg(signer));
    if (!(flags & PGP_KF_SIGN)) {
        VYK_LOG("the signer key is not meant for signing");
        return false;
    }
    return true;
}

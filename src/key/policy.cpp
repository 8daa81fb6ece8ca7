// The policy: hash algorithms by role and date, critical subpackets, the subpackets that count,
// and whether a key may be used.
#include "key/policy.h"

#include "base/logging.h"
#include "crypto/hash.h"
#include "packet/signature-packet.h"
#include "key/pgp-key.h"

namespace {

// Subpacket types whose meaning the library reads or keeps faithfully; a critical subpacket of
// any other type asks for something the library cannot honour.
const pgp_sig_subpacket_type_t UNDERSTOOD_SUBPKTS[] = {
  PGP_SIG_SUBPKT_CREATION_TIME,    PGP_SIG_SUBPKT_EXPIRATION_TIME,   PGP_SIG_SUBPKT_EXPORT_CERT,
  PGP_SIG_SUBPKT_TRUST,            PGP_SIG_SUBPKT_REGEXP,            PGP_SIG_SUBPKT_REVOCABLE,
  PGP_SIG_SUBPKT_KEY_EXPIRY,       PGP_SIG_SUBPKT_PREFERRED_SKA,     PGP_SIG_SUBPKT_REVOCATION_KEY,
  PGP_SIG_SUBPKT_ISSUER_KEY_ID,    PGP_SIG_SUBPKT_PREFERRED_HASH,    PGP_SIG_SUBPKT_PREF_COMPRESS,
  PGP_SIG_SUBPKT_KEYSERV_PREFS,    PGP_SIG_SUBPKT_PREF_KEYSERV,      PGP_SIG_SUBPKT_PRIMARY_USER_ID,
  PGP_SIG_SUBPKT_POLICY_URI,       PGP_SIG_SUBPKT_KEY_FLAGS,         PGP_SIG_SUBPKT_SIGNERS_USER_ID,
  PGP_SIG_SUBPKT_REVOCATION_REASON, PGP_SIG_SUBPKT_FEATURES,         PGP_SIG_SUBPKT_SIGNATURE_TARGET,
  PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, PGP_SIG_SUBPKT_ISSUER_FPR,      PGP_SIG_SUBPKT_PREFERRED_AEAD,
};

// Linear scan of the table. Notation data is absent from it, so that type yields false here as
// well.
bool
subpkt_understood(pgp_sig_subpacket_type_t type)
{
    for (pgp_sig_subpacket_type_t known : UNDERSTOOD_SUBPKTS) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

// Completes the log sentence in pgp_sig_hash_allowed. The strings are literals, so the caller must
// not free them.
const char *
role_name(pgp_sig_role_t role)
{
    switch (role) {
    case PGP_SIG_ROLE_DATA:
        return "document signatures";
    case PGP_SIG_ROLE_THIRD_PARTY:
        return "third-party certifications";
    default:
        return "self-signatures";
    }
}

// Any role without its own case gets the self-signature cut-off, the latest of the three and so
// the most lenient. A new role that needs a stricter date must have a case here.
uint32_t
role_cutoff(pgp_sig_role_t role)
{
    switch (role) {
    case PGP_SIG_ROLE_DATA:
        return PGP_WEAK_HASH_DATA_CUTOFF;
    case PGP_SIG_ROLE_THIRD_PARTY:
        return PGP_WEAK_HASH_THIRD_PARTY_CUTOFF;
    default:
        return PGP_WEAK_HASH_SELF_CUTOFF;
    }
}

} // namespace

// The signature type settles the first two groups, and self is consulted only in the default
// branch. A user ID certification is thus PGP_SIG_ROLE_SELF when the key signed its own ID and
// PGP_SIG_ROLE_THIRD_PARTY when another key did.
pgp_sig_role_t
pgp_sig_role(const pgp_signature_t *sig, bool self)
{
    switch (sig->type) {
    case PGP_SIG_BINARY:
    case PGP_SIG_TEXT:
    case PGP_SIG_STANDALONE:
    case PGP_SIG_TIMESTAMP:
    case PGP_SIG_3RD_PARTY:
        return PGP_SIG_ROLE_DATA;
    case PGP_SIG_SUBKEY:
    case PGP_SIG_PRIMARY:
    case PGP_SIG_REV_SUBKEY:
        // only a key's own primary or subkey makes these
        return PGP_SIG_ROLE_SELF;
    default:
        return self ? PGP_SIG_ROLE_SELF : PGP_SIG_ROLE_THIRD_PARTY;
    }
}

bool
pgp_sig_hash_allowed(pgp_hash_alg_t halg, pgp_sig_role_t role, uint32_t creation, bool accept_weak)
{
    switch (pgp_hash_signature_use(halg)) {
    case PGP_HASH_SIG_OK:
        return true;
    case PGP_HASH_SIG_WEAK:
        // The comparison is strict, so a signature made exactly at the cut-off is refused. With a
        // weak hash and creation 1500000000, a document signature fails (cut-off 1359676800),
        // while a third-party certification passes (cut-off 1547856000). accept_weak lifts only
        // this date test; the default branch below ignores it.
        if (accept_weak || (creation < role_cutoff(role))) {
            return true;
        }
        VYK_LOG("hash algorithm %s is not accepted for %s made on or after its cut-off (signature made %u)",
                pgp_show_hash_alg(halg), role_name(role), (unsigned) creation);
        return false;
    default:
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        return false;
    }
}

// Stops at the first offending subpacket, so at most one refusal is logged per call. A signature
// without subpackets passes.
bool
pgp_sig_critical_understood(const pgp_signature_t *sig)
{
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if (!subpkt->hashed || !subpkt->critical) {
            continue;
        }
        // the library acts on no notation, so a critical one asks for what it cannot do
        if (subpkt->type == PGP_SIG_SUBPKT_NOTATION_DATA) {
            // The table lookup below would refuse this type too; the separate branch gives it a
            // log message of its own.
            VYK_LOG("signature has a critical notation the library does not know");
            return false;
        }
        if (!subpkt_understood(subpkt->type)) {
            VYK_LOG("signature has a critical subpacket of unknown type %d", (int) subpkt->type);
            return false;
        }
    }
    return true;
}

bool
pgp_sig_allowed(const pgp_signature_t *sig, pgp_sig_role_t role, bool accept_weak)
{
    // Evaluated before the hash test, not inside the && expression, because short-circuiting would
    // drop the critical subpacket's log message whenever the hash is refused too.
    bool critical_ok = pgp_sig_critical_understood(sig);
    return pgp_sig_hash_allowed(sig->halg, role, signature_get_creation(sig), accept_weak) &&
           critical_ok;
}

const pgp_sig_subpkt_t *
pgp_sig_hashed_subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    return signature_get_parsed(sig, type);
}

// Wider than pgp_sig_hash_usable: MD5 may be selected here, though no signature may use it.
bool
pgp_hash_selectable(pgp_hash_alg_t halg)
{
    return (halg != PGP_HASH_UNKNOWN) && (halg != PGP_HASH_CRC24);
}

// Weak algorithms pass, since no role or date is known here; pgp_sig_hash_allowed applies the
// cut-off later.
bool
pgp_sig_hash_usable(pgp_hash_alg_t halg)
{
    return pgp_hash_signature_use(halg) != PGP_HASH_SIG_REFUSED;
}

// The answer is the caller's own flag; going through this function is what gets a refusal logged.
bool
pgp_unprotected_data_allowed(bool allowed_by_caller)
{
    if (!allowed_by_caller) {
        VYK_LOG("encrypted data without integrity protection (tag 9) is refused unless "
                "allowed explicitly");
    }
    return allowed_by_caller;
}

// The first matching reason wins, so a key both revoked and expired reports "revoked". The result
// is a literal and must not be freed.
const char *
pgp_key_unusable_reason(const pgp_key_t *key, uint64_t now)
{
    if (key->revoked) {
        return "revoked";
    }
    uint32_t exp = pgp_key_get_expiration(key);
    // The sum is taken in 64 bits: creation 4000000000 plus 400000000 would wrap in 32 bits to
    // 105032704 and make the key look long expired. The end is exclusive: created at 1000 with a
    // period of 500, the key is unusable from 1500 on. A period of 0 skips the test.
    if (exp && ((uint64_t) pgp_key_get_creation(key) + exp <= now)) {
        return "expired";
    }
    // a key object never checked against its signatures has no verdict to go by
    if (key->validated && !key->valid) {
        return "not valid";
    }
    return NULL;
}

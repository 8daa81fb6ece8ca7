// What counts and what may be used: the one place that decides whether a signature's hash
// algorithm is still trusted for what the signature does and when it was made, whether the
// signature carries a critical subpacket or notation the library does not act on, which of its
// subpackets count, which hash algorithms a caller may choose, and whether a key may be used
// now. Every signature check and every key choice asks here. (Whether a signer's key was usable
// when it signed needs the key-signature checks, which ask here in turn: that rule lives in
// signer-validity.h.)
#ifndef VYK_KEY_POLICY_H_
#define VYK_KEY_POLICY_H_

#include <stdint.h>
#include "base/types.h"

#include "packet/signature-packet.h"

typedef struct pgp_key_t pgp_key_t;

// What a signature does, which decides how long a weak hash is still trusted for it.
typedef enum pgp_sig_role_t {
    PGP_SIG_ROLE_DATA,        // over a document (binary, text, standalone, timestamps)
    PGP_SIG_ROLE_THIRD_PARTY, // one key certifying another key's user ID or key
    PGP_SIG_ROLE_SELF,        // a key's own certifications, bindings, back-signatures, revocations
} pgp_sig_role_t;

// Cut-off times (seconds since 1970) for SHA-1 and RIPEMD-160, whose collisions can be bought:
// a signature of that role made at or after its cut-off no longer counts.
#define PGP_WEAK_HASH_DATA_CUTOFF 1359676800U        // 2013-02-01
#define PGP_WEAK_HASH_THIRD_PARTY_CUTOFF 1547856000U // 2019-01-19
#define PGP_WEAK_HASH_SELF_CUTOFF 1675209600U        // 2023-02-01

// The role of a signature of sig's type; self tells whether the signer is the key signed over
// (for certifications, direct-key signatures and revocations).
pgp_sig_role_t pgp_sig_role(const pgp_signature_t *sig, bool self);

// Whether a signature in role made at creation with halg counts. MD5, the armor checksum and
// unknown algorithms never do; SHA-1 and RIPEMD-160 only before the role's cut-off, unless
// accept_weak is set. Refusals are logged.
bool pgp_sig_hash_allowed(pgp_hash_alg_t halg, pgp_sig_role_t role, uint32_t creation, bool accept_weak);

// Whether every critical subpacket of sig's hashed area is one the library acts on; a critical
// notation never is. The unhashed area is not signed, so its critical bits mean nothing.
// Refusals are logged.
bool pgp_sig_critical_understood(const pgp_signature_t *sig);

// Both rules for sig in role, by its own hash algorithm and creation time.
bool pgp_sig_allowed(const pgp_signature_t *sig, pgp_sig_role_t role, bool accept_weak);

// The subpacket of type that counts for sig: the first one of the hashed area (only what the
// signer signed counts), and only when it could be read: a malformed first one is not passed
// over for a later one. Null when there is none.
const pgp_sig_subpkt_t *pgp_sig_hashed_subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type);

// Whether a caller may name halg where a hash algorithm is asked for (a password hash, a feature
// query): one the library knows, other than the armor checksum.
bool pgp_hash_selectable(pgp_hash_alg_t halg);

// Whether a signature may be made, or checked at all, with halg: not MD5, the armor checksum or
// an unknown algorithm. (Whether a checked one counts is pgp_sig_hash_allowed's answer.)
bool pgp_sig_hash_usable(pgp_hash_alg_t halg);

// Whether encrypted data without integrity protection (the old tag 9 packet) may be decrypted:
// only when the caller allowed it for the operation, since its plaintext can be altered
// unnoticed. A refusal is logged.
bool pgp_unprotected_data_allowed(bool allowed_by_caller);

// Why key may not be used at time now (seconds since 1970), or null when it may: "revoked",
// "expired", or "not valid" (its signatures were checked and did not verify; a key object never
// checked, such as a bare key packet, has no verdict and goes by its algorithm). The same
// answer for every operation, so that the key chosen for a job is never refused afterwards.
const char *pgp_key_unusable_reason(const pgp_key_t *key, uint64_t now);

#endif

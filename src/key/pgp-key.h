// The key object: one primary key or subkey as held by a key store, with its user IDs, the
// signatures that follow it, what they say, the packets it is written back as, and its validity.
#ifndef VYK_KEY_PGP_KEY_H_
#define VYK_KEY_PGP_KEY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "packet/fingerprint.h"
#include "packet/key-packet.h"
#include "packet/signature-packet.h"
#include "key/pass-provider.h"
#include "key/key-search.h"
#include "key/key-lookup.h"
#include "crypto/pubkey-cache.h"
#include "crypto/seckey-cache.h"

// Index of a signature that precedes every user ID.
#define PGP_UID_NONE ((uint32_t) -1)

// One complete packet (header and body) as the key is written. Its bytes are owned: those of
// pgp_key_add_rawpacket follow the record in its list item, others are a heap block of their
// own; pgp_rawpacket_free_bytes releases either.
typedef struct pgp_rawpacket_t {
    pgp_pkt_type_t tag;
    size_t         length;
    uint8_t *      raw; // owned
} pgp_rawpacket_t;

// Preferences from a signature; every array is owned, with its length.
typedef struct pgp_user_prefs_t {
    uint8_t *symm_algs;
    size_t   symm_alg_count;
    uint8_t *hash_algs;
    size_t   hash_alg_count;
    uint8_t *z_algs; // compression
    size_t   z_alg_count;
    uint8_t *ks_prefs; // key server preference bytes
    size_t   ks_pref_count;
    char *   key_server; // owned, NUL-terminated; the preferred key server
} pgp_user_prefs_t;

// A signature on the key, with what it says. The integers of sig may borrow the same bytes at the
// end of the signature's raw packet (pgp_subsig_borrow_material): subsigs and raw packets of a key
// are released together, and a copy or move of such an integer is an owned one.
typedef struct pgp_subsig_t {
    uint32_t          uid; // index of the user ID it follows; PGP_UID_NONE before all of them
    uint8_t           trustlevel;
    uint8_t           trustamount;
    uint8_t           key_flags;
    pgp_user_prefs_t *prefs; // owned; null when the signature states no preferences
    pgp_signature_t   sig;
} pgp_subsig_t;

// A revocation: of a user ID (uid is its index), or of the key itself.
typedef struct pgp_revoke_t {
    uint32_t              uid;
    pgp_revocation_type_t code;
    char *                reason; // owned
} pgp_revoke_t;

// A user ID or user attribute, with its text ("(photo)" for an attribute).
typedef struct pgp_userid_t {
    pgp_userid_pkt_t pkt;
    char *           str; // owned, NUL-terminated
} pgp_userid_t;

typedef struct pgp_key_t {
    list     uids;         // pgp_userid_t, in packet order
    list     packets;      // pgp_rawpacket_t, in the order the key is written
    list     subsigs;      // pgp_subsig_t, in the order attached
    list     revokes;      // pgp_revoke_t: user ID revocations
    list     subkey_grips; // PGP_KEY_GRIP_SIZE-byte grips of a primary key's subkeys
    uint8_t *primary_grip; // owned; a subkey's primary grip, null for primaries and unlinked
    uint32_t expiration;   // seconds after creation; 0 = none
    pgp_key_pkt_t pkt;
    uint8_t       key_flags;
    uint8_t       keyid[PGP_KEY_ID_SIZE];
    pgp_fingerprint_t fingerprint;
    uint8_t           grip[PGP_KEY_GRIP_SIZE];
    uint32_t          uid0; // index of the primary user ID when uid0_set
    unsigned          uid0_set : 1;
    uint8_t           revoked;
    pgp_revoke_t      revocation;
    pgp_key_store_format_t format; // how the secret key packet is stored in packets
    bool                   valid;
    bool                   validated;
    // Botan form of the public key for signature checks, owned, may be null. A key object is
    // copied with pgp_key_copy, never by assignment, so that two keys never share it.
    pgp_pubkey_cache_t *pub_cache;
    // Botan form of the unlocked secret key for signing, owned, null until the first signature
    // (pgp_key_seckey_cache) and again once the key is locked, protected or freed.
    mutable pgp_seckey_cache_t *sec_cache;
} pgp_key_t;

// Accessors. Each accepts only a non-null key.
const pgp_key_pkt_t *     pgp_key_get_pkt(const pgp_key_t *key);
const pgp_key_material_t *pgp_key_get_material(const pgp_key_t *key);
pgp_pubkey_alg_t          pgp_key_get_alg(const pgp_key_t *key);
// Bit size of q for DSA keys, else 0.
size_t pgp_key_get_dsa_qbits(const pgp_key_t *key);
size_t pgp_key_get_bits(const pgp_key_t *key);
// The curve of ECDH, ECDSA, EdDSA and SM2 keys, else PGP_CURVE_UNKNOWN.
pgp_curve_t    pgp_key_get_curve(const pgp_key_t *key);
pgp_version_t  pgp_key_get_version(const pgp_key_t *key);
pgp_pkt_type_t pgp_key_get_type(const pgp_key_t *key);
bool           pgp_key_is_public(const pgp_key_t *key);
bool           pgp_key_is_secret(const pgp_key_t *key);
// A secret key object whose packet is a GnuPG stub: it carries no secret, so it neither signs
// nor decrypts; it is kept so that its subkeys' secrets can be written back with it.
bool pgp_key_is_stub(const pgp_key_t *key);
bool           pgp_key_is_primary_key(const pgp_key_t *key);
bool           pgp_key_is_subkey(const pgp_key_t *key);
// A secret key whose plain secret material is not loaded.
bool    pgp_key_is_encrypted(const pgp_key_t *key);
uint8_t pgp_key_get_flags(const pgp_key_t *key);
bool    pgp_key_can_sign(const pgp_key_t *key);
bool    pgp_key_can_certify(const pgp_key_t *key);
bool    pgp_key_can_encrypt(const pgp_key_t *key);
uint32_t pgp_key_get_creation(const pgp_key_t *key);
// Validity period in seconds after creation: v3_days x 86400 for old keys; 0 = none.
uint32_t                 pgp_key_get_expiration(const pgp_key_t *key);
const uint8_t *          pgp_key_get_keyid(const pgp_key_t *key);
const pgp_fingerprint_t *pgp_key_get_fp(const pgp_key_t *key);
const uint8_t *          pgp_key_get_grip(const pgp_key_t *key);
// Null for primaries and for subkeys not linked to one yet.
const uint8_t *pgp_key_get_primary_grip(const pgp_key_t *key);

// Life cycle
// A zeroed key on the heap, or null.
pgp_key_t *pgp_key_new(void);
// Frees everything the key owns (secret numbers wiped) and zeroes it; null is ignored.
void pgp_key_free_data(pgp_key_t *key);
// pgp_key_free_data, then frees the key itself.
void pgp_key_free(pgp_key_t *key);
// Makes key (zeroed first) from a copy of a key packet: identifiers, first raw packet, the
// algorithm's flags; an unprotected secret key is held unlocked. Secret numbers given already
// parsed are checked against the public ones unless material_checked says the caller knows
// them to be right (a key it has just generated). On failure nothing is left.
bool pgp_key_from_pkt(pgp_key_t *key, const pgp_key_pkt_t *pkt, bool material_checked = false);
// Deep copy into dst (zeroed first); with pubonly the public form. G10 keys copy only whole.
vyk_result_t pgp_key_copy(pgp_key_t *dst, const pgp_key_t *src, bool pubonly);
// Moves everything src holds into dst (zeroed first) without copying it. src is left a shell
// that keeps only what identifies it (key packet tag, version, algorithm and creation time, key
// ID, fingerprint, its grip and its primary's, flags, format, validity), so that the lookups of
// a store holding it still find it and tell its kind. False, with nothing moved, when memory is
// short.
bool pgp_key_hand_over(pgp_key_t *dst, pgp_key_t *src);

// Capabilities of an algorithm as key flags (certify, sign, encrypt, authenticate).
uint8_t pgp_pk_alg_capabilities(pgp_pubkey_alg_t alg);

// User IDs
size_t        pgp_key_get_userid_count(const pgp_key_t *key);
pgp_userid_t *pgp_key_get_userid(const pgp_key_t *key, size_t idx);
// Appends an empty user ID record and returns it, or null.
pgp_userid_t *pgp_key_add_userid(pgp_key_t *key);
// Exact, case-sensitive comparison with each user ID text.
bool pgp_key_has_userid(const pgp_key_t *key, const char *uid);
// First revocation record of user ID index uid, or null.
pgp_revoke_t *pgp_key_get_userid_revoke(const pgp_key_t *key, size_t uid);
pgp_revoke_t *pgp_key_add_revoke(pgp_key_t *key);
size_t        pgp_key_get_revoke_count(const pgp_key_t *key);
pgp_revoke_t *pgp_key_get_revoke(const pgp_key_t *key, size_t idx);

// Signatures
pgp_subsig_t *pgp_key_add_subsig(pgp_key_t *key);
size_t        pgp_key_get_subsig_count(const pgp_key_t *key);
pgp_subsig_t *pgp_key_get_subsig(const pgp_key_t *key, size_t idx);
// Frees what the subsig owns (signature, preferences) and zeroes it.
void pgp_subsig_free_data(pgp_subsig_t *subsig);
// Points the signature integers of subsig at the same bytes at the end of packet, a signature
// raw packet of the same key (freed only with it), in place of its own copies. True when they
// now borrow; false, with the copies kept, when the bytes there differ or do not fit.
bool pgp_subsig_borrow_material(pgp_subsig_t *subsig, const pgp_rawpacket_t *packet);
// Gives every subsig of key owned integers again, before its raw packets are dropped; false
// when memory is short (some may then still borrow).
bool pgp_key_own_subsig_material(pgp_key_t *key);

// Raw packets
size_t           pgp_key_get_rawpacket_count(const pgp_key_t *key);
pgp_rawpacket_t *pgp_key_get_rawpacket(const pgp_key_t *key, size_t idx);
// Appends a copy of len bytes as a packet of tag; returns it, or null.
pgp_rawpacket_t *pgp_key_add_rawpacket(pgp_key_t *key, const void *data, size_t len, pgp_pkt_type_t tag);
// Wipes and releases the bytes of packet (left empty); the record itself stays. Null is ignored.
void pgp_rawpacket_free_bytes(pgp_rawpacket_t *packet);
// Serialise a packet and append it as a raw packet.
bool pgp_key_add_key_rawpacket(pgp_key_t *key, pgp_key_pkt_t *pkt);
bool pgp_key_add_sig_rawpacket(pgp_key_t *key, const pgp_signature_t *pkt);
bool pgp_key_add_uid_rawpacket(pgp_key_t *key, const pgp_userid_pkt_t *pkt);

// Preferences. set_ replaces the array with a copy; add_ appends one value unless present.
bool pgp_user_prefs_set_symm_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len);
bool pgp_user_prefs_set_hash_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len);
bool pgp_user_prefs_set_z_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len);
bool pgp_user_prefs_set_ks_prefs(pgp_user_prefs_t *prefs, const uint8_t *vals, size_t len);
bool pgp_user_prefs_add_symm_alg(pgp_user_prefs_t *prefs, pgp_symm_alg_t alg);
bool pgp_user_prefs_add_hash_alg(pgp_user_prefs_t *prefs, pgp_hash_alg_t alg);
bool pgp_user_prefs_add_z_alg(pgp_user_prefs_t *prefs, pgp_compression_type_t alg);
bool pgp_user_prefs_add_ks_pref(pgp_user_prefs_t *prefs, pgp_key_server_prefs_t pref);
// Deep copy into dst (overwritten, not freed).
bool pgp_user_prefs_copy(pgp_user_prefs_t *dst, const pgp_user_prefs_t *src);
// Whether no preference is stated.
bool pgp_user_prefs_empty(const pgp_user_prefs_t *prefs);
void pgp_free_user_prefs(pgp_user_prefs_t *prefs);

// Subkey links
bool           pgp_key_set_primary_grip(pgp_key_t *key, const uint8_t *grip);
bool           pgp_key_add_subkey_grip(pgp_key_t *key, const uint8_t *grip);
bool           pgp_key_link_subkey_grip(pgp_key_t *primary, pgp_key_t *subkey);
size_t         pgp_key_get_subkey_count(const pgp_key_t *key);
const uint8_t *pgp_key_get_subkey_grip(const pgp_key_t *key, size_t idx);
pgp_key_t *    pgp_key_get_subkey(const pgp_key_t *key, pgp_key_lookup_t *store, size_t idx);

// Secret keys
// A new heap packet with plain secret material (free with free_key_pkt and free), or null.
// The password, when needed, is asked from provider with ctx.
pgp_key_pkt_t *pgp_decrypt_seckey(const pgp_key_t *              key,
                                  const pgp_password_provider_t *provider,
                                  const pgp_password_ctx_t *     ctx);
bool pgp_key_is_locked(const pgp_key_t *key);
// The kept Botan signing key of the key, made on first use; null when memory runs out (signing
// then loads the key each time).
pgp_seckey_cache_t *pgp_key_seckey_cache(const pgp_key_t *key);
// Releases and wipes the kept signing key; the next signature loads it again.
void pgp_key_drop_seckey_cache(pgp_key_t *key);
// Decrypts the secret numbers into the key; they are checked against the public ones first.
bool pgp_key_unlock(pgp_key_t *key, const pgp_password_provider_t *provider);
bool pgp_key_lock(pgp_key_t *key);
bool pgp_key_is_protected(const pgp_key_t *key);
// Protects decrypted_seckey (the key's own packet, or a decrypted copy of it) with
// new_password and rewrites raw packet 0. A refused call leaves the key as it was.
bool pgp_key_protect(pgp_key_t *                  key,
                     pgp_key_pkt_t *              decrypted_seckey,
                     pgp_key_store_format_t       format,
                     const pgp_key_protection_t * protection,
                     const char *                 new_password);
bool pgp_key_unprotect(pgp_key_t *key, const pgp_password_provider_t *provider);
bool pgp_key_add_protection(pgp_key_t *                    key,
                            pgp_key_store_format_t         format,
                            const pgp_key_protection_t *   protection,
                            const pgp_password_provider_t *provider);
// Encrypts seckey with password (usage 0: stored plain) and serialises it with tag into
// packet's bytes, which are replaced only on success. seckey's plain numbers are kept.
bool write_key_to_rawpacket(pgp_key_pkt_t *        seckey,
                            pgp_rawpacket_t *      packet,
                            pgp_pkt_type_t         type,
                            pgp_key_store_format_t format,
                            const char *           password);


// Writing
// Every raw packet in order; false when there are none, one is empty, or on a write error.
bool pgp_key_write_packets(const pgp_key_t *key, pgp_dest_t *dst);
// The key as a transferable key, then (with store) the packets of its subkeys found there.
bool pgp_key_write_xfer(pgp_dest_t *dst, const pgp_key_t *key, pgp_key_lookup_t *store);
// Whether a raw packet of key with this tag goes with the key when it is transferred: user IDs,
// user attributes, signatures, and a key packet of the key's own kind (secret or public).
bool pgp_key_rawpacket_is_transferred(const pgp_key_t *key, int tag);

// The requested hash, raised to the minimum a DSA or ECDSA key needs.
pgp_hash_alg_t pgp_hash_adjust_alg_to_key(pgp_hash_alg_t hash, const pgp_key_pkt_t *pubkey);

// Signature classifiers
bool pgp_sig_is_certification(const pgp_key_t *key, const pgp_subsig_t *sig);
bool pgp_sig_is_self_signature(const pgp_key_t *key, const pgp_subsig_t *sig);
bool pgp_sig_is_key_revocation(const pgp_key_t *key, const pgp_subsig_t *sig);
// Whether sig names key as its issuer (by fingerprint when it carries one), or names no issuer
// at all, in which case only its check can tell.
bool pgp_sig_may_be_by(const pgp_signature_t *sig, const pgp_key_t *key);
bool pgp_sig_is_subkey_binding(const pgp_key_t *key, const pgp_subsig_t *sig);
bool pgp_sig_is_subkey_revocation(const pgp_key_t *key, const pgp_subsig_t *sig);

#endif

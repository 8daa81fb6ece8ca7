// The key object: one primary key or subkey as held by a key store, with its user IDs, the
// signatures that follow it, what they say, the packets it is written back as, and its validity.
#ifndef VYK_PGP_KEY_H_
#define VYK_PGP_KEY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "types.h"
#include "list.h"
#include "fingerprint.h"
#include "pgp/stream-key.h"
#include "pgp/stream-sig.h"

// Index of a signature that precedes every user ID.
#define PGP_UID_NONE ((uint32_t) -1)

// One complete packet (header and body) as the key is written.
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

// A signature on the key, with what it says.
typedef struct pgp_subsig_t {
    uint32_t         uid; // index of the user ID it follows; PGP_UID_NONE before all of them
    pgp_signature_t  sig;
    uint8_t          trustlevel;
    uint8_t          trustamount;
    uint8_t          key_flags;
    pgp_user_prefs_t prefs;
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

#endif

// Transferable keys: a primary key with its direct-key signatures, user IDs and user attributes
// with their certifications, and subkeys with their binding signatures, as read from and written
// to packet streams; sequences of them; copying, merging, and building the self-signatures the
// library makes (user ID certifications, subkey bindings, key revocations).
#ifndef VYK_KEY_TRANSFERABLE_KEY_H_
#define VYK_KEY_TRANSFERABLE_KEY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "key/pgp-key.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "packet/stream.h"
#include "packet/key-packet.h"
#include "packet/signature-packet.h"

// A user ID or user attribute packet with its signatures in stream order.
typedef struct pgp_transferable_userid_t {
    pgp_userid_pkt_t uid;
    list             signatures; // pgp_signature_t
} pgp_transferable_userid_t;

// A subkey packet with its signatures (bindings, revocations) in stream order.
typedef struct pgp_transferable_subkey_t {
    pgp_key_pkt_t subkey;
    list          signatures; // pgp_signature_t
} pgp_transferable_subkey_t;

typedef struct pgp_transferable_key_t {
    pgp_key_pkt_t key;
    list          userids;    // pgp_transferable_userid_t
    list          subkeys;    // pgp_transferable_subkey_t
    list          signatures; // pgp_signature_t: direct-key signatures (before the first user ID)
} pgp_transferable_key_t;

// Bytes of the input that could not be read as a key, kept so that whoever stores the sequence
// can write them back unchanged: an unparsable key (unsupported algorithm or version, a GnuPG
// S2K 101 stub, malformed packets) from its primary key packet up to the next one, packets that
// belong to no key (lone user IDs, subkeys or signatures, markers, unknown tags), or the rest of
// the input after bytes that are not packet headers at all. Trust packets are kept as read.
typedef struct pgp_skipped_data_t {
    size_t   position; // number of keys of the sequence that came before these bytes
    uint8_t *raw;      // owned, the packets exactly as read (headers included)
    size_t   len;
} pgp_skipped_data_t;

typedef struct pgp_key_sequence_t {
    list keys;    // pgp_transferable_key_t, in stream order
    list skipped; // pgp_skipped_data_t, in stream order; empty when everything was read
} pgp_key_sequence_t;

// What a user ID self-certification states.
typedef struct vyk_selfsig_cert_info_t {
    uint8_t          userid[128]; // NUL-terminated text, at most 127 characters
    uint8_t          key_flags;   // 0: not stated
    uint32_t         key_expiration; // seconds after key creation; 0: not stated
    pgp_user_prefs_t prefs;          // owned by the description
    unsigned         primary : 1;    // mark this user ID as the primary one
} vyk_selfsig_cert_info_t;

// What a subkey binding states.
typedef struct vyk_selfsig_binding_info_t {
    uint8_t  key_flags;      // 0: not stated
    uint32_t key_expiration; // seconds after subkey creation; 0: not stated
} vyk_selfsig_binding_info_t;

// Reading. Binary or ASCII-armored input; several armored blocks in a row form one sequence.
// Trust packets are skipped. A signature that does not parse is dropped from its key, a key that
// does not parse is skipped to the next primary key packet and its bytes kept in keys->skipped;
// each is logged. VYK_ERROR_BAD_FORMAT when the input holds data but not one readable key,
// VYK_ERROR_READ on a source error (an armor checksum failure included). Empty input gives an
// empty sequence. On failure the sequence is left empty.
vyk_result_t process_pgp_keys(pgp_source_t *src, pgp_key_sequence_t *keys);
// Reads one transferable key; stops without consuming the first packet that does not fit.
// Unparsable signatures are dropped (logged); any other unparsable packet fails the read.
vyk_result_t process_pgp_key(pgp_source_t *src, pgp_transferable_key_t *key);
// A user ID or user attribute packet and its signatures.
vyk_result_t process_pgp_userid(pgp_source_t *src, pgp_transferable_userid_t *uid);
// A subkey packet and its signatures.
vyk_result_t process_pgp_subkey(pgp_source_t *src, pgp_transferable_subkey_t *subkey);
// Signature packets while the next packet is one (each followed by any trust packets), appended
// to *sigs; unparsable ones are dropped and logged.
vyk_result_t process_pgp_key_signatures(pgp_source_t *src, list *sigs);
// Skips any trust packets ahead.
vyk_result_t process_pgp_key_trusts(pgp_source_t *src);

// Writing: key packet, direct signatures, each user ID with its signatures, each subkey with its
// signatures. With armor, a public or (when the first key is secret) secret key block.
// write_pgp_keys also writes the skipped bytes back at their positions. VYK_ERROR_WRITE on a
// write failure (an armored block is then discarded).
vyk_result_t write_pgp_keys(const pgp_key_sequence_t *keys, pgp_dest_t *dst, bool armor);
vyk_result_t write_pgp_key(const pgp_transferable_key_t *key, pgp_dest_t *dst, bool armor);

// Copying: deep copies into dst (overwritten, not freed); with pubonly the key packets are their
// public form. On failure dst is left empty.
bool transferable_key_copy(pgp_transferable_key_t *      dst,
                           const pgp_transferable_key_t *src,
                           bool                          pubonly);
bool transferable_subkey_copy(pgp_transferable_subkey_t *      dst,
                              const pgp_transferable_subkey_t *src,
                              bool                             pubonly);
bool transferable_userid_copy(pgp_transferable_userid_t *      dst,
                              const pgp_transferable_userid_t *src);
// Appends copies of every signature of src to *dst; on failure *dst is as it was.
bool copy_signatures(list *dst, const list *src);

// From a key object: reads back the key's raw packets. VYK_ERROR_BAD_STATE when they cannot be
// serialised. dst is overwritten and left empty on failure.
vyk_result_t transferable_key_from_key(pgp_transferable_key_t *dst, const pgp_key_t *key);
vyk_result_t transferable_subkey_from_key(pgp_transferable_subkey_t *dst, const pgp_key_t *key);

// Merging src into dst. The packets must be the same key (public form) or the same user ID
// (VYK_ERROR_BAD_PARAMETERS); dst keeps its own key packet. Signatures already in dst (same
// hashed part and values) are not added again; new ones go to the end in src order. A failed
// merge leaves dst as it was.
vyk_result_t transferable_key_merge(pgp_transferable_key_t *dst, const pgp_transferable_key_t *src);
vyk_result_t transferable_subkey_merge(pgp_transferable_subkey_t *      dst,
                                       const pgp_transferable_subkey_t *src);
vyk_result_t transferable_userid_merge(pgp_transferable_userid_t *      dst,
                                       const pgp_transferable_userid_t *src);
vyk_result_t merge_signatures(list *dst, const list *src);

// Lookups: the element of key equal to uid (packet bytes) or to subkey (public form), or null.
pgp_transferable_userid_t *transferable_key_has_userid(const pgp_transferable_key_t *key,
                                                       const pgp_userid_pkt_t *      uid);
pgp_transferable_subkey_t *transferable_key_has_subkey(const pgp_transferable_key_t *key,
                                                       const pgp_key_pkt_t *         subkey);

// Building. The returned signatures and user IDs belong to the lists they were appended to
// (transferable_key_revoke: to the caller, free with free_signature and free). On failure
// nothing is appended and null is returned.
// Appends a user ID packet (tag 13) holding text without its NUL, with no signatures.
pgp_transferable_userid_t *transferable_key_add_userid(pgp_transferable_key_t *key,
                                                       const char *            text);
// Positive certification (0x13) of userid on key by signer (plain secret material needed).
pgp_signature_t *transferable_userid_certify(const pgp_key_pkt_t *          key,
                                             pgp_transferable_userid_t *    userid,
                                             const pgp_key_pkt_t *          signer,
                                             pgp_hash_alg_t                 hash_alg,
                                             const vyk_selfsig_cert_info_t *cert);
// Subkey binding (0x18) of subkey by key (plain secret material needed on both when the flags
// allow signing: the binding then embeds a primary-key binding made by the subkey).
pgp_signature_t *transferable_subkey_bind(const pgp_key_pkt_t *             key,
                                          pgp_transferable_subkey_t *       subkey,
                                          pgp_hash_alg_t                    hash_alg,
                                          const vyk_selfsig_binding_info_t *binding);
// Primary-key binding (0x19) by subkey over hash (the primary-and-subkey binding hash, consumed).
// sig is overwritten; on failure it is left empty.
bool calculate_primary_binding(const pgp_key_pkt_t *key,
                               const pgp_key_pkt_t *subkey,
                               pgp_hash_alg_t       halg,
                               pgp_signature_t *    sig,
                               pgp_hash_t *         hash,
                               rng_t *              rng);
// Key revocation (0x20) of key by signer with revoke's code and reason; a new heap signature.
pgp_signature_t *transferable_key_revoke(const pgp_key_pkt_t *key,
                                         const pgp_key_pkt_t *signer,
                                         pgp_hash_alg_t       hash_alg,
                                         const pgp_revoke_t * revoke);

// Destroying: frees everything owned (secret integers wiped) and empties the structure. Each
// accepts null.
void transferable_key_destroy(pgp_transferable_key_t *key);
void transferable_subkey_destroy(pgp_transferable_subkey_t *subkey);
void transferable_userid_destroy(pgp_transferable_userid_t *userid);
void key_sequence_destroy(pgp_key_sequence_t *keys);

#endif

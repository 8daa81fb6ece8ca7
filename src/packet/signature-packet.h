// Signature packets (tag 2, versions 2 to 4) and their subpackets, one concept in one header:
// the subpacket record and block first, then the packet. The sources are split by concern:
//   signature-packet.cpp         reading, writing, copying, comparing and freeing packets
//   signature-packet-hash.cpp    the hashed data, and what keys and user IDs add to key signatures
//   signature-packet-block.cpp   the subpacket block: records, areas read and written
//   signature-packet-subpkt.cpp  one subpacket's fields, by a table of per-type parsers
//   signature-packet-access.cpp  typed getters and setters over the subpackets
#ifndef VYK_PACKET_SIGNATURE_PACKET_H_
#define VYK_PACKET_SIGNATURE_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "crypto/hash.h"
#include "crypto/signatures.h"

typedef struct pgp_signature_t pgp_signature_t;

// Embedded signatures may themselves embed signatures; deeper nesting than this is refused so
// that crafted packets cannot exhaust the stack.
#define PGP_MAX_EMBEDDED_SIG_DEPTH 8

// One signature subpacket, a record inside its signature's subpacket block (below). data (null
// when len is 0) and the pointers in fields point into the block's data part. An embedded
// signature subpacket owns fields.sig when parsed.
typedef struct pgp_sig_subpkt_t {
    uint8_t *                data;
    uint32_t                 len;          // data length, the type byte excluded
    pgp_sig_subpacket_type_t type : 8;     // low 7 bits of the type byte
    unsigned                 critical : 1; // bit 7 of the type byte
    unsigned                 hashed : 1;   // lies in (or goes to) the hashed area
    unsigned                 parsed : 1;   // fields is valid
    union {
        uint32_t create; // creation time
        uint32_t expiry; // signature or key expiration, seconds after creation
        bool     exportable;
        struct {
            uint8_t level;
            uint8_t amount;
        } trust;
        struct {
            const char *str;
            size_t      len;
        } regexp;
        bool revocable;
        struct {
            const uint8_t *arr;
            size_t         len;
        } preferred; // symmetric, hash, compression or AEAD preferences
        struct {
            uint8_t          klass;
            pgp_pubkey_alg_t pkalg;
            const uint8_t *  fp;
        } revocation_key;
        const uint8_t *issuer; // 8-byte key ID
        struct {
            const uint8_t *name; // after the 4 flag bytes (data[0..3]) and both lengths
            const uint8_t *value;
            uint16_t       nlen;
            uint16_t       vlen;
        } notation;
        struct {
            bool no_modify;
        } ks_prefs;
        struct {
            const char *uri;
            size_t      len;
        } preferred_ks;
        bool primary_uid;
        struct {
            const char *uri;
            size_t      len;
        } policy;
        uint8_t key_flags;
        struct {
            const char *uid;
            size_t      len;
        } signer;
        struct {
            uint8_t     code;
            const char *str;
            size_t      len;
        } revocation_reason;
        struct {
            bool mdc;
            bool aead;
            bool key_v5;
        } features;
        struct {
            pgp_pubkey_alg_t pkalg;
            pgp_hash_alg_t   halg;
            const uint8_t *  hash;
            size_t           hlen;
        } sig_target;
        struct pgp_signature_t *sig; // embedded signature, owned
        struct {
            uint8_t        version;
            const uint8_t *fp;
            size_t         len;
        } issuer_fp;
    } fields;
} pgp_sig_subpkt_t;

// All subpackets of a signature in one allocation: this header, room for `cap` records, then
// `room` bytes of data. The records' data, the pointers in their fields and the signature's
// hashed_data all point into the data part, so the block is copied and grown as a whole, with
// the pointers rebased. A signature read from bytes keeps its hashed data there, and its hashed
// subpackets point into that copy instead of holding their own (writing into one's data writes
// into hashed_data too, until it is rebuilt). Building a signature appends records and data,
// reallocating the block; signature_fill_hashed_data packs it to its exact size again.
typedef struct pgp_sig_subpkts_t {
    uint32_t count; // records in use: as read (hashed area first), or in the order added
    uint32_t cap;   // records there is room for
    uint32_t used;  // data bytes in use
    uint32_t room;  // data bytes there is room for
} pgp_sig_subpkts_t;

struct pgp_key_pkt_t;
struct pgp_userid_pkt_t;
struct pgp_one_pass_sig_t;

// One signature packet. For version 4 the creation time and issuer live in subpackets only.
typedef struct pgp_signature_t {
    pgp_version_t    version;
    pgp_sig_type_t   type;
    pgp_pubkey_alg_t palg;
    pgp_hash_alg_t   halg;
    uint8_t          lbits[2];
    // Bytes hashed after the signed data and before the trailer: type and creation time for
    // versions 2 and 3; version, type, algorithms and the whole hashed area for version 4.
    // Lies in the subpacket block (see pgp_sig_subpkts_t) and is released with it.
    uint8_t *                hashed_data;
    size_t                   hashed_len;
    pgp_signature_material_t material;
    uint32_t                 creation_time;           // versions 2 and 3 only
    uint8_t                  signer[PGP_KEY_ID_SIZE]; // versions 2 and 3 only
    pgp_sig_subpkts_t *      subpkts; // owned; null until there is hashed data or a subpacket
} pgp_signature_t;

// Packet level. The readers zero sig first and leave nothing to free on failure:
// VYK_ERROR_BAD_FORMAT for malformed data, VYK_ERROR_OUT_OF_MEMORY, or the packet layer's code.
vyk_result_t stream_parse_signature(pgp_source_t *src, pgp_signature_t *sig);
vyk_result_t stream_parse_signature_body(pgp_packet_body_t *pkt, pgp_signature_t *sig);
// Writes a tag-2 packet with a new-format header; true when the destination took it all.
bool stream_write_signature(const pgp_signature_t *sig, pgp_dest_t *dst);
// Deep copy into dst, which is overwritten (not freed); false, with nothing left in dst, on
// failure or null src.
bool copy_signature_packet(pgp_signature_t *dst, const pgp_signature_t *src);
// Same lbits, hashed data and signature values; unhashed subpackets are not compared.
bool signature_pkt_equal(const pgp_signature_t *sig1, const pgp_signature_t *sig2);
void free_signature(pgp_signature_t *sig);
// Frees every pgp_signature_t of the list and the list.
void signature_list_destroy(list *sigs);

bool signature_matches_onepass(const pgp_signature_t *sig, const struct pgp_one_pass_sig_t *onepass);

// Hashing
// Rebuilds hashed_data from the signature's fields and hashed subpackets.
bool signature_fill_hashed_data(pgp_signature_t *sig);
// 0x99, the 16-bit length and the public key packet body.
bool signature_hash_key(const struct pgp_key_pkt_t *key, pgp_hash_t *hash);
// Raw bytes for versions 2 and 3; tag byte and 32-bit length first for version 4.
bool signature_hash_userid(const struct pgp_userid_pkt_t *uid, pgp_hash_t *hash, pgp_version_t sigver);
// Create hash for sig->halg (with the SM2 ZA prefix for SM2 primary keys) and feed it the key
// and the user ID, the primary key and the subkey, or the key alone. The hash is released on a
// failure after creation.
bool signature_hash_certification(const pgp_signature_t *         sig,
                                  const struct pgp_key_pkt_t *    key,
                                  const struct pgp_userid_pkt_t * userid,
                                  pgp_hash_t *                    hash);
bool signature_hash_binding(const pgp_signature_t *      sig,
                            const struct pgp_key_pkt_t * key,
                            const struct pgp_key_pkt_t * subkey,
                            pgp_hash_t *                 hash);
bool signature_hash_direct(const pgp_signature_t *      sig,
                           const struct pgp_key_pkt_t * key,
                           pgp_hash_t *                 hash);

// Shared by the signature packet sources: the body reader, with the nesting depth of embedded
// signatures (0 for a top-level signature).
vyk_result_t signature_parse_body_at(pgp_packet_body_t *pkt, pgp_signature_t *sig, unsigned depth);

// Subpackets

// The subpackets of sig in order; signature_subpkt_at is null past the end. Pointers to records
// stay valid until a subpacket is added to or removed from the signature.
size_t            signature_subpkt_count(const pgp_signature_t *sig);
pgp_sig_subpkt_t *signature_subpkt_at(const pgp_signature_t *sig, size_t idx);

// Block level, for the signature packet sources: deep copy of src's block (embedded signatures
// included) into dst, whose subpkts and hashed_data are overwritten; releasing the block with
// everything it owns (hashed_data too, also when a caller put it outside the block); replacing
// the hashed data with a copy of data and packing the block to its exact size, the hashed
// subpackets pointing into the new hashed data.
bool signature_subpkts_copy(pgp_signature_t *dst, const pgp_signature_t *src);
void signature_subpkts_free(pgp_signature_t *sig);
bool signature_subpkts_pack(pgp_signature_t *sig, const uint8_t *hashed, size_t hlen);
// Room for `records` more records and `bytes` more data bytes, moving the block when it must
// grow; false (nothing changed) when memory runs out.
bool signature_subpkts_reserve(pgp_signature_t *sig, size_t records, size_t bytes);
// Takes len more data bytes of the block (for hashed data or a subpacket area to parse in
// place), valid until the block moves; null when memory runs out.
uint8_t *signature_subpkts_add_data(pgp_signature_t *sig, size_t len);
// The number of subpackets in an area, counted as signature_parse_subpackets stores them (up to
// the first framing fault), so that a reader can size the block once.
size_t signature_count_subpkts(const uint8_t *buf, size_t len);

// Releases what the record owns (a parsed embedded signature) and clears it; its data belongs
// to the block.
void free_signature_subpkt(pgp_sig_subpkt_t *subpkt);

// Subpacket level
pgp_sig_subpkt_t *signature_get_subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type);
// The first subpacket of a type in the hashed area, when it was parsed (null for a signature
// older than version 4). Whatever carries meaning is read from here only: the unhashed area can
// be changed by anyone. The policy (pgp_sig_hashed_subpkt) answers with it.
const pgp_sig_subpkt_t *signature_get_parsed(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type);
// A subpacket of datalen zero bytes to be filled by the caller, reusing (emptied, in place) the
// first one of that type when reuse is set; null for versions 2 and 3 or when memory runs out.
pgp_sig_subpkt_t *signature_add_subpkt(pgp_signature_t *        sig,
                                       pgp_sig_subpacket_type_t type,
                                       size_t                   datalen,
                                       bool                     reuse);
void signature_remove_subpkt(pgp_signature_t *sig, pgp_sig_subpkt_t *subpkt);
// Fills fields from data, checking the length rules of the type; sets parsed on success.
bool signature_parse_subpacket(pgp_sig_subpkt_t *subpkt);
// The same at the given nesting depth of embedded signatures.
bool signature_parse_subpacket_at(pgp_sig_subpkt_t *subpkt, unsigned depth);
// Parses one subpacket area (without its 16-bit length) and appends its subpackets to sig. When
// buf lies in sig's block the records point at it; otherwise their data is copied in.
vyk_result_t signature_parse_subpackets(
  pgp_signature_t *sig, const uint8_t *buf, size_t len, bool hashed, unsigned depth);
// Appends a subpacket area (16-bit length, then each subpacket of sig whose hashed flag equals
// hashed); false when the area would not fit its 16-bit length or memory runs out.
bool add_packet_body_subpackets(pgp_packet_body_t *body, const pgp_signature_t *sig, bool hashed);

// Typed accessors. Getters read the hashed area only, since anyone can change the unhashed
// one; the issuer key ID (a hint for finding the signer, checked by the signature itself) is
// the one exception and is read from either area. Setters replace an existing subpacket of the
// same type in place (except notations, which accumulate) and return false for signatures that
// cannot hold it.
pgp_sig_type_t signature_get_type(const pgp_signature_t *sig);

bool signature_has_keyfp(const pgp_signature_t *sig);
bool signature_get_keyfp(const pgp_signature_t *sig, pgp_fingerprint_t *fp);
bool signature_set_keyfp(pgp_signature_t *sig, const pgp_fingerprint_t *fp);

bool signature_has_keyid(const pgp_signature_t *sig);
bool signature_get_keyid(const pgp_signature_t *sig, uint8_t *id);
bool signature_set_keyid(pgp_signature_t *sig, const uint8_t *id);

uint32_t signature_get_creation(const pgp_signature_t *sig);
bool     signature_set_creation(pgp_signature_t *sig, uint32_t ctime);
uint32_t signature_get_expiration(const pgp_signature_t *sig);
bool     signature_set_expiration(pgp_signature_t *sig, uint32_t etime);

bool     signature_has_key_expiration(const pgp_signature_t *sig);
uint32_t signature_get_key_expiration(const pgp_signature_t *sig);
bool     signature_set_key_expiration(pgp_signature_t *sig, uint32_t etime);

bool    signature_has_key_flags(const pgp_signature_t *sig);
uint8_t signature_get_key_flags(const pgp_signature_t *sig);
bool    signature_set_key_flags(pgp_signature_t *sig, uint8_t flags);

bool signature_get_primary_uid(const pgp_signature_t *sig);
bool signature_set_primary_uid(pgp_signature_t *sig, bool primary);

// Preference lists: get returns a pointer into the subpacket, valid while it lives.
bool signature_has_preferred_symm_algs(const pgp_signature_t *sig);
bool signature_get_preferred_symm_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count);
bool signature_set_preferred_symm_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len);
bool signature_has_preferred_hash_algs(const pgp_signature_t *sig);
bool signature_get_preferred_hash_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count);
bool signature_set_preferred_hash_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len);
bool signature_has_preferred_z_algs(const pgp_signature_t *sig);
bool signature_get_preferred_z_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count);
bool signature_set_preferred_z_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len);

bool    signature_has_key_server_prefs(const pgp_signature_t *sig);
uint8_t signature_get_key_server_prefs(const pgp_signature_t *sig);
bool    signature_set_key_server_prefs(pgp_signature_t *sig, uint8_t prefs);

bool signature_has_key_server(const pgp_signature_t *sig);
// A malloc'd NUL-terminated copy owned by the caller, or null.
char *signature_get_key_server(const pgp_signature_t *sig);
bool  signature_set_preferred_key_server(pgp_signature_t *sig, const char *uri);

bool signature_has_trust(const pgp_signature_t *sig);
bool signature_get_trust(const pgp_signature_t *sig, uint8_t *level, uint8_t *amount);
bool signature_set_trust(pgp_signature_t *sig, uint8_t level, uint8_t amount);

bool signature_get_revocable(const pgp_signature_t *sig);
bool signature_set_revocable(pgp_signature_t *sig, bool revocable);

bool signature_set_features(pgp_signature_t *sig, uint8_t features);
bool signature_set_signer_uid(pgp_signature_t *sig, const uint8_t *uid, size_t len);
// Embeds esig (serialised, unhashed); fields.sig gets a deep copy of it.
bool signature_set_embedded_sig(pgp_signature_t *sig, pgp_signature_t *esig);
bool signature_add_notation_data(pgp_signature_t *sig,
                                 bool             readable,
                                 const char *     name,
                                 const char *     value);

bool signature_has_revocation_reason(const pgp_signature_t *sig);
// *reason receives a malloc'd NUL-terminated copy owned by the caller; either pointer may be null.
bool signature_get_revocation_reason(const pgp_signature_t *sig,
                                     pgp_revocation_type_t *code,
                                     char **                reason);
bool signature_set_revocation_reason(pgp_signature_t *     sig,
                                     pgp_revocation_type_t code,
                                     const char *          reason);

#endif

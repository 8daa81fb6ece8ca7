// Signature packets (tag 2, versions 2 to 4): reading, writing, copying, comparing, the hashed
// data of a signature, and the bytes keys and user IDs contribute to key signatures. Subpackets
// and their typed accessors are in signature-subpkt.h.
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
#include "packet/signature-subpkt.h"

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

// Shared by the signature modules: the body reader, with the nesting depth of embedded
// signatures (0 for a top-level signature).
vyk_result_t signature_parse_body_at(pgp_packet_body_t *pkt, pgp_signature_t *sig, unsigned depth);

#endif

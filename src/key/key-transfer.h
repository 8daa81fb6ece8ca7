// Key objects from transferable keys: attaching signatures and user IDs, building primary keys
// and subkeys, and a key's raw packets as a stream.
#ifndef VYK_KEY_KEY_TRANSFER_H_
#define VYK_KEY_KEY_TRANSFER_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/list.h"
#include "key/pgp-key.h"
#include "packet/stream.h"

typedef struct pgp_transferable_key_t    pgp_transferable_key_t;
typedef struct pgp_transferable_subkey_t pgp_transferable_subkey_t;
typedef struct pgp_transferable_userid_t pgp_transferable_userid_t;

// Attaches a signature: a subsig record with what its hashed subpackets say, and its raw packet.
// The key-wide properties (expiry, flags, primary user ID, revocation) are set by validation
// from verified self-signatures only.
bool pgp_key_add_signature(pgp_key_t *key, const pgp_signature_t *sig);
// Attaches a list of pgp_signature_t in order; stops at the first failure.
bool pgp_key_add_signatures(pgp_key_t *key, list sigs);
// Attaches a user ID or user attribute with its signatures.
bool pgp_key_add_transferable_userid(pgp_key_t *key, const pgp_transferable_userid_t *uid);

// Make key objects (zeroed first); on failure nothing is left allocated. material_checked as
// for pgp_key_from_pkt.
bool pgp_key_from_transferable_key(pgp_key_t *                   key,
                                   const pgp_transferable_key_t *tkey,
                                   bool                          material_checked = false);
bool pgp_key_from_transferable_subkey(pgp_key_t *                      subkey,
                                      const pgp_transferable_subkey_t *tskey,
                                      pgp_key_t *                      primary,
                                      bool                             material_checked = false);

// As the two above, but what tkey (tskey) holds beside its key packet is moved into the key
// object instead of copied: each signature, its record dropped from its list as it is taken,
// and each user ID's body. On failure all of it is given back and nothing is left allocated.
bool vyk_key_take_transferable_key(pgp_key_t *key, pgp_transferable_key_t *tkey, bool material_checked = false);
bool vyk_key_take_transferable_subkey(pgp_key_t *                subkey,
                                      pgp_transferable_subkey_t *tskey,
                                      pgp_key_t *                primary,
                                      bool                       material_checked = false);
// Moves what a key object took from tkey (tskey) back, so that tkey is whole again in its
// order; the key object keeps the rest and is freed by the caller. Its signatures and user IDs
// must not have been added to or removed since. False when memory is short (some is then lost).
bool vyk_key_give_back(pgp_key_t *key, pgp_transferable_key_t *tkey);
bool vyk_key_give_back_subkey(pgp_key_t *subkey, pgp_transferable_subkey_t *tskey);

// A key's raw packets, written to dst or held by a new memory source.
bool pgp_key_write_packets_stream(const pgp_key_t *key, pgp_dest_t *dst);
bool pgp_key_to_src(const pgp_key_t *key, pgp_source_t *src);

// Certifies user ID cert->userid with seckey and attaches it to the primary key, which is then
// validated again under the rules of store (null: the default rules).
typedef struct vyk_selfsig_cert_info_t vyk_selfsig_cert_info_t;
bool pgp_key_add_userid_certified(pgp_key_t *                    key,
                                  const pgp_key_pkt_t *          seckey,
                                  pgp_hash_alg_t                 hash_alg,
                                  const vyk_selfsig_cert_info_t *cert,
                                  pgp_key_lookup_t *              store = NULL);

#endif

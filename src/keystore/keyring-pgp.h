// The OpenPGP keyring format: transferable keys turned into key objects of a key store, and a
// store written back as a packet sequence.
#ifndef VYK_KEYSTORE_KEYRING_PGP_H_
#define VYK_KEYSTORE_KEYRING_PGP_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/list.h"
#include "key/pgp-key.h"
#include "keystore/key-store.h"
#include "packet/stream.h"

#include "key/key-transfer.h"

// Make key objects and add them to store.
bool vyk_key_store_add_transferable_key(vyk_key_store_t *store, const pgp_transferable_key_t *tkey);
bool vyk_key_store_add_transferable_subkey(vyk_key_store_t *                store,
                                           const pgp_transferable_subkey_t *tskey,
                                           pgp_key_t *                      primary);

// Loads the keys of src. Keys that cannot be read are logged and kept as bytes in the store's
// skipped list; VYK_ERROR_BAD_FORMAT when no key at all can be read, the source's error when
// reading breaks off.
vyk_result_t vyk_key_store_pgp_read_from_src(vyk_key_store_t *store, pgp_source_t *src);

// Public keys with their subkeys, then secret keys with theirs, then the skipped bytes.
bool vyk_key_store_pgp_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst);

#endif

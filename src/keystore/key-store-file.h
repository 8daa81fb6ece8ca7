// Loading and saving a key store in its format.
#ifndef VYK_KEYSTORE_KEY_STORE_FILE_H_
#define VYK_KEYSTORE_KEY_STORE_FILE_H_

#include "keystore/key-store.h"

// Loading and saving
bool vyk_key_store_load_from_path(vyk_key_store_t *store, const pgp_key_provider_t *key_provider);
bool vyk_key_store_load_from_src(vyk_key_store_t *         store,
                                 pgp_source_t *            src,
                                 const pgp_key_provider_t *key_provider);
// The file is replaced only by a completely written, flushed and synced temporary file.
bool vyk_key_store_write_to_path(vyk_key_store_t *store);
bool vyk_key_store_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst);

#endif

// Entry points of the keybox and G10 formats used by the key store. The key object reaches the
// G10 format only through the codec registered here.
#ifndef VYK_KEYSTORE_KEY_STORE_FORMATS_H_
#define VYK_KEYSTORE_KEY_STORE_FORMATS_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "key/key-provider.h"
#include "packet/stream.h"
#include "packet/key-packet.h"

typedef struct vyk_key_store_t vyk_key_store_t;

// Keybox: loads a whole keybox into store; writes the whole store as a keybox.
bool vyk_key_store_kbx_from_src(vyk_key_store_t *         store,
                                pgp_source_t *            src,
                                const pgp_key_provider_t *key_provider);
bool vyk_key_store_kbx_to_dst(vyk_key_store_t *store, pgp_dest_t *dst);
// Frees the store's keybox blob records (the list included).
void vyk_key_store_kbx_free_blobs(list *blobs);
// Appends deep copies of the blob records of src to *dst (a header only when *dst has none).
bool vyk_key_store_kbx_copy_blobs(list *dst, list src);

// G10: one key file per source, into a new key object of the store; one key's file content.
bool vyk_key_store_g10_from_src(vyk_key_store_t *         store,
                                pgp_source_t *            src,
                                const pgp_key_provider_t *key_provider);
bool vyk_key_store_g10_key_to_dst(pgp_key_t *key, pgp_dest_t *dst);
// Registers the G10 secret-key codec the key object decrypts, writes and generates G10 keys
// through (key/secret-key-codec.h). Idempotent and thread-safe; the G10 module calls it when the
// program starts, and vyk_key_store_new and the G10 loader call it again, so it is in place
// before any G10 key object exists.
void g10_register_codec(void);

#endif

// Entry points of the keybox and G10 formats used by the key store and the key object. Each
// format module defines its functions; until one lands, its stub file
// (key-store-kbx-stub.cpp, key-store-g10-stub.cpp) answers "not supported", and the module that
// implements the format deletes that stub.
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
// A new heap packet with the plain secret key of a G10 file (pubkey's packet completed), or null.
pgp_key_pkt_t *g10_decrypt_seckey(const uint8_t *      data,
                                  size_t               data_len,
                                  const pgp_key_pkt_t *pubkey,
                                  const char *         password);
// Writes seckey as an unprotected (null or empty password) or protected G10 expression.
bool g10_write_seckey(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password);

#endif

// Keybox entry points until the keybox module lands: the format is reported as not supported.
#include "keystore/key-store.h"
#include "logging.h"

bool
vyk_key_store_kbx_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    (void) store;
    (void) src;
    (void) key_provider;
    VYK_LOG("keybox format is not supported");
    return false;
}

bool
vyk_key_store_kbx_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    (void) store;
    (void) dst;
    VYK_LOG("keybox format is not supported");
    return false;
}

void
vyk_key_store_kbx_free_blobs(list *blobs)
{
    list_destroy(blobs);
}

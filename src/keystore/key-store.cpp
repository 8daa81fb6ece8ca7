// Temporary bodies so that the declarations link; replaced by the implementation.
#include "keystore/key-store.h"

vyk_key_store_t *
vyk_key_store_new(pgp_key_store_format_t format, const char *path)
{
    (void) format;
    (void) path;
    return NULL;
}

void
vyk_key_store_clear(vyk_key_store_t *store)
{
    (void) store;
}

void
vyk_key_store_free(vyk_key_store_t *store)
{
    (void) store;
}

bool
vyk_key_store_load_from_path(vyk_key_store_t *store, const pgp_key_provider_t *key_provider)
{
    (void) store;
    (void) key_provider;
    return false;
}

bool
vyk_key_store_load_from_src(vyk_key_store_t * store, pgp_source_t * src, const pgp_key_provider_t *key_provider)
{
    (void) store;
    (void) src;
    (void) key_provider;
    return false;
}

bool
vyk_key_store_write_to_path(vyk_key_store_t *store)
{
    (void) store;
    return false;
}

bool
vyk_key_store_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    (void) store;
    (void) dst;
    return false;
}

size_t
vyk_key_store_get_key_count(const vyk_key_store_t *store)
{
    (void) store;
    return (size_t) 0;
}

pgp_key_t *
vyk_key_store_get_key(const vyk_key_store_t *store, size_t idx)
{
    (void) store;
    (void) idx;
    return NULL;
}

list
vyk_key_store_get_keys(const vyk_key_store_t *store)
{
    (void) store;
    return NULL;
}

pgp_key_t *
vyk_key_store_add_key(vyk_key_store_t *store, pgp_key_t *key)
{
    (void) store;
    (void) key;
    return NULL;
}

bool
vyk_key_store_merge_key(pgp_key_t *dst, const pgp_key_t *src)
{
    (void) dst;
    (void) src;
    return false;
}

bool
vyk_key_store_merge_subkey(pgp_key_t *dst, const pgp_key_t *src, pgp_key_t *primary)
{
    (void) dst;
    (void) src;
    (void) primary;
    return false;
}

bool
vyk_key_store_refresh_subkey_grips(vyk_key_store_t *store, pgp_key_t *key)
{
    (void) store;
    (void) key;
    return false;
}

void
vyk_key_store_reindex_key(vyk_key_store_t *store, pgp_key_t *key)
{
    (void) store;
    (void) key;
}

pgp_key_t *
vyk_key_store_import_key(vyk_key_store_t * store, const pgp_key_t * key, bool pubkey, pgp_key_import_status_t *status)
{
    (void) store;
    (void) key;
    (void) pubkey;
    (void) status;
    return NULL;
}

pgp_key_t *
vyk_key_store_import_signature(vyk_key_store_t * store, const pgp_signature_t * sig, pgp_sig_import_status_t *status)
{
    (void) store;
    (void) sig;
    (void) status;
    return NULL;
}

pgp_key_t *
vyk_key_store_get_signer_key(vyk_key_store_t *store, const pgp_signature_t *sig)
{
    (void) store;
    (void) sig;
    return NULL;
}

bool
vyk_key_store_remove_key(vyk_key_store_t *store, const pgp_key_t *key)
{
    (void) store;
    (void) key;
    return false;
}

pgp_key_t *
vyk_key_store_get_key_by_id(vyk_key_store_t *store, const uint8_t *keyid, pgp_key_t *after)
{
    (void) store;
    (void) keyid;
    (void) after;
    return NULL;
}

pgp_key_t *
vyk_key_store_get_key_by_grip(vyk_key_store_t *store, const uint8_t *grip)
{
    (void) store;
    (void) grip;
    return NULL;
}

pgp_key_t *
vyk_key_store_get_key_by_fpr(vyk_key_store_t *store, const pgp_fingerprint_t *fpr)
{
    (void) store;
    (void) fpr;
    return NULL;
}

pgp_key_t *
vyk_key_store_get_primary_key(vyk_key_store_t *store, const pgp_key_t *subkey)
{
    (void) store;
    (void) subkey;
    return NULL;
}

pgp_key_t *
vyk_key_store_search(vyk_key_store_t *store, const pgp_key_search_t *search, pgp_key_t *after)
{
    (void) store;
    (void) search;
    (void) after;
    return NULL;
}

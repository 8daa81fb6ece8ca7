// Temporary bodies so that the declarations link; replaced by the implementation.
#include "keystore/keyring-pgp.h"

bool
vyk_key_add_signature(pgp_key_t *key, const pgp_signature_t *sig)
{
    (void) key;
    (void) sig;
    return false;
}

bool
vyk_key_add_signatures(pgp_key_t *key, list sigs)
{
    (void) key;
    (void) sigs;
    return false;
}

bool
vyk_key_add_transferable_userid(pgp_key_t *key, const pgp_transferable_userid_t *uid)
{
    (void) key;
    (void) uid;
    return false;
}

bool
vyk_key_from_transferable_key(pgp_key_t *key, const pgp_transferable_key_t *tkey)
{
    (void) key;
    (void) tkey;
    return false;
}

bool
vyk_key_from_transferable_subkey(pgp_key_t * subkey, const pgp_transferable_subkey_t *tskey, pgp_key_t * primary)
{
    (void) subkey;
    (void) tskey;
    (void) primary;
    return false;
}

bool
vyk_key_store_add_transferable_key(vyk_key_store_t *store, const pgp_transferable_key_t *tkey)
{
    (void) store;
    (void) tkey;
    return false;
}

bool
vyk_key_store_add_transferable_subkey(vyk_key_store_t * store, const pgp_transferable_subkey_t *tskey, pgp_key_t * primary)
{
    (void) store;
    (void) tskey;
    (void) primary;
    return false;
}

vyk_result_t
vyk_key_store_pgp_read_from_src(vyk_key_store_t *store, pgp_source_t *src)
{
    (void) store;
    (void) src;
    return VYK_ERROR_NOT_IMPLEMENTED;
}

bool
vyk_key_write_packets_stream(const pgp_key_t *key, pgp_dest_t *dst)
{
    (void) key;
    (void) dst;
    return false;
}

bool
vyk_key_to_src(const pgp_key_t *key, pgp_source_t *src)
{
    (void) key;
    (void) src;
    return false;
}

bool
vyk_key_store_pgp_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    (void) store;
    (void) dst;
    return false;
}

// Key handles: made over key objects, and finding those objects again on every use.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "keystore/key-store.h"

// Takes the key's identity from whichever object the handle was made with.
static bool
handle_bind(vyk_key_handle_t handle)
{
    if (handle->bound) {
        return true;
    }
    const pgp_key_t *key = handle->pub ? handle->pub : handle->sec;
    if (!key) {
        return false;
    }
    memcpy(handle->grip, pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE);
    handle->fp = *pgp_key_get_fp(key);
    handle->bound = true;
    return true;
}

vyk_result_t
ffi_key_handle_new(vyk_ffi_t               ffi,
                   pgp_key_t *             pub,
                   pgp_key_t *             sec,
                   const pgp_key_search_t *locator,
                   vyk_key_handle_t *      handle)
{
    if (!pub && !sec) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_key_handle_t obj = (vyk_key_handle_t) calloc(1, sizeof(*obj));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    if (locator) {
        obj->locator = *locator;
    }
    obj->pub = pub;
    obj->sec = sec;
    handle_bind(obj);
    *handle = obj;
    return VYK_SUCCESS;
}

// The key object of the handle's grip in store, kept in *slot.
static pgp_key_t *
handle_find(vyk_key_handle_t handle, vyk_key_store_t *store, pgp_key_t **slot)
{
    if (handle->transient) {
        return *slot;
    }
    if (!handle_bind(handle)) {
        return NULL;
    }
    *slot = vyk_key_store_get_key_by_grip(store, handle->grip);
    return *slot;
}

pgp_key_t *
handle_current_public(vyk_key_handle_t handle)
{
    return handle_find(handle, handle->ffi->pubring, &handle->pub);
}

pgp_key_t *
handle_current_secret(vyk_key_handle_t handle)
{
    return handle_find(handle, handle->ffi->secring, &handle->sec);
}

// Asks the context's key provider for the other half of the handle's key, by fingerprint only:
// a key ID or user ID could name a different key.
static pgp_key_t *
request_half(vyk_key_handle_t handle, bool secret)
{
    if (!handle_bind(handle)) {
        return NULL;
    }
    pgp_key_request_ctx_t ctx = {};
    ctx.op = PGP_OP_UNKNOWN;
    ctx.secret = secret;
    ctx.search.type = PGP_KEY_SEARCH_FINGERPRINT;
    ctx.search.by.fingerprint = handle->fp;
    pgp_key_t *key = pgp_request_key(&handle->ffi->key_provider, &ctx);
    if (key && memcmp(pgp_key_get_grip(key), handle->grip, PGP_KEY_GRIP_SIZE)) {
        return NULL;
    }
    return key;
}

pgp_key_t *
get_key_require_public(vyk_key_handle_t handle)
{
    pgp_key_t *key = handle_current_public(handle);
    if (!key) {
        key = request_half(handle, false);
        // the provider found it in the public keyring (maybe after the callback loaded it)
        if (key && !handle->transient) {
            key = handle_current_public(handle);
        } else if (key) {
            handle->pub = key;
        }
    }
    return key;
}

pgp_key_t *
get_key_require_secret(vyk_key_handle_t handle)
{
    pgp_key_t *key = handle_current_secret(handle);
    if (!key) {
        key = request_half(handle, true);
        if (key && !handle->transient) {
            key = handle_current_secret(handle);
        } else if (key) {
            handle->sec = key;
        }
    }
    return key;
}

pgp_key_t *
get_key_prefer_public(vyk_key_handle_t handle)
{
    pgp_key_t *key = get_key_require_public(handle);
    return key ? key : get_key_require_secret(handle);
}

vyk_result_t
key_get_uid_at(const pgp_key_t *key, size_t idx, char **uid)
{
    if (idx >= pgp_key_get_userid_count(key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const pgp_userid_t *userid = pgp_key_get_userid(key, idx);
    *uid = strdup(userid && userid->str ? userid->str : "");
    return *uid ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

// Exported user IDs of a key and user ID handles: the user ID found again after merges, its
// revocation and its signatures.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-query.h"
#include "ffi/ffi-signature.h"
#include "keystore/key-store.h"

vyk_result_t
vyk_key_get_primary_uid(vyk_key_handle_t handle, char **uid)
try {
    return query_key(handle, uid, [](pgp_key_t *key, char **out) {
        // a validated key names its primary user ID itself (none when it certified none)
        return key_get_uid_at(key, (key->uid0_set || key->validated) ? key->uid0 : 0, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_uid_count(vyk_key_handle_t handle, size_t *count)
try {
    return query_key_value(handle, count, pgp_key_get_userid_count);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_uid_at(vyk_key_handle_t handle, size_t idx, char **uid)
try {
    return query_key(handle, uid, [&](pgp_key_t *key, char **out) { return key_get_uid_at(key, idx, out); });
}
FFI_GUARD_OF(handle)

static void
uid_handle_free(vyk_uid_handle_t uid)
{
    free_userid_pkt(&uid->uid_pkt);
    free(uid);
}

vyk_result_t
vyk_key_get_uid_handle_at(vyk_key_handle_t handle, size_t idx, vyk_uid_handle_t *uid)
try {
    return query_key(handle, uid, [&](pgp_key_t *key, vyk_uid_handle_t *out) -> vyk_result_t {
        if (idx >= pgp_key_get_userid_count(key)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        vyk_uid_handle_t obj = (vyk_uid_handle_t) calloc(1, sizeof(*obj));
        if (!obj) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        obj->ffi = handle->ffi;
        obj->key = key;
        obj->idx = idx;
        obj->secret = store_of(handle->ffi, key) == handle->ffi->secring;
        memcpy(obj->grip, pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE);
        if (!copy_userid_pkt(&obj->uid_pkt, &pgp_key_get_userid(key, idx)->pkt)) {
            uid_handle_free(obj);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        *out = obj;
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(handle)

// The key object of a user ID handle and the user ID's index in it now: the same packet at the
// same place, or else wherever a merge moved it. VYK_ERROR_KEY_NOT_FOUND when the key or the
// user ID is gone.
static vyk_result_t
uid_resolve(vyk_uid_handle_t uid, pgp_key_t **key)
{
    vyk_key_store_t *store = uid->secret ? uid->ffi->secring : uid->ffi->pubring;
    pgp_key_t *      found = vyk_key_store_get_key_by_grip(store, uid->grip);
    if (!found) {
        VYK_LOG_FD(uid->ffi->errs, "key of the user ID is not in the keyring any more");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    size_t count = pgp_key_get_userid_count(found);
    if (uid->idx < count && userid_pkt_equal(&pgp_key_get_userid(found, uid->idx)->pkt, &uid->uid_pkt)) {
        uid->key = found;
        *key = found;
        return VYK_SUCCESS;
    }
    for (size_t i = 0; i < count; i++) {
        if (userid_pkt_equal(&pgp_key_get_userid(found, i)->pkt, &uid->uid_pkt)) {
            uid->idx = i;
            uid->key = found;
            *key = found;
            return VYK_SUCCESS;
        }
    }
    VYK_LOG_FD(uid->ffi->errs, "user ID is not on the key any more");
    return VYK_ERROR_KEY_NOT_FOUND;
}

// A query of a user ID handle, as query_key: fn(key, out) answers over the key object that holds
// the user ID now (uid->idx its index there).
template <typename T, typename F>
static vyk_result_t
query_uid(vyk_uid_handle_t uid, T *out, F fn)
{
    CHECK_HANDLE_OUT(uid, out);
    *out = T();
    pgp_key_t *  key = NULL;
    vyk_result_t ret = uid_resolve(uid, &key);
    return ret ? ret : fn(key, out);
}

vyk_result_t
vyk_uid_is_revoked(vyk_uid_handle_t uid, bool *result)
try {
    return query_uid(uid, result, [&](pgp_key_t *key, bool *out) {
        *out = pgp_key_get_userid_revoke(key, uid->idx) != NULL;
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(uid)

vyk_result_t
vyk_uid_get_signature_count(vyk_uid_handle_t uid, size_t *count)
try {
    return query_uid(uid, count, [&](pgp_key_t *key, size_t *out) {
        *out = subsig_count(key, (uint32_t) uid->idx);
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(uid)

vyk_result_t
vyk_uid_get_signature_at(vyk_uid_handle_t uid, size_t idx, vyk_signature_handle_t *sig)
try {
    return query_uid(uid, sig, [&](pgp_key_t *key, vyk_signature_handle_t *out) {
        return signature_handle_new(uid->ffi, key, (uint32_t) uid->idx, idx, out);
    });
}
FFI_GUARD_OF(uid)

vyk_result_t
vyk_uid_handle_destroy(vyk_uid_handle_t uid)
try {
    if (uid) {
        uid_handle_free(uid);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

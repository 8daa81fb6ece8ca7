// Shared by the exported queries of key, user ID and signature handles: finding a key in the
// keyrings, the wrappers that check a query's arguments and find the key it reads, and its text
// results.
#ifndef VYK_FFI_FFI_KEY_QUERY_H_
#define VYK_FFI_FFI_KEY_QUERY_H_

#include <stddef.h>
#include <stdint.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "base/logging.h"

// Upper-case hex of data into a new text (*out).
vyk_result_t hex_text(const uint8_t *data, size_t len, char **out);
// A copy of str into *out.
vyk_result_t dup_text(const char *str, char **out);
// A copy of an algorithm or curve name; VYK_ERROR_BAD_PARAMETERS when it has none.
vyk_result_t name_text(const char *name, char **out);

// The keyring a key object of the handle lives in (the secret one when it is not public).
vyk_key_store_t *store_of(vyk_ffi_t ffi, const pgp_key_t *key);

// Finds the key in the keyrings; when neither holds it, the caller's key-request callback is
// asked once (for the public key) and the keyrings searched again. Success with *handle left
// alone when there is no such key.
vyk_result_t locate_key(vyk_ffi_t ffi, const pgp_key_search_t *locator, vyk_key_handle_t *handle);

// Runs fn over the key a query reads (public preferred); VYK_ERROR_KEY_NOT_FOUND when the key has
// left the keyrings.
template <typename F>
vyk_result_t
with_key(vyk_key_handle_t handle, F fn)
{
    pgp_key_t *key = get_key_prefer_public(handle);
    if (!key) {
        VYK_LOG_FD(handle->ffi->errs, "key is not in the keyrings any more");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return fn(key);
}

#define CHECK_HANDLE_OUT(handle, out) \
    do {                              \
        if (!(handle) || !(out)) {    \
            return VYK_ERROR_NULL_POINTER; \
        }                             \
    } while (0)

// The exception guard of a function on a handle that carries its context.
#define FFI_GUARD_OF(h) FFI_GUARD_CTX((h) ? (h)->ffi : NULL)

// A query of a key handle into an out-parameter: null handle or out-parameter gives
// VYK_ERROR_NULL_POINTER, the out-parameter is cleared, then fn(key, out) answers over the key
// the query reads.
template <typename T, typename F>
vyk_result_t
query_key(vyk_key_handle_t handle, T *out, F fn)
{
    CHECK_HANDLE_OUT(handle, out);
    *out = T();
    return with_key(handle, [&](pgp_key_t *key) -> vyk_result_t { return fn(key, out); });
}

// A query whose answer is value(key), which every key has.
template <typename T, typename F>
vyk_result_t
query_key_value(vyk_key_handle_t handle, T *out, F value)
{
    return query_key(handle, out, [&](pgp_key_t *key, T *res) -> vyk_result_t {
        *res = (T) value(key);
        return VYK_SUCCESS;
    });
}

#endif

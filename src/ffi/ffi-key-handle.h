// Key handles: making them and finding their key objects.
#ifndef VYK_FFI_FFI_KEY_HANDLE_H_
#define VYK_FFI_FFI_KEY_HANDLE_H_

#include <stdio.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-locator.h"
#include "key/key-provider.h"

// The log stream of a context, standard error without one.
inline FILE *
ffi_log_stream(vyk_ffi_t ffi)
{
    return ffi && ffi->errs ? ffi->errs : stderr;
}

// FFI_GUARD for functions with a context: exceptions are logged to the context's log stream.
#define FFI_GUARD_CTX(ffi) FFI_GUARD_FP(ffi_log_stream(ffi))

// A new handle for the key whose public and/or secret objects are given (one may be null); the
// handle remembers the key by their grip. Use this for every handle given to the caller.
vyk_result_t ffi_key_handle_new(vyk_ffi_t               ffi,
                                pgp_key_t *             pub,
                                pgp_key_t *             sec,
                                const pgp_key_search_t *locator,
                                vyk_key_handle_t *      handle);

// The key objects of a handle, found again by grip in the keyrings (a key that was unloaded is
// gone). The require forms ask the context's key provider (and so maybe the caller's
// key-request callback) by fingerprint for a missing half; prefer_public gives the public
// object if there is or can be one, else the secret one. Null when there is none.
pgp_key_t *get_key_require_public(vyk_key_handle_t handle);
pgp_key_t *get_key_require_secret(vyk_key_handle_t handle);
pgp_key_t *get_key_prefer_public(vyk_key_handle_t handle);
// The objects the handle holds now, without asking any provider.
pgp_key_t *handle_current_public(vyk_key_handle_t handle);
pgp_key_t *handle_current_secret(vyk_key_handle_t handle);

// Copies the idx-th user ID text of key into a new text. VYK_ERROR_BAD_PARAMETERS for an index
// beyond the count.
vyk_result_t key_get_uid_at(const pgp_key_t *key, size_t idx, char **uid);

#endif

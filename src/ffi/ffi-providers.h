// The context's own providers: keys from its two keyrings with the caller's key-request callback
// as fallback, passwords from the caller's password callback.
#ifndef VYK_FFI_FFI_PROVIDERS_H_
#define VYK_FFI_FFI_PROVIDERS_H_

#include "ffi/ffi-types.h"
#include "key/key-provider.h"
#include "key/pass-provider.h"

typedef enum {
    KEY_TYPE_NONE = 0,
    KEY_TYPE_PUBLIC = 1,
    KEY_TYPE_SECRET = 2,
    KEY_TYPE_ANY = 3
} key_type_t;

// Searches the public (KEY_TYPE_PUBLIC) or secret (KEY_TYPE_SECRET) keyring; when nothing is
// found and try_key_provider is set, asks the caller's key-request callback once and searches
// again. Other key types give null.
pgp_key_t *find_key(vyk_ffi_t ffi, const pgp_key_search_t *search, key_type_t key_type, bool try_key_provider);

// Key provider over a context (user data: the vyk_ffi_t).
pgp_key_t *ffi_key_provider(const pgp_key_request_ctx_t *ctx, void *userdata);

// Password provider over a context (user data: the vyk_ffi_t): calls the caller's password
// callback with the operation's text and a handle for the key that lives during the call. The
// callback writes into a wiped buffer of the library's; a refusal or a password without a NUL
// in the buffer gives false, and nothing the callback wrote is left in password.
bool vyk_password_cb_bounce(const pgp_password_ctx_t *ctx, char *password, size_t password_size, void *userdata);

// Text naming an operation for the password callback ("unknown" for codes without one).
const char *operation_description(uint8_t op);

// Counts a running caller callback, so that calls freeing key objects refuse meanwhile.
struct ffi_callback_scope {
    vyk_ffi_t ffi;
    explicit ffi_callback_scope(vyk_ffi_t f) : ffi(f) { ffi->callback_depth++; }
    ~ffi_callback_scope() { ffi->callback_depth--; }
    ffi_callback_scope(const ffi_callback_scope &) = delete;
    ffi_callback_scope &operator=(const ffi_callback_scope &) = delete;
};

// True (and a log line naming what) when a caller callback of ffi is running.
bool ffi_in_callback(vyk_ffi_t ffi, const char *what);

#endif

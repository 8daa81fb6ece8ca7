// Reading keys into a temporary store, shared by loading and importing keys.
#ifndef VYK_FFI_FFI_KEY_LOAD_H_
#define VYK_FFI_FFI_KEY_LOAD_H_

#include "ffi/ffi-types.h"
#include "keystore/key-store.h"

#define VYK_KEYS_ALL (VYK_KEYS_PUBLIC | VYK_KEYS_SECRET)

// A key store of its own, freed at the end of the scope.
struct tmp_store {
    vyk_key_store_t *store = NULL;
    tmp_store() = default;
    tmp_store(const tmp_store &) = delete;
    tmp_store &operator=(const tmp_store &) = delete;
    ~tmp_store() { vyk_key_store_free(store); }
};

// Loads input into store; the G10 reader finds the public key of each secret file in the store
// itself, then through the context.
vyk_result_t load_keys_from_input(vyk_ffi_t ffi, vyk_input_t input, vyk_key_store_t *store);

// Whether key has the fingerprint of a key in either keyring but other key material. Such a key
// is refused: a key handle finds its public and secret key by fingerprint, so one could pass for
// the other.
bool clashes_with_keyrings(vyk_ffi_t ffi, const pgp_key_t *key);

// Flags that name the public and/or secret keys and nothing else; otherwise none_msg (when none
// is named) or the flags left over go to the context's log and VYK_ERROR_BAD_PARAMETERS.
vyk_result_t check_key_flags(vyk_ffi_t ffi, uint32_t flags, const char *none_msg);

#endif

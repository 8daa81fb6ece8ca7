// Signature handles over the signatures of a key object: those on the key itself or on one of
// its user IDs.
#ifndef VYK_FFI_FFI_SIGNATURE_H_
#define VYK_FFI_FFI_SIGNATURE_H_

#include <stddef.h>
#include <stdint.h>
#include "ffi/ffi-types.h"

// Number of key's signatures on user ID uid_idx (PGP_UID_NONE: on the key itself).
size_t subsig_count(const pgp_key_t *key, uint32_t uid_idx);
// A new handle with its own copy of the idx-th of those signatures; VYK_ERROR_BAD_PARAMETERS for
// an index beyond their count.
vyk_result_t signature_handle_new(vyk_ffi_t ffi, pgp_key_t *key, uint32_t uid_idx, size_t idx, vyk_signature_handle_t *sig);

#endif

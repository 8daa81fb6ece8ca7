// Internals shared by the key export, protection and generation families.
#ifndef VYK_FFI_FFI_KEY_EXPORT_H_
#define VYK_FFI_FFI_KEY_EXPORT_H_

#include "ffi/ffi-types.h"
#include "packet/signature-packet.h"
#include "packet/key-packet.h"

// The secret key that revokes the handle's key: its own for a primary key, its primary's for a
// subkey; null when the secret keyring lacks it.
pgp_key_t *pgp_key_get_revoker(vyk_key_handle_t handle);
// A key revocation of key by revoker (unlocked through the context's password provider when
// locked) into *sig, a new heap signature (free_signature, then free). hash defaults to SHA256,
// code to "no"; reason may be null.
vyk_result_t pgp_key_get_revocation(vyk_ffi_t         ffi,
                                    pgp_key_t *       key,
                                    pgp_key_t *       revoker,
                                    const char *      hash,
                                    const char *      code,
                                    const char *      reason,
                                    pgp_signature_t **sig);
// Takes key out of store and frees it; VYK_ERROR_KEY_NOT_FOUND when store does not hold it.
vyk_result_t ffi_remove_key_object(vyk_key_store_t *store, pgp_key_t *key);
// Protection parameters from caller names (null: default, 0). VYK_ERROR_BAD_PARAMETERS with a
// log line for an unknown name.
vyk_result_t ffi_parse_protection(vyk_ffi_t             ffi,
                                  const char *          cipher,
                                  const char *          cipher_mode,
                                  const char *          hash,
                                  size_t                iterations,
                                  pgp_key_protection_t *prot);

#endif

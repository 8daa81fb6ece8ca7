// Validation of key objects from their self-signatures.
#ifndef VYK_KEY_KEY_VALIDATE_H_
#define VYK_KEY_KEY_VALIDATE_H_

#include "vyk/vyk.h"
#include "key/pgp-key.h"
#include "key/key-lookup.h"

// Checks the key's self-signatures (a subkey's binding by its primary, found in store) and sets
// valid and validated, and the properties they state: expiry, key flags, primary user ID and
// revocations come only from verified signatures of the key's own primary, newest first.
// VYK_ERROR_BAD_PARAMETERS for a subkey whose primary is not in store.
vyk_result_t pgp_key_validate(pgp_key_t *key, pgp_key_lookup_t *store);

#endif

// Keyring format names and key identifiers as callers write them.
#ifndef VYK_FFI_FFI_LOCATOR_H_
#define VYK_FFI_FFI_LOCATOR_H_

#include <stddef.h>
#include "ffi/ffi-types.h"
#include "key/key-provider.h"

// "GPG", "KBX", "G10" (exact case) to a format; PGP_KEY_STORE_UNKNOWN otherwise.
pgp_key_store_format_t key_store_format_from_str(const char *str);
const char *           key_store_format_to_str(pgp_key_store_format_t format);

// "userid", "keyid", "fingerprint", "grip" (any case) to a search type; PGP_KEY_SEARCH_UNKNOWN
// otherwise.
pgp_key_search_type_t identifier_type_from_str(const char *str);

// Parses an identifier into locator (zeroed first). VYK_ERROR_BAD_PARAMETERS with a line on the
// context's log for an unknown type, a wrong length, non-hex digits or a user ID over
// MAX_ID_LENGTH bytes.
vyk_result_t str_to_locator(vyk_ffi_t ffi, pgp_key_search_t *locator, const char *identifier_type, const char *identifier);
// Writes the type's name into *identifier_type (static text) and the identifier (upper-case hex,
// or the user ID) into identifier; false for an unknown type or a text that does not fit.
bool locator_to_str(const pgp_key_search_t *locator,
                    const char **           identifier_type,
                    char *                  identifier,
                    size_t                  identifier_size);

#endif

// What the key, user ID and signature queries share: text results and finding a key in the
// keyrings.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-query.h"
#include "ffi/ffi-providers.h"
#include "keystore/key-store.h"
#include "base/utils.h"

vyk_result_t
hex_text(const uint8_t *data, size_t len, char **out)
{
    size_t hexlen = 2 * len + 1;
    char * hex = (char *) malloc(hexlen);
    if (!hex) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (!vyk_hex_encode(data, len, hex, hexlen, VYK_HEX_UPPERCASE)) {
        free(hex);
        return VYK_ERROR_GENERIC;
    }
    *out = hex;
    return VYK_SUCCESS;
}

vyk_result_t
dup_text(const char *str, char **out)
{
    *out = strdup(str);
    return *out ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

vyk_result_t
name_text(const char *name, char **out)
{
    return name ? dup_text(name, out) : VYK_ERROR_BAD_PARAMETERS;
}

vyk_key_store_t *
store_of(vyk_ffi_t ffi, const pgp_key_t *key)
{
    return vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(key)) == key ? ffi->pubring :
                                                                                        ffi->secring;
}

// The other half of a key found in one keyring: same fingerprint and grip.
static pgp_key_t *
other_half(vyk_key_store_t *store, const pgp_key_t *key)
{
    pgp_key_t *other = vyk_key_store_get_key_by_fpr(store, pgp_key_get_fp(key));
    if (other && memcmp(pgp_key_get_grip(other), pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE)) {
        return NULL;
    }
    return other;
}

// Searches both keyrings: the first keyring that matches decides the key, and the other half is
// that key's, found by fingerprint (a second search could pair two different keys).
static void
search_keyrings(vyk_ffi_t ffi, const pgp_key_search_t *locator, pgp_key_t **pub, pgp_key_t **sec)
{
    *pub = vyk_key_store_search(ffi->pubring, locator, NULL);
    if (*pub) {
        *sec = other_half(ffi->secring, *pub);
        return;
    }
    *sec = vyk_key_store_search(ffi->secring, locator, NULL);
    *pub = *sec ? other_half(ffi->pubring, *sec) : NULL;
}

vyk_result_t
locate_key(vyk_ffi_t ffi, const pgp_key_search_t *locator, vyk_key_handle_t *handle)
{
    pgp_key_t *pub = NULL;
    pgp_key_t *sec = NULL;
    search_keyrings(ffi, locator, &pub, &sec);
    if (!pub && !sec && ffi->getkeycb) {
        find_key(ffi, locator, KEY_TYPE_PUBLIC, true);
        search_keyrings(ffi, locator, &pub, &sec);
    }
    if (!pub && !sec) {
        return VYK_SUCCESS;
    }
    return ffi_key_handle_new(ffi, pub, sec, locator, handle);
}

// Keyring format names and key identifiers as callers write them.
#include <ctype.h>
#include <string.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-locator.h"
#include "base/logging.h"
#include "base/names.h"
#include "base/utils.h"

// Names are matched with their case, unlike identifier types: "KBX" gives PGP_KEY_STORE_KBX, "kbx"
// gives PGP_KEY_STORE_UNKNOWN. NULL is unknown too, so callers have one value to check.
pgp_key_store_format_t
key_store_format_from_str(const char *str)
{
    if (!str) {
        return PGP_KEY_STORE_UNKNOWN;
    }
    if (!strcmp(str, "GPG")) {
        return PGP_KEY_STORE_GPG;
    }
    if (!strcmp(str, "KBX")) {
        return PGP_KEY_STORE_KBX;
    }
    if (!strcmp(str, "G10")) {
        return PGP_KEY_STORE_G10;
    }
    return PGP_KEY_STORE_UNKNOWN;
}

// The reverse of key_store_format_from_str. The text is a literal that must not be freed, and NULL
// stands for a format without a name.
const char *
key_store_format_to_str(pgp_key_store_format_t format)
{
    switch (format) {
    case PGP_KEY_STORE_GPG:
        return "GPG";
    case PGP_KEY_STORE_KBX:
        return "KBX";
    case PGP_KEY_STORE_G10:
        return "G10";
    default:
        return NULL;
    }
}

// Read in both directions, by identifier_type_from_str and locator_to_str. The row with the NULL
// string ends the search loop and has to stay last.
static const pgp_map_t identifier_type_map[] = {{PGP_KEY_SEARCH_USERID, "userid"},
                                                {PGP_KEY_SEARCH_KEYID, "keyid"},
                                                {PGP_KEY_SEARCH_FINGERPRINT, "fingerprint"},
                                                {PGP_KEY_SEARCH_GRIP, "grip"},
                                                {0, NULL}};

pgp_key_search_type_t
identifier_type_from_str(const char *str)
{
    if (!str) {
        return PGP_KEY_SEARCH_UNKNOWN;
    }
    for (const pgp_map_t *row = identifier_type_map; row->string; row++) {
        // Case is ignored, so "KeyID" finds the "keyid" row.
        if (!vyk_strcasecmp(row->string, str)) {
            return (pgp_key_search_type_t) row->type;
        }
    }
    return PGP_KEY_SEARCH_UNKNOWN;
}

// Decodes exactly want bytes from a text of exactly 2 * want hex digits (no prefix, no blanks).
static bool
decode_exact(const char *hex, size_t want, uint8_t *out)
{
    size_t len = strlen(hex);
    // For an 8-byte key ID exactly 16 digits pass; the same ID with a "0x" prefix has 18
    // characters and is refused.
    if (len != 2 * want) {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        // Each character is checked here, so the rule does not depend on what hex2bin tolerates.
        // The cast matters because isxdigit is undefined for negative char values.
        if (!isxdigit((unsigned char) hex[i])) {
            return false;
        }
    }
    size_t got = 0;
    return hex2bin(hex, len, out, want, &got) && got == want;
}

vyk_result_t
str_to_locator(vyk_ffi_t ffi, pgp_key_search_t *locator, const char *identifier_type, const char *identifier)
{
    FILE *errs = ffi ? ffi->errs : stderr;
    // Clearing first leaves zeros behind whatever is shorter than its field, such as a 16-byte
    // fingerprint.
    memset(locator, 0, sizeof(*locator));
    locator->type = identifier_type_from_str(identifier_type);
    switch (locator->type) {
    case PGP_KEY_SEARCH_USERID:
        // This check guards the strcpy below: by.userid must have room for MAX_ID_LENGTH
        // characters and the terminator.
        if (strlen(identifier) > MAX_ID_LENGTH) {
            VYK_LOG_FD(errs, "UserID too long");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        strcpy(locator->by.userid, identifier);
        return VYK_SUCCESS;
    case PGP_KEY_SEARCH_KEYID:
        // The type is already set when decoding fails, so only the result tells whether the
        // locator can be used.
        if (!decode_exact(identifier, PGP_KEY_ID_SIZE, locator->by.keyid)) {
            VYK_LOG_FD(errs, "Invalid keyid: %.64s", identifier);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return VYK_SUCCESS;
    case PGP_KEY_SEARCH_FINGERPRINT:
        // 40 digits for version 4 keys; 32 also accepted, as old keys write them
        if (decode_exact(identifier, PGP_FINGERPRINT_SIZE, locator->by.fingerprint.fingerprint)) {
            locator->by.fingerprint.length = PGP_FINGERPRINT_SIZE;
            return VYK_SUCCESS;
        }
        // A 32-digit text fails the first attempt on its length, before anything is written, so
        // this attempt starts from a cleared array. The stored length records which form was
        // given.
        if (decode_exact(identifier, 16, locator->by.fingerprint.fingerprint)) {
            locator->by.fingerprint.length = 16;
            return VYK_SUCCESS;
        }
        VYK_LOG_FD(errs, "Invalid fingerprint: %.64s", identifier);
        memset(locator, 0, sizeof(*locator));
        return VYK_ERROR_BAD_PARAMETERS;
    case PGP_KEY_SEARCH_GRIP:
        if (!decode_exact(identifier, PGP_KEY_GRIP_SIZE, locator->by.grip)) {
            VYK_LOG_FD(errs, "Invalid grip: %.64s", identifier);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return VYK_SUCCESS;
    default:
        VYK_LOG_FD(errs, "Invalid identifier type: %.64s", identifier_type);
        return VYK_ERROR_BAD_PARAMETERS;
    }
}

// The way back from str_to_locator. On false, *identifier_type may already be set, so the result
// must be checked before either output is used.
bool
locator_to_str(const pgp_key_search_t *locator,
               const char **           identifier_type,
               char *                  identifier,
               size_t                  identifier_size)
{
    *identifier_type = str_from_map_or_null(locator->type, identifier_type_map);
    if (!*identifier_type) {
        return false;
    }
    switch (locator->type) {
    case PGP_KEY_SEARCH_USERID:
        // Equal length is refused too, as the terminator needs a place: a 10-character user ID
        // needs an identifier_size of at least 11.
        if (strlen(locator->by.userid) >= identifier_size) {
            return false;
        }
        strcpy(identifier, locator->by.userid);
        return true;
    case PGP_KEY_SEARCH_KEYID:
        return vyk_hex_encode(locator->by.keyid, PGP_KEY_ID_SIZE, identifier, identifier_size, VYK_HEX_UPPERCASE);
    case PGP_KEY_SEARCH_FINGERPRINT:
        // The length is tested first, so a bad one cannot make the encoder read past the
        // fingerprint array. A length of 16 gives 32 digits, which str_to_locator accepts again.
        return locator->by.fingerprint.length <= PGP_FINGERPRINT_SIZE &&
               vyk_hex_encode(locator->by.fingerprint.fingerprint,
                              locator->by.fingerprint.length,
                              identifier,
                              identifier_size,
                              VYK_HEX_UPPERCASE);
    case PGP_KEY_SEARCH_GRIP:
        return vyk_hex_encode(locator->by.grip, PGP_KEY_GRIP_SIZE, identifier, identifier_size, VYK_HEX_UPPERCASE);
    default:
        return false;
    }
}

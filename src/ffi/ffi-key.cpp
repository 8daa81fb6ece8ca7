// Exported key handles and their queries: locating a key, its packets, kind, identifiers,
// algorithm, usage, times, validity, revocation and subkeys.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "base/clock.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-query.h"
#include "keystore/key-store.h"
#include "base/names.h"
#include "crypto/ec-curves.h"
#include "base/utils.h"

/* ---------------------------------------------------------------------------
 * Helpers
 * ------------------------------------------------------------------------- */

// A size in bits; VYK_ERROR_BAD_PARAMETERS when the key has none (0).
static vyk_result_t
bits_value(size_t value, uint32_t *out)
{
    // Zero is how a key reports that it has no such size. The caller then gets an error, with the
    // 0 that query_key already stored in the out-parameter, and not a success with 0 bits.
    if (!value) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    *out = (uint32_t) value;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Locating
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_locate_key(vyk_ffi_t ffi, const char *identifier_type, const char *identifier, vyk_key_handle_t *handle)
try {
    if (!ffi || !identifier_type || !identifier || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    *handle = NULL;
    pgp_key_search_t locator;
    // The text is parsed before a keyring is searched, so a malformed identifier is an error. A
    // well-formed one that matches nothing returns success with *handle still NULL, so callers
    // must test the handle as well as the result.
    vyk_result_t     ret = str_to_locator(ffi, &locator, identifier_type, identifier);
    if (ret) {
        return ret;
    }
    return locate_key(ffi, &locator, handle);
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_key_handle_destroy(vyk_key_handle_t handle)
try {
    if (!handle) {
        return VYK_SUCCESS;
    }
    // Whoever made a transient handle still uses it after the callback returns. Freeing it here
    // would leave that code with a dangling pointer, so the call is refused and the handle is left
    // as it was.
    if (handle->transient) {
        VYK_LOG_FD(handle->ffi->errs, "the key handle of a callback belongs to the library");
        return VYK_ERROR_BAD_STATE;
    }
    // Only the handle's own block goes; the keys it refers to stay in their keyrings.
    free(handle);
    return VYK_SUCCESS;
}
// FFI_GUARD_OF would read handle->ffi, which is gone once the handle has been freed, so this
// function takes the guard without a context.
FFI_GUARD

static vyk_result_t
key_data(vyk_key_handle_t handle, bool secret, uint8_t **buf, size_t *buf_len)
{
    if (!handle || !buf || !buf_len) {
        return VYK_ERROR_NULL_POINTER;
    }
    *buf = NULL;
    *buf_len = 0;
    // The caller names the half it wants, so query_key, which prefers the public one, does not fit
    // here. Asking for secret data when only the public half is present ends in
    // VYK_ERROR_NO_SUITABLE_KEY.
    pgp_key_t *key = secret ? handle_current_secret(handle) : handle_current_public(handle);
    if (!key) {
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    // Two passes over the same packets: the first sums the lengths, the second copies. Packets of
    // 51, 20 and 100 bytes give a total of 171 and land at offsets 0, 51 and 71. The key must not
    // change in between, or the copy could overrun the buffer.
    size_t total = 0;
    size_t count = pgp_key_get_rawpacket_count(key);
    for (size_t i = 0; i < count; i++) {
        total += pgp_key_get_rawpacket(key, i)->length;
    }
    // malloc(0) may return NULL, which would look like a failed allocation. A key without packets
    // therefore gets a one-byte buffer and a length of 0. On success the buffer passes to the
    // caller.
    uint8_t *data = (uint8_t *) malloc(total ? total : 1);
    if (!data) {
        VYK_LOG_FD(handle->ffi->errs, "allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    size_t pos = 0;
    for (size_t i = 0; i < count; i++) {
        const pgp_rawpacket_t *pkt = pgp_key_get_rawpacket(key, i);
        memcpy(data + pos, pkt->raw, pkt->length);
        pos += pkt->length;
    }
    *buf = data;
    *buf_len = total;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_get_public_key_data(vyk_key_handle_t handle, uint8_t **buf, size_t *buf_len)
try {
    return key_data(handle, false, buf, buf_len);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_get_secret_key_data(vyk_key_handle_t handle, uint8_t **buf, size_t *buf_len)
try {
    return key_data(handle, true, buf, buf_len);
}
FFI_GUARD_OF(handle)

/* ---------------------------------------------------------------------------
 * Kind, identifiers, algorithm
 * ------------------------------------------------------------------------- */

// Primary or subkey: what pred says of the key; a G10 key does not know which it is.
template <typename P>
static vyk_result_t
key_kind_is(vyk_key_handle_t handle, bool *result, P pred)
{
    return query_key(handle, result, [&](pgp_key_t *key, bool *res) -> vyk_result_t {
        // Returning before pred leaves *res at the false set by query_key. The error is what tells
        // the caller that this false is no answer.
        if (key->format == PGP_KEY_STORE_G10) {
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        *res = pred(key);
        return VYK_SUCCESS;
    });
}

// For a G10 key both this query and vyk_key_is_sub fail, so a failure of one must not be taken as
// a yes from the other.
vyk_result_t
vyk_key_is_primary(vyk_key_handle_t handle, bool *result)
try {
    return key_kind_is(handle, result, pgp_key_is_primary_key);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_is_sub(vyk_key_handle_t handle, bool *result)
try {
    return key_kind_is(handle, result, pgp_key_is_subkey);
}
FFI_GUARD_OF(handle)

// Whether the handle's key has the half that current finds now.
static vyk_result_t
key_have(vyk_key_handle_t handle, pgp_key_t *(*current)(vyk_key_handle_t), bool *result)
{
    // A missing half is an answer here and not an error: a key that has left both keyrings still
    // gives success with false, where query_key would return VYK_ERROR_KEY_NOT_FOUND.
    CHECK_HANDLE_OUT(handle, result);
    *result = current(handle) != NULL;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_key_have_secret(vyk_key_handle_t handle, bool *result)
try {
    vyk_result_t ret = key_have(handle, handle_current_secret, result);
    // The stub test runs only after key_have found the secret half, so the second lookup has a key
    // to hand to pgp_key_is_stub.
    if (!ret && *result) {
        // a GnuPG stub holds no secret
        *result = !pgp_key_is_stub(handle_current_secret(handle));
    }
    return ret;
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_have_public(vyk_key_handle_t handle, bool *result)
try {
    return key_have(handle, handle_current_public, result);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_fprint(vyk_key_handle_t handle, char **fprint)
try {
    return query_key(handle, fprint, [](pgp_key_t *key, char **out) {
        // The length comes from the key because fingerprints differ in size: 20 bytes become 40
        // digits, 16 bytes become 32.
        const pgp_fingerprint_t *fp = pgp_key_get_fp(key);
        return hex_text(fp->fingerprint, fp->length, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_keyid(vyk_key_handle_t handle, char **keyid)
try {
    return query_key(handle, keyid, [](pgp_key_t *key, char **out) {
        return hex_text(pgp_key_get_keyid(key), PGP_KEY_ID_SIZE, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_grip(vyk_key_handle_t handle, char **grip)
try {
    return query_key(handle, grip, [](pgp_key_t *key, char **out) {
        return hex_text(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_primary_grip(vyk_key_handle_t handle, char **grip)
try {
    return query_key(handle, grip, [](pgp_key_t *key, char **out) -> vyk_result_t {
        // A key that is not a subkey gives an error, while a subkey with no recorded primary gives
        // success with a NULL text. Callers have to check both.
        if (!pgp_key_is_subkey(key)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        const uint8_t *pgrip = pgp_key_get_primary_grip(key);
        return pgrip ? hex_text(pgrip, PGP_KEY_GRIP_SIZE, out) : VYK_SUCCESS;
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_alg(vyk_key_handle_t handle, char **alg)
try {
    return query_key(handle, alg, [](pgp_key_t *key, char **out) {
        return name_text(pubkey_alg_to_str(pgp_key_get_alg(key)), out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_bits(vyk_key_handle_t handle, uint32_t *bits)
try {
    return query_key(
      handle, bits, [](pgp_key_t *key, uint32_t *out) { return bits_value(pgp_key_get_bits(key), out); });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_dsa_qbits(vyk_key_handle_t handle, uint32_t *qbits)
try {
    return query_key(handle, qbits, [](pgp_key_t *key, uint32_t *out) {
        // Other algorithms are passed on as 0, which bits_value refuses, so pgp_key_get_dsa_qbits
        // is asked of DSA keys only. An RSA key ends in VYK_ERROR_BAD_PARAMETERS; a DSA key with a
        // 256-bit q answers 256.
        return bits_value(pgp_key_get_alg(key) == PGP_PKA_DSA ? pgp_key_get_dsa_qbits(key) : 0, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_curve(vyk_key_handle_t handle, char **curve)
try {
    return query_key(handle, curve, [](pgp_key_t *key, char **out) -> vyk_result_t {
        const char *name = NULL;
        pgp_curve_t c = pgp_key_get_curve(key);
        // A key without a known curve and a curve without a name end in the same error. name is
        // read only after curve_type_to_str has succeeded.
        if (c == PGP_CURVE_UNKNOWN || !curve_type_to_str(c, &name)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return name_text(name, out);
    });
}
FFI_GUARD_OF(handle)

/* ---------------------------------------------------------------------------
 * Usage, times, validity, revocation
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_key_allows_usage(vyk_key_handle_t handle, const char *usage, bool *result)
try {
    // query_key_value checks the handle and result again, but usage has to be checked here, and
    // *result and handle->ffi are used before that call.
    if (!handle || !usage || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    *result = false;
    uint8_t flag = 0;
    // An unknown usage is an error and not a plain false, so a misspelt word cannot pass for a
    // usage the key forbids.
    if (!str_to_key_flag(usage, &flag)) {
        VYK_LOG_FD(handle->ffi->errs, "unknown key usage: %.32s", usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The cast to bool in query_key_value turns a nonzero mask into true: flags 0x03 with flag
    // 0x02 give 2, hence true.
    return query_key_value(handle, result, [&](pgp_key_t *key) { return pgp_key_get_flags(key) & flag; });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_creation(vyk_key_handle_t handle, uint32_t *result)
try {
    return query_key_value(handle, result, pgp_key_get_creation);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_expiration(vyk_key_handle_t handle, uint32_t *result)
try {
    // This is a period in seconds counted from the creation time, not a date; 0 means the key does
    // not expire. vyk_key_valid_till gives a point in time.
    return query_key_value(handle, result, pgp_key_get_expiration);
}
FFI_GUARD_OF(handle)

// End of the key's validity period as seconds since 1970; UINT64_MAX for none.
static uint64_t
key_expiry_time(const pgp_key_t *key)
{
    uint32_t period = pgp_key_get_expiration(key);
    // The sum is made in 64 bits because it can pass the 32-bit range: 4000000000 + 1000000000 is
    // 5000000000, which would wrap to 705032704 in 32 bits and make the key look long expired.
    return period ? (uint64_t) pgp_key_get_creation(key) + period : UINT64_MAX;
}

// Until when the key is valid (0: not valid now); a subkey no longer than its primary.
static uint64_t
key_valid_till(vyk_ffi_t ffi, const pgp_key_t *key, uint64_t now)
{
    // A key not validated yet counts as not valid; validation is not started from here.
    if (!key->validated || !key->valid || key->revoked) {
        return 0;
    }
    uint64_t till = key_expiry_time(key);
    if (pgp_key_is_subkey(key)) {
        // The primary is looked up in the keyring that holds the subkey. Without it nothing
        // vouches for the subkey, so the subkey is not valid either.
        const pgp_key_t *primary = vyk_key_store_get_primary_key(store_of(ffi, key), key);
        if (!primary) {
            return 0;
        }
        // With now at 1000, a subkey ending at 2000 under a primary ending at 1500 is valid till
        // 1500. A revoked or expired primary returns 0, and the minimum carries that 0 to the
        // subkey.
        till = VYK_MIN(till, key_valid_till(ffi, primary, now));
    }
    // The end itself is excluded: a key whose period ends exactly now gives 0. UINT64_MAX passes
    // through for a key without an end.
    return till > now ? till : 0;
}

vyk_result_t
vyk_key_is_valid(vyk_key_handle_t handle, bool *result)
try {
    // The time is read once and handed down, so a subkey and its primary are judged at the same
    // moment.
    return query_key_value(handle, result, [&](pgp_key_t *key) {
        return key_valid_till(handle->ffi, key, (uint64_t) pgp_time_now()) != 0;
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_valid_till(vyk_key_handle_t handle, uint64_t *result)
try {
    return query_key_value(
      handle, result, [&](pgp_key_t *key) { return key_valid_till(handle->ffi, key, (uint64_t) pgp_time_now()); });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_is_revoked(vyk_key_handle_t handle, bool *result)
try {
    // Reads the flag of this key object alone. Unlike key_valid_till it does not look at the
    // primary of a subkey.
    return query_key_value(handle, result, [](pgp_key_t *key) { return key->revoked; });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_revocation_reason(vyk_key_handle_t handle, char **result)
try {
    return query_key(handle, result, [](pgp_key_t *key, char **out) -> vyk_result_t {
        // Not revoked is an error; revoked without a stated reason is success with a NULL text.
        if (!key->revoked) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return key->revocation.reason ? dup_text(key->revocation.reason, out) : VYK_SUCCESS;
    });
}
FFI_GUARD_OF(handle)

static vyk_result_t
key_revocation_code_is(vyk_key_handle_t handle, pgp_revocation_type_t code, bool *result)
{
    return query_key(handle, result, [&](pgp_key_t *key, bool *res) -> vyk_result_t {
        // The code means something only on a revoked key. The error keeps "not revoked" apart from
        // "revoked for another reason", which is success with false.
        if (!key->revoked) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        *res = key->revocation.code == code;
        return VYK_SUCCESS;
    });
}

vyk_result_t
vyk_key_is_superseded(vyk_key_handle_t handle, bool *result)
try {
    return key_revocation_code_is(handle, PGP_REVOCATION_SUPERSEDED, result);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_is_compromised(vyk_key_handle_t handle, bool *result)
try {
    return key_revocation_code_is(handle, PGP_REVOCATION_COMPROMISED, result);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_is_retired(vyk_key_handle_t handle, bool *result)
try {
    return key_revocation_code_is(handle, PGP_REVOCATION_RETIRED, result);
}
FFI_GUARD_OF(handle)

/* ---------------------------------------------------------------------------
 * Subkeys
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_key_get_subkey_count(vyk_key_handle_t handle, size_t *count)
try {
    return query_key_value(handle, count, pgp_key_get_subkey_count);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_subkey_at(vyk_key_handle_t handle, size_t idx, vyk_key_handle_t *subkey)
try {
    return query_key(handle, subkey, [&](pgp_key_t *key, vyk_key_handle_t *out) -> vyk_result_t {
        // The index is checked before the grip is fetched: with two subkeys, 0 and 1 pass and 2 is
        // refused.
        if (idx >= pgp_key_get_subkey_count(key)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        pgp_key_search_t locator = {};
        locator.type = PGP_KEY_SEARCH_GRIP;
        memcpy(locator.by.grip, pgp_key_get_subkey_grip(key, idx), PGP_KEY_GRIP_SIZE);
        // The search covers both keyrings, so the new handle can have a public and a secret half
        // whichever half key is. If the subkey is in neither, even after the key-request callback,
        // the result is success with *subkey NULL.
        return locate_key(handle->ffi, &locator, out);
    });
}
FFI_GUARD_OF(handle)

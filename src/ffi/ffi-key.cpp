// Exported key handles, user ID and signature handles, their queries, and the identifier iterator.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <json-c/json.h>

#include "base/clock.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "keystore/key-store.h"
#include "base/names.h"
#include "crypto/ec-curves.h"
#include "base/utils.h"

/* ---------------------------------------------------------------------------
 * Helpers
 * ------------------------------------------------------------------------- */

static vyk_result_t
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

static vyk_result_t
dup_text(const char *str, char **out)
{
    *out = strdup(str);
    return *out ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

// The keyring a key object of the handle lives in (the secret one when it is not public).
static vyk_key_store_t *
store_of(vyk_ffi_t ffi, const pgp_key_t *key)
{
    return vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(key)) == key ? ffi->pubring :
                                                                                        ffi->secring;
}

// Runs fn over the key a query reads (public preferred); VYK_ERROR_KEY_NOT_FOUND when the key has
// left the keyrings.
template <typename F>
static vyk_result_t
with_key(vyk_key_handle_t handle, F fn)
{
    pgp_key_t *key = get_key_prefer_public(handle);
    if (!key) {
        VYK_LOG_FD(handle->ffi->errs, "key is not in the keyrings any more");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return fn(key);
}

#define CHECK_HANDLE_OUT(handle, out) \
    do {                              \
        if (!(handle) || !(out)) {    \
            return VYK_ERROR_NULL_POINTER; \
        }                             \
    } while (0)

// The exception guard of a function on a handle that carries its context.
#define FFI_GUARD_OF(h) FFI_GUARD_CTX((h) ? (h)->ffi : NULL)

// A query of a key handle into an out-parameter: null handle or out-parameter gives
// VYK_ERROR_NULL_POINTER, the out-parameter is cleared, then fn(key, out) answers over the key
// the query reads.
template <typename T, typename F>
static vyk_result_t
query_key(vyk_key_handle_t handle, T *out, F fn)
{
    CHECK_HANDLE_OUT(handle, out);
    *out = T();
    return with_key(handle, [&](pgp_key_t *key) -> vyk_result_t { return fn(key, out); });
}

// A query whose answer is value(key), which every key has.
template <typename T, typename F>
static vyk_result_t
query_key_value(vyk_key_handle_t handle, T *out, F value)
{
    return query_key(handle, out, [&](pgp_key_t *key, T *res) -> vyk_result_t {
        *res = (T) value(key);
        return VYK_SUCCESS;
    });
}

// A copy of an algorithm or curve name; VYK_ERROR_BAD_PARAMETERS when it has none.
static vyk_result_t
name_text(const char *name, char **out)
{
    return name ? dup_text(name, out) : VYK_ERROR_BAD_PARAMETERS;
}

// A size in bits; VYK_ERROR_BAD_PARAMETERS when the key has none (0).
static vyk_result_t
bits_value(size_t value, uint32_t *out)
{
    if (!value) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    *out = (uint32_t) value;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Locating
 * ------------------------------------------------------------------------- */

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

// Finds the key in the keyrings; when neither holds it, the caller's key-request callback is
// asked once (for the public key) and the keyrings searched again.
static vyk_result_t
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

vyk_result_t
vyk_locate_key(vyk_ffi_t ffi, const char *identifier_type, const char *identifier, vyk_key_handle_t *handle)
try {
    if (!ffi || !identifier_type || !identifier || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    *handle = NULL;
    pgp_key_search_t locator;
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
    if (handle->transient) {
        VYK_LOG_FD(handle->ffi->errs, "the key handle of a callback belongs to the library");
        return VYK_ERROR_BAD_STATE;
    }
    free(handle);
    return VYK_SUCCESS;
}
FFI_GUARD

static vyk_result_t
key_data(vyk_key_handle_t handle, bool secret, uint8_t **buf, size_t *buf_len)
{
    if (!handle || !buf || !buf_len) {
        return VYK_ERROR_NULL_POINTER;
    }
    *buf = NULL;
    *buf_len = 0;
    pgp_key_t *key = secret ? handle_current_secret(handle) : handle_current_public(handle);
    if (!key) {
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    size_t total = 0;
    size_t count = pgp_key_get_rawpacket_count(key);
    for (size_t i = 0; i < count; i++) {
        total += pgp_key_get_rawpacket(key, i)->length;
    }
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
        if (key->format == PGP_KEY_STORE_G10) {
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        *res = pred(key);
        return VYK_SUCCESS;
    });
}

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
    CHECK_HANDLE_OUT(handle, result);
    *result = current(handle) != NULL;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_key_have_secret(vyk_key_handle_t handle, bool *result)
try {
    vyk_result_t ret = key_have(handle, handle_current_secret, result);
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
    if (!handle || !usage || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    *result = false;
    uint8_t flag = 0;
    if (!str_to_key_flag(usage, &flag)) {
        VYK_LOG_FD(handle->ffi->errs, "unknown key usage: %.32s", usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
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
    return query_key_value(handle, result, pgp_key_get_expiration);
}
FFI_GUARD_OF(handle)

// End of the key's validity period as seconds since 1970; UINT64_MAX for none.
static uint64_t
key_expiry_time(const pgp_key_t *key)
{
    uint32_t period = pgp_key_get_expiration(key);
    return period ? (uint64_t) pgp_key_get_creation(key) + period : UINT64_MAX;
}

// Until when the key is valid (0: not valid now); a subkey no longer than its primary.
static uint64_t
key_valid_till(vyk_ffi_t ffi, const pgp_key_t *key, uint64_t now)
{
    if (!key->validated || !key->valid || key->revoked) {
        return 0;
    }
    uint64_t till = key_expiry_time(key);
    if (pgp_key_is_subkey(key)) {
        const pgp_key_t *primary = vyk_key_store_get_primary_key(store_of(ffi, key), key);
        if (!primary) {
            return 0;
        }
        till = VYK_MIN(till, key_valid_till(ffi, primary, now));
    }
    return till > now ? till : 0;
}

vyk_result_t
vyk_key_is_valid(vyk_key_handle_t handle, bool *result)
try {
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
    return query_key_value(handle, result, [](pgp_key_t *key) { return key->revoked; });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_revocation_reason(vyk_key_handle_t handle, char **result)
try {
    return query_key(handle, result, [](pgp_key_t *key, char **out) -> vyk_result_t {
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
 * User IDs
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_key_get_primary_uid(vyk_key_handle_t handle, char **uid)
try {
    return query_key(handle, uid, [](pgp_key_t *key, char **out) {
        // a validated key names its primary user ID itself (none when it certified none)
        return key_get_uid_at(key, (key->uid0_set || key->validated) ? key->uid0 : 0, out);
    });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_uid_count(vyk_key_handle_t handle, size_t *count)
try {
    return query_key_value(handle, count, pgp_key_get_userid_count);
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_uid_at(vyk_key_handle_t handle, size_t idx, char **uid)
try {
    return query_key(handle, uid, [&](pgp_key_t *key, char **out) { return key_get_uid_at(key, idx, out); });
}
FFI_GUARD_OF(handle)

static void
uid_handle_free(vyk_uid_handle_t uid)
{
    free_userid_pkt(&uid->uid_pkt);
    free(uid);
}

vyk_result_t
vyk_key_get_uid_handle_at(vyk_key_handle_t handle, size_t idx, vyk_uid_handle_t *uid)
try {
    return query_key(handle, uid, [&](pgp_key_t *key, vyk_uid_handle_t *out) -> vyk_result_t {
        if (idx >= pgp_key_get_userid_count(key)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        vyk_uid_handle_t obj = (vyk_uid_handle_t) calloc(1, sizeof(*obj));
        if (!obj) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        obj->ffi = handle->ffi;
        obj->key = key;
        obj->idx = idx;
        obj->secret = store_of(handle->ffi, key) == handle->ffi->secring;
        memcpy(obj->grip, pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE);
        if (!copy_userid_pkt(&obj->uid_pkt, &pgp_key_get_userid(key, idx)->pkt)) {
            uid_handle_free(obj);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        *out = obj;
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(handle)

// The key object of a user ID handle and the user ID's index in it now: the same packet at the
// same place, or else wherever a merge moved it. VYK_ERROR_KEY_NOT_FOUND when the key or the
// user ID is gone.
static vyk_result_t
uid_resolve(vyk_uid_handle_t uid, pgp_key_t **key)
{
    vyk_key_store_t *store = uid->secret ? uid->ffi->secring : uid->ffi->pubring;
    pgp_key_t *      found = vyk_key_store_get_key_by_grip(store, uid->grip);
    if (!found) {
        VYK_LOG_FD(uid->ffi->errs, "key of the user ID is not in the keyring any more");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    size_t count = pgp_key_get_userid_count(found);
    if (uid->idx < count && userid_pkt_equal(&pgp_key_get_userid(found, uid->idx)->pkt, &uid->uid_pkt)) {
        uid->key = found;
        *key = found;
        return VYK_SUCCESS;
    }
    for (size_t i = 0; i < count; i++) {
        if (userid_pkt_equal(&pgp_key_get_userid(found, i)->pkt, &uid->uid_pkt)) {
            uid->idx = i;
            uid->key = found;
            *key = found;
            return VYK_SUCCESS;
        }
    }
    VYK_LOG_FD(uid->ffi->errs, "user ID is not on the key any more");
    return VYK_ERROR_KEY_NOT_FOUND;
}

// A query of a user ID handle, as query_key: fn(key, out) answers over the key object that holds
// the user ID now (uid->idx its index there).
template <typename T, typename F>
static vyk_result_t
query_uid(vyk_uid_handle_t uid, T *out, F fn)
{
    CHECK_HANDLE_OUT(uid, out);
    *out = T();
    pgp_key_t *  key = NULL;
    vyk_result_t ret = uid_resolve(uid, &key);
    return ret ? ret : fn(key, out);
}

vyk_result_t
vyk_uid_is_revoked(vyk_uid_handle_t uid, bool *result)
try {
    return query_uid(uid, result, [&](pgp_key_t *key, bool *out) {
        *out = pgp_key_get_userid_revoke(key, uid->idx) != NULL;
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(uid)

// Index in key's signatures of the idx-th one that follows user ID uid_idx, or the count.
static size_t
nth_subsig(const pgp_key_t *key, uint32_t uid_idx, size_t idx, size_t *matches)
{
    size_t count = pgp_key_get_subsig_count(key);
    size_t n = 0;
    size_t i = 0;
    for (; i < count; i++) {
        if (pgp_key_get_subsig(key, i)->uid != uid_idx) {
            continue;
        }
        if (n++ == idx) {
            break;
        }
    }
    if (matches) {
        *matches = n;
    }
    return i;
}

static size_t
subsig_count(const pgp_key_t *key, uint32_t uid_idx)
{
    size_t n = 0;
    nth_subsig(key, uid_idx, SIZE_MAX, &n);
    return n;
}

static vyk_result_t
signature_handle_new(vyk_ffi_t ffi, pgp_key_t *key, uint32_t uid_idx, size_t idx, vyk_signature_handle_t *sig)
{
    size_t pos = nth_subsig(key, uid_idx, idx, NULL);
    if (pos >= pgp_key_get_subsig_count(key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const pgp_subsig_t *src = pgp_key_get_subsig(key, pos);
    vyk_signature_handle_t obj = (vyk_signature_handle_t) calloc(1, sizeof(*obj));
    pgp_subsig_t *         copy = (pgp_subsig_t *) calloc(1, sizeof(*copy));
    if (!obj || !copy || !copy_signature_packet(&copy->sig, &src->sig)) {
        free(obj);
        free(copy);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    copy->uid = src->uid;
    copy->trustlevel = src->trustlevel;
    copy->trustamount = src->trustamount;
    copy->key_flags = src->key_flags;
    obj->ffi = ffi;
    obj->key = key;
    obj->sig = copy;
    obj->own_sig = true;
    *sig = obj;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_uid_get_signature_count(vyk_uid_handle_t uid, size_t *count)
try {
    return query_uid(uid, count, [&](pgp_key_t *key, size_t *out) {
        *out = subsig_count(key, (uint32_t) uid->idx);
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(uid)

vyk_result_t
vyk_uid_get_signature_at(vyk_uid_handle_t uid, size_t idx, vyk_signature_handle_t *sig)
try {
    return query_uid(uid, sig, [&](pgp_key_t *key, vyk_signature_handle_t *out) {
        return signature_handle_new(uid->ffi, key, (uint32_t) uid->idx, idx, out);
    });
}
FFI_GUARD_OF(uid)

vyk_result_t
vyk_uid_handle_destroy(vyk_uid_handle_t uid)
try {
    if (uid) {
        uid_handle_free(uid);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Signatures
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_key_get_signature_count(vyk_key_handle_t handle, size_t *count)
try {
    return query_key_value(handle, count, [](pgp_key_t *key) { return subsig_count(key, PGP_UID_NONE); });
}
FFI_GUARD_OF(handle)

vyk_result_t
vyk_key_get_signature_at(vyk_key_handle_t handle, size_t idx, vyk_signature_handle_t *sig)
try {
    return query_key(handle, sig, [&](pgp_key_t *key, vyk_signature_handle_t *out) {
        return signature_handle_new(handle->ffi, key, PGP_UID_NONE, idx, out);
    });
}
FFI_GUARD_OF(handle)

// A query of a signature handle, as query_key: fn(signature, out) answers over the handle's
// signature; VYK_ERROR_BAD_PARAMETERS for a handle without one.
template <typename T, typename F>
static vyk_result_t
query_sig(vyk_signature_handle_t sig, T *out, F fn)
{
    CHECK_HANDLE_OUT(sig, out);
    *out = T();
    if (!sig->sig) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return fn(&sig->sig->sig, out);
}

vyk_result_t
vyk_signature_get_alg(vyk_signature_handle_t sig, char **alg)
try {
    return query_sig(
      sig, alg, [](pgp_signature_t *s, char **out) { return name_text(pubkey_alg_to_str(s->palg), out); });
}
FFI_GUARD_OF(sig)

vyk_result_t
vyk_signature_get_hash_alg(vyk_signature_handle_t sig, char **alg)
try {
    return query_sig(
      sig, alg, [](pgp_signature_t *s, char **out) { return name_text(hash_alg_to_str(s->halg), out); });
}
FFI_GUARD_OF(sig)

vyk_result_t
vyk_signature_get_creation(vyk_signature_handle_t sig, uint32_t *create)
try {
    return query_sig(sig, create, [](pgp_signature_t *s, uint32_t *out) {
        *out = signature_get_creation(s);
        return VYK_SUCCESS;
    });
}
FFI_GUARD_OF(sig)

vyk_result_t
vyk_signature_get_keyid(vyk_signature_handle_t sig, char **result)
try {
    return query_sig(sig, result, [](pgp_signature_t *s, char **out) -> vyk_result_t {
        uint8_t keyid[PGP_KEY_ID_SIZE];
        if (!signature_get_keyid(s, keyid)) {
            return VYK_SUCCESS;
        }
        return hex_text(keyid, PGP_KEY_ID_SIZE, out);
    });
}
FFI_GUARD_OF(sig)

vyk_result_t
vyk_signature_get_signer(vyk_signature_handle_t sig, vyk_key_handle_t *key)
try {
    return query_sig(sig, key, [&](pgp_signature_t *s, vyk_key_handle_t *out) -> vyk_result_t {
        // the hashed issuer fingerprint names the signer; a key ID may be shared by other keys
        pgp_key_search_t locator = {};
        locator.type = PGP_KEY_SEARCH_FINGERPRINT;
        if (!signature_get_keyfp(s, &locator.by.fingerprint)) {
            locator.type = PGP_KEY_SEARCH_KEYID;
            if (!signature_get_keyid(s, locator.by.keyid)) {
                return VYK_SUCCESS;
            }
        }
        return locate_key(sig->ffi, &locator, out);
    });
}
FFI_GUARD_OF(sig)

vyk_result_t
vyk_signature_handle_destroy(vyk_signature_handle_t sig)
try {
    if (!sig) {
        return VYK_SUCCESS;
    }
    if (sig->own_sig && sig->sig) {
        pgp_subsig_free_data(sig->sig);
        free(sig->sig);
    }
    free(sig);
    return VYK_SUCCESS;
}
FFI_GUARD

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
        if (idx >= pgp_key_get_subkey_count(key)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        pgp_key_search_t locator = {};
        locator.type = PGP_KEY_SEARCH_GRIP;
        memcpy(locator.by.grip, pgp_key_get_subkey_grip(key, idx), PGP_KEY_GRIP_SIZE);
        return locate_key(handle->ffi, &locator, out);
    });
}
FFI_GUARD_OF(handle)

/* ---------------------------------------------------------------------------
 * Identifier iterator
 * ------------------------------------------------------------------------- */

// Moves to the first key at or after position it->keyidx of the current store (and then of the
// secret keyring) that has an item; finishes the iterator when there is none.
static void
iterator_settle(vyk_identifier_iterator_t it)
{
    while (it->store) {
        size_t count = vyk_key_store_get_key_count(it->store);
        for (; it->keyidx < count; it->keyidx++) {
            it->keyp = vyk_key_store_get_key(it->store, it->keyidx);
            if (it->type != PGP_KEY_SEARCH_USERID) {
                return;
            }
            if (it->uididx < pgp_key_get_userid_count(it->keyp)) {
                return;
            }
            it->uididx = 0;
        }
        it->store = it->store == it->ffi->pubring ? it->ffi->secring : NULL;
        it->keyidx = 0;
        it->uididx = 0;
        it->keyp = NULL;
    }
}

static void
iterator_advance(vyk_identifier_iterator_t it)
{
    if (it->type == PGP_KEY_SEARCH_USERID) {
        it->uididx++;
    } else {
        it->keyidx++;
    }
    iterator_settle(it);
}

// Text of the current item into it->buf.
static vyk_result_t
iterator_text(vyk_identifier_iterator_t it)
{
    const pgp_key_t *key = it->keyp;
    bool             ok = false;
    switch (it->type) {
    case PGP_KEY_SEARCH_KEYID:
        ok = vyk_hex_encode(pgp_key_get_keyid(key), PGP_KEY_ID_SIZE, it->buf, sizeof(it->buf), VYK_HEX_UPPERCASE);
        break;
    case PGP_KEY_SEARCH_FINGERPRINT: {
        const pgp_fingerprint_t *fp = pgp_key_get_fp(key);
        ok = vyk_hex_encode(fp->fingerprint, fp->length, it->buf, sizeof(it->buf), VYK_HEX_UPPERCASE);
        break;
    }
    case PGP_KEY_SEARCH_GRIP:
        ok = vyk_hex_encode(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE, it->buf, sizeof(it->buf), VYK_HEX_UPPERCASE);
        break;
    case PGP_KEY_SEARCH_USERID: {
        const pgp_userid_t *uid = pgp_key_get_userid(key, it->uididx);
        const char *        str = uid && uid->str ? uid->str : "";
        if (strlen(str) < sizeof(it->buf)) {
            strcpy(it->buf, str);
            ok = true;
        }
        break;
    }
    default:
        break;
    }
    return ok ? VYK_SUCCESS : VYK_ERROR_GENERIC;
}

vyk_result_t
vyk_identifier_iterator_create(vyk_ffi_t ffi, vyk_identifier_iterator_t *it, const char *identifier_type)
try {
    if (!ffi || !it || !identifier_type) {
        return VYK_ERROR_NULL_POINTER;
    }
    *it = NULL;
    pgp_key_search_type_t type = identifier_type_from_str(identifier_type);
    if (type == PGP_KEY_SEARCH_UNKNOWN) {
        VYK_LOG_FD(ffi->errs, "Invalid identifier type: %.64s", identifier_type);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_identifier_iterator_t obj = (vyk_identifier_iterator_t) calloc(1, sizeof(*obj));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->tbl = json_object_new_object();
    if (!obj->tbl) {
        free(obj);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    obj->type = type;
    obj->store = ffi->pubring;
    iterator_settle(obj);
    *it = obj;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_identifier_iterator_next(vyk_identifier_iterator_t it, const char **identifier)
try {
    if (!it || !identifier) {
        return VYK_ERROR_NULL_POINTER;
    }
    *identifier = NULL;
    while (it->store) {
        vyk_result_t ret = iterator_text(it);
        if (ret) {
            VYK_LOG_FD(it->ffi->errs, "identifier does not fit");
            iterator_advance(it);
            return ret;
        }
        iterator_advance(it);
        if (json_object_object_get_ex(it->tbl, it->buf, NULL)) {
            continue;
        }
        json_object *mark = json_object_new_boolean(true);
        if (!mark || json_object_object_add(it->tbl, it->buf, mark)) {
            json_object_put(mark);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        *identifier = it->buf;
        return VYK_SUCCESS;
    }
    return VYK_SUCCESS;
}
FFI_GUARD_OF(it)

vyk_result_t
vyk_identifier_iterator_destroy(vyk_identifier_iterator_t it)
try {
    if (it) {
        json_object_put(it->tbl);
        free(it);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

// Exported signature handles: the signatures of a key and their queries (algorithm, hash,
// creation, signer).
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-query.h"
#include "ffi/ffi-signature.h"
#include "base/names.h"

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
        // n counts the matches, including the one found, while i holds its position among all
        // signatures. If three signatures belong to the key, user ID 0 and the key, asking for idx
        // 1 of the key skips position 1 and returns 2, with n equal to 2.
        if (n++ == idx) {
            break;
        }
    }
    if (matches) {
        *matches = n;
    }
    return i;
}

size_t
subsig_count(const pgp_key_t *key, uint32_t uid_idx)
{
    size_t n = 0;
    // No match can have the index SIZE_MAX, so the walk never stops early and n ends as the full
    // count.
    nth_subsig(key, uid_idx, SIZE_MAX, &n);
    return n;
}

vyk_result_t
signature_handle_new(vyk_ffi_t ffi, pgp_key_t *key, uint32_t uid_idx, size_t idx, vyk_signature_handle_t *sig)
{
    size_t pos = nth_subsig(key, uid_idx, idx, NULL);
    // A position equal to the count means that nothing matched; a key without signatures ends here
    // too, as both are 0.
    if (pos >= pgp_key_get_subsig_count(key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const pgp_subsig_t *src = pgp_key_get_subsig(key, pos);
    vyk_signature_handle_t obj = (vyk_signature_handle_t) calloc(1, sizeof(*obj));
    pgp_subsig_t *         copy = (pgp_subsig_t *) calloc(1, sizeof(*copy));
    // One branch serves all three failures: free accepts null, so it releases whichever block was
    // obtained, and *sig has not been written yet.
    if (!obj || !copy || !copy_signature_packet(&copy->sig, &src->sig)) {
        free(obj);
        free(copy);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Only these fields are carried over beside the packet; whatever else the structure holds
    // stays zero from calloc.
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
vyk_key_get_signature_count(vyk_key_handle_t handle, size_t *count)
try {
    return query_key_value(handle, count, [](pgp_key_t *key) { return subsig_count(key, PGP_UID_NONE); });
}
// The body is a function-level try block, so this macro has to supply its handlers and must
// directly follow the closing brace.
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
    // The output is reset before the signature is looked at, so a query that finds nothing leaves
    // null or zero there instead of the caller's old value.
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
        // A signature that names no key ID is not an error: the caller gets VYK_SUCCESS and the
        // null string that query_sig stored.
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
            // The search type has to change together with the field that is filled, or the key ID
            // would be searched for as a fingerprint.
            locator.type = PGP_KEY_SEARCH_KEYID;
            if (!signature_get_keyid(s, locator.by.keyid)) {
                // With neither identifier present the answer is success with a null handle, so
                // callers must test the handle as well as the result.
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
    // A signature the handle does not own is left alone. For an owned one the contents go first,
    // then the structure that points to them.
    if (sig->own_sig && sig->sig) {
        pgp_subsig_free_data(sig->sig);
        free(sig->sig);
    }
    free(sig);
    return VYK_SUCCESS;
}
// This guard takes no handle, unlike the others here, because sig may already be freed when it
// runs.
FFI_GUARD

// The exported identifier iterator: the distinct key IDs, fingerprints, grips or user IDs of both
// keyrings.
#include <stdlib.h>
#include <string.h>
#include <json-c/json.h>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-query.h"
#include "keystore/key-store.h"
#include "base/utils.h"

// Moves to the first key at or after position it->keyidx of the current store (and then of the
// secret keyring) that has an item; finishes the iterator when there is none.
static void
iterator_settle(vyk_identifier_iterator_t it)
{
    // On return, either it->store and it->keyp name a key that has the wanted item, or it->store
    // is null and the iteration is over. Both loops resume from the stored indexes, so a call made
    // on a valid position changes nothing.
    while (it->store) {
        size_t count = vyk_key_store_get_key_count(it->store);
        for (; it->keyidx < count; it->keyidx++) {
            // The pointer is kept in the iterator and read by the next call for an identifier, so
            // the key must still be in its keyring by then.
            it->keyp = vyk_key_store_get_key(it->store, it->keyidx);
            if (it->type != PGP_KEY_SEARCH_USERID) {
                return;
            }
            // A key counts only while uididx is below its number of user IDs: with two user IDs, 0
            // and 1 stop here and 2 moves on to the next key.
            if (it->uididx < pgp_key_get_userid_count(it->keyp)) {
                return;
            }
            // The next key starts at its first user ID; a leftover index would skip some of its
            // user IDs.
            it->uididx = 0;
        }
        // The order is public keyring, secret keyring, null. The indexes restart because they
        // count within one store.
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
        // The strict comparison leaves room for the terminating null; a longer user ID is reported
        // as an error, not cut short.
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
    // The table holds the texts already handed out, as keys, and lives as long as the iterator.
    obj->tbl = json_object_new_object();
    if (!obj->tbl) {
        free(obj);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    obj->type = type;
    obj->store = ffi->pubring;
    // Settling now makes the first call ready to read an item. With two empty keyrings the store
    // becomes null here, and creation still succeeds.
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
            // The position moves on even after a failure, so the next call goes on with the
            // following item and does not fail on this one again.
            iterator_advance(it);
            return ret;
        }
        iterator_advance(it);
        // Advancing leaves it->buf alone, so it still holds the text just made. With A and B in
        // the public keyring and A in the secret one, the calls give A, B and then null.
        if (json_object_object_get_ex(it->tbl, it->buf, NULL)) {
            continue;
        }
        json_object *mark = json_object_new_boolean(true);
        if (!mark || json_object_object_add(it->tbl, it->buf, mark)) {
            json_object_put(mark);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        *identifier = it->buf;
        // The string lies inside the iterator: the next call overwrites it and destroying the
        // iterator frees it.
        return VYK_SUCCESS;
    }
    // The end is no error: the result is success with *identifier left null.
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

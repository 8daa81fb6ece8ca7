// The context's key provider (keyrings, then the caller's key-request callback) and password
// provider (the caller's password callback).
#include <string.h>
#include "ffi/ffi-types.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-locator.h"
#include "base/logging.h"
#include "keystore/key-store.h"
#include "base/utils.h"

bool
ffi_in_callback(vyk_ffi_t ffi, const char *what)
{
    if (!ffi->callback_depth) {
        return false;
    }
    VYK_LOG_FD(ffi->errs, "cannot %s from inside a callback of the context", what);
    return true;
}

// The first key of the asked kind in the keyring that matches the search and that the request
// takes; *seen tells whether any key of that kind matched at all.
static pgp_key_t *
find_key_in(vyk_ffi_t ffi, const pgp_key_request_ctx_t *req, bool *seen)
{
    vyk_key_store_t *store = req->secret ? ffi->secring : ffi->pubring;
    *seen = false;
    for (pgp_key_t *key = vyk_key_store_search(store, &req->search, NULL); key;
         key = vyk_key_store_search(store, &req->search, key)) {
        *seen = true;
        // without an accept test the first match answers, whatever its kind, as it always did
        if (!req->accept || pgp_key_request_takes(req, key)) {
            return key;
        }
    }
    return NULL;
}

// The keyrings, then the caller's key-request callback when the keyring holds no key for the
// search at all (a key it holds that the request does not take is no reason to ask).
static pgp_key_t *
find_requested_key(vyk_ffi_t ffi, const pgp_key_request_ctx_t *req, bool try_key_provider)
{
    bool       seen = false;
    pgp_key_t *key = find_key_in(ffi, req, &seen);
    // a callback that looks up a missing key itself is not asked again: that would recurse
    if (key || seen || !ffi->getkeycb || !try_key_provider || ffi->callback_depth) {
        return key;
    }
    char identifier[1 + MAX_ID_LENGTH];
    const char *identifier_type = NULL;
    if (!locator_to_str(&req->search, &identifier_type, identifier, sizeof(identifier))) {
        return NULL;
    }
    {
        ffi_callback_scope scope(ffi);
        ffi->getkeycb(ffi, ffi->getkeycb_ctx, identifier_type, identifier, req->secret);
    }
    return find_key_in(ffi, req, &seen);
}

pgp_key_t *
find_key(vyk_ffi_t ffi, const pgp_key_search_t *search, key_type_t key_type, bool try_key_provider)
{
    if (!ffi || !search || (key_type != KEY_TYPE_PUBLIC && key_type != KEY_TYPE_SECRET)) {
        return NULL;
    }
    pgp_key_request_ctx_t req = {};
    req.search = *search;
    req.secret = key_type == KEY_TYPE_SECRET;
    return find_requested_key(ffi, &req, try_key_provider);
}

pgp_key_t *
ffi_key_provider(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    vyk_ffi_t ffi = (vyk_ffi_t) userdata;
    if (!ctx || !ffi) {
        return NULL;
    }
    return find_requested_key(ffi, ctx, true);
}

const char *
operation_description(uint8_t op)
{
    switch (op) {
    case PGP_OP_ADD_SUBKEY:
        return "add subkey";
    case PGP_OP_SIGN:
        return "sign";
    case PGP_OP_DECRYPT:
        return "decrypt";
    case PGP_OP_UNLOCK:
        return "unlock";
    case PGP_OP_PROTECT:
        return "protect";
    case PGP_OP_UNPROTECT:
        return "unprotect";
    case PGP_OP_DECRYPT_SYM:
        return "decrypt (symmetric)";
    case PGP_OP_ENCRYPT_SYM:
        return "encrypt (symmetric)";
    case PGP_OP_ADD_USERID:
        return "add userid";
    default:
        return "unknown";
    }
}

bool
vyk_password_cb_bounce(const pgp_password_ctx_t *ctx, char *password, size_t password_size, void *userdata)
{
    vyk_ffi_t ffi = (vyk_ffi_t) userdata;
    if (!ffi || !ffi->getpasscb || !ctx || !password || !password_size ||
        password_size > MAX_PASSWORD_LENGTH) {
        return false;
    }
    if (ffi->callback_depth) {
        VYK_LOG_FD(ffi->errs, "password asked for from inside a callback of the context: refused");
        return false;
    }
    // The key of the request, for the length of the callback only.
    vyk_key_handle_st handle = {};
    handle.ffi = ffi;
    handle.sec = (pgp_key_t *) ctx->key;
    handle.transient = true;

    // The callback writes into a buffer of ours, wiped whatever happens; only a password that
    // ends inside the buffer is passed on.
    secure_buf<MAX_PASSWORD_LENGTH> buf;
    bool ok;
    {
        ffi_callback_scope scope(ffi);
        ok = ffi->getpasscb(ffi,
                            ffi->getpasscb_ctx,
                            ctx->key ? &handle : NULL,
                            operation_description(ctx->op),
                            (char *) buf.data,
                            password_size);
    }
    if (!ok) {
        return false;
    }
    const uint8_t *end = (const uint8_t *) memchr(buf.data, 0, password_size);
    if (!end) {
        VYK_LOG_FD(ffi->errs, "password callback wrote no terminating zero into %zu bytes", password_size);
        return false;
    }
    memcpy(password, buf.data, (size_t)(end - buf.data) + 1);
    return true;
}

// Exported library context: creation, destruction, log stream and the caller's callbacks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-key-handle.h"
#include "keystore/key-store.h"

// Builds and tears down the library context and lets the caller change its log stream, flags and
// callbacks. The context owns its log stream: it starts as stderr, and each replacement is opened
// before the old one is closed here, where stdout and stderr are left open because they belong to
// the process. Internal providers get the context itself as user data, while the caller's
// callbacks are stored beside them and may be changed at any time. Destroying the context or
// changing its flags is refused while one of its callbacks is running.
static void
close_log_stream(FILE *fp)
{
    if (fp && fp != stdout && fp != stderr) {
        fclose(fp);
    }
}

// Also used by vyk_ffi_create on a half-built context, where members not yet reached are still
// zero. Whatever is released here has to cope with that zeroed state.
static void
ffi_free(vyk_ffi_t ffi)
{
    close_log_stream(ffi->errs);
    vyk_key_store_free(ffi->pubring);
    vyk_key_store_free(ffi->secring);
    rng_destroy(&ffi->rng);
    free(ffi);
}

vyk_result_t
vyk_ffi_create(vyk_ffi_t *ffi, const char *pub_format, const char *sec_format)
try {
    if (!ffi || !pub_format || !sec_format) {
        return VYK_ERROR_NULL_POINTER;
    }
    *ffi = NULL;
    // Both names are resolved before anything is allocated, so a bad format needs no cleanup. If
    // both are unknown, the log names the public one.
    pgp_key_store_format_t pub_fmt = key_store_format_from_str(pub_format);
    pgp_key_store_format_t sec_fmt = key_store_format_from_str(sec_format);
    if (pub_fmt == PGP_KEY_STORE_UNKNOWN || sec_fmt == PGP_KEY_STORE_UNKNOWN) {
        VYK_LOG("invalid key store format: %s", pub_fmt == PGP_KEY_STORE_UNKNOWN ? pub_format : sec_format);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Zeroed memory matters: it leaves the caller's callbacks and the flags unset, and lets
    // ffi_free run before all members are filled.
    vyk_ffi_t ob = (vyk_ffi_t) calloc(1, sizeof(*ob));
    if (!ob) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ob->errs = stderr;
    ob->pubring = vyk_key_store_new(pub_fmt, "");
    // The secret ring is tried only once the public one exists, so the single null test below
    // covers a failure of either.
    ob->secring = ob->pubring ? vyk_key_store_new(sec_fmt, "") : NULL;
    if (!ob->secring) {
        ffi_free(ob);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ob->key_provider.callback = ffi_key_provider;
    ob->key_provider.userdata = ob;
    ob->pass_provider.callback = vyk_password_cb_bounce;
    ob->pass_provider.userdata = ob;
    if (!rng_init(&ob->rng, RNG_DRBG)) {
        ffi_free(ob);
        return VYK_ERROR_RNG;
    }
    *ffi = ob;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_ffi_destroy(vyk_ffi_t ffi)
try {
    if (!ffi) {
        return VYK_SUCCESS;
    }
    // The operation that invoked the callback still uses the context after the callback returns,
    // so freeing it now would pull it away from under that operation.
    if (ffi_in_callback(ffi, "destroy the context")) {
        return VYK_ERROR_BAD_STATE;
    }
    ffi_free(ffi);
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_ffi_set_log_fd(vyk_ffi_t ffi, int fd)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The context writes to and later closes its own duplicate; the caller's descriptor (which
    // may well be standard error) stays open.
    int own = dup(fd);
    if (own < 0) {
        VYK_LOG_FD(ffi->errs, "failed to duplicate log descriptor %d", fd);
        return VYK_ERROR_ACCESS;
    }
    FILE *errs = fdopen(own, "a");
    if (!errs) {
        // When fdopen fails it does not take over the descriptor, so the duplicate has to be
        // closed by hand.
        close(own);
        VYK_LOG_FD(ffi->errs, "failed to open log descriptor %d", fd);
        return VYK_ERROR_ACCESS;
    }
    // The old stream goes last: until the new one is open, failures are still reported to it and
    // the context keeps a working log.
    close_log_stream(ffi->errs);
    ffi->errs = errs;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_ffi_set_log_callback(vyk_ffi_t ffi, vyk_log_cb *cb, void *app_ctx)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    // A null callback skips the stream creation, which puts the log back on stderr.
    FILE *errs = stderr;
    if (cb && !(errs = vyk_log_callback_stream(cb, app_ctx))) {
        VYK_LOG_FD(ffi->errs, "failed to make the log callback stream");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    close_log_stream(ffi->errs);
    ffi->errs = errs;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_ffi_set_flags(vyk_ffi_t ffi, uint32_t flags)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (flags & ~VYK_FFI_ACCEPT_WEAK_HASHES) {
        VYK_LOG_FD(ffi->errs, "unknown context flags 0x%x", (unsigned) flags);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // keys are validated again below, which an operation running the callback may be reading
    if (ffi_in_callback(ffi, "change the context flags")) {
        return VYK_ERROR_BAD_STATE;
    }
    // Messages logged while the keys are validated again go to this context's stream for the rest
    // of the scope.
    vyk_log_redirect to_context(&ffi->errs);
    const bool       accept = flags & VYK_FFI_ACCEPT_WEAK_HASHES;
    vyk_key_store_set_accept_weak_hashes(ffi->pubring, accept);
    vyk_key_store_set_accept_weak_hashes(ffi->secring, accept);
    ffi->flags = flags;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_ffi_set_key_provider(vyk_ffi_t ffi, vyk_get_key_cb *getkeycb, void *getkeycb_ctx)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Just the pointers are stored, so whatever getkeycb_ctx points to must stay valid for as long
    // as the callback is set.
    ffi->getkeycb = getkeycb;
    ffi->getkeycb_ctx = getkeycb_ctx;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_ffi_set_pass_provider(vyk_ffi_t ffi, vyk_password_cb *getpasscb, void *getpasscb_ctx)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    ffi->getpasscb = getpasscb;
    ffi->getpasscb_ctx = getpasscb_ctx;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

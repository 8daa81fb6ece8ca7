// The operation context: defaults, passwords turned into keys, release.
#include <stdlib.h>
#include <string.h>
#include <new>
#include "message/op-context.h"
#include "base/utils.h"

// Prepares and tears down the context that carries an operation's settings, and builds the handler
// that points to it. vyk_ctx_init must run first, because the other functions rely on its zeroed
// lists and pointers. Passwords enter as text but are stored as derived keys, and these are wiped
// before their memory is given back.
void
vyk_ctx_init(vyk_ctx_t *ctx, rng_t *rng)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->rng = rng;
    ctx->ealg = PGP_SA_AES_256;
    ctx->holdback = VYK_CTX_DEFAULT_HOLDBACK;
}

void
vyk_ctx_clear_passwords(vyk_ctx_t *ctx)
{
    for (list_item *it = list_front(ctx->passwords); it; it = list_next(it)) {
        // Has to happen before list_destroy, after which the entries can no longer be reached.
        pgp_forget(it, sizeof(vyk_symmetric_pass_info_t));
    }
    list_destroy(&ctx->passwords);
}

void
vyk_ctx_free(vyk_ctx_t *ctx)
{
    free(ctx->filename);
    ctx->filename = NULL;
    list_destroy(&ctx->recipients);
    list_destroy(&ctx->signers);
    vyk_ctx_clear_passwords(ctx);
    pgp_forget(&ctx->given_key, sizeof(ctx->given_key));
    pgp_forget(&ctx->used_key, sizeof(ctx->used_key));
}

rng_t *
vyk_ctx_rng_handle(const vyk_ctx_t *ctx)
{
    return ctx->rng;
}

vyk_result_t
vyk_ctx_add_encryption_password(vyk_ctx_t *    ctx,
                                const char *   password,
                                pgp_hash_alg_t halg,
                                pgp_symm_alg_t ealg,
                                int            iterations)
{
    if (!ctx || !password) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (iterations < 0) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_symmetric_pass_info_t info;
    memset(&info, 0, sizeof(info));
    info.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    info.s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
    info.s2k.hash_alg = halg;
    // Each password gets its own random salt, so adding the same text twice gives unrelated keys.
    // Without a generator nothing is added.
    if (!ctx->rng || !rng_get_data(ctx->rng, info.s2k.salt, sizeof(info.s2k.salt))) {
        VYK_LOG("failed to generate salt");
        return VYK_ERROR_GENERIC;
    }
    size_t iters = (size_t) iterations;
    if (!iters) {
        iters = pgp_s2k_compute_iters(halg, 150, 10);
    }
    if (!iters) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The derivation below takes its count from this struct, so the encoded value must be stored
    // first.
    info.s2k.iterations = pgp_s2k_encode_iterations(iters);
    info.s2k_cipher = ealg;
    // Fills the whole key array whatever the cipher's key size.
    if (!pgp_s2k_derive_key(&info.s2k, password, info.key, sizeof(info.key))) {
        pgp_forget(&info, sizeof(info));
        return VYK_ERROR_GENERIC;
    }
    bool added = list_append(&ctx->passwords, &info, sizeof(info)) != NULL;
    // The list has its own copy by now; this wipes the one on the stack, whether or not the append
    // succeeded.
    pgp_forget(&info, sizeof(info));
    return added ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

// Returned by value and owning nothing: the context and providers must outlive the handler.
// Zeroing first leaves no field undefined.
pgp_write_handler_t
pgp_write_handler(pgp_password_provider_t *pass_provider,
                  vyk_ctx_t *              ctx,
                  void *                   param,
                  pgp_key_provider_t *     key_provider)
{
    pgp_write_handler_t handler;
    memset(&handler, 0, sizeof(handler));
    handler.password_provider = pass_provider;
    handler.ctx = ctx;
    handler.param = param;
    handler.key_provider = key_provider;
    return handler;
}

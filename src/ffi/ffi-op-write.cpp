// What the sign and encrypt operations share: hash, compression and file name setters, choosing
// a signing key, and running the operation through the message writer.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-op.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "message/writer.h"
#include "crypto/hash.h"
#include "base/names.h"
#include "base/utils.h"
#include "key/key-select.h"
#include "key/policy.h"

#define FFI_LOG(ffi, ...) VYK_LOG_FD((ffi)->errs, __VA_ARGS__)

vyk_result_t
parse_sign_hash(vyk_ffi_t ffi, const char *hash, pgp_hash_alg_t *halg)
{
    if (!str_to_hash_alg(hash, halg)) {
        FFI_LOG(ffi, "Invalid hash: %s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // a checksum or a broken hash makes no signature
    if (!pgp_sig_hash_usable(*halg)) {
        FFI_LOG(ffi, "Hash %s cannot be used for signing", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t
op_set_hash(vyk_op_sign_st *op, const char *hash)
{
    if (!op || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    return parse_sign_hash(op->ffi, hash, &op->vykctx.halg);
}

vyk_result_t
op_set_compression(vyk_op_sign_st *op, const char *compression, int level)
{
    if (!op || !compression) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_compression_type_t zalg = PGP_C_UNKNOWN;
    if (!str_to_compression_alg(compression, &zalg)) {
        FFI_LOG(op->ffi, "Invalid compression: %s", compression);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->vykctx.zalg = (int) zalg;
    op->vykctx.zlevel = level;
    return VYK_SUCCESS;
}

vyk_result_t
op_set_file_name(vyk_op_sign_st *op, const char *filename)
{
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    char *copy = NULL;
    if (filename && !(copy = strdup(filename))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    free(op->vykctx.filename);
    op->vykctx.filename = copy;
    return VYK_SUCCESS;
}

// Chooses the secret signing key of a handle: the key or its newest usable signing subkey, whose
// secret half comes from the secret keyring or the key provider.
vyk_result_t
op_add_signature(vyk_op_sign_st *op, vyk_key_handle_t handle, vyk_op_sign_signature_t *sig)
{
    if (!op || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (sig) {
        *sig = NULL;
    }
    // why no key or subkey qualifies is the caller's to read in the context's log
    vyk_log_redirect to_context(&op->ffi->errs);
    pgp_key_t *      key = get_key_prefer_public(handle);
    if (!key) {
        FFI_LOG(op->ffi, "signing key not found");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    pgp_key_t *signkey = find_suitable_key(PGP_OP_SIGN, key, &op->ffi->key_provider, PGP_KF_SIGN);
    if (signkey && !pgp_key_is_secret(signkey)) {
        pgp_key_request_ctx_t ctx = {};
        ctx.op = PGP_OP_SIGN;
        ctx.secret = true;
        ctx.search.type = PGP_KEY_SEARCH_GRIP;
        memcpy(ctx.search.by.grip, pgp_key_get_grip(signkey), PGP_KEY_GRIP_SIZE);
        signkey = pgp_request_key(&op->ffi->key_provider, &ctx);
    }
    if (!signkey) {
        FFI_LOG(op->ffi, "no secret key usable for signing");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    op->signatures.emplace_back();
    vyk_op_sign_signature_st &rec = op->signatures.back();
    memset(&rec, 0, sizeof(rec));
    rec.ffi = op->ffi;
    rec.fp = *pgp_key_get_fp(signkey);
    if (sig) {
        *sig = &rec;
    }
    return VYK_SUCCESS;
}

// Finds the operation's keys again and fills the context's signers and recipients.
static vyk_result_t
op_resolve_keys(vyk_op_sign_st *op)
{
    vyk_ctx_t *ctx = &op->vykctx;
    list_destroy(&ctx->signers);
    list_destroy(&ctx->recipients);
    for (auto &rec : op->signatures) {
        pgp_key_search_t search = {};
        search.type = PGP_KEY_SEARCH_FINGERPRINT;
        search.by.fingerprint = rec.fp;
        pgp_key_t *key = find_key(op->ffi, &search, KEY_TYPE_SECRET, true);
        if (!key) {
            FFI_LOG(op->ffi, "signing key is not available any more");
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        // checked again at the time of use: it may have expired or been revoked since
        pgp_key_t *pub = find_key(op->ffi, &search, KEY_TYPE_PUBLIC, false);
        pgp_key_t *check = pub ? pub : key;
        if (find_suitable_key(PGP_OP_SIGN, check, NULL, PGP_KF_SIGN) != check) {
            FFI_LOG(op->ffi, "signing key is not usable now");
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        vyk_signer_info_t signer = {};
        signer.key = key;
        signer.halg = rec.hash_set ? rec.signer.halg : ctx->halg;
        signer.sigcreate = rec.create_set ? rec.signer.sigcreate : ctx->sigcreate;
        signer.sigexpire = rec.expiry_set ? rec.signer.sigexpire : ctx->sigexpire;
        if (!list_append(&ctx->signers, &signer, sizeof(signer))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    for (auto &fp : op->recipients) {
        pgp_key_search_t search = {};
        search.type = PGP_KEY_SEARCH_FINGERPRINT;
        search.by.fingerprint = fp;
        pgp_key_t *key = find_key(op->ffi, &search, KEY_TYPE_PUBLIC, true);
        if (!key) {
            key = find_key(op->ffi, &search, KEY_TYPE_SECRET, false);
        }
        if (!key) {
            FFI_LOG(op->ffi, "recipient key is not available any more");
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        if (!list_append(&ctx->recipients, &key, sizeof(key))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return VYK_SUCCESS;
}

vyk_result_t
op_execute(vyk_op_sign_st *op, bool encrypt)
{
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!op->input || !op->output) {
        FFI_LOG(op->ffi, "the operation has been executed already");
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ctx_t *ctx = &op->vykctx;
    if (ctx->halg == PGP_HASH_UNKNOWN) {
        ctx->halg = PGP_HASH_SHA256;
    }
    // why a key could not be found or unlocked, and any other failure on the way, is the
    // caller's to read in the context's log
    vyk_log_redirect to_context(&op->ffi->errs);
    vyk_result_t     ret = op_resolve_keys(op);
    if (!ret) {
        pgp_write_handler_t handler =
          pgp_write_handler(&op->ffi->pass_provider, ctx, NULL, &op->ffi->key_provider);
        pgp_source_t *src = &op->input->src;
        pgp_dest_t *  dst = &op->output->dst;
        if (!encrypt) {
            ret = pgp_sign_src(&handler, src, dst);
        } else if (!op->signatures.empty()) {
            ret = pgp_encrypt_sign_src(&handler, src, dst);
        } else {
            ret = pgp_encrypt_src(&handler, src, dst);
        }
        if (!ret) {
            dst_flush(dst);
            ret = dst->werr;
        }
    }
    // the key pointers are not kept past the call
    list_destroy(&ctx->signers);
    list_destroy(&ctx->recipients);
    vyk_ctx_clear_passwords(ctx);
    ffi_op_settle_output(op->output, ret);
    op->input = NULL;
    op->output = NULL;
    return ret;
}

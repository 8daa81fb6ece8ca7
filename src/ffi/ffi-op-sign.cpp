// Exported sign and encrypt operations.
#include <stdlib.h>
#include <string.h>
#include <new>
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

#define FFI_LOG(ffi, ...) VYK_LOG_FD((ffi)->errs, __VA_ARGS__)

void
ffi_op_settle_output(vyk_output_t output, vyk_result_t ret)
{
    if (!output) {
        return;
    }
    bool ok = ret == VYK_SUCCESS;
    output->keep = ok;
    output->failed = !ok;
    vyk_output_t base = NULL;
    if ((output->dst.type == PGP_STREAM_ARMORED) && output->app_ctx) {
        base = (vyk_output_t) output->app_ctx;
        base->keep = ok;
        base->failed = !ok;
    }
    if (ok) {
        return;
    }
    // what a failed operation wrote may be partial plaintext: it is not left in memory
    vyk_output_t targets[2] = {output, base};
    for (vyk_output_t out : targets) {
        if (out && (out->dst.type == PGP_STREAM_MEMORY) && out->dst.param) {
            pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) out->dst.param;
            if (param->memory && param->allocated) {
                pgp_forget(param->memory, param->allocated);
            }
            pgp_forget(out->dst.cache, sizeof(out->dst.cache));
            out->dst.clen = 0;
        }
    }
}

/* ---------------------------------------------------------------------------
 * Creation and common setters
 * ------------------------------------------------------------------------- */

// A new operation; mode, when given, is the context switch that makes it cleartext or detached.
template <typename OP>
static vyk_result_t
op_create(OP **op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output, bool vyk_ctx_t::*mode = nullptr)
{
    if (!op || !ffi || !input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    *op = NULL;
    OP *obj = new (std::nothrow) OP();
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    obj->input = input;
    obj->output = output;
    vyk_ctx_init(&obj->vykctx, &ffi->rng);
    // AEAD messages come in chunks of 256 KiB unless the caller asks otherwise: small chunks
    // cost time and a tag each (64-byte chunks add a quarter to the size)
    obj->vykctx.abits = 12;
    if (mode) {
        obj->vykctx.*mode = true;
    }
    *op = obj;
    return VYK_SUCCESS;
}

template <typename OP>
static void
op_destroy(OP *op)
{
    vyk_ctx_free(&op->vykctx);
    delete op;
}

static vyk_result_t
parse_sign_hash(vyk_ffi_t ffi, const char *hash, pgp_hash_alg_t *halg)
{
    if (!str_to_hash_alg(hash, halg)) {
        FFI_LOG(ffi, "Invalid hash: %s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // a checksum or a broken hash makes no signature
    if (pgp_hash_signature_use(*halg) == PGP_HASH_SIG_REFUSED) {
        FFI_LOG(ffi, "Hash %s cannot be used for signing", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

// The setters below serve both the sign and the encrypt operations (an encrypt operation is a
// sign operation with recipients): each checks the operation first.

// Sets a plain option of the operation's context.
template <typename T, typename V>
static vyk_result_t
op_set_field(vyk_op_sign_st *op, T vyk_ctx_t::*field, V value)
{
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    op->vykctx.*field = value;
    return VYK_SUCCESS;
}

// Sets an algorithm of the operation's context from its name: a null operation or name is
// VYK_ERROR_NULL_POINTER; a name parse does not know is logged as "Invalid <what>: <name>" and
// VYK_ERROR_BAD_PARAMETERS.
template <typename T>
static vyk_result_t
op_set_alg(vyk_op_sign_st *op, const char *name, bool (*parse)(const char *, T *), T vyk_ctx_t::*field, const char *what)
{
    if (!op || !name) {
        return VYK_ERROR_NULL_POINTER;
    }
    T alg = T();
    if (!parse(name, &alg)) {
        FFI_LOG(op->ffi, "Invalid %s: %s", what, name);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->vykctx.*field = alg;
    return VYK_SUCCESS;
}

static vyk_result_t
op_set_hash(vyk_op_sign_st *op, const char *hash)
{
    if (!op || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    return parse_sign_hash(op->ffi, hash, &op->vykctx.halg);
}

static vyk_result_t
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

static vyk_result_t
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
static vyk_result_t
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

static vyk_result_t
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
            ret = vyk_sign_src(&handler, src, dst);
        } else if (!op->signatures.empty()) {
            ret = vyk_encrypt_sign_src(&handler, src, dst);
        } else {
            ret = vyk_encrypt_src(&handler, src, dst);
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

/* ---------------------------------------------------------------------------
 * Sign
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_op_sign_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    return op_create(op, ffi, input, output);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_cleartext_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    return op_create(op, ffi, input, output, &vyk_ctx_t::clearsign);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_detached_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t signature)
try {
    return op_create(op, ffi, input, signature, &vyk_ctx_t::detached);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_add_signature(vyk_op_sign_t op, vyk_key_handle_t key, vyk_op_sign_signature_t *sig)
try {
    return op_add_signature(op, key, sig);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_signature_set_hash(vyk_op_sign_signature_t sig, const char *hash)
try {
    if (!sig || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    vyk_result_t   ret = parse_sign_hash(sig->ffi, hash, &halg);
    if (!ret) {
        sig->signer.halg = halg;
        sig->hash_set = 1;
    }
    return ret;
}
FFI_GUARD

vyk_result_t
vyk_op_sign_signature_set_creation_time(vyk_op_sign_signature_t sig, uint32_t create)
try {
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    sig->signer.sigcreate = create;
    sig->create_set = 1;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_sign_signature_set_expiration_time(vyk_op_sign_signature_t sig, uint32_t expires)
try {
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    sig->signer.sigexpire = expires;
    sig->expiry_set = 1;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_armor(vyk_op_sign_t op, bool armored)
try {
    return op_set_field(op, &vyk_ctx_t::armor, armored);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_compression(vyk_op_sign_t op, const char *compression, int level)
try {
    return op_set_compression(op, compression, level);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_hash(vyk_op_sign_t op, const char *hash)
try {
    return op_set_hash(op, hash);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_creation_time(vyk_op_sign_t op, uint32_t create)
try {
    return op_set_field(op, &vyk_ctx_t::sigcreate, create);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_expiration_time(vyk_op_sign_t op, uint32_t expire)
try {
    return op_set_field(op, &vyk_ctx_t::sigexpire, expire);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_file_name(vyk_op_sign_t op, const char *filename)
try {
    return op_set_file_name(op, filename);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_set_file_mtime(vyk_op_sign_t op, uint32_t mtime)
try {
    return op_set_field(op, &vyk_ctx_t::filemtime, mtime);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_execute(vyk_op_sign_t op)
try {
    return op_execute(op, false);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_destroy(vyk_op_sign_t op)
try {
    if (op) {
        op_destroy(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Encrypt
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_op_encrypt_create(vyk_op_encrypt_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    return op_create(op, ffi, input, output);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_add_recipient(vyk_op_encrypt_t op, vyk_key_handle_t handle)
try {
    if (!op || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_key_t *key = get_key_prefer_public(handle);
    if (!key) {
        FFI_LOG(op->ffi, "recipient key not found");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    op->recipients.push_back(*pgp_key_get_fp(key));
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_add_signature(vyk_op_encrypt_t op, vyk_key_handle_t key, vyk_op_sign_signature_t *sig)
try {
    return op_add_signature(op, key, sig);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_hash(vyk_op_encrypt_t op, const char *hash)
try {
    return op_set_hash(op, hash);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_creation_time(vyk_op_encrypt_t op, uint32_t create)
try {
    return op_set_field(op, &vyk_ctx_t::sigcreate, create);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_expiration_time(vyk_op_encrypt_t op, uint32_t expire)
try {
    return op_set_field(op, &vyk_ctx_t::sigexpire, expire);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_add_password(vyk_op_encrypt_t op,
                            const char *     password,
                            const char *     s2k_hash,
                            size_t           iterations,
                            const char *     s2k_cipher)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (password && !*password) {
        FFI_LOG(op->ffi, "Blank password");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const char *   hname = s2k_hash ? s2k_hash : "SHA256";
    const char *   cname = s2k_cipher ? s2k_cipher : "AES256";
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    pgp_symm_alg_t ealg = PGP_SA_UNKNOWN;
    if (!str_to_hash_alg(hname, &halg) || (halg == PGP_HASH_CRC24)) {
        FFI_LOG(op->ffi, "Invalid hash: %s", hname);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!str_to_cipher(cname, &ealg)) {
        FFI_LOG(op->ffi, "Invalid cipher: %s", cname);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (iterations > INT32_MAX) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (password) {
        return vyk_ctx_add_encryption_password(&op->vykctx, password, halg, ealg, (int) iterations);
    }
    secure_buf<MAX_PASSWORD_LENGTH> buf;
    pgp_password_ctx_t              pctx = {(uint8_t) PGP_OP_ENCRYPT_SYM, NULL};
    if (!pgp_request_password(&op->ffi->pass_provider, &pctx, (char *) buf.data, sizeof(buf.data))) {
        FFI_LOG(op->ffi, "no password for encryption from the password callback");
        return VYK_ERROR_BAD_PASSWORD;
    }
    if (!buf.data[0]) {
        FFI_LOG(op->ffi, "Blank password");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return vyk_ctx_add_encryption_password(
      &op->vykctx, (const char *) buf.data, halg, ealg, (int) iterations);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_armor(vyk_op_encrypt_t op, bool armored)
try {
    return op_set_field(op, &vyk_ctx_t::armor, armored);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_cipher(vyk_op_encrypt_t op, const char *cipher)
try {
    return op_set_alg(op, cipher, str_to_cipher, &vyk_ctx_t::ealg, "cipher");
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_aead(vyk_op_encrypt_t op, const char *alg)
try {
    return op_set_alg(op, alg, str_to_aead_alg, &vyk_ctx_t::aalg, "AEAD algorithm");
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_aead_bits(vyk_op_encrypt_t op, int bits)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if ((bits < 0) || (bits > 56)) {
        FFI_LOG(op->ffi, "Invalid AEAD chunk bits: %d", bits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->vykctx.abits = bits;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_compression(vyk_op_encrypt_t op, const char *compression, int level)
try {
    return op_set_compression(op, compression, level);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_file_name(vyk_op_encrypt_t op, const char *filename)
try {
    return op_set_file_name(op, filename);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_set_file_mtime(vyk_op_encrypt_t op, uint32_t mtime)
try {
    return op_set_field(op, &vyk_ctx_t::filemtime, mtime);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_execute(vyk_op_encrypt_t op)
try {
    return op_execute(op, true);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_destroy(vyk_op_encrypt_t op)
try {
    if (op) {
        op_destroy(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

// Exported verify operation and one-call decryption.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-op.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "message/reader.h"
#include "packet/signature-packet.h"
#include "key/key-signatures.h"
#include "keystore/key-store.h"
#include "base/names.h"
#include "base/utils.h"

// Reads a message through process_pgp_source and steers it with callbacks that choose where data
// goes, where detached data comes from and what happens to signature results. A verify operation
// collects file details and one record per reported signature while it executes, and the getters
// serve them afterwards. It executes once; flags, hold-back and a given session key must be set
// before that. Signature handles point into the operation's own array, so they end with it.
// Decryption uses the same reader in a single call with a context on the stack.
#define FFI_LOG(ffi, ...) VYK_LOG_FD((ffi)->errs, __VA_ARGS__)

// The reader hands its callbacks the handler inside its processing state.
static_assert(offsetof(pgp_processing_ctx_t, handler) == 0, "handler first in the reader state");

// The flags common to verifying and decrypting. VYK_VERIFY_KEEP_SESSION_KEY is left out because
// only the verify operation has a getter for the key; vyk_decrypt_ex therefore refuses it as
// unknown.
#define VERIFY_KNOWN_FLAGS (VYK_VERIFY_ALLOW_UNPROTECTED | VYK_VERIFY_STREAM_PAST_HOLD_BACK)

// The reader options of VYK_VERIFY_* flags.
static unsigned
reader_flags(uint32_t flags)
{
    // Public flags and reader options are separate sets of bits, so each one is translated by name
    // and not copied across.
    unsigned res = 0;
    if (flags & VYK_VERIFY_ALLOW_UNPROTECTED) {
        res |= VYK_CTX_ALLOW_UNPROTECTED;
    }
    if (flags & VYK_VERIFY_STREAM_PAST_HOLD_BACK) {
        res |= VYK_CTX_STREAM_PAST_HOLDBACK;
    }
    return res;
}

static void
free_verify_results(vyk_op_verify_st *op)
{
    // Each packet is released before the array that holds it. Resetting the pointer and count
    // leaves the operation as if nothing had been reported, and an operation that never ran passes
    // through harmlessly.
    for (size_t i = 0; i < op->signature_count; i++) {
        free_signature(&op->signatures[i].sig_pkt);
    }
    free(op->signatures);
    op->signatures = NULL;
    op->signature_count = 0;
}

// Literal data file name and time of the message being read; the destination is the output.
static bool
verify_dest_provider(pgp_parse_handler_t *handler, pgp_dest_t **dst, bool *closedst, const char *filename)
{
    vyk_op_verify_st *op = (vyk_op_verify_st *) handler->param;
    // Details from an earlier call are dropped first, so name and time always describe the latest
    // literal data and a missing name does not leave an old one behind.
    free(op->filename);
    op->filename = NULL;
    op->file_mtime = 0;
    if (filename && !(op->filename = strdup(filename))) {
        return false;
    }
    // The cast is valid only because handler is the first member of pgp_processing_ctx_t, which
    // the static_assert above enforces.
    pgp_processing_ctx_t *pctx = (pgp_processing_ctx_t *) handler;
    pgp_literal_hdr_t     hdr;
    // Without a literal source or a readable header the time stays at the 0 set above.
    if (pctx->literal_src && get_literal_src_hdr(pctx->literal_src, &hdr)) {
        op->file_mtime = hdr.timestamp;
    }
    if (op->output) {
        *dst = &op->output->dst;
        *closedst = false;
        return true;
    }
    // no output: the data is read and dropped
    pgp_dest_t *null = (pgp_dest_t *) calloc(1, sizeof(*null));
    // The null check must come first, as init_null_dest would otherwise get a null pointer. free
    // accepts null, so one branch covers both failures.
    if (!null || init_null_dest(null)) {
        free(null);
        return false;
    }
    *dst = null;
    *closedst = true;
    return true;
}

static bool
verify_src_provider(pgp_parse_handler_t *handler, pgp_source_t *src)
{
    vyk_op_verify_st *op = (vyk_op_verify_st *) handler->param;
    // Only vyk_op_verify_detached_create sets detached_input; for other operations there is no
    // separate data to offer.
    if (!op->detached_input) {
        return false;
    }
    // the reader reads and closes the data; the input object keeps an emptied source
    *src = op->detached_input->src;
    // Without this, the input object and the reader would both hold the same source, and closing
    // one would leave the other with stale state.
    memset(&op->detached_input->src, 0, sizeof(op->detached_input->src));
    return true;
}

static vyk_result_t
signature_status(const pgp_signature_info_t &info)
{
    // The order of the tests sets the priority: unsupported and unknown win over the rest. A
    // signature that is both valid and expired gives VYK_ERROR_SIGNATURE_EXPIRED; one that is not
    // valid and has no signer gives VYK_ERROR_KEY_NOT_FOUND, which a caller can answer by loading
    // the key.
    if (info.unsupported) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    if (info.unknown) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (info.valid) {
        return info.expired ? VYK_ERROR_SIGNATURE_EXPIRED : VYK_SUCCESS;
    }
    return info.no_signer ? VYK_ERROR_KEY_NOT_FOUND : VYK_ERROR_SIGNATURE_INVALID;
}

static void
verify_on_signatures(pgp_signature_info_t *sigs, int count, void *param)
{
    vyk_op_verify_st *op = (vyk_op_verify_st *) param;
    if (count <= 0) {
        return;
    }
    // nested signed layers report one after another, the outer first: the results add up
    size_t total = op->signature_count + (size_t) count;
    // the records hold plain pointers only: moving their bytes moves them
    vyk_op_verify_signature_st *grown = (vyk_op_verify_signature_st *) realloc(
      (void *) op->signatures, total * sizeof(vyk_op_verify_signature_st));
    // A failed realloc leaves the old block alone. As op->signatures has not been overwritten yet,
    // the results of earlier layers stay readable and can still be freed.
    if (!grown) {
        FFI_LOG(op->ffi, "allocation failed");
        return;
    }
    op->signatures = grown;
    // realloc does not clear what it adds. With 1 record present and 2 reported, total is 3 and
    // records 1 and 2 are zeroed, so has_signer starts out false and the packet empty.
    memset((void *) (op->signatures + op->signature_count), 0,
           (size_t) count * sizeof(vyk_op_verify_signature_st));
    for (int i = 0; i < count; i++) {
        vyk_op_verify_signature_st &res = op->signatures[op->signature_count];
        res.ffi = op->ffi;
        // A result without a packet is still recorded: its status counts while sig_pkt stays
        // zeroed.
        if (sigs[i].sig && !copy_signature_packet(&res.sig_pkt, sigs[i].sig)) {
            FFI_LOG(op->ffi, "failed to copy the signature");
            continue;
        }
        res.verify_status = signature_status(sigs[i]);
        // the key that did the check, remembered by grip: the object may be unloaded later
        if (sigs[i].signer) {
            res.has_signer = true;
            memcpy(res.signer_grip, pgp_key_get_grip(sigs[i].signer), PGP_KEY_GRIP_SIZE);
        }
        // Raised only once the record is filled, since the count is what the getters and
        // free_verify_results go by.
        op->signature_count++;
    }
}

/* ---------------------------------------------------------------------------
 * Verify
 * ------------------------------------------------------------------------- */

static vyk_result_t
verify_create(vyk_op_verify_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_input_t detached, vyk_output_t output)
{
    *op = NULL;
    // Zeroed memory matters here: executed must start false, and signatures, signature_count and
    // filename must be empty for the getters and destroy to work before execute.
    vyk_op_verify_st *obj = (vyk_op_verify_st *) calloc(1, sizeof(*obj));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // These pointers are borrowed. The context must outlive the operation, which also uses its rng
    // and log, and the input and output must last until execute has returned.
    obj->ffi = ffi;
    obj->input = input;
    obj->detached_input = detached;
    obj->output = output;
    vyk_ctx_init(&obj->vykctx, &ffi->rng);
    *op = obj;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_op_verify_create(vyk_op_verify_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    // A null output is allowed and not checked: verify_dest_provider then discards the data, which
    // suits callers who want only the signature results.
    if (!op || !ffi || !input) {
        return VYK_ERROR_NULL_POINTER;
    }
    return verify_create(op, ffi, input, NULL, output);
}
FFI_GUARD

vyk_result_t
vyk_op_verify_detached_create(vyk_op_verify_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_input_t signature)
try {
    if (!op || !ffi || !input || !signature) {
        return VYK_ERROR_NULL_POINTER;
    }
    // the signatures are the message read; the data comes through the source callback
    return verify_create(op, ffi, signature, input, NULL);
}
FFI_GUARD

vyk_result_t
vyk_op_verify_set_flags(vyk_op_verify_t op, uint32_t flags)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (flags & ~(VERIFY_KNOWN_FLAGS | VYK_VERIFY_KEEP_SESSION_KEY)) {
        FFI_LOG(op->ffi, "unknown verify flags 0x%x", (unsigned) flags);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Assigned, not merged, so a later call replaces the earlier flags; passing 0 clears them.
    op->vykctx.flags = reader_flags(flags) |
                       ((flags & VYK_VERIFY_KEEP_SESSION_KEY) ? VYK_CTX_KEEP_SESSION_KEY : 0);
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_set_hold_back(vyk_op_verify_t op, size_t bytes)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    op->vykctx.holdback = bytes;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_set_session_key(vyk_op_verify_t op, const char *cipher, const uint8_t *key, size_t key_len)
try {
    if (!op || !cipher || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    // A key given after the read could no longer have an effect, so it is refused rather than
    // silently ignored.
    if (op->executed) {
        FFI_LOG(op->ffi, "the verify operation has been executed already");
        return VYK_ERROR_BAD_STATE;
    }
    pgp_symm_alg_t alg = PGP_SA_UNKNOWN;
    if (!str_to_cipher(cipher, &alg) || !pgp_is_sa_supported(alg)) {
        FFI_LOG(op->ffi, "Invalid cipher: %s", cipher);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The length must match the cipher exactly, and the check has to precede the memcpy below. For
    // AES256 a key of 32 bytes passes and one of 16 is refused.
    if (key_len != pgp_key_size(alg)) {
        FFI_LOG(op->ffi, "a %s session key has %zu bytes, not %zu", cipher, pgp_key_size(alg), key_len);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_session_key_t *given = &op->vykctx.given_key;
    given->set = true;
    given->alg = alg;
    given->len = key_len;
    memcpy(given->key, key, key_len);
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_get_session_key(vyk_op_verify_t op, char **cipher, uint8_t **key, size_t *key_len)
try {
    if (!op || !cipher || !key || !key_len) {
        return VYK_ERROR_NULL_POINTER;
    }
    *cipher = NULL;
    *key = NULL;
    *key_len = 0;
    const vyk_session_key_t *used = &op->vykctx.used_key;
    // The log line tells the two causes apart by the flag: either nothing was decrypted, or
    // keeping the key was never asked for.
    if (!used->set) {
        FFI_LOG(op->ffi, "%s",
                (op->vykctx.flags & VYK_CTX_KEEP_SESSION_KEY) ?
                  "no session key: the message was not decrypted" :
                  "the session key is kept only with VYK_VERIFY_KEEP_SESSION_KEY");
        return VYK_ERROR_BAD_STATE;
    }
    const char *name = symm_alg_to_str(used->alg);
    if (!name) {
        return VYK_ERROR_BAD_STATE;
    }
    char *   c = strdup(name);
    uint8_t *k = (uint8_t *) malloc(used->len);
    // Both allocations are tested together and both freed, as free ignores null. The outputs are
    // written only after this point, so on failure the caller sees the nulls and zero set above.
    // On success the caller owns both buffers.
    if (!c || !k) {
        free(c);
        free(k);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    memcpy(k, used->key, used->len);
    *cipher = c;
    *key = k;
    *key_len = used->len;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_execute(vyk_op_verify_t op)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (op->executed) {
        FFI_LOG(op->ffi, "the verify operation has been executed already");
        return VYK_ERROR_BAD_STATE;
    }
    // Set before reading starts, so a failed run cannot be repeated either: the input may be
    // partly consumed, and a second run would append its results to the first.
    op->executed = true;
    // key and password look-ups, unlock failures and the reader's reasons go to the context's log
    vyk_log_redirect    to_context(&op->ffi->errs);
    pgp_parse_handler_t handler = {};
    handler.password_provider = &op->ffi->pass_provider;
    handler.key_provider = &op->ffi->key_provider;
    handler.dest_provider = verify_dest_provider;
    handler.src_provider = verify_src_provider;
    handler.on_signatures = verify_on_signatures;
    handler.verifying = true;
    // Taken from the context at execute and added to the operation's flags, so it survives
    // vyk_op_verify_set_flags, which overwrites them.
    if (op->ffi->flags & VYK_FFI_ACCEPT_WEAK_HASHES) {
        op->vykctx.flags |= VYK_CTX_ACCEPT_WEAK_HASHES;
    }
    handler.ctx = &op->vykctx;
    handler.param = op;
    vyk_result_t ret = process_pgp_source(&handler, &op->input->src);
    if (op->output) {
        // Buffered data may fail to write only when flushed, so werr is read after dst_flush. An
        // error from the reader is kept and not replaced by a write result. The output is settled
        // in both cases.
        if (!ret) {
            dst_flush(&op->output->dst);
            ret = op->output->dst.werr;
        }
        ffi_op_settle_output(op->output, ret);
    }
    return ret;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_get_signature_count(vyk_op_verify_t op, size_t *count)
try {
    if (!op || !count) {
        return VYK_ERROR_NULL_POINTER;
    }
    *count = op->signature_count;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_get_signature_at(vyk_op_verify_t op, size_t idx, vyk_op_verify_signature_t *sig)
try {
    if (!op || !sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    *sig = NULL;
    // With 2 signatures, 0 and 1 are valid and 2 is refused. Before execute the count is 0, so
    // every index is refused.
    if (idx >= op->signature_count) {
        FFI_LOG(op->ffi, "Invalid signature index: %zu", idx);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    *sig = &op->signatures[idx];
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_get_file_info(vyk_op_verify_t op, char **filename, uint32_t *mtime)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Either argument may be null if the caller does not want it. A null name with VYK_SUCCESS
    // means that none was recorded; otherwise the caller gets a copy to free.
    if (filename) {
        *filename = NULL;
        if (op->filename && !(*filename = strdup(op->filename))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    if (mtime) {
        *mtime = op->file_mtime;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_destroy(vyk_op_verify_t op)
try {
    if (op) {
        // The records and context are released before the operation that contains them. Input and
        // output are not touched, since the operation never owned them. Signature handles from
        // vyk_op_verify_get_signature_at are dangling after this.
        free_verify_results(op);
        vyk_ctx_free(&op->vykctx);
        free(op->filename);
        free(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_signature_get_status(vyk_op_verify_signature_t sig)
try {
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The return value is the verdict itself, so a null handle shows up as VYK_ERROR_NULL_POINTER
    // among the possible verdicts.
    return sig->verify_status;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_signature_get_handle(vyk_op_verify_signature_t sig, vyk_signature_handle_t *handle)
try {
    if (!sig || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    *handle = NULL;
    vyk_signature_handle_t obj = (vyk_signature_handle_t) calloc(1, sizeof(*obj));
    pgp_subsig_t *         copy = (pgp_subsig_t *) calloc(1, sizeof(*copy));
    // The packet is copied so that the handle does not point into the operation's array, which
    // vyk_op_verify_destroy frees.
    if (!obj || !copy || !copy_signature_packet(&copy->sig, &sig->sig_pkt)) {
        free(obj);
        free(copy);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    copy->uid = PGP_UID_NONE;
    obj->ffi = sig->ffi;
    obj->sig = copy;
    // Marks the copy as belonging to the handle, unlike a signature that lives in a key.
    obj->own_sig = true;
    *handle = obj;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_signature_get_hash(vyk_op_verify_signature_t sig, char **hash)
try {
    if (!sig || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    *hash = NULL;
    const char *name = str_from_map_or_null(sig->sig_pkt.halg, hash_alg_names);
    if (!name) {
        return VYK_ERROR_BAD_STATE;
    }
    return (*hash = strdup(name)) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}
FFI_GUARD

vyk_result_t
vyk_op_verify_signature_get_key(vyk_op_verify_signature_t sig, vyk_key_handle_t *key)
try {
    if (!sig || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    *key = NULL;
    // Without a checking key there are two answers: VYK_ERROR_BAD_PARAMETERS if the packet gives
    // no key ID at all, VYK_ERROR_KEY_NOT_FOUND if it names a key that was not found during the
    // check. A key loaded since then is not searched for.
    if (!sig->has_signer) {
        uint8_t keyid[PGP_KEY_ID_SIZE];
        if (!signature_get_keyid(&sig->sig_pkt, keyid)) {
            FFI_LOG(sig->ffi, "the signature names no issuer");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    // the key that checked the signature, found again by its grip
    pgp_key_search_t search = {};
    search.type = PGP_KEY_SEARCH_GRIP;
    memcpy(search.by.grip, sig->signer_grip, PGP_KEY_GRIP_SIZE);
    pgp_key_t *pub = vyk_key_store_search(sig->ffi->pubring, &search, NULL);
    pgp_key_t *sec = vyk_key_store_search(sig->ffi->secring, &search, NULL);
    // One half is enough for a handle. Both are missing when the key was unloaded after the check.
    if (!pub && !sec) {
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return ffi_key_handle_new(sig->ffi, pub, sec, &search, key);
}
FFI_GUARD

vyk_result_t
vyk_op_verify_signature_get_times(vyk_op_verify_signature_t sig, uint32_t *create, uint32_t *expires)
try {
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (create) {
        *create = signature_get_creation(&sig->sig_pkt);
    }
    if (expires) {
        *expires = signature_get_expiration(&sig->sig_pkt);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Decrypt
 * ------------------------------------------------------------------------- */

static bool
decrypt_dest_provider(pgp_parse_handler_t *handler, pgp_dest_t **dst, bool *closedst, const char *filename)
{
    (void) filename;
    *dst = &((vyk_output_t) handler->param)->dst;
    *closedst = false;
    // Here param is the output itself, not an operation as in verify_dest_provider, so the two
    // callbacks cannot stand in for each other.
    return true;
}

// Decrypts in one call, with no operation to keep. The handler gets no signature callback, so a
// caller who needs signature results has to use the verify operation. Null arguments and unknown
// flags are turned away before the output is touched; from then on it is settled whether reading
// works or not.
vyk_result_t
vyk_decrypt_ex(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output, uint32_t flags)
try {
    if (!ffi || !input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (flags & ~VERIFY_KNOWN_FLAGS) {
        FFI_LOG(ffi, "unknown decrypt flags 0x%x", (unsigned) flags);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_log_redirect to_context(&ffi->errs);
    vyk_ctx_t        ctx;
    vyk_ctx_init(&ctx, &ffi->rng);
    ctx.flags = reader_flags(flags);
    if (ffi->flags & VYK_FFI_ACCEPT_WEAK_HASHES) {
        ctx.flags |= VYK_CTX_ACCEPT_WEAK_HASHES;
    }
    pgp_parse_handler_t handler = {};
    handler.password_provider = &ffi->pass_provider;
    handler.key_provider = &ffi->key_provider;
    handler.dest_provider = decrypt_dest_provider;
    handler.ctx = &ctx;
    handler.param = output;
    vyk_result_t ret = process_pgp_source(&handler, &input->src);
    if (!ret) {
        // As in vyk_op_verify_execute, late write errors surface only after the flush, so a clean
        // read can still end in an error.
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    ffi_op_settle_output(output, ret);
    vyk_ctx_free(&ctx);
    return ret;
}
FFI_GUARD

vyk_result_t
vyk_decrypt(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    // Flags of 0 leave both reader allowances off; the context's own VYK_FFI_ACCEPT_WEAK_HASHES
    // setting still applies.
    return vyk_decrypt_ex(ffi, input, output, 0);
}
FFI_GUARD

// Exported sign operations: inline, cleartext and detached signatures.
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-op.h"

// Builds and runs a signing operation, with the real work done by the op_* helpers shared with
// encryption. The three create functions differ only in which context flag they pass to op_create.
// Settings exist on two levels: those on the operation are defaults, and those on a signature
// record override them for that signer. The two are merged at execute, so an operation default set
// after adding a signature still reaches it.
vyk_result_t
vyk_op_sign_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    return op_create(op, ffi, input, output);
}
FFI_GUARD

vyk_result_t
vyk_op_sign_cleartext_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output)
try {
    // The member pointer names the context flag that op_create is to work on; clearsign here,
    // detached in the next function, none for an inline signature.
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
    // Parsed into a local, so a refused name changes neither the record's hash nor its hash_set
    // mark.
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
    // The mark, not the value, decides at execute. With an operation default of 1000 and 0 set
    // here, the signer gets 0; without the mark it would get 1000.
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
    // Marked for the same reason: an explicit 0 must win over a non-zero operation default.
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
vyk_op_sign_set_text_mode(vyk_op_sign_t op, bool text)
try {
    return op_set_field(op, &vyk_ctx_t::textmode, text);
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
    // Applies to signers without a hash of their own. If the context's hash is still
    // PGP_HASH_UNKNOWN at execute, op_execute puts SHA256 there.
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
    // False selects pgp_sign_src. The operation can run once, as op_execute clears its input and
    // output whatever the result.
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

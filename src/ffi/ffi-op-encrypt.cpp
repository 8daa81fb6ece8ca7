// Exported encrypt operations: recipients, passwords, cipher and AEAD settings, and signing
// while encrypting.
#include <stdint.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-op.h"
#include "ffi/ffi-key-handle.h"
#include "message/op-context.h"
#include "base/names.h"
#include "base/utils.h"
#include "key/policy.h"

// Configures and runs one encryption through an opaque operation handle. The setters store their
// values in the handle's vykctx, while recipients are kept as fingerprints. vyk_op_encrypt_execute
// hands all of it to the routines shared with signing, which look the keys up again and start the
// writer. Create comes first, setters and add calls follow in whichever order suits, then execute
// and destroy. Function bodies are try blocks closed by FFI_GUARD, which has to supply the
// handler.
#define FFI_LOG(ffi, ...) VYK_LOG_FD((ffi)->errs, __VA_ARGS__)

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
    // Parsed into a local first, so a name that is refused leaves the context's earlier value in
    // place.
    T alg = T();
    if (!parse(name, &alg)) {
        FFI_LOG(op->ffi, "Invalid %s: %s", what, name);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->vykctx.*field = alg;
    return VYK_SUCCESS;
}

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
    // Only the fingerprint is kept, not the key pointer: op_resolve_keys searches for the key
    // again at execute, so a key unloaded in between gives an error there and not a dangling
    // pointer. Adding the same key twice stores it twice.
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
    // Null and empty differ: null means the password provider is asked further down, while "" is
    // refused at once.
    if (password && !*password) {
        FFI_LOG(op->ffi, "Blank password");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const char *   hname = s2k_hash ? s2k_hash : "SHA256";
    const char *   cname = s2k_cipher ? s2k_cipher : "AES256";
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    pgp_symm_alg_t ealg = PGP_SA_UNKNOWN;
    // A known name is not enough: the hash must also pass pgp_hash_selectable. Both names are
    // settled before the provider is asked, so a bad argument never costs the user a prompt.
    if (!str_to_hash_alg(hname, &halg) || !pgp_hash_selectable(halg)) {
        FFI_LOG(op->ffi, "Invalid hash: %s", hname);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!str_to_cipher(cname, &ealg)) {
        FFI_LOG(op->ffi, "Invalid cipher: %s", cname);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The count is cast to int below. 2147483647 still passes; 2147483648 would not fit and is
    // refused, without a log line.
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
    // The provider can succeed and still hand back an empty string, so the blank check is repeated
    // for its answer.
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
vyk_op_encrypt_set_text_mode(vyk_op_encrypt_t op, bool text)
try {
    return op_set_field(op, &vyk_ctx_t::textmode, text);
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
    // Both ends are accepted: 0 and 56 pass, -1 and 57 are logged and leave abits as it was.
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
    // True selects encryption; op_execute then signs as well if a signature was added. It drops
    // the input and output afterwards, even on failure, so a second call returns
    // VYK_ERROR_NULL_POINTER.
    return op_execute(op, true);
}
FFI_GUARD

vyk_result_t
vyk_op_encrypt_destroy(vyk_op_encrypt_t op)
try {
    // A null handle counts as success, so cleanup code can call this without checking whether
    // create worked.
    if (op) {
        op_destroy(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

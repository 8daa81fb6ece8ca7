// Shared by the exported message operations: the operation objects and the output rule.
#ifndef VYK_FFI_FFI_OP_H_
#define VYK_FFI_FFI_OP_H_

#include <new>
#include <list>
#include <vector>
#include "ffi/ffi-types.h"
#include "message/op-context.h"
#include "packet/signature-packet.h"

// A signer as the caller configured it. The key is remembered by fingerprint (the secret
// signing key or subkey chosen when it was added) and found again at execution.
struct vyk_op_sign_signature_st {
    vyk_ffi_t         ffi;
    vyk_signer_info_t signer; // key is set only while the operation executes
    pgp_fingerprint_t fp;
    unsigned          expiry_set : 1;
    unsigned          create_set : 1;
    unsigned          hash_set : 1;
};

struct vyk_op_sign_st {
    vyk_ffi_t                                ffi;
    vyk_input_t                              input;
    vyk_output_t                             output;
    vyk_ctx_t                                vykctx;
    std::list<vyk_op_sign_signature_st>      signatures;
    std::vector<pgp_fingerprint_t>           recipients; // encryption only
};

struct vyk_op_encrypt_st : vyk_op_sign_st {
};

// One checked signature: its status, a copy of it, and the key that checked it (by grip).
struct vyk_op_verify_signature_st {
    vyk_ffi_t       ffi;
    vyk_result_t    verify_status;
    pgp_signature_t sig_pkt;
    bool            has_signer;
    uint8_t         signer_grip[PGP_KEY_GRIP_SIZE];
};

struct vyk_op_verify_st {
    vyk_ffi_t                  ffi;
    vyk_input_t                input;
    vyk_input_t                detached_input;
    vyk_output_t               output;
    vyk_ctx_t                  vykctx;
    vyk_op_verify_signature_st *signatures;
    size_t                     signature_count;
    char *                     filename;
    uint32_t                   file_mtime;
    bool                       executed;
};

// What the sign and encrypt operations share (an encrypt operation is a sign operation with
// recipients). Each setter checks the operation first: null gives VYK_ERROR_NULL_POINTER.

// A new operation; mode, when given, is the context switch that makes it cleartext or detached.
template <typename OP>
vyk_result_t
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
void
op_destroy(OP *op)
{
    vyk_ctx_free(&op->vykctx);
    delete op;
}

// Sets a plain option of the operation's context.
template <typename T, typename V>
vyk_result_t
op_set_field(vyk_op_sign_st *op, T vyk_ctx_t::*field, V value)
{
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    op->vykctx.*field = value;
    return VYK_SUCCESS;
}

// The hash of a signature from its name: "Invalid hash: <name>" for a name not known, "Hash <name>
// cannot be used for signing" for a checksum or broken hash; both VYK_ERROR_BAD_PARAMETERS.
vyk_result_t parse_sign_hash(vyk_ffi_t ffi, const char *hash, pgp_hash_alg_t *halg);
vyk_result_t op_set_hash(vyk_op_sign_st *op, const char *hash);
vyk_result_t op_set_compression(vyk_op_sign_st *op, const char *compression, int level);
vyk_result_t op_set_file_name(vyk_op_sign_st *op, const char *filename);
// Chooses the secret signing key of a handle: the key or its newest usable signing subkey, whose
// secret half comes from the secret keyring or the key provider.
vyk_result_t op_add_signature(vyk_op_sign_st *op, vyk_key_handle_t handle, vyk_op_sign_signature_t *sig);
// Finds the signers and recipients again, then signs (encrypt false) or encrypts and maybe signs
// input into output. The operation runs once: input and output are dropped afterwards.
vyk_result_t op_execute(vyk_op_sign_st *op, bool encrypt);

// Marks output (and the output an armored one wraps) as kept only when ret is VYK_SUCCESS. A
// failed operation's memory output is wiped and hands out nothing.
void ffi_op_settle_output(vyk_output_t output, vyk_result_t ret);

#endif

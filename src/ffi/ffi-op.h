// Shared by the exported message operations: the operation objects and the output rule.
#ifndef VYK_FFI_FFI_OP_H_
#define VYK_FFI_FFI_OP_H_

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

// Marks output (and the output an armored one wraps) as kept only when ret is VYK_SUCCESS. A
// failed operation's memory output is wiped and hands out nothing.
void ffi_op_settle_output(vyk_output_t output, vyk_result_t ret);

#endif

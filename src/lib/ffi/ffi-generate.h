// The key generation operation object behind vyk_op_generate_t.
#ifndef VYK_FFI_GENERATE_H_
#define VYK_FFI_GENERATE_H_

#include "ffi/ffi-types.h"
#include "generate-key.h"

struct vyk_op_generate_st {
    vyk_ffi_t  ffi;
    bool       primary;
    pgp_key_t *primary_sec; // a subkey's primary key objects in the keyrings (not owned)
    pgp_key_t *primary_pub;
    pgp_key_t *gen_sec; // after a successful execute: the new key objects in the keyrings
    pgp_key_t *gen_pub;
    char *     password; // owned, wiped when replaced, consumed or destroyed
    bool       request_password;
    vyk_keygen_crypto_params_t crypto;
    pgp_key_protection_t       protection;
    vyk_selfsig_cert_info_t    cert;    // primary key
    vyk_selfsig_binding_info_t binding; // subkey
};

#endif

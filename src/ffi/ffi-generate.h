// The key generation operation object behind vyk_op_generate_t.
#ifndef VYK_FFI_FFI_GENERATE_H_
#define VYK_FFI_FFI_GENERATE_H_

#include "ffi/ffi-types.h"
#include "key/generate-key.h"

struct vyk_op_generate_st {
    vyk_ffi_t  ffi;
    bool       primary;
    // A subkey's primary and, after a successful execute, the new key: their key objects in the
    // keyrings (not owned), found again by grip before each use since the keyrings may have
    // changed meanwhile.
    pgp_key_t *primary_sec;
    pgp_key_t *primary_pub;
    uint8_t    primary_grip[PGP_KEY_GRIP_SIZE];
    pgp_key_t *gen_sec;
    pgp_key_t *gen_pub;
    uint8_t    gen_grip[PGP_KEY_GRIP_SIZE];
    char *     password; // owned, wiped when replaced, consumed or destroyed
    bool       request_password;
    vyk_keygen_crypto_params_t crypto;
    pgp_key_protection_t       protection;
    vyk_selfsig_cert_info_t    cert;    // primary key
    vyk_selfsig_binding_info_t binding; // subkey
};

#endif

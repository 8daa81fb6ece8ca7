// Exported preset generators: a signing primary key with a user ID and, when asked, an encryption
// subkey, in one call over the generation operation; nothing is left in the keyrings on failure.
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-generate.h"

namespace {

// Generates a primary key with its user ID and an optional subkey by driving generation operations
// through create, set, execute and get-key steps. The short entry points choose algorithms, sizes
// and curves and meet in vyk_generate_key_ex, which checks its arguments and calls
// generate_key_ex. There one result code is carried from step to step, so the first error skips
// the remaining steps and is what the caller receives. The two holder types destroy operations and
// handles when that function is left.
struct op_holder {
    vyk_op_generate_t op = NULL;
    op_holder() = default;
    ~op_holder() { vyk_op_generate_destroy(op); }
    op_holder(const op_holder &) = delete;
    op_holder &operator=(const op_holder &) = delete;
};

struct handle_holder {
    vyk_key_handle_t h = NULL;
    handle_holder() = default;
    ~handle_holder() { vyk_key_handle_destroy(h); }
    handle_holder(const handle_holder &) = delete;
    handle_holder &operator=(const handle_holder &) = delete;
};

vyk_result_t
generate_key_ex(vyk_ffi_t        ffi,
                const char *     key_alg,
                const char *     sub_alg,
                uint32_t         key_bits,
                uint32_t         sub_bits,
                const char *     key_curve,
                const char *     sub_curve,
                const char *     userid,
                const char *     password,
                vyk_key_handle_t *key)
{
    op_holder     pop, sop;
    handle_holder primary, subkey;
    vyk_result_t  ret = vyk_op_generate_create(&pop.op, ffi, key_alg);
    // Zero bits and a null curve mean "not given": the setter is skipped and the field keeps the
    // zero it got when the operation was created.
    if (!ret && key_bits) {
        ret = vyk_op_generate_set_bits(pop.op, key_bits);
    }
    if (!ret && key_curve) {
        ret = vyk_op_generate_set_curve(pop.op, key_curve);
    }
    if (!ret) {
        ret = vyk_op_generate_set_userid(pop.op, userid);
    }
    if (!ret) {
        // Usages are added to the default flags that create has put in; they do not replace them.
        ret = vyk_op_generate_add_usage(pop.op, "sign");
    }
    if (!ret) {
        ret = vyk_op_generate_add_usage(pop.op, "certify");
    }
    if (!ret) {
        ret = vyk_op_generate_execute(pop.op);
    }
    if (!ret) {
        ret = vyk_op_generate_get_key(pop.op, &primary.h);
    }
    // The primary must already be in the keyrings here, because the subkey operation finds it
    // through the handle.
    if (!ret && sub_alg) {
        ret = vyk_op_generate_subkey_create(&sop.op, ffi, primary.h, sub_alg);
        if (!ret && sub_bits) {
            ret = vyk_op_generate_set_bits(sop.op, sub_bits);
        }
        if (!ret && sub_curve) {
            ret = vyk_op_generate_set_curve(sop.op, sub_curve);
        }
        if (!ret && password) {
            ret = vyk_op_generate_set_protection_password(sop.op, password);
        }
        if (!ret) {
            ret = vyk_op_generate_add_usage(sop.op, "encrypt");
        }
        if (!ret) {
            ret = vyk_op_generate_execute(sop.op);
        }
        if (!ret) {
            ret = vyk_op_generate_get_key(sop.op, &subkey.h);
        }
    }
    // The primary is protected last, so the subkey is bound while the primary's secret key does
    // not yet need this password.
    if (!ret && password) {
        ret = vyk_key_protect(primary.h, password, NULL, NULL, NULL, 0);
    }
    // Undoes what was stored, subkey before primary. With an unknown sub_alg, for instance, the
    // primary is already stored when the subkey operation is refused, so subkey.h is null and only
    // the primary is removed. The results of the removals are dropped to keep the first error.
    if (ret) {
        if (subkey.h) {
            vyk_key_remove(subkey.h, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        }
        if (primary.h) {
            vyk_key_remove(primary.h, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        }
        return ret;
    }
    // Clearing primary.h hands the handle to the caller, who must destroy it. With a null key the
    // holder destroys the handle and the keys stay in the keyrings.
    if (key) {
        *key = primary.h;
        primary.h = NULL;
    }
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_generate_key_ex(vyk_ffi_t        ffi,
                    const char *     key_alg,
                    const char *     sub_alg,
                    uint32_t         key_bits,
                    uint32_t         sub_bits,
                    const char *     key_curve,
                    const char *     sub_curve,
                    const char *     userid,
                    const char *     password,
                    vyk_key_handle_t *key)
try {
    // Cleared before the checks, so the caller's handle is null after a refused call too.
    if (key) {
        *key = NULL;
    }
    if (!ffi || !key_alg || !userid) {
        return VYK_ERROR_NULL_POINTER;
    }
    return generate_key_ex(ffi, key_alg, sub_alg, key_bits, sub_bits, key_curve, sub_curve, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_rsa(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    // A subbits of 0 gives a null sub_alg, so bits 3072 and subbits 0 make an RSA primary without
    // a subkey.
    return vyk_generate_key_ex(ffi, "RSA", subbits ? "RSA" : NULL, bits, subbits, NULL, NULL, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_dsa_eg(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "DSA", subbits ? "ELGAMAL" : NULL, bits, subbits, NULL, NULL, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_ec(vyk_ffi_t ffi, const char *curve, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    // Checked here because the general function takes a null curve as "not given" and would not
    // refuse it.
    if (!curve) {
        return VYK_ERROR_NULL_POINTER;
    }
    return vyk_generate_key_ex(ffi, "ECDSA", "ECDH", 0, 0, curve, curve, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_25519(vyk_ffi_t ffi, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    // EDDSA gets no curve because alg_takes_curve is false for it and the curve setter would fail;
    // ECDH does need one.
    return vyk_generate_key_ex(ffi, "EDDSA", "ECDH", 0, 0, NULL, "Curve25519", userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_sm2(vyk_ffi_t ffi, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "SM2", "SM2", 0, 0, NULL, NULL, userid, password, key);
}
FFI_GUARD

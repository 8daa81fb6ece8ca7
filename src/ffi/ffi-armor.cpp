// Exported armor functions: armored outputs, armoring, dearmoring and content guessing.
#include <stdlib.h>
#include <string.h>
#include "vyk/vyk.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "base/logging.h"
#include "packet/armor.h"

// Result of writing a whole stream to an output: cached bytes are passed on now, so that a
// failing writer is reported by this call, and the output is kept only when all went well.
static vyk_result_t
finish_output(vyk_output_t output, vyk_result_t ret)
{
    // A failure from the caller is passed through as it is: flushing and reading werr only after
    // success keeps a write error from replacing the first cause.
    if (!ret) {
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    output->keep = !ret;
    return ret;
}

vyk_result_t
vyk_output_to_armor(vyk_output_t base, vyk_output_t *output, const char *type)
try {
    if (!base || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Without a type the armor is a plain message. Nothing has been written yet, so there is no
    // data to guess from as vyk_enarmor does.
    pgp_armored_msg_t msgtype = PGP_ARMORED_MESSAGE;
    if (type) {
        msgtype = pgp_armored_msg_from_name(type);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unsupported armor type: %s", type);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    return ffi_new_object(output, [=](vyk_output_t res) {
        vyk_result_t ret = init_armored_dst(&res->dst, &base->dst, msgtype);
        // app_ctx is set to base only once the armored destination has been initialised on top of
        // base's dst.
        if (!ret) {
            res->app_ctx = base;
        }
        return ret;
    });
}
// The body is a function try block, and this macro supplies the handlers that must follow it.
FFI_GUARD

vyk_result_t
vyk_enarmor(vyk_input_t input, vyk_output_t output, const char *type)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Cleared first, so that the early returns below for a bad type or unrecognised data leave the
    // output marked as not kept; finish_output sets the final value.
    output->keep = false;
    pgp_armored_msg_t msgtype = PGP_ARMORED_UNKNOWN;
    if (type) {
        msgtype = pgp_armored_msg_from_name(type);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unsupported armor type: %s", type);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    } else {
        msgtype = pgp_armor_guess_type(&input->src);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unrecognized data to armor (try specifying a type)");
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    return finish_output(output, pgp_armor_source(&input->src, &output->dst, msgtype));
}
FFI_GUARD

vyk_result_t
vyk_dearmor(vyk_input_t input, vyk_output_t output)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    return finish_output(output, pgp_dearmor_source(&input->src, &output->dst));
}
FFI_GUARD

vyk_result_t
vyk_guess_contents(vyk_input_t input, char **contents)
try {
    if (!input || !contents) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Armored input is asked for its declared type, anything else is guessed from its content.
    // Unlike in vyk_enarmor, PGP_ARMORED_UNKNOWN is no error here and is turned into a name too.
    pgp_armored_msg_t msgtype = is_armored_source(&input->src) ?
                                  pgp_armored_get_type(&input->src) :
                                  pgp_armor_guess_type(&input->src);
    // The caller gets its own heap copy and has to free it. If the copy fails, contents is left
    // unchanged.
    char *res = strdup(pgp_armored_msg_name(msgtype));
    if (!res) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *contents = res;
    return VYK_SUCCESS;
}
FFI_GUARD

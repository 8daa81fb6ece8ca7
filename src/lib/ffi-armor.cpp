// Exported armor functions: armored outputs, armoring, dearmoring and content guessing.
#include <stdlib.h>
#include <string.h>
#include "vyk/vyk.h"
#include "ffi-common.h"
#include "ffi-types.h"
#include "logging.h"
#include "pgp/stream-armor.h"

// Converts whole inputs to and from OpenPGP armor, layers an armoring output over another output,
// and names the kind of data an input holds. The two conversions run the source into the
// destination, then flush it and read its stored write error, so the returned code covers both
// steps. That same code decides the output's keep flag. Handles are used in place through their
// src and dst members, and a newly made armored output reaches the caller only after its setup
// succeeded.
vyk_result_t
vyk_output_to_armor(vyk_output_t base, vyk_output_t *output, const char *type)
try {
    if (!base || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_armored_msg_t msgtype = PGP_ARMORED_MESSAGE;
    if (type) {
        msgtype = pgp_armored_msg_from_name(type);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unsupported armor type: %s", type);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    vyk_output_t res = (vyk_output_t) calloc(1, sizeof(*res));
    if (!res) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    vyk_result_t ret = init_armored_dst(&res->dst, &base->dst, msgtype);
    if (ret) {
        // Only the zeroed handle needs releasing here, and the caller's output variable has not
        // been written.
        free(res);
        return ret;
    }
    res->app_ctx = base;
    *output = res;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_enarmor(vyk_input_t input, vyk_output_t output, const char *type)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Cleared before the type is looked at, so a bad type name or unrecognised data returns with
    // the content marked as not wanted.
    output->keep = false;
    pgp_armored_msg_t msgtype = PGP_ARMORED_UNKNOWN;
    if (type) {
        msgtype = pgp_armored_msg_from_name(type);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unsupported armor type: %s", type);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    } else {
        msgtype = vyk_armor_guess_type(&input->src);
        if (msgtype == PGP_ARMORED_UNKNOWN) {
            VYK_LOG("Unrecognized data to armor (try specifying a type)");
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    vyk_result_t ret = vyk_armor_source(&input->src, &output->dst, msgtype);
    if (!ret) {
        // pass cached bytes on now, so that a failing writer is reported by this call
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    output->keep = !ret;
    return ret;
}
FFI_GUARD

vyk_result_t
vyk_dearmor(vyk_input_t input, vyk_output_t output)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_result_t ret = vyk_dearmor_source(&input->src, &output->dst);
    if (!ret) {
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    // Follows the result after the flush: a conversion that worked but whose last cached bytes
    // failed to write is not kept.
    output->keep = !ret;
    return ret;
}
FFI_GUARD

vyk_result_t
vyk_guess_contents(vyk_input_t input, char **contents)
try {
    if (!input || !contents) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Armored input is asked for its type, while other input is guessed from its content.
    pgp_armored_msg_t msgtype = is_armored_source(&input->src) ?
                                  vyk_armored_get_type(&input->src) :
                                  vyk_armor_guess_type(&input->src);
    // The caller gets its own heap copy, to be released with vyk_buffer_destroy.
    char *res = strdup(pgp_armored_msg_name(msgtype));
    if (!res) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *contents = res;
    return VYK_SUCCESS;
}
FFI_GUARD

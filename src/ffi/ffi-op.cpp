// What the exported message operations share: the rule for their outputs.
#include "ffi/ffi-types.h"
#include "ffi/ffi-op.h"
#include "base/utils.h"

void
ffi_op_settle_output(vyk_output_t output, vyk_result_t ret)
{
    if (!output) {
        return;
    }
    bool ok = ret == VYK_SUCCESS;
    output->keep = ok;
    output->failed = !ok;
    vyk_output_t base = NULL;
    if ((output->dst.type == PGP_STREAM_ARMORED) && output->app_ctx) {
        base = (vyk_output_t) output->app_ctx;
        base->keep = ok;
        base->failed = !ok;
    }
    if (ok) {
        return;
    }
    // what a failed operation wrote may be partial plaintext: it is not left in memory
    vyk_output_t targets[2] = {output, base};
    for (vyk_output_t out : targets) {
        if (out && (out->dst.type == PGP_STREAM_MEMORY) && out->dst.param) {
            pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) out->dst.param;
            if (param->memory && param->allocated) {
                pgp_forget(param->memory, param->allocated);
            }
            pgp_forget(out->dst.cache, sizeof(out->dst.cache));
            out->dst.clen = 0;
        }
    }
}

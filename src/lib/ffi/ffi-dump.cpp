// Exported packet dump: text and JSON dumps of any input, JSON dump of a key's packets.
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <json.h>
#include "vyk/vyk.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "logging.h"
#include "json-secret.h"
#include "pgp/stream-dump.h"

namespace {

const uint32_t DUMP_FLAGS_ALL = VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS | VYK_DUMP_SECRETS;

bool
dump_ctx_from_flags(uint32_t flags, vyk_dump_ctx_t *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
    // A bit outside the known set refuses the whole call instead of being ignored.
    if (flags & ~DUMP_FLAGS_ALL) {
        VYK_LOG("unknown dump flags: 0x%x", (unsigned) (flags & ~DUMP_FLAGS_ALL));
        return false;
    }
    ctx->dump_mpi = flags & VYK_DUMP_MPI;
    ctx->dump_packets = flags & VYK_DUMP_PACKETS;
    ctx->dump_grips = flags & VYK_DUMP_GRIPS;
    ctx->dump_secrets = flags & VYK_DUMP_SECRETS;
    return true;
}

struct json_put {
    void
    operator()(json_object *obj) const
    {
        json_object_put(obj);
    }
};

// JSON dump of src rendered into a new text for the caller.
vyk_result_t
dump_json_text(vyk_dump_ctx_t *ctx, pgp_source_t *src, char **result)
{
    json_secrets secrets;
    ctx->secrets = &secrets;
    json_object *jso = NULL;
    vyk_result_t ret = stream_dump_packets_json(ctx, src, &jso);
    // The collector lives on this stack frame, so the context must not keep its address after the
    // dump.
    ctx->secrets = NULL;
    if (ret) {
        return ret;
    }
    // Releases the JSON tree on both returns below. Declared after secrets, it is destroyed first,
    // while the collector still exists.
    std::unique_ptr<json_object, json_put> holder(jso);
    char *text = secrets.render(jso);
    if (!text) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *result = text;
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_dump_packets_to_output(vyk_input_t input, vyk_output_t output, uint32_t flags)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Cleared before the flags are checked, so a refused or failed dump leaves the output marked
    // as unwanted.
    output->keep = false;
    vyk_dump_ctx_t ctx;
    if (!dump_ctx_from_flags(flags, &ctx)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = stream_dump_packets(&ctx, &input->src, &output->dst);
    if (!ret) {
        // Flushing pushes out buffered bytes, so a write error may appear only now; werr is
        // therefore read afterwards.
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    output->keep = !ret;
    return ret;
}
// Stands in the handler position of the function's try block, so exceptions from the body are
// dealt with here.
FFI_GUARD

vyk_result_t
vyk_dump_packets_to_json(vyk_input_t input, uint32_t flags, char **result)
try {
    if (!input || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_dump_ctx_t ctx;
    if (!dump_ctx_from_flags(flags, &ctx)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // *result is set only on success; on an error it keeps the caller's value.
    return dump_json_text(&ctx, &input->src, result);
}
FFI_GUARD

// Exported packet dump: text and JSON dumps of any input, JSON dump of a key's packets.
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <json.h>
#include "vyk/vyk.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "base/logging.h"
#include "base/json-secret.h"
#include "message/dump.h"
#include "packet/signature-packet.h"
#include "key/pgp-key.h"
#include "ffi/ffi-key-handle.h"

namespace {

// The dump functions refuse bits outside this mask; a new dump flag must be added both here and in
// dump_ctx_from_flags.
const uint32_t DUMP_FLAGS_ALL = VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS | VYK_DUMP_SECRETS;

// Fills the whole of ctx, which the callers leave uninitialized. Unknown bits are refused rather
// than ignored, and the log shows just those bits.
bool
dump_ctx_from_flags(uint32_t flags, vyk_dump_ctx_t *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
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

// Lets unique_ptr drop a json-c reference instead of calling delete on the object.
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
    // Lives on this stack frame and is lent to ctx for the duration of the dump. The pointer is
    // taken back afterwards because ctx belongs to the caller and outlives it; secrets itself is
    // still needed by render.
    json_secrets secrets;
    ctx->secrets = &secrets;
    json_object *jso = NULL;
    vyk_result_t ret = stream_dump_packets_json(ctx, src, &jso);
    ctx->secrets = NULL;
    if (ret) {
        return ret;
    }
    // Owns the tree from here, so it is released whether or not rendering succeeds. The text goes
    // to the caller, and *result is written only once it exists.
    std::unique_ptr<json_object, json_put> holder(jso);
    char *text = secrets.render(jso);
    if (!text) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *result = text;
    return VYK_SUCCESS;
}

// Packets written by write into memory, read back and dumped as JSON. A failed write gives
// VYK_ERROR_BAD_PARAMETERS, a source that cannot be made over them VYK_ERROR_BAD_STATE.
template <typename WRITE>
vyk_result_t
dump_written_packets(vyk_dump_ctx_t *ctx, WRITE write, char **result)
{
    pgp_dest_t dst;
    // A null buffer and zero limit are passed because the size of the written packets is not known
    // in advance; the amount is read from dst.writeb later.
    if (init_mem_dest(&dst, NULL, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // the memory is wiped when dst is closed: it may hold a secret key
    if (!write(&dst) || dst.werr) {
        dst_close(&dst, true);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_source_t src;
    // The source reads the memory that dst owns, so dst must stay open while the dump runs, and
    // src is closed before it.
    if (init_mem_src(&src, mem_dest_get_memory(&dst), dst.writeb, false)) {
        dst_close(&dst, true);
        return VYK_ERROR_BAD_STATE;
    }
    vyk_result_t ret = dump_json_text(ctx, &src, result);
    src_close(&src);
    dst_close(&dst, true);
    return ret;
}

} // namespace

vyk_result_t
vyk_dump_packets_to_output(vyk_input_t input, vyk_output_t output, uint32_t flags)
try {
    if (!input || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Cleared before the flags are looked at, so that a refused call or a failed dump leaves the
    // output marked as not to be kept. It is set again only when the dump and the flush both
    // succeed.
    output->keep = false;
    vyk_dump_ctx_t ctx;
    if (!dump_ctx_from_flags(flags, &ctx)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = stream_dump_packets(&ctx, &input->src, &output->dst);
    if (!ret) {
        // Data may still sit in the destination's buffer; an error in writing it shows up in werr
        // only after the flush, so the result is taken from there.
        dst_flush(&output->dst);
        ret = output->dst.werr;
    }
    output->keep = !ret;
    return ret;
}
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
    return dump_json_text(&ctx, &input->src, result);
}
FFI_GUARD

vyk_result_t
vyk_key_packets_to_json(vyk_key_handle_t handle, bool secret, uint32_t flags, char **result)
try {
    if (!handle || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_dump_ctx_t ctx;
    if (!dump_ctx_from_flags(flags, &ctx)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The chosen half must be present: asking for the secret packets of a handle with just a
    // public key is an error, not a fall back to the public ones.
    pgp_key_t *key = secret ? get_key_require_secret(handle) : get_key_require_public(handle);
    if (!key) {
        VYK_LOG_FD(handle->ffi->errs, "the handle has no %s key", secret ? "secret" : "public");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // G10 is the key format of the GnuPG agent, which stores S-expressions rather than OpenPGP
    // packets, so pgp_key_write_packets is not tried on it.
    if (key->format == PGP_KEY_STORE_G10) {
        VYK_LOG_FD(handle->ffi->errs, "a key held as G10 has no packets to dump");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return dump_written_packets(
      &ctx, [key](pgp_dest_t *dst) { return pgp_key_write_packets(key, dst); }, result);
}
FFI_GUARD_FP(handle ? handle->ffi->errs : stderr)

vyk_result_t
vyk_signature_packet_to_json(vyk_signature_handle_t sig, uint32_t flags, char **json)
try {
    if (!sig || !json) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_dump_ctx_t ctx;
    // signatures hold no secrets: the secret-bytes flag is not one of theirs
    if (flags & VYK_DUMP_SECRETS) {
        // This test has to be separate because dump_ctx_from_flags accepts the bit as part of
        // DUMP_FLAGS_ALL.
        VYK_LOG_FD(sig->ffi->errs, "unknown dump flags: 0x%x", (unsigned) VYK_DUMP_SECRETS);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!dump_ctx_from_flags(flags, &ctx)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // A handle can exist without a signature behind it, and the next step takes an address inside
    // that signature.
    if (!sig->sig) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Borrowed from the handle and captured by pointer; that is enough because the packet is
    // written before dump_written_packets returns.
    const pgp_signature_t *pkt = &sig->sig->sig;
    return dump_written_packets(
      &ctx, [pkt](pgp_dest_t *dst) { return stream_write_signature(pkt, dst); }, json);
}
FFI_GUARD

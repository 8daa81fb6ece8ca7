// The message reader: recognises the kind of input, builds the stack of layers (dispatching to
// the decryption, signed data, compression and literal data layers), pumps the plaintext to
// the handler's destination and finishes every layer.
#include <stdlib.h>
#include <string.h>
#include "message/reader.h"
#include "message/decrypt.h"
#include "message/holdback.h"
#include "message/verify.h"
#include "packet/armor.h"
#include "base/logging.h"
#include "base/utils.h"

/* ---------------------------------------------------------------------------
 * Stack building and the driver
 * ------------------------------------------------------------------------- */

bool
is_pgp_source(pgp_source_t *src)
{
    uint8_t buf;
    if (src_peek(src, &buf, 1) != 1) {
        return false;
    }
    switch (get_packet_type(buf)) {
    case PGP_PKT_PK_SESSION_KEY:
    case PGP_PKT_SK_SESSION_KEY:
    case PGP_PKT_ONE_PASS_SIG:
    case PGP_PKT_SIGNATURE:
    case PGP_PKT_SE_DATA:
    case PGP_PKT_SE_IP_DATA:
    case PGP_PKT_COMPRESSED:
    case PGP_PKT_LITDATA:
    case PGP_PKT_MARKER:
    case PGP_PKT_PADDING_TAG:
        return true;
    default:
        return false;
    }
}

// Appends a constructed layer to the stack; the layer is closed when that fails.
static pgp_source_t *
push_source(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    pgp_source_t *res = (pgp_source_t *) list_append(&ctx->sources, src, sizeof(*src));
    if (!res) {
        VYK_LOG("allocation failed");
        src_close(src);
    }
    return res;
}

static vyk_result_t
init_packet_sequence(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    pgp_source_t *cur = src;
    while (true) {
        uint8_t ptag = 0;
        if (src_peek(cur, &ptag, 1) != 1) {
            VYK_LOG("cannot read packet tag");
            return VYK_ERROR_READ;
        }
        int type = get_packet_type(ptag);
        if (type < 0) {
            VYK_LOG("wrong pkt tag %d", (int) ptag);
            return VYK_ERROR_BAD_FORMAT;
        }
        if ((type == PGP_PKT_MARKER) || (type == PGP_PKT_PADDING_TAG)) {
            // meaningless packets, written by some peers before the message proper
            vyk_result_t ret = stream_skip_packet(cur);
            if (ret) {
                return ret;
            }
            continue;
        }
        if (ctx->depth >= PGP_MAX_NESTING_DEPTH) {
            VYK_LOG("too deeply nested packets: more than %d layers", PGP_MAX_NESTING_DEPTH);
            return VYK_ERROR_BAD_FORMAT;
        }

        pgp_source_t layer;
        memset(&layer, 0, sizeof(layer));
        vyk_result_t ret;
        switch (type) {
        case PGP_PKT_PK_SESSION_KEY:
        case PGP_PKT_SK_SESSION_KEY:
            ret = init_encrypted_src(ctx, &layer, cur);
            break;
        case PGP_PKT_ONE_PASS_SIG:
        case PGP_PKT_SIGNATURE:
            ret = init_signed_src(ctx, &layer, cur);
            break;
        case PGP_PKT_COMPRESSED:
            ret = init_compressed_src(&layer, cur);
            break;
        case PGP_PKT_LITDATA:
            // any source may hold literal data, the message itself too ("gpg --store")
            ret = init_literal_src(&layer, cur);
            break;
        default:
            VYK_LOG("unexpected pkt %d", type);
            return VYK_ERROR_BAD_FORMAT;
        }
        if (ret) {
            return ret;
        }
        pgp_source_t *added = push_source(ctx, &layer);
        if (!added) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        ctx->depth++;
        if (added->type == PGP_STREAM_LITERAL) {
            ctx->literal_src = added;
            ctx->msg_type = PGP_MESSAGE_NORMAL;
            return VYK_SUCCESS;
        }
        if (added->type == PGP_STREAM_SIGNED) {
            ctx->signed_src = added;
            if (signed_src_is_detached(added)) {
                ctx->msg_type = PGP_MESSAGE_DETACHED;
                return VYK_SUCCESS;
            }
        }
        cur = added;
    }
}

static vyk_result_t
init_cleartext_sequence(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    pgp_source_t layer;
    memset(&layer, 0, sizeof(layer));
    vyk_result_t ret = init_signed_src(ctx, &layer, src);
    if (ret) {
        return ret;
    }
    pgp_source_t *added = push_source(ctx, &layer);
    if (!added) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ctx->signed_src = added;
    ctx->msg_type = PGP_MESSAGE_CLEARTEXT;
    return VYK_SUCCESS;
}

static vyk_result_t
init_armored_sequence(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    pgp_source_t layer;
    memset(&layer, 0, sizeof(layer));
    vyk_result_t ret = init_armored_src(&layer, src);
    if (ret) {
        return ret;
    }
    pgp_source_t *added = push_source(ctx, &layer);
    if (!added) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return init_packet_sequence(ctx, added);
}

// Feeds the detached signatures' data from the source provider to the signed layer's hashes.
static vyk_result_t
hash_detached_data(pgp_processing_ctx_t *ctx, uint8_t *buf)
{
    pgp_parse_handler_t *handler = &ctx->handler;
    pgp_source_t         datasrc;
    memset(&datasrc, 0, sizeof(datasrc));
    if (!handler->src_provider || !handler->src_provider(handler, &datasrc)) {
        VYK_LOG("no data source for detached signature verification");
        return VYK_ERROR_READ;
    }
    vyk_result_t ret = VYK_SUCCESS;
    while (!src_eof(&datasrc)) {
        ssize_t read = src_read(&datasrc, buf, PGP_READER_BLOCK_SIZE);
        if (read < 0) {
            ret = VYK_ERROR_GENERIC;
            break;
        }
        signed_src_update(ctx->signed_src, buf, (size_t) read);
    }
    if (!ret && src_error(&datasrc)) {
        ret = VYK_ERROR_GENERIC;
    }
    src_close(&datasrc);
    return ret;
}

/* ---------------------------------------------------------------------------
 * Message grammar: one message, nothing after it
 * ------------------------------------------------------------------------- */

bool
src_at_message_end(pgp_source_t *src)
{
    // padding and marker packets may stand anywhere
    while (!src_eof(src)) {
        uint8_t ptag = 0;
        if (src_peek(src, &ptag, 1) != 1) {
            return false;
        }
        int type = get_packet_type(ptag);
        if (((type != PGP_PKT_MARKER) && (type != PGP_PKT_PADDING_TAG)) || stream_skip_packet(src)) {
            return false;
        }
    }
    return !src_error(src);
}

// Nothing but padding may follow the message in src.
static vyk_result_t
check_message_end(pgp_source_t *src)
{
    if (src_at_message_end(src)) {
        return VYK_SUCCESS;
    }
    if (src_error(src)) {
        VYK_LOG("failed to read after the message");
        return VYK_ERROR_READ;
    }
    VYK_LOG("unexpected data after the message");
    return VYK_ERROR_BAD_FORMAT;
}

// Whether the stack holds a layer that gives the data meaning to a verifier: signatures, or
// encryption (whose unsigned content still decrypts).
static bool
stack_signed_or_encrypted(pgp_processing_ctx_t *ctx)
{
    for (list_item *it = list_front(ctx->sources); it; it = list_next(it)) {
        switch (((pgp_source_t *) it)->type) {
        case PGP_STREAM_SIGNED:
        case PGP_STREAM_CLEARTEXT:
        case PGP_STREAM_ENCRYPTED:
            return true;
        default:
            break;
        }
    }
    return false;
}

/* ---------------------------------------------------------------------------
 * The driver
 * ------------------------------------------------------------------------- */

// Whether the run must hold the plaintext back from dst: a layer checks it only at its end,
// and dst would pass it on before the run's result is known.
static bool
holdback_needed(pgp_processing_ctx_t *ctx, pgp_dest_t *dst)
{
    bool checked_at_end = false;
    for (list_item *it = list_front(ctx->sources); it; it = list_next(it)) {
        checked_at_end = checked_at_end || encrypted_src_checked_at_end((pgp_source_t *) it);
    }
    if (!checked_at_end) {
        return false;
    }
    while (pgp_dest_t *below = armored_dst_writedst(dst)) {
        dst = below;
    }
    return !dst_holds_until_finished(dst);
}

// Builds the stack for binary, cleartext or armored input.
static vyk_result_t
init_message_stack(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    if (is_pgp_source(src)) {
        return init_packet_sequence(ctx, src);
    }
    if (is_cleartext_source(src)) {
        return init_cleartext_sequence(ctx, src);
    }
    if (is_armored_source(src)) {
        return init_armored_sequence(ctx, src);
    }
    VYK_LOG("not an OpenPGP data provided");
    return VYK_ERROR_BAD_FORMAT;
}

// Asks the handler for the destination of the plaintext, named by the literal data file name.
static vyk_result_t
open_destination(pgp_processing_ctx_t *ctx, pgp_dest_t **outdst, bool *closeout)
{
    pgp_parse_handler_t *handler = &ctx->handler;
    pgp_literal_hdr_t    lhdr;
    const char *         filename = NULL;
    if (ctx->literal_src && get_literal_src_hdr(ctx->literal_src, &lhdr)) {
        filename = lhdr.fname;
    }
    if (!handler->dest_provider || !handler->dest_provider(handler, outdst, closeout, filename) ||
        !*outdst) {
        VYK_LOG("no destination for the data");
        *outdst = NULL;
        return VYK_ERROR_WRITE;
    }
    return VYK_SUCCESS;
}

// Reads the innermost layer to its end, feeding the signed layers' hashes, and writes the
// plaintext to outdst through the hold-back buffer.
static vyk_result_t
pump_plaintext(pgp_processing_ctx_t *ctx, uint8_t *buf, pgp_holdback_t *hb, pgp_dest_t *outdst)
{
    pgp_source_t *inner = (pgp_source_t *) list_back(ctx->sources);
    bool          feed = ctx->signed_src && (ctx->signed_src->type == PGP_STREAM_SIGNED);
    vyk_result_t  ret = VYK_SUCCESS;
    while (!src_eof(inner)) {
        ssize_t read = src_read(inner, buf, PGP_READER_BLOCK_SIZE);
        if (read < 0) {
            ret = VYK_ERROR_GENERIC;
            break;
        }
        if (!read) {
            continue;
        }
        // nested signed layers all sign the literal data, as gpg and Sequoia read them
        for (list_item *it = feed ? list_front(ctx->sources) : NULL; it; it = list_next(it)) {
            if (((pgp_source_t *) it)->type == PGP_STREAM_SIGNED) {
                signed_src_update((pgp_source_t *) it, buf, (size_t) read);
            }
        }
        if ((ret = holdback_write(hb, outdst, buf, (size_t) read))) {
            break;
        }
    }
    if (!ret && src_error(inner)) {
        ret = VYK_ERROR_GENERIC;
    }
    return ret;
}

// Finishes every layer after the data, checks that nothing follows the message and hands out
// the signature results; the outermost failure is the result.
static vyk_result_t
finish_message_stack(pgp_processing_ctx_t *ctx, pgp_source_t *src)
{
    vyk_result_t ret = VYK_SUCCESS;
    // innermost first: the signed layer reads its trailing signatures before the layers
    // around it check their integrity
    for (list_item *it = list_back(ctx->sources); it; it = list_prev(it)) {
        pgp_source_t *layer = (pgp_source_t *) it;
        // a layer holds one message, the layer inside it: nothing may follow that. A signed
        // layer passes its data through: what follows its signatures is the layer around it's
        // (an outer signed layer's signatures), checked with that layer.
        if ((it != list_back(ctx->sources)) && (layer->type != PGP_STREAM_SIGNED)) {
            vyk_result_t eret = check_message_end(layer);
            ret = eret ? eret : ret;
        }
        vyk_result_t fret = src_finish(layer);
        if (fret) {
            ret = fret;
            if (layer->type == PGP_STREAM_ENCRYPTED) {
                ctx->integrity_failed = true;
            }
        }
    }
    // the input read as packets holds one message too (armor and cleartext end by themselves)
    pgp_source_t *outer = (pgp_source_t *) list_front(ctx->sources);
    if (outer && (outer->type != PGP_STREAM_ARMORED) && (outer->type != PGP_STREAM_CLEARTEXT)) {
        vyk_result_t eret = check_message_end(src);
        ret = eret ? eret : ret;
    }
    // results go out only now, when it is known whether the data was genuine
    for (list_item *it = list_front(ctx->sources); it; it = list_next(it)) {
        pgp_source_t *layer = (pgp_source_t *) it;
        if ((layer->type == PGP_STREAM_SIGNED) || (layer->type == PGP_STREAM_CLEARTEXT)) {
            signed_src_report(layer, ctx->integrity_failed);
        }
    }
    return ret;
}

vyk_result_t
process_pgp_source(pgp_parse_handler_t *handler, pgp_source_t *src)
{
    pgp_processing_ctx_t ctx;
    init_processing_ctx(&ctx);
    ctx.handler = *handler;

    pgp_dest_t *   outdst = NULL;
    bool           closeout = false;
    uint8_t *      buf = NULL;
    pgp_holdback_t hb;
    memset(&hb, 0, sizeof(hb));
    vyk_result_t ret = init_message_stack(&ctx, src);
    if (ret) {
        goto done;
    }
    if (handler->verifying && !stack_signed_or_encrypted(&ctx)) {
        VYK_LOG("no signatures found: the data is neither signed nor encrypted");
        ret = VYK_ERROR_NO_SIGNATURES_FOUND;
        goto done;
    }
    buf = (uint8_t *) malloc(PGP_READER_BLOCK_SIZE);
    if (!buf) {
        VYK_LOG("allocation failure");
        ret = VYK_ERROR_OUT_OF_MEMORY;
        goto done;
    }

    if (ctx.msg_type == PGP_MESSAGE_DETACHED) {
        ret = hash_detached_data(&ctx, buf);
    } else {
        if ((ret = open_destination(&ctx, &outdst, &closeout))) {
            goto done;
        }
        // plaintext checked only at its end reaches a destination that passes it on only after
        // the check, up to the bound
        hb.active = holdback_needed(&ctx, outdst);
        hb.limit = handler->ctx ? handler->ctx->holdback : VYK_CTX_DEFAULT_HOLDBACK;
        hb.stream = handler->ctx && (handler->ctx->flags & VYK_CTX_STREAM_PAST_HOLDBACK);
        ret = pump_plaintext(&ctx, buf, &hb, outdst);
    }
    if (!ret) {
        ret = finish_message_stack(&ctx, src);
    }
    if (!ret && hb.active) {
        ret = holdback_release(&hb, outdst);
    }

done:
    holdback_free(&hb);
    if (outdst && closeout) {
        if (!ret) {
            ret = dst_finish(outdst);
        }
        dst_close(outdst, ret != VYK_SUCCESS);
        free(outdst);
    }
    free_processing_ctx(&ctx);
    if (buf) {
        pgp_forget(buf, PGP_READER_BLOCK_SIZE);
        free(buf);
    }
    return ret;
}

// Streamed packets with partial body lengths.
#include "message/streamed-packet.h"

#include <stdlib.h>
#include <string.h>
#include "base/logging.h"
#include "base/utils.h"

/* ---------------------------------------------------------------------------
 * Partial-length body writer
 * ------------------------------------------------------------------------- */

typedef struct pgp_dest_partial_param_t {
    pgp_dest_t *writedst;
    uint8_t     part[PGP_PARTIAL_PKT_BLOCK_SIZE];
    uint8_t     parthdr; // partial length byte of a full chunk
    size_t      partlen;
    size_t      len; // bytes buffered in part
} pgp_dest_partial_param_t;

// Sends chunks of exactly partlen bytes and buffers the rest. With blocks of 8192 and 8000 bytes
// buffered, a write of 9000 completes one chunk with 192 bytes, sends a second straight from the
// input and buffers 616.
static vyk_result_t
partial_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_partial_param_t *param = (pgp_dest_partial_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const uint8_t *in = (const uint8_t *) buf;
    // A write that just fills the buffer stays in it until more data or the finish comes.
    if (len > param->partlen - param->len) {
        // one full chunk made of the buffered bytes and the start of this write
        size_t fill = param->partlen - param->len;
        dst_write(param->writedst, &param->parthdr, 1);
        dst_write(param->writedst, param->part, param->len);
        dst_write(param->writedst, in, fill);
        in += fill;
        len -= fill;
        param->len = 0;
        // Leaves len below partlen, so the rest fits the buffer emptied above.
        while (len >= param->partlen) {
            dst_write(param->writedst, &param->parthdr, 1);
            dst_write(param->writedst, in, param->partlen);
            in += param->partlen;
            len -= param->partlen;
        }
    }
    if (len) {
        memcpy(param->part + param->len, in, len);
        param->len += len;
    }
    // The writes above are not checked one by one; their failure is picked up here.
    return param->writedst->werr;
}

// Ends the body with an ordinary length, which a chain of partial chunks needs as its last, so one
// is written even when nothing is buffered.
static vyk_result_t
partial_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_partial_param_t *param = (pgp_dest_partial_param_t *) dst->param;
    uint8_t                   hdr[5];
    size_t                    hlen = write_packet_len(hdr, param->len);
    dst_write(param->writedst, hdr, hlen);
    dst_write(param->writedst, param->part, param->len);
    param->len = 0;
    return param->writedst->werr;
}

// Drops what is still buffered: only partial_dst_finish writes the last chunk, so it has to run
// first for a complete packet.
static void
partial_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    pgp_dest_partial_param_t *param = (pgp_dest_partial_param_t *) dst->param;
    if (!param) {
        return;
    }
    // the buffered body may be plaintext
    pgp_forget(param, sizeof(*param));
    free(param);
    dst->param = NULL;
}

vyk_result_t
init_partial_pkt_dst(pgp_dest_t *dst, pgp_dest_t *writedst)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_partial_param_t))) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_partial_param_t *param = (pgp_dest_partial_param_t *) dst->param;
    param->writedst = writedst;
    param->partlen = PGP_PARTIAL_PKT_BLOCK_SIZE;
    // The low five bits are the power of two: 0xE0 | 13 is 0xED and announces 8192 bytes. It has
    // to match partlen, the number of bytes sent after it.
    param->parthdr = 0xE0 | 13; // 2^13 bytes
    dst->write = partial_dst_write;
    dst->finish = partial_dst_finish;
    dst->close = partial_dst_close;
    dst->type = PGP_STREAM_PARLEN_PACKET;
    dst->no_cache = true;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Streamed packets
 * ------------------------------------------------------------------------- */

bool
init_streamed_packet(pgp_dest_packet_param_t *param, pgp_dest_t *dst)
{
    param->partial = true;
    param->indeterminate = false;
    // param->tag must be set by the caller beforehand.
    param->hdr[0] = (uint8_t)(PGP_PTAG_ALWAYS_SET | PGP_PTAG_NEW_FORMAT | param->tag);
    param->hdrlen = 1;
    // Written directly to dst, because the tag stands once before the first chunk length.
    dst_write(dst, param->hdr, param->hdrlen);

    param->writedst = (pgp_dest_t *) calloc(1, sizeof(pgp_dest_t));
    if (!param->writedst || init_partial_pkt_dst(param->writedst, dst)) {
        VYK_LOG("part len dest allocation failed");
        // Covers both failures, as free accepts null. The tag byte has already gone to dst by
        // then.
        free(param->writedst);
        param->writedst = NULL;
        return false;
    }
    param->origdst = dst;
    return true;
}

vyk_result_t
finish_streamed_packet(pgp_dest_packet_param_t *param)
{
    // Null after a failed init_streamed_packet or after close_streamed_packet.
    if (!param->writedst) {
        return VYK_ERROR_BAD_STATE;
    }
    return dst_finish(param->writedst);
}

// Releases the chunk writer only; the destination below it stays open. Nulling writedst lets a
// repeated call pass.
void
close_streamed_packet(pgp_dest_packet_param_t *param, bool discard)
{
    if (param->writedst) {
        dst_close(param->writedst, discard);
        free(param->writedst);
        param->writedst = NULL;
    }
}

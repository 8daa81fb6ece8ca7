// Packet bodies of the reader's layers: fixed, partial and indeterminate lengths.
#include "message/packet-source.h"

#include <stdlib.h>
#include <string.h>
#include "base/logging.h"
#include "base/utils.h"

// Lets a packet layer read its body through one set of calls, whichever way the header gives the
// length. init_packet_params has to run first: it consumes the header and sets the flags on which
// the packet_body functions branch. A body in chunks is read through a heap-allocated source
// stacked on the original one, which joins the chunks; other bodies are read from the original
// source directly. A fixed body ends when its byte count reaches zero, the others when their
// source does. packet_params_close undoes the stacking.
typedef struct pgp_source_partial_param_t {
    pgp_source_t *readsrc;
    int           type;  // packet type of the header
    size_t        psize; // size of the current chunk
    size_t        pleft; // bytes left in it
    bool          last;  // the current chunk is the last one
} pgp_source_partial_param_t;

// Fills buf across chunk borders, so a count below len means the last chunk is used up. With
// chunks of 512 and 100 bytes, a read of 600 takes 512, loads the next length, takes 88 and leaves
// pleft at 12. An error returns -1 even when some bytes were already copied.
static ssize_t
partial_pkt_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_partial_param_t *param = (pgp_source_partial_param_t *) src->param;
    if (!param || src->error) {
        return -1;
    }
    uint8_t *out = (uint8_t *) buf;
    size_t   done = 0;
    while (done < len) {
        if (!param->pleft) {
            if (param->last) {
                break;
            }
            bool    last = false;
            ssize_t clen = stream_read_partial_chunk_len(param->readsrc, &last);
            if (clen < 0) {
                // the chain of chunks was cut: never report that as the end of the body
                VYK_LOG("failed to read partial chunk length");
                return -1;
            }
            param->psize = param->pleft = (size_t) clen;
            param->last = last;
            // Goes back to test pleft again, since a chunk may be empty: a last chunk of length 0
            // then ends the body instead of looking like a cut source.
            continue;
        }
        size_t  want = VYK_MIN(len - done, param->pleft);
        ssize_t read = src_read(param->readsrc, out + done, want);
        if (read < 0) {
            VYK_LOG("failed to read data chunk");
            return -1;
        }
        // want is at least 1 here, so reading nothing means the source ended inside a chunk.
        if (!read) {
            VYK_LOG("unexpected eof");
            return -1;
        }
        done += (size_t) read;
        param->pleft -= (size_t) read;
    }
    return (ssize_t) done;
}

static void
partial_pkt_src_close(pgp_source_t *src)
{
    free(src->param);
    // With param null, a later partial_pkt_src_read returns -1 instead of using freed memory.
    src->param = NULL;
}

vyk_result_t
init_partial_pkt_src(pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!stream_partial_pkt_len(readsrc)) {
        VYK_LOG("wrong call on non-partial len packet");
        return VYK_ERROR_BAD_FORMAT;
    }
    uint8_t tag = 0;
    if (src_read(readsrc, &tag, 1) != 1) {
        return VYK_ERROR_READ;
    }
    bool    last = false;
    ssize_t clen = stream_read_partial_chunk_len(readsrc, &last);
    if (clen < 0) {
        return VYK_ERROR_READ;
    }
    // Only logged: the chunk loop copes with any size, so the body is still read.
    if (clen < PGP_PARTIAL_PKT_FIRST_PART_MIN_SIZE) {
        VYK_LOG("first part of partial length packet sequence has size %d and that's less than "
                "allowed by the protocol",
                (int) clen);
    }
    if (!init_src_common(src, sizeof(pgp_source_partial_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_partial_param_t *param = (pgp_source_partial_param_t *) src->param;
    param->readsrc = readsrc;
    param->type = get_packet_type(tag);
    param->psize = param->pleft = (size_t) clen;
    param->last = last;
    src->read = partial_pkt_src_read;
    src->close = partial_pkt_src_close;
    src->type = PGP_STREAM_PARLEN_PACKET;
    return VYK_SUCCESS;
}

vyk_result_t
init_packet_params(pgp_source_packet_param_t *param)
{
    pgp_packet_hdr_t hdr;
    vyk_result_t     ret = stream_peek_packet_hdr(param->readsrc, &hdr);
    if (ret) {
        return ret;
    }
    // The header was only peeked at; its raw bytes are kept before a branch below consumes them.
    memcpy(param->hdr, hdr.hdr, hdr.hdr_len);
    param->hdrlen = hdr.hdr_len;
    param->origsrc = NULL;
    if (hdr.partial) {
        pgp_source_t *partsrc = (pgp_source_t *) calloc(1, sizeof(*partsrc));
        if (!partsrc) {
            VYK_LOG("allocation failed");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // Consumes the tag and the first chunk length itself, so nothing may be skipped before
        // this call.
        ret = init_partial_pkt_src(partsrc, param->readsrc);
        if (ret) {
            free(partsrc);
            return ret;
        }
        param->partial = true;
        param->origsrc = param->readsrc;
        param->readsrc = partsrc;
        return VYK_SUCCESS;
    }
    if (hdr.indeterminate) {
        param->indeterminate = true;
        return src_skip(param->readsrc, 1) == 1 ? VYK_SUCCESS : VYK_ERROR_READ;
    }
    if (src_skip(param->readsrc, hdr.hdr_len) != (ssize_t) hdr.hdr_len) {
        VYK_LOG("cannot read pkt len");
        return VYK_ERROR_BAD_FORMAT;
    }
    param->len = param->left = hdr.pkt_len;
    return VYK_SUCCESS;
}

bool
packet_body_fixed(const pgp_source_packet_param_t *param)
{
    return !param->partial && !param->indeterminate;
}

ssize_t
packet_body_read(pgp_source_packet_param_t *param, void *buf, size_t len)
{
    // Keeps the read from running into the next packet: with 10 bytes left, a request for 64
    // becomes 10. The cast loses nothing, as left is below len.
    if (packet_body_fixed(param) && (len > param->left)) {
        len = (size_t) param->left;
    }
    if (!len) {
        return 0;
    }
    ssize_t read = src_read(param->readsrc, buf, len);
    if (read < 0) {
        return -1;
    }
    if (packet_body_fixed(param)) {
        // len is not zero here, so for a fixed body no data means the source was cut; for other
        // bodies 0 is the normal end.
        if (!read) {
            VYK_LOG("unexpected end of packet body");
            return -1;
        }
        param->left -= (uint64_t) read;
    }
    return read;
}

ssize_t
packet_body_peek(pgp_source_packet_param_t *param, void *buf, size_t len)
{
    if (packet_body_fixed(param) && (len > param->left)) {
        len = (size_t) param->left;
    }
    if (!len) {
        return 0;
    }
    ssize_t read = src_peek(param->readsrc, buf, len);
    if (read < 0) {
        return -1;
    }
    // Stricter than packet_body_read, which accepts a short read and lets the next call find the
    // cut.
    if (packet_body_fixed(param) && ((size_t) read < len)) {
        VYK_LOG("unexpected end of packet body");
        return -1;
    }
    return read;
}

bool
packet_body_eof(pgp_source_packet_param_t *param)
{
    if (packet_body_fixed(param)) {
        return !param->left;
    }
    return src_eof(param->readsrc);
}

void
packet_params_close(pgp_source_packet_param_t *param)
{
    // Clearing partial below makes a second call do nothing. The original source is put back still
    // open.
    if (param->partial && param->readsrc) {
        src_close(param->readsrc);
        free(param->readsrc);
        param->readsrc = param->origsrc;
        param->origsrc = NULL;
        param->partial = false;
    }
}

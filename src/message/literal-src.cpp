// The literal data layer of the message reader.
#include "message/literal-src.h"

#include <stdlib.h>
#include <string.h>
#include "message/packet-source.h"
#include "base/logging.h"
#include "base/utils.h"

// Parses the header of a literal data packet and then serves the rest of the packet body as the
// source's content. init_literal_src consumes format, name length, name and timestamp in that
// order, so the first read by a caller lands on the data. The parsed header stays in the source's
// parameter block, from which get_literal_src_hdr copies it until the source is closed.
typedef struct pgp_source_literal_param_t {
    pgp_source_packet_param_t pkt;
    pgp_literal_hdr_t         hdr;
} pgp_source_literal_param_t;

static ssize_t
literal_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_literal_param_t *param = (pgp_source_literal_param_t *) src->param;
    if (!param) {
        return -1;
    }
    return packet_body_read(&param->pkt, buf, len);
}

static void
literal_src_close(pgp_source_t *src)
{
    pgp_source_literal_param_t *param = (pgp_source_literal_param_t *) src->param;
    if (param) {
        packet_params_close(&param->pkt);
        free(param);
        // Clearing the pointer makes a repeated close do nothing and a later read return -1.
        src->param = NULL;
    }
}

static bool
literal_format_known(uint8_t format)
{
    // 'm' (MIME) is written by some peers; the data is passed on as it is in every case
    return format == 'b' || format == 't' || format == 'u' || format == 'l' || format == '1' ||
           format == 'm';
}

vyk_result_t
init_literal_src(pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!init_src_common(src, sizeof(pgp_source_literal_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_literal_param_t *param = (pgp_source_literal_param_t *) src->param;
    // Set before init_packet_params, which needs the source to read from. The callbacks are also
    // in place before anything can fail, so that src_close at the fail label reaches
    // literal_src_close and frees the block.
    param->pkt.readsrc = readsrc;
    src->read = literal_src_read;
    src->close = literal_src_close;
    src->type = PGP_STREAM_LITERAL;

    vyk_result_t ret = init_packet_params(&param->pkt);
    // Declared ahead of the first goto, since C++ forbids jumping over an initialised variable.
    uint8_t      bt = 0;
    uint8_t      tstamp[4];
    if (ret) {
        goto fail;
    }
    // Six bytes are the least a header takes: format, name length and a four-byte timestamp, with
    // an empty name. A body without a fixed length can't be checked up front; there the short
    // reads below catch a truncated header.
    if (packet_body_fixed(&param->pkt) && (param->pkt.len < 6)) {
        VYK_LOG("literal packet of %u bytes is shorter than its header", (unsigned) param->pkt.len);
        ret = VYK_ERROR_BAD_FORMAT;
        goto fail;
    }
    if (packet_body_read(&param->pkt, &bt, 1) != 1) {
        VYK_LOG("failed to read data format");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    if (!literal_format_known(bt)) {
        VYK_LOG("unknown data format %d", (int) bt);
        ret = VYK_ERROR_BAD_FORMAT;
        goto fail;
    }
    param->hdr.format = bt;
    if (packet_body_read(&param->pkt, &bt, 1) != 1) {
        VYK_LOG("failed to read file name length");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    // the header would run past the end of the body into whatever follows the packet
    if (packet_body_fixed(&param->pkt) && (param->pkt.len < (uint64_t) bt + 6)) {
        VYK_LOG("literal packet header (%d bytes) is longer than its body (%u bytes)",
                (int) bt + 6,
                (unsigned) param->pkt.len);
        ret = VYK_ERROR_BAD_FORMAT;
        goto fail;
    }
    if (bt && (packet_body_read(&param->pkt, param->hdr.fname, bt) != bt)) {
        VYK_LOG("failed to read file name");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    // bt is at most 255, so the terminator fits the 256-byte array. The name itself may contain
    // zero bytes, which is why its length is kept too.
    param->hdr.fname[bt] = '\0';
    param->hdr.fname_len = bt;
    if (packet_body_read(&param->pkt, tstamp, 4) != 4) {
        VYK_LOG("failed to read file timestamp");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    param->hdr.timestamp = read_uint32(tstamp);
    if (packet_body_fixed(&param->pkt)) {
        // Taken after the header reads, so the size counts the data alone: a body of 100 bytes
        // with a 10-byte name leaves 84.
        src->size = param->pkt.left;
        src->knownsize = 1;
    }
    return VYK_SUCCESS;
fail:
    src_close(src);
    return ret;
}

bool
get_literal_src_hdr(pgp_source_t *src, pgp_literal_hdr_t *hdr)
{
    if (src->type != PGP_STREAM_LITERAL || !src->param) {
        VYK_LOG("wrong stream");
        return false;
    }
    *hdr = ((pgp_source_literal_param_t *) src->param)->hdr;
    return true;
}

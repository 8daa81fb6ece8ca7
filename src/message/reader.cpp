// The message reader: layer stack building, packet body reading (fixed, partial and
// indeterminate lengths), literal data, decompression, and the driver.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <bzlib.h>
#include "message/reader.h"
#include "packet/armor.h"
#include "message/decrypt.h"
#include "message/decrypt-memo.h"
#include "message/verify.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/key-provider.h"
#include "key/pgp-key.h"

/* ---------------------------------------------------------------------------
 * Packet bodies
 * ------------------------------------------------------------------------- */

typedef struct pgp_source_partial_param_t {
    pgp_source_t *readsrc;
    int           type;  // packet type of the header
    size_t        psize; // size of the current chunk
    size_t        pleft; // bytes left in it
    bool          last;  // the current chunk is the last one
} pgp_source_partial_param_t;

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
            continue;
        }
        size_t  want = VYK_MIN(len - done, param->pleft);
        ssize_t read = src_read(param->readsrc, out + done, want);
        if (read < 0) {
            VYK_LOG("failed to read data chunk");
            return -1;
        }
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
    memcpy(param->hdr, hdr.hdr, hdr.hdr_len);
    param->hdrlen = hdr.hdr_len;
    param->origsrc = NULL;
    if (hdr.partial) {
        pgp_source_t *partsrc = (pgp_source_t *) calloc(1, sizeof(*partsrc));
        if (!partsrc) {
            VYK_LOG("allocation failed");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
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

static bool
packet_body_fixed(const pgp_source_packet_param_t *param)
{
    return !param->partial && !param->indeterminate;
}

ssize_t
packet_body_read(pgp_source_packet_param_t *param, void *buf, size_t len)
{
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
    if (param->partial && param->readsrc) {
        src_close(param->readsrc);
        free(param->readsrc);
        param->readsrc = param->origsrc;
        param->origsrc = NULL;
        param->partial = false;
    }
}

/* ---------------------------------------------------------------------------
 * Literal data
 * ------------------------------------------------------------------------- */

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
    param->pkt.readsrc = readsrc;
    src->read = literal_src_read;
    src->close = literal_src_close;
    src->type = PGP_STREAM_LITERAL;

    vyk_result_t ret = init_packet_params(&param->pkt);
    uint8_t      bt = 0;
    uint8_t      tstamp[4];
    if (ret) {
        goto fail;
    }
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
    param->hdr.fname[bt] = '\0';
    param->hdr.fname_len = bt;
    if (packet_body_read(&param->pkt, tstamp, 4) != 4) {
        VYK_LOG("failed to read file timestamp");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    param->hdr.timestamp = read_uint32(tstamp);
    if (packet_body_fixed(&param->pkt)) {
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

/* ---------------------------------------------------------------------------
 * Compressed data
 * ------------------------------------------------------------------------- */

typedef struct pgp_source_compressed_param_t {
    pgp_source_packet_param_t pkt;
    pgp_compression_type_t    alg;
    union {
        z_stream  z;
        bz_stream bz;
    };
    bool    zinit;
    uint8_t in[PGP_DECOMPRESS_INPUT_SIZE];
    size_t  inpos;
    size_t  inlen;
    bool    inend; // the body is over
    bool    zend;
    bool    trailing; // a body of indeterminate length went on after the stream: data after the message
} pgp_source_compressed_param_t;

// Refills the input buffer when it is empty: false on a read error. At the end of the body
// inend is set and the decompressor gets no more input.
static bool
compressed_refill(pgp_source_compressed_param_t *param)
{
    if ((param->inpos < param->inlen) || param->inend) {
        return true;
    }
    ssize_t read = packet_body_read(&param->pkt, param->in, sizeof(param->in));
    if (read < 0) {
        VYK_LOG("failed to read data");
        return false;
    }
    param->inpos = 0;
    param->inlen = (size_t) read;
    param->inend = !read;
    return true;
}

static void
compressed_check_tail(pgp_source_compressed_param_t *param)
{
    if ((param->inpos < param->inlen) || !packet_body_eof(&param->pkt)) {
        VYK_LOG("data beyond the end of z stream");
        // a body read to the end of the input holds what was appended to the message
        param->trailing = param->pkt.indeterminate;
    }
}

static vyk_result_t
compressed_src_finish(pgp_source_t *src)
{
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    if (param && param->trailing) {
        VYK_LOG("unexpected data after the message");
        return VYK_ERROR_BAD_FORMAT;
    }
    return VYK_SUCCESS;
}

static ssize_t
compressed_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    if (!param || src->error) {
        return -1;
    }
    if (param->alg == PGP_C_NONE) {
        return packet_body_read(&param->pkt, buf, len);
    }
    if (param->zend || !len) {
        return 0;
    }
    // the decompressor may still hold output when its input is used up: it is asked again
    // with no input, and only a call that makes no progress at the end of the body is an error
    if (param->alg == PGP_C_BZIP2) {
        param->bz.next_out = (char *) buf;
        param->bz.avail_out = (unsigned) len;
        while (param->bz.avail_out && !param->zend) {
            if (!compressed_refill(param)) {
                return -1;
            }
            param->bz.next_in = (char *) param->in + param->inpos;
            param->bz.avail_in = (unsigned) (param->inlen - param->inpos);
            unsigned before = param->bz.avail_out;
            int      ret = BZ2_bzDecompress(&param->bz);
            param->inpos = param->inlen - param->bz.avail_in;
            if (ret == BZ_STREAM_END) {
                param->zend = true;
                compressed_check_tail(param);
            } else if (ret != BZ_OK) {
                VYK_LOG("inflate error %d", ret);
                return -1;
            } else if (param->inend && (param->bz.avail_out == before)) {
                VYK_LOG("unexpected end of bzip stream");
                return -1;
            }
        }
        return (ssize_t) (len - param->bz.avail_out);
    }
    param->z.next_out = (Bytef *) buf;
    param->z.avail_out = (uInt) len;
    while (param->z.avail_out && !param->zend) {
        if (!compressed_refill(param)) {
            return -1;
        }
        param->z.next_in = param->in + param->inpos;
        param->z.avail_in = (uInt) (param->inlen - param->inpos);
        uInt before = param->z.avail_out;
        int  ret = inflate(&param->z, Z_SYNC_FLUSH);
        param->inpos = param->inlen - param->z.avail_in;
        if (ret == Z_STREAM_END) {
            param->zend = true;
            compressed_check_tail(param);
        } else if ((ret != Z_OK) && (ret != Z_BUF_ERROR)) {
            VYK_LOG("inflate error %d", ret);
            return -1;
        } else if (param->inend && (param->z.avail_out == before)) {
            VYK_LOG("unexpected end of zlib stream");
            return -1;
        }
    }
    return (ssize_t) (len - param->z.avail_out);
}

static void
compressed_src_close(pgp_source_t *src)
{
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    if (!param) {
        return;
    }
    if (param->zinit) {
        if (param->alg == PGP_C_BZIP2) {
            BZ2_bzDecompressEnd(&param->bz);
        } else {
            inflateEnd(&param->z);
        }
    }
    packet_params_close(&param->pkt);
    // the input buffer may hold decrypted data
    pgp_forget(param, sizeof(*param));
    free(param);
    src->param = NULL;
}

vyk_result_t
init_compressed_src(pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!init_src_common(src, sizeof(pgp_source_compressed_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    param->pkt.readsrc = readsrc;
    src->read = compressed_src_read;
    src->finish = compressed_src_finish;
    src->close = compressed_src_close;
    src->type = PGP_STREAM_COMPRESSED;

    uint8_t      alg = 0;
    int          zret = 0;
    vyk_result_t ret = init_packet_params(&param->pkt);
    if (ret) {
        goto fail;
    }
    if (packet_body_read(&param->pkt, &alg, 1) != 1) {
        VYK_LOG("failed to read compression algorithm");
        ret = VYK_ERROR_READ;
        goto fail;
    }
    param->alg = (pgp_compression_type_t) alg;
    switch (alg) {
    case PGP_C_NONE:
        // "uncompressed" compressed packets are written by some peers
        break;
    case PGP_C_ZIP:
    case PGP_C_ZLIB:
        zret = alg == PGP_C_ZIP ? inflateInit2(&param->z, -15) : inflateInit(&param->z);
        if (zret != Z_OK) {
            VYK_LOG("failed to init zlib, error %d", zret);
            ret = VYK_ERROR_READ;
            goto fail;
        }
        param->zinit = true;
        break;
    case PGP_C_BZIP2:
        zret = BZ2_bzDecompressInit(&param->bz, 0, 0);
        if (zret != BZ_OK) {
            VYK_LOG("failed to init bz, error %d", zret);
            ret = VYK_ERROR_READ;
            goto fail;
        }
        param->zinit = true;
        break;
    default:
        VYK_LOG("unknown compression algorithm: %d", (int) alg);
        ret = VYK_ERROR_BAD_FORMAT;
        goto fail;
    }
    return VYK_SUCCESS;
fail:
    src_close(src);
    return ret;
}

vyk_result_t
compressed_src_skip_rest(pgp_source_t *src)
{
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    if (!param) {
        return VYK_ERROR_BAD_STATE;
    }
    uint8_t buf[4096];
    for (;;) {
        ssize_t read = packet_body_read(&param->pkt, buf, sizeof(buf));
        if (read < 0) {
            return VYK_ERROR_READ;
        }
        if (!read) {
            return VYK_SUCCESS;
        }
    }
}

bool
get_compressed_src_alg(pgp_source_t *src, uint8_t *alg)
{
    if (src->type != PGP_STREAM_COMPRESSED || !src->param) {
        VYK_LOG("wrong stream");
        return false;
    }
    *alg = ((pgp_source_compressed_param_t *) src->param)->alg;
    return true;
}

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

void
init_processing_ctx(pgp_processing_ctx_t *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
}

void
free_processing_ctx(pgp_processing_ctx_t *ctx)
{
    for (list_item *it = list_front(ctx->sources); it; it = list_next(it)) {
        src_close((pgp_source_t *) it);
    }
    list_destroy(&ctx->sources);
    ctx->signed_src = NULL;
    ctx->literal_src = NULL;
    decrypt_memo_free(ctx->decrypt_memo);
    ctx->decrypt_memo = NULL;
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
 * Holding back plaintext until its integrity check
 * ------------------------------------------------------------------------- */

// Plaintext of a message whose integrity is known only at its end, kept from a destination
// that would pass it on at once until the check passed.
typedef struct pgp_holdback_t {
    uint8_t *buf;
    size_t   len;
    size_t   cap;
    size_t   limit;
    bool     stream; // past the limit: release what is held and pass the rest on
    bool     active; // holding
} pgp_holdback_t;

static void
holdback_free(pgp_holdback_t *hb)
{
    if (hb->buf) {
        pgp_forget(hb->buf, hb->cap);
        free(hb->buf);
    }
    hb->buf = NULL;
    hb->len = 0;
    hb->cap = 0;
}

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

static vyk_result_t
holdback_pass_on(pgp_dest_t *dst, const uint8_t *data, size_t len)
{
    dst_write(dst, data, len);
    if (dst->werr) {
        VYK_LOG("failed to output data");
        return VYK_ERROR_WRITE;
    }
    return VYK_SUCCESS;
}

// Passes what is held on to dst; holding ends.
static vyk_result_t
holdback_release(pgp_holdback_t *hb, pgp_dest_t *dst)
{
    vyk_result_t ret = hb->len ? holdback_pass_on(dst, hb->buf, hb->len) : VYK_SUCCESS;
    holdback_free(hb);
    hb->active = false;
    return ret;
}

// Holds len more bytes, or passes them on to dst when nothing is held back.
static vyk_result_t
holdback_write(pgp_holdback_t *hb, pgp_dest_t *dst, const uint8_t *data, size_t len)
{
    if (!hb->active) {
        return holdback_pass_on(dst, data, len);
    }
    if (len > hb->limit - hb->len) {
        if (!hb->stream) {
            VYK_LOG("plaintext longer than the hold-back bound of %zu bytes: refused before its "
                    "integrity check",
                    hb->limit);
            holdback_free(hb);
            return VYK_ERROR_NOT_SUPPORTED;
        }
        VYK_LOG("warning: plaintext longer than the hold-back bound of %zu bytes is released "
                "before its integrity check",
                hb->limit);
        vyk_result_t ret = holdback_release(hb, dst);
        return ret ? ret : holdback_pass_on(dst, data, len);
    }
    if (len > hb->cap - hb->len) {
        // grown by doubling, up to the bound; the old buffer is wiped
        size_t need = hb->len + len;
        size_t cap = hb->cap ? hb->cap : 65536;
        while (cap < need) {
            cap = (cap > SIZE_MAX / 2) ? need : cap * 2;
        }
        cap = VYK_MAX(VYK_MIN(cap, hb->limit), need);
        uint8_t *nbuf = (uint8_t *) malloc(cap);
        if (!nbuf) {
            VYK_LOG("allocation failure");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        size_t held = hb->len;
        if (held) {
            memcpy(nbuf, hb->buf, held);
        }
        holdback_free(hb);
        hb->buf = nbuf;
        hb->cap = cap;
        hb->len = held;
    }
    memcpy(hb->buf + hb->len, data, len);
    hb->len += len;
    return VYK_SUCCESS;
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
    vyk_result_t ret;

    if (is_pgp_source(src)) {
        ret = init_packet_sequence(&ctx, src);
    } else if (is_cleartext_source(src)) {
        ret = init_cleartext_sequence(&ctx, src);
    } else if (is_armored_source(src)) {
        ret = init_armored_sequence(&ctx, src);
    } else {
        VYK_LOG("not an OpenPGP data provided");
        ret = VYK_ERROR_BAD_FORMAT;
    }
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
        pgp_literal_hdr_t lhdr;
        const char *      filename = NULL;
        if (ctx.literal_src && get_literal_src_hdr(ctx.literal_src, &lhdr)) {
            filename = lhdr.fname;
        }
        if (!handler->dest_provider ||
            !handler->dest_provider(&ctx.handler, &outdst, &closeout, filename) || !outdst) {
            VYK_LOG("no destination for the data");
            outdst = NULL;
            ret = VYK_ERROR_WRITE;
            goto done;
        }
        // plaintext checked only at its end reaches a destination that passes it on only after
        // the check, up to the bound
        hb.active = holdback_needed(&ctx, outdst);
        hb.limit = handler->ctx ? handler->ctx->holdback : VYK_CTX_DEFAULT_HOLDBACK;
        hb.stream = handler->ctx && (handler->ctx->flags & VYK_CTX_STREAM_PAST_HOLDBACK);
        pgp_source_t *inner = (pgp_source_t *) list_back(ctx.sources);
        bool          feed = ctx.signed_src && (ctx.signed_src->type == PGP_STREAM_SIGNED);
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
            for (list_item *it = feed ? list_front(ctx.sources) : NULL; it; it = list_next(it)) {
                if (((pgp_source_t *) it)->type == PGP_STREAM_SIGNED) {
                    signed_src_update((pgp_source_t *) it, buf, (size_t) read);
                }
            }
            if ((ret = holdback_write(&hb, outdst, buf, (size_t) read))) {
                break;
            }
        }
        if (!ret && src_error(inner)) {
            ret = VYK_ERROR_GENERIC;
        }
    }

    if (!ret) {
        // innermost first: the signed layer reads its trailing signatures before the layers
        // around it check their integrity; the outermost failure is the result
        for (list_item *it = list_back(ctx.sources); it; it = list_prev(it)) {
            pgp_source_t *layer = (pgp_source_t *) it;
            // a layer holds one message, the layer inside it: nothing may follow that. A signed
            // layer passes its data through: what follows its signatures is the layer around it's
            // (an outer signed layer's signatures), checked with that layer.
            if ((it != list_back(ctx.sources)) && (layer->type != PGP_STREAM_SIGNED)) {
                vyk_result_t eret = check_message_end(layer);
                ret = eret ? eret : ret;
            }
            vyk_result_t fret = src_finish(layer);
            if (fret) {
                ret = fret;
                if (layer->type == PGP_STREAM_ENCRYPTED) {
                    ctx.integrity_failed = true;
                }
            }
        }
        // the input read as packets holds one message too (armor and cleartext end by themselves)
        pgp_source_t *outer = (pgp_source_t *) list_front(ctx.sources);
        if (outer && (outer->type != PGP_STREAM_ARMORED) && (outer->type != PGP_STREAM_CLEARTEXT)) {
            vyk_result_t eret = check_message_end(src);
            ret = eret ? eret : ret;
        }
        // results go out only now, when it is known whether the data was genuine
        for (list_item *it = list_front(ctx.sources); it; it = list_next(it)) {
            pgp_source_t *layer = (pgp_source_t *) it;
            if ((layer->type == PGP_STREAM_SIGNED) || (layer->type == PGP_STREAM_CLEARTEXT)) {
                signed_src_report(layer, ctx.integrity_failed);
            }
        }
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

// The compressed data layer of the message reader.
#include "message/compressed-src.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <bzlib.h>
#include "message/packet-source.h"
#include "base/logging.h"
#include "base/utils.h"

// State of one compressed layer. Body bytes go from pkt into in, and from there through z or bz
// into the reader's buffer; alg tells which union member is live.
typedef struct pgp_source_compressed_param_t {
    pgp_source_packet_param_t pkt;
    pgp_compression_type_t    alg;
    union {
        z_stream  z;
        bz_stream bz;
    };
    // Set only after the library's init succeeded, so close ends a decompressor only when there is
    // one.
    bool    zinit;
    uint8_t in[PGP_DECOMPRESS_INPUT_SIZE];
    // Bytes from inpos up to inlen are read from the body but not yet consumed.
    size_t  inpos;
    size_t  inlen;
    bool    inend; // the body is over
    // The decompressor reported the end of its stream; later reads return 0.
    bool    zend;
    bool    trailing; // a body of indeterminate length went on after the stream: data after the message
} pgp_source_compressed_param_t;

// Refills the input buffer when it is empty: false on a read error. At the end of the body
// inend is set and the decompressor gets no more input.
static bool
compressed_refill(pgp_source_compressed_param_t *param)
{
    // Unconsumed input must be used up first, since a refill overwrites the buffer from its start.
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

// Called once, when the stream ends. Leftover bytes in a packet of known length are only logged;
// in one of indeterminate length they are also remembered for compressed_src_finish to refuse.
static void
compressed_check_tail(pgp_source_compressed_param_t *param)
{
    if ((param->inpos < param->inlen) || !packet_body_eof(&param->pkt)) {
        VYK_LOG("data beyond the end of z stream");
        // a body read to the end of the input holds what was appended to the message
        param->trailing = param->pkt.indeterminate;
    }
}

// Reports trailing data here rather than in the read, which still delivers all the decompressed
// bytes; a caller that skips finish does not learn of it.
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

// Fills buf as far as the stream allows: a short count means the stream ended, 0 that nothing is
// left. An error returns -1 even when this call had already produced some output.
static ssize_t
compressed_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_compressed_param_t *param = (pgp_source_compressed_param_t *) src->param;
    if (!param || src->error) {
        return -1;
    }
    // No decompressor was set up for this algorithm, so the body is passed through as it is.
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
            // Set anew on each round, because a refill moves the unread part back to the start of
            // the buffer.
            param->bz.next_in = (char *) param->in + param->inpos;
            param->bz.avail_in = (unsigned) (param->inlen - param->inpos);
            unsigned before = param->bz.avail_out;
            int      ret = BZ2_bzDecompress(&param->bz);
            // Whatever the library left unconsumed stays in the buffer for the next round or for
            // the tail check.
            param->inpos = param->inlen - param->bz.avail_in;
            if (ret == BZ_STREAM_END) {
                param->zend = true;
                compressed_check_tail(param);
            } else if (ret != BZ_OK) {
                VYK_LOG("inflate error %d", ret);
                // Here a truncated body shows up: after its last byte the refill reads 0 and sets
                // inend, calls without input drain what the library still holds, and the first one
                // that adds nothing fails.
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
        // Z_BUF_ERROR only says that no progress was possible this time. With body left, the next
        // refill supplies input; at its end, the progress check below turns it into an error.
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

// Also runs for a source whose init failed halfway. The library state is ended before the wipe,
// which would destroy the pointers it needs, and param is cleared so that a second call does
// nothing.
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

// The handlers are installed before the first step that can fail, because the fail path releases
// everything through src_close.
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

    // Declared ahead of the first goto, as C++ forbids jumping past an initialised variable into
    // its scope.
    uint8_t      alg = 0;
    int          zret = 0;
    vyk_result_t ret = init_packet_params(&param->pkt);
    if (ret) {
        goto fail;
    }
    // The first byte of the body names the algorithm; what follows is the compressed data.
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
        // ZIP is raw deflate: the negative value tells zlib to expect no header or checksum, with
        // a window of 2^15 bytes. ZLIB data has both, and inflateInit checks for them.
        zret = alg == PGP_C_ZIP ? inflateInit2(&param->z, -15) : inflateInit(&param->z);
        if (zret != Z_OK) {
            VYK_LOG("failed to init zlib, error %d", zret);
            ret = VYK_ERROR_READ;
            goto fail;
        }
        param->zinit = true;
        break;
    case PGP_C_BZIP2:
        // The zeros select silent operation and the faster algorithm that uses more memory.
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

// Reads the body directly, past the decompressor; bytes already in the input buffer have left the
// source below and need no handling. Decompression cannot be resumed afterwards.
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
    // The type is checked before param is cast, since another kind of source keeps a different
    // structure there.
    if (src->type != PGP_STREAM_COMPRESSED || !src->param) {
        VYK_LOG("wrong stream");
        return false;
    }
    *alg = ((pgp_source_compressed_param_t *) src->param)->alg;
    return true;
}

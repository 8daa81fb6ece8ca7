// The message writer: literal data, compression, signing (one-pass, detached, cleartext), the
// pump and the entry points.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <new>
#include <vector>
#include <zlib.h>
#include <bzlib.h>
#include "base/clock.h"
#include "message/writer.h"
#include "message/encrypt.h"
#include "message/streamed-packet.h"
#include "message/writer-threads.h"
#include "packet/framing.h"
#include "packet/armor.h"
#include "packet/onepass-packet.h"
#include "packet/readahead.h"
#include "packet/signature-packet.h"
#include "packet/signature-calc.h"
#include "crypto/hash.h"
#include "key/pgp-key.h"
#include "key/pass-provider.h"
#include "key/key-provider.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/policy.h"

/* ---------------------------------------------------------------------------
 * Literal data
 * ------------------------------------------------------------------------- */

typedef struct pgp_dest_literal_param_t {
    pgp_dest_packet_param_t pkt;
    bool                    text;   // text data is stored with CR LF line ends
    // Carried over between writes, so a CR that ends one buffer and the LF that opens the next
    // still count as one line end.
    bool                    txt_cr; // the last byte written was a CR
} pgp_dest_literal_param_t;

// Binary data is passed on as it is. In text mode the buffer is cut into runs, with a CR written
// in front of each LF that has none: "a\nb" goes out as "a", CR, "\nb", while "a\r\nb" goes out
// unchanged. Failures of the layer below are picked up from its werr, since the dst_write results
// are not looked at.
static vyk_result_t
literal_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_literal_param_t *param = (pgp_dest_literal_param_t *) dst->param;
    if (!param) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!param->text) {
        dst_write(param->pkt.writedst, buf, len);
        return param->pkt.writedst->werr;
    }
    // a lone LF gets its CR, the same way the text signature hashes it
    const uint8_t *in = (const uint8_t *) buf;
    size_t         start = 0;
    for (size_t i = 0; i < len; i++) {
        if ((in[i] == '\n') && !param->txt_cr) {
            dst_write(param->pkt.writedst, in + start, i - start);
            dst_write(param->pkt.writedst, "\r", 1);
            // The LF itself has not been written yet, so the next run begins with it.
            start = i;
        }
        // Set for LF bytes too, which clears it: in CR LF LF the second LF gets a CR of its own.
        param->txt_cr = in[i] == '\r';
    }
    dst_write(param->pkt.writedst, in + start, len - start);
    return param->pkt.writedst->werr;
}

// Ends the literal packet alone. The layers around it are finished after it by
// process_stream_sequence, which goes from the innermost layer outwards.
static vyk_result_t
literal_dst_finish(pgp_dest_t *dst)
{
    return finish_streamed_packet(&((pgp_dest_literal_param_t *) dst->param)->pkt);
}

static void
literal_dst_close(pgp_dest_t *dst, bool discard)
{
    pgp_dest_literal_param_t *param = (pgp_dest_literal_param_t *) dst->param;
    // Clearing param below makes a second close do nothing.
    if (!param) {
        return;
    }
    close_streamed_packet(&param->pkt, discard);
    free(param);
    dst->param = NULL;
}

// Starts the literal packet and writes its leading fields: format letter, name length, name and a
// four-byte big-endian file time. For the name "a.txt" that is 2 + 5 + 4 = 11 bytes; without a
// name the length byte is 0 and 6 bytes go out. The data then follows through literal_dst_write.
vyk_result_t
init_literal_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_literal_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_literal_param_t *param = (pgp_dest_literal_param_t *) dst->param;
    // The callbacks are in place before the packet is started, because the failure path below
    // relies on dst_close reaching literal_dst_close to free param.
    dst->write = literal_dst_write;
    dst->finish = literal_dst_finish;
    dst->close = literal_dst_close;
    dst->type = PGP_STREAM_LITERAL;
    dst->no_cache = true;
    param->pkt.tag = PGP_PKT_LITDATA;
    if (!init_streamed_packet(&param->pkt, writedst)) {
        dst_close(dst, true);
        return VYK_ERROR_BAD_PARAMETERS;
    }

    const vyk_ctx_t *ctx = handler->ctx;
    uint8_t          hdr[2 + 255 + 4];
    size_t           flen = ctx->filename ? strlen(ctx->filename) : 0;
    // The name length is stored in one byte, and hdr is sized for 255 name bytes, so a longer name
    // is cut rather than refused.
    if (flen > 255) {
        VYK_LOG("filename too long, truncating");
        flen = 255;
    }
    param->text = ctx->textmode;
    hdr[0] = ctx->textmode ? 't' : 'b';
    hdr[1] = (uint8_t) flen;
    if (flen) {
        memcpy(&hdr[2], ctx->filename, flen);
    }
    // The time field is 32 bits wide, so a wider file time loses its upper bits here.
    STORE32BE(&hdr[2 + flen], (uint32_t) ctx->filemtime);
    dst_write(param->pkt.writedst, hdr, 2 + flen + 4);
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Compression
 * ------------------------------------------------------------------------- */

typedef struct pgp_dest_compressed_param_t {
    pgp_dest_packet_param_t pkt;
    pgp_compression_type_t  alg;
    // The two compressor states share storage; alg tells which one is live, and each function
    // below tests it before touching either.
    union {
        z_stream  z;
        bz_stream bz;
    };
    // Set once the compressor has been initialised, so that close does not end a compressor that
    // failed to start.
    bool    zstarted;
    // Compressed output on its way to the packet. The first len bytes are in use, and len stays
    // below the full size between calls, so the compressor is given at least one free byte each
    // time.
    uint8_t cache[PGP_ZBUF_SIZE];
    size_t  len;
} pgp_dest_compressed_param_t;

// Runs the compressor until it has taken the whole input. Its output gathers in cache and goes to
// the packet when cache is full, so many small writes may produce no output at all until a later
// write or compressed_dst_finish.
static vyk_result_t
compressed_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_compressed_param_t *param = (pgp_dest_compressed_param_t *) dst->param;
    if (!param) {
        VYK_LOG("invalid params");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if ((param->alg == PGP_C_ZIP) || (param->alg == PGP_C_ZLIB)) {
        param->z.next_in = (Bytef *) buf;
        param->z.avail_in = (uInt) len;
        while (param->z.avail_in > 0) {
            param->z.next_out = param->cache + param->len;
            param->z.avail_out = (uInt)(sizeof(param->cache) - param->len);
            int zret = deflate(&param->z, Z_NO_FLUSH);
            // Other results are not failures in this loop: the compressor simply goes on with the
            // input left and the space it is given.
            if (zret == Z_STREAM_ERROR) {
                VYK_LOG("wrong deflate state");
                return VYK_ERROR_BAD_STATE;
            }
            param->len = sizeof(param->cache) - param->z.avail_out;
            if (param->len == sizeof(param->cache)) {
                dst_write(param->pkt.writedst, param->cache, param->len);
                param->len = 0;
            }
        }
    } else {
        param->bz.next_in = (char *) buf;
        param->bz.avail_in = (unsigned) len;
        while (param->bz.avail_in > 0) {
            param->bz.next_out = (char *) (param->cache + param->len);
            param->bz.avail_out = (unsigned) (sizeof(param->cache) - param->len);
            int zret = BZ2_bzCompress(&param->bz, BZ_RUN);
            if (zret < 0) {
                VYK_LOG("error %d", zret);
                return VYK_ERROR_BAD_STATE;
            }
            param->len = sizeof(param->cache) - param->bz.avail_out;
            if (param->len == sizeof(param->cache)) {
                dst_write(param->pkt.writedst, param->cache, param->len);
                param->len = 0;
            }
        }
    }
    return param->pkt.writedst->werr;
}

// Drains the compressor and then ends the packet. The bytes still in cache from earlier writes
// come first: the first round appends after them and sends both together.
static vyk_result_t
compressed_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_compressed_param_t *param = (pgp_dest_compressed_param_t *) dst->param;
    if ((param->alg == PGP_C_ZIP) || (param->alg == PGP_C_ZLIB)) {
        param->z.next_in = Z_NULL;
        param->z.avail_in = 0;
        // One call may not be enough, as the compressor can hold more output than cache has room
        // for. Each round hands it the free space, empties cache and repeats until the end of the
        // stream is reported. The output error is tested in each round, so a broken destination
        // stops the loop early.
        for (;;) {
            param->z.next_out = param->cache + param->len;
            param->z.avail_out = (uInt)(sizeof(param->cache) - param->len);
            int zret = deflate(&param->z, Z_FINISH);
            param->len = sizeof(param->cache) - param->z.avail_out;
            if ((zret != Z_OK) && (zret != Z_STREAM_END) && (zret != Z_BUF_ERROR)) {
                VYK_LOG("wrong deflate state");
                return VYK_ERROR_BAD_STATE;
            }
            dst_write(param->pkt.writedst, param->cache, param->len);
            param->len = 0;
            if (zret == Z_STREAM_END) {
                break;
            }
            if (param->pkt.writedst->werr) {
                return param->pkt.writedst->werr;
            }
        }
    } else {
        // The same draining with the bzip2 codes: BZ_FINISH_OK means that more output is to come,
        // BZ_STREAM_END that the last of it is in cache.
        for (;;) {
            param->bz.next_out = (char *) (param->cache + param->len);
            param->bz.avail_out = (unsigned) (sizeof(param->cache) - param->len);
            int zret = BZ2_bzCompress(&param->bz, BZ_FINISH);
            param->len = sizeof(param->cache) - param->bz.avail_out;
            if ((zret != BZ_FINISH_OK) && (zret != BZ_STREAM_END)) {
                VYK_LOG("wrong bzip2 state %d", zret);
                return VYK_ERROR_BAD_STATE;
            }
            dst_write(param->pkt.writedst, param->cache, param->len);
            param->len = 0;
            if (zret == BZ_STREAM_END) {
                break;
            }
            if (param->pkt.writedst->werr) {
                return param->pkt.writedst->werr;
            }
        }
    }
    // Both loops leave at the stream end without looking at the result of their last write, so it
    // is tested here before the packet is ended.
    if (param->pkt.writedst->werr) {
        return param->pkt.writedst->werr;
    }
    return finish_streamed_packet(&param->pkt);
}

static void
compressed_dst_close(pgp_dest_t *dst, bool discard)
{
    pgp_dest_compressed_param_t *param = (pgp_dest_compressed_param_t *) dst->param;
    if (!param) {
        return;
    }
    if (param->zstarted) {
        if ((param->alg == PGP_C_ZIP) || (param->alg == PGP_C_ZLIB)) {
            deflateEnd(&param->z);
        } else {
            BZ2_bzCompressEnd(&param->bz);
        }
    }
    close_streamed_packet(&param->pkt, discard);
    // The cache holds output derived from the message, so it is wiped before the memory is given
    // back.
    pgp_forget(param->cache, sizeof(param->cache));
    free(param);
    dst->param = NULL;
}

vyk_result_t
init_compressed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst)
{
    const vyk_ctx_t *ctx = handler->ctx;
    // Tested before anything is allocated, so this way out has nothing to release.
    if ((ctx->zalg != PGP_C_ZIP) && (ctx->zalg != PGP_C_ZLIB) && (ctx->zalg != PGP_C_BZIP2)) {
        VYK_LOG("unknown compression algorithm");
        return VYK_ERROR_NOT_SUPPORTED;
    }
    if (!init_dst_common(dst, sizeof(pgp_dest_compressed_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_compressed_param_t *param = (pgp_dest_compressed_param_t *) dst->param;
    dst->write = compressed_dst_write;
    dst->finish = compressed_dst_finish;
    dst->close = compressed_dst_close;
    dst->type = PGP_STREAM_COMPRESSED;
    dst->no_cache = true;
    param->alg = (pgp_compression_type_t) ctx->zalg;

    // the compressor is set up before anything is written, so a bad level writes nothing
    if ((param->alg == PGP_C_ZIP) || (param->alg == PGP_C_ZLIB)) {
        // A negative window size makes zlib write raw deflate data without header and checksum,
        // which is what the ZIP algorithm of OpenPGP means; with 15 the zlib header and trailer
        // are written. Both use the largest window, 32 KiB.
        int bits = (param->alg == PGP_C_ZIP) ? -15 : 15;
        int zret = deflateInit2(&param->z, ctx->zlevel, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
        if (zret != Z_OK) {
            VYK_LOG("failed to init zlib, error %d", zret);
            dst_close(dst, true);
            return VYK_ERROR_NOT_SUPPORTED;
        }
    } else {
        // Here the level is the bzip2 block size in units of 100 kB, so 6 means blocks of 600 kB.
        // The library takes 1 to 9 and reports an error for other values.
        int zret = BZ2_bzCompressInit(&param->bz, ctx->zlevel, 0, 0);
        if (zret != BZ_OK) {
            VYK_LOG("failed to init bz, error %d", zret);
            dst_close(dst, true);
            return VYK_ERROR_NOT_SUPPORTED;
        }
    }
    param->zstarted = true;

    param->pkt.tag = PGP_PKT_COMPRESSED;
    if (!init_streamed_packet(&param->pkt, writedst)) {
        dst_close(dst, true);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The algorithm number is the first byte of the packet body and is not compressed itself,
    // since a reader needs it to choose the decompressor.
    uint8_t alg = (uint8_t) param->alg;
    dst_write(param->pkt.writedst, &alg, 1);
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Signing
 * ------------------------------------------------------------------------- */

// One signer of the signing layer, its key unlocked when it was protected.
struct pgp_dest_signer_info_t {
    pgp_one_pass_sig_t onepass{}; // version 0: no one-pass packet
    pgp_key_t *        key = NULL;
    // Released by pgp_signers_t and not by this struct, which can therefore be copied into the
    // vector without a double free.
    pgp_key_pkt_t *    unlocked = NULL; // owned decrypted copy of a protected key, or null
    pgp_hash_alg_t     halg = PGP_HASH_UNKNOWN;
    // Zero means the time at which the signature is built.
    int64_t            sigcreate = 0;
    uint64_t           sigexpire = 0;
};

// Wipes the secret fields before the packet and its memory are freed; the other way round the wipe
// would work on released memory. Null is accepted, as a signer whose key was not protected has no
// copy.
static void
release_unlocked(pgp_key_pkt_t *pkt)
{
    if (pkt) {
        forget_secret_key_fields(&pkt->material);
        free_key_pkt(pkt);
        free(pkt);
    }
}

// The signers of a context, checked and with their keys unlocked, before anything is written.
struct pgp_signers_t {
    // Copying is disabled below because two vectors with the same unlocked pointers would both
    // release them. Ownership moves by swapping the vectors, as init_signed_dst_prepared does.
    std::vector<pgp_dest_signer_info_t> infos;
    pgp_signers_t() = default;
    pgp_signers_t(const pgp_signers_t &) = delete;
    pgp_signers_t &operator=(const pgp_signers_t &) = delete;
    ~pgp_signers_t()
    {
        for (auto &info : infos) {
            release_unlocked(info.unlocked);
        }
    }
};

// The decrypted copy wins when there is one, because the key itself still holds its secret part in
// protected form.
static const pgp_key_material_t *
signer_material(const pgp_dest_signer_info_t &info)
{
    return info.unlocked ? &info.unlocked->material : pgp_key_get_material(info.key);
}

// Checks the signers in list order and stops at the first that cannot be used. Entries already
// added stay in signers, whose destructor wipes their unlocked keys, so the caller has nothing to
// clean up after an error.
static vyk_result_t
prepare_signers(pgp_write_handler_t *handler, pgp_signers_t &signers)
{
    vyk_ctx_t *ctx = handler->ctx;
    if (!handler->key_provider) {
        VYK_LOG("no key provider");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!list_length(ctx->signers)) {
        VYK_LOG("no signers");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    for (list_item *it = list_front(ctx->signers); it; it = list_next(it)) {
        const vyk_signer_info_t *sinfo = (const vyk_signer_info_t *) it;
        pgp_dest_signer_info_t   info;
        info.key = sinfo->key;
        if (!info.key || !pgp_key_is_secret(info.key)) {
            VYK_LOG("secret key required for signing");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (pgp_key_get_version(info.key) < PGP_V4) {
            // its signatures would need a version 3 layout, which is not written
            VYK_LOG("signing with a version %d key is not supported", (int) pgp_key_get_version(info.key));
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (pgp_key_is_stub(info.key)) {
            VYK_LOG("cannot sign: the secret key is not here (a GnuPG stub)");
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        // The requested hash may be replaced by one that fits the key. The adjusted value is what
        // the running hash, the one-pass packet and the signature all use, so the three agree.
        info.halg = pgp_hash_adjust_alg_to_key(sinfo->halg, pgp_key_get_pkt(info.key));
        if (!pgp_sig_hash_usable(info.halg)) {
            VYK_LOG("hash algorithm %d cannot be used for signing", (int) info.halg);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        info.sigcreate = sinfo->sigcreate;
        info.sigexpire = sinfo->sigexpire;
        // Added before the key is unlocked, so that the decrypted copy belongs to signers from the
        // moment it exists.
        signers.infos.push_back(info);
        if (pgp_key_is_encrypted(info.key)) {
            pgp_password_ctx_t pctx = {(uint8_t) PGP_OP_SIGN, info.key};
            signers.infos.back().unlocked =
              pgp_decrypt_seckey(info.key, handler->password_provider, &pctx);
            if (!signers.infos.back().unlocked) {
                VYK_LOG("wrong secret key password");
                return VYK_ERROR_BAD_PASSWORD;
            }
        }
        // Tested after unlocking, so it covers both plain keys and freshly decrypted copies.
        const pgp_key_material_t *mat = signer_material(signers.infos.back());
        if (!mat || !mat->secret) {
            VYK_LOG("secret key required for signing");
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    return VYK_SUCCESS;
}

typedef struct pgp_dest_signed_param_t {
    pgp_dest_t *             writedst = NULL;
    vyk_ctx_t *              ctx = NULL;
    pgp_password_provider_t *password_provider = NULL;
    pgp_signers_t            signers;
    // Signers that use the same algorithm share one running hash; signed_write_signature works on
    // a copy of it.
    list                     hashes = NULL; // pgp_hash_t, one per algorithm
    bool                     txt_cr = false; // text mode: the last byte hashed was a CR
    // The next byte handled begins a line, the one place where dash-escaping applies.
    bool                     clr_start = true;
    bool                     clr_eol = false; // a line end waits to be hashed: the last one is not
    // Collects a line of cleartext until its LF arrives, because trailing blanks can be told from
    // inner ones only when the end of the line is known.
    uint8_t                  clr_buf[PGP_CLEARTEXT_LINE_SIZE];
    size_t                   clr_buflen = 0;

    ~pgp_dest_signed_param_t()
    {
        pgp_hash_list_free(&hashes);
        pgp_forget(clr_buf, sizeof(clr_buf));
    }
} pgp_dest_signed_param_t;

// Passes bytes on without hashing them. What arrives here is the finished literal packet with its
// header and framing, while the signature covers the content alone; the pump gives that content to
// signed_dst_update.
static vyk_result_t
signed_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    dst_write(param->writedst, buf, len);
    return param->writedst->werr;
}

// Called by process_stream_sequence with the raw input, before the same bytes go into the literal
// layer. For a detached signature this is the only use made of the data.
static void
signed_dst_update(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    if (!param->ctx->textmode) {
        pgp_hash_list_update(param->hashes, buf, len);
        return;
    }
    // text signatures hash every line end as CR LF; a CR LF that is split between two writes
    // stays one line end
    const uint8_t *in = (const uint8_t *) buf;
    uint8_t        tmp[1024];
    size_t         tlen = 0;
    for (size_t i = 0; i < len; i++) {
        // One input byte may add two output bytes, so tmp is emptied as soon as fewer than two are
        // free: with 1024 bytes that is at tlen 1023 or 1024.
        if (tlen + 2 > sizeof(tmp)) {
            pgp_hash_list_update(param->hashes, tmp, tlen);
            tlen = 0;
        }
        if ((in[i] == '\n') && !param->txt_cr) {
            tmp[tlen++] = '\r';
        }
        tmp[tlen++] = in[i];
        param->txt_cr = in[i] == '\r';
    }
    pgp_hash_list_update(param->hashes, tmp, tlen);
    pgp_forget(tmp, sizeof(tmp));
}

// The characters that are dropped from the end of a cleartext line before hashing; CR and LF are
// handled apart from them.
static bool
is_blank(uint8_t ch)
{
    return (ch == ' ') || (ch == '\t');
}

// Writes one line or piece of a line of cleartext, dash-escaped, and hashes it in canonical form.
static void
cleartext_process(pgp_dest_signed_param_t *param, const uint8_t *data, size_t len, bool complete)
{
    // The line end of the previous line is hashed only now that more text is known to follow. If
    // nothing follows it stays out of the hash, as the signature does not cover the final line
    // end. For "a\nb\n" the hashed bytes are "a", CR LF, "b".
    if (param->clr_eol && len) {
        pgp_hash_list_update(param->hashes, "\r\n", 2);
        param->clr_eol = false;
    }
    // The "- " goes to the output but not into the hash, since a reader removes it before
    // verifying. A leading dash has to be escaped so that text cannot pass for an armor line;
    // "From" is escaped because mail software may alter such lines. The length test keeps memcmp
    // within the data.
    if (param->clr_start && len &&
        ((data[0] == '-') || ((len > 3) && !memcmp(data, "From", 4)))) {
        dst_write(param->writedst, "- ", 2);
    }
    dst_write(param->writedst, data, len);
    if (!complete) {
        pgp_hash_list_update(param->hashes, data, len);
        // The next piece continues the same line, so a dash at its beginning is ordinary text and
        // must not be escaped.
        param->clr_start = false;
        return;
    }
    bool   eol = len && (data[len - 1] == '\n');
    size_t hlen = len;
    // Only the hashed length shrinks, as the line has already been written in full. For "ab
    // \t\r\n" len is 6; LF and CR take hlen to 4, the tab and the space take it to 2, and "ab" is
    // hashed. A line of blanks alone adds nothing but its line end.
    if (eol) {
        hlen--;
        if (hlen && (data[hlen - 1] == '\r')) {
            hlen--;
        }
    }
    while (hlen && is_blank(data[hlen - 1])) {
        hlen--;
    }
    pgp_hash_list_update(param->hashes, data, hlen);
    param->clr_eol = eol;
    param->clr_start = true;
}

// Cuts the input into lines, whatever the sizes of the writes: "ab" and then "c\nd" gives the line
// "abc\n", with "d" left in clr_buf for the next write or for cleartext_dst_finish.
static vyk_result_t
cleartext_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    const uint8_t *          in = (const uint8_t *) buf;
    while (len) {
        const uint8_t *lf = (const uint8_t *) memchr(in, '\n', len);
        size_t         take = lf ? (size_t)(lf - in) + 1 : len;
        // The buffer is never filled beyond its size less one. When it is already at that mark,
        // room is 0, the copy adds nothing and the collected piece goes out, which makes space for
        // the next round.
        size_t         room = sizeof(param->clr_buf) - 1 - param->clr_buflen;
        if (take > room) {
            // a line longer than the buffer goes out in pieces
            memcpy(param->clr_buf + param->clr_buflen, in, room);
            cleartext_process(param, param->clr_buf, param->clr_buflen + room, false);
            param->clr_buflen = 0;
            in += room;
            len -= room;
            continue;
        }
        memcpy(param->clr_buf + param->clr_buflen, in, take);
        param->clr_buflen += take;
        in += take;
        len -= take;
        if (lf) {
            cleartext_process(param, param->clr_buf, param->clr_buflen, true);
            param->clr_buflen = 0;
        }
    }
    return param->writedst->werr;
}

// Builds, calculates and writes the signature of one signer.
static vyk_result_t
signed_write_signature(pgp_dest_signed_param_t *     param,
                       const pgp_dest_signer_info_t &info,
                       pgp_sig_type_t                type,
                       pgp_dest_t *                  writedst)
{
    pgp_signature_t sig;
    pgp_reset(&sig);
    sig.version = PGP_V4;
    sig.type = type;
    sig.halg = info.halg;
    sig.palg = pgp_key_get_alg(info.key);
    // The signature must repeat what its one-pass packet announced, because a reader picks the
    // hash to run from that packet. Cleartext and detached signatures have version 0 here and keep
    // the values set above.
    if (info.onepass.version) {
        sig.type = info.onepass.type;
        sig.halg = info.onepass.halg;
        sig.palg = info.onepass.palg;
    }
    // Read when the signature is built, after all the data has passed, and not when the layer was
    // opened.
    uint32_t create = info.sigcreate ? (uint32_t) info.sigcreate : pgp_time_now();
    // The hashed data is filled after the fingerprint, key ID and times have been set. The chain
    // stops at the first step that fails, and free_signature releases what was set up to then.
    if (!signature_set_keyfp(&sig, pgp_key_get_fp(info.key)) ||
        !signature_set_keyid(&sig, pgp_key_get_keyid(info.key)) ||
        !signature_set_creation(&sig, create) ||
        !signature_set_expiration(&sig, (uint32_t) info.sigexpire) ||
        !signature_fill_hashed_data(&sig)) {
        VYK_LOG("failed to fill the signature data");
        free_signature(&sig);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // The calculation is given a copy, so the running hash stays as it was for other signers with
    // the same algorithm.
    const pgp_hash_t *running = pgp_hash_list_get(param->hashes, sig.halg);
    pgp_hash_t        hash = {};
    if (!running || !pgp_hash_copy(&hash, running)) {
        VYK_LOG("failed to obtain hash");
        free_signature(&sig);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // a key kept unlocked keeps its Botan signing key; one unlocked for this call only does not
    pgp_seckey_cache_t *cache = info.unlocked ? NULL : pgp_key_seckey_cache(info.key);
    vyk_result_t ret = signature_calculate_cached(&sig, signer_material(info), cache, &hash,
                                                  param->ctx->rng);
    if (!ret && !stream_write_signature(&sig, writedst)) {
        ret = VYK_ERROR_WRITE;
    }
    free_signature(&sig);
    return ret;
}

// Signs in list order. The one-pass packets were written in the opposite order, so the packets
// nest like brackets around the data: the first signature belongs to the last one-pass packet.
// Changing one order without the other would pair signatures with the wrong packets.
static vyk_result_t
signed_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    bool                     detached = param->ctx->detached;
    pgp_sig_type_t           type = param->ctx->textmode ? PGP_SIG_TEXT : PGP_SIG_BINARY;
    for (auto &info : param->signers.infos) {
        vyk_result_t ret = signed_write_signature(param, info, type, param->writedst);
        if (ret) {
            VYK_LOG(detached ? "failed to calculate detached signature" :
                               "failed to calculate signature");
            return ret;
        }
    }
    return param->writedst->werr;
}

// Closes the text and appends the signatures of the signers in one armored block. The text has to
// be complete first, since cleartext_process may still add to the hashes that the signatures are
// built from.
static vyk_result_t
cleartext_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    // The text did not end with a LF, so its last line is still in the buffer. It counts as a
    // complete line, which strips its trailing blanks from the hash.
    if (param->clr_buflen) {
        cleartext_process(param, param->clr_buf, param->clr_buflen, true);
        param->clr_buflen = 0;
    }
    // The line end before the signature armor is not part of the text: a text that ends with
    // one already has it, and that final line end is not hashed, so the text reads back as it
    // was written.
    if (!param->clr_eol) {
        dst_write(param->writedst, "\r\n", 2);
    }

    // The armor exists just for this call and sits on top of the layer's own output, because the
    // text in front of it must stay readable.
    pgp_dest_t   armordst = {};
    vyk_result_t ret = init_armored_dst(&armordst, param->writedst, PGP_ARMORED_SIGNATURE);
    if (ret) {
        return ret;
    }
    for (auto &info : param->signers.infos) {
        ret = signed_write_signature(param, info, PGP_SIG_TEXT, &armordst);
        if (ret) {
            VYK_LOG("failed to calculate signature");
            break;
        }
    }
    if (!ret) {
        ret = dst_finish(&armordst);
    }
    // Closed whether or not the signing worked; after a failure the armor is discarded instead of
    // being finished.
    dst_close(&armordst, ret != VYK_SUCCESS);
    return ret ? ret : param->writedst->werr;
}

// The parameters hold C++ members, so they are released with delete and not with free. Their
// destructors free the hashes, wipe the line buffer and release the unlocked keys.
static void
signed_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    pgp_dest_signed_param_t *param = (pgp_dest_signed_param_t *) dst->param;
    delete param;
    dst->param = NULL;
}

// The signing layer over signers already prepared (their ownership moves into the layer).
static vyk_result_t
init_signed_dst_prepared(pgp_write_handler_t *handler,
                         pgp_dest_t *         dst,
                         pgp_dest_t *         writedst,
                         pgp_signers_t &      signers)
{
    vyk_ctx_t *ctx = handler->ctx;
    if (!init_dst_common(dst, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_signed_param_t *param = new (std::nothrow) pgp_dest_signed_param_t();
    if (!param) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    dst->param = param;
    dst->close = signed_dst_close;
    dst->no_cache = true;
    param->writedst = writedst;
    param->ctx = ctx;
    param->password_provider = handler->password_provider;
    // The caller's vector is empty after the swap. From here on dst_close releases the unlocked
    // keys, also on the failure paths below.
    param->signers.infos.swap(signers.infos);
    // The type matters to the pump: it hashes raw data for a PGP_STREAM_SIGNED layer, while a
    // PGP_STREAM_CLEARTEXT layer receives the data itself and does its own hashing.
    if (ctx->clearsign) {
        dst->type = PGP_STREAM_CLEARTEXT;
        dst->write = cleartext_dst_write;
        dst->finish = cleartext_dst_finish;
    } else {
        dst->type = PGP_STREAM_SIGNED;
        dst->write = signed_dst_write;
        dst->finish = signed_dst_finish;
    }

    for (auto &info : param->signers.infos) {
        if (!pgp_hash_list_add(&param->hashes, info.halg)) {
            dst_close(dst, true);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // Neither form has one-pass packets, so the version stays 0, which signed_write_signature
        // takes as the sign to use its own type and algorithms.
        if (ctx->clearsign || ctx->detached) {
            continue;
        }
        info.onepass.version = 3;
        info.onepass.type = ctx->textmode ? PGP_SIG_TEXT : PGP_SIG_BINARY;
        info.onepass.halg = info.halg;
        info.onepass.palg = pgp_key_get_alg(info.key);
        memcpy(info.onepass.keyid, pgp_key_get_keyid(info.key), PGP_KEY_ID_SIZE);
        info.onepass.nested = 0;
    }

    if (!ctx->clearsign && !ctx->detached) {
        // last signer first; the first signer's packet, right before the data, closes the group
        auto &infos = param->signers.infos;
        for (size_t i = infos.size(); i-- > 0;) {
            // The flag is 1 on the last one-pass packet and 0 on those before it. With signers A,
            // B and C the packets go out as C (0), B (0), A (1), and the signatures later follow
            // as A, B, C.
            infos[i].onepass.nested = (i == 0) ? 1 : 0;
            if (!stream_write_one_pass(&infos[i].onepass, writedst)) {
                VYK_LOG("failed to add one-pass signature for signer");
                dst_close(dst, true);
                return VYK_ERROR_WRITE;
            }
        }
    }

    if (ctx->clearsign) {
        // The names written here tell a reader which hashes to run before it reaches the
        // signatures. With two algorithms the line reads like "Hash: SHA256,SHA512", and the empty
        // line after it separates the headers from the text.
        dst_write(writedst, "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: ", 42);
        bool first = true;
        for (list_item *it = list_front(param->hashes); it; it = list_next(it)) {
            const char *name = pgp_hash_name((const pgp_hash_t *) it);
            if (!first) {
                dst_write(writedst, ",", 1);
            }
            dst_write(writedst, name, strlen(name));
            first = false;
        }
        dst_write(writedst, "\r\n\r\n", 4);
    }
    return writedst->werr;
}

// For callers that build the layer on its own. If the second step fails, the signers not yet taken
// over are released by the local object.
vyk_result_t
init_signed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst)
{
    pgp_signers_t signers;
    vyk_result_t  ret = prepare_signers(handler, signers);
    if (ret) {
        return ret;
    }
    return init_signed_dst_prepared(handler, dst, writedst, signers);
}

/* ---------------------------------------------------------------------------
 * Pump and entry points
 * ------------------------------------------------------------------------- */

// Past this much input from a regular file or memory the pump reads ahead on a second thread,
// into a ring of buffers of PGP_WRITER_BLOCK_SIZE (woken again once half of them are free).
#define PGP_READ_AHEAD_AFTER (1024 * 1024)
#define PGP_READ_AHEAD_BUFFERS 8

// Bytes of the pump's read buffer: a block, or less when the input is known to be shorter (one
// more byte than is left, so that the first read still takes it all).
static size_t
pump_buffer_size(const pgp_source_t *src)
{
    // A size below the count already read cannot be trusted for the subtraction, so it gets a
    // whole block as well. With 100 bytes left the buffer has 101.
    if (!src->knownsize || (src->size < src->readb) ||
        (src->size - src->readb >= PGP_WRITER_BLOCK_SIZE)) {
        return PGP_WRITER_BLOCK_SIZE;
    }
    return (size_t)(src->size - src->readb) + 1;
}

// Drives the whole message: reads src, hashes and writes each piece, then finishes the layers.
// streams runs from the outermost layer to the innermost. The layers are finished here only when
// all data went through, and closing them is left to the caller in either case.
vyk_result_t
process_stream_sequence(pgp_source_t *src, pgp_dest_t *streams, unsigned count)
{
    const size_t bufsize = pump_buffer_size(src);
    uint8_t *    readbuf = (uint8_t *) malloc(bufsize);
    if (!readbuf) {
        VYK_LOG("allocation failure");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_t *sstream = NULL; // signing layer, whose hashes see the raw data
    pgp_dest_t *wstream = NULL; // the layer that receives the data
    for (unsigned i = 0; i < count; i++) {
        // Which of the two is set depends on the message. Attached signing has both, encryption
        // alone and cleartext have just wstream, and a detached signature has just sstream, so its
        // data is hashed and not written.
        if (streams[i].type == PGP_STREAM_SIGNED) {
            sstream = &streams[i];
        }
        if ((streams[i].type == PGP_STREAM_LITERAL) || (streams[i].type == PGP_STREAM_CLEARTEXT)) {
            wstream = &streams[i];
        }
    }

    // ends (and joins) on every way out of this function
    pgp_read_ahead ahead;
    uint64_t       total = 0;
    vyk_result_t   ret = VYK_SUCCESS;
    for (;;) {
        const uint8_t *data = readbuf;
        ssize_t        read = 0;
        bool           end = false;
        if (ahead.running()) {
            // a short piece is the last one
            read = ahead.next(&data);
            end = (read >= 0) && ((size_t) read < PGP_WRITER_BLOCK_SIZE);
        } else if (src_eof(src)) {
            end = true;
        } else {
            read = src_read(src, readbuf, bufsize);
        }
        if (read < 0) {
            VYK_LOG("failed to read from source");
            ret = VYK_ERROR_READ;
            break;
        }
        // The hash sees the bytes before the literal layer adds its header and line ends;
        // signed_dst_update does its own line end conversion.
        if (read && sstream) {
            signed_dst_update(sstream, data, (size_t) read);
        }
        if (read && wstream) {
            dst_write(wstream, data, (size_t) read);
        }
        if (end) {
            // output still on its way out fails the data here, as it would have when written
            for (unsigned i = 0; i < count; i++) {
                encrypted_dst_settle(&streams[i]);
            }
        }
        // Each layer is looked at, not just wstream, because an outer layer may fail on its own.
        // This comes before the test of end, so an error in the last piece is reported too.
        for (unsigned i = 0; i < count; i++) {
            if (streams[i].werr) {
                VYK_LOG("failed to process data");
                ret = VYK_ERROR_WRITE;
                break;
            }
        }
        if (ret || end) {
            break;
        }
        total += (uint64_t) read;
        // src is still at the current position here, so the reader carries on with the next byte.
        // If it is switched off, unsuited to the source or fails to start, the loop goes on
        // reading into readbuf.
        if (!ahead.running() && (total >= PGP_READ_AHEAD_AFTER) && pgp_writer_threads() &&
            pgp_read_ahead::suits(src) && !src_eof(src) &&
            ahead.start(src, PGP_WRITER_BLOCK_SIZE, PGP_READ_AHEAD_BUFFERS)) {
            // the ring takes over: no more reads into readbuf
            pgp_forget(readbuf, bufsize);
            free(readbuf);
            readbuf = NULL;
        }
    }
    // The reader must have ended before the function goes on, as it uses src, which belongs to the
    // caller.
    ahead.stop();
    if (readbuf) {
        pgp_forget(readbuf, bufsize);
        free(readbuf);
    }
    // Nothing is finished after an error, so no signature is made over partial data.
    if (ret) {
        return ret;
    }
    // Innermost first, because finishing a layer may still write into those around it: the literal
    // packet ends, then the signatures are added, then compression, encryption and armor close
    // over them.
    for (unsigned i = count; i-- > 0;) {
        ret = dst_finish(&streams[i]);
        if (ret) {
            VYK_LOG("failed to finish stream");
            return ret;
        }
    }
    return VYK_SUCCESS;
}

namespace {
// Holds what the layers write while they are being built, so that a constructor that fails
// leaves the caller's destination untouched; once the stack stands it passes writes through.
struct gate_param {
    pgp_dest_t *         dst = NULL;
    std::vector<uint8_t> held;
    // Changes once, from holding to passing through, in gate_dst_open.
    bool                 open = false;
};

vyk_result_t
gate_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    gate_param *param = (gate_param *) dst->param;
    if (param->open) {
        dst_write(param->dst, buf, len);
        return param->dst->werr;
    }
    const uint8_t *in = (const uint8_t *) buf;
    param->held.insert(param->held.end(), in, in + len);
    return VYK_SUCCESS;
}

// Releases the gate and its held bytes only. The destination behind it belongs to the caller and
// is not closed; bytes still held at this point are dropped.
void
gate_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    gate_param *param = (gate_param *) dst->param;
    if (param) {
        pgp_forget(param->held.data(), param->held.size());
        delete param;
    }
    dst->param = NULL;
}

vyk_result_t
init_gate_dst(pgp_dest_t *gate, pgp_dest_t *dst)
{
    if (!init_dst_common(gate, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    gate_param *param = new (std::nothrow) gate_param();
    if (!param) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    param->dst = dst;
    gate->param = param;
    gate->write = gate_dst_write;
    gate->close = gate_dst_close;
    gate->no_cache = true;
    return VYK_SUCCESS;
}

// Hands the held bytes on and lets later writes through.
vyk_result_t
gate_dst_open(pgp_dest_t *gate)
{
    // The held bytes go out before open is set, so they stand ahead of later writes. The held copy
    // is wiped, and param->dst's error state tells the caller whether the start of the message got
    // through.
    gate_param *param = (gate_param *) gate->param;
    dst_write(param->dst, param->held.data(), param->held.size());
    pgp_forget(param->held.data(), param->held.size());
    param->held.clear();
    param->open = true;
    return param->dst->werr;
}

// Layers of one message, outermost first, closed innermost first when the entry returns.
struct layer_stack {
    // Enough for the longest message, with armor, encryption, compression, signing and literal
    // data.
    static const unsigned MAX = 5;
    pgp_dest_t *          dests = NULL;
    unsigned              count = 0;
    // Stands for failure until write_message stores the real outcome, so each early return closes
    // the layers with discard set.
    vyk_result_t          result = VYK_ERROR_GENERIC;

    bool
    alloc()
    {
        // Zeroed memory, so a layer that has not been set up yet is an empty dest.
        dests = (pgp_dest_t *) calloc(MAX, sizeof(pgp_dest_t));
        return dests != NULL;
    }
    pgp_dest_t *
    outer(pgp_dest_t *dst)
    {
        // The layer that the next one writes into: the last one built, or dst while the stack is
        // empty. It must be asked for before count is raised, or a layer would be given itself as
        // its output.
        return count ? &dests[count - 1] : dst;
    }
    ~layer_stack()
    {
        // Only layers that were counted are closed; an init function that fails has to clean up
        // after itself. The inner ones go first since they hold pointers to the outer ones.
        for (unsigned i = count; i-- > 0;) {
            dst_close(&dests[i], result != VYK_SUCCESS);
        }
        free(dests);
    }
};
} // namespace

// Builds the layers of an attached, detached or cleartext signed message, or an encrypted one
// (optionally signed) and pumps src through them.
static vyk_result_t
write_message(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst, bool encrypt, bool sign)
{
    if (!handler || !handler->ctx || !src || !dst) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ctx_t *ctx = handler->ctx;
    if (encrypt && sign && (ctx->clearsign || ctx->detached)) {
        VYK_LOG("cannot clearsign or sign detached together with encryption");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // signing keys are checked and unlocked before a single byte is written
    pgp_signers_t signers;
    vyk_result_t  ret = VYK_SUCCESS;
    // Wrong passwords and unusable keys end the call here, before the gate or a layer exists.
    if (sign && (ret = prepare_signers(handler, signers))) {
        return ret;
    }

    // nothing reaches dst before every layer has been built; the gate outlives the layers
    pgp_dest_t *final_dst = dst;
    pgp_dest_t  gate = {};
    if ((ret = init_gate_dst(&gate, dst))) {
        return ret;
    }
    // Declared before stack, so it is destroyed after it: the layers may still write into the gate
    // while they close.
    struct gate_closer {
        pgp_dest_t *g;
        ~gate_closer() { dst_close(g, true); }
    } gate_guard{&gate};
    dst = &gate;
    layer_stack stack;
    if (!stack.alloc()) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // At most one of the two is true, and clearsign wins when both options are set. A message that
    // is neither gets a literal layer and, with a level above 0, compression.
    bool cleartext = sign && !encrypt && ctx->clearsign;
    bool detached = sign && !encrypt && !ctx->clearsign && ctx->detached;
    // Armor is the outermost layer, so it wraps whatever the others produce. A cleartext message
    // is left out because cleartext_dst_finish armors its signature block itself.
    if (ctx->armor && !cleartext) {
        pgp_armored_msg_t type = detached ? PGP_ARMORED_SIGNATURE : PGP_ARMORED_MESSAGE;
        if ((ret = init_armored_dst(&stack.dests[stack.count], dst, type))) {
            return ret;
        }
        stack.count++;
    }
    if (encrypt) {
        // files and standard output may be written from a second thread (other outputs may
        // call back into the caller); not through armor, whose state the pump reads
        bool behind = !ctx->armor &&
                      ((final_dst->type == PGP_STREAM_FILE) || (final_dst->type == PGP_STREAM_STDOUT));
        if ((ret = init_encrypted_dst(
               handler, &stack.dests[stack.count], stack.outer(dst), behind))) {
            return ret;
        }
        stack.count++;
    }
    // Compression sits inside encryption, as encrypted data no longer compresses, and outside
    // signing, so the signatures are compressed with the data.
    if (!cleartext && !detached && (ctx->zlevel > 0)) {
        if ((ret = init_compressed_dst(handler, &stack.dests[stack.count], stack.outer(dst)))) {
            return ret;
        }
        stack.count++;
    }
    if (sign) {
        // Takes over the unlocked keys, so signers is empty afterwards and its destructor has
        // nothing left to release.
        if ((ret = init_signed_dst_prepared(
               handler, &stack.dests[stack.count], stack.outer(dst), signers))) {
            return ret;
        }
        stack.count++;
    }
    if (!cleartext && !detached) {
        if ((ret = init_literal_dst(handler, &stack.dests[stack.count], stack.outer(dst)))) {
            return ret;
        }
        stack.count++;
    }
    // The stack stands, so the packet headers written so far go to the destination now, ahead of
    // the first data. An error after this point may leave a partial message there.
    if ((ret = gate_dst_open(&gate))) {
        return ret;
    }
    ret = process_stream_sequence(src, stack.dests, stack.count);
    // Decides whether the stack's destructor closes the layers normally or discards them.
    stack.result = ret;
    return ret;
}

vyk_result_t
pgp_encrypt_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst)
{
    return write_message(handler, src, dst, true, false);
}

vyk_result_t
pgp_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst)
{
    return write_message(handler, src, dst, false, true);
}

vyk_result_t
pgp_encrypt_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst)
{
    return write_message(handler, src, dst, true, true);
}

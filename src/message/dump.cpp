/*
 * Prepares OpenPGP input for dumping and returns the result as indented text or as a JSON array.
 * Both entry points share one routine, which skips a cleartext-signed text, opens armored blocks
 * one after the other or takes binary input as it is, and passes the packets to a callback for the
 * wanted form. In the text form packets go through an indenting layer over the caller's output,
 * while notes about the input go to that output directly. The two stay in order only because the
 * layer passes its bytes on at once.
 */
#include "message/dump.h"

#include <stdlib.h>
#include <string.h>
#include <memory>
#include <json.h>
#include "base/logging.h"
#include "packet/armor.h"
#include "message/dump-common.h"

namespace {

/* ---------------------------------------------------------------------------
 * Input preparation: cleartext, armor, several armored blocks
 * ------------------------------------------------------------------------- */

// Skips a cleartext-signed text up to and including the line "-----BEGIN PGP SIGNATURE-----"
// that follows a newline.
vyk_result_t
skip_cleartext(pgp_source_t *src)
{
    static const char  marker[] = "\n-----BEGIN PGP SIGNATURE-----";
    const size_t       mlen = sizeof(marker) - 1;
    std::unique_ptr<char[]> buf(new char[4096]);
    while (true) {
        ssize_t read = src_peek(src, buf.get(), 4095);
        // The comparison is signed, so a negative count from the peek ends the loop here too.
        if (read <= (ssize_t) mlen) {
            break;
        }
        buf[read] = '\0';
        char *hit = NULL;
        for (ssize_t i = 0; i + (ssize_t) mlen <= read; i++) {
            if ((buf[i] == '\n') && !memcmp(buf.get() + i, marker, mlen)) {
                hit = buf.get() + i;
                break;
            }
        }
        // The skip runs one byte past the hit, over the newline, and leaves the source at the
        // first dash of the signature's armor header.
        if (hit) {
            // the newline that precedes the marker is left, so the armor reader sees the line
            src_skip(src, (size_t)(hit - buf.get()) + 1);
            return VYK_SUCCESS;
        }
        // Keeps the last 29 bytes, one less than the 30 of the marker, so a marker split between
        // two peeks is found by the next one: of 4095 bytes read, 4066 are skipped.
        src_skip(src, (size_t) read - mlen + 1);
    }
    VYK_LOG("malformed cleartext signed data");
    return VYK_ERROR_BAD_FORMAT;
}

// Whether only line endings and spaces remain before more armor (or the end).
bool
more_armor_follows(pgp_source_t *src)
{
    // Each byte is peeked before it is skipped, so the first byte of a following block is still
    // there for the armor check.
    while (true) {
        uint8_t c = 0;
        if (src_peek(src, &c, 1) != 1) {
            return false;
        }
        if ((c != '\r') && (c != '\n') && (c != ' ') && (c != '\t')) {
            break;
        }
        src_skip(src, 1);
    }
    return is_armored_source(src);
}

// Runs dump over the packets of the prepared input. Text lines of the preparation go to note.
template <typename NOTE, typename DUMP>
vyk_result_t
dump_input(pgp_source_t *src, bool json, NOTE note, DUMP dump)
{
    bool cleartext = is_cleartext_source(src);
    if (cleartext) {
        note(":cleartext signed data");
        vyk_result_t ret = skip_cleartext(src);
        if (ret) {
            return ret;
        }
    }
    // After a cleartext text the armor reader is opened without a check, as the source already
    // stands at the signature's header.
    if (cleartext || is_armored_source(src)) {
        // every armored block of the input, one after the other
        bool first = true;
        do {
            pgp_source_t armorsrc;
            vyk_result_t ret = init_armored_src(&armorsrc, src);
            if (ret) {
                VYK_LOG("failed to parse armored data");
                return ret;
            }
            note(":armored input");
            if (src_eof(&armorsrc)) {
                // JSON fails only when the first block is empty; a later empty one just adds
                // nothing to the array.
                if (json && first) {
                    src_close(&armorsrc);
                    return VYK_ERROR_NOT_ENOUGH_DATA;
                }
                note(":empty input");
            } else {
                ret = dump(&armorsrc);
            }
            // Worked out before the close, while the armor source can still be asked. A dump that
            // succeeds but leaves bytes unread or a source error becomes a read failure below.
            bool ended = !ret && src_eof(&armorsrc) && !src_error(&armorsrc);
            src_close(&armorsrc);
            if (ret) {
                return ret;
            }
            if (!ended) {
                return VYK_ERROR_READ;
            }
            first = false;
        } while (more_armor_follows(src));
        return VYK_SUCCESS;
    }
    if (src_eof(src)) {
        if (json) {
            return VYK_ERROR_NOT_ENOUGH_DATA;
        }
        note(":empty input");
        return VYK_SUCCESS;
    }
    return dump(src);
}

} // namespace

/* ---------------------------------------------------------------------------
 * Indenting destination
 * ------------------------------------------------------------------------- */

static vyk_result_t
indent_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    const char *             line = (const char *) buf;
    static const char        spaces[] = "                                ";
    while (len) {
        // Indentation waits for the first byte of a line, so a level changed after a newline
        // applies to the next line.
        if (param->lstart) {
            for (int i = 0; i < param->level; i++) {
                dst_write(param->writedst, spaces, 4);
            }
            param->lstart = false;
        }
        const char *nl = (const char *) memchr(line, '\n', len);
        // A chunk includes its newline. At level 1, "a\nb" goes out as four spaces and "a\n", then
        // four spaces and "b"; the next write continues behind "b" without spaces.
        size_t      chunk = nl ? (size_t)(nl - line) + 1 : len;
        dst_write(param->writedst, line, chunk);
        line += chunk;
        len -= chunk;
        if (nl) {
            param->lstart = true;
        }
    }
    return param->writedst->werr;
}

// Frees only the layer's own state; the destination below stays open for its owner.
static void
indent_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    free(dst->param);
    dst->param = NULL;
}

vyk_result_t
init_indent_dest(pgp_dest_t *dst, pgp_dest_t *origdst)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_indent_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    param->level = 0;
    param->lstart = true;
    param->writedst = origdst;
    dst->write = indent_dst_write;
    dst->close = indent_dst_close;
    // Cached bytes would reach the write function after the level had changed and get the wrong
    // indentation.
    dst->no_cache = true;
    return VYK_SUCCESS;
}

void
indent_dest_increase(pgp_dest_t *dst)
{
    ((pgp_dest_indent_param_t *) dst->param)->level++;
}

void
indent_dest_decrease(pgp_dest_t *dst)
{
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    if (param->level > 0) {
        param->level--;
    }
}

// A negative level is stored as 0, since a later increase from -2 would give -1 and still no
// indentation.
void
indent_dest_set(pgp_dest_t *dst, int level)
{
    ((pgp_dest_indent_param_t *) dst->param)->level = level < 0 ? 0 : level;
}

/* ---------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------- */

vyk_result_t
stream_dump_packets(vyk_dump_ctx_t *ctx, pgp_source_t *src, pgp_dest_t *dst)
{
    pgp_dest_t   wrdst;
    vyk_result_t ret = init_indent_dest(&wrdst, dst);
    if (ret) {
        return ret;
    }
    auto note = [dst](const char *line) { dst_printf(dst, "%s\n", line); };
    ret = dump_input(src, false, note, [&](pgp_source_t *s) {
        // Each block starts at the margin, whatever level the one before ended on.
        indent_dest_set(&wrdst, 0);
        return pgp_dump::dump_text_block(ctx, &wrdst, s);
    });
    dst_close(&wrdst, false);
    // A dump failure takes precedence; otherwise a failed write, including one of a note, is
    // reported here.
    if (!ret && dst->werr) {
        ret = dst->werr;
    }
    return ret;
}

vyk_result_t
stream_dump_packets_json(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object **jso)
{
    // One array collects the packets of all blocks, with nothing to mark where one block ends.
    pgp_dump::json_holder pkts(json_object_new_array());
    if (!pkts.obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    auto         note = [](const char *) {};
    vyk_result_t ret = dump_input(src, true, note, [&](pgp_source_t *s) {
        return pgp_dump::dump_json_block(ctx, s, pkts.obj);
    });
    if (ret) {
        return ret;
    }
    *jso = pkts.release();
    return VYK_SUCCESS;
}

// Text form of the packet dump: the walk's values as indented lines.
#include "message/dump.h"

#include <string.h>
#include <string>
#include <vector>
#include "base/utils.h"
#include "crypto/s2k.h"
#include "message/dump-common.h"
#include "message/dump-walk.h"

namespace pgp_dump {
namespace {

// Prints the values of a packet walk as lines on an indenting destination, in the order they
// arrive and without buffering the dump. Each opened section records in indented_ whether it added
// an indentation level, and close() undoes exactly that, so openings and closings must pair up.
// Packets, subpackets and lists add no level themselves. Values whose label has no text name print
// nothing.
class text_emitter : public emitter {
  public:
    text_emitter(const vyk_dump_ctx_t *ctx, pgp_dest_t *dst) : ctx_(ctx), dst_(dst) {}

    bool
    shows(label l) const override
    {
        return l.text;
    }
    vyk_result_t
    status() const override
    {
        // write errors are the destination's, answered once the dump is done
        return VYK_SUCCESS;
    }

    void begin_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr) override;
    void begin_subpacket(const pgp_sig_subpkt_t *subpkt) override;
    void begin_compressed(int alg) override;
    void end_compressed(bool rest_skipped) override;
    void
    open(label l) override
    {
        if (l.text) {
            // An empty name is not the same as a null one: it indents the section without a
            // heading line, while null neither prints nor indents.
            if (*l.text) {
                out(l.text);
            }
            indent_dest_increase(dst_);
        }
        indented_.push_back(l.text != NULL);
    }
    void
    open_list(const char *) override
    {
        // Lists have no look of their own in text, but the entry is needed for the close() that
        // follows.
        indented_.push_back(false);
    }
    void
    close() override
    {
        if (indented_.back()) {
            indent_dest_decrease(dst_);
        }
        indented_.pop_back();
    }

    void integer(label l, int64_t val) override;
    void flag(label l, int val) override;
    void named(label l, int val, const pgp_map_t *map) override;
    void hex(label l, const uint8_t *val, size_t len, bool count) override;
    void mpi(label l, const pgp_mpi_t *val) override;
    void time(label l, uint32_t val) override;
    void expiration(label l, uint32_t secs) override;
    void text(label l, const void *val, size_t len) override;
    void string(label l, const char *val) override;
    void alg_list(label l, const uint8_t *algs, size_t count, const pgp_map_t *map) override;
    void bits(label l, uint8_t val, const pgp_bit_map_t *map) override;
    void iterations(label l, uint32_t coded) override;
    void uncomputed(label l) override;
    void rows(label l, const uint8_t *val, size_t len) override;

  protected:
    void
    vline(const char *fmt, va_list ap) override
    {
        out(vstrf(fmt, ap));
    }

  private:
    const vyk_dump_ctx_t *ctx_;
    pgp_dest_t *          dst_;
    std::vector<bool>     indented_; // per open section: whether it added a level

    // Writes by size, not up to a NUL, and ends the line. Text that already has its line ends goes
    // through outraw().
    void
    out(const std::string &s)
    {
        dst_write(dst_, s.data(), s.size());
        dst_write(dst_, "\n", 1);
    }
    void
    outraw(const std::string &s)
    {
        dst_write(dst_, s.data(), s.size());
    }
    void dump_raw_contents(pgp_source_t *src, const pgp_packet_hdr_t *hdr);
};

// Prints the start of the packet body as hex rows. The packet is only peeked, so the walk can
// still read it afterwards.
void
text_emitter::dump_raw_contents(pgp_source_t *src, const pgp_packet_hdr_t *hdr)
{
    // The header has not been consumed yet, so the body starts hdr_len bytes past the read
    // position: a 3-byte header at offset 100 gives 103.
    size_t   off = (size_t) src->readb + hdr->hdr_len;
    raw_peek raw;
    // Passing true leaves the choice about secret bytes to dump_secrets alone, whereas the JSON
    // form also needs a store for them.
    peek_raw(ctx_, src, hdr, PGP_DUMP_RAW_TEXT_MAX, true, &raw);
    if (raw.failed) {
        out(strf(":off %zu: packet contents - failed to read", off));
        out("");
        return;
    }
    // Both conditions are needed: the body may be longer than the peek, or part of the peek may be
    // held back. A 3000-byte body prints as "first 1024 bytes".
    bool all = raw.whole && (raw.shown == raw.bodylen);
    out(strf(":off %zu: packet contents (%s%d bytes)", off, all ? "" : "first ", (int) raw.shown));
    outraw(hexdump_rows(raw.buf.get() + raw.hdrlen, raw.shown));
    if (raw.shown < raw.bodylen) {
        out("(secret key data not shown)");
    }
    out("");
}

void
text_emitter::begin_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr)
{
    const char *lenform = "";
    std::string lenbuf;
    if (hdr->partial) {
        lenform = "partial len";
    } else if (hdr->indeterminate) {
        lenform = "indeterminate len";
    } else {
        lenbuf = strf("len %zu", hdr->pkt_len);
        lenform = lenbuf.c_str();
    }
    out(strf(":off %zu: packet header 0x%s (tag %d, %s)", (size_t) src->readb,
             hex_lower(hdr->hdr, hdr->hdr_len).c_str(), (int) hdr->tag, lenform));
    if (ctx_->dump_packets) {
        dump_raw_contents(src, hdr);
    }
    // The packet's own section, without indentation; the close() that ends the packet removes it.
    indented_.push_back(false);
}

void
text_emitter::begin_subpacket(const pgp_sig_subpkt_t *subpkt)
{
    out(strf(":type %d, len %d%s", (int) subpkt->type, (int) subpkt->len,
             subpkt->critical ? ", critical" : ""));
    if (ctx_->dump_packets) {
        out(":subpacket contents:");
        outraw(hexdump_rows(subpkt->data, subpkt->len));
    }
    indented_.push_back(false);
}

void
text_emitter::begin_compressed(int alg)
{
    // The section opened here stays open while the inner packets are printed, which indents them
    // below this one. end_compressed() closes it.
    open(label{"Compressed data packet", NULL});
    named(label{"compression algorithm", NULL}, alg, z_alg_map);
    out("Decompressed contents:");
}

void
text_emitter::end_compressed(bool rest_skipped)
{
    if (rest_skipped) {
        // Printed before close(), so the note lines up with the inner packets.
        out("(the rest of the compressed data is not decompressed)");
    }
    close();
}

void
text_emitter::integer(label l, int64_t val)
{
    if (l.text) {
        out(strf("%s: %lld", l.text, (long long) val));
    }
}

void
text_emitter::flag(label l, int val)
{
    if (l.text) {
        out(strf("%s: %d", l.text, val));
    }
}

void
text_emitter::named(label l, int val, const pgp_map_t *map)
{
    if (l.text) {
        out(strf("%s: %d (%s)", l.text, val, name_of(val, map)));
    }
}

void
text_emitter::hex(label l, const uint8_t *val, size_t len, bool count)
{
    if (!l.text) {
        return;
    }
    // Long values are cut at 255 bytes, but the count below is the full length: 300 bytes print as
    // 510 hex digits and "(300 bytes)".
    std::string hex = hex_lower(val, VYK_MIN(len, (size_t) 255));
    if (count) {
        out(strf("%s: 0x%s (%d bytes)", l.text, hex.c_str(), (int) len));
    } else {
        out(strf("%s: 0x%s", l.text, hex.c_str()));
    }
}

void
text_emitter::mpi(label l, const pgp_mpi_t *val)
{
    if (!l.text) {
        return;
    }
    if (!ctx_->dump_mpi) {
        out(strf("%s: %d bits", l.text, (int) mpi_bits(val)));
        return;
    }
    // The value is cut at 2499 bytes, while the bit count still describes the whole number.
    std::string hex = hex_lower(val->data(), VYK_MIN(val->len(), (size_t) 2499));
    out(strf("%s: %d bits, %s", l.text, (int) mpi_bits(val), hex.c_str()));
}

void
text_emitter::time(label l, uint32_t val)
{
    if (l.text) {
        out(strf("%s: %zu (%s)", l.text, (size_t) val, time_text(val).c_str()));
    }
}

void
text_emitter::expiration(label l, uint32_t secs)
{
    if (!l.text) {
        return;
    }
    if (secs) {
        // Days are rounded down: 90000 seconds print as 1 day, and less than 86400 as 0 days.
        out(strf("%s: %zu seconds (%d days)", l.text, (size_t) secs, (int) (secs / 86400)));
    } else {
        out(strf("%s: 0 (never)", l.text));
    }
}

void
text_emitter::text(label l, const void *val, size_t len)
{
    if (l.text) {
        // The escaped bytes are appended instead of being passed through the format, so their
        // length does not depend on a terminator.
        out(strf("%s: ", l.text) + escape_text((const uint8_t *) val, len));
    }
}

void
text_emitter::string(label l, const char *val)
{
    if (l.text) {
        out(strf("%s: %s", l.text, val));
    }
}

// Names come first and the numbers follow in brackets, both in the given order. An empty list
// leaves just the brackets, "()".
void
text_emitter::alg_list(label l, const uint8_t *algs, size_t count, const pgp_map_t *map)
{
    if (!l.text) {
        return;
    }
    std::string names, nums;
    for (size_t i = 0; i < count; i++) {
        names += (i ? ", " : "");
        names += name_of(algs[i], map);
        nums += (i ? ", " : "") + std::to_string((int) algs[i]);
    }
    out(strf("%s: ", l.text) + names + " (" + nums + ")");
}

void
text_emitter::bits(label l, uint8_t val, const pgp_bit_map_t *map)
{
    if (!l.text) {
        return;
    }
    // The hex byte shows all bits, including those without a row in the table. A zero value ends
    // as "0x00 ( none)".
    std::string res = strf("%s: 0x%02x ( ", l.text, (unsigned) val);
    if (!val) {
        res += "none";
    }
    for (const pgp_bit_map_t *bit = map; bit->string; bit++) {
        if (val & bit->mask) {
            res += std::string(bit->string) + " ";
        }
    }
    out(res + ")");
}

void
text_emitter::iterations(label l, uint32_t coded)
{
    if (l.text) {
        // The decoded count is printed next to the coded byte it came from; the JSON form gives
        // the decoded one only.
        size_t real = pgp_s2k_decode_iterations((uint8_t) coded);
        out(strf("%s: %zu (encoded as %u)", l.text, real, (unsigned) coded));
    }
}

void
text_emitter::uncomputed(label l)
{
    if (l.text) {
        out(strf("%s: failed to calculate", l.text));
    }
}

void
text_emitter::rows(label l, const uint8_t *val, size_t len)
{
    if (l.text) {
        // The rows carry their own line ends, and the label's name is not printed; it only decides
        // whether the rows appear.
        outraw(hexdump_rows(val, len));
    }
}

} // namespace

// Needs an indenting destination, since sections change its level. The result is the walk's alone:
// write errors stay with dst for the caller to check.
vyk_result_t
dump_text_block(vyk_dump_ctx_t *ctx, pgp_dest_t *dst, pgp_source_t *src)
{
    text_emitter e(ctx, dst);
    return dump_walk(ctx, src, e);
}

} // namespace pgp_dump

// The packet walk behind both forms of the dump: reads every packet once, decides what is said
// about it and in which order, and hands each value to an emitter that writes it as text lines
// or as JSON members. Internal to the dump modules.
#ifndef VYK_MESSAGE_DUMP_WALK_H_
#define VYK_MESSAGE_DUMP_WALK_H_

#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/mpi.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "packet/signature-packet.h"
#include "message/dump-options.h"

namespace pgp_dump {

// What a value is called in each form: the text label and the JSON member name. A null name
// leaves the value out of that form; the forms differ in wording and in what they show.
struct label {
    const char *text;
    const char *json;
};

inline label
both(const char *name)
{
    return label{name, name};
}

// Writes what the walk says in one form. Sections nest: every open_*/begin_* is ended by one
// close(), innermost first. A value goes into the innermost open JSON object (or is a text
// line at the current indentation).
class emitter {
  public:
    virtual ~emitter() = default;

    // Whether the label names something this form shows, so the walk can skip work for it.
    virtual bool shows(label l) const = 0;
    // VYK_SUCCESS, or the failure that made the emitter stop (JSON: memory ran out).
    virtual vyk_result_t status() const = 0;

    // A packet: its header and, with dump_packets, its first bytes. Ended by close().
    virtual void begin_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr) = 0;
    // A signature subpacket: its type, length and flags and, with dump_packets, its bytes.
    // Ended by close().
    virtual void begin_subpacket(const pgp_sig_subpkt_t *subpkt) = 0;
    // The packets inside a compressed packet of algorithm alg, ended by end_compressed();
    // rest_skipped tells that the rest of them was passed over still compressed.
    virtual void begin_compressed(int alg) = 0;
    virtual void end_compressed(bool rest_skipped) = 0;
    // A section: in text the label's line (none when it is empty) and one level of indentation
    // for what follows; in JSON an object under the label's name.
    virtual void open(label l) = 0;
    // A list of subpacket items in JSON under name; nothing in text.
    virtual void open_list(const char *name) = 0;
    virtual void close() = 0;

    // A line of the text form only.
    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // Values.
    virtual void integer(label l, int64_t val) = 0;
    // Text: the number; JSON: true unless it is 0.
    virtual void flag(label l, int val) = 0;
    // The number and its name from map.
    virtual void named(label l, int val, const pgp_map_t *map) = 0;
    // Hex of the bytes; count adds their number in text.
    virtual void hex(label l, const uint8_t *val, size_t len, bool count) = 0;
    virtual void mpi(label l, const pgp_mpi_t *val) = 0;
    // Seconds since 1970.
    virtual void time(label l, uint32_t val) = 0;
    // A period in seconds, 0 for never.
    virtual void expiration(label l, uint32_t secs) = 0;
    // Untrusted bytes that should be a text.
    virtual void text(label l, const void *val, size_t len) = 0;
    // A text of the library's own.
    virtual void string(label l, const char *val) = 0;
    // Algorithm numbers and their names from map.
    virtual void alg_list(label l, const uint8_t *algs, size_t count, const pgp_map_t *map) = 0;
    // A flag byte and the names of its set bits from map.
    virtual void bits(label l, uint8_t val, const pgp_bit_map_t *map) = 0;
    // An S2K iteration count from its coded form.
    virtual void iterations(label l, uint32_t coded) = 0;
    // A value that could not be computed.
    virtual void uncomputed(label l) = 0;
    // Bytes shown as they are: hex dump rows in text, hex in JSON.
    virtual void rows(label l, const uint8_t *val, size_t len) = 0;

  protected:
    virtual void vline(const char *fmt, va_list ap) = 0;
};

// Walks the packets of src, compressed data opened in place, into e. A parse failure ends the
// walk with that failure, as does a failure of the emitter.
vyk_result_t dump_walk(const vyk_dump_ctx_t *ctx, pgp_source_t *src, emitter &e);

} // namespace pgp_dump

#endif

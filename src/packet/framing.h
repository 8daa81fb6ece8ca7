// OpenPGP packet framing (old and new header formats, definite, partial and indeterminate
// lengths) and pgp_packet_body_t, the buffer packet bodies are built in and parsed from.
#ifndef VYK_PACKET_FRAMING_H_
#define VYK_PACKET_FRAMING_H_

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "crypto/mpi.h"
#include "crypto/s2k.h"

// Tag byte layout
#define PGP_PTAG_ALWAYS_SET 0x80
#define PGP_PTAG_NEW_FORMAT 0x40
#define PGP_PTAG_NF_CONTENT_TAG_MASK 0x3F
#define PGP_PTAG_OF_CONTENT_TAG_MASK 0x3C
#define PGP_PTAG_OF_CONTENT_TAG_SHIFT 2
#define PGP_PTAG_OF_LENGTH_TYPE_MASK 0x03

// Old-format length types (bits 1..0 of the tag byte)
typedef enum {
    PGP_PTAG_OLD_LEN_1 = 0x00,
    PGP_PTAG_OLD_LEN_2 = 0x01,
    PGP_PTAG_OLD_LEN_4 = 0x02,
    PGP_PTAG_OLD_LEN_INDETERMINATE = 0x03
} pgp_ptag_of_lt_t;

// Longest packet header: tag byte and a five-byte new-format length
#define PGP_MAX_HEADER_SIZE 6
// Largest body read whole into memory
#define PGP_MAX_PKT_SIZE 0x100000
// Smallest first chunk of a partial-length body the protocol allows (checked by readers)
#define PGP_PARTIAL_PKT_FIRST_PART_MIN_SIZE 512
// Copy block used when streaming a body through
#define PGP_PKT_COPY_BLOCK_SIZE 32768
// Longest curve object identifier a key packet may carry
#define PGP_MAX_CURVE_OID_LEN 10

typedef struct pgp_packet_hdr_t {
    pgp_pkt_type_t tag;
    uint8_t        hdr[PGP_MAX_HEADER_SIZE];
    size_t         hdr_len;
    size_t         pkt_len;       // body length, valid when neither flag below is set
    bool           partial;       // new-format partial length
    bool           indeterminate; // old-format length type 3
} pgp_packet_hdr_t;

// A packet body being built or parsed. A body made over foreign memory
// (packet_body_part_from_mem) has allocated == 0 and never frees data. An owned buffer is
// wiped whenever it is freed, on growth as well as by free_packet_body.
typedef struct pgp_packet_body_t {
    pgp_pkt_type_t tag;
    uint8_t *      data;
    size_t         len;       // bytes in use
    size_t         allocated; // size of data; 0 when data is not owned
    uint8_t        hdr[PGP_MAX_HEADER_SIZE];
    size_t         hdr_len;
    size_t         pos; // read position of the get_ operations
} pgp_packet_body_t;

// Big-endian byte access
static inline uint16_t
read_uint16(const uint8_t *buf)
{
    return (uint16_t)(((uint16_t) buf[0] << 8) | buf[1]);
}

static inline uint32_t
read_uint32(const uint8_t *buf)
{
    return ((uint32_t) buf[0] << 24) | ((uint32_t) buf[1] << 16) | ((uint32_t) buf[2] << 8) |
           (uint32_t) buf[3];
}

static inline void
write_uint16(uint8_t *buf, uint16_t val)
{
    buf[0] = (uint8_t)(val >> 8);
    buf[1] = (uint8_t)(val & 0xFF);
}

#ifndef STORE32BE
#define STORE32BE(buf, val)                                       \
    do {                                                          \
        uint8_t *_s32p = (uint8_t *) (buf);                       \
        uint32_t _s32v = (uint32_t) (val);                        \
        _s32p[0] = (uint8_t)(_s32v >> 24);                        \
        _s32p[1] = (uint8_t)(_s32v >> 16);                        \
        _s32p[2] = (uint8_t)(_s32v >> 8);                         \
        _s32p[3] = (uint8_t)(_s32v);                              \
    } while (0)
#endif

// Writes the shortest new-format definite length of len into buf (at least 5 bytes);
// returns 1, 2 or 5.
size_t write_packet_len(uint8_t *buf, size_t len);

// Tag of a header byte, or -1 when bit 7 is clear.
int get_packet_type(uint8_t ptag);
// Header length from the two bytes ahead (nothing consumed); -1 when fewer than two bytes can
// be peeked or the first byte is not a header.
ssize_t stream_pkt_hdr_len(pgp_source_t *src);
// Body length stored in a complete header; -1 for partial, indeterminate or invalid headers.
ssize_t get_pkt_len(const uint8_t *hdr);
// Tag of the next packet; 0 at the end of the data; -1 when the header cannot be peeked whole.
int stream_pkt_type(pgp_source_t *src);
// Whether the next header is new format with a partial length.
bool stream_partial_pkt_len(pgp_source_t *src);
// Chunk size of a partial length byte.
size_t get_partial_pkt_len(uint8_t blen);
// Whether the next header is old format with indeterminate length.
bool stream_intedeterminate_pkt_len(pgp_source_t *src);
// Parses the header ahead into hdr without consuming it.
vyk_result_t stream_peek_packet_hdr(pgp_source_t *src, pgp_packet_hdr_t *hdr);

// Consumes the header ahead; returns its body length, or -1 (partial, indeterminate, error).
ssize_t stream_read_pkt_len(pgp_source_t *src);
// Consumes one length field of a partial-length sequence; *last tells whether it ends it.
ssize_t stream_read_partial_chunk_len(pgp_source_t *src, bool *last);

// Consumes one packet with a definite length of 1..1 MiB; body gets a new buffer.
vyk_result_t stream_read_packet_body(pgp_source_t *src, pgp_packet_body_t *body);
// Consumes one packet of any length form, writing its body to dst (dropped when dst is null).
vyk_result_t stream_read_packet(pgp_source_t *src, pgp_dest_t *dst);
vyk_result_t stream_skip_packet(pgp_source_t *src);

// Body building
bool init_packet_body(pgp_packet_body_t *body, pgp_pkt_type_t tag);
bool add_packet_body(pgp_packet_body_t *body, const void *data, size_t len);
bool add_packet_body_byte(pgp_packet_body_t *body, uint8_t byte);
bool add_packet_body_uint16(pgp_packet_body_t *body, uint16_t val);
bool add_packet_body_uint32(pgp_packet_body_t *body, uint32_t val);
bool add_packet_body_mpi(pgp_packet_body_t *body, const pgp_mpi_t *val);
bool add_packet_body_key_curve(pgp_packet_body_t *body, pgp_curve_t curve);
bool add_packet_body_s2k(pgp_packet_body_t *body, const pgp_s2k_t *s2k);
// Writes the body as a new-format packet to dst and frees its buffer.
void stream_flush_packet_body(pgp_packet_body_t *body, pgp_dest_t *dst);
// Wipes and frees an owned buffer (foreign memory is left alone) and empties the body.
void free_packet_body(pgp_packet_body_t *body);
// A body for reading over len bytes of memory it does not own.
void packet_body_part_from_mem(pgp_packet_body_t *body, const void *mem, size_t len);

// Owns a packet body: freed, and so wiped, on every path.
struct packet_body_holder {
    pgp_packet_body_t body;
    packet_body_holder() { memset(&body, 0, sizeof(body)); }
    ~packet_body_holder() { free_packet_body(&body); }
    packet_body_holder(const packet_body_holder &) = delete;
    packet_body_holder &operator=(const packet_body_holder &) = delete;
    // Hands the buffer over to the caller; the body is left empty.
    uint8_t *
    release()
    {
        uint8_t *data = body.data;
        memset(&body, 0, sizeof(body));
        return data;
    }
};

// Body reading: false, consuming nothing, when too few bytes remain or the value is invalid.
bool get_packet_body_byte(pgp_packet_body_t *body, uint8_t *val);
bool get_packet_body_uint16(pgp_packet_body_t *body, uint16_t *val);
bool get_packet_body_uint32(pgp_packet_body_t *body, uint32_t *val);
bool get_packet_body_buf(pgp_packet_body_t *body, uint8_t *val, size_t len);
bool get_packet_body_mpi(pgp_packet_body_t *body, pgp_mpi_t *val);
bool get_packet_body_key_curve(pgp_packet_body_t *body, pgp_curve_t *val);
bool get_packet_body_s2k(pgp_packet_body_t *body, pgp_s2k_t *s2k);

#endif

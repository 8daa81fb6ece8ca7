// Packet headers, body reading and streaming, and the packet body buffer.
#include <stdlib.h>
#include <string.h>
#include "packet/framing.h"
#include "crypto/ec-curves.h"
#include "base/logging.h"
#include "base/utils.h"

size_t
write_packet_len(uint8_t *buf, size_t len)
{
    if (len < 192) {
        buf[0] = (uint8_t) len;
        return 1;
    }
    if (len < 8384) {
        buf[0] = (uint8_t)(((len - 192) >> 8) + 192);
        buf[1] = (uint8_t)((len - 192) & 0xFF);
        return 2;
    }
    buf[0] = 0xFF;
    STORE32BE(&buf[1], (uint32_t) len);
    return 5;
}

int
get_packet_type(uint8_t ptag)
{
    if (!(ptag & PGP_PTAG_ALWAYS_SET)) {
        return -1;
    }
    if (ptag & PGP_PTAG_NEW_FORMAT) {
        return (int) (ptag & PGP_PTAG_NF_CONTENT_TAG_MASK);
    }
    return (int) ((ptag & PGP_PTAG_OF_CONTENT_TAG_MASK) >> PGP_PTAG_OF_CONTENT_TAG_SHIFT);
}

// Header length from its first two bytes; -1 when the first is not a header byte.
static ssize_t
hdr_len_from_bytes(const uint8_t *buf)
{
    if (!(buf[0] & PGP_PTAG_ALWAYS_SET)) {
        return -1;
    }
    if (buf[0] & PGP_PTAG_NEW_FORMAT) {
        if (buf[1] < 192) {
            return 2;
        }
        if (buf[1] < 224) {
            return 3;
        }
        if (buf[1] < 255) {
            return 2;
        }
        return 6;
    }
    switch (buf[0] & PGP_PTAG_OF_LENGTH_TYPE_MASK) {
    case PGP_PTAG_OLD_LEN_1:
        return 2;
    case PGP_PTAG_OLD_LEN_2:
        return 3;
    case PGP_PTAG_OLD_LEN_4:
        return 5;
    default:
        return 1;
    }
}

ssize_t
stream_pkt_hdr_len(pgp_source_t *src)
{
    uint8_t buf[2];
    if (src_peek(src, buf, 2) != 2) {
        return -1;
    }
    return hdr_len_from_bytes(buf);
}

ssize_t
get_pkt_len(const uint8_t *hdr)
{
    if (!(hdr[0] & PGP_PTAG_ALWAYS_SET)) {
        return -1;
    }
    if (hdr[0] & PGP_PTAG_NEW_FORMAT) {
        if (hdr[1] < 192) {
            return (ssize_t) hdr[1];
        }
        if (hdr[1] < 224) {
            return ((ssize_t)(hdr[1] - 192) << 8) + (ssize_t) hdr[2] + 192;
        }
        if (hdr[1] < 255) {
            return -1;
        }
        return (ssize_t) read_uint32(&hdr[2]);
    }
    switch (hdr[0] & PGP_PTAG_OF_LENGTH_TYPE_MASK) {
    case PGP_PTAG_OLD_LEN_1:
        return (ssize_t) hdr[1];
    case PGP_PTAG_OLD_LEN_2:
        return (ssize_t) read_uint16(&hdr[1]);
    case PGP_PTAG_OLD_LEN_4:
        return (ssize_t) read_uint32(&hdr[1]);
    default:
        return -1;
    }
}

int
stream_pkt_type(pgp_source_t *src)
{
    if (src_eof(src)) {
        return 0;
    }
    ssize_t hlen = stream_pkt_hdr_len(src);
    if (hlen < 0) {
        return -1;
    }
    uint8_t hdr[PGP_MAX_HEADER_SIZE];
    if (src_peek(src, hdr, (size_t) hlen) != hlen) {
        return -1;
    }
    return get_packet_type(hdr[0]);
}

bool
stream_partial_pkt_len(pgp_source_t *src)
{
    uint8_t hdr[2];
    if (src_peek(src, hdr, 2) != 2) {
        return false;
    }
    return ((hdr[0] & (PGP_PTAG_ALWAYS_SET | PGP_PTAG_NEW_FORMAT)) ==
            (PGP_PTAG_ALWAYS_SET | PGP_PTAG_NEW_FORMAT)) &&
           (hdr[1] >= 224) && (hdr[1] < 255);
}

size_t
get_partial_pkt_len(uint8_t blen)
{
    return (size_t) 1 << (blen & 0x1F);
}

bool
stream_intedeterminate_pkt_len(pgp_source_t *src)
{
    uint8_t ptag;
    if (src_peek(src, &ptag, 1) != 1) {
        return false;
    }
    return ((ptag & (PGP_PTAG_ALWAYS_SET | PGP_PTAG_NEW_FORMAT)) == PGP_PTAG_ALWAYS_SET) &&
           ((ptag & PGP_PTAG_OF_LENGTH_TYPE_MASK) == PGP_PTAG_OLD_LEN_INDETERMINATE);
}

vyk_result_t
stream_peek_packet_hdr(pgp_source_t *src, pgp_packet_hdr_t *hdr)
{
    memset(hdr, 0, sizeof(*hdr));
    uint8_t buf[2] = {0, 0};
    ssize_t got = src_peek(src, buf, 2);
    ssize_t hlen = (got == 2) ? hdr_len_from_bytes(buf) : -1;
    if (hlen < 0) {
        if (got == 2) {
            VYK_LOG("bad packet header: 0x%02x%02x", buf[0], buf[1]);
            return VYK_ERROR_BAD_FORMAT;
        }
        VYK_LOG("pkt header read failed");
        return VYK_ERROR_READ;
    }
    if (src_peek(src, hdr->hdr, (size_t) hlen) != hlen) {
        VYK_LOG("failed to read pkt header");
        return VYK_ERROR_READ;
    }
    hdr->hdr_len = (size_t) hlen;
    hdr->tag = (pgp_pkt_type_t) get_packet_type(hdr->hdr[0]);
    if ((hdr->hdr[0] & PGP_PTAG_NEW_FORMAT) && (hdr->hdr[1] >= 224) && (hdr->hdr[1] < 255)) {
        hdr->partial = true;
    } else if (!(hdr->hdr[0] & PGP_PTAG_NEW_FORMAT) &&
               ((hdr->hdr[0] & PGP_PTAG_OF_LENGTH_TYPE_MASK) == PGP_PTAG_OLD_LEN_INDETERMINATE)) {
        hdr->indeterminate = true;
    } else {
        hdr->pkt_len = (size_t) get_pkt_len(hdr->hdr);
    }
    return VYK_SUCCESS;
}

ssize_t
stream_read_pkt_len(pgp_source_t *src)
{
    uint8_t buf[PGP_MAX_HEADER_SIZE];
    ssize_t hlen = stream_pkt_hdr_len(src);
    if (hlen < 0) {
        return -1;
    }
    if (!src_read_eq(src, buf, (size_t) hlen)) {
        return -1;
    }
    return get_pkt_len(buf);
}

ssize_t
stream_read_partial_chunk_len(pgp_source_t *src, bool *last)
{
    uint8_t hdr[5] = {0};
    ssize_t read = src_read(src, hdr, 1);
    if (read < 0) {
        VYK_LOG("failed to read header");
        return -1;
    }
    if (read < 1) {
        VYK_LOG("wrong eof");
        return -1;
    }

    *last = true;
    if ((hdr[0] >= 224) && (hdr[0] < 255)) {
        *last = false;
        return (ssize_t) get_partial_pkt_len(hdr[0]);
    }
    if (hdr[0] < 192) {
        return (ssize_t) hdr[0];
    }
    if (hdr[0] < 224) {
        if (!src_read_eq(src, &hdr[1], 1)) {
            VYK_LOG("wrong 2-byte length");
            return -1;
        }
        return ((ssize_t)(hdr[0] - 192) << 8) + (ssize_t) hdr[1] + 192;
    }
    if (!src_read_eq(src, &hdr[1], 4)) {
        VYK_LOG("wrong 4-byte length");
        return -1;
    }
    return (ssize_t) read_uint32(&hdr[1]);
}

vyk_result_t
stream_read_packet_body(pgp_source_t *src, pgp_packet_body_t *body)
{
    memset(body, 0, sizeof(*body));
    ssize_t hlen = stream_pkt_hdr_len(src);
    if (hlen < 0) {
        return VYK_ERROR_BAD_FORMAT;
    }
    if (src_peek(src, body->hdr, (size_t) hlen) != hlen) {
        return VYK_ERROR_READ;
    }
    body->hdr_len = (size_t) hlen;
    int tag = get_packet_type(body->hdr[0]);
    if (tag < 0) {
        return VYK_ERROR_BAD_FORMAT;
    }
    body->tag = (pgp_pkt_type_t) tag;

    ssize_t len = stream_read_pkt_len(src);
    if (len <= 0) {
        return VYK_ERROR_READ;
    }
    if (len > PGP_MAX_PKT_SIZE) {
        VYK_LOG("too large packet");
        return VYK_ERROR_BAD_FORMAT;
    }
    body->data = (uint8_t *) malloc((size_t) len);
    if (!body->data) {
        VYK_LOG("malloc of %d bytes failed", (int) len);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ssize_t read = src_read(src, body->data, (size_t) len);
    if (read != len) {
        VYK_LOG("read %d instead of %d", (int) read, (int) len);
        // the bytes read so far may be the start of an unprotected secret key
        pgp_forget(body->data, (size_t) len);
        free(body->data);
        body->data = NULL;
        return VYK_ERROR_READ;
    }
    body->allocated = (size_t) len;
    body->len = (size_t) len;
    body->pos = 0;
    return VYK_SUCCESS;
}

// Copies exactly len bytes from src to dst (if any) through buf; false on a short read.
static bool
copy_src_bytes(pgp_source_t *src, pgp_dest_t *dst, uint8_t *buf, size_t len)
{
    while (len > 0) {
        size_t  chunk = VYK_MIN(len, (size_t) PGP_PKT_COPY_BLOCK_SIZE);
        ssize_t read = src_read(src, buf, chunk);
        if (read != (ssize_t) chunk) {
            return false;
        }
        if (dst) {
            dst_write(dst, buf, chunk);
        }
        len -= chunk;
    }
    return true;
}

vyk_result_t
stream_read_packet(pgp_source_t *src, pgp_dest_t *dst)
{
    vyk_result_t ret = VYK_SUCCESS;

    if (stream_intedeterminate_pkt_len(src) || stream_partial_pkt_len(src)) {
        uint8_t *buf = (uint8_t *) malloc(PGP_PKT_COPY_BLOCK_SIZE);
        if (!buf) {
            VYK_LOG("malloc of %d bytes failed", PGP_PKT_COPY_BLOCK_SIZE);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        bool indeterminate = stream_intedeterminate_pkt_len(src);
        // both forms begin with the one tag byte; a partial length is read as the first chunk
        src_skip(src, 1);
        if (indeterminate) {
            while (!src_eof(src)) {
                ssize_t read = src_read(src, buf, PGP_PKT_COPY_BLOCK_SIZE);
                if (read < 0) {
                    ret = VYK_ERROR_READ;
                    break;
                }
                if (dst && read > 0) {
                    dst_write(dst, buf, (size_t) read);
                }
            }
        } else {
            bool last = false;
            while (!last) {
                ssize_t clen = stream_read_partial_chunk_len(src, &last);
                if (clen < 0) {
                    ret = VYK_ERROR_BAD_FORMAT;
                    break;
                }
                if (!copy_src_bytes(src, dst, buf, (size_t) clen)) {
                    ret = VYK_ERROR_READ;
                    break;
                }
            }
        }
        pgp_forget(buf, PGP_PKT_COPY_BLOCK_SIZE);
        free(buf);
    } else {
        pgp_packet_body_t body;
        ret = stream_read_packet_body(src, &body);
        if (ret) {
            return ret;
        }
        if (dst) {
            dst_write(dst, body.data, body.len);
        }
        free_packet_body(&body);
    }
    if (!ret && dst && dst->werr) {
        ret = dst->werr;
    }
    return ret;
}

vyk_result_t
stream_skip_packet(pgp_source_t *src)
{
    return stream_read_packet(src, NULL);
}

bool
init_packet_body(pgp_packet_body_t *body, pgp_pkt_type_t tag)
{
    memset(body, 0, sizeof(*body));
    body->data = (uint8_t *) malloc(16);
    if (!body->data) {
        return false;
    }
    body->allocated = 16;
    body->tag = tag;
    return true;
}

// Makes room for len more bytes, taking an owned copy of foreign memory first. An owned buffer
// is moved by hand rather than with realloc, so that the old one is wiped before it is freed:
// a body may be the serialised form of a secret key.
static bool
packet_body_reserve(pgp_packet_body_t *body, size_t len)
{
    if (len > SIZE_MAX / 2 - body->len) {
        return false;
    }
    size_t need = body->len + len;
    if (body->allocated && (need <= body->allocated)) {
        return true;
    }
    size_t   newsize = VYK_MAX(need * 2, (size_t) 16);
    uint8_t *newdata = (uint8_t *) malloc(newsize);
    if (!newdata) {
        return false;
    }
    if (body->len) {
        memcpy(newdata, body->data, body->len);
    }
    if (body->allocated) {
        pgp_forget(body->data, body->allocated);
        free(body->data);
    }
    body->data = newdata;
    body->allocated = newsize;
    return true;
}

bool
add_packet_body(pgp_packet_body_t *body, const void *data, size_t len)
{
    if (!len) {
        return true;
    }
    if (!packet_body_reserve(body, len)) {
        return false;
    }
    memcpy(body->data + body->len, data, len);
    body->len += len;
    return true;
}

bool
add_packet_body_byte(pgp_packet_body_t *body, uint8_t byte)
{
    if (body->allocated && (body->len < body->allocated)) {
        body->data[body->len++] = byte;
        return true;
    }
    return add_packet_body(body, &byte, 1);
}

bool
add_packet_body_uint16(pgp_packet_body_t *body, uint16_t val)
{
    uint8_t bytes[2];
    write_uint16(bytes, val);
    return add_packet_body(body, bytes, 2);
}

bool
add_packet_body_uint32(pgp_packet_body_t *body, uint32_t val)
{
    uint8_t bytes[4];
    STORE32BE(bytes, val);
    return add_packet_body(body, bytes, 4);
}

bool
add_packet_body_mpi(pgp_packet_body_t *body, const pgp_mpi_t *val)
{
    if (!val->len() || (val->len() > PGP_MPINT_SIZE)) {
        return false;
    }
    size_t idx = 0;
    while ((idx < val->len() - 1) && !val->data()[idx]) {
        idx++;
    }
    size_t  bytes = val->len() - idx;
    uint8_t top = val->data()[idx];
    if (!top) {
        // the value zero: bit count 0 and no value bytes, as readers expect
        return add_packet_body_uint16(body, 0);
    }
    size_t bits = (bytes - 1) * 8;
    while (top) {
        bits++;
        top >>= 1;
    }
    size_t oldlen = body->len;
    if (!add_packet_body_uint16(body, (uint16_t) bits) ||
        !add_packet_body(body, &val->data()[idx], bytes)) {
        body->len = oldlen;
        return false;
    }
    return true;
}

bool
add_packet_body_key_curve(pgp_packet_body_t *body, pgp_curve_t curve)
{
    const ec_curve_desc_t *desc = get_curve_desc(curve);
    if (!desc) {
        return false;
    }
    size_t oldlen = body->len;
    if (!add_packet_body_byte(body, (uint8_t) desc->OIDhex_len) ||
        !add_packet_body(body, desc->OIDhex, desc->OIDhex_len)) {
        body->len = oldlen;
        return false;
    }
    return true;
}

bool
add_packet_body_s2k(pgp_packet_body_t *body, const pgp_s2k_t *s2k)
{
    uint8_t buf[2 + PGP_SALT_SIZE + 1];
    size_t  len = 2;
    buf[0] = (uint8_t) s2k->specifier;
    buf[1] = (uint8_t) s2k->hash_alg;
    switch (s2k->specifier) {
    case PGP_S2KS_SIMPLE:
        break;
    case PGP_S2KS_SALTED:
        memcpy(&buf[len], s2k->salt, PGP_SALT_SIZE);
        len += PGP_SALT_SIZE;
        break;
    case PGP_S2KS_ITERATED_AND_SALTED:
        memcpy(&buf[len], s2k->salt, PGP_SALT_SIZE);
        len += PGP_SALT_SIZE;
        buf[len++] = (s2k->iterations < 256) ? (uint8_t) s2k->iterations :
                                               pgp_s2k_encode_iterations(s2k->iterations);
        break;
    default:
        VYK_LOG("unknown s2k specifier");
        return false;
    }
    return add_packet_body(body, buf, len);
}

void
stream_flush_packet_body(pgp_packet_body_t *body, pgp_dest_t *dst)
{
    uint8_t hdr[PGP_MAX_HEADER_SIZE];
    hdr[0] = (uint8_t)((body->tag & PGP_PTAG_NF_CONTENT_TAG_MASK) | PGP_PTAG_ALWAYS_SET |
                       PGP_PTAG_NEW_FORMAT);
    size_t hlen = 1 + write_packet_len(&hdr[1], body->len);
    dst_write(dst, hdr, hlen);
    if (body->len) {
        dst_write(dst, body->data, body->len);
    }
    free_packet_body(body);
}

void
free_packet_body(pgp_packet_body_t *body)
{
    // wiped whatever it held: the body of a secret key packet carries plain secret numbers
    if (body->allocated && body->data) {
        pgp_forget(body->data, body->allocated);
        free(body->data);
    }
    body->data = NULL;
    body->len = 0;
    body->allocated = 0;
    body->pos = 0;
}

void
packet_body_part_from_mem(pgp_packet_body_t *body, const void *mem, size_t len)
{
    memset(body, 0, sizeof(*body));
    body->data = (uint8_t *) mem;
    body->len = len;
    body->allocated = 0;
}

bool
get_packet_body_byte(pgp_packet_body_t *body, uint8_t *val)
{
    return get_packet_body_buf(body, val, 1);
}

bool
get_packet_body_uint16(pgp_packet_body_t *body, uint16_t *val)
{
    uint8_t bytes[2];
    if (!get_packet_body_buf(body, bytes, 2)) {
        return false;
    }
    *val = read_uint16(bytes);
    return true;
}

bool
get_packet_body_uint32(pgp_packet_body_t *body, uint32_t *val)
{
    uint8_t bytes[4];
    if (!get_packet_body_buf(body, bytes, 4)) {
        return false;
    }
    *val = read_uint32(bytes);
    return true;
}

bool
get_packet_body_buf(pgp_packet_body_t *body, uint8_t *val, size_t len)
{
    if ((body->pos > body->len) || (len > body->len - body->pos)) {
        return false;
    }
    if (len) {
        memcpy(val, body->data + body->pos, len);
    }
    body->pos += len;
    return true;
}

bool
get_packet_body_mpi(pgp_packet_body_t *body, pgp_mpi_t *val)
{
    size_t   oldpos = body->pos;
    uint16_t bits = 0;
    if (!get_packet_body_uint16(body, &bits)) {
        return false;
    }
    size_t len = ((size_t) bits + 7) >> 3;
    if (len > PGP_MPINT_SIZE) {
        VYK_LOG("too large mpi");
        body->pos = oldpos;
        return false;
    }
    if (!len) {
        VYK_LOG("0 mpi");
        body->pos = oldpos;
        return false;
    }
    if ((body->pos > body->len) || (len > body->len - body->pos)) {
        body->pos = oldpos;
        return false;
    }
    const uint8_t *bytes = body->data + body->pos;
    // A value above the stated bit count is refused. One below it (a stated count too large,
    // which gpg accepts and some published keys carry) is read, with leading zero bytes dropped.
    unsigned topbit = ((unsigned) bits - 1) & 7;
    if ((bytes[0] >> topbit) > 1) {
        VYK_LOG("wrong mpi bit count");
        body->pos = oldpos;
        return false;
    }
    size_t lead = 0;
    while ((lead + 1 < len) && !bytes[lead]) {
        lead++;
    }
    if (!val->assign(bytes + lead, len - lead)) {
        VYK_LOG("out of memory");
        body->pos = oldpos;
        return false;
    }
    body->pos += len;
    return true;
}

bool
get_packet_body_key_curve(pgp_packet_body_t *body, pgp_curve_t *val)
{
    size_t  oldpos = body->pos;
    uint8_t oidlen = 0;
    uint8_t oid[PGP_MAX_CURVE_OID_LEN];
    if (!get_packet_body_byte(body, &oidlen)) {
        return false;
    }
    if (!oidlen || (oidlen == 0xFF) || (oidlen > PGP_MAX_CURVE_OID_LEN)) {
        VYK_LOG("unsupported curve oid len: %d", (int) oidlen);
        body->pos = oldpos;
        return false;
    }
    if (!get_packet_body_buf(body, oid, oidlen)) {
        body->pos = oldpos;
        return false;
    }
    pgp_curve_t curve = find_curve_by_OID(oid, oidlen);
    if ((curve == PGP_CURVE_MAX) || (curve == PGP_CURVE_UNKNOWN)) {
        VYK_LOG("unsupported curve");
        body->pos = oldpos;
        return false;
    }
    *val = curve;
    return true;
}

bool
get_packet_body_s2k(pgp_packet_body_t *body, pgp_s2k_t *s2k)
{
    size_t  oldpos = body->pos;
    uint8_t s2k_spec = 0, halg = 0;
    if (!get_packet_body_byte(body, &s2k_spec) || !get_packet_body_byte(body, &halg)) {
        body->pos = oldpos;
        return false;
    }
    uint8_t salt[PGP_SALT_SIZE];
    uint8_t iter = 0;
    switch (s2k_spec) {
    case PGP_S2KS_SIMPLE:
        break;
    case PGP_S2KS_SALTED:
        if (!get_packet_body_buf(body, salt, PGP_SALT_SIZE)) {
            body->pos = oldpos;
            return false;
        }
        break;
    case PGP_S2KS_ITERATED_AND_SALTED:
        if (!get_packet_body_buf(body, salt, PGP_SALT_SIZE) ||
            !get_packet_body_byte(body, &iter)) {
            body->pos = oldpos;
            return false;
        }
        break;
    default:
        VYK_LOG("unknown s2k specifier");
        body->pos = oldpos;
        return false;
    }
    s2k->specifier = (pgp_s2k_specifier_t) s2k_spec;
    s2k->hash_alg = (pgp_hash_alg_t) halg;
    if (s2k_spec != PGP_S2KS_SIMPLE) {
        memcpy(s2k->salt, salt, PGP_SALT_SIZE);
    }
    if (s2k_spec == PGP_S2KS_ITERATED_AND_SALTED) {
        s2k->iterations = iter;
    }
    return true;
}

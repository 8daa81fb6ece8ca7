// Packet headers in every length form, whole and streamed bodies, and packet body encodings.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "packet/framing.h"
#include "packet/signature-packet.h"
#include "crypto/ec-curves.h"
#include "base/list.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"
#include "peer.h"

namespace {

// Old-format header for a tag (0..15), length type and length.
bytes
old_hdr(int tag, int lt, size_t len)
{
    // Old-format tag byte: bit 7 set, the tag in bits 5 to 2 and the length type in the low two
    // bits, so a signature (tag 2) with length type 1 gives 0x80 | 0x08 | 0x01 = 0x89. A tag above
    // 15 would spill into bit 6, which marks the new format.
    bytes h = {(uint8_t)(0x80 | (tag << 2) | lt)};
    // A length type that matches no branch, such as the indeterminate one, gets no length bytes.
    // The casts drop high bits silently, so the caller must choose a form wide enough for len.
    if (lt == PGP_PTAG_OLD_LEN_1) {
        h.push_back((uint8_t) len);
    } else if (lt == PGP_PTAG_OLD_LEN_2) {
        h.push_back((uint8_t)(len >> 8));
        h.push_back((uint8_t) len);
    } else if (lt == PGP_PTAG_OLD_LEN_4) {
        // Most significant byte first: 70000 is 0x00011170 and goes out as 00 01 11 70.
        for (int s = 24; s >= 0; s -= 8) {
            h.push_back((uint8_t)(len >> s));
        }
    }
    return h;
}

// New-format header with a definite length in the given encoding size (1, 2 or 5 bytes).
bytes
new_hdr(int tag, size_t lenbytes, size_t len)
{
    // Bits 7 and 6 set mark the new format and leave six bits for the tag, so user ID (13) becomes
    // 0xCD.
    bytes h = {(uint8_t)(0xC0 | tag)};
    if (lenbytes == 1) {
        // Valid only for len below 192. From 192 up the same byte would be read as the start of a
        // two-byte, partial or five-byte length.
        h.push_back((uint8_t) len);
    } else if (lenbytes == 2) {
        // Two-byte form for 192 to 8383, storing len - 192 with the high part offset by 192. For
        // 8383 the difference is 8191 = 0x1FFF, giving DF FF; for 192 it is 0, giving C0 00. A
        // smaller len would wrap around in the unsigned subtraction.
        h.push_back((uint8_t)(((len - 192) >> 8) + 192));
        h.push_back((uint8_t)(len - 192));
    } else {
        // 0xFF announces a plain 32-bit length. The form is used for whatever len is passed, even
        // a tiny one, which lets the tests build headers that are longer than necessary.
        h.push_back(0xFF);
        for (int s = 24; s >= 0; s -= 8) {
            h.push_back((uint8_t)(len >> s));
        }
    }
    return h;
}

// Ends a capture begun with CaptureStderr and returns what was logged. Google Test allows one
// stderr capture at a time, so each capture has to be ended here before the next one starts, even
// where the text is of no interest.
std::string
capture_err_end()
{
    return testing::internal::GetCapturedStderr();
}

// Non-fatal check that prints the whole log on a mismatch. It evaluates err twice, so pass a
// variable and not a call that ends a capture.
#define EXPECT_LOGGED(err, text) \
    EXPECT_NE((err).find(text), std::string::npos) << "log was: " << (err)

} // namespace

// The lengths sit on both sides of each change of form: 191 and 192 between one and two bytes,
// 8383 and 8384 between two and five. 8384 is 0x20C0, hence FF 00 00 20 C0.
TEST(PacketLength, WritesShortestNewFormat)
{
    struct {
        size_t len;
        bytes  enc;
    } cases[] = {
      {0, {0x00}},
      {191, {0xBF}},
      {192, {0xC0, 0x00}},
      {8383, {0xDF, 0xFF}},
      {8384, {0xFF, 0x00, 0x00, 0x20, 0xC0}},
      {1048576, {0xFF, 0x00, 0x10, 0x00, 0x00}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        // Five bytes is the longest encoding, so the buffer fits every case. The returned count
        // decides how many of them are compared.
        uint8_t buf[5] = {0};
        size_t  n = write_packet_len(buf, c.len);
        EXPECT_EQ(bytes(buf, buf + n), c.enc) << c.len;
    }
}

TEST(PacketHeader, ParsesEveryLengthForm)
{
    struct {
        const char *name;
        bytes       hdr;
        int         tag;
        // Bytes taken by the tag and its length field, which can be fewer than the row lists: in
        // the old indeterminate row 0x62 is already body data, so the header length is 1.
        size_t      hdr_len;
        ssize_t     pkt_len; // -1: partial or indeterminate
        bool        partial;
        bool        indeterminate;
    } cases[] = {
      {"old 1-byte", {0xA0, 0x05}, PGP_PKT_COMPRESSED, 2, 5, false, false},
      {"old 2-byte", {0x89, 0x01, 0x02}, PGP_PKT_SIGNATURE, 3, 0x102, false, false},
      {"old 4-byte", {0x8A, 0x00, 0x01, 0x00, 0x03}, PGP_PKT_SIGNATURE, 5, 0x10003, false, false},
      {"old indeterminate", {0xAF, 0x62}, PGP_PKT_LITDATA, 1, -1, false, true},
      {"old sig no length", {0x88, 0x00}, PGP_PKT_SIGNATURE, 2, 0, false, false},
      {"new 1-byte", {0xCD, 0xBF}, PGP_PKT_USER_ID, 2, 191, false, false},
      {"new 2-byte min", {0xC6, 0xC0, 0x00}, PGP_PKT_PUBLIC_KEY, 3, 192, false, false},
      {"new 2-byte max", {0xC6, 0xDF, 0xFF}, PGP_PKT_PUBLIC_KEY, 3, 8383, false, false},
      {"new 5-byte", {0xD4, 0xFF, 0x12, 0x34, 0x56, 0x78}, PGP_PKT_AEAD_ENCRYPTED, 6, 0x12345678,
       false, false},
      {"new partial 2", {0xCB, 0xE1}, PGP_PKT_LITDATA, 2, -1, true, false},
      {"new partial 2^30", {0xD2, 0xFE}, PGP_PKT_SE_IP_DATA, 2, -1, true, false},
      {"new tag 63", {0xFF, 0x01}, 63, 2, 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tag comes from the first byte alone, for both header formats.
        EXPECT_EQ(get_packet_type(c.hdr[0]), c.tag);
        EXPECT_EQ(get_pkt_len(c.hdr.data()), c.pkt_len);
        // a trailing byte so that even one-byte headers have two bytes to peek
        MemSource        s(cat({c.hdr, {0x00}}));
        pgp_packet_hdr_t hdr;
        ASSERT_EQ(stream_peek_packet_hdr(&s.src, &hdr), VYK_SUCCESS);
        EXPECT_EQ((int) hdr.tag, c.tag);
        EXPECT_EQ(hdr.hdr_len, c.hdr_len);
        EXPECT_EQ(bytes(hdr.hdr, hdr.hdr + hdr.hdr_len), bytes(c.hdr.begin(), c.hdr.begin() + c.hdr_len));
        EXPECT_EQ(hdr.partial, c.partial);
        EXPECT_EQ(hdr.indeterminate, c.indeterminate);
        // The header struct holds an unsigned length, so partial and indeterminate packets show 0
        // here where get_pkt_len returns -1. A real length of 0, as in the "old sig no length"
        // row, looks the same, so the two flags have to be consulted first.
        EXPECT_EQ(hdr.pkt_len, c.pkt_len < 0 ? 0 : (size_t) c.pkt_len);
        EXPECT_EQ(stream_pkt_hdr_len(&s.src), (ssize_t) c.hdr_len);
        EXPECT_EQ(stream_pkt_type(&s.src), c.tag);
        EXPECT_EQ(stream_partial_pkt_len(&s.src), c.partial);
        EXPECT_EQ(stream_intedeterminate_pkt_len(&s.src), c.indeterminate);
        // nothing of the header was consumed by the inspections
        EXPECT_EQ(s.src.readb, 0u);
        // This call consumes the header and so has to follow all the peeking checks, which need
        // the source still at the tag byte. For a partial packet the length byte of the first
        // chunk is consumed too.
        EXPECT_EQ(stream_read_pkt_len(&s.src), c.pkt_len);
        EXPECT_EQ(s.src.readb, c.hdr_len);
    }
    // Bit 7 is clear in both bytes, so neither is a packet tag and the result is -1.
    EXPECT_EQ(get_packet_type(0x3F), -1);
    EXPECT_EQ(get_packet_type(0x7F), -1);
    // The low five bits are a power of two: 0xE0 gives 2^0 = 1, 0xE9 gives 2^9 = 512 and 0xFE
    // gives 2^30.
    EXPECT_EQ(get_partial_pkt_len(0xE0), 1u);
    EXPECT_EQ(get_partial_pkt_len(0xE9), 512u);
    EXPECT_EQ(get_partial_pkt_len(0xFE), 1u << 30);
}

TEST(PacketHeader, RejectsBadAndTruncatedHeaders)
{
    struct {
        const char * name;
        bytes        data;
        // A wrong tag byte is a format error, while a header that stops too early is a read error.
        // The log text further separates failing on the first two bytes from failing on the rest
        // of the length.
        vyk_result_t ret;
        const char * log;
    } cases[] = {
      {"not a header", {0x3F, 0x05, 0x00}, VYK_ERROR_BAD_FORMAT, "bad packet header: 0x3f05"},
      {"single byte", {0xC2}, VYK_ERROR_READ, "pkt header read failed"},
      {"no data", {}, VYK_ERROR_READ, "pkt header read failed"},
      {"cut 2-byte length", {0xC2, 0xC5}, VYK_ERROR_READ, "failed to read pkt header"},
      {"cut 5-byte length", {0xC2, 0xFF, 0x00, 0x00}, VYK_ERROR_READ, "failed to read pkt header"},
      {"cut old 4-byte length", {0x8A, 0x00, 0x00}, VYK_ERROR_READ, "failed to read pkt header"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemSource        s(c.data);
        // Left uninitialised on purpose for the check below: a header length of 0 after a failure
        // can only be relied on if the peek sets it.
        pgp_packet_hdr_t hdr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_peek_packet_hdr(&s.src, &hdr), c.ret);
        std::string err = capture_err_end();
        EXPECT_LOGGED(err, c.log);
        EXPECT_EQ(hdr.hdr_len, 0u);
        // Type 0 means the data has ended and -1 means a header is there but unusable. Loops over
        // packets depend on this difference to tell a finished stream from a damaged one.
        if (c.data.empty()) {
            EXPECT_EQ(stream_pkt_type(&s.src), 0);
        } else {
            EXPECT_EQ(stream_pkt_type(&s.src), -1);
        }
        // Also uninitialised: a failed read must set data to null itself, so that callers may
        // leave without freeing the body.
        pgp_packet_body_t body;
        EXPECT_NE(stream_read_packet_body(&s.src, &body), VYK_SUCCESS);
        EXPECT_EQ(body.data, nullptr);
        EXPECT_NE(stream_skip_packet(&s.src), VYK_SUCCESS);
    }
}

TEST(PacketBody, ReadsEveryDefiniteLengthForm)
{
    struct {
        const char *name;
        bytes       hdr;
        size_t      len;
    } cases[] = {
      {"old 1-byte", old_hdr(PGP_PKT_USER_ID, PGP_PTAG_OLD_LEN_1, 200), 200},
      {"old 2-byte", old_hdr(PGP_PKT_PUBLIC_KEY, PGP_PTAG_OLD_LEN_2, 5000), 5000},
      {"old 4-byte", old_hdr(PGP_PKT_SIGNATURE, PGP_PTAG_OLD_LEN_4, 70000), 70000},
      {"new 1-byte", new_hdr(PGP_PKT_USER_ID, 1, 1), 1},
      {"new 2-byte", new_hdr(PGP_PKT_USER_ATTR, 2, 8383), 8383},
      {"new 5-byte", new_hdr(PGP_PKT_PUBLIC_SUBKEY, 5, 8384), 8384},
      {"new 5-byte for short body", new_hdr(PGP_PKT_MARKER, 5, 3), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes     body_bytes = pattern(c.len);
        // A small trust packet follows the one under test. If the body read stopped early or ran
        // over, the next type would not come out as PGP_PKT_TRUST.
        bytes     next = new_hdr(PGP_PKT_TRUST, 1, 2);
        MemSource s(cat({c.hdr, body_bytes, next, {0xAA, 0xBB}}));

        pgp_packet_body_t body;
        ASSERT_EQ(stream_read_packet_body(&s.src, &body), VYK_SUCCESS);
        EXPECT_EQ((int) body.tag, get_packet_type(c.hdr[0]));
        // The header is kept exactly as read, so the five-byte length on the 3-byte marker body is
        // still five bytes here and is not shortened.
        EXPECT_EQ(bytes(body.hdr, body.hdr + body.hdr_len), c.hdr);
        EXPECT_EQ(bytes(body.data, body.data + body.len), body_bytes);
        // The read cursor counts from the start of the body, not from the header.
        EXPECT_EQ(body.pos, 0u);
        // A successful read leaves an allocated body with the caller, who has to free it.
        free_packet_body(&body);
        EXPECT_EQ(stream_pkt_type(&s.src), PGP_PKT_TRUST);

        // the same packet streamed through to a destination
        MemSource s2(cat({c.hdr, body_bytes, next, {0xAA, 0xBB}}));
        MemDest   d;
        ASSERT_EQ(stream_read_packet(&s2.src, &d.dst), VYK_SUCCESS);
        // Only the body reaches the destination; the header is consumed but not copied.
        EXPECT_EQ(d.get(), body_bytes);
        // Skipping the trust packet uses up the last bytes, so the type that follows must be 0 for
        // the end of data.
        EXPECT_EQ(stream_skip_packet(&s2.src), VYK_SUCCESS);
        EXPECT_EQ(stream_pkt_type(&s2.src), 0);
    }
}

TEST(PacketBody, WrittenPacketsReadBack)
{
    // Both sides of each length form boundary, plus empty and one larger body, so that the writer
    // has to produce one-, two- and five-byte lengths.
    for (size_t len : {0, 1, 191, 192, 8383, 8384, 70000}) {
        SCOPED_TRACE(len);
        bytes             data = pattern(len, 3);
        pgp_packet_body_t body;
        ASSERT_TRUE(init_packet_body(&body, PGP_PKT_LITDATA));
        // With len 0 this adds no bytes and must still report success.
        ASSERT_TRUE(add_packet_body(&body, data.data(), data.size()));
        MemDest d;
        // Flushing writes the tag, the shortest length and the body, then releases the body. The
        // null data pointer checked next shows that no separate free is needed on this path.
        stream_flush_packet_body(&body, &d.dst);
        EXPECT_EQ(body.data, nullptr);
        bytes   out = d.get();
        uint8_t lenbuf[5];
        size_t  lenlen = write_packet_len(lenbuf, len);
        // One tag byte, the length field and the body: for 8384 that is 1 + 5 + 8384 bytes.
        ASSERT_EQ(out.size(), 1 + lenlen + len);
        // New-format tag byte for literal data: 0xC0 | 11.
        EXPECT_EQ(out[0], 0xCB);
        EXPECT_EQ(bytes(out.begin() + 1, out.begin() + 1 + lenlen), bytes(lenbuf, lenbuf + lenlen));
        EXPECT_EQ(bytes(out.begin() + 1 + lenlen, out.end()), data);

        MemSource s(out);
        if (!len) {
            // an empty body cannot be read whole
            pgp_packet_body_t rbody;
            // The writer can produce a packet with an empty body, but the reader reports a zero
            // length as a read error, so this length cannot make the round trip.
            EXPECT_EQ(stream_read_packet_body(&s.src, &rbody), VYK_ERROR_READ);
            continue;
        }
        MemDest rd;
        ASSERT_EQ(stream_read_packet(&s.src, &rd.dst), VYK_SUCCESS);
        EXPECT_EQ(rd.get(), data);
    }
}

TEST(PacketBody, SizeLimitsAndShortBodies)
{
    // exactly 1 MiB is read, one byte more is refused after the header
    for (size_t len : {(size_t) PGP_MAX_PKT_SIZE, (size_t) PGP_MAX_PKT_SIZE + 1}) {
        // The five-byte form is used for both sizes so that the header has the same length and
        // only the body size differs.
        bytes             hdr = new_hdr(PGP_PKT_LITDATA, 5, len);
        MemSource         s(cat({hdr, bytes(len, 0x5A)}));
        pgp_packet_body_t body;
        testing::internal::CaptureStderr();
        vyk_result_t ret = stream_read_packet_body(&s.src, &body);
        std::string  err = capture_err_end();
        if (len == PGP_MAX_PKT_SIZE) {
            ASSERT_EQ(ret, VYK_SUCCESS);
            EXPECT_EQ(body.len, len);
            free_packet_body(&body);
        } else {
            EXPECT_EQ(ret, VYK_ERROR_BAD_FORMAT);
            EXPECT_LOGGED(err, "too large packet");
            EXPECT_EQ(body.data, nullptr);
            // Only the header has been consumed, so the size is judged before any of the body is
            // read.
            EXPECT_EQ(s.src.readb, hdr.size());
        }
    }
    // a huge 4-byte length fails without trying to allocate or read it
    {
        // Just two body bytes follow the claimed 4 GiB. Getting a format error and not a read
        // error shows that the limit is applied before the body is touched.
        MemSource         s(cat({old_hdr(PGP_PKT_SIGNATURE, PGP_PTAG_OLD_LEN_4, 0xFFFFFFFF), {1, 2}}));
        pgp_packet_body_t body;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_read_packet_body(&s.src, &body), VYK_ERROR_BAD_FORMAT);
        std::string err = capture_err_end();
        EXPECT_LOGGED(err, "too large packet");
    }
    // zero-length user ID
    {
        MemSource         s({0xCD, 0x00});
        pgp_packet_body_t body;
        EXPECT_EQ(stream_read_packet_body(&s.src, &body), VYK_ERROR_READ);
        // The same empty user ID in old format: 0x80 | (13 << 2) = 0xB4 with a one-byte length.
        // Skipping refuses it just as reading does.
        MemSource s2({0xB4, 0x00});
        EXPECT_EQ(stream_skip_packet(&s2.src), VYK_ERROR_READ);
    }
    // body shorter than its length
    {
        MemSource         s(cat({new_hdr(PGP_PKT_USER_ID, 1, 10), pattern(7)}));
        pgp_packet_body_t body;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_read_packet_body(&s.src, &body), VYK_ERROR_READ);
        std::string err = capture_err_end();
        EXPECT_LOGGED(err, "read 7 instead of 10");
        // The seven bytes that did arrive are not handed out; after a failure there is no body to
        // use or free.
        EXPECT_EQ(body.data, nullptr);
    }
    // indeterminate and partial lengths are not read whole
    for (bytes data : {bytes{0xAF, 0x01, 0x02}, bytes{0xCB, 0xE1, 0x01, 0x02, 0x00}}) {
        MemSource         s(data);
        pgp_packet_body_t body;
        EXPECT_EQ(stream_read_packet_body(&s.src, &body), VYK_ERROR_READ);
        EXPECT_EQ(body.data, nullptr);
    }
}

TEST(PacketStream, ChunkLengths)
{
    struct {
        bytes   data;
        ssize_t len;
        // True when the length is a definite one, which closes the packet. False means a partial
        // chunk, after which another length must follow. The value is compared only in rows
        // without a log text.
        bool    last;
        const char *log;
    } cases[] = {
      {{0x00}, 0, true, nullptr},
      {{0xBF}, 191, true, nullptr},
      {{0xC0, 0x00}, 192, true, nullptr},
      {{0xDF, 0xFF}, 8383, true, nullptr},
      {{0xFF, 0x00, 0x01, 0x00, 0x00}, 65536, true, nullptr},
      {{0xE0}, 1, false, nullptr},
      {{0xE9}, 512, false, nullptr},
      {{0xFE}, 1 << 30, false, nullptr},
      {{}, -1, false, "wrong eof"},
      {{0xC5}, -1, true, "wrong 2-byte length"},
      {{0xFF, 0x00, 0x00, 0x01}, -1, true, "wrong 4-byte length"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        MemSource s(c.data);
        // Starts as false, so a true result has to come from the call.
        bool      last = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_read_partial_chunk_len(&s.src, &last), c.len);
        std::string err = capture_err_end();
        if (c.log) {
            EXPECT_LOGGED(err, c.log);
        } else {
            // A successful length read must also be silent, so the captured log has to be empty.
            EXPECT_EQ(last, c.last);
            EXPECT_EQ(err, "");
        }
    }
}

TEST(PacketStream, PartialLengthBodies)
{
    // The first three sizes are powers of two because partial chunks can have no others: 512 = 2^9
    // is coded E9, 2 = 2^1 is E1 and 32768 = 2^15 is EF. The other two serve as final parts: 300 -
    // 192 = 108 = 0x6C gives C0 6C, and 9000 = 0x2328 gives FF 00 00 23 28.
    bytes a = pattern(512, 1), b = pattern(2, 2), c = pattern(1 << 15, 3), d = pattern(300, 4),
          e = pattern(9000, 5);
    struct {
        const char *name;
        // The final length may be zero, as in the first row, where the 00 only closes the packet.
        // In the last row a first chunk of just 2 bytes is accepted.
        bytes       packet;
        bytes       body;
    } cases[] = {
      {"last 1-byte", cat({{0xCB, 0xE9}, a, {0xE1}, b, {0x00}}), cat({a, b})},
      {"last 2-byte", cat({{0xCB, 0xE9}, a, {0xEF}, c, {0xC0, 0x6C}, d}), cat({a, c, d})},
      {"last 5-byte", cat({{0xD2, 0xE9}, a, {0xFF, 0x00, 0x00, 0x23, 0x28}, e}), cat({a, e})},
      {"short first chunk", cat({{0xCB, 0xE1}, b, {0x02}, b}), cat({b, b})},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        // An MDC packet follows, so the type check at the end of the loop shows that reading
        // stopped right after the last chunk.
        MemSource s(cat({cs.packet, new_hdr(PGP_PKT_MDC, 1, 1), {0x77}}));
        EXPECT_TRUE(stream_partial_pkt_len(&s.src));
        MemDest dst;
        ASSERT_EQ(stream_read_packet(&s.src, &dst.dst), VYK_SUCCESS);
        // The chunks must arrive joined in order, with none of the length bytes between them.
        EXPECT_EQ(dst.get(), cs.body);
        EXPECT_EQ(stream_pkt_type(&s.src), PGP_PKT_MDC);
    }

    // truncated partial sequences fail with the code of the step that ran short
    struct {
        const char * name;
        bytes        packet;
        // A missing or cut chunk length gives a format error, while chunk data that runs out gives
        // a read error. In "short last chunk" 16 bytes are announced and 2 are present.
        vyk_result_t ret;
    } bad[] = {
      {"no chunk after partial", cat({{0xCB, 0xE9}, a}), VYK_ERROR_BAD_FORMAT},
      {"short chunk", cat({{0xCB, 0xE9}, bytes(a.begin(), a.begin() + 100)}), VYK_ERROR_READ},
      {"short last chunk", cat({{0xCB, 0xE9}, a, {0x10}, b}), VYK_ERROR_READ},
      {"cut 2-byte last length", cat({{0xCB, 0xE9}, a, {0xC1}}), VYK_ERROR_BAD_FORMAT},
    };
    for (const auto &cs : bad) {
        SCOPED_TRACE(cs.name);
        MemSource s(cs.packet);
        testing::internal::CaptureStderr();
        // A null destination discards the body, but the chunk sequence is still read and checked.
        EXPECT_EQ(stream_read_packet(&s.src, NULL), cs.ret);
        // The log text is not compared here; the capture is ended so that the next round can start
        // its own.
        capture_err_end();
    }
}

TEST(PacketStream, IndeterminateLengthRunsToEnd)
{
    // Two full copy blocks and 17 bytes, so the copy loop has to repeat and then finish with a
    // short block.
    bytes     data = pattern(PGP_PKT_COPY_BLOCK_SIZE * 2 + 17, 9);
    MemSource s(cat({{0xAF}, data}));
    MemDest   d;
    ASSERT_EQ(stream_read_packet(&s.src, &d.dst), VYK_SUCCESS);
    EXPECT_EQ(d.get(), data);
    // The body takes everything up to the end, so no later packet can exist.
    EXPECT_EQ(stream_pkt_type(&s.src), 0);

    // a lone indeterminate tag byte is an empty packet
    MemSource s2({0xA3});
    EXPECT_TRUE(stream_intedeterminate_pkt_len(&s2.src));
    EXPECT_EQ(stream_skip_packet(&s2.src), VYK_SUCCESS);
    EXPECT_TRUE(src_eof(&s2.src));
}

// Number of whole packets in data, and whether they end exactly at its end.
static size_t
count_whole_packets(const bytes &data, bool *exact)
{
    // Walks the data by header lengths alone, without reading bodies, so that the count does not
    // depend on the read and skip functions it is compared with.
    size_t pos = 0, count = 0;
    // A header needs at least a tag and one length byte here. A single leftover byte ends the loop
    // and leaves pos short of the end, so exact becomes false.
    while (pos + 2 <= data.size()) {
        // Six bytes cover the longest header, a tag and a five-byte length.
        bytes   hdr(data.begin() + pos, data.begin() + std::min(data.size(), pos + 6));
        // Zero padding lets the length be decoded even when the header is cut at the end of the
        // data. Such a header claims more bytes than are left, so the range check below rejects
        // it: C6 C0 with its last byte missing decodes as 3 + 192 bytes with 2 available.
        hdr.resize(6, 0);
        MemSource s(hdr);
        ssize_t   hlen = stream_pkt_hdr_len(&s.src);
        ssize_t   blen = get_pkt_len(hdr.data());
        // Negative values are tested first because the sum with pos is unsigned. A negative body
        // length also stands for partial and indeterminate packets, which this count does not
        // handle.
        if (hlen < 0 || blen < 0 || pos + hlen + blen > data.size()) {
            break;
        }
        pos += hlen + blen;
        count++;
    }
    *exact = pos == data.size();
    return count;
}

// Every prefix of real key data either reads only its complete packets or fails cleanly.
TEST(PacketStream, EveryPrefixOfKeyDataFailsCleanly)
{
    for (const char *name : {"gpg/ed25519-pub.gpg", "gpg/p256-sec.gpg", "gpg/dsa-elg-pub.gpg"}) {
        bytes full = file_bytes(data_path(name));
        // An unreadable or empty file must stop the test, since the prefix loop would otherwise
        // have almost nothing to check.
        ASSERT_FALSE(full.empty()) << name;
        bool   exact = false;
        size_t total = count_whole_packets(full, &exact);
        // The uncut file has to split exactly into packets of definite length; without that the
        // expected counts for the prefixes would mean nothing.
        ASSERT_TRUE(exact) << name;
        ASSERT_GE(total, 4u) << name;

        // Both ends are included: the empty prefix, where no packet is expected, and the complete
        // file.
        for (size_t len = 0; len <= full.size(); len++) {
            SCOPED_TRACE(std::string(name) + " prefix " + std::to_string(len));
            bytes        prefix(full.begin(), full.begin() + len);
            // Also overwrites exact, which from here on says whether this prefix happens to end on
            // a packet boundary.
            size_t       whole = count_whole_packets(prefix, &exact);
            MemSource    s(prefix);
            size_t       read = 0;
            vyk_result_t ret = VYK_SUCCESS;
            testing::internal::CaptureStderr();
            // Compared with 0 and not with "greater than 0", so that a cut header, reported as -1,
            // still enters the loop and makes the read fail. The loop therefore ends either at the
            // true end of data or with an error in ret.
            while (stream_pkt_type(&s.src) != 0) {
                pgp_packet_body_t body;
                ret = stream_read_packet_body(&s.src, &body);
                if (ret) {
                    EXPECT_EQ(body.data, nullptr);
                    break;
                }
                free_packet_body(&body);
                read++;
            }
            // skipping stops at the same place
            MemSource    s2(prefix);
            size_t       skipped = 0;
            vyk_result_t sret = VYK_SUCCESS;
            while (stream_pkt_type(&s2.src) != 0) {
                if ((sret = stream_skip_packet(&s2.src))) {
                    break;
                }
                skipped++;
            }
            // One capture spans both loops, because the cut prefixes log errors whose text does
            // not matter here.
            capture_err_end();
            EXPECT_EQ(read, whole);
            EXPECT_EQ(skipped, whole);
            // On a packet boundary both loops must end without an error. For the empty prefix they
            // never run and the initial VYK_SUCCESS stands. In all other cases the leftover bytes
            // must cause a failure.
            if (exact) {
                EXPECT_EQ(ret, VYK_SUCCESS);
                EXPECT_EQ(sret, VYK_SUCCESS);
            } else {
                EXPECT_NE(ret, VYK_SUCCESS);
                EXPECT_NE(sret, VYK_SUCCESS);
            }
        }
    }
}

// Key packets as gpg writes them parse with the body primitives.
TEST(PacketBody, ParsesGpgKeyPackets)
{
    struct {
        const char *file;
        pgp_curve_t primary, sub;
        int         palg, salg;
    } cases[] = {
      {"gpg/p256-pub.gpg", PGP_CURVE_NIST_P_256, PGP_CURVE_NIST_P_256, 19, 18},
      {"gpg/bp512-pub.gpg", PGP_CURVE_BP512, PGP_CURVE_BP512, 19, 18},
      {"gpg/ed25519-pub.gpg", PGP_CURVE_ED25519, PGP_CURVE_ED25519, 22, 22},
      {"gpg/k256-pub.gpg", PGP_CURVE_P256K1, PGP_CURVE_P256K1, 19, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        MemSource s(file_bytes(data_path(c.file)));
        int       keys = 0;
        // Stops on the end of data and on a bad header alike; the key count after the loop catches
        // a walk that ended too soon.
        while (stream_pkt_type(&s.src) > 0) {
            pgp_packet_body_t body;
            ASSERT_EQ(stream_read_packet_body(&s.src, &body), VYK_SUCCESS);
            // Other packets in the file are read and freed, but not parsed.
            if (body.tag == PGP_PKT_PUBLIC_KEY || body.tag == PGP_PKT_PUBLIC_SUBKEY) {
                uint8_t     ver = 0, alg = 0;
                uint32_t    created = 0;
                pgp_curve_t curve = PGP_CURVE_UNKNOWN;
                pgp_mpi_t   point;
                // The reads must follow the order of the fields in the packet, because each one
                // moves the cursor: version, 4-byte creation time, algorithm, curve identifier,
                // then the public point.
                EXPECT_TRUE(get_packet_body_byte(&body, &ver));
                EXPECT_EQ(ver, 4);
                EXPECT_TRUE(get_packet_body_uint32(&body, &created));
                EXPECT_GT(created, 1500000000u);
                EXPECT_TRUE(get_packet_body_byte(&body, &alg));
                EXPECT_TRUE(get_packet_body_key_curve(&body, &curve));
                EXPECT_TRUE(get_packet_body_mpi(&body, &point));
                if (body.tag == PGP_PKT_PUBLIC_KEY) {
                    EXPECT_EQ(alg, c.palg);
                    EXPECT_EQ(curve, c.primary);
                } else if (alg == 18) {
                    // ECDH: KDF parameters follow the point
                    uint8_t kdf[4];
                    EXPECT_TRUE(get_packet_body_buf(&body, kdf, 4));
                    // The first byte counts the KDF bytes after it, so 3 here accounts for the 4
                    // bytes read.
                    EXPECT_EQ(kdf[0], 3);
                } else if (curve != PGP_CURVE_25519) {
                    EXPECT_EQ(curve, c.sub);
                }
                // Points on the curves from PGP_CURVE_ED25519 to PGP_CURVE_25519 start with 0x40,
                // and the others with 0x04 for an uncompressed point. The range test relies on the
                // order of the curve values, so a curve added between those two would be checked
                // for 0x40 as well.
                EXPECT_EQ(point.data()[0], curve >= PGP_CURVE_ED25519 && curve <= PGP_CURVE_25519 ? 0x40 : 0x04);
                // Nothing may be left over, which confirms that the fields read above make up the
                // whole body, KDF parameters included.
                EXPECT_EQ(body.pos, body.len);
                keys++;
            }
            free_packet_body(&body);
        }
        // At least a primary key and one subkey, so that both branches have something to check.
        EXPECT_GE(keys, 2);
    }
}

TEST(PacketBody, IntegersAndBuffers)
{
    pgp_packet_body_t body;
    ASSERT_TRUE(init_packet_body(&body, PGP_PKT_SIGNATURE));
    // The buffer starts at 16 bytes, so the 1107 bytes appended below force it to grow while
    // keeping what it already holds.
    EXPECT_EQ(body.allocated, 16u);
    EXPECT_EQ(body.tag, PGP_PKT_SIGNATURE);
    bytes big = pattern(1000);
    ASSERT_TRUE(add_packet_body_byte(&body, 0x12));
    ASSERT_TRUE(add_packet_body_uint16(&body, 0x3456));
    ASSERT_TRUE(add_packet_body_uint32(&body, 0x789ABCDE));
    ASSERT_TRUE(add_packet_body(&body, big.data(), big.size()));
    // Single-byte appends after the large block. Their values 0 to 99 equal their positions in
    // this tail, which makes the reads at the end easy to follow.
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(add_packet_body_byte(&body, (uint8_t) i));
    }
    ASSERT_EQ(body.len, 1 + 2 + 4 + 1000 + 100u);
    // Integers are stored most significant byte first, with no padding between them.
    EXPECT_EQ(bytes(body.data, body.data + 7), (bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}));

    uint8_t  b = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    bytes    rbig(1000);
    // Reading uses its own cursor, which starts at 0 and is not moved by the appends, so the same
    // body can be read back straight away.
    EXPECT_TRUE(get_packet_body_byte(&body, &b));
    EXPECT_TRUE(get_packet_body_uint16(&body, &u16));
    EXPECT_TRUE(get_packet_body_uint32(&body, &u32));
    EXPECT_TRUE(get_packet_body_buf(&body, rbig.data(), rbig.size()));
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(u16, 0x3456);
    EXPECT_EQ(u32, 0x789ABCDEu);
    EXPECT_EQ(rbig, big);
    // 100 bytes left: asking for more consumes nothing
    bytes rest(101);
    EXPECT_FALSE(get_packet_body_buf(&body, rest.data(), 101));
    // Takes the tail values 0 to 96 and leaves 3 bytes. That is too few for a 32-bit read, which
    // must fail and leave the cursor where it is.
    EXPECT_TRUE(get_packet_body_buf(&body, rest.data(), 97));
    EXPECT_FALSE(get_packet_body_uint32(&body, &u32));
    EXPECT_EQ(body.pos, body.len - 3);
    EXPECT_TRUE(get_packet_body_uint16(&body, &u16));
    // The two bytes after the 97 already taken are 97 and 98, that is 0x61 and 0x62.
    EXPECT_EQ(u16, 0x6162);
    // One byte is left. This read fails without using it up, so the single-byte read after it
    // still gets the value 99.
    EXPECT_FALSE(get_packet_body_uint16(&body, &u16));
    EXPECT_TRUE(get_packet_body_byte(&body, &b));
    EXPECT_FALSE(get_packet_body_byte(&body, &b));
    // The last read failed at the end of the body and must leave b as the previous call set it.
    EXPECT_EQ(b, 99);
    free_packet_body(&body);
    EXPECT_EQ(body.data, nullptr);

    EXPECT_EQ(read_uint16((const uint8_t *) "\x12\x34"), 0x1234);
    EXPECT_EQ(read_uint32((const uint8_t *) "\x12\x34\x56\x78"), 0x12345678u);
}

TEST(PacketBody, ForeignMemoryIsNotOwned)
{
    // A 9-bit MPI (count 00 09, value 01 00) with one extra byte behind it. The array is const and
    // not on the heap, so the body may neither write to it nor free it.
    const uint8_t     mem[] = {0x00, 0x09, 0x01, 0x00, 0xAB};
    pgp_packet_body_t body;
    packet_body_part_from_mem(&body, mem, sizeof(mem));
    pgp_mpi_t mpi;
    ASSERT_TRUE(get_packet_body_mpi(&body, &mpi));
    EXPECT_EQ(mpi.len(), 2u);
    // appending takes an owned copy; the foreign bytes stay as they were
    ASSERT_TRUE(add_packet_body_byte(&body, 0xCD));
    EXPECT_NE(body.data, mem);
    // The copy holds the whole body from its first byte, including the MPI already read, with the
    // new byte at the end.
    EXPECT_EQ(bytes(body.data, body.data + body.len), (bytes{0x00, 0x09, 0x01, 0x00, 0xAB, 0xCD}));
    EXPECT_EQ(mem[4], 0xAB);
    // Releases the copy made by the append; mem is no longer referred to by the body.
    free_packet_body(&body);

    pgp_packet_body_t body2;
    packet_body_part_from_mem(&body2, mem, sizeof(mem));
    free_packet_body(&body2); // must not free the array
}

TEST(PacketBody, MpiWriting)
{
    // The bit count is derived from the value and leading zero bytes are dropped: 00 00 01 00 is
    // 0x100, which needs 9 bits, so 00 09 01 00 is written. 7F FF needs 15 bits, hence the count
    // 00 0F.
    struct {
        bytes value;
        bytes enc;
    } cases[] = {
      {{0x00, 0x00, 0x01, 0x00}, {0x00, 0x09, 0x01, 0x00}},
      {{0x01}, {0x00, 0x01, 0x01}},
      {{0x80}, {0x00, 0x08, 0x80}},
      {{0x7F, 0xFF}, {0x00, 0x0F, 0x7F, 0xFF}},
      {{0x00, 0x00}, {0x00, 0x00}}, // zero: bit count 0, no value bytes
    };
    for (const auto &c : cases) {
        pgp_mpi_t mpi;
        ASSERT_TRUE(mem2mpi(&mpi, c.value.data(), c.value.size()));
        pgp_packet_body_t body;
        ASSERT_TRUE(init_packet_body(&body, PGP_PKT_SIGNATURE));
        ASSERT_TRUE(add_packet_body_mpi(&body, &mpi));
        EXPECT_EQ(bytes(body.data, body.data + body.len), c.enc);
        free_packet_body(&body);
    }
    // the largest readable MPI round-trips
    bytes     maxv(PGP_MPINT_SIZE, 0xFF);
    pgp_mpi_t mpi, back;
    ASSERT_TRUE(mem2mpi(&mpi, maxv.data(), maxv.size()));
    pgp_packet_body_t body;
    ASSERT_TRUE(init_packet_body(&body, PGP_PKT_SIGNATURE));
    ASSERT_TRUE(add_packet_body_mpi(&body, &mpi));
    // Looks at the count directly in the buffer and does not move the cursor, so the MPI can still
    // be read from its start below.
    EXPECT_EQ(read_uint16(body.data), 16384);
    ASSERT_TRUE(get_packet_body_mpi(&body, &back));
    EXPECT_TRUE(mpi_equal(&mpi, &back));
    // an empty MPI cannot be written and adds nothing
    mpi.resize(0);
    size_t len = body.len;
    EXPECT_FALSE(add_packet_body_mpi(&body, &mpi));
    EXPECT_EQ(body.len, len);
    free_packet_body(&body);
}

TEST(PacketBody, MpiReading)
{
    // 0x4000 is 16384 bits. The first value byte is 0x80, so the stated count matches the value
    // exactly.
    bytes max_ok = cat({{0x40, 0x00}, {0x80}, bytes(PGP_MPINT_SIZE - 1, 0x00)});
    // 0x4001 is 16385 bits, which takes one byte more: a leading 0x01 and PGP_MPINT_SIZE zeros.
    // Count and value agree, so the size limit is the only reason to refuse it.
    bytes too_big = cat({{0x40, 0x01}, {0x01}, bytes(PGP_MPINT_SIZE, 0x00)});
    // An Ed25519 s as found in published keys: stated 256 bits, first byte 0x73 (255 bits).
    bytes ed_s = cat({{0x01, 0x00}, {0x73}, bytes(31, 0x5A)});
    struct {
        const char *name;
        // The stated count fixes how many bytes are read, rounded up to whole bytes. The value may
        // have fewer bits than stated but not more: 9 bits with 03 00 fails because that value
        // needs 10. "Short value" states 17 bits, so 3 bytes, and only 2 are there.
        bytes       data;
        size_t      len; // 0: must fail
        const char *log;
        size_t      lead = 0; // leading zero bytes dropped from the value
    } cases[] = {
      {"9 bits", {0x00, 0x09, 0x01, 0x00}, 2, nullptr},
      {"9 bits with bit 1 set", {0x00, 0x09, 0x03, 0x00}, 0, "wrong mpi bit count"},
      {"8 bits", {0x00, 0x08, 0x80}, 1, nullptr},
      // stated counts above the value are read and normalised
      {"9 bits holding 8", {0x00, 0x09, 0x00, 0x80}, 1, nullptr, 1},
      {"8 bits holding 7", {0x00, 0x08, 0x40}, 1, nullptr},
      {"256 bits holding 255", ed_s, 32, nullptr},
      {"24 bits holding 1", {0x00, 0x18, 0x00, 0x00, 0x01}, 1, nullptr, 2},
      {"16 bits holding 0", {0x00, 0x10, 0x00, 0x00}, 1, nullptr, 1},
      {"16384 bits", max_ok, PGP_MPINT_SIZE, nullptr},
      {"16385 bits", too_big, 0, "too large mpi"},
      {"65535 bits", {0xFF, 0xFF, 0x01}, 0, "too large mpi"},
      {"0 bits", {0x00, 0x00, 0x01}, 0, "0 mpi"},
      {"short value", {0x00, 0x11, 0x01, 0x00}, 0, nullptr},
      {"short count", {0x00}, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_packet_body_t body;
        packet_body_part_from_mem(&body, c.data.data(), c.data.size());
        pgp_mpi_t mpi;
        testing::internal::CaptureStderr();
        bool        ok = get_packet_body_mpi(&body, &mpi);
        std::string err = capture_err_end();
        EXPECT_EQ(ok, c.len != 0);
        if (ok) {
            EXPECT_EQ(mpi.len(), c.len);
            // The cursor passes the whole encoding, dropped zeros included. For "24 bits holding
            // 1" that is 2 + 2 + 1 = 5 bytes, though the value has length 1. A value of zero keeps
            // one of its zero bytes.
            EXPECT_EQ(body.pos, c.lead + c.len + 2);
            EXPECT_EQ(bytes(mpi.data(), mpi.data() + mpi.len()),
                      bytes(c.data.begin() + 2 + c.lead, c.data.begin() + 2 + c.lead + c.len));
        } else {
            // A failed read consumes nothing, not even the two count bytes.
            EXPECT_EQ(body.pos, 0u);
        }
        // Rows with a null log text do not check the log at all, so they do not claim that the
        // call was silent.
        if (c.log) {
            EXPECT_LOGGED(err, c.log);
        }
    }
}

TEST(PacketBody, CurveIdentifiers)
{
    // Runs over all values between the first curve and PGP_CURVE_MAX, so a curve added to the
    // enumeration without a description fails here.
    for (int i = PGP_CURVE_NIST_P_256; i < PGP_CURVE_MAX; i++) {
        pgp_curve_t            curve = (pgp_curve_t) i;
        const ec_curve_desc_t *desc = get_curve_desc(curve);
        ASSERT_NE(desc, nullptr);
        pgp_packet_body_t body;
        ASSERT_TRUE(init_packet_body(&body, PGP_PKT_PUBLIC_KEY));
        ASSERT_TRUE(add_packet_body_key_curve(&body, curve));
        // The identifier is written as one length byte followed by the OID bytes.
        ASSERT_EQ(body.len, 1 + desc->OIDhex_len);
        EXPECT_EQ(body.data[0], desc->OIDhex_len);
        EXPECT_EQ(memcmp(body.data + 1, desc->OIDhex, desc->OIDhex_len), 0);
        pgp_curve_t back = PGP_CURVE_UNKNOWN;
        EXPECT_TRUE(get_packet_body_key_curve(&body, &back));
        EXPECT_EQ(back, curve);
        free_packet_body(&body);
    }
    pgp_packet_body_t body;
    ASSERT_TRUE(init_packet_body(&body, PGP_PKT_PUBLIC_KEY));
    // The values just outside the valid range are refused, and the length check after them shows
    // that not even the OID length byte was added.
    EXPECT_FALSE(add_packet_body_key_curve(&body, PGP_CURVE_UNKNOWN));
    EXPECT_FALSE(add_packet_body_key_curve(&body, PGP_CURVE_MAX));
    EXPECT_EQ(body.len, 0u);
    free_packet_body(&body);

    // The P-256 identifier: length 8, then eight OID bytes.
    bytes p256 = {0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    struct {
        const char *name;
        // The length byte is judged on its own, so 11 is refused although 11 bytes follow. A known
        // OID must match in full: one more byte after the P-256 OID makes it unsupported. In
        // "truncated" the length says 8 and only 7 bytes are left.
        bytes       data;
        const char *log;
    } bad[] = {
      {"length 0", {0x00}, "unsupported curve oid len: 0"},
      {"length 11", cat({{0x0B}, bytes(11, 0x2B)}), "unsupported curve oid len: 11"},
      {"length 255", cat({{0xFF}, bytes(20, 0x2B)}), "unsupported curve oid len: 255"},
      {"unknown oid", {0x03, 0x2B, 0x81, 0x04}, "unsupported curve"},
      {"p256 with extra byte", {0x09, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x00},
       "unsupported curve"},
      {"truncated", bytes(p256.begin(), p256.end() - 1), nullptr},
      {"empty", {}, nullptr},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        pgp_packet_body_t rb;
        packet_body_part_from_mem(&rb, c.data.data(), c.data.size());
        pgp_curve_t curve = PGP_CURVE_UNKNOWN;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(get_packet_body_key_curve(&rb, &curve));
        std::string err = capture_err_end();
        // Failure leaves the cursor on the length byte, whether the length, the OID or the amount
        // of data was wrong.
        EXPECT_EQ(rb.pos, 0u);
        if (c.log) {
            EXPECT_LOGGED(err, c.log);
        }
    }
}

TEST(PacketBody, S2kSpecifiers)
{
    bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
    struct {
        const char *name;
        bytes       enc;
    } cases[] = {
      {"simple", {0x00, 0x02}},
      {"salted", cat({{0x01, 0x08}, salt})},
      {"iterated", cat({{0x03, 0x0A}, salt, {0x60}})},
      {"iterated max", cat({{0x03, 0x08}, salt, {0xFF}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_packet_body_t body;
        packet_body_part_from_mem(&body, c.enc.data(), c.enc.size());
        pgp_s2k_t s2k;
        memset(&s2k, 0, sizeof(s2k));
        // The usage is not part of the encoded specifier. It is set beforehand to show that
        // parsing leaves it as it was.
        s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
        ASSERT_TRUE(get_packet_body_s2k(&body, &s2k));
        EXPECT_EQ(body.pos, c.enc.size());
        EXPECT_EQ(s2k.usage, PGP_S2KU_ENCRYPTED_AND_HASHED);
        EXPECT_EQ((int) s2k.specifier, c.enc[0]);
        EXPECT_EQ((int) s2k.hash_alg, c.enc[1]);
        if (s2k.specifier == PGP_S2KS_ITERATED_AND_SALTED) {
            // kept in coded form
            EXPECT_EQ(s2k.iterations, c.enc.back());
        }
        // short data fails without consuming
        for (size_t cut = 0; cut < c.enc.size(); cut++) {
            pgp_packet_body_t part;
            packet_body_part_from_mem(&part, c.enc.data(), cut);
            pgp_s2k_t tmp;
            EXPECT_FALSE(get_packet_body_s2k(&part, &tmp)) << cut;
            EXPECT_EQ(part.pos, 0u);
        }

        pgp_packet_body_t out;
        ASSERT_TRUE(init_packet_body(&out, PGP_PKT_SECRET_KEY));
        // The iteration field still holds the coded byte from reading, for example 0x60. It must
        // go out unchanged and not be coded a second time.
        ASSERT_TRUE(add_packet_body_s2k(&out, &s2k));
        EXPECT_EQ(bytes(out.data, out.data + out.len), c.enc);
        free_packet_body(&out);
    }

    // a decoded iteration count is coded on writing
    pgp_s2k_t s2k;
    memset(&s2k, 0, sizeof(s2k));
    s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
    s2k.hash_alg = PGP_HASH_SHA256;
    // Far above what one byte can hold, so the writer has to treat it as a real count. 65536 can
    // be coded without rounding, which is why decoding gives back exactly the same number.
    s2k.iterations = 65536;
    pgp_packet_body_t out;
    ASSERT_TRUE(init_packet_body(&out, PGP_PKT_SECRET_KEY));
    ASSERT_TRUE(add_packet_body_s2k(&out, &s2k));
    // Specifier, hash algorithm, 8 salt bytes and the coded count: 1 + 1 + 8 + 1 = 11, which puts
    // the count at index 10.
    ASSERT_EQ(out.len, 11u);
    EXPECT_EQ(out.data[10], pgp_s2k_encode_iterations(65536));
    EXPECT_EQ(pgp_s2k_decode_iterations(out.data[10]), 65536u);

    // unknown specifiers are refused both ways
    for (uint8_t s2k_spec : {2, 4, 101}) {
        s2k.specifier = (pgp_s2k_specifier_t) s2k_spec;
        // The body already holds the valid specifier written above, so comparing lengths shows
        // whether a refused one left part of itself behind.
        size_t len = out.len;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(add_packet_body_s2k(&out, &s2k));
        std::string err = capture_err_end();
        EXPECT_LOGGED(err, "unknown s2k specifier");
        EXPECT_EQ(out.len, len);

        // Apart from the specifier this is a complete iterated encoding, so the failure cannot
        // come from missing data.
        bytes             enc = cat({{s2k_spec, 0x08}, salt, {0x60}});
        pgp_packet_body_t rb;
        packet_body_part_from_mem(&rb, enc.data(), enc.size());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(get_packet_body_s2k(&rb, &s2k));
        err = capture_err_end();
        EXPECT_LOGGED(err, "unknown s2k specifier");
        EXPECT_EQ(rb.pos, 0u);
    }
    free_packet_body(&out);
}

// Literal data bodies: format 'b', empty file name, zero time, then the data.
static bytes
literal_body(const bytes &data)
{
    // Six bytes come before the data: the format, the length of the name and four bytes of time.
    return cat({{'b', 0x00, 0x00, 0x00, 0x00, 0x00}, data});
}

TEST(PacketInterop, GpgReadsWrittenPackets)
{
    VYK_REQUIRE_PEER("gpg");
    // A separate home directory keeps the run apart from the user's own gpg settings and keys.
    TempDir home;
    // bodies with one-, two- and five-byte lengths
    for (size_t len : {10, 3000, 20000}) {
        SCOPED_TRACE(len);
        bytes             data = pattern(len, 11);
        bytes             lit = literal_body(data);
        pgp_packet_body_t body;
        ASSERT_TRUE(init_packet_body(&body, PGP_PKT_LITDATA));
        ASSERT_TRUE(add_packet_body(&body, lit.data(), lit.size()));
        MemDest d;
        stream_flush_packet_body(&body, &d.dst);
        bytes out = d.get();
        write_file(home.file("lit.pgp"), std::string(out.begin(), out.end()));
        // The same output file is used in all rounds, so --yes is needed to let gpg overwrite it
        // in batch mode. Error output is joined to standard output so that a failure shows gpg's
        // message.
        std::string cmd = "gpg --homedir '" + home.path() + "' --batch -q -o '" +
                          home.file("out.bin") + "' --yes -d '" + home.file("lit.pgp") + "' 2>&1";
        std::string log;
        ASSERT_EQ(run_command(cmd, &log), 0) << log;
        EXPECT_EQ(file_bytes(home.file("out.bin")), data);
    }
}

TEST(PacketInterop, ReadsGpgPartialLengthPacket)
{
    VYK_REQUIRE_PEER("gpg");
    TempDir home;
    bytes   data = pattern(100000, 5);
    // input of unknown size (standard input) is written with partial lengths
    write_file(home.file("in.bin"), std::string(data.begin(), data.end()));
    // Turning compression off with -z 0 makes the literal packet the outermost one. The empty file
    // name keeps the bytes before the data at six, which the size check below counts on.
    std::string cmd = "gpg --homedir '" + home.path() + "' --batch -q -z 0 --set-filename '' " +
                      "-o '" + home.file("lit.pgp") + "' --store < '" + home.file("in.bin") +
                      "' 2>&1";
    std::string log;
    ASSERT_EQ(run_command(cmd, &log), 0) << log;
    MemSource s(file_bytes(home.file("lit.pgp")));
    ASSERT_EQ(stream_pkt_type(&s.src), PGP_PKT_LITDATA);
    // Without this check the test could pass on a definite length and never reach the code that
    // joins chunks.
    ASSERT_TRUE(stream_partial_pkt_len(&s.src));
    MemDest d;
    ASSERT_EQ(stream_read_packet(&s.src, &d.dst), VYK_SUCCESS);
    bytes body = d.get();
    // The joined body is the 6 literal header bytes and the 100000 data bytes, with no chunk
    // lengths left in it.
    ASSERT_EQ(body.size(), data.size() + 6);
    EXPECT_EQ(body[0], 'b');
    EXPECT_EQ(body[1], 0);
    EXPECT_EQ(bytes(body.begin() + 6, body.end()), data);
    EXPECT_EQ(stream_pkt_type(&s.src), 0);
}

TEST(PacketBody, SubpacketAreas)
{
    bytes created = {0x5F, 0x00, 0x00, 0x01};
    bytes issuer = pattern(8);
    bytes notation = pattern(200, 7); // needs a two-byte length
    bytes unknown = {0x01, 0x02};
    struct {
        int          type;
        bool         critical, hashed;
        // Points at the arrays above, which must outlive the table.
        const bytes *data;
    } subs[] = {
      {PGP_SIG_SUBPKT_CREATION_TIME, false, true, &created},
      {PGP_SIG_SUBPKT_ISSUER_KEY_ID, false, false, &issuer},
      {PGP_SIG_SUBPKT_NOTATION_DATA, true, true, &notation},
      {100, false, false, &unknown},
    };
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    for (const auto &sub : subs) {
        pgp_sig_subpkt_t *subpkt =
          signature_add_subpkt(&sig, (pgp_sig_subpacket_type_t) sub.type, sub.data->size(), false);
        ASSERT_NE(subpkt, nullptr);
        // The subpacket was created with exactly this data size, so the copy fills it.
        memcpy(subpkt->data, sub.data->data(), sub.data->size());
        subpkt->critical = sub.critical;
        subpkt->hashed = sub.hashed;
    }
    // A two-byte area size comes first. A subpacket length counts the type byte too, so the time
    // is 05 and the notation 201, coded C0 09. The area holds 1 + 5 + 2 + 201 = 209 = 0xD1 bytes.
    // The critical flag is the top bit of the type: 0x80 | 0x14 = 0x94.
    bytes hashed = cat({{0x00, 0xD1, 0x05, 0x02}, created, {0xC0, 0x09, 0x94}, notation});
    // The issuer takes 1 + 9 bytes and the unknown subpacket 1 + 3, in all 14 = 0x0E. A type the
    // library may not know, 100 = 0x64, is written like the others.
    bytes unhashed = cat({{0x00, 0x0E, 0x09, 0x10}, issuer, {0x03, 0x64}, unknown});
    for (bool h : {true, false}) {
        pgp_packet_body_t body;
        ASSERT_TRUE(init_packet_body(&body, PGP_PKT_SIGNATURE));
        // A byte is put in first so that the area does not start at offset 0. The size field must
        // then be filled in at the right place and the existing byte left alone.
        ASSERT_TRUE(add_packet_body_byte(&body, 0x04));
        ASSERT_TRUE(add_packet_body_subpackets(&body, &sig, h));
        EXPECT_EQ(bytes(body.data + 1, body.data + body.len), h ? hashed : unhashed);
        free_packet_body(&body);
    }
    free_signature(&sig);
    // The structure is used again after being freed, so the version is set anew before more
    // subpackets are added.
    sig.version = PGP_V4;

    // no subpackets: an empty area
    pgp_packet_body_t body;
    ASSERT_TRUE(init_packet_body(&body, PGP_PKT_SIGNATURE));
    ASSERT_TRUE(add_packet_body_subpackets(&body, &sig, true));
    // An empty area still has its two-byte size, with the value 0.
    EXPECT_EQ(bytes(body.data, body.data + body.len), (bytes{0x00, 0x00}));

    // an area over 65535 bytes cannot be encoded and adds nothing
    pgp_sig_subpkt_t *subpkt = signature_add_subpkt(&sig, PGP_SIG_SUBPKT_POLICY_URI, 70000, false);
    ASSERT_NE(subpkt, nullptr);
    memset(subpkt->data, 0x61, subpkt->len);
    // The subpacket has to be marked as hashed, or the hashed area would leave it out and stay
    // within the size limit.
    subpkt->hashed = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(add_packet_body_subpackets(&body, &sig, true));
    capture_err_end();
    // Still just the empty area written before, so neither a size field nor part of the subpacket
    // was left behind.
    EXPECT_EQ(body.len, 2u);
    free_packet_body(&body);
    free_signature(&sig);
}

namespace {

// Source that hands out its bytes, then fails every read instead of reporting the end.
struct FailingSource {
    // The read position and a private copy of the data, allocated on the heap because the
    // callbacks can reach them only through the source's param pointer.
    struct param_t {
        bytes  data;
        size_t pos;
    };
    pgp_source_t src{};
    explicit FailingSource(const bytes &data)
    {
        EXPECT_TRUE(init_src_common(&src, 0));
        src.param = new param_t{data, 0};
        // The callbacks capture nothing, which is what allows them to be stored as plain function
        // pointers; their state comes from param.
        src.read = [](pgp_source_t *s, void *buf, size_t len) -> ssize_t {
            param_t *p = (param_t *) s->param;
            if (p->pos >= p->data.size()) {
                return -1;
            }
            // Hands out the remaining bytes before failing, so a read that crosses the end first
            // returns a short count and the error comes on the next call.
            len = std::min(len, p->data.size() - p->pos);
            memcpy(buf, p->data.data() + p->pos, len);
            p->pos += len;
            return (ssize_t) len;
        };
        src.close = [](pgp_source_t *s) {
            // The block allocated in the constructor is released here and the pointer cleared, so
            // a second close would delete nothing.
            delete (param_t *) s->param;
            s->param = NULL;
        };
    }
    // Closes the source at the end of scope. The struct must not be copied, because both copies
    // would then close the same param block.
    ~FailingSource() { src_close(&src); }
};

} // namespace

// Read and write errors are never taken for the end of a packet or for success.
TEST(PacketStream, SourceAndDestinationErrorsAreReported)
{
    {
        FailingSource    s({});
        pgp_packet_hdr_t hdr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_peek_packet_hdr(&s.src, &hdr), VYK_ERROR_READ);
        std::string err = capture_err_end();
        EXPECT_LOGGED(err, "pkt header read failed");
        // With no data at all a healthy source gives type 0, but a read error gives -1, so a loop
        // over packets cannot mistake it for a normal end.
        EXPECT_EQ(stream_pkt_type(&s.src), -1);
    }
    // an indeterminate body running into a read error, past the first copy block
    {
        // An indeterminate body has no stated size and normally ends where the data ends, so only
        // the source's error can show that this one is incomplete. The extra 100 bytes place the
        // failure after a full block has been copied.
        FailingSource s(cat({{0xAF}, pattern(PGP_PKT_COPY_BLOCK_SIZE + 100)}));
        MemDest       d;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_read_packet(&s.src, &d.dst), VYK_ERROR_READ);
        capture_err_end();
    }
    // a partial chunk cut by a read error
    {
        // The chunk announces 512 bytes and the source fails after 100.
        FailingSource s(cat({{0xCB, 0xE9}, pattern(100)}));
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_read_packet(&s.src, NULL), VYK_ERROR_READ);
        capture_err_end();
    }
    // a destination that cannot take the body
    {
        MemSource  s(cat({new_hdr(PGP_PKT_USER_ID, 1, 10), pattern(10)}));
        // Room for 4 of the 10 body bytes. The packet itself is complete, so the error reported
        // below comes from the writing side.
        uint8_t    small[4];
        pgp_dest_t dst{};
        ASSERT_EQ(init_mem_dest(&dst, small, sizeof(small)), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_NE(stream_read_packet(&s.src, &dst), VYK_SUCCESS);
        capture_err_end();
        dst_close(&dst, true);
    }
}

// The tests' packet splitter: every header form, partial chunks joined, and data that ends
// inside a header or body fails the test instead of reading past the buffer.
TEST(TestPackets, SplitPacketsReadsEveryHeaderFormAndRefusesShortData)
{
    bytes body300 = pattern(300, 3);
    // Literal data in two parts: E1 announces 2 bytes, and the plain length 03 closes the packet.
    bytes partial = cat({bytes{0xCB, 0xE1}, pattern(2, 1), bytes{0x03}, pattern(3, 2)});
    bytes oldfmt = cat({bytes{0x89, 0x01, 0x2C}, body300}); // old format, 2-byte length, tag 2
    // Four packets back to back, so a wrong length in one would spoil those after it. The last
    // repeats the 300-byte body under a five-byte length, 0x012C.
    bytes data = cat({packet(PGP_PKT_USER_ID, bytes{'a'}), partial, oldfmt,
                      cat({bytes{0xCD, 0xFF, 0, 0, 1, 0x2C}, body300})});
    auto  pkts = split_packets(data);
    ASSERT_EQ(pkts.size(), 4u);
    EXPECT_EQ(pkts[0].tag, PGP_PKT_USER_ID);
    EXPECT_EQ(pkts[0].hdrlen, 2u);
    EXPECT_EQ(pkts[1].tag, PGP_PKT_LITDATA);
    // The sizes of the parts are kept in order, the last one included, while body holds them
    // joined and raw keeps the packet with its header and length bytes.
    EXPECT_EQ(pkts[1].chunks, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(pkts[1].body, cat({pattern(2, 1), pattern(3, 2)}));
    EXPECT_EQ(pkts[1].raw, partial);
    EXPECT_EQ(pkts[2].tag, PGP_PKT_SIGNATURE);
    EXPECT_EQ(pkts[2].hdrlen, 3u);
    EXPECT_EQ(pkts[2].body, body300);
    EXPECT_EQ(pkts[3].tag, PGP_PKT_USER_ID);
    // The width of the length field is recorded, so the five-byte form can be told from the
    // two-byte form that would also have held 300.
    EXPECT_EQ(pkts[3].lenbytes, (std::vector<size_t>{5}));
    EXPECT_EQ(pkts[3].body, body300);

    const bytes shorts[] = {
      bytes{0xCD},                         // no length
      bytes{0xCD, 0xC5},                   // two-byte length cut
      bytes{0xCD, 0xFF, 0, 0},             // five-byte length cut
      bytes{0xCD, 0x05, 1, 2},             // body cut
      bytes{0xCB, 0xE1, 1, 2},             // partial chunk with nothing after it
      bytes{0x89, 0x01},                   // old-format length cut
      bytes{0x8B, 1, 2},                   // old-format indeterminate length
      bytes{0x0D, 0x01, 'a'},              // not a packet header
    };
    for (const bytes &b : shorts) {
        SCOPED_TRACE(to_hex(b.data(), b.size()));
        // Declared outside the macro so that the packets found before the failure can be examined
        // afterwards.
        std::vector<SplitPacket> res;
        // The splitter reports trouble as a test failure of its own. This macro catches it and
        // requires exactly one non-fatal failure with the given text.
        EXPECT_NONFATAL_FAILURE(res = split_packets(cat({packet(PGP_PKT_USER_ID, bytes{'a'}), b})),
                                "no whole packet");
        // The good packet placed in front is still returned, and nothing is added for the broken
        // one.
        EXPECT_EQ(res.size(), 1u);
    }
}

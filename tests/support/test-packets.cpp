/*
 * Builds OpenPGP packets, cuts packet data apart again and reads fixture listings made by gpg, all
 * for the packet tests. Two parsers share the work: split_packets() checks bounds, joins partial
 * lengths and records framing details, while packet_bodies() returns plain tag and body pairs that
 * packets_of() can frame anew through packet(). Malformed data is reported as a non-fatal gtest
 * failure, and the packets found before it are still returned. Nothing is kept between calls.
 */
#include <algorithm>
#include "test-packets.h"

#include <sstream>
#include "packet/framing.h"
#include "test-utils.h"

bytes
packet(int tag, const bytes &body)
{
    // The array has room for the tag byte and the longest length field; write_packet_len() returns
    // how many length bytes it used. Tag 2 gives the first byte 0xC2.
    uint8_t hdr[PGP_MAX_HEADER_SIZE];
    hdr[0] = (uint8_t)(0xC0 | tag);
    size_t hlen = 1 + write_packet_len(&hdr[1], body.size());
    bytes  res(hdr, hdr + hlen);
    res.insert(res.end(), body.begin(), body.end());
    return res;
}

namespace {

// Reads a big-endian number of n bytes at pos, or fails when fewer remain.
bool
read_be(const bytes &data, size_t pos, size_t n, size_t *out)
{
    // The position is tested first because data.size() - pos is unsigned and would wrap to a huge
    // number if pos were past the end.
    if ((pos > data.size()) || (data.size() - pos < n)) {
        return false;
    }
    *out = 0;
    for (size_t i = 0; i < n; i++) {
        *out = (*out << 8) | data[pos + i];
    }
    return true;
}

// One length field of a new-format packet at pos: body length, field size, partial or not.
bool
new_format_len(const bytes &data, size_t pos, size_t *len, size_t *lb, bool *partial)
{
    size_t b0 = 0, rest = 0;
    *partial = false;
    if (!read_be(data, pos, 1, &b0)) {
        return false;
    }
    // The first octet picks the form. Below 192 it is the length itself; 193 followed by 5 gives
    // (1 << 8) + 5 + 192 = 453; 255 announces four more bytes; 224 to 254 is a partial chunk of a
    // power of two, so 0xE9 means 1 << 9 = 512 bytes.
    if (b0 < 192) {
        *len = b0, *lb = 1;
    } else if (b0 < 224) {
        if (!read_be(data, pos + 1, 1, &rest)) {
            return false;
        }
        *len = ((b0 - 192) << 8) + rest + 192, *lb = 2;
    } else if (b0 == 255) {
        if (!read_be(data, pos + 1, 4, len)) {
            return false;
        }
        *lb = 5;
    } else {
        *len = (size_t) 1 << (b0 & 0x1F), *lb = 1, *partial = true;
    }
    return true;
}

} // namespace

std::vector<SplitPacket>
split_packets(const bytes &data)
{
    std::vector<SplitPacket> res;
    size_t                   pos = 0;
    while (pos < data.size()) {
        SplitPacket p;
        size_t      start = pos;
        uint8_t     b = data[pos++];
        bool        ok = (b & 0x80) != 0;
        if (ok && (b & 0x40)) {
            p.tag = b & 0x3F;
            // A definite length clears partial and ends the loop after one round; a partial one
            // promises another length field right after its chunk.
            for (bool partial = true; ok && partial;) {
                size_t len = 0, lb = 0;
                // The subtraction cannot wrap: new_format_len() succeeds only when its lb bytes
                // are present, and && skips the test otherwise.
                ok = new_format_len(data, pos, &len, &lb, &partial) && (data.size() - pos - lb >= len);
                if (ok) {
                    if (p.chunks.empty()) {
                        p.hdrlen = 1 + lb;
                    }
                    pos += lb;
                    p.body.insert(p.body.end(), data.begin() + pos, data.begin() + pos + len);
                    p.chunks.push_back(len);
                    p.lenbytes.push_back(lb);
                    pos += len;
                }
            }
        } else if (ok) {
            // An old-format header keeps the tag in bits 2 to 5 and the length type in the low
            // two. 0x99 gives tag 6 and type 1, a two-byte length. Type 3 maps to 0, which fails
            // the packet.
            p.tag = (b >> 2) & 0x0F;
            static const size_t lbs[4] = {1, 2, 4, 0};
            size_t              lb = lbs[b & 3], len = 0;
            ok = lb && read_be(data, pos, lb, &len) && (data.size() - pos - lb >= len);
            if (ok) {
                p.hdrlen = 1 + lb;
                pos += lb;
                p.body.assign(data.begin() + pos, data.begin() + pos + len);
                p.chunks.push_back(len);
                p.lenbytes.push_back(lb);
                pos += len;
            }
        }
        // The broken packet is dropped along with any chunks already joined. Parsing stops since
        // the start of the next packet is unknown.
        if (!ok) {
            ADD_FAILURE() << "no whole packet at offset " << start << " of " << data.size();
            break;
        }
        p.raw.assign(data.begin() + start, data.begin() + pos);
        res.push_back(std::move(p));
    }
    return res;
}

std::pair<int, bytes>
gpg_session_key(const std::string &list, const std::string &file)
{
    std::istringstream in(file_text(data_path(list)));
    std::string        f, sk;
    while (in >> f >> sk) {
        if (f == file) {
            size_t colon = sk.find(':');
            // An entry "9:0A0B" becomes cipher 9 and the bytes 0A 0B.
            return {std::stoi(sk.substr(0, colon)), unhex(sk.substr(colon + 1))};
        }
    }
    return {0, {}};
}

std::vector<std::vector<std::string>>
gpg_colon_records(const std::string &name)
{
    std::vector<std::vector<std::string>> res;
    std::istringstream                    in(file_text(data_path("gpg/" + name + ".colons")));
    std::string                           line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split_fields(line);
        if (!f.empty()) {
            res.push_back(std::move(f));
        }
    }
    return res;
}

bytes
gnu_stub_variant(const bytes &stub, uint8_t specifier, uint8_t mode)
{
    const bytes marker = {0x65, 0x00, 'G', 'N', 'U'};
    bytes       res = stub;
    // Only the first match is changed. at[0] is the specifier byte that starts the marker, and
    // at[5] is the byte just after "GNU". Without a match the test fails and the copy comes back
    // unchanged.
    auto        at = std::search(res.begin(), res.end(), marker.begin(), marker.end());
    EXPECT_NE(at, res.end()) << "no GnuPG stub";
    if (at != res.end()) {
        at[0] = specifier;
        at[5] = mode;
    }
    return res;
}

std::vector<std::pair<int, bytes>>
packet_bodies(const bytes &data)
{
    std::vector<std::pair<int, bytes>> res;
    size_t                             pos = 0;
    // Reads past the end yield 0, so a cut-off header can be decoded without leaving the buffer;
    // the size check below then rejects it, because hlen alone reaches past the data.
    auto at = [&](size_t i) -> size_t { return pos + i < data.size() ? data[pos + i] : 0; };
    while (pos + 1 < data.size()) {
        uint8_t b = data[pos];
        int     tag;
        size_t  hlen, len;
        if (b & 0x40) {
            tag = b & 0x3f;
            size_t l0 = at(1);
            if (l0 < 192) {
                hlen = 2, len = l0;
            } else if (l0 < 224) {
                hlen = 3, len = ((l0 - 192) << 8) + at(2) + 192;
            } else {
                hlen = 6, len = (at(2) << 24) | (at(3) << 16) | (at(4) << 8) | at(5);
            }
        } else {
            tag = (b >> 2) & 0xf;
            int lt = b & 3;
            // Length types 0, 1 and 2 take one, two and four bytes after the tag byte. The header
            // 99 01 0D has hlen 3 and len (1 << 8) | 13 = 269.
            hlen = lt == 0 ? 2 : lt == 1 ? 3 : 5;
            len = lt == 0 ? at(1) : lt == 1 ? (at(1) << 8) | at(2) : (at(1) << 24) | (at(2) << 16) | (at(3) << 8) | at(4);
        }
        if (pos + hlen + len > data.size()) {
            ADD_FAILURE() << "packet past the end of the data at " << pos;
            break;
        }
        res.push_back({tag, bytes(data.begin() + pos + hlen, data.begin() + pos + hlen + len)});
        pos += hlen + len;
    }
    return res;
}

// Old-format input to packet_bodies() comes out here with new-format headers, so a round trip
// keeps tags and bodies but not necessarily the same bytes.
bytes
packets_of(const std::vector<std::pair<int, bytes>> &pkts)
{
    bytes out;
    for (const auto &p : pkts) {
        bytes one = packet(p.first, p.second);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

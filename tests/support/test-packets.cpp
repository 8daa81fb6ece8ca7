#include <algorithm>
#include "test-packets.h"

#include <sstream>
#include "pgp/stream-packet.h"
#include "test-utils.h"

bytes
packet(int tag, const bytes &body)
{
    uint8_t hdr[PGP_MAX_HEADER_SIZE];
    hdr[0] = (uint8_t)(0xC0 | tag);
    size_t hlen = 1 + write_packet_len(&hdr[1], body.size());
    bytes  res(hdr, hdr + hlen);
    res.insert(res.end(), body.begin(), body.end());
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
gnu_stub_variant(const bytes &stub, uint8_t spec, uint8_t mode)
{
    const bytes marker = {0x65, 0x00, 'G', 'N', 'U'};
    bytes       res = stub;
    auto        at = std::search(res.begin(), res.end(), marker.begin(), marker.end());
    EXPECT_NE(at, res.end()) << "no GnuPG stub";
    if (at != res.end()) {
        at[0] = spec;
        at[5] = mode;
    }
    return res;
}

std::vector<std::pair<int, bytes>>
packet_bodies(const bytes &data)
{
    std::vector<std::pair<int, bytes>> res;
    size_t                             pos = 0;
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

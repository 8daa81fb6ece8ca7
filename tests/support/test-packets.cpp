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

/*
 * Builds, converts and inspects byte vectors and strings in free functions that keep no state
 * between calls.
 */
#include "bytes.h"

#include <sstream>

bytes
cat(std::initializer_list<bytes> parts)
{
    bytes res;
    for (const auto &p : parts) {
        res.insert(res.end(), p.begin(), p.end());
    }
    return res;
}

bytes
unhex(const std::string &hex)
{
    bytes res;
    // Adding to i rather than subtracting from size() avoids unsigned wraparound on an empty
    // string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        res.push_back((uint8_t) std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return res;
}

std::string
to_hex(const uint8_t *data, size_t len, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bytes
pattern(size_t len, uint8_t seed)
{
    bytes res(len);
    for (size_t i = 0; i < len; i++) {
        // 7i alone repeats every 256 bytes, so i >> 8 tells the blocks apart: with seed 1, offset
        // 0 gives 1 and offset 256 gives 1794, cut to 2.
        res[i] = (uint8_t)(seed + i * 7 + (i >> 8));
    }
    return res;
}

bool
all_zero(const void *mem, size_t len)
{
    const uint8_t *p = (const uint8_t *) mem;
    for (size_t i = 0; i < len; i++) {
        if (p[i]) {
            return false;
        }
    }
    return true;
}

bool
contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string>
split_fields(const std::string &line, char sep)
{
    std::vector<std::string> fields;
    std::string              field;
    std::istringstream       in(line);
    // Adjacent separators give an empty field, a trailing one gives none: "a::b:" becomes "a", "",
    // "b".
    while (std::getline(in, field, sep)) {
        fields.push_back(field);
    }
    return fields;
}

// A Botan integer that frees itself, for tests that compute with numbers directly.
#ifndef VYK_TEST_BOTAN_NUM_H
#define VYK_TEST_BOTAN_NUM_H

#include <stddef.h>
#include <stdint.h>
#include <vector>
#include <botan/ffi.h>

// Owns one Botan integer from construction to destruction. The value constructors delegate to the
// default one, so the handle exists before bytes are loaded into it. Copying is deleted because
// two owners would destroy the same handle.
struct BotanNum {
    botan_mp_t mp = nullptr;
    BotanNum() { botan_mp_init(&mp); }
    explicit BotanNum(const std::vector<uint8_t> &b) : BotanNum()
    {
        botan_mp_from_bin(mp, b.data(), b.size());
    }
    explicit BotanNum(uint64_t v) : BotanNum()
    {
        uint8_t b[8];
        for (int i = 0; i < 8; i++) {
            // Most significant byte first, the order botan_mp_from_bin reads: 258 becomes six zero
            // bytes, then 01 02.
            b[i] = (uint8_t)(v >> (8 * (7 - i)));
        }
        botan_mp_from_bin(mp, b, sizeof(b));
    }
    ~BotanNum() { botan_mp_destroy(mp); }
    BotanNum(const BotanNum &) = delete;
    BotanNum &operator=(const BotanNum &) = delete;
    size_t
    bits() const
    {
        size_t n = 0;
        botan_mp_num_bits(mp, &n);
        return n;
    }
    // big-endian, without leading zeros (empty for zero)
    std::vector<uint8_t>
    get() const
    {
        size_t len = 0;
        botan_mp_num_bytes(mp, &len);
        std::vector<uint8_t> out(len);
        if (len) {
            // No size is passed here, so out must already have the length from botan_mp_num_bytes.
            botan_mp_to_bin(mp, out.data());
        }
        return out;
    }
};

#endif

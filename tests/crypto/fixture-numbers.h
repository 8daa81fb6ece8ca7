// Test helpers for the finite-field public-key tests: key-number fixtures and MPI conversions.
#ifndef VYK_TEST_FIXTURE_NUMBERS_H_
#define VYK_TEST_FIXTURE_NUMBERS_H_

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mpi.h"
#include "test-utils.h"
#include "utils.h"

// Reads the "field hex" lines of tests/data/keymaterial/<name>.
inline std::map<std::string, pgp_mpi_t>
load_numbers(const std::string &name)
{
    std::map<std::string, pgp_mpi_t> res;
    std::istringstream                in(file_text(data_path("keymaterial/" + name)));
    std::string                       field, hex;
    while (in >> field >> hex) {
        // One byte more than the digits need: 64 digits give room for 33 bytes, and len then says
        // how many were really filled.
        std::vector<uint8_t> bin(hex.size() / 2 + 1);
        size_t               len = 0;
        EXPECT_TRUE(hex2bin(hex.c_str(), hex.size(), bin.data(), bin.size(), &len));
        pgp_mpi_t mpi = {};
        EXPECT_TRUE(mem2mpi(&mpi, bin.data(), len));
        // A field that appears twice keeps its last value.
        res[field] = mpi;
    }
    EXPECT_FALSE(res.empty()) << "no numbers in " << name;
    return res;
}

inline std::vector<uint8_t>
mpi_vec(const pgp_mpi_t &mpi)
{
    return std::vector<uint8_t>(mpi.mpi, mpi.mpi + mpi.len);
}

// ASSERT_TRUE returns from this helper only, so a caller that must stop on failure has to check
// for it, for instance with ASSERT_NO_FATAL_FAILURE.
inline void
set_mpi(pgp_mpi_t &mpi, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(mem2mpi(&mpi, bytes.data(), bytes.size()));
}

inline std::vector<uint8_t>
digest_of(pgp_hash_alg_t alg, const std::string &data)
{
    pgp_hash_t hash = {};
    EXPECT_TRUE(pgp_hash_create(&hash, alg));
    pgp_hash_add(&hash, data.data(), data.size());
    // Room for the longest digest comes first because pgp_hash_finish writes straight into it; its
    // return value then cuts the vector down, to nothing if it is 0.
    std::vector<uint8_t> out(PGP_MAX_HASH_SIZE);
    out.resize(pgp_hash_finish(&hash, out.data()));
    return out;
}

#endif

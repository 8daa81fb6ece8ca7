// Test helpers for the public-key tests: key-number fixtures, the RSA, DSA and ElGamal keys made
// from them, MPI conversions and digests.
#ifndef VYK_TEST_FIXTURE_NUMBERS_H_
#define VYK_TEST_FIXTURE_NUMBERS_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "test-utils.h"
#include "base/utils.h"

// Reads the "field hex" lines of tests/data/keymaterial/<name>.
inline std::map<std::string, pgp_mpi_t>
load_numbers(const std::string &name)
{
    std::map<std::string, pgp_mpi_t> res;
    std::istringstream                in(file_text(data_path("keymaterial/" + name)));
    std::string                       field, hex;
    while (in >> field >> hex) {
        std::vector<uint8_t> bin(hex.size() / 2 + 1);
        size_t               len = 0;
        EXPECT_TRUE(hex2bin(hex.c_str(), hex.size(), bin.data(), bin.size(), &len));
        pgp_mpi_t mpi = {};
        EXPECT_TRUE(mem2mpi(&mpi, bin.data(), len));
        res[field] = mpi;
    }
    EXPECT_FALSE(res.empty()) << "no numbers in " << name;
    return res;
}

// Names of numbers and the fields they go to.
typedef std::initializer_list<std::pair<const char *, pgp_mpi_t *>> number_fields;

// Copies the named numbers of tests/data/keymaterial/<name> into the given fields.
inline void
copy_numbers(const std::string &name, number_fields fields)
{
    auto num = load_numbers(name);
    for (const auto &f : fields) {
        *f.second = num.at(f.first);
    }
}

// RSA, DSA and ElGamal keys of tests/data/keymaterial/<name>, secret numbers included.
inline pgp_rsa_key_t
rsa_fixture_key(const std::string &name = "rsa-1024.txt")
{
    pgp_rsa_key_t k = {};
    copy_numbers(name,
                 {{"n", &k.n}, {"e", &k.e}, {"d", &k.d}, {"p", &k.p}, {"q", &k.q}, {"u", &k.u}});
    return k;
}

inline pgp_dsa_key_t
dsa_fixture_key(const std::string &name)
{
    pgp_dsa_key_t k = {};
    copy_numbers(name, {{"p", &k.p}, {"q", &k.q}, {"g", &k.g}, {"y", &k.y}, {"x", &k.x}});
    return k;
}

inline pgp_eg_key_t
elgamal_fixture_key(const std::string &name = "elg-1024.txt")
{
    pgp_eg_key_t k = {};
    copy_numbers(name, {{"p", &k.p}, {"g", &k.g}, {"y", &k.y}, {"x", &k.x}});
    return k;
}

inline std::vector<uint8_t>
mpi_vec(const pgp_mpi_t &mpi)
{
    return std::vector<uint8_t>(mpi.data(), mpi.data() + mpi.len());
}

inline void
set_mpi(pgp_mpi_t &mpi, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(mem2mpi(&mpi, bytes.data(), bytes.size()));
}

// Digest of len bytes.
inline std::vector<uint8_t>
digest_of(pgp_hash_alg_t alg, const void *data, size_t len)
{
    pgp_hash_t hash = {};
    EXPECT_TRUE(pgp_hash_create(&hash, alg));
    pgp_hash_add(&hash, data, len);
    std::vector<uint8_t> out(PGP_MAX_HASH_SIZE);
    out.resize(pgp_hash_finish(&hash, out.data()));
    return out;
}

inline std::vector<uint8_t>
digest_of(pgp_hash_alg_t alg, const std::string &data)
{
    return digest_of(alg, data.data(), data.size());
}

inline std::vector<uint8_t>
digest_of(pgp_hash_alg_t alg, const std::vector<uint8_t> &data)
{
    return digest_of(alg, data.data(), data.size());
}

#endif

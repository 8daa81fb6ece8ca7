#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include "crypto/mpi.h"

namespace {

pgp_mpi_t
make_mpi(const std::vector<uint8_t> &bytes)
{
    pgp_mpi_t val = {};
    EXPECT_TRUE(mem2mpi(&val, bytes.data(), bytes.size()));
    return val;
}

struct BnDeleter {
    void operator()(bignum_t *bn) const { bn_free(bn); }
};
using bn_ptr = std::unique_ptr<bignum_t, BnDeleter>;

} // namespace

TEST(Mpi, StoresUpToCapacityOnly)
{
    std::vector<uint8_t> big(PGP_MPINT_SIZE + 1, 0xA5);
    pgp_mpi_t            val = make_mpi({1, 2, 3});
    EXPECT_FALSE(mem2mpi(&val, big.data(), big.size()));
    EXPECT_EQ(mpi_bytes(&val), 3u);
    EXPECT_EQ(val.data()[0], 1);

    ASSERT_TRUE(mem2mpi(&val, big.data(), PGP_MPINT_SIZE));
    EXPECT_EQ(mpi_bytes(&val), 2048u);
    EXPECT_EQ(mpi_bits(&val), 16384u);
    std::vector<uint8_t> out(PGP_MPINT_SIZE);
    mpi2mem(&val, out.data());
    EXPECT_EQ(memcmp(out.data(), big.data(), out.size()), 0);

    ASSERT_TRUE(mem2mpi(&val, NULL, 0));
    EXPECT_EQ(mpi_bytes(&val), 0u);
}

TEST(Mpi, BitCountsIgnoreLeadingZeros)
{
    const std::pair<std::vector<uint8_t>, size_t> cases[] = {
      {{0x00, 0x00, 0x01}, 1}, {{0x80}, 8}, {{}, 0}, {{0x00, 0x00}, 0}, {{0x01, 0x00}, 9},
      {{0x00, 0x7f, 0xff}, 15}};
    for (const auto &c : cases) {
        pgp_mpi_t val = make_mpi(c.first);
        EXPECT_EQ(mpi_bits(&val), c.second) << "length " << c.first.size();
        EXPECT_EQ(mpi_bytes(&val), c.first.size());
    }
}

TEST(Mpi, EqualityComparesMagnitudes)
{
    struct {
        std::vector<uint8_t> a, b;
        bool                 equal;
    } const cases[] = {
      {{0x00, 0x01}, {0x01}, true},
      {{0x00, 0x00}, {}, true},
      {{0x12, 0x34}, {0x12, 0x34}, true},
      {{0x01}, {0x02}, false},
      {{0x01, 0x00}, {0x00, 0x01}, false},
      {{0x01}, {0x01, 0x00}, false},
      {{}, {0x01}, false},
    };
    for (const auto &c : cases) {
        pgp_mpi_t a = make_mpi(c.a), b = make_mpi(c.b);
        EXPECT_EQ(mpi_equal(&a, &b), c.equal);
        EXPECT_EQ(mpi_equal(&b, &a), c.equal);
    }
}

TEST(Mpi, HexKeepsEveryStoredByte)
{
    pgp_mpi_t val = make_mpi({0x00, 0xAB, 0x10});
    char *    hex = mpi2hex(&val);
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, "00ab10");
    free(hex);

    val = make_mpi({});
    hex = mpi2hex(&val);
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex, "");
    free(hex);
}

TEST(Mpi, ForgetWipesValue)
{
    pgp_mpi_t val = make_mpi({0xDE, 0xAD, 0xBE, 0xEF});
    mpi_forget(&val);
    EXPECT_EQ(val.len(), 0u);
    static const uint8_t zeros[4] = {0};
    EXPECT_EQ(memcmp(val.data(), zeros, sizeof(zeros)), 0);
}

TEST(Bignum, RoundTripDropsLeadingZeros)
{
    pgp_mpi_t val = make_mpi({0x00, 0x00, 0x01, 0x02});
    bn_ptr    bn(mpi2bn(&val));
    ASSERT_TRUE(bn);

    // The bytes are read big-endian: 0x0102 is 258.
    botan_mp_t expected;
    ASSERT_EQ(botan_mp_init(&expected), 0);
    ASSERT_EQ(botan_mp_set_from_int(expected, 258), 0);
    EXPECT_EQ(botan_mp_equal(bn->mp, expected), 1);
    botan_mp_destroy(expected);

    size_t bits = 0, bytes = 0;
    ASSERT_TRUE(bn_num_bits(bn.get(), &bits));
    ASSERT_TRUE(bn_num_bytes(bn.get(), &bytes));
    EXPECT_EQ(bits, 9u);
    EXPECT_EQ(bytes, 2u);

    pgp_mpi_t back = {};
    ASSERT_TRUE(bn2mpi(bn.get(), &back));
    EXPECT_EQ(back.len(), 2u);
    EXPECT_EQ(back.data()[0], 0x01);
    EXPECT_EQ(back.data()[1], 0x02);
    EXPECT_TRUE(mpi_equal(&back, &val));

    // A full-size value survives the trip unchanged.
    std::vector<uint8_t> full(PGP_MPINT_SIZE, 0x5A);
    full[0] = 0xFF;
    val = make_mpi(full);
    bn.reset(mpi2bn(&val));
    ASSERT_TRUE(bn);
    ASSERT_TRUE(bn2mpi(bn.get(), &back));
    EXPECT_EQ(back.len(), full.size());
    EXPECT_EQ(memcmp(back.data(), full.data(), full.size()), 0);
}

TEST(Bignum, ZeroNullAndReuse)
{
    bn_ptr zero(bn_new());
    ASSERT_TRUE(zero);
    pgp_mpi_t val = make_mpi({7});
    ASSERT_TRUE(bn2mpi(zero.get(), &val));
    EXPECT_EQ(val.len(), 0u);

    bn_ptr from_null(bn_bin2bn(NULL, 5, NULL));
    ASSERT_TRUE(from_null);
    size_t bits = 1;
    ASSERT_TRUE(bn_num_bits(from_null.get(), &bits));
    EXPECT_EQ(bits, 0u);

    // An existing object is set in place and returned.
    const uint8_t data[] = {0x80, 0x00};
    EXPECT_EQ(bn_bin2bn(data, sizeof(data), zero.get()), zero.get());
    ASSERT_TRUE(bn_num_bits(zero.get(), &bits));
    EXPECT_EQ(bits, 16u);
    uint8_t out[2] = {0, 0};
    EXPECT_EQ(bn_bn2bin(zero.get(), out), 0);
    EXPECT_EQ(out[0], 0x80);

    EXPECT_EQ(bn_bn2bin(NULL, out), -1);
    EXPECT_EQ(bn_bn2bin(zero.get(), NULL), -1);
    EXPECT_FALSE(bn_num_bits(NULL, &bits));
    EXPECT_FALSE(bn_num_bytes(zero.get(), NULL));
    EXPECT_EQ(bn_bin2bn(data, -1, NULL), nullptr);
    EXPECT_EQ(mpi2bn(NULL), nullptr);
    bn_free(NULL);
}

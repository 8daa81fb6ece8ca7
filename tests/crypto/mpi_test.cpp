/*
 * Checks the integer type pgp_mpi_t and its conversions to and from raw bytes, hex text and
 * bignum_t. The stored bytes are big-endian and keep their leading zeros, so the tests hold two
 * measures apart: mpi_bytes counts what is stored, while mpi_bits and mpi_equal look at the
 * number. Values enter through mem2mpi, assign or resize, and the tests then follow who holds the
 * bytes through copies, moves, mpi_forget and list items. Refused calls are checked twice, for
 * their result and for leaving the old value in place.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include "crypto/mpi.h"
#include "crypto/rsa.h"
#include "base/list.h"

namespace {

// Uses EXPECT_TRUE because a fatal ASSERT needs a function returning void. An empty vector may
// pass a null pointer with length 0, which mem2mpi has to accept.
pgp_mpi_t
make_mpi(const std::vector<uint8_t> &bytes)
{
    pgp_mpi_t val = {};
    EXPECT_TRUE(mem2mpi(&val, bytes.data(), bytes.size()));
    return val;
}

// Lets unique_ptr release through bn_free, so a bignum is freed even when a failing ASSERT leaves
// the test early.
struct BnDeleter {
    void operator()(bignum_t *bn) const { bn_free(bn); }
};
using bn_ptr = std::unique_ptr<bignum_t, BnDeleter>;

} // namespace

TEST(Mpi, StoresUpToCapacityOnly)
{
    // One byte over capacity: the call must refuse and leave the three bytes 1, 2, 3 as they were.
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
    // Bits are counted from the highest set bit: 01 00 is 256 and needs 9, and 00 7f ff has 7 + 8
    // = 15. The stored length still includes the zeros, so that last value has 3 bytes.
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
        // The swapped call matters where the lengths differ: the extra leading bytes may be in
        // either argument.
        EXPECT_EQ(mpi_equal(&b, &a), c.equal);
    }
}

TEST(Mpi, HexKeepsEveryStoredByte)
{
    pgp_mpi_t val = make_mpi({0x00, 0xAB, 0x10});
    // The returned string belongs to the caller, who releases it with free.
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

TEST(Mpi, ForgetReleasesValue)
{
    pgp_mpi_t      val = make_mpi({0xDE, 0xAD, 0xBE, 0xEF});
    // Kept for comparing addresses; after mpi_forget it must not be read through.
    const uint8_t *old = val.data();
    mpi_forget(&val);
    EXPECT_EQ(val.len(), 0u);
    EXPECT_NE(val.data(), old);
    EXPECT_EQ(val.data()[0], 0); // the shared empty byte
    EXPECT_EQ(mpi_bits(&val), 0u);
    mpi_forget(&val); // twice is harmless
    mpi_forget(NULL);
}

TEST(Mpi, SizedToTheValueUpToTheLargest)
{
    pgp_mpi_t val;
    EXPECT_EQ(sizeof(val), 2 * sizeof(void *)); // no fixed storage any more
    ASSERT_TRUE(val.resize(3));
    EXPECT_EQ(val.len(), 3u);
    EXPECT_EQ(mpi_bits(&val), 0u); // new bytes are zero
    val.data()[2] = 0x81;
    // Growing appends low-order bytes, so the number itself changes: 0x81 becomes 0x810000.
    // Shrinking below cuts the same end off again.
    ASSERT_TRUE(val.resize(5)); // grows at the end, keeping the bytes
    EXPECT_EQ(std::vector<uint8_t>(val.data(), val.data() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0, 0}));
    ASSERT_TRUE(val.resize(3));
    EXPECT_EQ(val.data()[2], 0x81);

    // 16384 bits is the largest value; one byte more is refused and changes nothing.
    EXPECT_FALSE(val.resize(PGP_MPINT_SIZE + 1));
    EXPECT_EQ(val.len(), 3u);
    std::vector<uint8_t> big(PGP_MPINT_SIZE + 1, 0xFF);
    EXPECT_FALSE(val.assign(big.data(), big.size()));
    EXPECT_EQ(val.len(), 3u);
    EXPECT_EQ(val.data()[2], 0x81);
    // The bignum may exceed the limit of pgp_mpi_t. With 0xFF on top, no leading zero can be
    // dropped to make its 2049 bytes fit, so the conversion has to fail.
    bn_ptr bn(bn_bin2bn(big.data(), (int) big.size(), NULL));
    ASSERT_TRUE(bn);
    EXPECT_FALSE(bn2mpi(bn.get(), &val));
    EXPECT_EQ(val.len(), 3u);
    ASSERT_TRUE(val.assign(big.data(), PGP_MPINT_SIZE));
    EXPECT_EQ(mpi_bits(&val), (size_t) PGP_MPINT_BITS);
    EXPECT_FALSE(val.assign(NULL, 1));
    EXPECT_EQ(val.len(), (size_t) PGP_MPINT_SIZE);

    // assign may take bytes of the value itself
    ASSERT_TRUE(val.assign(val.data() + 1, 4));
    EXPECT_EQ(val.len(), 4u);
    EXPECT_EQ(val.data()[3], 0xFF);
}

TEST(Mpi, CopiesAreDeepMovesEmptyTheSource)
{
    pgp_mpi_t a = make_mpi({1, 2, 3});
    pgp_mpi_t b = a;
    EXPECT_NE(a.data(), b.data());
    b.data()[0] = 9;
    EXPECT_EQ(a.data()[0], 1);
    pgp_mpi_t c = make_mpi({7});
    c = a;
    EXPECT_TRUE(mpi_equal(&a, &c));
    EXPECT_NE(a.data(), c.data());
    pgp_mpi_t &same = c;
    c = same; // self-assignment keeps the value
    EXPECT_EQ(c.len(), 3u);

    const uint8_t *bytes = a.data();
    // A move hands the block over without copying, hence the same address; the source is defined
    // to be empty afterwards and may still be read.
    pgp_mpi_t      moved = std::move(a);
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_EQ(a.len(), 0u);
    c = std::move(moved);
    EXPECT_EQ(c.data(), bytes);
    EXPECT_EQ(moved.len(), 0u);

    // records of integers copy deeply as well: a changed copy leaves the original alone
    pgp_rsa_key_t key = {};
    ASSERT_TRUE(mem2mpi(&key.n, "\xC1\x02", 2));
    ASSERT_TRUE(mem2mpi(&key.d, "\x5E", 1));
    // The member-wise copy gives each integer its own block, so writing to copy.n or forgetting
    // copy.d cannot reach key.
    pgp_rsa_key_t copy = key;
    copy.n.data()[1] = 0x03;
    mpi_forget(&copy.d);
    EXPECT_EQ(key.n.data()[1], 0x02);
    EXPECT_EQ(key.d.len(), 1u);
    EXPECT_EQ(key.d.data()[0], 0x5E);
}

TEST(Mpi, ListItemsTakeTheValueOver)
{
    pgp_rsa_key_t key = {};
    ASSERT_TRUE(mem2mpi(&key.n, "\xC1\x02", 2));
    const uint8_t *bytes = key.n.data();
    list           lst = NULL;
    pgp_rsa_key_t *item = list_append_moved(&lst, &key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->n.data(), bytes);
    EXPECT_EQ(key.n.len(), 0u); // the local's destructor releases nothing of the item
    // items are raw memory: their values are released by hand before the list goes
    pgp_reset(item);
    list_destroy(&lst);
}

TEST(Bignum, RoundTripDropsLeadingZeros)
{
    pgp_mpi_t val = make_mpi({0x00, 0x00, 0x01, 0x02});
    bn_ptr    bn(mpi2bn(&val));
    ASSERT_TRUE(bn);

    // The bytes are read big-endian: 0x0102 is 258.
    botan_mp_t expected;
    // The expected number is built with Botan directly, so an error shared by both conversion
    // directions would still show.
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
    // The top bit makes this a full 16384-bit number; 0x5A on top would give 16383.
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
    // Zero becomes an empty value, not a single zero byte, and replaces the 7 held before.
    ASSERT_TRUE(bn2mpi(zero.get(), &val));
    EXPECT_EQ(val.len(), 0u);

    bn_ptr from_null(bn_bin2bn(NULL, 5, NULL));
    ASSERT_TRUE(from_null);
    // Starts at 1 so that the 0 expected below has to come from the call.
    size_t bits = 1;
    ASSERT_TRUE(bn_num_bits(from_null.get(), &bits));
    EXPECT_EQ(bits, 0u);

    // An existing object is set in place and returned.
    const uint8_t data[] = {0x80, 0x00};
    // The result is the object passed in, not a new one, so it must not be given a second owner.
    EXPECT_EQ(bn_bin2bn(data, sizeof(data), zero.get()), zero.get());
    ASSERT_TRUE(bn_num_bits(zero.get(), &bits));
    EXPECT_EQ(bits, 16u);
    uint8_t out[2] = {0, 0};
    // Success is 0 and failure -1; the length is not returned, unlike OpenSSL's function of the
    // same name.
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

// Integers that borrow public bytes: copies and moves are owned, changes own first, release
// frees nothing, and the borrowed bytes are never written.
#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <vector>
#include "crypto/mpi.h"
#include "base/list.h"

namespace {

// A heap block standing for a raw packet, so that ASan reports any write, free or late read.
struct Owner {
    std::vector<uint8_t> bytes{0x01, 0x02, 0xA5, 0x5A, 0xFF};
    const std::vector<uint8_t> original = bytes;
};

std::vector<uint8_t>
value(const pgp_mpi_t &val)
{
    return std::vector<uint8_t>(val.data(), val.data() + val.len());
}

// Whether val holds its own bytes, away from owner's.
bool
owned_apart(const pgp_mpi_t &val, const Owner &owner)
{
    const uint8_t *p = val.data();
    return !val.borrowed() &&
           ((p < owner.bytes.data()) || (p >= owner.bytes.data() + owner.bytes.size()));
}

} // namespace

TEST(MpiView, BorrowsWithoutCopying)
{
    Owner     owner;
    pgp_mpi_t val;
    ASSERT_TRUE(mem2mpi(&val, "\x07\x07", 2));
    ASSERT_TRUE(val.borrow(owner.bytes.data() + 1, 3)); // the owned value is released first
    EXPECT_TRUE(val.borrowed());
    EXPECT_EQ(static_cast<const pgp_mpi_t &>(val).data(), owner.bytes.data() + 1);
    EXPECT_EQ(value(val), (std::vector<uint8_t>{0x02, 0xA5, 0x5A}));
    EXPECT_EQ(mpi_bits(&val), 18u);
    EXPECT_TRUE(val.own()); // owning twice is harmless
    EXPECT_TRUE(owned_apart(val, owner));
    EXPECT_TRUE(val.own());
    EXPECT_EQ(value(val), (std::vector<uint8_t>{0x02, 0xA5, 0x5A}));

    // refused views change nothing; an empty one is just empty
    ASSERT_TRUE(val.borrow(owner.bytes.data(), 2));
    EXPECT_FALSE(val.borrow(nullptr, 2));
    EXPECT_FALSE(val.borrow(owner.bytes.data(), PGP_MPINT_SIZE + 1));
    EXPECT_TRUE(val.borrowed());
    EXPECT_EQ(value(val), (std::vector<uint8_t>{0x01, 0x02}));
    ASSERT_TRUE(val.borrow(owner.bytes.data(), 0));
    EXPECT_FALSE(val.borrowed());
    EXPECT_EQ(val.len(), 0u);
    EXPECT_EQ(owner.bytes, owner.original);
}

// Each copy, move and change of a borrowed value leaves it with bytes of its own; the
// borrowed bytes are never written, and the owner may go right after.
TEST(MpiView, CopiesMovesAndChangesAreOwned)
{
    // read-only memory: a write through a view would crash
    static const uint8_t other[5] = {9, 9, 9, 9, 9};
    struct Case {
        const char *                                          name;
        std::function<void(pgp_mpi_t &src, pgp_mpi_t &dst)> op;
        std::vector<uint8_t> dst_want; // value of dst afterwards
        std::vector<uint8_t> src_want; // value of src afterwards
        bool                 src_kept; // src still the same view
    };
    const std::vector<uint8_t> all{0x01, 0x02, 0xA5, 0x5A, 0xFF};
    const std::vector<Case>    cases = {
      {"copy construct", [](pgp_mpi_t &s, pgp_mpi_t &d) { new (&d) pgp_mpi_t(s); }, all, all, true},
      {"copy assign", [](pgp_mpi_t &s, pgp_mpi_t &d) { d = s; }, all, all, true},
      {"copy assign over a view of the same length",
       [](pgp_mpi_t &s, pgp_mpi_t &d) {
           ASSERT_TRUE(d.borrow(other, sizeof(other)));
           d = s;
       },
       all, all, true},
      {"move construct", [](pgp_mpi_t &s, pgp_mpi_t &d) { new (&d) pgp_mpi_t(std::move(s)); }, all, {}, false},
      {"move assign", [](pgp_mpi_t &s, pgp_mpi_t &d) { d = std::move(s); }, all, {}, false},
      {"move assign over a view",
       [](pgp_mpi_t &s, pgp_mpi_t &d) {
           ASSERT_TRUE(d.borrow(other, sizeof(other)));
           d = std::move(s);
       },
       all, {}, false},
      {"resize longer", [](pgp_mpi_t &s, pgp_mpi_t &) { ASSERT_TRUE(s.resize(6)); }, {},
       {0x01, 0x02, 0xA5, 0x5A, 0xFF, 0x00}, false},
      {"resize same", [](pgp_mpi_t &s, pgp_mpi_t &) { ASSERT_TRUE(s.resize(5)); }, {}, all, false},
      {"resize shorter", [](pgp_mpi_t &s, pgp_mpi_t &) { ASSERT_TRUE(s.resize(2)); }, {}, {0x01, 0x02}, false},
      {"assign", [](pgp_mpi_t &s, pgp_mpi_t &) { ASSERT_TRUE(s.assign(other, 5)); }, {},
       {9, 9, 9, 9, 9}, false},
      {"assign from itself", [](pgp_mpi_t &s, pgp_mpi_t &) {
           ASSERT_TRUE(s.assign(static_cast<const pgp_mpi_t &>(s).data() + 1, 4));
       }, {}, {0x02, 0xA5, 0x5A, 0xFF}, false},
      {"write through data()", [](pgp_mpi_t &s, pgp_mpi_t &) { s.data()[0] ^= 0xFF; }, {},
       {0xFE, 0x02, 0xA5, 0x5A, 0xFF}, false},
      {"clear", [](pgp_mpi_t &s, pgp_mpi_t &) { s.clear(); }, {}, {}, false},
      {"forget", [](pgp_mpi_t &s, pgp_mpi_t &) { mpi_forget(&s); }, {}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Owner *   owner = new Owner();
        pgp_mpi_t src;
        ASSERT_TRUE(src.borrow(owner->bytes.data(), owner->bytes.size()));
        alignas(pgp_mpi_t) unsigned char room[sizeof(pgp_mpi_t)];
        pgp_mpi_t *dst = new (room) pgp_mpi_t();
        c.op(src, *dst);
        EXPECT_EQ(owner->bytes, owner->original);
        EXPECT_EQ(src.borrowed(), c.src_kept);
        EXPECT_FALSE(dst->borrowed());
        if (!c.src_kept) {
            EXPECT_TRUE(!src.len() || owned_apart(src, *owner));
        }
        EXPECT_TRUE(!dst->len() || owned_apart(*dst, *owner));
        if (c.src_kept) {
            EXPECT_EQ(value(src), c.src_want);
            src.clear(); // the view goes with its owner
        }
        delete owner; // nothing may refer to the owner's bytes any more
        EXPECT_EQ(value(*dst), c.dst_want);
        EXPECT_EQ(value(src), c.src_kept ? std::vector<uint8_t>() : c.src_want);
        dst->~pgp_mpi_t();
    }
}

// Records of integers: member-wise copies and moves into list items take owned values, and
// pgp_reset of a record holding a view frees nothing.
TEST(MpiView, RecordsHoldingViews)
{
    Owner                    owner;
    pgp_signature_material_t m = {};
    ASSERT_TRUE(m.r.borrow(owner.bytes.data(), 2));
    ASSERT_TRUE(m.s.borrow(owner.bytes.data() + 2, 3));

    pgp_signature_material_t copy = m;
    EXPECT_TRUE(owned_apart(copy.r, owner) && owned_apart(copy.s, owner));
    EXPECT_TRUE(mpi_equal(&copy.s, &m.s));

    list                      lst = NULL;
    pgp_signature_material_t *item = list_append_moved(&lst, &m);
    ASSERT_TRUE(item);
    EXPECT_TRUE(owned_apart(item->r, owner) && owned_apart(item->s, owner));
    EXPECT_EQ(value(item->s), (std::vector<uint8_t>{0xA5, 0x5A, 0xFF}));
    EXPECT_EQ(m.r.len() + m.s.len(), 0u);
    pgp_reset(item);
    list_destroy(&lst);

    ASSERT_TRUE(m.s.borrow(owner.bytes.data(), 5));
    pgp_reset(&m);
    EXPECT_EQ(m.s.len(), 0u);
    EXPECT_FALSE(m.s.borrowed());
    EXPECT_EQ(owner.bytes, owner.original);
}

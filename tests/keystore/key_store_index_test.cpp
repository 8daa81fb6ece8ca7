// The key store's lookup tables: values that share a position or a whole value, and removal and
// reuse of entries keeping every lookup and the store order right.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <vector>
#include "key-builder.h"
#include "keystore/key-store-index.h"

namespace {

std::multiset<uint32_t>
held(const vyk_index_table &table, uint32_t value)
{
    std::multiset<uint32_t> out;
    table.for_each(value, [&](uint32_t e) { out.insert(e); });
    return out;
}

} // namespace

// Many entries under few values (and values that differ only in high bits), through growth,
// removal marks and reuse of the marked slots: each value yields exactly its entries.
TEST(KeyStoreIndex, TableWithCollidingValues)
{
    vyk_index_table                             table;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t e = 0; e < 600; e++) {
        uint32_t value = (e % 3 == 0) ? 42 : ((e % 5) << 28);
        pairs.push_back({value, e});
        ASSERT_TRUE(table.insert(value, e));
    }
    EXPECT_EQ(table.size(), 600u);
    auto expect_all = [&]() {
        for (uint32_t value : {42u, 0u, 1u << 28, 4u << 28, 7u}) {
            std::multiset<uint32_t> want;
            for (const auto &p : pairs) {
                if (p.first == value) {
                    want.insert(p.second);
                }
            }
            EXPECT_EQ(held(table, value), want) << value;
        }
    };
    expect_all();
    // every other pair out; a pair not there and a pair under another value are refused
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    for (size_t i = 0; i < pairs.size(); i++) {
        if (i % 2) {
            ASSERT_TRUE(table.erase(pairs[i].first, pairs[i].second));
            EXPECT_FALSE(table.erase(pairs[i].first, pairs[i].second));
        } else {
            kept.push_back(pairs[i]);
        }
    }
    EXPECT_FALSE(table.erase(7, 0));
    EXPECT_FALSE(table.erase(42, 1));
    pairs = kept;
    EXPECT_EQ(table.size(), pairs.size());
    expect_all();
    // new pairs land in marked slots and after them; the same pair twice is held twice
    for (uint32_t e = 1000; e < 1400; e++) {
        uint32_t value = (e % 2) ? 42 : 7;
        pairs.push_back({value, e});
        ASSERT_TRUE(table.insert(value, e));
    }
    pairs.push_back({42, 1000});
    ASSERT_TRUE(table.insert(42, 1000));
    expect_all();
    table.clear();
    EXPECT_TRUE(held(table, 42).empty());
    EXPECT_EQ(table.size(), 0u);
}

// Keys removed from the middle of a store (their data freed first) are found by nothing; the
// others by everything; a key added later reuses a freed entry yet comes last in store order.
TEST(KeyStoreIndex, RemovalKeepsLookupsAndOrder)
{
    BuiltKey a, b, c, d;
    for (BuiltKey *k : {&a, &b, &c, &d}) {
        k->generate();
        ASSERT_TRUE(k->certify("shared"));
    }
    ASSERT_TRUE(b.certify("bob"));
    b.add_subkey();
    Store ring;
    ASSERT_EQ(ring.load(cat({a.packets(), b.packets(), c.packets()})), VYK_SUCCESS);
    pgp_key_t *ka = ring.by_pkt(a.tkey.key), *kb = ring.by_pkt(b.tkey.key), *kc = ring.by_pkt(c.tkey.key);
    ASSERT_TRUE(ka && kb && kc);
    ASSERT_EQ(vyk_key_store_get_key_count(ring.store), 4u);
    pgp_key_t *sub = vyk_key_store_get_key(ring.store, 2);
    ASSERT_TRUE(pgp_key_is_subkey(sub));
    EXPECT_EQ(vyk_key_store_get_primary_key(ring.store, sub), kb);

    pgp_key_search_t shared = {};
    shared.type = PGP_KEY_SEARCH_USERID;
    strcpy(shared.by.userid, "shared");
    auto walk = [&]() {
        std::vector<pgp_key_t *> found;
        for (pgp_key_t *k = vyk_key_store_search(ring.store, &shared, NULL); k;
             k = vyk_key_store_search(ring.store, &shared, k)) {
            found.push_back(k);
        }
        return found;
    };
    EXPECT_EQ(walk(), (std::vector<pgp_key_t *>{ka, kb, kc}));

    // b and its subkey go, data freed before the removal
    struct ids {
        uint8_t           grip[PGP_KEY_GRIP_SIZE];
        uint8_t           keyid[PGP_KEY_ID_SIZE];
        pgp_fingerprint_t fp;
    } gone[2];
    pgp_key_t *victims[2] = {kb, sub};
    for (size_t i = 0; i < 2; i++) {
        memcpy(gone[i].grip, victims[i]->grip, PGP_KEY_GRIP_SIZE);
        memcpy(gone[i].keyid, victims[i]->keyid, PGP_KEY_ID_SIZE);
        gone[i].fp = victims[i]->fingerprint;
        pgp_key_free_data(victims[i]);
        ASSERT_TRUE(vyk_key_store_remove_key(ring.store, victims[i]));
    }
    for (const ids &id : gone) {
        EXPECT_EQ(vyk_key_store_get_key_by_grip(ring.store, id.grip), nullptr);
        EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, id.keyid, NULL), nullptr);
        EXPECT_EQ(vyk_key_store_get_key_by_fpr(ring.store, &id.fp), nullptr);
        uint8_t shortid[PGP_KEY_ID_SIZE] = {};
        memcpy(shortid, id.keyid + 4, 4);
        EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, shortid, NULL), nullptr);
    }
    pgp_key_search_t bob = {};
    bob.type = PGP_KEY_SEARCH_USERID;
    strcpy(bob.by.userid, "bob");
    EXPECT_EQ(vyk_key_store_search(ring.store, &bob, NULL), nullptr);
    EXPECT_EQ(walk(), (std::vector<pgp_key_t *>{ka, kc}));
    for (pgp_key_t *k : {ka, kc}) {
        EXPECT_EQ(vyk_key_store_get_key_by_grip(ring.store, k->grip), k);
        EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, k->keyid, NULL), k);
        EXPECT_EQ(vyk_key_store_get_key_by_fpr(ring.store, &k->fingerprint), k);
        uint8_t shortid[PGP_KEY_ID_SIZE] = {};
        memcpy(shortid, k->keyid + 4, 4);
        EXPECT_EQ(vyk_key_store_get_key_by_id(ring.store, shortid, NULL), k);
        pgp_key_search_t byid = {};
        byid.type = PGP_KEY_SEARCH_KEYID;
        memcpy(byid.by.keyid, k->keyid, PGP_KEY_ID_SIZE);
        EXPECT_EQ(vyk_key_store_search(ring.store, &byid, NULL), k);
        EXPECT_EQ(vyk_key_store_search(ring.store, &byid, k), nullptr);
    }

    // d takes a freed entry but comes after c; b comes back after d
    ASSERT_EQ(ring.load(d.packets()), VYK_SUCCESS);
    pgp_key_t *kd = ring.by_pkt(d.tkey.key);
    ASSERT_TRUE(kd);
    EXPECT_EQ(walk(), (std::vector<pgp_key_t *>{ka, kc, kd}));
    EXPECT_EQ(vyk_key_store_search(ring.store, &shared, kc), kd);
    ASSERT_EQ(ring.load(b.packets()), VYK_SUCCESS);
    kb = ring.by_pkt(b.tkey.key);
    ASSERT_TRUE(kb);
    EXPECT_EQ(walk(), (std::vector<pgp_key_t *>{ka, kc, kd, kb}));
    EXPECT_EQ(vyk_key_store_search(ring.store, &bob, NULL), kb);
    EXPECT_EQ(vyk_key_store_get_key_count(ring.store), 5u);
    EXPECT_EQ(ring.save(), cat({a.packets(), c.packets(), d.packets(), b.packets()}));
}

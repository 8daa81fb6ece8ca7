// A stored public key keeps its packet body once, inside its first raw packet, which must not
// move while the key lives: copies own their bytes again, a merge into a secret key takes its
// own copy, and a rewrite of the first raw packet (protection) leaves nothing pointing at the
// old bytes.
#include <gtest/gtest.h>
#include "key-builder.h"
#include "key/key-validate.h"

namespace {

bool
body_in_first_packet(const pgp_key_t *key)
{
    const pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    return packet && (key->pkt.hashed_data >= packet->raw) &&
           (key->pkt.hashed_data + key->pkt.hashed_len == packet->raw + packet->length);
}

// Checks every self-signature again.
bool
revalidates(pgp_key_t *key, vyk_key_store_t *store)
{
    key->validated = false;
    key->valid = false;
    return !pgp_key_validate(key, store) && key->valid;
}

} // namespace

TEST(KeyStoreMemory, PublicKeyBodyHeldOnce)
{
    BuiltKey alice;
    alice.generate();
    ASSERT_TRUE(alice.certify("alice"));
    alice.add_subkey();
    pgp_key_t copy = {};
    {
        Store ring;
        ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
        ASSERT_EQ(vyk_key_store_get_key_count(ring.store), 2u);
        for (size_t i = 0; i < 2; i++) {
            pgp_key_t *key = vyk_key_store_get_key(ring.store, i);
            EXPECT_TRUE(key->pkt.hashed_borrowed) << i;
            EXPECT_TRUE(body_in_first_packet(key)) << i;
            EXPECT_TRUE(key->valid) << i;
            EXPECT_TRUE(revalidates(key, ring.store)) << i;
        }
        // merging the same key again keeps one body, and the same bytes are written
        ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
        pgp_key_t *key = ring.by_pkt(alice.tkey.key);
        ASSERT_TRUE(key);
        EXPECT_TRUE(body_in_first_packet(key));
        EXPECT_EQ(ring.save(), alice.packets());
        ASSERT_EQ(pgp_key_copy(&copy, key, false), VYK_SUCCESS);
        EXPECT_FALSE(copy.pkt.hashed_borrowed);
        // packets appended later leave the first packet's bytes where they are
        const pgp_rawpacket_t *uid = pgp_key_get_rawpacket(key, 1);
        ASSERT_TRUE(uid);
        bytes uid_bytes(uid->raw, uid->raw + uid->length);
        for (int i = 0; i < 64; i++) {
            ASSERT_TRUE(pgp_key_add_rawpacket(key, uid_bytes.data(), uid_bytes.size(), PGP_PKT_USER_ID));
        }
        EXPECT_TRUE(body_in_first_packet(key));
        EXPECT_TRUE(revalidates(key, ring.store));
    }
    // the store and its raw packets are gone: the copy still hashes its own bytes
    EXPECT_TRUE(revalidates(&copy, NULL));
    pgp_key_free_data(&copy);
}

TEST(KeyStoreMemory, SecretKeyKeepsItsOwnBody)
{
    BuiltKey alice;
    alice.generate();
    ASSERT_TRUE(alice.certify("alice"));
    Store ring;
    ASSERT_EQ(ring.load(alice.packets()), VYK_SUCCESS);
    pgp_key_t *key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key && key->pkt.hashed_borrowed);
    // the secret key merges into the public one
    ASSERT_EQ(ring.load(alice.packets(true)), VYK_SUCCESS);
    key = ring.by_pkt(alice.tkey.key);
    ASSERT_TRUE(key && pgp_key_is_secret(key));
    EXPECT_FALSE(key->pkt.hashed_borrowed);
    bytes body(key->pkt.hashed_data, key->pkt.hashed_data + key->pkt.hashed_len);
    // protection rewrites the first raw packet; the body stays and still verifies
    pgp_key_protection_t prot = {};
    prot.s2k.iterations = 1024;
    ASSERT_TRUE(pgp_key_protect(key, &key->pkt, PGP_KEY_STORE_GPG, &prot, "password"));
    EXPECT_EQ(bytes(key->pkt.hashed_data, key->pkt.hashed_data + key->pkt.hashed_len), body);
    EXPECT_TRUE(revalidates(key, ring.store));
}

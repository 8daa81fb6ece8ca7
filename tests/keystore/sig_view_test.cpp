// Signature integers held by a key's signatures borrow the bytes of the key's own raw packets:
// every view stays inside a raw packet of its key through loads, merges, copies and removal,
// and values that differ from the written bytes keep their own copy.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "key-builder.h"
#include "test-utils.h"
#include "packet/signature-packet.h"
#include "key/key-validate.h"
#include "keystore/key-store-file.h"

namespace {

// Whether [p, p + len) lies inside a signature raw packet of key.
bool
inside_packet(const pgp_key_t *key, const uint8_t *p, size_t len)
{
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        if ((pkt->tag == PGP_PKT_SIGNATURE) && (p >= pkt->raw) && (p + len <= pkt->raw + pkt->length)) {
            return true;
        }
    }
    return false;
}

// Number of key's signatures whose integers borrow; each view must lie in one of key's packets.
size_t
borrowing_sigs(const pgp_key_t *key)
{
    size_t n = 0;
    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        const pgp_signature_material_t &m = ((const pgp_subsig_t *) li)->sig.material;
        for (const pgp_mpi_t *val : {&m.r, &m.s}) {
            if (val->borrowed()) {
                EXPECT_TRUE(inside_packet(key, val->data(), val->len()));
            }
        }
        n += m.s.borrowed();
    }
    return n;
}

// Each signature of key written from its parsed form: reads every integer.
std::vector<bytes>
written_sigs(const pgp_key_t *key)
{
    std::vector<bytes> res;
    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        MemDest out;
        EXPECT_TRUE(stream_write_signature(&((const pgp_subsig_t *) li)->sig, &out.dst));
        res.push_back(out.get());
    }
    return res;
}

// The signature raw packets of key, in order.
std::vector<bytes>
sig_packets(const pgp_key_t *key)
{
    std::vector<bytes> res;
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        if (pkt->tag == PGP_PKT_SIGNATURE) {
            res.emplace_back(pkt->raw, pkt->raw + pkt->length);
        }
    }
    return res;
}

// Re-checks key's self-signatures (reading the integers) and returns the verdict.
bool
revalidate(pgp_key_t *key, vyk_key_store_t *store)
{
    key->validated = false;
    EXPECT_EQ(pgp_key_validate(key, store), VYK_SUCCESS);
    return key->valid;
}

// Alice with a self-certified user ID, a bound subkey and Bob's certification.
void
make_alice(BuiltKey &alice, BuiltKey &bob)
{
    alice.generate();
    bob.generate(PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256);
    ASSERT_TRUE(alice.certify("alice", nullptr, PGP_KF_SIGN | PGP_KF_CERTIFY));
    ASSERT_TRUE(alice.certify("alice", &bob));
    ASSERT_TRUE(alice.add_subkey());
}

} // namespace

// gpg-made keys of each signature algorithm: every signature borrows, the views lie in its own
// key's packets, and the checks that read them still pass.
TEST(SigView, LoadedSignaturesBorrowTheirPackets)
{
    for (const char *file : {"gpg/rsa-pub.gpg", "gpg/dsa-elg-pub.gpg", "gpg/p256-pub.gpg",
                             "gpg/ed25519-pub.gpg", "gpg/rsa-sec.gpg", "keyring/ring.gpg",
                             "keyring/third-party.gpg", "keyring/revoked-key.gpg"}) {
        SCOPED_TRACE(file);
        Store ring;
        ASSERT_EQ(ring.load(file_bytes(data_path(file))), VYK_SUCCESS);
        size_t sigs = 0;
        for (list_item *li = list_front(vyk_key_store_get_keys(ring.store)); li; li = list_next(li)) {
            pgp_key_t *key = (pgp_key_t *) li;
            EXPECT_EQ(borrowing_sigs(key), pgp_key_get_subsig_count(key));
            EXPECT_EQ(written_sigs(key), sig_packets(key));
            bool valid = key->valid;
            EXPECT_EQ(revalidate(key, ring.store), valid);
            sigs += pgp_key_get_subsig_count(key);
        }
        EXPECT_GT(sigs, 0u);
    }
}

// A value whose bytes are not those written (a leading zero byte the writer drops) keeps its
// copy; so do packets that differ, are too short or are no signatures.
TEST(SigView, MismatchKeepsTheCopy)
{
    BuiltKey alice;
    alice.generate(PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256);
    // r and s must not start with a zero byte of their own (about 1 signature in 128 does; the
    // nonces are deterministic, so another user ID makes another signature)
    pgp_signature_t *sig = nullptr;
    for (int i = 0; i < 64; i++) {
        sig = alice.certify(i ? "alice " + std::to_string(i) : "alice");
        ASSERT_TRUE(sig);
        if (sig->material.r.data()[0] && sig->material.s.data()[0]) {
            break;
        }
    }
    ASSERT_TRUE(sig->material.r.data()[0] && sig->material.s.data()[0]);
    bytes padded = {0x00};
    padded.insert(padded.end(), sig->material.s.data(), sig->material.s.data() + sig->material.s.len());
    ASSERT_TRUE(mem2mpi(&sig->material.s, padded.data(), padded.size()));

    pgp_key_t key = {};
    ASSERT_TRUE(pgp_key_from_pkt(&key, &alice.tkey.key));
    ASSERT_TRUE(pgp_key_add_signature(&key, sig));
    pgp_subsig_t *subsig = pgp_key_get_subsig(&key, 0);
    ASSERT_TRUE(subsig);
    EXPECT_FALSE(subsig->sig.material.r.borrowed());
    EXPECT_FALSE(subsig->sig.material.s.borrowed());
    EXPECT_EQ(bytes(subsig->sig.material.s.data(), subsig->sig.material.s.data() + subsig->sig.material.s.len()),
              padded);
    EXPECT_EQ(borrowing_sigs(&key), 0u);

    // the unpadded value borrows, but not from a packet that differs or cannot hold it
    sig->material.s.assign(padded.data() + 1, padded.size() - 1);
    ASSERT_TRUE(pgp_key_add_signature(&key, sig));
    pgp_subsig_t *good = pgp_key_get_subsig(&key, 1);
    EXPECT_TRUE(good->sig.material.r.borrowed() && good->sig.material.s.borrowed());
    pgp_rawpacket_t *pkt = pgp_key_get_rawpacket(&key, 2);
    ASSERT_EQ(pkt->tag, PGP_PKT_SIGNATURE);
    const bytes before(pkt->raw, pkt->raw + pkt->length);

    pgp_subsig_t copy = {};
    ASSERT_TRUE(copy_signature_packet(&copy.sig, &good->sig));
    struct Case {
        const char *name;
        size_t      flip;   // index from the end of the byte to change, 0 for none
        size_t      cut;    // bytes the packet is said to be shorter by
        int         tag;
    };
    const size_t slen = good->sig.material.s.len();
    for (const Case &c : {Case{"last byte of s", 1, 0, PGP_PKT_SIGNATURE},
                          Case{"last byte of r", slen + 3, 0, PGP_PKT_SIGNATURE},
                          Case{"too short", 0, pkt->length - slen, PGP_PKT_SIGNATURE},
                          Case{"not a signature", 0, 0, PGP_PKT_USER_ID}}) {
        SCOPED_TRACE(c.name);
        bytes raw = before;
        if (c.flip) {
            raw[raw.size() - c.flip] ^= 0x01;
        }
        pgp_rawpacket_t other = {(pgp_pkt_type_t) c.tag, raw.size() - c.cut, raw.data()};
        EXPECT_FALSE(pgp_subsig_borrow_material(&copy, &other));
        EXPECT_FALSE(copy.sig.material.r.borrowed() || copy.sig.material.s.borrowed());
        EXPECT_TRUE(signature_pkt_equal(&copy.sig, &good->sig));
    }
    EXPECT_TRUE(pgp_subsig_borrow_material(&copy, pkt));
    EXPECT_TRUE(copy.sig.material.s.borrowed());
    pgp_subsig_free_data(&copy);
    EXPECT_EQ(bytes(pkt->raw, pkt->raw + pkt->length), before);
    pgp_key_free_data(&key);
}

// Merges rebuild a stored key's lists, copies get views of their own packets, owned integers
// come back before packets are dropped, and copies of signatures outlive their key: each is
// read again after what it came from is freed (the sanitizer build catches a stale view).
TEST(SigView, ViewsStayWithTheirKey)
{
    BuiltKey alice, bob, carol;
    make_alice(alice, bob);
    carol.generate();
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    ASSERT_TRUE(store);
    {
        MemSource src(alice.packets(true));
        ASSERT_EQ(vyk_key_store_pgp_read_from_src(store, &src.src), VYK_SUCCESS);
    }
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    ASSERT_TRUE(pgp_key_material_grip(&alice.tkey.key.material, grip));
    pgp_key_t *key = vyk_key_store_get_key_by_grip(store, grip);
    ASSERT_TRUE(key);
    ASSERT_EQ(pgp_key_get_subsig_count(key), 2u);

    // merge: Carol's certification arrives, the key object is rebuilt in place
    ASSERT_TRUE(alice.certify("alice", &carol));
    {
        MemSource src(alice.packets());
        ASSERT_EQ(vyk_key_store_pgp_read_from_src(store, &src.src), VYK_SUCCESS);
    }
    ASSERT_EQ(vyk_key_store_get_key_by_grip(store, grip), key);
    ASSERT_EQ(pgp_key_get_subsig_count(key), 3u);
    EXPECT_EQ(borrowing_sigs(key), 3u);
    EXPECT_TRUE(revalidate(key, store));
    const std::vector<bytes> sigs = written_sigs(key);
    EXPECT_EQ(sigs, sig_packets(key));

    // copies, whole and public, borrow from their own packets and outlive the source
    pgp_key_t whole = {}, pub = {};
    ASSERT_EQ(pgp_key_copy(&whole, key, false), VYK_SUCCESS);
    ASSERT_EQ(pgp_key_copy(&pub, key, true), VYK_SUCCESS);
    EXPECT_EQ(borrowing_sigs(&whole), 3u);
    EXPECT_EQ(borrowing_sigs(&pub), 3u);

    // a signature copy, as a signature handle holds, and a key whose packets go (as a G10 key's)
    pgp_signature_t held = {};
    ASSERT_TRUE(copy_signature_packet(&held, &pgp_key_get_subsig(key, 2)->sig));
    pgp_key_t dropped = {};
    ASSERT_EQ(pgp_key_copy(&dropped, key, false), VYK_SUCCESS);
    ASSERT_TRUE(pgp_key_own_subsig_material(&dropped));
    EXPECT_EQ(borrowing_sigs(&dropped), 0u);
    for (list_item *li = list_front(dropped.packets); li; li = list_next(li)) {
        pgp_rawpacket_free_bytes((pgp_rawpacket_t *) li);
    }
    list_destroy(&dropped.packets);

    // removal from the store frees the key: nothing else may refer to its bytes
    pgp_key_free_data(key);
    ASSERT_TRUE(vyk_key_store_remove_key(store, key));
    vyk_key_store_free(store);

    EXPECT_EQ(written_sigs(&whole), sigs);
    EXPECT_EQ(written_sigs(&pub), sigs);
    EXPECT_EQ(written_sigs(&dropped), sigs);
    MemDest out;
    ASSERT_TRUE(stream_write_signature(&held, &out.dst));
    EXPECT_EQ(out.get(), sigs[2]);
    free_signature(&held);
    pgp_key_free_data(&whole);
    pgp_key_free_data(&pub);
    pgp_key_free_data(&dropped);
}

// A G10 key is a copy of its public key whose raw packets give way to the key file: its
// signatures hold their own integers, read here after the packets they came with are gone.
TEST(SigView, G10KeysOwnTheirSignatures)
{
    const std::string home = data_path("g10/ocb");
    vyk_key_store_t * pub = vyk_key_store_new(PGP_KEY_STORE_GPG, (home + "/pubring.gpg").c_str());
    vyk_key_store_t * sec = vyk_key_store_new(PGP_KEY_STORE_G10, home.c_str());
    ASSERT_TRUE(pub && sec);
    ASSERT_TRUE(vyk_key_store_load_from_path(pub, NULL));
    pgp_key_provider_t prov;
    prov.callback = [](const pgp_key_request_ctx_t *ctx, void *userdata) -> pgp_key_t * {
        return ctx->search.type == PGP_KEY_SEARCH_GRIP ?
                 vyk_key_store_get_key_by_grip((vyk_key_store_t *) userdata, ctx->search.by.grip) :
                 NULL;
    };
    prov.userdata = pub;
    testing::internal::CaptureStderr();
    bool ok = vyk_key_store_load_from_path(sec, &prov);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    size_t sigs = 0;
    for (list_item *li = list_front(vyk_key_store_get_keys(sec)); li; li = list_next(li)) {
        const pgp_key_t *key = (const pgp_key_t *) li;
        const pgp_key_t *pubkey = vyk_key_store_get_key_by_grip(pub, pgp_key_get_grip(key));
        ASSERT_TRUE(pubkey);
        EXPECT_EQ(borrowing_sigs(key), 0u);
        EXPECT_EQ(written_sigs(key), written_sigs(pubkey));
        sigs += pgp_key_get_subsig_count(key);
    }
    EXPECT_GT(sigs, 0u);
    vyk_key_store_free(sec);
    vyk_key_store_free(pub);
}

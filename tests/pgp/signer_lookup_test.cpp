// Message reader: how a signature finds its signer — by the hashed issuer fingerprint when it
// has one, else among every key with its issuer key ID — with a key made to share the signer's
// key ID loaded before and after the genuine one.
#include <gtest/gtest.h>
#include <ctime>
#include <functional>
#include "reader-support.h"
#include "colliding-key.h"
#include "packet/signature-packet.h"

namespace {

const bytes kData = {'s', 'i', 'g', 'n', 'e', 'd', '\n'};

void
drop_subpkt(pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    while (pgp_sig_subpkt_t *sub = signature_get_subpkt(sig, type)) {
        signature_remove_subpkt(sig, sub);
    }
}

class SignerLookup : public testing::Test {
  protected:
    void
    SetUp() override
    {
        bytes victim_key = file_bytes(data_path("gpg/rsa-sec.gpg"));
        ASSERT_FALSE(victim_key.empty());
        // the first key of the file is the RSA primary, which makes the signatures
        TestRing probe;
        ASSERT_TRUE(probe.add_bytes(victim_key, false));
        // made once: finding the primes takes a moment
        static const bytes made = v3_key_with_keyid(probe.keys[0]->keyid, "fake <rsa@example.org>");
        fake_key = made;
        // both orders: the key found first by key ID must not decide
        ASSERT_TRUE(genuine_first.add_bytes(victim_key));
        ASSERT_TRUE(genuine_first.add_bytes(fake_key));
        ASSERT_TRUE(fake_first.add_bytes(fake_key));
        ASSERT_TRUE(fake_first.add_bytes(victim_key));
        for (TestRing *ring : {&genuine_first, &fake_first}) {
            ASSERT_TRUE(ring->add_file(data_path("gpg/p256-pub.gpg")));
        }
        victim = genuine_first.keys[0];
        other = genuine_first.keys.back();
        while (other->primary_grip) {
            other = genuine_first.primary_of(other);
        }
        pgp_key_t *fake = fake_first.keys[0];
        ASSERT_EQ(hex_keyid(fake->keyid), hex_keyid(victim->keyid));
        ASSERT_EQ(fake->pkt.version, PGP_V3);
    }

    // A message made of a signature by the genuine key (changed by tweak) and the data.
    bytes
    message(const std::function<void(pgp_signature_t *)> &tweak)
    {
        bytes sig = sign_data(victim, PGP_SIG_BINARY, kData, (uint32_t) time(NULL) - 60, tweak);
        return cat({sig, literal_packet(kData)});
    }

    bytes      fake_key;
    TestRing   genuine_first, fake_first;
    pgp_key_t *victim = nullptr;
    pgp_key_t *other = nullptr;
};

TEST_F(SignerLookup, IssuerFingerprintOrEveryKeyWithTheKeyId)
{
    const pgp_key_t *victim_key = victim;
    const pgp_key_t *other_key = other;
    struct Case {
        const char *                           name;
        std::function<void(pgp_signature_t *)> tweak;
        bool                                   valid;
        const pgp_key_t *                      signer;
    } cases[] = {
      // hashed issuer fingerprint and unhashed key ID, as gpg writes them
      {"fingerprint and key ID", {}, true, victim_key},
      {"key ID only",
       [](pgp_signature_t *sig) { drop_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_FPR); },
       true,
       victim_key},
      {"fingerprint only",
       [](pgp_signature_t *sig) { drop_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID); },
       true,
       victim_key},
      // the unhashed key ID can be changed by anyone: the fingerprint decides
      {"key ID of another key",
       [other_key](pgp_signature_t *sig) {
           drop_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID);
           signature_set_keyid(sig, other_key->keyid);
       },
       true,
       victim_key},
      // the hashed fingerprint names the signer even when the key ID names the right key
      {"fingerprint of another key",
       [other_key](pgp_signature_t *sig) {
           drop_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
           signature_set_keyfp(sig, &other_key->fingerprint);
       },
       false,
       other_key},
    };
    for (const Case &c : cases) {
        bytes msg = message(c.tweak);
        for (TestRing *ring : {&genuine_first, &fake_first}) {
            SCOPED_TRACE(std::string(c.name) + (ring == &fake_first ? ", fake first" : ", genuine first"));
            ReadOptions opts;
            opts.ring = ring;
            ReadResult res = read_message(msg, opts);
            EXPECT_EQ(res.ret, c.valid ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID) << res.log;
            ASSERT_EQ(res.sigs.size(), 1u);
            EXPECT_EQ(res.sigs[0].valid, c.valid);
            EXPECT_FALSE(res.sigs[0].no_signer);
            EXPECT_EQ(res.sigs[0].signer_keyid, hex_keyid(c.signer->keyid));
            EXPECT_EQ(bytes_str(res.data), bytes_str(kData));
        }
    }
}

TEST_F(SignerLookup, OnlyACollidingKeyLeavesTheSignatureInvalid)
{
    TestRing only_fake;
    ASSERT_TRUE(only_fake.add_bytes(fake_key));
    bytes msg = message([](pgp_signature_t *sig) { drop_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_FPR); });
    ReadOptions opts;
    opts.ring = &only_fake;
    ReadResult res = read_message(msg, opts);
    EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_FALSE(res.sigs[0].valid);
    EXPECT_FALSE(res.sigs[0].no_signer);
    EXPECT_EQ(res.sigs[0].signer_keyid, hex_keyid(victim->keyid));

    // a fingerprint that no key has: the signer is not found, whatever shares its key ID
    msg = message({});
    res = read_message(msg, opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].no_signer);
}

} // namespace

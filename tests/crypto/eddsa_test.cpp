// Ed25519 keys and signatures.
#include "ec-test-helpers.h"
#include "crypto/eddsa.h"

namespace {

using Eddsa = EcTest;

// Made by tests/data/ec/make-ec-vectors.py with python "cryptography": a fixed seed, its public
// key, and a digest whose signature begins with a zero byte.
const char *ED_SEED = "7eb2ed06e20e5f4c311d0ed775b519cacbebcc04c3949d1ee79fc3cb2501dd1f";
// 33 bytes: the 0x40 prefix and then the 32-byte public key.
const char *ED_P = "4033f08605d4bf2c3026e3646390540bc078230769d4e3f9abcb1ae6ea0dcd3a5c";
const char *ED_DIGEST = "71370bdc76dcbabd566845788d0a11b0b188cfca1d6d91ae7fdcfe1c15b31f7b";
// 64 bytes: R in the first 32 and s in the last 32.
const char *ED_SIG = "00f497b6824802f63689d66212cff580a1a07bae9821bd4f6f15e78d1e744ead"
                     "a4ffb774e9ea8abeee190baea52d072ac2b382a248c2e68598a5a7c849e6ab09";

// Builds a new key on each call, so a test can damage its copy without affecting the next case.
pgp_ec_key_t fixed_key()
{
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_ED25519;
    set_mpi(key.p, ED_P);
    set_mpi(key.x, ED_SEED);
    return key;
}

// Joins r and s at their stored lengths without padding, so a lost leading zero would show up as a
// shorter result.
std::vector<uint8_t> sig_bytes(const pgp_ec_signature_t &sig)
{
    std::vector<uint8_t> out = mpi_vec(sig.r);
    out.insert(out.end(), sig.s.data(), sig.s.data() + sig.s.len());
    return out;
}

} // namespace

TEST_F(Eddsa, GeneratesSignsAndVerifies)
{
    pgp_ec_key_t key = {};
    // The size is given in bits, and 256 is refused although the key fills 32 bytes; 255 is the
    // value that works.
    EXPECT_EQ(eddsa_generate(&rng, &key, 256), VYK_ERROR_BAD_PARAMETERS);
    ASSERT_EQ(eddsa_generate(&rng, &key, 255), VYK_SUCCESS);
    // The key was zeroed before the call, so the curve has been set by the generation itself.
    EXPECT_EQ(key.curve, PGP_CURVE_ED25519);
    EXPECT_EQ(key.p.len(), 33U);
    EXPECT_EQ(key.p.data()[0], 0x40);
    EXPECT_EQ(key.x.len(), 32U);
    EXPECT_EQ(eddsa_validate_key(&rng, &key, true), VYK_SUCCESS);

    std::vector<uint8_t> digest = unhex(ED_DIGEST);
    pgp_ec_signature_t   sig = {};
    ASSERT_EQ(eddsa_sign(&rng, &sig, digest.data(), digest.size(), &key), VYK_SUCCESS);
    EXPECT_EQ(sig.r.len(), 32U);
    EXPECT_EQ(sig.s.len(), 32U);
    EXPECT_EQ(eddsa_verify(&sig, digest.data(), digest.size(), &key), VYK_SUCCESS);
    // The first and last byte of each half are tried. Both halves are little-endian, so these are
    // the lowest and the highest byte.
    for (size_t i : {0, 31}) {
        pgp_ec_signature_t bad = sig;
        bad.r.data()[i] ^= 0x04;
        EXPECT_EQ(eddsa_verify(&bad, digest.data(), digest.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        // Starting again from the good signature undoes the change to r, so s is now the one
        // damaged part.
        bad = sig;
        bad.s.data()[i] ^= 0x04;
        EXPECT_EQ(eddsa_verify(&bad, digest.data(), digest.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
    }
    digest[7] ^= 1;
    EXPECT_EQ(eddsa_verify(&sig, digest.data(), digest.size(), &key), VYK_ERROR_SIGNATURE_INVALID);
}

// Pure Ed25519 over the digest bytes gives the same signature as an independent implementation.
TEST_F(Eddsa, SignsKnownAnswer)
{
    pgp_ec_key_t key = fixed_key();
    EXPECT_EQ(eddsa_validate_key(&rng, &key, true), VYK_SUCCESS);
    EXPECT_EQ(eddsa_validate_key(nullptr, &key, true), VYK_SUCCESS); // system generator
    std::vector<uint8_t> digest = unhex(ED_DIGEST);
    pgp_ec_signature_t   sig = {};
    ASSERT_EQ(eddsa_sign(&rng, &sig, digest.data(), digest.size(), &key), VYK_SUCCESS);
    // Ed25519 signatures are deterministic, so an exact comparison works even though a generator
    // is passed in.
    EXPECT_EQ(sig_bytes(sig), unhex(ED_SIG));
}

// r of the known signature begins with 00: a packet stores it as 31 bytes.
TEST_F(Eddsa, VerifiesSignatureWithStrippedLeadingZero)
{
    pgp_ec_key_t         key = fixed_key();
    std::vector<uint8_t> digest = unhex(ED_DIGEST), raw = unhex(ED_SIG);
    pgp_ec_signature_t   sig = {};
    // Skips the zero byte at raw[0] and stores the other 31 bytes of R; s begins at offset 32 as
    // usual.
    ASSERT_TRUE(mem2mpi(&sig.r, raw.data() + 1, 31));
    ASSERT_TRUE(mem2mpi(&sig.s, raw.data() + 32, 32));
    EXPECT_EQ(eddsa_verify(&sig, digest.data(), digest.size(), &key), VYK_SUCCESS);

    pgp_ec_signature_t longer = {};
    // R sits behind one extra byte here. Short numbers are filled up, but 33 bytes are refused,
    // and the code is that of an invalid signature.
    ASSERT_TRUE(longer.r.resize(33));
    memcpy(longer.r.data() + 1, raw.data(), 32);
    longer.s = sig.s;
    EXPECT_EQ(eddsa_verify(&longer, digest.data(), digest.size(), &key), VYK_ERROR_SIGNATURE_INVALID);
}

// A seed that lost its leading zero byte is restored to 32 bytes and gives the same key.
TEST_F(Eddsa, AcceptsSeedWithStrippedLeadingZero)
{
    pgp_ec_key_t key = {};
    bool         found = false;
    // About one seed in 256 begins with a zero byte, so 4000 tries practically always find one.
    for (int i = 0; (i < 4000) && !found; i++) {
        ASSERT_EQ(eddsa_generate(&rng, &key, 255), VYK_SUCCESS);
        found = key.x.data()[0] == 0;
    }
    ASSERT_TRUE(found);
    uint8_t            digest[32] = {1, 2, 3};
    pgp_ec_signature_t full = {}, stripped = {};
    // The reference signature has to be made before the seed is shortened below.
    ASSERT_EQ(eddsa_sign(&rng, &full, digest, sizeof(digest), &key), VYK_SUCCESS);
    memmove(key.x.data(), key.x.data() + 1, 31);
    key.x.resize(31);
    EXPECT_EQ(eddsa_validate_key(&rng, &key, true), VYK_SUCCESS);
    ASSERT_EQ(eddsa_sign(&rng, &stripped, digest, sizeof(digest), &key), VYK_SUCCESS);
    // Signing the same digest with the same seed gives the same bytes, so equality shows that the
    // zero went back to the front of the seed.
    EXPECT_EQ(sig_bytes(full), sig_bytes(stripped));
}

TEST_F(Eddsa, RejectsMalformedKeys)
{
    uint8_t            digest[32] = {};
    pgp_ec_signature_t sig = {};
    pgp_ec_key_t       good = fixed_key();
    ASSERT_EQ(eddsa_sign(&rng, &sig, digest, sizeof(digest), &good), VYK_SUCCESS);

    // Each change is applied to a fresh key. The valid point is 0x40 with 33 bytes, so the lengths
    // 32 and 34 miss it by one on either side.
    struct {
        const char *what;
        void (*change)(pgp_ec_key_t &);
    } public_cases[] = {
      {"wrong curve", [](pgp_ec_key_t &k) { k.curve = PGP_CURVE_25519; }},
      {"prefix 04", [](pgp_ec_key_t &k) { k.p.data()[0] = 0x04; }},
      {"short point", [](pgp_ec_key_t &k) { k.p.resize(32); }},
      {"long point", [](pgp_ec_key_t &k) { k.p.resize(34); }},
    };
    for (const auto &c : public_cases) {
        pgp_ec_key_t key = fixed_key();
        c.change(key);
        EXPECT_EQ(eddsa_verify(&sig, digest, sizeof(digest), &key), VYK_ERROR_BAD_PARAMETERS) << c.what;
        EXPECT_EQ(eddsa_validate_key(&rng, &key, false), VYK_ERROR_BAD_PARAMETERS) << c.what;
    }

    // These cases concern signing, which needs the seed. An empty or 33-byte seed is refused,
    // while the 31-byte one in the test above is accepted.
    struct {
        const char *what;
        void (*change)(pgp_ec_key_t &);
    } secret_cases[] = {
      {"wrong curve", [](pgp_ec_key_t &k) { k.curve = PGP_CURVE_25519; }},
      {"no seed", [](pgp_ec_key_t &k) { k.x.resize(0); }},
      {"33-byte seed", [](pgp_ec_key_t &k) { k.x.resize(33); }},
    };
    for (const auto &c : secret_cases) {
        pgp_ec_key_t key = fixed_key();
        c.change(key);
        EXPECT_EQ(eddsa_sign(&rng, &sig, digest, sizeof(digest), &key), VYK_ERROR_BAD_PARAMETERS) << c.what;
    }

    // The seed of another key under this public key.
    pgp_ec_key_t mixed = fixed_key();
    // One changed bit in the seed gives a different public key, so the seed and key.p no longer
    // belong together.
    mixed.x.data()[5] ^= 0x01;
    // The mismatch is found when the secret is checked too; the public half alone is still valid.
    EXPECT_EQ(eddsa_validate_key(&rng, &mixed, false), VYK_SUCCESS);
    EXPECT_EQ(eddsa_validate_key(&rng, &mixed, true), VYK_ERROR_BAD_PARAMETERS);
}

// Curve/algorithm rules, Weierstrass key generation and ECDSA.
#include "ec-test-helpers.h"
#include "crypto/ecdsa.h"
#include "crypto/hash.h"

namespace {

// Checks which algorithm and curve pairs are accepted, how generated Weierstrass keys are laid
// out, and which keys, digests and signature numbers ECDSA refuses. The fixture tests draw on one
// shared rng and mostly follow one path: generate a key, sign a digest, verify it, then damage a
// copy and look at the error code. The undamaged key and signature stay as the control, so a
// refusal can be put down to the one thing changed. Some cases also capture stderr, because the
// code alone does not tell where a call gave up. This table drives the per-curve loop.
const pgp_curve_t ECDSA_CURVES[] = {PGP_CURVE_NIST_P_256,
                                    PGP_CURVE_NIST_P_384,
                                    PGP_CURVE_NIST_P_521,
                                    PGP_CURVE_BP256,
                                    PGP_CURVE_BP384,
                                    PGP_CURVE_BP512,
                                    PGP_CURVE_P256K1};


using Ecdsa = EcTest;

} // namespace

TEST(EcAlgorithms, AlgorithmCurveRules)
{
    // Each curve family is tried with algorithms on both sides of the rule. P-256, for example,
    // goes with ECDSA and ECDH but not with SM2, EdDSA or RSA, and the two 25519 curves are not
    // interchangeable: one serves ECDH, the other EdDSA.
    struct {
        pgp_pubkey_alg_t alg;
        pgp_curve_t      curve;
        bool             allowed;
    } cases[] = {
      {PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256, true},  {PGP_PKA_ECDH, PGP_CURVE_NIST_P_256, true},
      {PGP_PKA_SM2, PGP_CURVE_NIST_P_256, false},   {PGP_PKA_EDDSA, PGP_CURVE_NIST_P_256, false},
      {PGP_PKA_ECDSA, PGP_CURVE_BP512, true},       {PGP_PKA_ECDH, PGP_CURVE_P256K1, true},
      {PGP_PKA_EDDSA, PGP_CURVE_ED25519, true},     {PGP_PKA_ECDSA, PGP_CURVE_ED25519, false},
      {PGP_PKA_ECDH, PGP_CURVE_ED25519, false},     {PGP_PKA_ECDH, PGP_CURVE_25519, true},
      {PGP_PKA_ECDSA, PGP_CURVE_25519, false},      {PGP_PKA_EDDSA, PGP_CURVE_25519, false},
      {PGP_PKA_SM2, PGP_CURVE_SM2_P_256, true},     {PGP_PKA_ECDSA, PGP_CURVE_SM2_P_256, false},
      {PGP_PKA_ECDH, PGP_CURVE_SM2_P_256, false},   {PGP_PKA_RSA, PGP_CURVE_NIST_P_256, false},
      {PGP_PKA_ECDSA, PGP_CURVE_UNKNOWN, false},    {PGP_PKA_ECDH, PGP_CURVE_MAX, false},
    };
    for (const auto &c : cases) {
        // One assertion serves the whole table, so the message prints the numeric algorithm and
        // curve to show which row failed.
        EXPECT_EQ(alg_allows_curve(c.alg, c.curve), c.allowed) << c.alg << " on " << c.curve;
    }
}

TEST_F(Ecdsa, GenerateRefusesDisallowedCurves)
{
    // The same zeroed key goes through the four refused calls without a reset, so the two length
    // checks at the end cover them together.
    pgp_ec_key_t key = {};
    EXPECT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_25519), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDH, PGP_CURVE_ED25519), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ec_generate(&rng, &key, PGP_PKA_SM2, PGP_CURVE_NIST_P_256), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_MAX), VYK_ERROR_BAD_PARAMETERS);
    // A refused generation must leave neither a point nor a secret behind.
    EXPECT_EQ(key.p.len(), 0U);
    EXPECT_EQ(key.x.len(), 0U);
}

// A P-521 X coordinate is at most 521 bits, so its top byte is often zero: it must still be
// stored at 66 bytes, giving a 133-byte point that Botan loads and verifies against.
TEST_F(Ecdsa, P521PointKeepsLeadingZeroOfX)
{
    pgp_ec_key_t key = {};
    bool         found = false;
    // X takes 66 bytes (528 bits) but has at most 521 bits, so the top byte holds a single bit:
    // 521 - 65 * 8 = 1. It is zero in about half of the keys, and 64 tries practically always find
    // one.
    for (int i = 0; (i < 64) && !found; i++) {
        // Clearing the key each round makes the checks below speak for this generation and not for
        // an earlier one.
        key = {};
        key.curve = PGP_CURVE_NIST_P_521;
        ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_521), VYK_SUCCESS);
        ASSERT_EQ(key.p.len(), 133U);
        ASSERT_EQ(key.p.data()[0], 0x04);
        // Byte 0 is the 0x04 prefix, so byte 1 is the most significant byte of X.
        found = key.p.data()[1] == 0;
    }
    // Without this stop the checks below could pass on a key that does not have the leading zero
    // at all.
    ASSERT_TRUE(found);
    EXPECT_EQ(ecdsa_validate_key(&rng, &key, true), VYK_SUCCESS);
    EXPECT_EQ(ecdsa_validate_key(nullptr, &key, true), VYK_SUCCESS); // system generator
    std::vector<uint8_t> hash = digest_of(PGP_HASH_SHA512, "p521");
    pgp_ec_signature_t   sig = {};
    ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA512, hash.data(), hash.size(), &key), VYK_SUCCESS);
    // r and s are fixed at the field size as well, 66 bytes, even when their top byte is zero.
    EXPECT_EQ(sig.r.len(), 66U);
    EXPECT_EQ(sig.s.len(), 66U);
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA512, hash.data(), hash.size(), &key), VYK_SUCCESS);
}

// Every ECDSA curve: generation layout, validation, signing with the curve's hash, and
// rejection after one changed byte of the signature, the digest or the key.
TEST_F(Ecdsa, EcdsaSignVerifyOnEveryCurve)
{
    for (pgp_curve_t curve : ECDSA_CURVES) {
        // Names the curve in any failure from this round of the loop.
        SCOPED_TRACE(get_curve_desc(curve)->pgp_name);
        const size_t fsize = ec_field_size(get_curve_desc(curve));
        pgp_ec_key_t key = {};
        key.curve = curve;
        ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, curve), VYK_SUCCESS);
        // One prefix byte, then X and Y at full field size: 2 * 32 + 1 = 65 for P-256 and 2 * 66 +
        // 1 = 133 for P-521.
        EXPECT_EQ(key.p.len(), 2 * fsize + 1);
        EXPECT_EQ(key.p.data()[0], 0x04);
        // The secret is bounded from above alone: unlike X and Y, a scalar shorter than the field
        // is accepted here.
        EXPECT_LE(key.x.len(), fsize);
        EXPECT_EQ(ecdsa_validate_key(&rng, &key, true), VYK_SUCCESS);

        // The hash follows the curve, so the digest has the length that the signature padding
        // expects for it, for example 32 bytes of SHA-256 on P-256.
        pgp_hash_alg_t       halg = ecdsa_get_min_hash(curve);
        std::vector<uint8_t> hash = digest_of(halg, "message");
        pgp_ec_signature_t   sig = {};
        ASSERT_EQ(ecdsa_sign(&rng, &sig, halg, hash.data(), hash.size(), &key), VYK_SUCCESS);
        EXPECT_EQ(sig.r.len(), fsize);
        EXPECT_EQ(sig.s.len(), fsize);
        EXPECT_EQ(ecdsa_verify(&sig, halg, hash.data(), hash.size(), &key), VYK_SUCCESS);

        pgp_ec_signature_t bad = sig;
        // One bit in the middle of s changes while its length stays the same, so the refusal comes
        // from the signature equation and not from a length rule.
        bad.s.data()[fsize / 2] ^= 0x01;
        EXPECT_EQ(ecdsa_verify(&bad, halg, hash.data(), hash.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        std::vector<uint8_t> other = hash;
        // This is the leftmost bit of the digest. ECDSA keeps the leftmost bits when it shortens a
        // digest, so the change can't be cut away.
        other[0] ^= 0x80;
        EXPECT_EQ(ecdsa_verify(&sig, halg, other.data(), other.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        // The other key is valid and on the same curve, so nothing but the mismatch with the
        // signer can cause the refusal.
        pgp_ec_key_t other_key = {};
        other_key.curve = curve;
        ASSERT_EQ(ec_generate(&rng, &other_key, PGP_PKA_ECDSA, curve), VYK_SUCCESS);
        EXPECT_EQ(ecdsa_verify(&sig, halg, hash.data(), hash.size(), &other_key),
                  VYK_ERROR_SIGNATURE_INVALID);
    }
}

TEST_F(Ecdsa, EcdsaHashLengthRules)
{
    // One P-256 key serves the whole test; what varies is the hash identifier and the digest
    // length given with it.
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_NIST_P_256;
    ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256), VYK_SUCCESS);
    pgp_ec_signature_t sig = {};

    // SHA-1 is allowed on P-256 ("Raw(SHA-1)"), and a 20-byte digest is what it takes.
    std::vector<uint8_t> sha1 = digest_of(PGP_HASH_SHA1, "abc");
    ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA1, sha1.data(), sha1.size(), &key), VYK_SUCCESS);
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA1, sha1.data(), sha1.size(), &key), VYK_SUCCESS);
    // A digest whose length does not fit its hash is refused by the padding.
    EXPECT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA256, sha1.data(), sha1.size(), &key),
              VYK_ERROR_GENERIC);
    // The same wrong length gives different codes: signing reports a generic error, while
    // verification reports an invalid signature.
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA256, sha1.data(), sha1.size(), &key),
              VYK_ERROR_SIGNATURE_INVALID);
    // Without a known hash the padding is plain "Raw" and any length is signed as given.
    ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_UNKNOWN, sha1.data(), 17, &key), VYK_SUCCESS);
    // 17 of the 20 SHA-1 bytes are used, a length that a check against SHA-1 would refuse.
    // Verification needs the same hash identifier and the same length as signing.
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_UNKNOWN, sha1.data(), 17, &key), VYK_SUCCESS);
    // A larger digest than the curve is taken (Botan truncates it to the order).
    std::vector<uint8_t> sha512 = digest_of(PGP_HASH_SHA512, "abc");
    ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA512, sha512.data(), sha512.size(), &key),
              VYK_SUCCESS);
    // SHA-512 gives 64 bytes against a 32-byte order, so the first 32 bytes decide the result on
    // both sides.
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA512, sha512.data(), sha512.size(), &key),
              VYK_SUCCESS);
}

// Signature numbers read from a packet lose their leading zeros; longer ones are malformed.
TEST_F(Ecdsa, EcdsaSignatureNumberLengths)
{
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_NIST_P_256;
    ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256), VYK_SUCCESS);
    // Nonces are deterministic (RFC 6979): vary the digest until r begins with a zero byte.
    std::vector<uint8_t> hash;
    pgp_ec_signature_t   sig = {};
    bool                 found = false;
    // r is written at 32 bytes, so about one signature in 256 begins with a zero byte. Missing it
    // 4000 times in a row has a chance of (255/256)^4000, well below one in a million.
    for (int i = 0; (i < 4000) && !found; i++) {
        // hash keeps the digest of the round that ended the loop; the checks below need exactly
        // that one to match sig.
        hash = digest_of(PGP_HASH_SHA256, std::to_string(i).c_str());
        ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA256, hash.data(), hash.size(), &key),
                  VYK_SUCCESS);
        found = sig.r.data()[0] == 0;
    }
    ASSERT_TRUE(found);
    // The ranges overlap, hence memmove. Dropping the zero byte shortens r from 32 to 31 bytes
    // without changing its value, so it must still verify.
    memmove(sig.r.data(), sig.r.data() + 1, 31);
    sig.r.resize(31);
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), &key), VYK_SUCCESS);

    pgp_ec_signature_t longer = sig;
    // 33 bytes is one more than a P-256 number can take, and this is reported as a bad parameter,
    // unlike a signature that merely does not match.
    longer.s.resize(33);
    EXPECT_EQ(ecdsa_verify(&longer, PGP_HASH_SHA256, hash.data(), hash.size(), &key),
              VYK_ERROR_BAD_PARAMETERS);
    // Empty r and s count as zero. ECDSA numbers must be at least 1, so this is an invalid
    // signature and not a length error.
    pgp_ec_signature_t empty = {};
    EXPECT_EQ(ecdsa_verify(&empty, PGP_HASH_SHA256, hash.data(), hash.size(), &key),
              VYK_ERROR_SIGNATURE_INVALID);
}

TEST_F(Ecdsa, EcdsaRejectsMalformedKeys)
{
    // The cases below work on copies of this key, each with one part spoilt, and reuse the one
    // signature made with it.
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_NIST_P_256;
    ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256), VYK_SUCCESS);
    std::vector<uint8_t> hash = digest_of(PGP_HASH_SHA256, "keys");
    pgp_ec_signature_t   sig = {};
    ASSERT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA256, hash.data(), hash.size(), &key), VYK_SUCCESS);

    // A point off the curve (one changed byte of Y).
    pgp_ec_key_t off = key;
    // The 65-byte point is the prefix at 0, X at 1 to 32 and Y at 33 to 64, so this is the last
    // byte of Y.
    off.p.data()[64] ^= 0x01;
    // Key validation reports a bad parameter for this point, while verification treats it as a
    // signature that does not hold.
    EXPECT_EQ(ecdsa_validate_key(&rng, &off, false), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), &off),
              VYK_ERROR_SIGNATURE_INVALID);

    // Wrong prefix, and a point shorter than the field demands.
    struct {
        uint8_t first;
        // The valid form is 0x04 with 65 bytes. The rows change the prefix alone, then the length
        // by one either way, then leave nothing.
        size_t  len;
    } bad_points[] = {{0x02, 65}, {0x04, 64}, {0x04, 66}, {0x04, 0}};
    for (const auto &bp : bad_points) {
        pgp_ec_key_t bad = key;
        // The prefix is written while the point still has its 65 bytes; after the resize in the
        // last row there is no byte left to write.
        bad.p.data()[0] = bp.first;
        bad.p.resize(bp.len);
        std::string log = captured_stderr([&] {
            EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), &bad),
                      VYK_ERROR_SIGNATURE_INVALID);
        });
        // The code is the same as for a signature that does not match, so the log is what shows
        // that loading the key failed.
        EXPECT_NE(log.find("Failed to load public key"), std::string::npos) << log;
    }

    // Unknown curve.
    pgp_ec_key_t unknown = key;
    unknown.curve = PGP_CURVE_UNKNOWN;
    std::string log = captured_stderr([&] {
        EXPECT_EQ(ecdsa_verify(&sig, PGP_HASH_SHA256, hash.data(), hash.size(), &unknown),
                  VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA256, hash.data(), hash.size(), &unknown),
                  VYK_ERROR_BAD_PARAMETERS);
    });
    // The capture spans both calls, so one message from either of them satisfies this check.
    EXPECT_NE(log.find("unknown curve"), std::string::npos);

    // Missing secret, a scalar of zero, and a secret that belongs to another point.
    pgp_ec_key_t nosec = key;
    // The public point stays in place, so the missing secret is the sole reason for the refusal.
    nosec.x.resize(0);
    log = captured_stderr([&] {
        EXPECT_EQ(ecdsa_sign(&rng, &sig, PGP_HASH_SHA256, hash.data(), hash.size(), &nosec),
                  VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("Can't load private key"), std::string::npos);
    pgp_ec_key_t zero = key;
    // This makes a one-byte secret with the value 0, which is a different case from the empty
    // secret above.
    zero.x.data()[0] = 0;
    zero.x.resize(1);
    EXPECT_EQ(ecdsa_validate_key(&rng, &zero, true), VYK_ERROR_BAD_PARAMETERS);
    pgp_ec_key_t other = {};
    other.curve = PGP_CURVE_NIST_P_256;
    ASSERT_EQ(ec_generate(&rng, &other, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256), VYK_SUCCESS);
    pgp_ec_key_t mixed = key;
    // This secret is a valid scalar in itself; it just does not produce the point in this key.
    mixed.x = other.x;
    // Without the secret check the mismatch goes unnoticed, since the point itself is good.
    EXPECT_EQ(ecdsa_validate_key(&rng, &mixed, false), VYK_SUCCESS);
    log = captured_stderr(
      [&] { EXPECT_EQ(ecdsa_validate_key(&rng, &mixed, true), VYK_ERROR_BAD_PARAMETERS); });
    EXPECT_NE(log.find("secret key does not match public key"), std::string::npos);
}

TEST(EcAlgorithms, EcdsaMinimumHash)
{
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_NIST_P_256), PGP_HASH_SHA256);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_BP256), PGP_HASH_SHA256);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_P256K1), PGP_HASH_SHA256);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_NIST_P_384), PGP_HASH_SHA384);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_BP384), PGP_HASH_SHA384);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_NIST_P_521), PGP_HASH_SHA512);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_BP512), PGP_HASH_SHA512);
    // Curves not used with ECDSA give PGP_HASH_UNKNOWN. A caller should not pass that on
    // unchecked: ecdsa_sign takes it to mean a digest of any length.
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_ED25519), PGP_HASH_UNKNOWN);
    EXPECT_EQ(ecdsa_get_min_hash(PGP_CURVE_SM2_P_256), PGP_HASH_UNKNOWN);
}

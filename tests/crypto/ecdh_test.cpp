// ECDH session-key encryption: parameter block, KDF and key wrap known answers, round trips on
// every ECDH curve, and the failures of malformed keys and ciphertexts.
#include <botan/ffi.h>
#include "ec-test-helpers.h"
#include "crypto/ecdh.h"

namespace {

using Ecdh = EcTest;

// Exercises session-key encryption from fixed data outwards. Known answers first tie decryption to
// independently made ciphertexts; the round trips then use decryption to check encryption, whose
// output changes with its ephemeral key. Failure tests mostly start from a valid key or ciphertext
// built by make_key or make_enc, damage one thing and pin the result code. The Ecdh tests get a
// fresh generator from their fixture. This list holds the curves that DefaultsPerCurve expects
// ecdh_set_params to accept, and a new ECDH curve belongs in both places.
const pgp_curve_t ECDH_CURVES[] = {PGP_CURVE_NIST_P_256,
                                   PGP_CURVE_NIST_P_384,
                                   PGP_CURVE_NIST_P_521,
                                   PGP_CURVE_BP256,
                                   PGP_CURVE_BP384,
                                   PGP_CURVE_BP512,
                                   PGP_CURVE_25519,
                                   PGP_CURVE_P256K1};

// Known answers made by tests/data/ec/make-ec-vectors.py (python "cryptography" for X25519,
// P-256 and AES key wrap; hashlib SHA-256 for the RFC 6637 KDF), recipient fingerprint
// 01 02 ... 14.
const char *X25519_X = "85ee75dc777ee73ef46f1c622186e2a2159855cdcdb6292e8d570a6a02bc21f1";
// A 0x40 prefix and then the 32-byte point, 33 bytes in all. The ephemeral point below has the
// same form.
const char *X25519_P = "40adabf70fd2ac3e106b00e9462f9d57f504b3e535944b1dc097658baf6895b368";
const char *X25519_EPH = "4056c4fd66c183900f2802e086e0631e81a2481e5674c0299a4015feda4d319571";
// 19 bytes, padded with five bytes of 05 to 24 and wrapped to 32.
const char *X25519_PLAIN = "654e6174e4c05a4ae0bd9b485173a1ddaa313f";
const char *X25519_WRAPPED = "6f63cfdeb4873887f2fef93afeb699cc6a3802a09a917b8c35a4139672b2c7ab";
// The same key-encryption key wrapping bad paddings: a zero last byte, a padding byte that
// differs (05 05 05 04 05), and a count (32) larger than the whole unwrapped data (24 bytes).
const char *X25519_WRAPPED_BAD[] = {
  "7ee0b667a1bd1376d8c5764ad8819f9295d1f862ccb227ebb0002691e6cbd104",
  "25c75fb22c2f86b4413fdb763e666923ebc1229eed17798deda406af5bd38d8d",
  "5445917b95e75873b6d0698304d17c062334330d29c73f79c1f15b5421b3fe69",
};
const char *P256_X = "9617e805bda1ab19374921d6c37961c167923df61b3eb800de6471a4617b8301";
// Uncompressed form: 04, then 32 bytes of X and 32 of Y, 65 bytes in all. Tests that damage a
// point by index rely on this layout.
const char *P256_P = "04a31e6d911751915d5a520e0ff1773945d7e2ef1f2b92b9f219b967727615bc156d9697499a86a2"
                     "cb0fbabb5e9df4a6735a4e78139385f1b39a9cfbe0ea23c9e6";
const char *P256_EPH = "041202798a026065d9cf01e7ef9d3209731ed13c8fbee2f3e362a1047aba6570afe9606e28ae6b"
                       "e7856d8f526d832d75bbaee21b1e0d37d23258b585bb86cd427a";
// 32 bytes: padded with eight bytes of 8 to 40, wrapped to 48.
const char *P256_PLAIN = "c7696fd4d911445c1f349327a98224bc8a2c906576de8742a2de1ee5fe47f0a2";
const char *P256_WRAPPED = "ce288281ed1b683f578b4bda7f2fa14d35f1ac02e7e8f6bbf73fcd6e0d1d2efd9f8b21"
                           "072fba48271c0ef770b4fdc353";

// Builds a valid recipient key, taking the KDF hash and wrap algorithm from ecdh_set_params. The
// curve must be one which that call accepts, so tests that need a refused curve or algorithm
// overwrite the field afterwards.
pgp_ec_key_t make_key(pgp_curve_t curve, const char *p, const char *x)
{
    pgp_ec_key_t key = {};
    key.curve = curve;
    EXPECT_TRUE(ecdh_set_params(&key, curve));
    set_mpi(key.p, p);
    set_mpi(key.x, x);
    return key;
}

pgp_ecdh_encrypted_t make_enc(const char *point, const char *wrapped)
{
    pgp_ecdh_encrypted_t enc = {};
    set_mpi(enc.p, point);
    std::vector<uint8_t> m = unhex(wrapped);
    // The copy has no bound of its own, so the decoded text must fit enc.m. The longest one used
    // here is 48 bytes.
    memcpy(enc.m, m.data(), m.size());
    enc.mlen = m.size();
    return enc;
}

// Returns the plaintext, or an empty vector on failure. An empty plaintext is also a valid result,
// so emptiness alone proves nothing and the code stored in res has to be looked at as well.
std::vector<uint8_t> decrypt(const pgp_ecdh_encrypted_t &enc,
                             const pgp_ec_key_t &        key,
                             vyk_result_t *              res,
                             const pgp_fingerprint_t &   fp = test_fingerprint())
{
    uint8_t out[64] = {};
    // Goes in as the capacity of out and comes back as the plaintext length. 64 bytes exceed the
    // longest plaintext that encryption accepts, which is 39.
    size_t  out_len = sizeof(out);
    *res = ecdh_decrypt_pkcs5(out, &out_len, &enc, &key, &fp);
    return *res ? std::vector<uint8_t>() : std::vector<uint8_t>(out, out + out_len);
}

} // namespace

TEST(EcdhParams, DefaultsPerCurve)
{
    struct {
        pgp_curve_t    curve;
        bool           ok;
        pgp_hash_alg_t hash;
        pgp_symm_alg_t wrap;
    } cases[] = {
      {PGP_CURVE_NIST_P_256, true, PGP_HASH_SHA256, PGP_SA_AES_128},
      {PGP_CURVE_NIST_P_384, true, PGP_HASH_SHA384, PGP_SA_AES_192},
      {PGP_CURVE_NIST_P_521, true, PGP_HASH_SHA512, PGP_SA_AES_256},
      {PGP_CURVE_BP256, true, PGP_HASH_SHA256, PGP_SA_AES_128},
      {PGP_CURVE_BP384, true, PGP_HASH_SHA384, PGP_SA_AES_192},
      {PGP_CURVE_BP512, true, PGP_HASH_SHA512, PGP_SA_AES_256},
      {PGP_CURVE_25519, true, PGP_HASH_SHA256, PGP_SA_AES_128},
      {PGP_CURVE_P256K1, true, PGP_HASH_SHA256, PGP_SA_AES_128},
      {PGP_CURVE_ED25519, false, PGP_HASH_UNKNOWN, PGP_SA_PLAINTEXT},
      {PGP_CURVE_SM2_P_256, false, PGP_HASH_UNKNOWN, PGP_SA_PLAINTEXT},
      {PGP_CURVE_UNKNOWN, false, PGP_HASH_UNKNOWN, PGP_SA_PLAINTEXT},
    };
    for (const auto &c : cases) {
        // A new key for each row, so that values set for an earlier curve cannot pass as this
        // one's. For a refused curve the hash and wrap algorithm must still be the unset values.
        pgp_ec_key_t key = {};
        EXPECT_EQ(ecdh_set_params(&key, c.curve), c.ok) << c.curve;
        EXPECT_EQ(key.kdf_hash_alg, c.hash) << c.curve;
        EXPECT_EQ(key.key_wrap_alg, c.wrap) << c.curve;
    }
}

// RFC 6637 section 8: OID length, OID, 18, 03 01 hash wrap, "Anonymous Sender    ", 20 bytes
// of the fingerprint.
TEST(EcdhParams, ParameterBlockLayout)
{
    pgp_fingerprint_t fp = test_fingerprint();
    uint8_t           buf[ECDH_OTHER_INFO_MAX];
    size_t            len = kdf_other_info_serialize(
      buf, get_curve_desc(PGP_CURVE_NIST_P_256), &fp, PGP_HASH_SHA256, PGP_SA_AES_128);
    std::vector<uint8_t> expect = unhex("082a8648ce3d030107120301080741"
                                        "6e6f6e796d6f75732053656e64657220202020"
                                        "0102030405060708090a0b0c0d0e0f1011121314");
    // 1 length byte, 8 of identifier, 1 for the algorithm, 4 for the KDF fields, 20 of sender text
    // and 20 of fingerprint make 54. All but the identifier is fixed at 46.
    ASSERT_EQ(len, 54U);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), expect);

    // Curve25519 has the longest OID: 10 + 46 bytes.
    EXPECT_EQ(kdf_other_info_serialize(
                buf, get_curve_desc(PGP_CURVE_25519), &fp, PGP_HASH_SHA512, PGP_SA_AES_256),
              56U);
    // With a 10-byte identifier in bytes 1 to 10, the algorithm lands at 11, the constants 03 01
    // at 12 and 13, the hash at 14 and the wrap cipher at 15.
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[11], PGP_PKA_ECDH);
    EXPECT_EQ(buf[14], PGP_HASH_SHA512);
    EXPECT_EQ(buf[15], PGP_SA_AES_256);

    // A version 3 fingerprint is too short for the block.
    fp.length = 16;
    // A length of 0 is the failure signal. The fingerprint length goes unchecked by the compiler,
    // so the message is what tells a developer why nothing was written.
    std::string log = captured_stderr([&] {
        EXPECT_EQ(kdf_other_info_serialize(
                    buf, get_curve_desc(PGP_CURVE_NIST_P_256), &fp, PGP_HASH_SHA256, PGP_SA_AES_128),
                  0U);
    });
    EXPECT_NE(log.find("Implementation error: unexpected fingerprint length"), std::string::npos);
}

// The AES key wrap used for session keys gives RFC 3394 section 4's answers for every KEK size.
TEST(EcdhParams, KeyWrapRfc3394Vectors)
{
    const char *KEK = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const char *DATA = "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f";
    struct {
        size_t      kek_len;
        size_t      data_len;
        const char *wrapped;
    } cases[] = {
      {16, 16, "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {24, 16, "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
      {32, 16, "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {24, 24, "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
      {32, 24, "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {32, 32, "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    };
    // Each case uses a prefix of these two strings, as the RFC does: kek_len bytes of KEK and
    // data_len bytes of DATA.
    std::vector<uint8_t> kek = unhex(KEK), data = unhex(DATA);
    for (const auto &c : cases) {
        uint8_t out[ECDH_WRAPPED_KEY_SIZE];
        // Must be set again for each case, because the call replaces the capacity with the length
        // written. Wrapping adds 8 bytes: 16 become 24 and 32 become 40.
        size_t  out_len = sizeof(out);
        ASSERT_EQ(botan_key_wrap3394(data.data(), c.data_len, kek.data(), c.kek_len, out, &out_len), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), unhex(c.wrapped)) << c.kek_len;
    }
}

// Decryption of independently made ciphertexts proves the agreement, the X25519 byte order of
// the stored secret, the parameter block, the KDF, the unwrap and the unpadding together.
TEST_F(Ecdh, DecryptsKnownAnswers)
{
    vyk_result_t res;
    pgp_ec_key_t x25519 = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // Validating first shows that the fixture's secret and point belong together, so a later
    // decryption failure points at the ciphertext path.
    EXPECT_EQ(ecdh_validate_key(&rng, &x25519, true), VYK_SUCCESS);
    EXPECT_EQ(ecdh_validate_key(nullptr, &x25519, true), VYK_SUCCESS); // system generator
    EXPECT_EQ(decrypt(make_enc(X25519_EPH, X25519_WRAPPED), x25519, &res), unhex(X25519_PLAIN));
    EXPECT_EQ(res, VYK_SUCCESS);

    pgp_ec_key_t p256 = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    EXPECT_EQ(ecdh_validate_key(&rng, &p256, true), VYK_SUCCESS);
    EXPECT_EQ(ecdh_validate_key(nullptr, &p256, true), VYK_SUCCESS);
    pgp_ecdh_encrypted_t enc = make_enc(P256_EPH, P256_WRAPPED);
    // 32 bytes of plaintext get a full block of eight 08 bytes, giving 40, and the wrap adds 8.
    EXPECT_EQ(enc.mlen, 48U);
    EXPECT_EQ(decrypt(enc, p256, &res), unhex(P256_PLAIN));
    EXPECT_EQ(res, VYK_SUCCESS);

    // Another recipient fingerprint gives another KEK, so the unwrap fails.
    pgp_fingerprint_t fp = test_fingerprint();
    // Index 19 is the last fingerprint byte to enter the parameter block, so this also shows that
    // the block covers the fingerprint to its end.
    fp.fingerprint[19] ^= 1;
    EXPECT_TRUE(decrypt(enc, p256, &res, fp).empty());
    EXPECT_EQ(res, VYK_ERROR_GENERIC);
}

TEST_F(Ecdh, DecryptRejectsMalformedCiphertexts)
{
    vyk_result_t res;
    pgp_ec_key_t key = make_key(PGP_CURVE_25519, X25519_P, X25519_X);

    // These were wrapped under the correct key, so the unwrap succeeds and the padding check alone
    // can refuse them. They give the same code as a failed unwrap, so the two cases look alike to
    // a caller.
    for (const char *bad : X25519_WRAPPED_BAD) {
        EXPECT_TRUE(decrypt(make_enc(X25519_EPH, bad), key, &res).empty()) << bad;
        EXPECT_EQ(res, VYK_ERROR_GENERIC) << bad;
    }

    // Dropping 8 bytes leaves 24, still a well-formed length, so the wrap's integrity check has to
    // catch it; dropping 1 leaves 31, which is no multiple of 8. The point must be exactly 33
    // bytes, hence the sizes 32, 34 and 0.
    struct {
        const char *what;
        void (*change)(pgp_ecdh_encrypted_t &);
    } cases[] = {
      {"changed wrapped byte", [](pgp_ecdh_encrypted_t &e) { e.m[5] ^= 0x01; }},
      {"truncated wrap", [](pgp_ecdh_encrypted_t &e) { e.mlen -= 8; }},
      {"wrap not a multiple of 8", [](pgp_ecdh_encrypted_t &e) { e.mlen -= 1; }},
      {"no wrap", [](pgp_ecdh_encrypted_t &e) { e.mlen = 0; }},
      {"wrap length beyond its buffer", [](pgp_ecdh_encrypted_t &e) { e.mlen = 4096; }},
      {"point without 0x40", [](pgp_ecdh_encrypted_t &e) { e.p.data()[0] = 0x04; }},
      {"short point", [](pgp_ecdh_encrypted_t &e) { e.p.resize(32); }},
      {"long point", [](pgp_ecdh_encrypted_t &e) { e.p.resize(34); }},
      {"empty point", [](pgp_ecdh_encrypted_t &e) { e.p.resize(0); }},
    };
    for (const auto &c : cases) {
        // Rebuilt for every case, so the changes do not add up.
        pgp_ecdh_encrypted_t enc = make_enc(X25519_EPH, X25519_WRAPPED);
        c.change(enc);
        EXPECT_TRUE(decrypt(enc, key, &res).empty()) << c.what;
        EXPECT_EQ(res, VYK_ERROR_GENERIC) << c.what;
    }

    // A Weierstrass ephemeral point off the curve, or with a bad prefix, is refused by Botan.
    pgp_ec_key_t         p256 = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    pgp_ecdh_encrypted_t off = make_enc(P256_EPH, P256_WRAPPED);
    // Index 40 lies in Y, which takes bytes 33 to 64. X stays the same while Y no longer fits it.
    off.p.data()[40] ^= 0x01;
    EXPECT_TRUE(decrypt(off, p256, &res).empty());
    EXPECT_EQ(res, VYK_ERROR_GENERIC);
    pgp_ecdh_encrypted_t prefix = make_enc(P256_EPH, P256_WRAPPED);
    // 05 is not a point format: 02 and 03 mark compressed points and 04 an uncompressed one.
    prefix.p.data()[0] = 0x05;
    EXPECT_TRUE(decrypt(prefix, p256, &res).empty());
    EXPECT_EQ(res, VYK_ERROR_GENERIC);

    // Too small an output buffer.
    uint8_t              out[16];
    size_t               out_len = sizeof(out);
    pgp_fingerprint_t    fp = test_fingerprint();
    pgp_ecdh_encrypted_t enc = make_enc(X25519_EPH, X25519_WRAPPED);
    // The plaintext has 19 bytes and out holds 16. This failure has its own code, so a caller can
    // tell it from a bad ciphertext.
    EXPECT_EQ(ecdh_decrypt_pkcs5(out, &out_len, &enc, &key, &fp), VYK_ERROR_SHORT_BUFFER);
}

TEST_F(Ecdh, DecryptRejectsUnusableKeys)
{
    vyk_result_t         res;
    pgp_ecdh_encrypted_t enc = make_enc(X25519_EPH, X25519_WRAPPED);
    pgp_fingerprint_t    fp = test_fingerprint();

    pgp_ec_key_t nosec = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // A key without its secret part is a caller error and gets a different code from a ciphertext
    // that fails to decrypt.
    nosec.x.resize(0);
    decrypt(enc, nosec, &res);
    EXPECT_EQ(res, VYK_ERROR_BAD_PARAMETERS);
    uint8_t out[40];
    EXPECT_EQ(ecdh_decrypt_pkcs5(out, nullptr, &enc, &nosec, &fp), VYK_ERROR_BAD_PARAMETERS);

    // An X25519 secret must be exactly 32 bytes, even when its top byte is zero.
    pgp_ec_key_t short_x = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    short_x.x.resize(31);
    std::string log = captured_stderr([&] { decrypt(enc, short_x, &res); });
    EXPECT_EQ(res, VYK_ERROR_GENERIC);
    EXPECT_NE(log.find("wrong x25519 key"), std::string::npos) << log;
    EXPECT_NE(log.find("failed to load ecdh secret key"), std::string::npos) << log;
    // The last argument decides whether the secret is checked. The same key fails with true and
    // passes with false, because its public point is intact.
    EXPECT_EQ(ecdh_validate_key(&rng, &short_x, true), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ecdh_validate_key(&rng, &short_x, false), VYK_SUCCESS);

    pgp_ec_key_t camellia = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // Camellia-128 takes a key of the same size as AES-128, so the refusal comes from the
    // algorithm and not from a key length that does not fit.
    camellia.key_wrap_alg = PGP_SA_CAMELLIA_128;
    log = captured_stderr([&] { decrypt(enc, camellia, &res); });
    EXPECT_EQ(res, VYK_ERROR_NOT_SUPPORTED);
    EXPECT_NE(log.find("non-aes wrap algorithm"), std::string::npos);

    pgp_ec_key_t ed = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // Changed after make_key, because ecdh_set_params refuses Ed25519 and the helper would report
    // that as a failure.
    ed.curve = PGP_CURVE_ED25519;
    log = captured_stderr([&] { decrypt(enc, ed, &res); });
    EXPECT_EQ(res, VYK_ERROR_NOT_SUPPORTED);
    EXPECT_NE(log.find("unknown curve"), std::string::npos);
    EXPECT_EQ(ecdh_validate_key(&rng, &ed, false), VYK_ERROR_NOT_SUPPORTED);

    // A KDF hash Botan cannot name.
    pgp_ec_key_t nohash = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // The hash is needed to derive the key-encryption key, so decryption stops with the generic
    // code, unlike the unsupported wrap algorithm above.
    nohash.kdf_hash_alg = PGP_HASH_UNKNOWN;
    decrypt(enc, nohash, &res);
    EXPECT_EQ(res, VYK_ERROR_GENERIC);
}

TEST_F(Ecdh, ValidationSeesMismatchedAndMalformedKeys)
{
    // The secret of the P-256 recipient with the point of the X25519 one, and vice versa.
    pgp_ec_key_t p256 = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    // Flips the lowest bit of the big-endian secret, which changes it by one. The point is still
    // valid on its own, so the public check passes and the mismatch appears when the secret is
    // checked too.
    p256.x.data()[31] ^= 0x01;
    EXPECT_EQ(ecdh_validate_key(&rng, &p256, false), VYK_SUCCESS);
    EXPECT_EQ(ecdh_validate_key(&rng, &p256, true), VYK_ERROR_BAD_PARAMETERS);
    pgp_ec_key_t x25519 = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // Byte 0 is the most significant one. X25519 overrides its top two bits and the low three bits
    // of byte 31, so a flip there could leave the public point unchanged; bit 0 of this byte does
    // count.
    x25519.x.data()[0] ^= 0x01;
    EXPECT_EQ(ecdh_validate_key(&rng, &x25519, true), VYK_ERROR_BAD_PARAMETERS);

    pgp_ec_key_t off = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    // Index 10 lies in X. A point off the curve is found without looking at the secret, hence the
    // false argument.
    off.p.data()[10] ^= 0x01;
    EXPECT_EQ(ecdh_validate_key(&rng, &off, false), VYK_ERROR_BAD_PARAMETERS);
    pgp_ec_key_t prefix = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    prefix.p.data()[0] = 0x04;
    EXPECT_EQ(ecdh_validate_key(&rng, &prefix, false), VYK_ERROR_BAD_PARAMETERS);
}

// Generation, validation and an encryption round trip on every ECDH curve.
TEST_F(Ecdh, RoundTripOnEveryCurve)
{
    pgp_fingerprint_t    fp = test_fingerprint();
    // 1 + 32 + 2 = 35 bytes, the layout of an OpenPGP session key for AES-256. Five bytes of
    // padding make 40.
    std::vector<uint8_t> session = unhex("09" // AES-256, the key, and its checksum
                                         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
                                         "1234");
    for (pgp_curve_t curve : ECDH_CURVES) {
        SCOPED_TRACE(get_curve_desc(curve)->pgp_name);
        pgp_ec_key_t key = {};
        key.curve = curve;
        ASSERT_TRUE(ecdh_set_params(&key, curve));
        // X25519 has its own generator and point form: 0x40 and 32 bytes, against 0x04 with both
        // coordinates on the Weierstrass curves.
        if (curve == PGP_CURVE_25519) {
            ASSERT_EQ(x25519_generate(&rng, &key), VYK_SUCCESS);
            EXPECT_EQ(key.p.len(), 33U);
            EXPECT_EQ(key.p.data()[0], 0x40);
            EXPECT_EQ(key.x.len(), 32U);
        } else {
            ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_ECDH, curve), VYK_SUCCESS);
            EXPECT_EQ(key.p.data()[0], 0x04);
        }
        EXPECT_EQ(ecdh_validate_key(&rng, &key, true), VYK_SUCCESS);

        pgp_ecdh_encrypted_t enc = {};
        ASSERT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, session.data(), session.size(), &key, &fp),
                  VYK_SUCCESS);
        // 40 padded bytes plus 8 for the wrap. The size depends on the session data alone, so it
        // is the same for AES-128, AES-192 and AES-256 wrapping.
        EXPECT_EQ(enc.mlen, 48U);
        // The ephemeral point lies on the recipient's curve and is written in the same form, so
        // length and prefix must agree.
        EXPECT_EQ(enc.p.len(), key.p.len());
        EXPECT_EQ(enc.p.data()[0], key.p.data()[0]);
        vyk_result_t res;
        EXPECT_EQ(decrypt(enc, key, &res), session);
        EXPECT_EQ(res, VYK_SUCCESS);
    }
}

// A generated X25519 secret is stored clamped, so its top byte is never zero and it keeps its
// 32 bytes through an MPI write and read (unclamped, one key in 256 lost its top byte and could
// never be loaded again).
TEST_F(Ecdh, GeneratedX25519SecretIsClamped)
{
    // A random secret that was not clamped would pass both bit checks below about once in 32
    // tries, so 64 keys in a row leave no realistic chance of passing by luck.
    for (int i = 0; i < 64; i++) {
        pgp_ec_key_t key = {};
        ASSERT_TRUE(ecdh_set_params(&key, PGP_CURVE_25519));
        key.curve = PGP_CURVE_25519;
        ASSERT_EQ(x25519_generate(&rng, &key), VYK_SUCCESS);
        ASSERT_EQ(key.x.len(), 32U);
        // Byte 0 is the most significant: its top bit must be clear and the next one set. In byte
        // 31, the least significant, the low three bits must be clear.
        EXPECT_EQ(key.x.data()[0] & 0xC0, 0x40) << i;
        EXPECT_EQ(key.x.data()[31] & 0x07, 0) << i;
        EXPECT_EQ(ecdh_validate_key(&rng, &key, true), VYK_SUCCESS);
    }
}

TEST_F(Ecdh, EncryptLengthLimits)
{
    pgp_fingerprint_t fp = test_fingerprint();
    pgp_ec_key_t      key = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    uint8_t           in[41];
    // Distinct values make a shifted, repeated or cut plaintext show up in the comparison.
    for (size_t i = 0; i < sizeof(in); i++) {
        in[i] = (uint8_t) i;
    }
    // Padding always adds 1 to 8 bytes and the wrap adds 8 more: 7 gives 8 and then 16, while 8
    // gives 16 and then 24. 39 is the last length that fits, padded to 40 and wrapped to 48; 40
    // would pad to 48 and wrap to 56, so it is refused. mlen is not compared for refused lengths.
    struct {
        size_t       len;
        vyk_result_t res;
        size_t       mlen;
    } cases[] = {{0, VYK_SUCCESS, 16},
                 {1, VYK_SUCCESS, 16},
                 {7, VYK_SUCCESS, 16},
                 {8, VYK_SUCCESS, 24},
                 {19, VYK_SUCCESS, 32},
                 {32, VYK_SUCCESS, 48},
                 {39, VYK_SUCCESS, 48},
                 {40, VYK_ERROR_BAD_PARAMETERS, 0},
                 {41, VYK_ERROR_BAD_PARAMETERS, 0}};
    for (const auto &c : cases) {
        pgp_ecdh_encrypted_t enc = {};
        ASSERT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, c.len, &key, &fp), c.res) << c.len;
        if (c.res) {
            continue;
        }
        EXPECT_EQ(enc.mlen, c.mlen) << c.len;
        vyk_result_t res;
        EXPECT_EQ(decrypt(enc, key, &res), std::vector<uint8_t>(in, in + c.len)) << c.len;
    }
}

TEST_F(Ecdh, EncryptRejectsUnusableKeys)
{
    pgp_fingerprint_t    fp = test_fingerprint();
    uint8_t              in[16] = {1, 2, 3};
    pgp_ecdh_encrypted_t enc = {};

    pgp_ec_key_t sm2 = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    // Set after make_key, since ecdh_set_params refuses SM2 as well. The point stays a valid P-256
    // one, so the curve itself is what gets rejected.
    sm2.curve = PGP_CURVE_SM2_P_256;
    std::string log = captured_stderr([&] {
        EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), &sm2, &fp), VYK_ERROR_NOT_SUPPORTED);
    });
    EXPECT_NE(log.find("unsupported curve"), std::string::npos);

    // The recipient point off the curve: Botan refuses the agreement.
    pgp_ec_key_t off = make_key(PGP_CURVE_NIST_P_256, P256_P, P256_X);
    off.p.data()[10] ^= 0x01;
    log = captured_stderr([&] {
        EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), &off, &fp), VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("KEK computation failed"), std::string::npos);
    pgp_ec_key_t short_point = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    // One byte short of the 33 that a prefixed X25519 point needs.
    short_point.p.resize(32);
    EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), &short_point, &fp), VYK_ERROR_GENERIC);

    // RFC 3394 wrapping is AES: a key announcing another wrap algorithm is not used.
    pgp_ec_key_t cast = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    cast.key_wrap_alg = PGP_SA_CAST5;
    EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), &cast, &fp), VYK_ERROR_NOT_SUPPORTED);

    // A copy, so that fp keeps its 20 bytes for the calls after this one.
    pgp_fingerprint_t v3 = fp;
    v3.length = 16;
    pgp_ec_key_t key = make_key(PGP_CURVE_25519, X25519_P, X25519_X);
    log = captured_stderr([&] {
        EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), &key, &v3), VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("Serialization of other info failed"), std::string::npos);
    // A null input is refused even with length 0, whereas EncryptLengthLimits shows that a real
    // pointer with length 0 is encrypted.
    EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, nullptr, 0, &key, &fp), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(ecdh_encrypt_pkcs5(&rng, &enc, in, sizeof(in), nullptr, &fp), VYK_ERROR_BAD_PARAMETERS);
}

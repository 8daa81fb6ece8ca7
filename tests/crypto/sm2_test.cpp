// SM2 signatures with the ZA value, and SM2 encryption.
#include "ec-test-helpers.h"
#include "crypto/hash.h"
#include "crypto/sm2.h"

namespace {

using Sm2 = EcTest;

// Made by tests/data/ec/make-ec-vectors.py: the SM2 P-256 point of a fixed scalar (computed in
// plain python), its ZA with the default identifier over hashlib's SM3, and SM3(ZA || "abc").
const char *SM2_X = "91218990ef1999f828be85c8048774a40384dfbd941ca86b39a27aeb0cd6b2ad";
// The 65 bytes are the uncompressed point marker 0x04, then 32 bytes of X and 32 bytes of Y. Tests
// below that change or cut single bytes rely on this layout.
const char *SM2_P = "048d58003c5c5f21b094b6844e9c168bc510251e0cd05800b51f8e9ab0d1063cc7a7f05737002cd0"
                    "76fa7e16a3ae93384d649efdb92b89f999b203da2f9f4152b1";
const char *SM2_DIGEST_ABC = "e8542dd3e222ebfa7ae6c4ef472c209ee10ff362a149b70b0b4375b40216a811";

// Sets both the public point and the secret scalar, so one key serves validation, encryption and
// decryption. Each call builds a new key, which lets a test damage its copy without affecting
// another.
pgp_ec_key_t fixed_key()
{
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_SM2_P_256;
    set_mpi(key.p, SM2_P);
    set_mpi(key.x, SM2_X);
    return key;
}

// SM3(ZA || text) as a signer computes it.
std::vector<uint8_t> za_digest(const pgp_ec_key_t &key, pgp_hash_alg_t alg, const char *text)
{
    pgp_hash_t hash = {};
    // gtest's ASSERT macros need a function returning void, so this helper, which returns a
    // vector, can only use EXPECT and carries on after a failure.
    EXPECT_TRUE(pgp_hash_create(&hash, alg));
    // ZA goes straight into the running hash and has to come before the text, as the digest covers
    // ZA first. The null identifier selects the default one.
    EXPECT_EQ(sm2_compute_za(&key, &hash, nullptr), VYK_SUCCESS);
    pgp_hash_add(&hash, text, strlen(text));
    std::vector<uint8_t> out(PGP_MAX_HASH_SIZE);
    // The buffer starts at the largest digest size and is cut to the length that finish reports,
    // so the vector's size can be passed on as the digest length.
    out.resize(pgp_hash_finish(&hash, out.data()));
    return out;
}

} // namespace

TEST_F(Sm2, ComputesZaKnownAnswer)
{
    pgp_ec_key_t key = fixed_key();
    EXPECT_EQ(sm2_validate_key(&rng, &key, true), VYK_SUCCESS);
    EXPECT_EQ(sm2_validate_key(nullptr, &key, true), VYK_SUCCESS); // system generator
    EXPECT_EQ(za_digest(key, PGP_HASH_SM3, "abc"), unhex(SM2_DIGEST_ABC));

    // Another identifier gives another ZA.
    pgp_hash_t hash = {};
    // An explicit identifier is the only input that differs from the known answer above, so a
    // differing digest shows that the identifier really enters ZA.
    ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SM3));
    EXPECT_EQ(sm2_compute_za(&key, &hash, "alice@example.org"), VYK_SUCCESS);
    pgp_hash_add(&hash, "abc", 3);
    uint8_t out[32];
    ASSERT_EQ(pgp_hash_finish(&hash, out), 32U);
    EXPECT_NE(std::vector<uint8_t>(out, out + 32), unhex(SM2_DIGEST_ABC));

    pgp_ec_key_t bad = fixed_key();
    // Overwrites the 0x04 point marker, so the public key no longer decodes although its length is
    // still right.
    bad.p.data()[0] = 0x40;
    // The hash was finished above and has to be created again before it can take new input.
    ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SM3));
    std::string log = captured_stderr(
      [&] { EXPECT_EQ(sm2_compute_za(&bad, &hash, nullptr), VYK_ERROR_GENERIC); });
    EXPECT_NE(log.find("Failed to load SM2 key"), std::string::npos);
    // The digest is of no interest after the failure, so the hash created for this case is ended
    // without an output buffer.
    pgp_hash_finish(&hash, nullptr);
}

TEST_F(Sm2, SignsAndVerifies)
{
    pgp_ec_key_t key = {};
    key.curve = PGP_CURVE_SM2_P_256;
    ASSERT_EQ(ec_generate(&rng, &key, PGP_PKA_SM2, PGP_CURVE_SM2_P_256), VYK_SUCCESS);
    EXPECT_EQ(key.p.len(), 65U);
    EXPECT_EQ(sm2_validate_key(&rng, &key, true), VYK_SUCCESS);

    // Both hashes give 32-byte digests, yet ZA and the signature are computed with the named one,
    // so signing is not tied to SM3.
    for (pgp_hash_alg_t alg : {PGP_HASH_SM3, PGP_HASH_SHA256}) {
        std::vector<uint8_t> digest = za_digest(key, alg, "message");
        pgp_ec_signature_t   sig = {};
        ASSERT_EQ(sm2_sign(&rng, &sig, alg, digest.data(), digest.size(), &key), VYK_SUCCESS);
        // The key and signature are random on each run, so a half that happens to begin with zero
        // bytes must still be stored at its full 32 bytes.
        EXPECT_EQ(sig.r.len(), 32U);
        EXPECT_EQ(sig.s.len(), 32U);
        EXPECT_EQ(sm2_verify(&sig, alg, digest.data(), digest.size(), &key), VYK_SUCCESS);

        pgp_ec_signature_t bad = sig;
        bad.r.data()[3] ^= 0x10;
        EXPECT_EQ(sm2_verify(&bad, alg, digest.data(), digest.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        bad = sig;
        // An empty half and, below, one of 33 bytes lie on either side of the valid 32. Both must
        // be reported as an invalid signature, not as bad parameters.
        bad.s.resize(0);
        EXPECT_EQ(sm2_verify(&bad, alg, digest.data(), digest.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        bad = sig;
        bad.s.resize(33);
        EXPECT_EQ(sm2_verify(&bad, alg, digest.data(), digest.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
        // One changed letter gives another digest of the same length, so the refusal comes from
        // the signature equation and not from a length check.
        std::vector<uint8_t> other = za_digest(key, alg, "messagf");
        EXPECT_EQ(sm2_verify(&sig, alg, other.data(), other.size(), &key),
                  VYK_ERROR_SIGNATURE_INVALID);
    }

    // The digest must have the length of its hash.
    std::vector<uint8_t> digest = za_digest(key, PGP_HASH_SM3, "message");
    pgp_ec_signature_t   sig = {};
    // The digest has 32 bytes while SHA-1 stands for 20. The next calls try 31 bytes under SM3 and
    // 32 bytes under SHA-512, which needs 64.
    EXPECT_EQ(sm2_sign(&rng, &sig, PGP_HASH_SHA1, digest.data(), digest.size(), &key),
              VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(sm2_sign(&rng, &sig, PGP_HASH_SM3, digest.data(), 31, &key), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(sm2_verify(&sig, PGP_HASH_SHA512, digest.data(), digest.size(), &key),
              VYK_ERROR_BAD_PARAMETERS);

    pgp_ec_key_t nosec = key;
    nosec.x.resize(0);
    std::string log = captured_stderr([&] {
        EXPECT_EQ(sm2_sign(&rng, &sig, PGP_HASH_SM3, digest.data(), digest.size(), &nosec),
                  VYK_ERROR_BAD_PARAMETERS);
    });
    EXPECT_NE(log.find("Can't load private key"), std::string::npos);
    pgp_ec_key_t unknown = key;
    unknown.curve = PGP_CURVE_UNKNOWN;
    EXPECT_EQ(sm2_sign(&rng, &sig, PGP_HASH_SM3, digest.data(), digest.size(), &unknown),
              VYK_ERROR_BAD_PARAMETERS);
    pgp_ec_key_t off = key;
    // Byte 40 lies in Y, which fills bytes 33 to 64. With X unchanged, the altered Y is no longer
    // a point of the curve.
    off.p.data()[40] ^= 1;
    EXPECT_EQ(sm2_validate_key(&rng, &off, false), VYK_ERROR_BAD_PARAMETERS);
}

TEST_F(Sm2, EncryptsAndDecrypts)
{
    pgp_ec_key_t         key = fixed_key();
    std::vector<uint8_t> plain = unhex("0700112233445566778899aabbccddeeff1234");
    for (pgp_hash_alg_t alg : {PGP_HASH_SM3, PGP_HASH_SHA256, PGP_HASH_SHA512}) {
        pgp_sm2_encrypted_t enc = {};
        ASSERT_EQ(sm2_encrypt(&rng, &enc, plain.data(), plain.size(), alg, &key), VYK_SUCCESS);
        // DER SEQUENCE first, the hash identifier last.
        EXPECT_EQ(enc.m.data()[0], 0x30);
        EXPECT_EQ(enc.m.data()[enc.m.len() - 1], alg);
        // Two 32-byte coordinates, the digest C3 and the ciphertext C2 are the bulk: for SM3 and
        // 19 plaintext bytes 64 + 32 + 19 = 115. DER framing and the trailing hash byte push the
        // length above that.
        EXPECT_GT(enc.m.len(), 64 + pgp_digest_length(alg) + plain.size());

        uint8_t out[64];
        // The length is the buffer's capacity on the way in and the plaintext's size on the way
        // out, so it is set again before each further decryption.
        size_t  out_len = sizeof(out);
        ASSERT_EQ(sm2_decrypt(out, &out_len, &enc, &key), VYK_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), plain);

        // One changed byte of C2 breaks the C3 check.
        pgp_sm2_encrypted_t bad = enc;
        // The last byte names the hash, so counting back three lands on the next to last byte of
        // C2 and leaves the DER structure intact.
        bad.m.data()[bad.m.len() - 3] ^= 1;
        out_len = sizeof(out);
        EXPECT_EQ(sm2_decrypt(out, &out_len, &bad, &key), VYK_ERROR_GENERIC);
    }
}

TEST_F(Sm2, RejectsMalformedCiphertexts)
{
    pgp_ec_key_t        key = fixed_key();
    uint8_t             plain[16] = {1};
    pgp_sm2_encrypted_t enc = {};
    ASSERT_EQ(sm2_encrypt(&rng, &enc, plain, sizeof(plain), PGP_HASH_SM3, &key), VYK_SUCCESS);
    uint8_t out[64];
    size_t  out_len = sizeof(out);

    pgp_sm2_encrypted_t bad = enc;
    // The hash identifier is read from the last byte, and 0 names no known hash.
    bad.m.data()[bad.m.len() - 1] = 0;
    std::string log =
      captured_stderr([&] { EXPECT_EQ(sm2_decrypt(out, &out_len, &bad, &key), VYK_ERROR_GENERIC); });
    EXPECT_NE(log.find("Unknown hash used in SM2 ciphertext"), std::string::npos);
    // The wrong hash named: Botan's C3 check fails.
    bad.m.data()[bad.m.len() - 1] = PGP_HASH_SHA256;
    out_len = sizeof(out);
    EXPECT_EQ(sm2_decrypt(out, &out_len, &bad, &key), VYK_ERROR_GENERIC);

    struct {
        const char *what;
        size_t      len;
    } cuts[] = {{"empty", 0}, {"63 bytes", 63}, {"one byte short", enc.m.len() - 2}};
    for (const auto &c : cuts) {
        bad = enc;
        bad.m.resize(c.len);
        // Puts a valid hash identifier back at the end, so the failure has to come from the
        // shortened body. For length 0 the index falls back to 0, because c.len - 1 would wrap.
        bad.m.data()[c.len ? c.len - 1 : 0] = PGP_HASH_SM3;
        out_len = sizeof(out);
        EXPECT_EQ(sm2_decrypt(out, &out_len, &bad, &key), VYK_ERROR_GENERIC) << c.what;
    }

    // Too small an output buffer, and a missing secret.
    out_len = 4;
    // The plaintext has 16 bytes but the stated capacity is 4.
    EXPECT_EQ(sm2_decrypt(out, &out_len, &enc, &key), VYK_ERROR_GENERIC);
    pgp_ec_key_t nosec = key;
    nosec.x.resize(0);
    out_len = sizeof(out);
    log = captured_stderr(
      [&] { EXPECT_EQ(sm2_decrypt(out, &out_len, &enc, &nosec), VYK_ERROR_GENERIC); });
    EXPECT_NE(log.find("Can't load private key"), std::string::npos);
}

TEST_F(Sm2, EncryptionLimits)
{
    pgp_ec_key_t         key = fixed_key();
    // Gives 1952 bytes, so that with 64 bytes of coordinates, a 32-byte digest and the hash byte
    // the sum is 2049. One byte less gives 2048, and 1900 gives 1997, which leaves room for the
    // DER framing.
    std::vector<uint8_t> big(2049 - 64 - 32 - 1, 0x55);
    pgp_sm2_encrypted_t  enc = {};
    std::string          log = captured_stderr([&] {
        EXPECT_EQ(sm2_encrypt(&rng, &enc, big.data(), big.size(), PGP_HASH_SM3, &key),
                  VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("too large output for SM2 encryption"), std::string::npos);
    // Just under the limit the DER framing still does not fit: refused, not overrun.
    EXPECT_EQ(sm2_encrypt(&rng, &enc, big.data(), big.size() - 1, PGP_HASH_SM3, &key),
              VYK_ERROR_GENERIC);
    EXPECT_EQ(sm2_encrypt(&rng, &enc, big.data(), 1900, PGP_HASH_SM3, &key), VYK_SUCCESS);
    EXPECT_LE(enc.m.len(), (size_t) PGP_MPINT_SIZE);

    log = captured_stderr([&] {
        EXPECT_EQ(sm2_encrypt(&rng, &enc, big.data(), 16, PGP_HASH_UNKNOWN, &key), VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("Unknown hash algorithm for SM2 encryption"), std::string::npos);
    pgp_ec_key_t bad = key;
    // Drops the last byte of Y, so the point has 64 bytes instead of 65.
    bad.p.resize(64);
    log = captured_stderr([&] {
        EXPECT_EQ(sm2_encrypt(&rng, &enc, big.data(), 16, PGP_HASH_SM3, &bad), VYK_ERROR_GENERIC);
    });
    EXPECT_NE(log.find("Failed to load public key"), std::string::npos);
}

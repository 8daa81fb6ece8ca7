// Session keys that gpg encrypted to each fixture key decrypt with our public-key algorithms:
// RSA and ElGamal PKCS#1 v1.5, and ECDH with the RFC 6637 KDF and AES key wrap on every curve.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include "packet/sesskey-packet.h"
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/symmetric.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

// Version 4 fingerprint: SHA-1 over 0x99, the two-byte length and the public part of the body.
pgp_fingerprint_t
v4_fingerprint(const pgp_key_pkt_t &key)
{
    pgp_fingerprint_t fp = {};
    pgp_hash_t        sha1;
    // EXPECT is used here because ASSERT returns without a value, which a function that returns a
    // fingerprint cannot do.
    EXPECT_TRUE(pgp_hash_create(&sha1, PGP_HASH_SHA1));
    // High byte first: a hashed_len of 269 (0x010D) gives the header 99 01 0D.
    uint8_t hdr[3] = {0x99, (uint8_t)(key.hashed_len >> 8), (uint8_t) key.hashed_len};
    pgp_hash_add(&sha1, hdr, 3);
    pgp_hash_add(&sha1, key.hashed_data, key.hashed_len);
    fp.length = (unsigned) pgp_hash_finish(&sha1, fp.fingerprint);
    return fp;
}

// Reads the secret subkey packets of a transferable secret key until one has the key ID.
bool
find_secret_subkey(const bytes &data, const uint8_t *keyid, pgp_key_pkt_t *key,
                   pgp_fingerprint_t *fp)
{
    MemSource src(data);
    int       tag;
    // A type of zero or below ends the loop, so running out of packets and an unreadable header
    // both give false. The check must leave the packet in the source, since skipping and parsing
    // start from its header.
    while ((tag = stream_pkt_type(&src.src)) > 0) {
        if (tag != PGP_PKT_SECRET_SUBKEY) {
            if (stream_skip_packet(&src.src)) {
                return false;
            }
            continue;
        }
        if (stream_parse_key(&src.src, key)) {
            return false;
        }
        *fp = v4_fingerprint(*key);
        // A version 4 key ID is the last 8 of the 20 fingerprint bytes, hence the offset 12.
        if (fp->length == 20 && !memcmp(fp->fingerprint + 12, keyid, 8)) {
            return true;
        }
        // A key that does not match is released before the next subkey is parsed into the same
        // struct. A match stays filled, and its contents are the caller's to free.
        free_key_pkt(key);
    }
    return false;
}

// For RSA and ElGamal the curve is PGP_CURVE_UNKNOWN, which makes the test leave out its curve
// check.
struct InteropCase {
    const char *     name; // fixture name, '-' written as '_' (test names take no '-')
    pgp_pubkey_alg_t alg;
    pgp_curve_t      curve;
};

// googletest finds this by argument-dependent lookup and prints the fixture name in failures
// instead of the raw bytes of the struct.
void
PrintTo(const InteropCase &c, std::ostream *os)
{
    *os << c.name;
}

class PkeskInterop : public testing::TestWithParam<InteropCase> {};

TEST_P(PkeskInterop, DecryptsGpgSessionKey)
{
    const InteropCase &c = GetParam();
    std::string        name = c.name;
    // Turns the test name back into the fixture name: "dsa_elg" reads dsa-elg-enc.gpg and
    // dsa-elg-sec.gpg.
    std::replace(name.begin(), name.end(), '_', '-');
    bytes msg = file_bytes(data_path("gpg/" + name + "-enc.gpg"));
    bytes sec = file_bytes(data_path("gpg/" + name + "-sec.gpg"));
    ASSERT_FALSE(msg.empty());
    ASSERT_FALSE(sec.empty());

    std::unique_ptr<pgp_pk_sesskey_t> pkesk(new pgp_pk_sesskey_t);
    {
        // One packet is parsed, so the message must begin with its public-key encrypted session
        // key.
        MemSource src(msg);
        ASSERT_EQ(stream_parse_pk_sesskey(&src.src, pkesk.get()), VYK_SUCCESS);
    }
    ASSERT_EQ(pkesk->alg, c.alg);

    std::unique_ptr<KeyPkt> key(new KeyPkt);
    pgp_fingerprint_t       fp = {};
    ASSERT_TRUE(find_secret_subkey(sec, pkesk->key_id, &key->pkt, &fp))
      << "no secret subkey with the recipient key ID";
    ASSERT_EQ(key->pkt.alg, c.alg);
    if (c.curve != PGP_CURVE_UNKNOWN) {
        ASSERT_EQ(key->pkt.material.ec.curve, c.curve);
    }
    // The secret numbers are needed in clear before any of the decrypt calls below.
    ASSERT_EQ(decrypt_secret_key(&key->pkt, "password"), VYK_SUCCESS);
    ASSERT_TRUE(key->pkt.material.secret);

    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    std::vector<uint8_t> out(PGP_MPINT_SIZE);
    size_t               len = 0;
    // Starts as an error so that an algorithm without a case below fails the test.
    vyk_result_t         ret = VYK_ERROR_GENERIC;
    switch (c.alg) {
    case PGP_PKA_RSA:
        ret = rsa_decrypt_pkcs1(&rng, out.data(), &len, &pkesk->material.rsa, &key->pkt.material.rsa);
        break;
    case PGP_PKA_ELGAMAL:
        ret = elgamal_decrypt_pkcs1(&rng, out.data(), &len, &pkesk->material.eg, &key->pkt.material.eg);
        break;
    case PGP_PKA_ECDH:
        // ECDH is given the buffer's capacity in len, while the other two start from zero. It also
        // takes the subkey's fingerprint, because the RFC 6637 KDF mixes it into the hashed
        // parameters.
        len = out.size();
        ret = ecdh_decrypt_pkcs5(out.data(), &len, &pkesk->material.ecdh, &key->pkt.material.ec, &fp);
        break;
    default:
        break;
    }
    // Destroyed before the assertion, because a failing ASSERT leaves the test at once.
    rng_destroy(&rng);
    ASSERT_EQ(ret, VYK_SUCCESS);

    // cipher byte, the key of that cipher's size, and the sum of the key bytes mod 65536
    ASSERT_GE(len, 3u);
    // For AES-256 the key is 32 bytes, so len must be 1 + 32 + 2 = 35.
    size_t keylen = pgp_key_size((pgp_symm_alg_t) out[0]);
    ASSERT_GT(keylen, 0u) << "cipher " << (int) out[0];
    ASSERT_EQ(len, keylen + 3);
    unsigned sum = 0;
    for (size_t i = 1; i <= keylen; i++) {
        sum += out[i];
    }
    // The checksum is stored high byte first: 32 key bytes of 0xFF add up to 8160, or 0x1FE0,
    // stored as 1F E0.
    EXPECT_EQ(sum & 0xFFFF, ((unsigned) out[keylen + 1] << 8) | out[keylen + 2]);

    // and it is the very key gpg reported
    auto gpg = gpg_session_key("sesskey/pkesk-session-keys.txt", name + "-enc.gpg");
    EXPECT_EQ((int) out[0], gpg.first);
    EXPECT_EQ(bytes(out.begin() + 1, out.begin() + 1 + keylen), gpg.second);
    std::fill(out.begin(), out.end(), 0);
}

INSTANTIATE_TEST_SUITE_P(
  GpgKeys,
  PkeskInterop,
  testing::Values(InteropCase{"rsa", PGP_PKA_RSA, PGP_CURVE_UNKNOWN},
                  InteropCase{"dsa_elg", PGP_PKA_ELGAMAL, PGP_CURVE_UNKNOWN},
                  InteropCase{"p256", PGP_PKA_ECDH, PGP_CURVE_NIST_P_256},
                  InteropCase{"p384", PGP_PKA_ECDH, PGP_CURVE_NIST_P_384},
                  InteropCase{"p521", PGP_PKA_ECDH, PGP_CURVE_NIST_P_521},
                  InteropCase{"bp256", PGP_PKA_ECDH, PGP_CURVE_BP256},
                  InteropCase{"bp384", PGP_PKA_ECDH, PGP_CURVE_BP384},
                  InteropCase{"bp512", PGP_PKA_ECDH, PGP_CURVE_BP512},
                  InteropCase{"k256", PGP_PKA_ECDH, PGP_CURVE_P256K1},
                  InteropCase{"ed25519", PGP_PKA_ECDH, PGP_CURVE_25519}),
  [](const testing::TestParamInfo<InteropCase> &info) { return std::string(info.param.name); });

} // namespace

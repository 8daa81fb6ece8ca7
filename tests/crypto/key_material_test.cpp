// Key-material dispatch: generation of secret key packets, comparison, validation, bit length.
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "crypto/key-material.h"
#include "key/generate-secret-packet.h"
#include "packet/key-packet.h"
#include "bytes.h"
#include "fixture-numbers.h"
#include "test-packets.h"
#include "test-rng.h"
#include "test-utils.h"

namespace {

// Everything not set here is zero, so a caller has to fill in the size or curve its algorithm
// needs before generating. params_of does that for the table of good cases, and the failure and
// validation tests do it by hand.
vyk_keygen_crypto_params_t
params(pgp_pubkey_alg_t alg)
{
    vyk_keygen_crypto_params_t crypto;
    memset(&crypto, 0, sizeof(crypto));
    crypto.key_alg = alg;
    crypto.hash_alg = PGP_HASH_SHA256;
    crypto.rng = test_rng();
    return crypto;
}

// One row of the generation table. Curve algorithms leave both sizes at 0, and the others leave
// the curve unknown. The bits field is the expected result of key_bitlength, and primary decides
// between the key and the subkey packet tag.
struct GenCase {
    const char *     name;
    pgp_pubkey_alg_t alg;
    size_t           size1; // RSA modulus, DSA p, ElGamal key bits
    size_t           size2; // DSA q bits
    pgp_curve_t      curve;
    bool             primary;
    size_t           bits;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void
PrintTo(const GenCase &c, std::ostream *os)
{
    *os << c.name;
}

vyk_keygen_crypto_params_t
params_of(const GenCase &c)
{
    vyk_keygen_crypto_params_t crypto = params(c.alg);
    switch (c.alg) {
    case PGP_PKA_RSA:
        crypto.rsa.modulus_bit_len = (uint32_t) c.size1;
        break;
    case PGP_PKA_DSA:
        crypto.dsa.p_bitlen = c.size1;
        crypto.dsa.q_bitlen = c.size2;
        break;
    case PGP_PKA_ELGAMAL:
        crypto.elgamal.key_bitlen = c.size1;
        break;
    // ECDSA, EdDSA, ECDH and SM2 all land here, since the curve is the one parameter they need. A
    // new algorithm in the table that isn't curve-based needs its own case.
    default:
        crypto.ecc.curve = c.curve;
        break;
    }
    return crypto;
}

// The expected bits follow the curve, not the stored bytes: 255 for Ed25519 and X25519, and 521
// for P-521, although neither is a multiple of 8.
const GenCase gen_cases[] = {
  {"rsa", PGP_PKA_RSA, 1024, 0, PGP_CURVE_UNKNOWN, true, 1024},
  {"dsa", PGP_PKA_DSA, 1024, 160, PGP_CURVE_UNKNOWN, true, 1024},
  {"elgamal", PGP_PKA_ELGAMAL, 1024, 0, PGP_CURVE_UNKNOWN, false, 1024},
  {"ecdsa_p256", PGP_PKA_ECDSA, 0, 0, PGP_CURVE_NIST_P_256, true, 256},
  {"ecdsa_bp384", PGP_PKA_ECDSA, 0, 0, PGP_CURVE_BP384, false, 384},
  {"eddsa", PGP_PKA_EDDSA, 0, 0, PGP_CURVE_ED25519, true, 255},
  {"ecdh_p256", PGP_PKA_ECDH, 0, 0, PGP_CURVE_NIST_P_256, false, 256},
  {"ecdh_p521", PGP_PKA_ECDH, 0, 0, PGP_CURVE_NIST_P_521, false, 521},
  {"ecdh_x25519", PGP_PKA_ECDH, 0, 0, PGP_CURVE_25519, false, 255},
  {"sm2", PGP_PKA_SM2, 0, 0, PGP_CURVE_SM2_P_256, true, 256},
};

class KeyGeneration : public testing::TestWithParam<GenCase> {};

// A generated key is a version 4 unprotected, unlocked secret key packet of the requested kind
// whose material validates, and whose stored secret part reads back to the same numbers.
TEST_P(KeyGeneration, MakesValidUnlockedPacket)
{
    const GenCase &            c = GetParam();
    vyk_keygen_crypto_params_t crypto = params_of(c);
    KeyPkt                     key;
    // The two clock readings bracket the creation time. Generation may cross a second boundary, so
    // an exact comparison with one reading could fail.
    uint32_t                   before = (uint32_t) time(NULL);
    ASSERT_TRUE(pgp_generate_seckey(&crypto, &key.pkt, c.primary));
    uint32_t after = (uint32_t) time(NULL);

    const pgp_key_pkt_t &k = key.pkt;
    EXPECT_EQ(k.tag, c.primary ? PGP_PKT_SECRET_KEY : PGP_PKT_SECRET_SUBKEY);
    EXPECT_EQ(k.version, PGP_V4);
    EXPECT_GE(k.creation_time, before);
    EXPECT_LE(k.creation_time, after);
    EXPECT_EQ(k.alg, c.alg);
    EXPECT_EQ(k.material.alg, c.alg);
    // No protection is what lets the packet be written as it is and later opened with a NULL
    // password.
    EXPECT_EQ(k.sec_protection.s2k.usage, PGP_S2KU_NONE);
    EXPECT_TRUE(k.material.secret);
    ASSERT_NE(k.sec_data, nullptr);
    EXPECT_EQ(key_bitlength(&k.material), c.bits);
    if (c.curve != PGP_CURVE_UNKNOWN) {
        EXPECT_EQ(k.material.ec.curve, c.curve);
    }
    // Only ECDH keys carry KDF parameters worth checking. In this table P-521 pairs SHA-512 with
    // AES-256, while P-256 and X25519 pair SHA-256 with AES-128.
    if (c.alg == PGP_PKA_ECDH) {
        EXPECT_EQ(k.material.ec.kdf_hash_alg,
                  c.curve == PGP_CURVE_NIST_P_521 ? PGP_HASH_SHA512 : PGP_HASH_SHA256);
        EXPECT_EQ(k.material.ec.key_wrap_alg,
                  c.curve == PGP_CURVE_NIST_P_521 ? PGP_SA_AES_256 : PGP_SA_AES_128);
    }
    EXPECT_EQ(validate_pgp_key_material(&k.material, test_rng()), VYK_SUCCESS);

    // written and read back: the stored plain secret part gives the same numbers
    pgp_dest_t dst;
    ASSERT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    ASSERT_TRUE(stream_write_key(&key.pkt, &dst));
    // The bytes are copied into a vector before the destination is closed, so the parse below
    // doesn't depend on memory held by dst.
    std::vector<uint8_t> data((uint8_t *) mem_dest_get_memory(&dst),
                              (uint8_t *) mem_dest_get_memory(&dst) + dst.writeb);
    dst_close(&dst, true);
    pgp_source_t src;
    ASSERT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    KeyPkt back;
    ASSERT_EQ(stream_parse_key(&src, &back.pkt), VYK_SUCCESS);
    src_close(&src);
    // Parsing alone doesn't make the secret numbers available. The flag stays false until
    // decrypt_secret_key has run, which is needed even for an unprotected key, and the number
    // comparisons below rely on it.
    EXPECT_FALSE(back.pkt.material.secret);
    ASSERT_EQ(decrypt_secret_key(&back.pkt, NULL), VYK_SUCCESS);
    EXPECT_TRUE(key_pkt_equal(&back.pkt, &key.pkt, false));
    pgp_key_material_t &m1 = key.pkt.material;
    pgp_key_material_t &m2 = back.pkt.material;
    // The secret numbers are compared per algorithm because each has its own layout: four numbers
    // for RSA, and a single x for all the others.
    switch (c.alg) {
    case PGP_PKA_RSA:
        EXPECT_TRUE(mpi_equal(&m1.rsa.d, &m2.rsa.d) && mpi_equal(&m1.rsa.p, &m2.rsa.p) &&
                    mpi_equal(&m1.rsa.q, &m2.rsa.q) && mpi_equal(&m1.rsa.u, &m2.rsa.u));
        break;
    case PGP_PKA_DSA:
        EXPECT_TRUE(mpi_equal(&m1.dsa.x, &m2.dsa.x));
        break;
    case PGP_PKA_ELGAMAL:
        EXPECT_TRUE(mpi_equal(&m1.eg.x, &m2.eg.x));
        break;
    // The KDF fields are compared for every curve algorithm, not just ECDH, so a round trip must
    // keep them the same there too.
    default:
        EXPECT_TRUE(mpi_equal(&m1.ec.x, &m2.ec.x));
        EXPECT_EQ(m1.ec.kdf_hash_alg, m2.ec.kdf_hash_alg);
        EXPECT_EQ(m1.ec.key_wrap_alg, m2.ec.key_wrap_alg);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms,
                         KeyGeneration,
                         testing::ValuesIn(gen_cases),
                         [](const testing::TestParamInfo<GenCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, which limits what the name
                             // column of gen_cases may hold.
                             return std::string(info.param.name);
                         });

// A refused generation logs why and leaves the packet wholly zeroed.
TEST(KeyGenerationFailure, RefusesAndLeavesNothing)
{
    // Each row names a request that must fail and a fragment of the log that tells why. The
    // numbers in the messages are enum values: 3 and 20 are algorithm numbers, 4 and 10 are
    // positions in pgp_curve_t, so reordering that enum changes the expected text.
    struct {
        const char *     what;
        pgp_pubkey_alg_t alg;
        size_t           size;
        pgp_curve_t      curve;
        std::string      log;
    } cases[] = {
      {"RSA sign-only", PGP_PKA_RSA_SIGN_ONLY, 1024, PGP_CURVE_UNKNOWN,
       "key generation not implemented for PK alg: 3"},
      {"ElGamal 20", PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, 1024, PGP_CURVE_UNKNOWN,
       "key generation not implemented for PK alg: 20"},
      {"ECDH on Ed25519", PGP_PKA_ECDH, 0, PGP_CURVE_ED25519, "Unsupported curve [ID=4]"},
      {"ECDH on SM2", PGP_PKA_ECDH, 0, PGP_CURVE_SM2_P_256, "Unsupported curve [ID=10]"},
      {"ECDSA on Ed25519", PGP_PKA_ECDSA, 0, PGP_CURVE_ED25519, "failed to generate EC key"},
      {"SM2 on P-256", PGP_PKA_SM2, 0, PGP_CURVE_NIST_P_256, "failed to generate EC key"},
      {"RSA 512", PGP_PKA_RSA, 512, PGP_CURVE_UNKNOWN, "failed to generate RSA key"},
      {"DSA 512", PGP_PKA_DSA, 512, PGP_CURVE_UNKNOWN, "failed to generate DSA key"},
      {"ElGamal 512", PGP_PKA_ELGAMAL, 512, PGP_CURVE_UNKNOWN, "failed to generate ElGamal key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vyk_keygen_crypto_params_t crypto = params(c.alg);
        // The RSA size is written first and the fields of the actual algorithm after it, so the
        // latter hold even if the parameter members share storage. For the two unimplemented
        // algorithms the size doesn't matter, as they are refused by number.
        crypto.rsa.modulus_bit_len = (uint32_t) c.size;
        if (c.alg == PGP_PKA_DSA) {
            crypto.dsa.p_bitlen = c.size;
            crypto.dsa.q_bitlen = 160;
        } else if (c.alg == PGP_PKA_ELGAMAL) {
            crypto.elgamal.key_bitlen = c.size;
        } else if (c.curve != PGP_CURVE_UNKNOWN) {
            crypto.ecc.curve = c.curve;
        }
        KeyPkt key;
        // stale content must not survive
        key.pkt.version = (pgp_version_t) 0xA5;
        key.pkt.alg = (pgp_pubkey_alg_t) 0xA5;
        key.pkt.creation_time = 0xA5A5A5A5;
        key.pkt.hashed_len = 0xA5;
        // The two numbers belong to different layouts, RSA and curve. A cleanup that cleared just
        // the layout of the requested algorithm would be caught by one of the two length checks
        // below.
        ASSERT_TRUE(mem2mpi(&key.pkt.material.rsa.n, "\xA5\xA5", 2));
        ASSERT_TRUE(mem2mpi(&key.pkt.material.ec.x, "\xA5", 1));
        // GoogleTest allows one stderr capture at a time, so each pass must reach
        // GetCapturedStderr before the next one starts. A fatal assertion between the two would
        // return with the capture still open.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pgp_generate_seckey(&crypto, &key.pkt, true));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
        EXPECT_TRUE(contains(err, "failed, freeing internal seckey data")) << err;
        EXPECT_EQ(key.pkt.version, 0);
        EXPECT_EQ(key.pkt.alg, 0);
        EXPECT_EQ(key.pkt.creation_time, 0u);
        EXPECT_EQ(key.pkt.hashed_len, 0u);
        EXPECT_EQ(key.pkt.material.rsa.n.len(), 0u);
        EXPECT_EQ(key.pkt.material.ec.x.len(), 0u);
    }
    KeyPkt                     key;
    vyk_keygen_crypto_params_t crypto = params(PGP_PKA_RSA);
    // One capture covers both calls, and the message is looked for in their joined output.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pgp_generate_seckey(NULL, &key.pkt, true));
    EXPECT_FALSE(pgp_generate_seckey(&crypto, NULL, true));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "NULL args"));
}

// The secret numbers are filled in, but the secret flag stays false from the zero initialisation.
// A test that wants them validated must set the flag itself; the same goes for dsa_material and
// eg_material.
pgp_key_material_t
rsa_material()
{
    auto               nums = load_numbers("rsa-1024.txt");
    pgp_key_material_t m = {};
    m.alg = PGP_PKA_RSA;
    m.rsa.n = nums["n"];
    m.rsa.e = nums["e"];
    m.rsa.d = nums["d"];
    m.rsa.p = nums["p"];
    m.rsa.q = nums["q"];
    m.rsa.u = nums["u"];
    return m;
}

pgp_key_material_t
dsa_material()
{
    auto               nums = load_numbers("dsa-1024.txt");
    pgp_key_material_t m = {};
    m.alg = PGP_PKA_DSA;
    m.dsa.p = nums["p"];
    m.dsa.q = nums["q"];
    m.dsa.g = nums["g"];
    m.dsa.y = nums["y"];
    m.dsa.x = nums["x"];
    return m;
}

// Unlike DSA there is no q here: the public part is p, g and y, and x is the secret.
pgp_key_material_t
eg_material()
{
    auto               nums = load_numbers("elg-1024.txt");
    pgp_key_material_t m = {};
    m.alg = PGP_PKA_ELGAMAL;
    m.eg.p = nums["p"];
    m.eg.g = nums["g"];
    m.eg.y = nums["y"];
    m.eg.x = nums["x"];
    return m;
}

// Strips or adds leading zero bytes of an mpi.
void
with_leading_zero(pgp_mpi_t &m)
{
    // One zero byte is put in front. The numbers are big-endian, so the value stays the same while
    // the stored length grows, for example from 128 to 129 bytes.
    size_t len = m.len();
    ASSERT_TRUE(m.resize(len + 1));
    // Source and destination overlap by all but one byte, so memcpy would not do.
    memmove(m.data() + 1, m.data(), len);
    m.data()[0] = 0;
}

TEST(KeyMaterialEqual, ComparesPublicPartsOnly)
{
    pgp_key_material_t a = rsa_material();
    pgp_key_material_t b = a;
    // The numbers are compared by value, so a modulus stored with an extra zero byte still
    // matches.
    with_leading_zero(b.rsa.n);
    EXPECT_TRUE(key_material_equal(&a, &b));
    b.rsa.d.data()[0] ^= 1; // secret fields are not compared
    b.secret = true;
    EXPECT_TRUE(key_material_equal(&a, &b));
    // By now b also differs in the length of n, in d and in the secret flag, all shown to be
    // harmless, so the changed exponent alone causes the mismatch.
    b.rsa.e.data()[b.rsa.e.len() - 1] ^= 2;
    EXPECT_FALSE(key_material_equal(&a, &b));

    pgp_key_material_t d1 = dsa_material(), d2 = d1;
    EXPECT_TRUE(key_material_equal(&d1, &d2));
    d2.dsa.q.data()[3] ^= 1;
    EXPECT_FALSE(key_material_equal(&d1, &d2));
    // The changed q is undone first, which leaves the algorithm as the only difference in the next
    // check.
    d2 = d1;
    d2.alg = PGP_PKA_ELGAMAL; // same bytes, other algorithm
    EXPECT_FALSE(key_material_equal(&d1, &d2));

    pgp_key_material_t e1 = eg_material(), e2 = e1;
    EXPECT_TRUE(key_material_equal(&e1, &e2));
    e2.eg.y.data()[5] ^= 1;
    EXPECT_FALSE(key_material_equal(&e1, &e2));

    // curve keys: curve and point compared; secret and KDF parameters not
    pgp_key_material_t c1;
    pgp_reset(&c1);
    c1.alg = PGP_PKA_ECDH;
    c1.ec.curve = PGP_CURVE_NIST_P_256;
    // An uncompressed P-256 point takes 65 bytes: the prefix 4 and two coordinates of 32 bytes.
    // The filler isn't meant to be a point on the curve, because comparison looks at bytes and
    // does no curve arithmetic.
    c1.ec.p.resize(65);
    memset(c1.ec.p.data(), 7, 65);
    c1.ec.p.data()[0] = 4;
    c1.ec.kdf_hash_alg = PGP_HASH_SHA256;
    pgp_key_material_t c2 = c1;
    c2.ec.kdf_hash_alg = PGP_HASH_SHA512;
    c2.ec.key_wrap_alg = PGP_SA_AES_256;
    c2.ec.x.resize(1);
    c2.ec.x.data()[0] = 1;
    EXPECT_TRUE(key_material_equal(&c1, &c2));
    c2.ec.curve = PGP_CURVE_BP256;
    EXPECT_FALSE(key_material_equal(&c1, &c2));
    for (pgp_pubkey_alg_t alg : {PGP_PKA_ECDSA, PGP_PKA_EDDSA, PGP_PKA_SM2}) {
        // Starting again from c1 restores the curve changed above and, on later passes, the point
        // byte flipped in the pass before.
        c2 = c1;
        c1.alg = c2.alg = alg;
        EXPECT_TRUE(key_material_equal(&c1, &c2));
        c2.ec.p.data()[10] ^= 1;
        EXPECT_FALSE(key_material_equal(&c1, &c2));
    }

    // Every algorithm whose keys are read is compared by its number layout: the RSA variants 2
    // and 3 like RSA, ElGamal 20 like ElGamal, so a key equals itself.
    for (pgp_pubkey_alg_t alg : {PGP_PKA_RSA_ENCRYPT_ONLY, PGP_PKA_RSA_SIGN_ONLY}) {
        // The RSA key a is still the untouched fixture here, as earlier changes went to b only.
        pgp_key_material_t r1 = a, r2 = a;
        r1.alg = r2.alg = alg;
        EXPECT_TRUE(key_material_equal(&r1, &r1)) << (int) alg;
        EXPECT_TRUE(key_material_equal(&r1, &r2)) << (int) alg;
        r2.rsa.n.data()[r2.rsa.n.len() - 1] ^= 1;
        EXPECT_FALSE(key_material_equal(&r1, &r2)) << (int) alg;
    }
    pgp_key_material_t g1 = {}, g2 = {};
    g1.alg = g2.alg = PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN;
    g1.eg.p.resize(4);
    g1.eg.g.resize(4);
    g1.eg.y.resize(4);
    g1.eg.p.data()[0] = 0x87;
    g1.eg.g.data()[3] = 0x02;
    g1.eg.y.data()[1] = 0x33;
    g2.eg = g1.eg;
    EXPECT_TRUE(key_material_equal(&g1, &g2));
    g2.eg.y.data()[1] ^= 1;
    EXPECT_FALSE(key_material_equal(&g1, &g2));
    // an algorithm no key packet is read for
    for (pgp_pubkey_alg_t alg : {PGP_PKA_RESERVED_DH, PGP_PKA_PRIVATE00}) {
        a.alg = alg;
        // Both sides are identical, so the refusal comes from the algorithm alone: equal bytes
        // don't make two keys of an unknown algorithm equal.
        b = a;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(key_material_equal(&a, &b));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, "unknown public key algorithm: " + std::to_string((int) alg)))
          << err;
    }
    EXPECT_FALSE(key_material_equal(NULL, &a));
}

// Each algorithm reaches its own checks: fixture numbers pass, a broken number fails.
TEST(KeyMaterialValidate, DispatchesToTheAlgorithmChecks)
{
    pgp_key_material_t m = rsa_material();
    // With the flag set, validation covers the private numbers as well as the public ones.
    m.secret = true;
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);
    // Bit 1 is flipped rather than bit 0, so p stays odd and the failure doesn't depend on p
    // having become even.
    m.rsa.p.data()[m.rsa.p.len() - 1] ^= 2; // p no longer a factor of n
    EXPECT_NE(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);
    // The broken p is still in place, which shows that private numbers are ignored once the flag
    // is off.
    m.secret = false; // the public part alone is still fine
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);

    m = dsa_material();
    m.secret = true;
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);
    // Flipping the lowest bit moves x by exactly one, while y keeps the value that belongs to the
    // old x.
    m.dsa.x.data()[m.dsa.x.len() - 1] ^= 1; // y no longer g^x
    EXPECT_NE(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);

    m = eg_material();
    m.secret = true;
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);
    m.eg.x.data()[m.eg.x.len() - 1] ^= 1;
    EXPECT_NE(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);

    // curve keys: a generated Ed25519 key fails as any other curve algorithm, and a moved point
    // fails as ECDSA, ECDH and SM2
    struct {
        pgp_pubkey_alg_t alg;
        pgp_curve_t      curve;
    } curves[] = {{PGP_PKA_EDDSA, PGP_CURVE_ED25519},
                  {PGP_PKA_ECDSA, PGP_CURVE_NIST_P_384},
                  {PGP_PKA_ECDH, PGP_CURVE_BP256},
                  {PGP_PKA_ECDH, PGP_CURVE_25519},
                  {PGP_PKA_SM2, PGP_CURVE_SM2_P_256}};
    for (const auto &c : curves) {
        SCOPED_TRACE((int) c.alg);
        vyk_keygen_crypto_params_t crypto = params(c.alg);
        crypto.ecc.curve = c.curve;
        KeyPkt key;
        ASSERT_TRUE(pgp_generate_seckey(&crypto, &key.pkt, true));
        pgp_key_material_t &em = key.pkt.material;
        EXPECT_EQ(validate_pgp_key_material(&em, test_rng()), VYK_SUCCESS);
        pgp_key_material_t other = em;
        // The same numbers get a wrong label: the Ed25519 key is passed off as ECDSA, and each
        // other key as EdDSA.
        other.alg = c.alg == PGP_PKA_EDDSA ? PGP_PKA_ECDSA : PGP_PKA_EDDSA;
        testing::internal::CaptureStderr();
        EXPECT_NE(validate_pgp_key_material(&other, test_rng()), VYK_SUCCESS);
        // Copying em again puts the right algorithm back, so the second failure is due to the
        // changed point alone.
        other = em;
        other.ec.p.data()[other.ec.p.len() - 1] ^= 1;
        EXPECT_NE(validate_pgp_key_material(&other, test_rng()), VYK_SUCCESS);
        // This call ends the capture, and its text is dropped because only the result codes matter
        // here.
        testing::internal::GetCapturedStderr();
    }

    // the RSA variants are RSA numbers and get RSA's checks; unknown algorithms are refused
    m = rsa_material();
    // The secret flag is false in this fresh fixture, so the variant is checked on its public
    // numbers.
    m.alg = PGP_PKA_RSA_SIGN_ONLY;
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_SUCCESS);
    // The number 21 in the expected message is the value of this algorithm. An unknown algorithm
    // and a NULL key give different error codes, and both are pinned below.
    m.alg = PGP_PKA_RESERVED_DH;
    testing::internal::CaptureStderr();
    EXPECT_EQ(validate_pgp_key_material(&m, test_rng()), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(
      contains(testing::internal::GetCapturedStderr(), "unknown public key algorithm: 21"));
    EXPECT_EQ(validate_pgp_key_material(NULL, test_rng()), VYK_ERROR_NULL_POINTER);
}

TEST(KeyMaterialBits, StoredLengthsAndCurveSizes)
{
    pgp_key_material_t m = rsa_material();
    EXPECT_EQ(key_bitlength(&m), 1024U);
    // The length is the count of stored bytes times 8, not the position of the highest set bit:
    // 129 * 8 = 1032.
    with_leading_zero(m.rsa.n); // leading zero bytes count
    EXPECT_EQ(key_bitlength(&m), 1032U);
    m.alg = PGP_PKA_RSA_ENCRYPT_ONLY;
    EXPECT_EQ(key_bitlength(&m), 1032U);
    m.alg = PGP_PKA_RSA_SIGN_ONLY;
    EXPECT_EQ(key_bitlength(&m), 1032U);

    m = dsa_material();
    EXPECT_EQ(key_bitlength(&m), 8 * m.dsa.p.len());
    // DSA is sized by p, so cutting y down to 10 bytes leaves the result at 1024.
    m.dsa.y.resize(10);
    EXPECT_EQ(key_bitlength(&m), 1024U);

    m = eg_material();
    // With y cut to 100 bytes the result is 100 * 8 = 800, although p still has its full length.
    m.eg.y.resize(100); // ElGamal counts y, not p
    EXPECT_EQ(key_bitlength(&m), 800U);

    pgp_reset(&m);
    // Curve keys are sized from the curve alone, and no point is stored in m here. The last two
    // rows fix the result for values that name no curve: 0.
    struct {
        pgp_pubkey_alg_t alg;
        pgp_curve_t      curve;
        size_t           bits;
    } curves[] = {{PGP_PKA_ECDH, PGP_CURVE_25519, 255},    {PGP_PKA_EDDSA, PGP_CURVE_ED25519, 255},
                  {PGP_PKA_ECDSA, PGP_CURVE_NIST_P_521, 521}, {PGP_PKA_ECDSA, PGP_CURVE_BP512, 512},
                  {PGP_PKA_SM2, PGP_CURVE_SM2_P_256, 256},    {PGP_PKA_ECDSA, PGP_CURVE_P256K1, 256},
                  {PGP_PKA_ECDH, PGP_CURVE_UNKNOWN, 0},       {PGP_PKA_ECDH, PGP_CURVE_MAX, 0}};
    for (const auto &c : curves) {
        m.alg = c.alg;
        m.ec.curve = c.curve;
        EXPECT_EQ(key_bitlength(&m), c.bits) << (int) c.curve;
    }
    // ElGamal 20 is sized like ElGamal 16, by y
    pgp_key_material_t eg = {};
    eg.alg = PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN;
    eg.eg.y.resize(128);
    EXPECT_EQ(key_bitlength(&eg), 1024U);
    m.alg = PGP_PKA_RESERVED_DH;
    testing::internal::CaptureStderr();
    // An unknown algorithm also gives 0, as an unknown curve does, so callers can't tell the two
    // apart by the return value.
    EXPECT_EQ(key_bitlength(&m), 0U);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(),
                         "Unknown public key alg in key_bitlength"));
    EXPECT_EQ(key_bitlength(NULL), 0U);
}

} // namespace

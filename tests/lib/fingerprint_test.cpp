// Fingerprints, key IDs and key grips: against gpg's own listing of the fixture keys, and the
// encoding rules on hand-made key material.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include "key-fixtures.h"
#include "bytes.h"
#include "fixture-numbers.h"
#include "base/utils.h"
#include "crypto/hash.h"
#include "crypto/key-material.h"
#include "crypto/eddsa.h"
#include "crypto/rng.h"
#include "key/key-signatures.h"
#include <time.h>
#include "peer.h"

namespace {

// Holds one key's identifiers as gpg prints them, in upper-case hex, which is why the tests
// convert their own bytes with to_hex(..., true).
struct ColonsKey {
    std::string keyid, fpr, grip;
};

// pub/sub records in order, each with its fpr and grp lines.
std::vector<ColonsKey>
read_colons(const std::string &name)
{
    std::vector<ColonsKey> keys;
    std::istringstream     in(file_text(data_path("gpg/" + name + ".colons")));
    std::string            line;
    while (std::getline(in, line)) {
        auto f = split_fields(line);
        if (f.empty()) {
            continue;
        }
        // The key ID is the fifth colon-separated field, index 4. The fpr and grp records carry
        // their value in the tenth, index 9, so the size checks come before each access.
        if ((f[0] == "pub" || f[0] == "sub") && f.size() > 4) {
            keys.push_back({f[4], "", ""});
        } else if (f[0] == "fpr" && f.size() > 9 && !keys.empty()) {
            // An fpr or grp line belongs to the pub or sub record last seen. The emptiness check
            // skips such a line if it comes before any key, where back() would be undefined.
            keys.back().fpr = f[9];
        } else if (f[0] == "grp" && f.size() > 9 && !keys.empty()) {
            keys.back().grip = f[9];
        }
    }
    return keys;
}

// The same three identifiers as computed by the library, in the same text form, so they compare
// directly with a ColonsKey.
struct Ids {
    std::string keyid, fpr, grip;
};

// Computes all three identifiers of one key packet. It uses EXPECT and not ASSERT because a fatal
// assertion cannot return from a function with a result; after a failure the caller still gets
// strings, made from the zeroed buffers.
Ids
ids_of(const pgp_key_pkt_t &pkt)
{
    Ids               ids;
    pgp_fingerprint_t fp = {};
    uint8_t           keyid[PGP_KEY_ID_SIZE] = {};
    uint8_t           grip[PGP_KEY_GRIP_SIZE] = {};
    EXPECT_EQ(pgp_fingerprint(&fp, &pkt), VYK_SUCCESS);
    EXPECT_EQ(pgp_keyid(keyid, sizeof(keyid), &pkt), VYK_SUCCESS);
    EXPECT_TRUE(pgp_key_material_grip(&pkt.material, grip));
    // The length comes from the fingerprint itself, 20 bytes or 40 digits for version 4 and 16
    // bytes or 32 digits for version 3.
    ids.fpr = to_hex(fp.fingerprint, fp.length, true);
    ids.keyid = to_hex(keyid, sizeof(keyid), true);
    ids.grip = to_hex(grip, sizeof(grip), true);
    return ids;
}

std::vector<uint8_t>
digest(pgp_hash_alg_t alg, const std::vector<uint8_t> &data)
{
    return digest_of(alg, data.data(), data.size());
}

// Adds the characters without a terminating zero, so text and raw bytes can be mixed in one buffer
// to be hashed.
void
append(std::vector<uint8_t> &buf, const std::string &text)
{
    buf.insert(buf.end(), text.begin(), text.end());
}

// Returns the grip as a vector so that it compares directly with the result of digest(). The SHA-1
// comparisons below need both to have the same size, 20 bytes.
std::vector<uint8_t>
grip_of(const pgp_key_material_t &material)
{
    std::vector<uint8_t> grip(PGP_KEY_GRIP_SIZE);
    EXPECT_TRUE(pgp_key_material_grip(&material, grip.data()));
    return grip;
}

// The parameter is the base name of a fixture, from which the test builds the names of the listing
// and of both key files.
class FingerprintGpg : public ::testing::TestWithParam<const char *> {};

} // namespace

// Every key and subkey of the fixture set, in public and in secret form, has the fingerprint,
// key ID and key grip gpg lists for it.
TEST_P(FingerprintGpg, IdentifiersMatchGpgListing)
{
    const std::string name = GetParam();
    auto              expected = read_colons(name);
    // Expects a primary key and at least one subkey. An empty listing would otherwise leave the
    // loop below with nothing to compare.
    ASSERT_GE(expected.size(), 2u) << name;
    for (const char *form : {"-pub.gpg", "-sec.gpg"}) {
        FixtureKey key;
        ASSERT_TRUE(key.load_file("gpg/" + name + form)) << name << form;
        ASSERT_EQ(key.subkeys.size() + 1, expected.size()) << name << form;
        for (size_t i = 0; i < expected.size(); i++) {
            // The listing puts the primary key first, so entry 0 is the primary and entry i is
            // subkeys[i - 1].
            const pgp_key_pkt_t &pkt = i ? key.subkeys[i - 1].pkt : key.primary;
            Ids                  ids = ids_of(pkt);
            EXPECT_EQ(ids.fpr, expected[i].fpr) << name << form << " key " << i;
            EXPECT_EQ(ids.keyid, expected[i].keyid) << name << form << " key " << i;
            EXPECT_EQ(ids.grip, expected[i].grip) << name << form << " key " << i;
        }
    }
}

// A name added to kFixtureKeys needs three files under gpg/: name.colons, name-pub.gpg and
// name-sec.gpg.
INSTANTIATE_TEST_SUITE_P(AllFixtures, FingerprintGpg, ::testing::ValuesIn(kFixtureKeys));

// A version 4 key built in memory (no body yet) gets the same fingerprint as its parsed form.
TEST(Fingerprint, BuildsBodyForKeyWithoutHashedData)
{
    FixtureKey key;
    ASSERT_TRUE(key.load_file("gpg/p256-sec.gpg"));
    pgp_key_pkt_t copy = {};
    ASSERT_TRUE(copy_key_pkt(&copy, &key.primary, false));
    // The pointer is cleared after the free, so free_key_pkt at the end does not release the same
    // buffer again, and pgp_fingerprint finds no body to hash.
    free(copy.hashed_data);
    copy.hashed_data = NULL;
    copy.hashed_len = 0;
    EXPECT_EQ(ids_of(copy).fpr, ids_of(key.primary).fpr);
    free_key_pkt(&copy);
}

// Old RSA keys: MD5 over the magnitudes of n and e; the key ID is the low 64 bits of n.
TEST(Fingerprint, VersionThreeRsa)
{
    pgp_key_pkt_t pkt = {};
    pkt.tag = PGP_PKT_PUBLIC_KEY;
    pkt.version = PGP_V3;
    pkt.alg = PGP_PKA_RSA;
    pkt.material.alg = PGP_PKA_RSA;
    // n stored with a leading zero byte, which the fingerprint does not include.
    std::vector<uint8_t> n = {0x00, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                              0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    std::vector<uint8_t> e = {0x01, 0x00, 0x01};
    set_mpi(pkt.material.rsa.n, n);
    set_mpi(pkt.material.rsa.e, e);

    // Skips the stored zero byte: 15 bytes of n and 3 of e make the 18 bytes that are hashed.
    std::vector<uint8_t> magnitudes(n.begin() + 1, n.end());
    magnitudes.insert(magnitudes.end(), e.begin(), e.end());
    auto expected = digest(PGP_HASH_MD5, magnitudes);

    pgp_fingerprint_t fp = {};
    ASSERT_EQ(pgp_fingerprint(&fp, &pkt), VYK_SUCCESS);
    ASSERT_EQ(fp.length, 16u);
    EXPECT_EQ(to_hex(fp.fingerprint, 16, true), to_hex(expected.data(), expected.size(), true));

    uint8_t keyid[PGP_KEY_ID_SIZE] = {};
    ASSERT_EQ(pgp_keyid(keyid, sizeof(keyid), &pkt), VYK_SUCCESS);
    // These are the last 8 of the bytes of n, from C8 to CF.
    EXPECT_EQ(to_hex(keyid, 8, true), "C8C9CACBCCCDCECF");
    // A version 4 key ID is the tail of the fingerprint; this makes sure that rule is not applied
    // to a version 3 key.
    EXPECT_NE(to_hex(keyid, 8, true), to_hex(fp.fingerprint + 8, 8, true));

    // Version 2 keys follow the same rule, so changing nothing but the version must give an equal
    // fingerprint.
    pkt.version = PGP_V2;
    pgp_fingerprint_t fp2 = {};
    ASSERT_EQ(pgp_fingerprint(&fp2, &pkt), VYK_SUCCESS);
    EXPECT_TRUE(fingerprint_equal(&fp, &fp2));
}

TEST(Fingerprint, RejectsUnsupportedKeys)
{
    // One case has a version that is not supported, with an otherwise acceptable algorithm; the
    // others have an old version with an algorithm other than RSA.
    struct Case {
        pgp_version_t    version;
        pgp_pubkey_alg_t alg;
        const char *     message;
    } cases[] = {
      {(pgp_version_t) 5, PGP_PKA_RSA, "unsupported key version"},
      {PGP_V3, PGP_PKA_DSA, "bad algorithm"},
      {PGP_V2, PGP_PKA_ELGAMAL, "bad algorithm"},
    };
    for (const auto &c : cases) {
        pgp_key_pkt_t pkt = {};
        pkt.tag = PGP_PKT_PUBLIC_KEY;
        pkt.version = c.version;
        pkt.alg = c.alg;
        pkt.material.alg = c.alg;
        pgp_fingerprint_t fp = {};
        uint8_t           keyid[PGP_KEY_ID_SIZE];
        testing::internal::CaptureStderr();
        EXPECT_EQ(pgp_fingerprint(&fp, &pkt), VYK_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(pgp_keyid(keyid, sizeof(keyid), &pkt), VYK_ERROR_NOT_SUPPORTED);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // A refused key must leave the length at zero, so the result cannot pass for a
        // fingerprint.
        EXPECT_EQ(fp.length, 0u);
    }
}

TEST(Fingerprint, EqualityNeedsEqualLengths)
{
    pgp_fingerprint_t a = {}, b = {};
    for (int i = 0; i < 20; i++) {
        a.fingerprint[i] = b.fingerprint[i] = (uint8_t) i;
    }
    // The first 20 bytes are the same in both, so the length alone makes them differ.
    a.length = 20;
    b.length = 16;
    EXPECT_FALSE(fingerprint_equal(&a, &b));
    b.length = 20;
    EXPECT_TRUE(fingerprint_equal(&a, &b));
    b.fingerprint[19] ^= 1;
    EXPECT_FALSE(fingerprint_equal(&a, &b));
    // Bytes past the length do not count.
    a.length = b.length = 16;
    // Byte 19 still differs here, but only bytes 0 to 15 are compared.
    EXPECT_TRUE(fingerprint_equal(&a, &b));
}

// RSA: n bare, with a 0x00 byte before it only when its top bit is set; stored leading zeros
// do not count.
TEST(KeyGrip, RsaModulusSignByte)
{
    pgp_key_material_t material = {};
    material.alg = PGP_PKA_RSA;
    // The exponent is set but appears in none of the expected digests, since an RSA grip covers
    // the modulus alone.
    set_mpi(material.rsa.e, {0x01, 0x00, 0x01});

    // 0x80 has its top bit set, so one zero byte stays in front. In the next case 0x7F does not,
    // so both stored zeros are dropped.
    set_mpi(material.rsa.n, {0x00, 0x80, 0x11, 0x22});
    EXPECT_EQ(grip_of(material), digest(PGP_HASH_SHA1, {0x00, 0x80, 0x11, 0x22}));
    set_mpi(material.rsa.n, {0x00, 0x00, 0x7F, 0x11, 0x22});
    EXPECT_EQ(grip_of(material), digest(PGP_HASH_SHA1, {0x7F, 0x11, 0x22}));
    // The other RSA identifiers hash the same way.
    material.alg = PGP_PKA_RSA_SIGN_ONLY;
    EXPECT_EQ(grip_of(material), digest(PGP_HASH_SHA1, {0x7F, 0x11, 0x22}));
}

// DSA: named elements with sign padding; a q with its top bit set has written length 21.
TEST(KeyGrip, DsaElementsWithSignPadding)
{
    pgp_key_material_t material = {};
    material.alg = PGP_PKA_DSA;
    std::vector<uint8_t> q(20, 0x11);
    // The top bit is set, so a zero byte goes in front and the 20 bytes of q are written as 21.
    q[0] = 0x9F;
    set_mpi(material.dsa.p, {0x00, 0x7A, 0x01});
    set_mpi(material.dsa.q, q);
    set_mpi(material.dsa.g, {0x02});
    set_mpi(material.dsa.y, {0xFF, 0x03});

    // The elements are written as canonical S-expressions: "(1:p2:" is a name of length 1, p, then
    // a value of length 2 whose raw bytes follow. The lengths count the sign byte, so y, FF 03,
    // becomes 00 FF 03 with length 3.
    std::vector<uint8_t> expected;
    append(expected, "(1:p2:");
    expected.insert(expected.end(), {0x7A, 0x01});
    append(expected, ")(1:q21:");
    expected.push_back(0x00);
    expected.insert(expected.end(), q.begin(), q.end());
    append(expected, ")(1:g1:");
    expected.push_back(0x02);
    append(expected, ")(1:y3:");
    expected.insert(expected.end(), {0x00, 0xFF, 0x03});
    append(expected, ")");
    EXPECT_EQ(grip_of(material), digest(PGP_HASH_SHA1, expected));

    // ElGamal: p, g, y the same way.
    pgp_key_material_t eg = {};
    eg.alg = PGP_PKA_ELGAMAL;
    set_mpi(eg.eg.p, {0x80});
    // Zero has no magnitude bytes at all, so it is written with length 0, as "(1:g0:)".
    set_mpi(eg.eg.g, {0x00});
    set_mpi(eg.eg.y, {0x05});
    std::vector<uint8_t> egexp;
    append(egexp, "(1:p2:");
    egexp.insert(egexp.end(), {0x00, 0x80});
    append(egexp, ")(1:g0:)(1:y1:");
    egexp.push_back(0x05);
    append(egexp, ")");
    EXPECT_EQ(grip_of(eg), digest(PGP_HASH_SHA1, egexp));
}

TEST(KeyGrip, FailsForUnsupportedInput)
{
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    // The numbers in the messages are the enum values of the algorithm or curve. The last two
    // cases name a known curve but leave the public point empty, so they get past the curve lookup
    // and fail on the point.
    struct Case {
        pgp_pubkey_alg_t alg;
        pgp_curve_t      curve;
        const char *     message;
    } cases[] = {
      {PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, PGP_CURVE_UNKNOWN, "unsupported public-key algorithm 20"},
      {PGP_PKA_ECDSA, PGP_CURVE_UNKNOWN, "unknown curve 0"},
      {PGP_PKA_ECDSA, PGP_CURVE_MAX, "unknown curve 11"},
      {PGP_PKA_EDDSA, PGP_CURVE_ED25519, "wrong 25519 p"},
      {PGP_PKA_ECDH, PGP_CURVE_25519, "wrong 25519 p"},
    };
    for (const auto &c : cases) {
        pgp_key_material_t material = {};
        material.alg = c.alg;
        material.ec.curve = c.curve;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pgp_key_material_grip(&material, grip)) << c.message;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// An Ed25519 key whose native public key starts with a zero byte: the grip hashes all 32 bytes,
// as gpg does (checked by importing a key certified here into gpg).
TEST(KeyGrip, Ed25519LeadingZeroMatchesGpg)
{
    VYK_REQUIRE_PEER("gpg");
    rng_t rng = {};
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    pgp_key_pkt_t key = {};
    key.tag = PGP_PKT_SECRET_KEY;
    key.version = PGP_V4;
    // Dated a minute back so that gpg does not see a key made in the future.
    key.creation_time = (uint32_t) time(NULL) - 60;
    key.alg = PGP_PKA_EDDSA;
    key.material.alg = PGP_PKA_EDDSA;
    // About one key in 256 qualifies.
    bool found = false;
    // At one in 256, 20000 tries give about 78 hits on average, so running out of tries is
    // practically impossible.
    for (int i = 0; i < 20000 && !found; i++) {
        ASSERT_EQ(eddsa_generate(&rng, &key.material.ec, 255), VYK_SUCCESS);
        // The stored point has 33 bytes, a prefix byte and then the 32 native ones, so index 1 is
        // the first native byte.
        found = (key.material.ec.p.len() == 33) && !key.material.ec.p.data()[1];
    }
    ASSERT_TRUE(found);
    key.material.secret = true;
    // Has to come after the generation, because the body contains the public key, and before the
    // fingerprint and signature, which are computed over that body.
    ASSERT_TRUE(key_fill_hashed_data(&key));

    std::string      text = "zero <zero@example.org>";
    pgp_userid_pkt_t uid = {};
    uid.tag = PGP_PKT_USER_ID;
    // The packet borrows the buffer of text, so text must outlive it and uid must not be passed to
    // a freeing function; the cleanup below leaves it out.
    uid.uid = (uint8_t *) text.data();
    uid.uid_len = text.size();

    // A self-signature over the user ID; gpg does not accept a user ID on import without a valid
    // one.
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_CERT_POSITIVE;
    sig.palg = PGP_PKA_EDDSA;
    sig.halg = PGP_HASH_SHA256;
    pgp_fingerprint_t fp = {};
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    ASSERT_EQ(pgp_fingerprint(&fp, &key), VYK_SUCCESS);
    ASSERT_EQ(pgp_keyid(keyid, sizeof(keyid), &key), VYK_SUCCESS);
    ASSERT_TRUE(signature_set_creation(&sig, key.creation_time));
    ASSERT_TRUE(signature_set_keyfp(&sig, &fp));
    ASSERT_TRUE(signature_set_keyid(&sig, keyid));
    ASSERT_TRUE(signature_set_key_flags(&sig, PGP_KF_CERTIFY | PGP_KF_SIGN));
    // Everything set above belongs to the signed part, so it must be complete before this call.
    // The hash is then taken over the key, the user ID and that part, and signed last.
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    ASSERT_TRUE(signature_hash_certification(&sig, &key, &uid, &hash));
    ASSERT_EQ(signature_calculate(&sig, &key.material, &hash, &rng), VYK_SUCCESS);

    TempDir    dir;
    pgp_key_pkt_t pub = {};
    ASSERT_TRUE(copy_key_pkt(&pub, &key, true));
    pgp_dest_t dst = {};
    ASSERT_EQ(init_file_dest(&dst, dir.file("key.gpg").c_str(), true), VYK_SUCCESS);
    // The order is fixed by the OpenPGP format: the key, then the user ID, then the signature that
    // binds them.
    EXPECT_TRUE(stream_write_key(&pub, &dst));
    EXPECT_TRUE(stream_write_userid(&uid, &dst));
    EXPECT_TRUE(stream_write_signature(&sig, &dst));
    EXPECT_EQ(dst_finish(&dst), VYK_SUCCESS);
    dst_close(&dst, false);

    // A home directory of its own keeps the user's keyring out of the test and makes the imported
    // key the only one listed.
    std::string gpg = "gpg --homedir '" + dir.path() + "' --batch --no-tty";
    ASSERT_EQ(run_command(gpg + " --import '" + dir.file("key.gpg") + "' 2>/dev/null"), 0);
    std::string listing;
    ASSERT_EQ(run_command(gpg + " --with-colons --with-keygrip --fixed-list-mode --list-keys 2>/dev/null",
                          &listing),
              0);
    // gpg may have started background daemons for this home directory; they are stopped before the
    // directory goes away. The result is ignored because the test does not depend on it.
    run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1");
    std::string gpg_grip;
    std::istringstream in(listing);
    std::string        line;
    while (std::getline(in, line)) {
        auto f = split_fields(line);
        if (f.size() > 9 && f[0] == "grp") {
            // The key has no subkeys, so the first grp record is the one wanted. Without such a
            // record gpg_grip stays empty and the comparison below fails.
            gpg_grip = f[9];
            break;
        }
    }
    EXPECT_EQ(to_hex(grip_of(pub.material).data(), PGP_KEY_GRIP_SIZE, true), gpg_grip);

    free_signature(&sig);
    free_key_pkt(&pub);
    free_key_pkt(&key);
    rng_destroy(&rng);
}

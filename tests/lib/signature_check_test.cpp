// Signature calculation and checking: gpg's key signatures and document signatures, signatures
// made here and accepted by gpg, the time and issuer rules, key-signature checks, and reading
// stand-alone signature sequences.
#include <gtest/gtest.h>
#include <time.h>
#include <zlib.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "key-fixtures.h"
#include "key/key-signatures.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/ec.h"
#include "crypto/eddsa.h"
#include "packet/armor.h"
#include "peer.h"

namespace {

// Makes, checks and alters OpenPGP signatures and compares result codes, flags and log text with
// what is expected. Signatures made by gpg test the checking side; SecretKey makes new ones in a
// fixed order: set the subpackets, fill the hashed data, hash the content, then calculate.
// check_data runs the full check over a document, while tests of key signatures hash key, user ID
// and subkey packets through the library's own functions. Expected failures run with stderr
// captured, and one capture has to end before the next begins. Where later steps need good data, a
// changed byte is restored by the same XOR.
std::vector<uint8_t>
message()
{
    return file_bytes(data_path("gpg/message.txt"));
}

// Text-mode form of data: every line ending as CR LF.
std::vector<uint8_t>
canonical_text(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size(); i++) {
        // A line feed that already follows a carriage return gets no second one, so "a\nb\r\n"
        // becomes "a\r\nb\r\n" and canonical text passes unchanged. The !i test keeps a leading
        // line feed from reading data[-1].
        if ((data[i] == '\n') && (!i || data[i - 1] != '\r')) {
            out.push_back('\r');
        }
        out.push_back(data[i]);
    }
    return out;
}

// Seconds cut to 32 bits, the width of OpenPGP time fields. The clock is read on each call, so two
// calls in one test may differ by a second.
uint32_t
now()
{
    return (uint32_t) time(NULL);
}

// Last byte of the signature value, whatever the algorithm.
uint8_t &
last_value_byte(pgp_signature_t &sig)
{
    // RSA keeps its whole value in s, while the DSA and curve algorithms use r and s, so s is the
    // part they share. A reference is returned so that callers can flip a bit and flip it back; s
    // must not be empty.
    pgp_mpi_t &s = sig.material.s;
    return s.data()[s.len() - 1];
}

// Checks sig by signer over data.
vyk_result_t
check_data(pgp_signature_t *            sig,
           pgp_key_t *                  signer,
           const std::vector<uint8_t> & data,
           pgp_signature_info_t *       out = nullptr)
{
    // Holds the document alone; the check adds the signature's hashed data and trailer itself. For
    // SM2 this plain start lacks the ZA prefix, which Sm2HashesZa uses as a failing case.
    pgp_hash_t hash = {};
    EXPECT_TRUE(pgp_hash_create(&hash, sig->halg));
    // data() of an empty vector may be null, so it is not handed to the hash.
    if (!data.empty()) {
        pgp_hash_add(&hash, data.data(), data.size());
    }
    pgp_signature_info_t sinfo = {};
    sinfo.sig = sig;
    sinfo.signer = signer;
    vyk_result_t ret = signature_check(&sinfo, &hash);
    EXPECT_EQ(hash.handle, nullptr) << "the check releases the hash";
    // Lets a caller look at the flags as well as the result code.
    if (out) {
        *out = sinfo;
    }
    return ret;
}

// Reads the only signature of a file.
bool
read_signature(const std::vector<uint8_t> &bytes, pgp_signature_t *sig)
{
    pgp_source_t src = {};
    if (init_mem_src(&src, bytes.data(), bytes.size(), false)) {
        return false;
    }
    // Parses just the first packet; bytes after it are not looked at.
    bool ok = !stream_parse_signature(&src, sig);
    src_close(&src);
    return ok;
}

// Inflates the raw-deflate or zlib body of gpg's compressed packet and takes the literal data
// and the signature out of it.
bool
unpack_signed_message(const std::vector<uint8_t> &file, std::vector<uint8_t> &literal, pgp_signature_t *sig)
{
    // Old-format tag 8 with indeterminate length: the body runs to the end of the file.
    if ((file.size() < 3) || (file[0] != 0xA3)) {
        return false;
    }
    // The byte after the packet header names the compression. For 1, raw deflate, zlib wants a
    // negative window size because there is no header to read; other values are taken as zlib
    // format.
    int      zalg = file[1];
    z_stream zs = {};
    if (inflateInit2(&zs, zalg == 1 ? -15 : 15) != Z_OK) {
        return false;
    }
    // 64 KiB is the limit for the unpacked content. With Z_FINISH in a single call, a larger
    // message does not reach Z_STREAM_END, so the function returns false instead of handing out
    // cut-off data.
    std::vector<uint8_t> inner(1 << 16);
    // Skips the packet header byte and the algorithm byte.
    zs.next_in = (Bytef *) file.data() + 2;
    zs.avail_in = (uInt)(file.size() - 2);
    zs.next_out = inner.data();
    zs.avail_out = (uInt) inner.size();
    int zret = inflate(&zs, Z_FINISH);
    inner.resize(zs.total_out);
    // Comes before the result is looked at, so that a failed inflate releases its state too.
    inflateEnd(&zs);
    if (zret != Z_STREAM_END) {
        return false;
    }

    pgp_source_t src = {};
    if (init_mem_src(&src, inner.data(), inner.size(), false)) {
        return false;
    }
    // Data and signature are accepted in either order, and other packets, such as the one-pass
    // signature gpg puts before the data, are skipped.
    bool ok = true, have_sig = false, have_lit = false;
    while (ok && !src_eof(&src)) {
        int tag = stream_pkt_type(&src);
        if (tag == PGP_PKT_LITDATA) {
            pgp_packet_body_t body = {};
            ok = !stream_read_packet_body(&src, &body);
            // format, name length, name, 4-byte date, data
            if (ok && (body.len >= 6) && (body.len >= 6u + body.data[1])) {
                // The fixed 6 bytes are format, name length and date; the name adds data[1] more.
                // A name of 3 letters puts the data at offset 9. The length tests above keep both
                // reads inside the body, and a body that is too short leaves have_lit false.
                size_t off = 6u + body.data[1];
                literal.assign(body.data + off, body.data + body.len);
                have_lit = true;
            }
            free_packet_body(&body);
        } else if (tag == PGP_PKT_SIGNATURE) {
            ok = !stream_parse_signature(&src, sig);
            have_sig = ok;
        } else {
            // A tag of 0 or less means there is no packet to skip, so the loop ends with failure.
            ok = (tag > 0) && !stream_skip_packet(&src);
        }
    }
    src_close(&src);
    return ok && have_sig && have_lit;
}

std::vector<uint8_t>
signature_bytes(const pgp_signature_t &sig)
{
    pgp_dest_t dst = {};
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    EXPECT_TRUE(stream_write_signature(&sig, &dst));
    dst_finish(&dst);
    // The memory belongs to dst, so it is copied into out before dst_close discards it.
    const uint8_t *       mem = (const uint8_t *) mem_dest_get_memory(&dst);
    std::vector<uint8_t> out(mem, mem + dst.writeb);
    dst_close(&dst, true);
    return out;
}

std::string
to_string(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A fixture key with its secret primary unlocked (subkeys on request: each unlock runs gpg's
// S2K count, so only what a test needs is unlocked).
struct SecretKey {
    FixtureKey key;
    rng_t      rng{};

    explicit SecretKey(const std::string &name)
    {
        // EXPECT is used because ASSERT cannot return from a constructor; a failed setup is
        // recorded and the test goes on.
        EXPECT_TRUE(rng_init(&rng, RNG_SYSTEM));
        EXPECT_TRUE(key.load_file("gpg/" + name + "-sec.gpg")) << name;
        EXPECT_EQ(decrypt_secret_key(&key.primary, "password"), VYK_SUCCESS) << name;
    }

    pgp_key_pkt_t &
    unlocked_sub(size_t idx)
    {
        // at() turns an index without a subkey into an exception, which fails the test.
        pgp_key_pkt_t &pkt = key.subkeys.at(idx).pkt;
        // The flag shows whether this subkey was decrypted before, so repeated calls pay for the
        // S2K only once.
        if (!pkt.material.secret) {
            EXPECT_EQ(decrypt_secret_key(&pkt, "password"), VYK_SUCCESS);
        }
        return pkt;
    }
    ~SecretKey() { rng_destroy(&rng); }

    // A version 4 signature by signer, its issuer set and its hashed data built.
    pgp_signature_t
    new_sig(const pgp_key_pkt_t &signer, pgp_sig_type_t type, pgp_hash_alg_t halg, uint32_t created)
    {
        pgp_signature_t sig = {};
        sig.version = PGP_V4;
        sig.type = type;
        sig.palg = signer.alg;
        sig.halg = halg;
        // 0 leaves the creation time out altogether; the NO_CREATION case depends on this.
        if (created) {
            EXPECT_TRUE(signature_set_creation(&sig, created));
        }
        pgp_fingerprint_t fp = {};
        uint8_t           keyid[PGP_KEY_ID_SIZE];
        EXPECT_EQ(pgp_fingerprint(&fp, &signer), VYK_SUCCESS);
        EXPECT_EQ(pgp_keyid(keyid, sizeof(keyid), &signer), VYK_SUCCESS);
        EXPECT_TRUE(signature_set_keyfp(&sig, &fp));
        // The key ID lands in the unhashed area, as SelfCertificationByFingerprint asserts, so it
        // can change after signing without breaking the value.
        EXPECT_TRUE(signature_set_keyid(&sig, keyid));
        // The caller owns what the subpackets hold and releases it with free_signature. sign_data
        // and sign_binding fill the hashed data afterwards, so subpackets can still be added or
        // changed until then.
        return sig;
    }

    // Signs data with signer into sig (whose subpackets are set).
    vyk_result_t
    sign_data(pgp_signature_t &sig, const pgp_key_pkt_t &signer, const std::vector<uint8_t> &data)
    {
        // Has to follow the last change of a hashed subpacket, because these bytes are what the
        // signature covers.
        EXPECT_TRUE(signature_fill_hashed_data(&sig));
        pgp_hash_t hash = {};
        // Used in place of a bare pgp_hash_create because for SM2 it also hashes the ZA prefix
        // before any data.
        EXPECT_EQ(signature_init(&signer.material, sig.halg, &hash), VYK_SUCCESS);
        if (!data.empty()) {
            pgp_hash_add(&hash, data.data(), data.size());
        }
        vyk_result_t ret = signature_calculate(&sig, &signer.material, &hash, &rng);
        // Holds for refused signatures too: SigningRules and HashPolicy come through here with
        // failing results.
        EXPECT_EQ(hash.handle, nullptr);
        return ret;
    }

    // Signs the binding of sub to the primary key into sig.
    vyk_result_t
    sign_binding(pgp_signature_t &sig, const pgp_key_pkt_t &signer, const pgp_key_pkt_t &sub)
    {
        EXPECT_TRUE(signature_fill_hashed_data(&sig));
        pgp_hash_t hash = {};
        // The fixture's primary key is hashed first and sub second, whoever signs. The signer is
        // the primary for an ordinary binding or revocation, and the subkey itself for the
        // signature embedded in a signing subkey's binding.
        EXPECT_TRUE(signature_hash_binding(&sig, &key.primary, &sub, &hash));
        return signature_calculate(&sig, &signer.material, &hash, &rng);
    }
};

// The parameter is a fixture name. Each test of this suite runs once per name in kFixtureKeys and
// builds its file names from it.
class SignatureGpg : public ::testing::TestWithParam<const char *> {};

} // namespace

// Every self-certification and subkey binding gpg made validates, and fails once a byte of
// the signed key data or of the signature value changes.
TEST_P(SignatureGpg, KeySignaturesValidate)
{
    const std::string name = GetParam();
    FixtureKey        key;
    ASSERT_TRUE(key.load_file("gpg/" + name + "-pub.gpg"));
    // The signature_check functions take a key object, whose state the time and issuer rules need;
    // signature_validate_certification works from key material alone. Both paths are run on the
    // same signatures.
    KeyObject primary(key.primary);
    ASSERT_FALSE(key.uids.empty());

    for (auto &uid : key.uids) {
        ASSERT_FALSE(uid.sigs.empty());
        for (auto &sig : uid.sigs) {
            pgp_signature_info_t sinfo = {};
            sinfo.sig = &sig;
            sinfo.signer = &primary.key;
            EXPECT_EQ(signature_check_certification(&sinfo, &key.primary, &uid.pkt), VYK_SUCCESS);
            EXPECT_TRUE(sinfo.valid);
            EXPECT_FALSE(sinfo.expired);
            EXPECT_EQ(signature_validate_certification(&sig, &key.primary, &uid.pkt, &key.primary.material),
                      VYK_SUCCESS);

            testing::internal::CaptureStderr();
            // One changed bit keeps the length the same, so only the hashed content differs.
            uid.pkt.uid[0] ^= 0x20;
            EXPECT_EQ(signature_check_certification(&sinfo, &key.primary, &uid.pkt),
                      VYK_ERROR_SIGNATURE_INVALID);
            // sinfo still says valid from the successful check above, so this also shows that a
            // failing check clears the flag.
            EXPECT_FALSE(sinfo.valid);
            uid.pkt.uid[0] ^= 0x20;
            last_value_byte(sig) ^= 0x01;
            EXPECT_NE(signature_validate_certification(&sig, &key.primary, &uid.pkt, &key.primary.material),
                      VYK_SUCCESS);
            last_value_byte(sig) ^= 0x01;
            testing::internal::GetCapturedStderr();
        }
    }

    ASSERT_FALSE(key.subkeys.empty());
    for (auto &sub : key.subkeys) {
        // The use of sigs[0] below depends on each fixture subkey having exactly one binding.
        ASSERT_EQ(sub.sigs.size(), 1u);
        pgp_signature_t &    sig = sub.sigs[0];
        pgp_signature_info_t sinfo = {};
        sinfo.sig = &sig;
        sinfo.signer = &primary.key;
        EXPECT_EQ(signature_check_binding(&sinfo, &key.primary, &sub.pkt), VYK_SUCCESS);
        EXPECT_TRUE(sinfo.valid);
        EXPECT_EQ(signature_validate_binding(&sig, &key.primary, &sub.pkt), VYK_SUCCESS);

        testing::internal::CaptureStderr();
        // Alters the packet bytes that go into the digest, not the parsed key numbers, so the
        // refusal comes from the hash and not from an unusable key.
        sub.pkt.hashed_data[sub.pkt.hashed_len - 1] ^= 0x01;
        EXPECT_EQ(signature_check_binding(&sinfo, &key.primary, &sub.pkt), VYK_ERROR_SIGNATURE_INVALID);
        EXPECT_FALSE(sinfo.valid);
        sub.pkt.hashed_data[sub.pkt.hashed_len - 1] ^= 0x01;
        last_value_byte(sig) ^= 0x01;
        EXPECT_NE(signature_validate_binding(&sig, &key.primary, &sub.pkt), VYK_SUCCESS);
        last_value_byte(sig) ^= 0x01;
        testing::internal::GetCapturedStderr();
    }
}

// gpg's detached, text-mode and attached signatures over message.txt validate when the data is
// hashed here, and fail after one changed byte of data or signature.
TEST_P(SignatureGpg, DocumentSignaturesValidate)
{
    const std::string name = GetParam();
    FixtureKey        key;
    ASSERT_TRUE(key.load_file("gpg/" + name + "-pub.gpg"));
    KeyObject signer(key.primary);

    // A text signature covers lines ending in CR LF, so that case is given the canonical form of
    // the file. The data of the attached case is filled in when the message is unpacked.
    struct Case {
        const char *         kind;
        std::vector<uint8_t> data;
        pgp_signature_t      sig;
    } cases[3] = {{"detached", message(), {}}, {"text", canonical_text(message()), {}}, {"attached", {}, {}}};
    ASSERT_TRUE(read_signature(file_bytes(data_path("gpg/" + name + "-detached.sig")), &cases[0].sig));
    ASSERT_TRUE(read_signature(file_bytes(data_path("gpg/" + name + "-text.sig")), &cases[1].sig));
    ASSERT_TRUE(unpack_signed_message(
      file_bytes(data_path("gpg/" + name + "-signed.gpg")), cases[2].data, &cases[2].sig));
    // The three signatures have to cover the same document; otherwise the attached case would only
    // prove itself consistent.
    EXPECT_EQ(cases[2].data, message());
    EXPECT_EQ(cases[1].sig.type, PGP_SIG_TEXT);

    // gpg signs with the newest signing subkey when there is one (the ed25519 key has one).
    KeyObject *sub_signer = nullptr;
    // Owns one key object per subkey. by and sub_signer only point into these objects, so the
    // vector has to live until the last line of the test.
    std::vector<std::unique_ptr<KeyObject>> subs;
    for (auto &sub : key.subkeys) {
        subs.emplace_back(new KeyObject(sub.pkt));
    }
    for (auto &c : cases) {
        uint8_t keyid[PGP_KEY_ID_SIZE];
        ASSERT_TRUE(signature_get_keyid(&c.sig, keyid));
        // The primary key is the signer unless the issuer key ID of the signature names one of the
        // subkeys.
        KeyObject *by = &signer;
        for (auto &sub : subs) {
            if (!memcmp(sub->key.keyid, keyid, sizeof(keyid))) {
                by = sub_signer = sub.get();
            }
        }
        pgp_signature_info_t sinfo = {};
        EXPECT_EQ(check_data(&c.sig, &by->key, c.data, &sinfo), VYK_SUCCESS) << name << " " << c.kind;
        EXPECT_TRUE(sinfo.valid);
        EXPECT_FALSE(sinfo.expired || sinfo.no_signer);

        testing::internal::CaptureStderr();
        // Changed in a copy, because the checks after this one need the good data again.
        std::vector<uint8_t> changed = c.data;
        changed[changed.size() / 2] ^= 0x01;
        EXPECT_EQ(check_data(&c.sig, &by->key, changed), VYK_ERROR_SIGNATURE_INVALID) << c.kind;
        last_value_byte(c.sig) ^= 0x80;
        EXPECT_EQ(check_data(&c.sig, &by->key, c.data), VYK_ERROR_SIGNATURE_INVALID) << c.kind;
        last_value_byte(c.sig) ^= 0x80;
        // The check feeds the signature's own hashed data into the digest, so a changed byte there
        // fails although the document and the value are intact.
        c.sig.hashed_data[c.sig.hashed_len - 1] ^= 0x01;
        EXPECT_EQ(check_data(&c.sig, &by->key, c.data), VYK_ERROR_SIGNATURE_INVALID) << c.kind;
        c.sig.hashed_data[c.sig.hashed_len - 1] ^= 0x01;
        testing::internal::GetCapturedStderr();
        free_signature(&c.sig);
    }
    // Set when a subkey made at least one of the three signatures, which has to be so for the
    // ed25519 fixture and for no other.
    EXPECT_EQ(sub_signer != nullptr, name == "ed25519");
}

INSTANTIATE_TEST_SUITE_P(AllFixtures, SignatureGpg, ::testing::ValuesIn(kFixtureKeys));

// The ed25519 signing subkey's binding carries a primary-key binding by the subkey, which is
// checked too.
TEST(SignatureBinding, GpgSigningSubkeyNeedsEmbeddedSignature)
{
    FixtureKey key;
    ASSERT_TRUE(key.load_file("gpg/ed25519-pub.gpg"));
    KeyObject primary(key.primary);
    ASSERT_EQ(key.subkeys.size(), 2u);
    // Index 1 is the signing subkey, as the flag test below confirms; index 0 would have no
    // embedded signature to look for.
    auto &           sub = key.subkeys[1];
    pgp_signature_t &sig = sub.sigs[0];
    ASSERT_TRUE(signature_get_key_flags(&sig) & PGP_KF_SIGN);
    // Points into sig and is valid only until the subpacket is removed further down, so each use
    // of it comes before that.
    pgp_sig_subpkt_t *embedded = signature_get_subpkt(&sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    ASSERT_NE(embedded, nullptr);
    // fields.sig is used below and is filled only when the embedded signature was parsed.
    ASSERT_TRUE(embedded->parsed);

    pgp_signature_info_t sinfo = {};
    sinfo.sig = &sig;
    sinfo.signer = &primary.key;
    ASSERT_EQ(signature_check_binding(&sinfo, &key.primary, &sub.pkt), VYK_SUCCESS);

    // A changed byte of the embedded value fails the binding.
    testing::internal::CaptureStderr();
    // Changes the parsed embedded signature and not the outer hashed data, so the outer value
    // still matches and the refusal comes from the check of the embedded one.
    last_value_byte(*embedded->fields.sig) ^= 0x01;
    EXPECT_EQ(signature_check_binding(&sinfo, &key.primary, &sub.pkt), VYK_ERROR_SIGNATURE_INVALID);
    EXPECT_FALSE(sinfo.valid);
    EXPECT_EQ(signature_validate_binding(&sig, &key.primary, &sub.pkt), VYK_ERROR_SIGNATURE_INVALID);
    last_value_byte(*embedded->fields.sig) ^= 0x01;
    testing::internal::GetCapturedStderr();

    // Without the embedded signature the binding is invalid.
    signature_remove_subpkt(&sig, embedded);
    testing::internal::CaptureStderr();
    EXPECT_EQ(signature_check_binding(&sinfo, &key.primary, &sub.pkt), VYK_ERROR_SIGNATURE_INVALID);
    EXPECT_FALSE(sinfo.valid);
    EXPECT_EQ(signature_validate_binding(&sig, &key.primary, &sub.pkt), VYK_ERROR_SIGNATURE_INVALID);
    std::string log = testing::internal::GetCapturedStderr();
    // The result code is the same as for the changed byte above; the log text tells the two causes
    // apart.
    EXPECT_NE(log.find("error! no primary key binding signature"), std::string::npos) << log;
}

// Signatures made here over a file are accepted by gpg.
TEST(SignatureInterop, GpgVerifiesSignaturesMadeHere)
{
    VYK_REQUIRE_PEER("gpg");
    struct Case {
        const char *   name;
        pgp_hash_alg_t halg;
    } cases[] = {{"rsa", PGP_HASH_SHA256},
                 {"p256", PGP_HASH_SHA256},
                 {"ed25519", PGP_HASH_SHA512},
                 {"dsa-elg", PGP_HASH_SHA256}};
    TempDir     dir;
    // The temporary home directory gets the imported keys, so the user's own keyring is neither
    // read nor changed, and batch mode keeps gpg from asking questions.
    std::string gpg = "gpg --homedir '" + dir.path() + "' --batch --no-tty --trust-model always";
    write_file(dir.file("data.txt"), to_string(message()));
    for (const auto &c : cases) {
        ASSERT_EQ(run_command(gpg + " --import '" + data_path(std::string("gpg/") + c.name + "-pub.gpg") +
                              "' 2>/dev/null"),
                  0);
        SecretKey       sec(c.name);
        pgp_signature_t sig = sec.new_sig(sec.key.primary, PGP_SIG_BINARY, c.halg, now() - 1);
        ASSERT_EQ(sec.sign_data(sig, sec.key.primary, message()), VYK_SUCCESS) << c.name;

        // Also accepted here, by the public key.
        KeyObject signer(sec.key.primary);
        EXPECT_EQ(check_data(&sig, &signer.key, message()), VYK_SUCCESS) << c.name;

        std::string sigfile = dir.file(std::string(c.name) + ".sig");
        // Written as bytes of the packet without armor, which gpg accepts for a detached
        // signature.
        write_file(sigfile, to_string(signature_bytes(sig)));
        EXPECT_EQ(run_command(gpg + " --verify '" + sigfile + "' '" + dir.file("data.txt") + "' 2>/dev/null"), 0)
          << c.name;
        // and refused by gpg over other data
        write_file(dir.file("other.txt"), "other data\n");
        // The same signature file was accepted just before, so a non-zero status here means that
        // gpg looked at the content and not that it failed to start.
        EXPECT_NE(run_command(gpg + " --verify '" + sigfile + "' '" + dir.file("other.txt") + "' 2>/dev/null"), 0)
          << c.name;
        free_signature(&sig);
    }
    // gpg may have started background processes for this home directory; they are stopped while
    // the directory still exists.
    run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1");
}

// Time rules, issuer rules and bad input, each on a signature made here by the p256 key.
TEST(SignatureCheck, TimeAndIssuerRules)
{
    SecretKey  sec("p256");
    SecretKey  other("ed25519");
    KeyObject  signer(sec.key.primary);
    KeyObject  wrong(other.key.primary);
    const auto data = message();
    const uint32_t kcreated = sec.key.primary.creation_time;

    enum Setup { NONE, FUTURE, EXPIRED, OLD_UNEXPIRED, NO_CREATION, BEFORE_KEY, AFTER_KEY_EXPIRY,
                 OTHER_FPR, UNTRUSTED, UNTRUSTED_VOUCHED, NO_SIGNER, WRONG_KEY, WRONG_HASH };
    // valid and expired are separate. A signature past its time or from the future still has a
    // valid value but returns the expired code, whereas a broken time or issuer rule clears valid.
    struct Case {
        Setup        setup;
        vyk_result_t result;
        bool         valid, expired;
        const char * message;
    } cases[] = {
      {NONE, VYK_SUCCESS, true, false, nullptr},
      {FUTURE, VYK_ERROR_SIGNATURE_EXPIRED, true, true, "seconds in future"},
      {EXPIRED, VYK_ERROR_SIGNATURE_EXPIRED, true, true, "signature expired"},
      {OLD_UNEXPIRED, VYK_SUCCESS, true, false, nullptr},
      {NO_CREATION, VYK_ERROR_SIGNATURE_INVALID, false, false, "key is newer than signature"},
      {BEFORE_KEY, VYK_ERROR_SIGNATURE_INVALID, false, false, "key is newer than signature"},
      {AFTER_KEY_EXPIRY, VYK_ERROR_SIGNATURE_INVALID, false, false, "signature made after key expiration"},
      {OTHER_FPR, VYK_ERROR_SIGNATURE_INVALID, false, false, "issuer fingerprint doesn't match signer's one"},
      {UNTRUSTED, VYK_ERROR_SIGNATURE_INVALID, false, false, "invalid or untrusted key"},
      {UNTRUSTED_VOUCHED, VYK_SUCCESS, true, false, nullptr},
      {NO_SIGNER, VYK_ERROR_NO_SUITABLE_KEY, false, false, nullptr},
      {WRONG_KEY, VYK_ERROR_SIGNATURE_INVALID, false, false, "do not agree on algorithm type"},
      {WRONG_HASH, VYK_ERROR_SIGNATURE_INVALID, false, false, "wrong lbits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setup);
        // A hundred seconds back leaves room for the EXPIRED case: its period of 10 seconds ended
        // 90 seconds ago.
        uint32_t created = now() - 100;
        if (c.setup == FUTURE) {
            // The check has to run before these 10 seconds have passed.
            created = now() + 10;
        } else if (c.setup == NO_CREATION) {
            // new_sig then writes no creation time, and the check treats the signature as older
            // than the key, hence the message expected in the table.
            created = 0;
        } else if (c.setup == BEFORE_KEY) {
            // One second before the key existed is refused; the next case shows that the same
            // second is accepted.
            created = kcreated - 1;
        } else if (c.setup == OLD_UNEXPIRED) {
            // The period set below is 0xFFFFFFF0. Added in 32 bits it would give kcreated - 16, a
            // moment long past, so this case succeeds only if the sum does not wrap.
            created = kcreated;
        }
        pgp_signature_t sig = sec.new_sig(sec.key.primary, PGP_SIG_BINARY, PGP_HASH_SHA256, created);
        if (c.setup == EXPIRED || c.setup == NO_CREATION) {
            // without a creation time the signature's own expiration never applies
            ASSERT_TRUE(signature_set_expiration(&sig, 10));
        } else if (c.setup == OLD_UNEXPIRED) {
            // a period that would wrap around in 32 bits
            ASSERT_TRUE(signature_set_expiration(&sig, 0xFFFFFFF0u));
        } else if (c.setup == OTHER_FPR) {
            // Replaces the fingerprint from new_sig before signing, so the value is correct and
            // the issuer rule alone causes the refusal.
            ASSERT_TRUE(signature_set_keyfp(&sig, &wrong.key.fingerprint));
        }
        ASSERT_EQ(sec.sign_data(sig, sec.key.primary, data), VYK_SUCCESS);

        pgp_key_t *key = &signer.key;
        // signer is shared by the cases, so its flag and expiration are set afresh each time.
        signer.key.valid = true;
        signer.key.expiration = 0;
        if (c.setup == AFTER_KEY_EXPIRY) {
            // Key expiration counts from key creation: kcreated + (created - kcreated - 1) =
            // created - 1, so the key ended one second before the signature was made.
            signer.key.expiration = created - kcreated - 1;
        } else if (c.setup == UNTRUSTED || c.setup == UNTRUSTED_VOUCHED) {
            signer.key.valid = false;
        } else if (c.setup == NO_SIGNER) {
            key = nullptr;
        } else if (c.setup == WRONG_KEY) {
            key = &wrong.key;
        }

        pgp_hash_t hash = {};
        // A digest from another algorithm starts with other bytes than those kept in lbits, which
        // is the message this case expects.
        ASSERT_TRUE(pgp_hash_create(&hash, c.setup == WRONG_HASH ? PGP_HASH_SHA512 : PGP_HASH_SHA256));
        pgp_hash_add(&hash, data.data(), data.size());
        pgp_signature_info_t sinfo = {};
        sinfo.sig = &sig;
        sinfo.signer = key;
        // The caller vouches for the key, which lets a signer whose own valid flag is false pass.
        // It is the only difference between the two untrusted cases.
        sinfo.signer_valid = c.setup == UNTRUSTED_VOUCHED;
        testing::internal::CaptureStderr();
        EXPECT_EQ(signature_check(&sinfo, &hash), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        // The hash is released on each of these paths, including the one without a signer.
        EXPECT_EQ(hash.handle, nullptr);
        EXPECT_EQ(sinfo.valid, c.valid);
        EXPECT_EQ(sinfo.expired, c.expired);
        EXPECT_EQ(sinfo.no_signer, c.setup == NO_SIGNER);
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        free_signature(&sig);
    }
    signer.key.valid = true;
    signer.key.expiration = 0;
}

// The trailer of version 4 signatures, none for version 3.
TEST(SignatureCheck, HashFinishAddsTrailer)
{
    const std::vector<uint8_t> data = {'a', 'b', 'c'};
    // The version 4 trailer is the version byte, 0xFF and the length of the hashed data as four
    // big-endian bytes: six hashed bytes give 00 00 00 06. A version 3 signature adds only its
    // five bytes.
    struct Case {
        pgp_version_t        version;
        std::vector<uint8_t> hashed;
        std::vector<uint8_t> trailer;
    } cases[] = {
      {PGP_V4, {0x04, 0x00, 0x13, 0x08, 0x00, 0x00}, {0x04, 0xFF, 0x00, 0x00, 0x00, 0x06}},
      {PGP_V3, {0x00, 0x01, 0x02, 0x03, 0x04}, {}},
    };
    for (auto &c : cases) {
        pgp_signature_t sig = {};
        sig.version = c.version;
        // Borrows the vector's memory, so this signature must not go to free_signature.
        sig.hashed_data = c.hashed.data();
        sig.hashed_len = c.hashed.size();

        pgp_hash_t hash = {}, expected = {};
        ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA256));
        ASSERT_TRUE(pgp_hash_create(&expected, PGP_HASH_SHA256));
        pgp_hash_add(&hash, data.data(), data.size());
        // The expected input is laid out in one plain buffer, so the digest to compare with does
        // not depend on the function being tested.
        std::vector<uint8_t> all = data;
        all.insert(all.end(), c.hashed.begin(), c.hashed.end());
        all.insert(all.end(), c.trailer.begin(), c.trailer.end());
        pgp_hash_add(&expected, all.data(), all.size());

        uint8_t got[PGP_MAX_HASH_SIZE], want[PGP_MAX_HASH_SIZE];
        size_t  hlen = 0;
        ASSERT_EQ(signature_hash_finish(&sig, &hash, got, &hlen), VYK_SUCCESS);
        ASSERT_EQ(hlen, 32u);
        ASSERT_EQ(pgp_hash_finish(&expected, want), 32u);
        EXPECT_EQ(0, memcmp(got, want, 32)) << "version " << (int) c.version;
    }
}

// Signing rules: hash size against the curve, secret material, algorithms.
TEST(SignatureCalculate, SigningRules)
{
    SecretKey p256("p256"), p384("p384"), dsa("dsa-elg");
    const auto data = message();
    // The digest has to be at least as long as the curve size: P-256 takes the 32 bytes of
    // SHA-256, P-384 refuses them and takes the 48 bytes of SHA-384.
    struct Case {
        SecretKey *      key;
        bool             subkey;
        pgp_hash_alg_t   halg;
        vyk_result_t     result;
        const char *     message;
    } cases[] = {
      {&p256, false, PGP_HASH_SHA256, VYK_SUCCESS, nullptr},
      {&p384, false, PGP_HASH_SHA256, VYK_ERROR_BAD_PARAMETERS, "Message hash to small"},
      {&p384, false, PGP_HASH_SHA384, VYK_SUCCESS, nullptr},
      {&dsa, true, PGP_HASH_SHA256, VYK_ERROR_GENERIC, "Unsupported algorithm 16"},
    };
    for (const auto &c : cases) {
        // The subkey of dsa-elg is ElGamal, algorithm 16 in OpenPGP, which encrypts but makes no
        // signatures. Its secret is unlocked so that the algorithm, not locked material, is the
        // cause of the refusal.
        const pgp_key_pkt_t &pkt = c.subkey ? c.key->unlocked_sub(0) : c.key->key.primary;
        pgp_signature_t      sig = c.key->new_sig(pkt, PGP_SIG_BINARY, c.halg, now());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.key->sign_data(sig, pkt, data), c.result);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        // The result code for success is 0; only then is there a value to check.
        if (!c.result) {
            KeyObject signer(pkt);
            EXPECT_EQ(check_data(&sig, &signer.key, data), VYK_SUCCESS);
        }
        free_signature(&sig);
    }

    // Public material, no material, and a key of another algorithm.
    pgp_signature_t sig = p256.new_sig(p256.key.primary, PGP_SIG_BINARY, PGP_HASH_SHA256, now());
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    // Clearing the flag on a copy leaves the fixture key able to sign. The secret number itself
    // stays in the copy, so the refusal rests on the flag.
    pgp_key_material_t pub = p256.key.primary.material;
    pub.secret = false;
    // The last entry is DSA material, while the signature was set up for the p256 key's algorithm.
    const pgp_key_material_t *materials[] = {&pub, nullptr, &dsa.key.primary.material};
    const vyk_result_t        results[] = {VYK_ERROR_BAD_PARAMETERS, VYK_ERROR_NULL_POINTER,
                                    VYK_ERROR_BAD_PARAMETERS};
    for (size_t i = 0; i < 3; i++) {
        pgp_hash_t hash = {};
        ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA256));
        testing::internal::CaptureStderr();
        EXPECT_EQ(signature_calculate(&sig, materials[i], &hash, &p256.rng), results[i]) << i;
        testing::internal::GetCapturedStderr();
        // The hash is released even when there is no material at all.
        EXPECT_EQ(hash.handle, nullptr);
    }
    pgp_reset(&pub); // released, wiped
    free_signature(&sig);
}

// SM2: the hash starts with the signer's ZA value, and signing and checking go through the SM2
// primitives; a hash without ZA does not verify, and a key whose ZA cannot be made fails init.
TEST(SignatureCalculate, Sm2HashesZa)
{
    rng_t rng = {};
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    // Built by hand around freshly generated numbers, with just the fields that signing, checking
    // and the ZA value use.
    pgp_key_pkt_t pkt = {};
    pkt.tag = PGP_PKT_SECRET_KEY;
    pkt.version = PGP_V4;
    pkt.alg = PGP_PKA_SM2;
    // A minute back, so that the signature, dated one second back, is newer than the key as the
    // time rules demand.
    pkt.creation_time = now() - 60;
    pkt.material.alg = PGP_PKA_SM2;
    pkt.material.ec.curve = PGP_CURVE_SM2_P_256;
    ASSERT_EQ(ec_generate(&rng, &pkt.material.ec, PGP_PKA_SM2, PGP_CURVE_SM2_P_256), VYK_SUCCESS);
    // Signing refuses material that is not marked secret, as SigningRules shows, so the flag is
    // set once the numbers exist.
    pkt.material.secret = true;

    const auto      data = message();
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_SIG_BINARY;
    sig.palg = PGP_PKA_SM2;
    sig.halg = PGP_HASH_SM3;
    // No issuer is set on this signature. The signer is passed in directly, and the check accepts
    // that.
    ASSERT_TRUE(signature_set_creation(&sig, now() - 1));
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    ASSERT_EQ(signature_init(&pkt.material, PGP_HASH_SM3, &hash), VYK_SUCCESS);
    pgp_hash_add(&hash, data.data(), data.size());
    ASSERT_EQ(signature_calculate(&sig, &pkt.material, &hash, &rng), VYK_SUCCESS);

    KeyObject signer(pkt);
    // signature_calculate released the hash, so the variable can be set up again. The checking
    // side has to start with signature_init too, or the two digests would differ by the ZA prefix.
    ASSERT_EQ(signature_init(&pkt.material, PGP_HASH_SM3, &hash), VYK_SUCCESS);
    pgp_hash_add(&hash, data.data(), data.size());
    pgp_signature_info_t sinfo = {};
    sinfo.sig = &sig;
    sinfo.signer = &signer.key;
    EXPECT_EQ(signature_check(&sinfo, &hash), VYK_SUCCESS);
    EXPECT_TRUE(sinfo.valid);

    // The same data hashed without ZA.
    testing::internal::CaptureStderr();
    // check_data starts from a bare pgp_hash_create, so document, key and signature are all right
    // and only the ZA prefix is absent.
    EXPECT_EQ(check_data(&sig, &signer.key, data), VYK_ERROR_SIGNATURE_INVALID);
    testing::internal::GetCapturedStderr();

    // No point to compute ZA from.
    pgp_key_material_t bad = {};
    bad.alg = PGP_PKA_SM2;
    bad.ec.curve = PGP_CURVE_SM2_P_256;
    testing::internal::CaptureStderr();
    // hash was released by the check above; after this failure it has to be empty again, as the
    // last expectation shows.
    EXPECT_NE(signature_init(&bad, PGP_HASH_SM3, &hash), VYK_SUCCESS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to compute SM2 ZA field"), std::string::npos) << log;
    EXPECT_EQ(hash.handle, nullptr);

    free_signature(&sig);
    free_key_pkt(&pkt);
    rng_destroy(&rng);
}

// Changed lbits are refused before any public-key work; a truncated value does not verify.
TEST(SignatureValidate, RejectsBadValues)
{
    SecretKey  sec("ed25519");
    const auto data = message();
    pgp_signature_t sig = sec.new_sig(sec.key.primary, PGP_SIG_BINARY, PGP_HASH_SHA256, now());
    ASSERT_EQ(sec.sign_data(sig, sec.key.primary, data), VYK_SUCCESS);

    // Makes a new digest on each call, because validating uses it up. sig is captured by
    // reference, so each call sees the changes made to it in between.
    auto validate = [&]() {
        pgp_hash_t hash = {};
        EXPECT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA256));
        pgp_hash_add(&hash, data.data(), data.size());
        testing::internal::CaptureStderr();
        vyk_result_t ret = signature_validate(&sig, &sec.key.primary.material, &hash);
        std::string  log = testing::internal::GetCapturedStderr();
        return std::make_pair(ret, log);
    };
    EXPECT_EQ(validate().first, VYK_SUCCESS);

    // lbits holds the first two bytes of the digest as a quick comparison, so one changed bit
    // there is enough for a refusal although the value is correct.
    sig.lbits[1] ^= 0x01;
    auto res = validate();
    EXPECT_EQ(res.first, VYK_ERROR_SIGNATURE_INVALID);
    EXPECT_NE(res.second.find("wrong lbits"), std::string::npos);
    sig.lbits[1] ^= 0x01;

    // lbits were restored first, so this failure comes from the value itself: half of an Ed25519
    // signature is 32 bytes, and 10 cannot hold it. Nothing is restored afterwards, since the
    // signature is only freed.
    sig.material.s.resize(10);
    EXPECT_EQ(validate().first, VYK_ERROR_SIGNATURE_INVALID);
    free_signature(&sig);
}

// Key signatures made here: expiry of a self-certified key and of a subkey, signing subkeys
// with and without the primary-key binding, and one hashed with another algorithm.
TEST(SignatureBinding, KeySignatureRules)
{
    SecretKey            sec("ed25519");
    KeyObject            primary(sec.key.primary);
    const pgp_key_pkt_t &pkey = sec.key.primary;
    const pgp_key_pkt_t &sub = sec.unlocked_sub(1); // the ed25519 signing subkey
    const uint32_t       created = now() - 100;

    // Certification whose key expiration has passed: valid, but the key is expired.
    {
        pgp_signature_t cert = sec.new_sig(pkey, PGP_CERT_POSITIVE, PGP_HASH_SHA256, created);
        const uint32_t t = now();
        // The period counts from key creation: creation_time + (t - creation_time - 50) = t - 50,
        // so the key ran out 50 seconds ago.
        ASSERT_TRUE(signature_set_key_expiration(&cert, t - pkey.creation_time - 50));
        ASSERT_TRUE(signature_fill_hashed_data(&cert));
        pgp_hash_t hash = {};
        ASSERT_TRUE(signature_hash_certification(&cert, &pkey, &sec.key.uids[0].pkt, &hash));
        ASSERT_EQ(signature_calculate(&cert, &pkey.material, &hash, &sec.rng), VYK_SUCCESS);
        pgp_signature_info_t sinfo = {};
        sinfo.sig = &cert;
        sinfo.signer = &primary.key;
        ASSERT_TRUE(vyk_set_debug("key-signatures.cpp")); // an expired key is a debug trace
        testing::internal::CaptureStderr();
        // Success with expired set: the certification is good and what it says is that the key's
        // time is over.
        EXPECT_EQ(signature_check_certification(&sinfo, &pkey, &sec.key.uids[0].pkt), VYK_SUCCESS);
        std::string log = testing::internal::GetCapturedStderr();
        vyk_clear_debug();
        EXPECT_TRUE(sinfo.valid);
        EXPECT_TRUE(sinfo.expired);
        EXPECT_NE(log.find("key expired 5"), std::string::npos) << log; // 50, or 51 past a tick
        free_signature(&cert);
    }

    // valid follows from the signature and its embedded one, expired from the time alone. An
    // expired subkey therefore still gives success, and the last case is refused for its absent
    // embedded signature while expired is set as well.
    struct Case {
        const char *   what;
        bool           sign_flag;
        bool           embed;
        pgp_hash_alg_t embedded_halg;
        uint32_t       key_expiry; // seconds after subkey creation; 0 = none
        vyk_result_t   result;
        bool           valid, expired;
    } cases[] = {
      {"encryption binding", false, false, PGP_HASH_SHA256, 0, VYK_SUCCESS, true, false},
      {"signing, no embedded", true, false, PGP_HASH_SHA256, 0, VYK_ERROR_SIGNATURE_INVALID, false, false},
      {"signing, embedded", true, true, PGP_HASH_SHA256, 0, VYK_SUCCESS, true, false},
      {"signing, embedded SHA-512", true, true, PGP_HASH_SHA512, 0, VYK_SUCCESS, true, false},
      {"expired subkey", true, true, PGP_HASH_SHA256, 10, VYK_SUCCESS, true, true},
      {"expired subkey, no embedded", true, false, PGP_HASH_SHA256, 10, VYK_ERROR_SIGNATURE_INVALID, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pgp_signature_t binding = sec.new_sig(pkey, PGP_SIG_SUBKEY, PGP_HASH_SHA256, created);
        // The signing flag is what makes an embedded signature necessary; the encryption case
        // passes without one.
        ASSERT_TRUE(signature_set_key_flags(&binding, c.sign_flag ? PGP_KF_SIGN : PGP_KF_ENCRYPT));
        if (c.key_expiry) {
            ASSERT_TRUE(signature_set_key_expiration(&binding, c.key_expiry));
        }
        if (c.embed) {
            // Made and signed first, because it becomes a subpacket of the binding and has to be
            // in place when the binding is signed.
            pgp_signature_t back = sec.new_sig(sub, PGP_SIG_PRIMARY, c.embedded_halg, created);
            // The subkey is both the signer and the bound key: with this signature it confirms
            // that it belongs to the primary key.
            ASSERT_EQ(sec.sign_binding(back, sub, sub), VYK_SUCCESS);
            ASSERT_TRUE(signature_set_embedded_sig(&binding, &back));
            // The binding is signed and checked after this, so it holds its own copy of the
            // embedded signature.
            free_signature(&back);
        }
        ASSERT_EQ(sec.sign_binding(binding, pkey, sub), VYK_SUCCESS);

        pgp_signature_info_t sinfo = {};
        sinfo.sig = &binding;
        sinfo.signer = &primary.key;
        testing::internal::CaptureStderr();
        EXPECT_EQ(signature_check_binding(&sinfo, &pkey, &sub), c.result);
        EXPECT_EQ(sinfo.valid, c.valid);
        EXPECT_EQ(sinfo.expired, c.expired);
        // Validation ignores expiry, so its result follows the valid column and not the expired
        // one.
        EXPECT_EQ(signature_validate_binding(&binding, &pkey, &sub),
                  c.valid ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID);
        testing::internal::GetCapturedStderr();
        free_signature(&binding);
    }

    // Direct-key and subkey revocation signatures.
    pgp_signature_t direct = sec.new_sig(pkey, PGP_SIG_DIRECT, PGP_HASH_SHA256, created);
    ASSERT_TRUE(signature_fill_hashed_data(&direct));
    pgp_hash_t hash = {};
    ASSERT_TRUE(signature_hash_direct(&direct, &pkey, &hash));
    ASSERT_EQ(signature_calculate(&direct, &pkey.material, &hash, &sec.rng), VYK_SUCCESS);
    pgp_signature_info_t sinfo = {};
    sinfo.sig = &direct;
    sinfo.signer = &primary.key;
    EXPECT_EQ(signature_check_direct(&sinfo, &pkey), VYK_SUCCESS);
    EXPECT_EQ(signature_validate_direct(&direct, &pkey, &pkey.material), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    // The same signature presented for another key packet: the subkey's bytes give a different
    // digest.
    EXPECT_EQ(signature_check_direct(&sinfo, &sub), VYK_ERROR_SIGNATURE_INVALID);
    testing::internal::GetCapturedStderr();
    free_signature(&direct);

    pgp_signature_t rev = sec.new_sig(pkey, PGP_SIG_REV_SUBKEY, PGP_HASH_SHA256, created);
    ASSERT_EQ(sec.sign_binding(rev, pkey, sub), VYK_SUCCESS);
    // Only the signature is exchanged; the signer is still the primary key, which makes the
    // revocation.
    sinfo.sig = &rev;
    EXPECT_EQ(signature_check_subkey_revocation(&sinfo, &pkey, &sub), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    // The revocation was made for the subkey at index 1 and must not count for the one at index 0.
    EXPECT_EQ(signature_check_subkey_revocation(&sinfo, &pkey, &sec.key.subkeys[0].pkt),
              VYK_ERROR_SIGNATURE_INVALID);
    testing::internal::GetCapturedStderr();
    free_signature(&rev);
}

// Stand-alone signature sequences: binary, armored blocks back to back, foreign packets,
// truncated data.
TEST(SignatureSequence, ReadsSignaturePackets)
{
    auto rsa = file_bytes(data_path("gpg/rsa-detached.sig"));
    auto p256 = file_bytes(data_path("gpg/p256-text.sig"));
    auto armored = file_bytes(data_path("armor/detached.asc"));

    // Returns the result together with the log. On success the caller owns the list in sigs and
    // destroys it; the failing cases below expect sigs to be null.
    auto read = [](const std::vector<uint8_t> &bytes, list *sigs) {
        pgp_source_t src = {};
        EXPECT_EQ(init_mem_src(&src, bytes.data(), bytes.size(), false), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        vyk_result_t ret = process_pgp_signatures(&src, sigs);
        std::string  log = testing::internal::GetCapturedStderr();
        src_close(&src);
        return std::make_pair(ret, log);
    };

    // Binary signatures need no separator: two packets one after the other are already a sequence.
    std::vector<uint8_t> two = rsa;
    two.insert(two.end(), p256.begin(), p256.end());
    list sigs = NULL;
    ASSERT_EQ(read(two, &sigs).first, VYK_SUCCESS);
    ASSERT_EQ(list_length(sigs), 2u);
    // The list keeps the order of the input: the RSA signature first, the p256 text signature
    // last.
    EXPECT_EQ(((pgp_signature_t *) list_front(sigs))->palg, PGP_PKA_RSA);
    EXPECT_EQ(((pgp_signature_t *) list_back(sigs))->type, PGP_SIG_TEXT);
    // Has to happen before the next read, which fills the same variable.
    signature_list_destroy(&sigs);

    std::vector<uint8_t> blocks = armored;
    // Makes sure that the header of the second block starts on a line of its own.
    blocks.push_back('\n');
    blocks.insert(blocks.end(), armored.begin(), armored.end());
    ASSERT_EQ(read(blocks, &sigs).first, VYK_SUCCESS);
    EXPECT_EQ(list_length(sigs), 2u);
    signature_list_destroy(&sigs);

    // A user ID packet among the signatures.
    std::vector<uint8_t> withuid = rsa;
    // 0xB4 is 1011 0100 in binary: old packet format, tag 13, one length byte. The length 0x02 and
    // the two letters follow, so the packet itself is well formed and only its tag is out of
    // place.
    for (uint8_t b : {0xB4, 0x02, 0x69, 0x64}) { // tag 13, "id"
        withuid.push_back(b);
    }
    auto res = read(withuid, &sigs);
    EXPECT_EQ(res.first, VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(res.second.find("wrong signature tag: 13"), std::string::npos) << res.second;
    // The RSA signature before the foreign packet was read without trouble, yet it is not handed
    // out: a sequence is returned whole or not at all.
    EXPECT_EQ(sigs, nullptr);

    // An armored block whose checksum does not match is a failure, not a shorter sequence.
    std::string badcrc = to_string(armored);
    size_t      crc = badcrc.find("\n=");
    ASSERT_NE(crc, std::string::npos);
    // find gives the position of the line break, so crc + 1 is the equals sign and crc + 2 the
    // first checksum character. It is swapped for another base64 letter, which keeps the line
    // readable while its value no longer matches.
    badcrc[crc + 2] = badcrc[crc + 2] == 'A' ? 'B' : 'A';
    EXPECT_NE(read(std::vector<uint8_t>(badcrc.begin(), badcrc.end()), &sigs).first, VYK_SUCCESS);
    EXPECT_EQ(sigs, nullptr);

    // Truncated second signature.
    std::vector<uint8_t> truncated = rsa;
    // The header of the second packet promises 5 bytes more than there are. The complete first
    // signature must not be returned alone.
    truncated.insert(truncated.end(), p256.begin(), p256.end() - 5);
    EXPECT_NE(read(truncated, &sigs).first, VYK_SUCCESS);
    EXPECT_EQ(sigs, nullptr);
}

// Each key-signature check accepts only its own signature types. A document signature (0x00)
// over bytes laid out as a key and user ID, or as a primary key and subkey, hashes exactly like
// a certification or a binding; it must still be refused as one.
TEST(SignatureBinding, ChecksAcceptOnlyTheirOwnTypes)
{
    SecretKey               sec("ed25519");
    KeyObject               primary(sec.key.primary);
    const pgp_key_pkt_t &   pkey = sec.key.primary;
    const pgp_key_pkt_t &   sub = sec.key.subkeys.at(1).pkt;
    const pgp_userid_pkt_t &uid = sec.key.uids.at(0).pkt;
    const uint32_t          created = now() - 100;

    enum Kind { CERT, BINDING, DIRECT, SUBKEY_REVOCATION };
    // name appears in the trace and also in the log text expected on refusal, so it has to match
    // the wording of the library.
    struct Check {
        Kind                        kind;
        const char *                name;
        std::vector<pgp_sig_type_t> accepted;
    } checks[] = {
      {CERT, "certification",
       {PGP_CERT_GENERIC, PGP_CERT_PERSONA, PGP_CERT_CASUAL, PGP_CERT_POSITIVE, PGP_SIG_REV_CERT}},
      {BINDING, "subkey binding", {PGP_SIG_SUBKEY}},
      {DIRECT, "direct-key", {PGP_SIG_DIRECT, PGP_SIG_REV_KEY}},
      {SUBKEY_REVOCATION, "subkey revocation", {PGP_SIG_REV_SUBKEY}},
    };
    // Each type is tried against each check: 15 types and 4 checks make 60 signatures, of which
    // the accepted lists let 9 pass.
    const pgp_sig_type_t types[] = {PGP_SIG_BINARY,   PGP_SIG_TEXT,      PGP_SIG_STANDALONE,
                                    PGP_CERT_GENERIC, PGP_CERT_PERSONA,  PGP_CERT_CASUAL,
                                    PGP_CERT_POSITIVE, PGP_SIG_SUBKEY,   PGP_SIG_PRIMARY,
                                    PGP_SIG_DIRECT,   PGP_SIG_REV_KEY,   PGP_SIG_REV_SUBKEY,
                                    PGP_SIG_REV_CERT, PGP_SIG_TIMESTAMP, PGP_SIG_3RD_PARTY};
    for (const auto &check : checks) {
        for (pgp_sig_type_t type : types) {
            SCOPED_TRACE(std::string(check.name) + " check, type " + std::to_string((int) type));
            const bool      own = std::find(check.accepted.begin(), check.accepted.end(), type) !=
                                  check.accepted.end();
            // No key flags are set, so the binding check does not ask for an embedded signature
            // although sub is the signing subkey.
            pgp_signature_t sig = sec.new_sig(pkey, type, PGP_HASH_SHA256, created);
            ASSERT_TRUE(signature_fill_hashed_data(&sig));
            pgp_hash_t hash = {};
            // Hashes exactly what the check of this kind will hash, whatever the type says. The
            // value is therefore always correct, and a refusal can come only from the type.
            bool       hashed = check.kind == CERT ?
                                  signature_hash_certification(&sig, &pkey, &uid, &hash) :
                                check.kind == DIRECT ? signature_hash_direct(&sig, &pkey, &hash) :
                                                       signature_hash_binding(&sig, &pkey, &sub, &hash);
            ASSERT_TRUE(hashed);
            ASSERT_EQ(signature_calculate(&sig, &pkey.material, &hash, &sec.rng), VYK_SUCCESS);

            pgp_signature_info_t sinfo = {};
            sinfo.sig = &sig;
            sinfo.signer = &primary.key;
            // Check and validate have to agree on the type, so that neither path lets a foreign
            // signature through.
            const vyk_result_t want = own ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID;
            testing::internal::CaptureStderr();
            switch (check.kind) {
            case CERT:
                EXPECT_EQ(signature_check_certification(&sinfo, &pkey, &uid), want);
                EXPECT_EQ(signature_validate_certification(&sig, &pkey, &uid, &pkey.material), want);
                break;
            case BINDING:
                EXPECT_EQ(signature_check_binding(&sinfo, &pkey, &sub), want);
                EXPECT_EQ(signature_validate_binding(&sig, &pkey, &sub), want);
                break;
            case DIRECT:
                EXPECT_EQ(signature_check_direct(&sinfo, &pkey), want);
                EXPECT_EQ(signature_validate_direct(&sig, &pkey, &pkey.material), want);
                break;
            case SUBKEY_REVOCATION:
                EXPECT_EQ(signature_check_subkey_revocation(&sinfo, &pkey, &sub), want);
                break;
            }
            std::string log = testing::internal::GetCapturedStderr();
            // An accepted type has to set the flag and a refused one has to leave it false, not
            // just change the result code.
            EXPECT_EQ(sinfo.valid, own);
            if (!own) {
                EXPECT_NE(log.find(std::string("is not a ") + check.name), std::string::npos) << log;
            }
            free_signature(&sig);
        }
    }
}

// Whether a certification is a self-certification (and so says when the key expires) is
// decided by fingerprints, not by the issuer key ID that gpg writes to the unhashed area:
// zeroing those bytes leaves an expired key expired.
TEST(SignatureBinding, SelfCertificationByFingerprint)
{
    SecretKey               sec("ed25519");
    KeyObject               primary(sec.key.primary);
    const pgp_key_pkt_t &   pkey = sec.key.primary;
    const pgp_userid_pkt_t &uid = sec.key.uids.at(0).pkt;

    pgp_signature_t cert = sec.new_sig(pkey, PGP_CERT_POSITIVE, PGP_HASH_SHA256, now() - 100);
    // Puts the end of the key's life 50 seconds back, as in KeySignatureRules, so that there is an
    // expiration to be noticed.
    ASSERT_TRUE(signature_set_key_expiration(&cert, now() - pkey.creation_time - 50));
    ASSERT_TRUE(signature_fill_hashed_data(&cert));
    pgp_hash_t hash = {};
    ASSERT_TRUE(signature_hash_certification(&cert, &pkey, &uid, &hash));
    ASSERT_EQ(signature_calculate(&cert, &pkey.material, &hash, &sec.rng), VYK_SUCCESS);

    pgp_sig_subpkt_t *issuer = signature_get_subpkt(&cert, PGP_SIG_SUBPKT_ISSUER_KEY_ID);
    ASSERT_NE(issuer, nullptr);
    // The signature does not cover unhashed subpackets, so the change below leaves its value
    // correct.
    ASSERT_FALSE(issuer->hashed);
    // Only the key ID is wiped, with its length kept; the issuer fingerprint that new_sig set
    // stays as it was.
    memset(issuer->data, 0, issuer->len);

    pgp_signature_info_t sinfo = {};
    sinfo.sig = &cert;
    sinfo.signer = &primary.key;
    testing::internal::CaptureStderr();
    EXPECT_EQ(signature_check_certification(&sinfo, &pkey, &uid), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sinfo.valid);
    // The expiration is taken from self-certifications, so this flag shows that the certification
    // was still recognised as the key's own.
    EXPECT_TRUE(sinfo.expired);
    free_signature(&cert);
}

// Hash policy: MD5 and the armor checksum CRC-24 neither sign nor verify (a 3-byte CRC makes a
// second document with the same signature a matter of fixing 3 bytes); SHA-1 still works but
// the check result says it is weak.
TEST(SignatureCheck, HashPolicy)
{
    SecretKey            sec("ed25519");
    const pgp_key_pkt_t &pkey = sec.key.primary;
    KeyObject            signer(pkey);
    const auto           data = message();
    // sign is the result of making the signature and check that of checking it. SHA-1 is the one
    // row where they part: it can be made, but a document signature dated now is refused.
    struct Case {
        pgp_hash_alg_t halg;
        vyk_result_t   sign, check;
        bool           weak;
    } cases[] = {
      {PGP_HASH_MD5, VYK_ERROR_NOT_SUPPORTED, VYK_ERROR_SIGNATURE_INVALID, false},
      {PGP_HASH_CRC24, VYK_ERROR_NOT_SUPPORTED, VYK_ERROR_SIGNATURE_INVALID, false},
      // made now, long after the cut-off for document signatures
      {PGP_HASH_SHA1, VYK_SUCCESS, VYK_ERROR_SIGNATURE_INVALID, true},
      {PGP_HASH_SHA256, VYK_SUCCESS, VYK_SUCCESS, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(pgp_show_hash_alg(c.halg));
        pgp_signature_t sig = sec.new_sig(pkey, PGP_SIG_BINARY, c.halg, now() - 10);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sec.sign_data(sig, pkey, data), c.sign);
        std::string log = testing::internal::GetCapturedStderr();
        // Non-zero means that signing was refused, so sig has no value yet.
        if (c.sign) {
            EXPECT_NE(log.find("is not accepted for signatures"), std::string::npos) << log;
            // A value made over this digest anyway, as another program might have: refused.
            pgp_hash_t hash = {};
            // Repeats by hand what signing does. The hashed data is already in place, because
            // sign_data fills it before the refusal.
            ASSERT_TRUE(pgp_hash_create(&hash, c.halg));
            pgp_hash_add(&hash, data.data(), data.size());
            uint8_t hval[PGP_MAX_HASH_SIZE];
            size_t  hlen = 0;
            ASSERT_EQ(signature_hash_finish(&sig, &hash, hval, &hlen), VYK_SUCCESS);
            // The bare EdDSA primitive is called directly and signs whatever digest it gets,
            // without applying the hash policy.
            ASSERT_EQ(eddsa_sign(&sec.rng, &sig.material, hval, hlen, &pkey.material.ec),
                      VYK_SUCCESS);
            // lbits have to be the first two bytes of the digest; otherwise the check could refuse
            // the signature for them, and the hash policy would go untested.
            memcpy(sig.lbits, hval, 2);
        }
        pgp_signature_info_t sinfo = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_data(&sig, &signer.key, data, &sinfo), c.check);
        testing::internal::GetCapturedStderr();
        // Success is 0, so the negation gives the flag expected for each row.
        EXPECT_EQ(sinfo.valid, !c.check);
        // Set for SHA-1 only; MD5 and CRC-24 are refused without being reported as weak.
        EXPECT_EQ(sinfo.weak_hash, c.weak);
        free_signature(&sig);
    }
}

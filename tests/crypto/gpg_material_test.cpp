// Key material that gpg generated works with our algorithms: every primary key and subkey of the
// gpg fixtures validates in public and decrypted secret form, signatures made with the secret
// keys verify with the numbers of the exported public keys, and values encrypted to the public
// subkeys decrypt with the secret ones.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "crypto/key-material.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "crypto/ecdsa.h"
#include "crypto/eddsa.h"
#include "crypto/ecdh.h"
#include "packet/fingerprint.h"
#include "bytes.h"
#include "fixture-numbers.h"
#include "test-packets.h"
#include "test-rng.h"
#include "test-utils.h"

namespace {

// Key packets are held by pointer: the numbers are large.
typedef std::unique_ptr<KeyPkt> KeyPtr;

// What gpg says about one key: algorithm, capabilities of the key itself, fingerprint.
struct ColonKey {
    // Taken from the fourth field of the record and compared with the algorithm of the parsed
    // packet in SetUp.
    int         alg;
    std::string caps;
    // Empty until the fpr record that follows the key record has been read.
    std::string fpr;
};

// An fpr record names no key, so it goes to the last key pushed, and only while that key has no
// fingerprint yet; a second one is ignored. The keys keep the order of the listing, because SetUp
// pairs them with the packets by index.
std::vector<ColonKey>
colon_keys(const std::string &name)
{
    std::vector<ColonKey> res;
    for (const std::vector<std::string> &f : gpg_colon_records(name)) {
        // The size test covers the capabilities in f[11] and with them f[3]. A shorter record is
        // dropped and shows up later as a wrong count.
        if ((f[0] == "pub" || f[0] == "sub") && f.size() > 11) {
            std::string caps;
            // upper-case letters are the capabilities of the whole key, not of this packet
            std::copy_if(f[11].begin(), f[11].end(), std::back_inserter(caps), ::islower);
            res.push_back({std::stoi(f[3]), caps, ""});
        } else if (f[0] == "fpr" && f.size() > 9 && !res.empty() && res.back().fpr.empty()) {
            res.back().fpr = f[9];
        }
    }
    return res;
}

// Every key packet (primary key and subkeys) of a gpg export, in order.
std::vector<KeyPtr>
key_packets(const std::string &file)
{
    std::vector<KeyPtr> keys;
    MemSource           mem(file_bytes(data_path(file)));
    EXPECT_FALSE(mem.data.empty()) << file;
    // Points into mem, which therefore has to live for as long as packets are read.
    pgp_source_t *src = &mem.src;
    int           tag;
    // A positive tag is a packet and 0 the end of the data. The check after the loop fails on
    // anything else: a negative tag for a broken header, or a positive one left over when a key
    // did not parse.
    while ((tag = stream_pkt_type(src)) > 0) {
        // Other packets of the export have to be skipped explicitly, so that the next round starts
        // at a packet header.
        if (!is_key_pkt(tag)) {
            EXPECT_EQ(stream_skip_packet(src), VYK_SUCCESS);
            continue;
        }
        KeyPtr key(new KeyPkt);
        vyk_result_t ret = stream_parse_key(src, &key->pkt);
        EXPECT_EQ(ret, VYK_SUCCESS) << file << " packet " << keys.size();
        if (ret) {
            break;
        }
        keys.push_back(std::move(key));
    }
    EXPECT_EQ(tag, 0) << file;
    return keys;
}

// Flips one bit in the middle, for example of byte 16 of 32. With more than one byte the index is
// at least 1, so the first byte, and with it the length of the number, stays the same. A second
// call restores the value. Callers wrap the first call in ASSERT_NO_FATAL_FAILURE, because an
// ASSERT in here only leaves this function.
void
flip_byte(pgp_mpi_t &val)
{
    ASSERT_GT(val.len(), 1u);
    val.data()[val.len() / 2] ^= 0x01;
}

// What each key of a fixture is: algorithm, curve and whether it signs or encrypts.
struct KeyKind {
    pgp_pubkey_alg_t alg;
    // PGP_CURVE_UNKNOWN marks an algorithm without a curve, for which SetUp skips the curve check.
    pgp_curve_t      curve;
    char             use; // 's' or 'e'
};

// The array is sized for the largest fixture, ed25519 with its third key. Only the first count
// entries are meaningful; the rest are zero-initialised and must not be read as keys.
struct MaterialCase {
    const char *name;
    KeyKind     keys[3];
    size_t      count;
};

// gtest finds this function by argument-dependent lookup and prints the name in failure messages,
// where it would otherwise dump the bytes of the struct.
void
PrintTo(const MaterialCase &c, std::ostream *os)
{
    *os << c.name;
}

// The keys of a row stand in the order of the packets in the export, since they are matched by
// index. The name is also the stem of the file names under gpg/.
const MaterialCase cases[] = {
  {"rsa", {{PGP_PKA_RSA, PGP_CURVE_UNKNOWN, 's'}, {PGP_PKA_RSA, PGP_CURVE_UNKNOWN, 'e'}}, 2},
  {"dsa-elg", {{PGP_PKA_DSA, PGP_CURVE_UNKNOWN, 's'}, {PGP_PKA_ELGAMAL, PGP_CURVE_UNKNOWN, 'e'}}, 2},
  {"p256", {{PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256, 's'}, {PGP_PKA_ECDH, PGP_CURVE_NIST_P_256, 'e'}}, 2},
  {"p384", {{PGP_PKA_ECDSA, PGP_CURVE_NIST_P_384, 's'}, {PGP_PKA_ECDH, PGP_CURVE_NIST_P_384, 'e'}}, 2},
  {"p521", {{PGP_PKA_ECDSA, PGP_CURVE_NIST_P_521, 's'}, {PGP_PKA_ECDH, PGP_CURVE_NIST_P_521, 'e'}}, 2},
  {"bp256", {{PGP_PKA_ECDSA, PGP_CURVE_BP256, 's'}, {PGP_PKA_ECDH, PGP_CURVE_BP256, 'e'}}, 2},
  {"bp384", {{PGP_PKA_ECDSA, PGP_CURVE_BP384, 's'}, {PGP_PKA_ECDH, PGP_CURVE_BP384, 'e'}}, 2},
  {"bp512", {{PGP_PKA_ECDSA, PGP_CURVE_BP512, 's'}, {PGP_PKA_ECDH, PGP_CURVE_BP512, 'e'}}, 2},
  {"k256", {{PGP_PKA_ECDSA, PGP_CURVE_P256K1, 's'}, {PGP_PKA_ECDH, PGP_CURVE_P256K1, 'e'}}, 2},
  {"ed25519",
   {{PGP_PKA_EDDSA, PGP_CURVE_ED25519, 's'},
    {PGP_PKA_ECDH, PGP_CURVE_25519, 'e'},
    {PGP_PKA_EDDSA, PGP_CURVE_ED25519, 's'}},
   3},
};

// Public and secret packets of one fixture, checked against gpg's listing and the case table.
class GpgMaterial : public testing::TestWithParam<MaterialCase> {
  protected:
    void
    SetUp() override
    {
        const MaterialCase &c = GetParam();
        name_ = c.name;
        pub_ = key_packets("gpg/" + name_ + "-pub.gpg");
        sec_ = key_packets("gpg/" + name_ + "-sec.gpg");
        std::vector<ColonKey> gpg = colon_keys(name_);
        // The listing, the public packets and the secret packets run in parallel by index from
        // here on, so all three lengths are settled before the first element is read.
        ASSERT_EQ(gpg.size(), c.count);
        ASSERT_EQ(pub_.size(), c.count);
        ASSERT_EQ(sec_.size(), c.count);
        for (size_t i = 0; i < c.count; i++) {
            SCOPED_TRACE(i);
            const pgp_key_pkt_t &pk = pub_[i]->pkt;
            ASSERT_TRUE(is_public_key_pkt(pk.tag));
            ASSERT_TRUE(is_secret_key_pkt(sec_[i]->pkt.tag));
            ASSERT_EQ(pk.alg, c.keys[i].alg);
            ASSERT_EQ((int) pk.alg, gpg[i].alg);
            // The helpers below choose the algorithm by the material's own field, so it has to
            // agree with that of the packet.
            ASSERT_EQ(pk.material.alg, pk.alg);
            if (c.keys[i].curve != PGP_CURVE_UNKNOWN) {
                ASSERT_EQ(pk.material.ec.curve, c.keys[i].curve);
            }
            // The use has to be among the capabilities but need not be the only one: a key listed
            // with sc still counts as a signing key.
            ASSERT_NE(gpg[i].caps.find(c.keys[i].use), std::string::npos) << gpg[i].caps;
            // the fingerprint, which ECDH binds into its key derivation, is the one gpg shows
            pgp_fingerprint_t fp = {};
            ASSERT_EQ(pgp_fingerprint(&fp, &pk), VYK_SUCCESS);
            ASSERT_EQ(to_hex(fp.fingerprint, fp.length, true), gpg[i].fpr);
            fps_.push_back(fp);
            // the secret packet carries the same public numbers
            ASSERT_TRUE(key_material_equal(&pk.material, &sec_[i]->pkt.material));
            // The secret numbers are still locked here. A test has to call unlock(i) before it
            // signs, decrypts or validates with this packet.
            ASSERT_FALSE(sec_[i]->pkt.material.secret);
        }
    }

    // Decrypts the secret packet of key i with gpg's password.
    void
    unlock(size_t i)
    {
        // A failed ASSERT only returns from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test itself.
        ASSERT_EQ(decrypt_secret_key(&sec_[i]->pkt, "password"), VYK_SUCCESS);
        ASSERT_TRUE(sec_[i]->pkt.material.secret);
    }

    const KeyKind &
    kind(size_t i) const
    {
        return GetParam().keys[i];
    }

    std::string                    name_;
    std::vector<KeyPtr>            pub_;
    // gtest builds a new fixture object for every test, so a key unlocked in one test is locked
    // again in the next.
    std::vector<KeyPtr>            sec_;
    std::vector<pgp_fingerprint_t> fps_;
};

TEST_P(GpgMaterial, PublicAndSecretFormsValidate)
{
    for (size_t i = 0; i < pub_.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(validate_pgp_key_material(&pub_[i]->pkt.material, test_rng()), VYK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(unlock(i));
        // Done after unlocking, because only then does the material hold the secret numbers that
        // belong to the check.
        EXPECT_EQ(validate_pgp_key_material(&sec_[i]->pkt.material, test_rng()), VYK_SUCCESS);
    }
}

// Signature numbers of every signing algorithm.
struct SigValue {
    // The members lie side by side and only the one for the key's algorithm is filled; ECDSA and
    // EdDSA share the last.
    pgp_rsa_signature_t rsa;
    pgp_dsa_signature_t dsa;
    pgp_ec_signature_t  ec;
};

// The key's algorithm picks both the signing function and the member of sig that receives the
// result. RSA and ECDSA are also told the hash algorithm, DSA and EdDSA see the digest alone. Any
// other algorithm gives an error, which the caller's ASSERT reports.
vyk_result_t
sign_digest(rng_t *rng, SigValue &sig, pgp_hash_alg_t halg, const bytes &digest,
            const pgp_key_material_t &key)
{
    switch (key.alg) {
    case PGP_PKA_RSA:
        return rsa_sign_pkcs1(rng, &sig.rsa, halg, digest.data(), digest.size(), &key.rsa);
    case PGP_PKA_DSA:
        return dsa_sign(rng, &sig.dsa, digest.data(), digest.size(), &key.dsa);
    case PGP_PKA_ECDSA:
        return ecdsa_sign(rng, &sig.ec, halg, digest.data(), digest.size(), &key.ec);
    case PGP_PKA_EDDSA:
        return eddsa_sign(rng, &sig.ec, digest.data(), digest.size(), &key.ec);
    default:
        return VYK_ERROR_NOT_SUPPORTED;
    }
}

// Has to choose the same member of sig for an algorithm as sign_digest does. A new signing
// algorithm needs a case in both functions, and in sig_numbers if its numbers are kept elsewhere.
vyk_result_t
verify_digest(const SigValue &sig, pgp_hash_alg_t halg, const bytes &digest,
              const pgp_key_material_t &key)
{
    switch (key.alg) {
    case PGP_PKA_RSA:
        return rsa_verify_pkcs1(&sig.rsa, halg, digest.data(), digest.size(), &key.rsa);
    case PGP_PKA_DSA:
        return dsa_verify(&sig.dsa, digest.data(), digest.size(), &key.dsa);
    case PGP_PKA_ECDSA:
        return ecdsa_verify(&sig.ec, halg, digest.data(), digest.size(), &key.ec);
    case PGP_PKA_EDDSA:
        return eddsa_verify(&sig.ec, digest.data(), digest.size(), &key.ec);
    default:
        return VYK_ERROR_NOT_SUPPORTED;
    }
}

// The numbers making up a signature of the algorithm.
std::vector<pgp_mpi_t *>
sig_numbers(SigValue &sig, pgp_pubkey_alg_t alg)
{
    // The pointers lead into sig itself, so a byte flipped through them is what verify_digest
    // reads next. They are valid only as long as sig lives. The default branch serves ECDSA and
    // EdDSA.
    switch (alg) {
    case PGP_PKA_RSA:
        return {&sig.rsa.s};
    case PGP_PKA_DSA:
        return {&sig.dsa.r, &sig.dsa.s};
    default:
        return {&sig.ec.r, &sig.ec.s};
    }
}

// Hash whose digest the key signs: the smallest that covers DSA's q or the ECDSA curve.
pgp_hash_alg_t
signing_hash(const pgp_key_material_t &key)
{
    switch (key.alg) {
    case PGP_PKA_DSA:
        return dsa_get_min_hash(mpi_bits(&key.dsa.q));
    case PGP_PKA_ECDSA:
        return ecdsa_get_min_hash(key.ec.curve);
    default:
        return PGP_HASH_SHA256;
    }
}

TEST_P(GpgMaterial, SignaturesVerifyWithExportedPublicKey)
{
    size_t signers = 0;
    for (size_t i = 0; i < pub_.size(); i++) {
        if (kind(i).use != 's') {
            continue;
        }
        SCOPED_TRACE(i);
        signers++;
        ASSERT_NO_FATAL_FAILURE(unlock(i));
        const pgp_key_material_t &seckey = sec_[i]->pkt.material;
        const pgp_key_material_t &pubkey = pub_[i]->pkt.material;
        pgp_hash_alg_t            halg = signing_hash(pubkey);
        ASSERT_NE(halg, PGP_HASH_UNKNOWN);
        // The text contains the fixture name and the index, so the two signing keys of ed25519
        // sign different digests, and a failure can be repeated with the same input.
        bytes digest = digest_of(halg, "signed by " + name_ + " key " + std::to_string(i));
        ASSERT_FALSE(digest.empty());

        // Held on the heap for the same reason as the key packets; the parentheses zero the
        // numbers.
        std::unique_ptr<SigValue> sig(new SigValue());
        ASSERT_EQ(sign_digest(test_rng(), *sig, halg, digest, seckey), VYK_SUCCESS);
        EXPECT_EQ(verify_digest(*sig, halg, digest, pubkey), VYK_SUCCESS);

        // One change at each end of the digest: a verifier that ignored the first or the last byte
        // would accept one of them.
        bytes changed = digest;
        changed[0] ^= 0x80;
        EXPECT_EQ(verify_digest(*sig, halg, changed, pubkey), VYK_ERROR_SIGNATURE_INVALID);
        changed = digest;
        changed.back() ^= 0x01;
        EXPECT_EQ(verify_digest(*sig, halg, changed, pubkey), VYK_ERROR_SIGNATURE_INVALID);

        // Only one number is wrong at a time, so a refusal is due to that number and not to one
        // spoiled earlier.
        for (pgp_mpi_t *num : sig_numbers(*sig, pubkey.alg)) {
            ASSERT_NO_FATAL_FAILURE(flip_byte(*num));
            EXPECT_EQ(verify_digest(*sig, halg, digest, pubkey), VYK_ERROR_SIGNATURE_INVALID);
            // The length was checked by the first call and has not changed, so this one needs no
            // check.
            flip_byte(*num);
        }
        // and the signature still verifies once restored
        EXPECT_EQ(verify_digest(*sig, halg, digest, pubkey), VYK_SUCCESS);
    }
    // Without this, a case with no signing key would pass after checking nothing.
    EXPECT_GT(signers, 0u);
}

// Encrypted value of every encryption algorithm.
struct EncValue {
    // As in SigValue, the algorithm of the key decides which member is in use.
    pgp_rsa_encrypted_t  rsa;
    pgp_eg_encrypted_t   eg;
    pgp_ecdh_encrypted_t ecdh;
};

// The fingerprint is that of the recipient key and matters to ECDH alone; RSA and ElGamal leave it
// unused.
vyk_result_t
encrypt_value(rng_t *rng, EncValue &enc, const bytes &plain, const pgp_key_material_t &key,
              const pgp_fingerprint_t &fp)
{
    switch (key.alg) {
    case PGP_PKA_RSA:
        return rsa_encrypt_pkcs1(rng, &enc.rsa, plain.data(), plain.size(), &key.rsa);
    case PGP_PKA_ELGAMAL:
        return elgamal_encrypt_pkcs1(rng, &enc.eg, plain.data(), plain.size(), &key.eg);
    case PGP_PKA_ECDH:
        return ecdh_encrypt_pkcs5(rng, &enc.ecdh, plain.data(), plain.size(), &key.ec, &fp);
    default:
        return VYK_ERROR_NOT_SUPPORTED;
    }
}

// Decrypts into out (emptied on failure).
vyk_result_t
decrypt_value(rng_t *rng, const EncValue &enc, bytes &out, const pgp_key_material_t &key,
              const pgp_fingerprint_t &fp)
{
    // Gives every algorithm room for the largest number; the vector is cut to the real length at
    // the end.
    out.assign(PGP_MPINT_SIZE, 0);
    size_t       len = 0;
    vyk_result_t ret = VYK_ERROR_NOT_SUPPORTED;
    switch (key.alg) {
    case PGP_PKA_RSA:
        ret = rsa_decrypt_pkcs1(rng, out.data(), &len, &enc.rsa, &key.rsa);
        break;
    case PGP_PKA_ELGAMAL:
        ret = elgamal_decrypt_pkcs1(rng, out.data(), &len, &enc.eg, &key.eg);
        break;
    case PGP_PKA_ECDH:
        // The ECDH call gets the length set to the room it may use, and it then holds the size of
        // the result. The other two start from 0 and only report.
        len = ECDH_UNWRAPPED_KEY_SIZE;
        ret = ecdh_decrypt_pkcs5(out.data(), &len, &enc.ecdh, &key.ec, &fp);
        break;
    default:
        break;
    }
    // Any non-zero code is a failure, including the unsupported algorithm for which no call was
    // made, and then nothing of the buffer reaches the caller.
    out.resize(ret ? 0 : len);
    return ret;
}

// The numbers of an encrypted value that a changed byte must spoil.
std::vector<pgp_mpi_t *>
enc_numbers(EncValue &enc, pgp_pubkey_alg_t alg)
{
    // The wrapped key of ECDH is a byte array with its own length and not a pgp_mpi_t, so it is
    // missing here and the test changes it separately.
    switch (alg) {
    case PGP_PKA_RSA:
        return {&enc.rsa.m};
    case PGP_PKA_ELGAMAL:
        return {&enc.eg.g, &enc.eg.m};
    default:
        return {&enc.ecdh.p};
    }
}

TEST_P(GpgMaterial, EncryptToExportedPublicKeyDecryptsWithSecret)
{
    // Fixed by the fixture name, so each run encrypts the same 32 bytes.
    bytes plain = digest_of(PGP_HASH_SHA256, "session key for " + name_);
    ASSERT_EQ(plain.size(), 32u);
    size_t recipients = 0;
    for (size_t i = 0; i < pub_.size(); i++) {
        if (kind(i).use != 'e') {
            continue;
        }
        SCOPED_TRACE(i);
        recipients++;
        ASSERT_NO_FATAL_FAILURE(unlock(i));
        const pgp_key_material_t &seckey = sec_[i]->pkt.material;
        const pgp_key_material_t &pubkey = pub_[i]->pkt.material;
        const pgp_fingerprint_t & fp = fps_[i];

        std::unique_ptr<EncValue> enc(new EncValue());
        ASSERT_EQ(encrypt_value(test_rng(), *enc, plain, pubkey, fp), VYK_SUCCESS);
        bytes out;
        ASSERT_EQ(decrypt_value(test_rng(), *enc, out, seckey, fp), VYK_SUCCESS);
        EXPECT_EQ(out, plain);

        // a changed byte of any ciphertext number does not give the value back
        for (pgp_mpi_t *num : enc_numbers(*enc, pubkey.alg)) {
            ASSERT_NO_FATAL_FAILURE(flip_byte(*num));
            vyk_result_t ret = decrypt_value(test_rng(), *enc, out, seckey, fp);
            // A spoiled RSA or ElGamal value can by chance still look correctly padded, so success
            // is accepted as long as other bytes come out.
            EXPECT_TRUE(ret != VYK_SUCCESS || out != plain);
            flip_byte(*num);
        }
        if (pubkey.alg == PGP_PKA_ECDH) {
            // the wrapped key, and the recipient fingerprint bound in by the key derivation
            enc->ecdh.m[enc->ecdh.mlen / 2] ^= 0x01;
            // Stricter than the check above: the key wrap has its own integrity check, so a
            // changed byte must be refused and may not merely give other bytes.
            EXPECT_NE(decrypt_value(test_rng(), *enc, out, seckey, fp), VYK_SUCCESS);
            enc->ecdh.m[enc->ecdh.mlen / 2] ^= 0x01;
            // Key and ciphertext are the good ones here and only the fingerprint differs, so a
            // success would mean that it does not enter the key derivation.
            pgp_fingerprint_t other = fp;
            other.fingerprint[other.length - 1] ^= 0x01;
            EXPECT_NE(decrypt_value(test_rng(), *enc, out, seckey, other), VYK_SUCCESS);
        }
        // restored, it decrypts again
        ASSERT_EQ(decrypt_value(test_rng(), *enc, out, seckey, fp), VYK_SUCCESS);
        EXPECT_EQ(out, plain);
        std::fill(out.begin(), out.end(), 0);
    }
    // Guards against a case without an encryption key, as the signer count does for signatures.
    EXPECT_GT(recipients, 0u);
}

// Runs each TEST_P above once per row of cases, with the row's name as suffix, for example
// GpgKeys/GpgMaterial.PublicAndSecretFormsValidate/dsa_elg.
INSTANTIATE_TEST_SUITE_P(GpgKeys,
                         GpgMaterial,
                         testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<MaterialCase> &info) {
                             std::string n = info.param.name;
                             // gtest accepts only letters, digits and underscores in these names,
                             // so dsa-elg has to become dsa_elg.
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace

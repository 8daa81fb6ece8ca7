// Key generation: defaults and checks of the descriptions, the generation operation, the JSON
// description with its refusals, and that a refused or failed generation leaves the keyrings as
// they were.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <functional>
#include "keygen-test-helpers.h"
#include "key/generate-key.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-generate.h"
#include "crypto/rng.h"

namespace {

// Serves as protection password, as the string of the password providers and as the text that
// fixed_password_cb answers with. The password test also searches the whole log for it, so a value
// that could turn up in ordinary log lines would make that test fail.
const char *const PASS = "keygen-pass-5f1c";

// Ties a system random generator to a scope. Descriptions store a pointer to its rng member, so an
// Rng has to be declared before them and outlive the generation calls. A failed start is recorded
// as a test failure but does not stop the test, because a constructor cannot use ASSERT.
struct Rng {
    rng_t rng = {};
    Rng() { EXPECT_TRUE(rng_init(&rng, RNG_SYSTEM)); }
    ~Rng() { rng_destroy(&rng); }
};

// Owns one generation operation and destroys it at scope end, which also covers the early return
// of a failed ASSERT. The handle stays null when creation is refused, and destroying null is a
// success, as CreateRefusals checks. Creating a second operation into a filled Op would lose the
// first one.
struct Op {
    vyk_op_generate_t op = nullptr;
    ~Op() { vyk_op_generate_destroy(op); }
    // Lets an Op stand directly where the vyk_op_generate calls take a handle. Creation needs the
    // address instead, hence &op.op, and reading a field goes through op.op.
    operator vyk_op_generate_t() const { return op; }
};

// Holds the two halves that the low-level generators fill. Both start zeroed, so the destructor
// also gets a defined state after a refused generation, which leaves them without packets.
struct Keys {
    pgp_key_t sec = {}, pub = {};
    ~Keys()
    {
        pgp_key_free_data(&sec);
        pgp_key_free_data(&pub);
    }
};

// Runs a JSON description, compares the code with expect and hands back the results text. results
// starts null so that take_text gets a defined pointer when the call fails without writing one. A
// wrong code is recorded but does not end the calling test.
std::string
generate_json(vyk_ffi_t ffi, const std::string &json, vyk_result_t expect = VYK_SUCCESS)
{
    char *results = nullptr;
    EXPECT_EQ(expect, vyk_generate_key_json(ffi, json.c_str(), &results)) << json;
    return take_text(results);
}

// Grip text out of a results document ({"primary":{"grip":"..."}}) for member.
std::string
grip_of(const std::string &results, const std::string &member)
{
    // The quotes are part of the search, so "sub" matches a member name and not a piece of a
    // longer word. An absent member gives an empty string, which a caller can tell from a grip by
    // its size.
    size_t at = results.find("\"" + member + "\"");
    if (at == std::string::npos) {
        return "";
    }
    // Searching on from the member skips grips that stand before it: for "sub" the grip of a
    // preceding "primary" is already behind this position.
    at = results.find("\"grip\"", at);
    // The quoted word "grip" is six characters long, so at + 6 is just past its closing quote and
    // the next quote found opens the value.
    at = results.find('"', at + 6);
    // A grip is 20 bytes, hence 40 hexadecimal digits, taken from right after the opening quote.
    return results.substr(at + 1, 40);
}

// Finds a key by the grip that generation reported, which proves that the reported key really is
// in the keyrings. It returns void because ASSERT needs that, and a failed ASSERT leaves just this
// helper, not the test that called it. The handle is checked besides the code since callers go on
// to read through key.h.
void
locate_grip(vyk_ffi_t ffi, const std::string &grip, KeyHandle &key)
{
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "grip", grip.c_str(), key.out()));
    ASSERT_NE(nullptr, key.h) << grip;
}

} // namespace

// Merges defaults into an empty description and checks each group of results: algorithm and size,
// hash, key flags, user ID and the three preference lists. Zero in a field means that nothing was
// chosen, so this is the description of a caller who asks for nothing in particular.
TEST(KeygenDefaults, AllZeroPrimaryBecomesRsa2048WithDefaultPreferencesFlagsAndUserid)
{
    // The default user ID takes its name from the login name, so without a fixed LOGNAME the
    // expected text would depend on who runs the test. The setting stays in force for the rest of
    // the process.
    setenv("LOGNAME", "tester", 1);
    vyk_keygen_primary_desc_t desc = {};
    ASSERT_TRUE(keygen_primary_merge_defaults(&desc));
    EXPECT_EQ(PGP_PKA_RSA, desc.crypto.key_alg);
    EXPECT_EQ(2048u, desc.crypto.rsa.modulus_bit_len);
    EXPECT_EQ(PGP_HASH_SHA256, desc.crypto.hash_alg);
    // In OpenPGP key flags 47 is 1 + 2 + 4 + 8 + 32: certify, sign, both kinds of encryption, and
    // authentication. That is the full set an RSA primary can serve.
    EXPECT_EQ(47, desc.cert.key_flags);
    EXPECT_STREQ("RSA (Encrypt or Sign) 2048-bit key <tester@localhost>", (const char *) desc.cert.userid);
    // OpenPGP numbers in order of preference: AES-256, AES-192, AES-128, then TripleDES. The
    // comparison covers order as well as content, because a sender reads the list from the front.
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 2}),
              std::vector<uint8_t>(desc.cert.prefs.symm_algs, desc.cert.prefs.symm_algs + desc.cert.prefs.symm_alg_count));
    // SHA-256, SHA-384, SHA-512, SHA-224 and last SHA-1, by their OpenPGP numbers.
    EXPECT_EQ((std::vector<uint8_t>{8, 9, 10, 11, 2}),
              std::vector<uint8_t>(desc.cert.prefs.hash_algs, desc.cert.prefs.hash_algs + desc.cert.prefs.hash_alg_count));
    // ZLIB, BZip2, ZIP, and 0 for uncompressed data.
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 1, 0}),
              std::vector<uint8_t>(desc.cert.prefs.z_algs, desc.cert.prefs.z_algs + desc.cert.prefs.z_alg_count));
    // The merge filled these lists and the description is never handed to a generator, so
    // releasing them falls to the test.
    pgp_free_user_prefs(&desc.cert.prefs);
}

// Gives the defaults a hash that may be too weak for the key and checks what comes out. A P-521
// key asked to use SHA-256 ends with SHA-512, while a P-384 key that asked for SHA-512 keeps it:
// the hash is raised when needed, not lowered to the minimum.
TEST(KeygenDefaults, HashIsRaisedToWhatTheKeyNeeds)
{
    // p_bits and want_q matter for the DSA rows, curve for the others. A 3072-bit DSA key gets a q
    // of 256 bits, which rules out the SHA-1 asked for; a 1024-bit one gets a q of 160 bits and,
    // with no hash asked, SHA-256.
    struct Case {
        pgp_pubkey_alg_t alg;
        size_t           p_bits;
        pgp_curve_t      curve;
        pgp_hash_alg_t   asked;
        pgp_hash_alg_t   want;
        size_t           want_q;
    } cases[] = {
      {PGP_PKA_DSA, 3072, PGP_CURVE_UNKNOWN, PGP_HASH_SHA1, PGP_HASH_SHA256, 256},
      {PGP_PKA_DSA, 1024, PGP_CURVE_UNKNOWN, PGP_HASH_UNKNOWN, PGP_HASH_SHA256, 160},
      {PGP_PKA_ECDSA, 0, PGP_CURVE_NIST_P_521, PGP_HASH_SHA256, PGP_HASH_SHA512, 0},
      {PGP_PKA_ECDSA, 0, PGP_CURVE_NIST_P_384, PGP_HASH_SHA512, PGP_HASH_SHA512, 0},
      {PGP_PKA_EDDSA, 0, PGP_CURVE_UNKNOWN, PGP_HASH_SHA256, PGP_HASH_SHA256, 0},
      {PGP_PKA_SM2, 0, PGP_CURVE_UNKNOWN, PGP_HASH_UNKNOWN, PGP_HASH_SM3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.alg) + "/" + std::to_string(c.asked));
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = c.alg;
        crypto.hash_alg = c.asked;
        // Sets the one parameter member that belongs to the algorithm. The rest stays zero, so
        // q_bitlen, for instance, has to come from the merge and is not an echo of the input.
        if (c.alg == PGP_PKA_DSA) {
            crypto.dsa.p_bitlen = c.p_bits;
        } else {
            crypto.ecc.curve = c.curve;
        }
        keygen_merge_crypto_defaults(&crypto);
        EXPECT_EQ(c.want, crypto.hash_alg);
        if (c.alg == PGP_PKA_DSA) {
            EXPECT_EQ(c.want_q, crypto.dsa.q_bitlen);
        }
        // The EdDSA and SM2 rows pass an unknown curve, so the curve seen here was supplied by the
        // merge.
        if (c.alg == PGP_PKA_EDDSA) {
            EXPECT_EQ(PGP_CURVE_ED25519, crypto.ecc.curve);
        }
        if (c.alg == PGP_PKA_SM2) {
            EXPECT_EQ(PGP_CURVE_SM2_P_256, crypto.ecc.curve);
        }
    }
}

// Checks the rule in two places: the defaults do not hand out certify to a subkey, and the
// validator refuses it when a caller adds it by hand. The loop covers signing and encrypting
// algorithms alike.
TEST(KeygenDefaults, SubkeysNeverGetCertify)
{
    for (pgp_pubkey_alg_t alg : {PGP_PKA_RSA, PGP_PKA_SM2, PGP_PKA_DSA, PGP_PKA_ECDSA, PGP_PKA_EDDSA,
                                 PGP_PKA_ELGAMAL, PGP_PKA_ECDH}) {
        SCOPED_TRACE(alg);
        vyk_keygen_subkey_desc_t desc = {};
        desc.crypto.key_alg = alg;
        // ECDSA and ECDH work with several curves, so the description has to name one before it
        // can pass validation. The other algorithms in the list are left without any parameters.
        if (alg == PGP_PKA_ECDSA || alg == PGP_PKA_ECDH) {
            desc.crypto.ecc.curve = PGP_CURVE_NIST_P_256;
        }
        keygen_subkey_merge_defaults(&desc);
        EXPECT_EQ(pgp_default_key_flags(alg, true), desc.binding.key_flags);
        EXPECT_FALSE(desc.binding.key_flags & PGP_KF_CERTIFY);
        EXPECT_TRUE(validate_keygen_subkey(&desc));
        // The same description has just passed validation, so the refusal that follows can come
        // from nothing but the added certify bit.
        desc.binding.key_flags |= PGP_KF_CERTIFY;
        EXPECT_FALSE(validate_keygen_subkey(&desc));
    }
    vyk_keygen_subkey_desc_t rsa = {};
    rsa.crypto.key_alg = PGP_PKA_RSA;
    keygen_subkey_merge_defaults(&rsa);
    // RSA could sign as well, yet an RSA subkey defaults to encryption alone, unlike the RSA
    // primary above with its flags of 47.
    EXPECT_EQ(PGP_KF_ENCRYPT, rsa.binding.key_flags);
}

// Each block spoils one thing in a description and then checks that the key objects hold no raw
// packets, so that a caller who overlooks the result code does not find half a key in them.
TEST(KeygenChecks, RefusedDescriptionsLeaveTheKeyObjectsEmpty)
{
    Rng rng;
    {
        // an encrypt-only algorithm cannot be a primary key
        vyk_keygen_primary_desc_t desc = {};
        desc.crypto.key_alg = PGP_PKA_ECDH;
        desc.crypto.ecc.curve = PGP_CURVE_NIST_P_256;
        desc.crypto.rng = &rng.rng;
        Keys k;
        // The second argument asks for defaults to be merged first. With it set, hash, flags and
        // user ID are completed, which leaves the algorithm as the reason for the refusal.
        EXPECT_FALSE(pgp_generate_primary_key(&desc, true, &k.sec, &k.pub, PGP_KEY_STORE_GPG));
        EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&k.pub));
    }
    {
        // no user ID and no defaults
        vyk_keygen_primary_desc_t desc = {};
        desc.crypto.key_alg = PGP_PKA_EDDSA;
        desc.crypto.ecc.curve = PGP_CURVE_ED25519;
        desc.crypto.hash_alg = PGP_HASH_SHA256;
        desc.crypto.rng = &rng.rng;
        // With defaults switched off the description is completed by hand, certify flag included,
        // so that the missing user ID is what generation stumbles over.
        desc.cert.key_flags = PGP_KF_CERTIFY;
        Keys k;
        EXPECT_FALSE(pgp_generate_primary_key(&desc, false, &k.sec, &k.pub, PGP_KEY_STORE_GPG));
        EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&k.sec));
    }
    {
        // unknown secret format
        vyk_keygen_primary_desc_t desc = {};
        desc.crypto.key_alg = PGP_PKA_EDDSA;
        desc.crypto.rng = &rng.rng;
        Keys k;
        // The description is acceptable once defaults are merged. The format value 7 is the fault
        // here, and both halves must still be empty although the public one does not depend on the
        // secret format.
        EXPECT_FALSE(pgp_generate_primary_key(&desc, true, &k.sec, &k.pub, (pgp_key_store_format_t) 7));
        EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&k.pub));
        EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&k.sec));
    }
    // an ElGamal subkey cannot sign
    vyk_keygen_subkey_desc_t sub = {};
    sub.crypto.key_alg = PGP_PKA_ELGAMAL;
    // The validator is called directly and without a merge, so it sees exactly this pair of
    // algorithm and flag.
    sub.binding.key_flags = PGP_KF_SIGN;
    EXPECT_FALSE(validate_keygen_subkey(&sub));
}

// Binding a subkey takes a signature by the primary, so a locked primary has to be opened through
// the password provider. The same request is made twice, first with a provider that has no
// password and then with the right one.
TEST(KeygenChecks, SubkeyUnderEncryptedPrimaryNeedsItsPassword)
{
    Rng                       rng;
    vyk_keygen_primary_desc_t pdesc = {};
    pdesc.crypto.key_alg = PGP_PKA_EDDSA;
    pdesc.crypto.rng = &rng.rng;
    Keys primary;
    ASSERT_TRUE(pgp_generate_primary_key(&pdesc, true, &primary.sec, &primary.pub, PGP_KEY_STORE_GPG));
    pgp_key_protection_t prot = {};
    prot.s2k.iterations = 1024;
    // Protection is applied after generation, since the primary generator itself produces an open
    // key. The following ASSERT matters: with an unlocked primary the refused attempt below would
    // succeed and prove nothing.
    ASSERT_TRUE(pgp_key_protect(&primary.sec, &primary.sec.pkt, PGP_KEY_STORE_GPG, &prot, PASS));
    ASSERT_TRUE(pgp_key_is_locked(&primary.sec));

    vyk_keygen_subkey_desc_t sdesc = {};
    sdesc.crypto.key_alg = PGP_PKA_ECDH;
    sdesc.crypto.ecc.curve = PGP_CURVE_25519;
    sdesc.crypto.rng = &rng.rng;
    // The string provider is given a null string, so it has no password to offer.
    pgp_password_provider_t refuse = {vyk_password_provider_string, NULL};
    Keys                    sub;
    EXPECT_FALSE(pgp_generate_subkey(&sdesc, true, &primary.sec, &primary.pub, &sub.sec, &sub.pub, &refuse, PGP_KEY_STORE_GPG));
    // Empty halves are also what allows sub to be passed to the second attempt below without being
    // freed in between.
    EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&sub.pub));
    EXPECT_EQ(0u, pgp_key_get_rawpacket_count(&sub.sec));
    pgp_password_provider_t right = {vyk_password_provider_string, (void *) PASS};
    EXPECT_TRUE(pgp_generate_subkey(&sdesc, true, &primary.sec, &primary.pub, &sub.sec, &sub.pub, &right, PGP_KEY_STORE_GPG));
    // The secret part was opened for the binding signature alone; generation must not leave the
    // primary unlocked behind the caller's back.
    EXPECT_TRUE(pgp_key_is_locked(&primary.sec));
    EXPECT_EQ(PGP_KF_ENCRYPT, sub.pub.key_flags);
}

// Follows one operation from creation to the finished key, mixing refused values among accepted
// ones. Refused setters return a code and leave the operation usable, and the checks after
// execution show that the accepted values reached the key. The second half does the same for a
// subkey of that key.
TEST(KeygenOp, PrimaryAndSubkeyWithEverySetter)
{
    Ffi ffi;
    Op  op;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&op.op, ffi, "ecdsa"));
    // Bit lengths belong to RSA, DSA and ElGamal. The setters check the algorithm chosen at
    // creation, so they refuse here whatever the number.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_bits(op, 2048));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_dsa_qbits(op, 256));
    // Curve25519 is a known curve but not one for ECDSA, whereas P-999 is no curve at all. Both
    // give the same code.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_curve(op, "Curve25519"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_curve(op, "P-999"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_curve(op, "NIST P-384"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_hash(op, "SHA999"));
    // Names are matched without regard to case, as the lower-case hash here and "SIGN" and "zlib"
    // further down show.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_hash(op, "sha384"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_add_usage(op, "fly"));
    // Two different refusals: a word that names no usage is a bad parameter, while a real usage
    // that ECDSA cannot serve is not supported.
    EXPECT_EQ(VYK_ERROR_NOT_SUPPORTED, vyk_op_generate_add_usage(op, "encrypt"));
    // Adding extends the current set, so clearing first makes the result exactly certify and sign.
    // The preference lists below follow the same pattern.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_clear_usage(op));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_usage(op, "certify"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_usage(op, "SIGN"));
    // The longest accepted user ID has 127 bytes: 128 is refused and 127 passes. The setter
    // replaces the earlier value, so the key ends up with the third text.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_userid(op, std::string(128, 'u').c_str()));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_userid(op, std::string(127, 'u').c_str()));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_userid(op, "op test <op@example.org>"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_expiration(op, 86400));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_clear_pref_hashes(op));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_pref_hash(op, "SHA512"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_add_pref_hash(op, "nope"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_clear_pref_ciphers(op));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_pref_cipher(op, "AES128"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_clear_pref_compression(op));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_pref_compression(op, "zlib"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_pref_keyserver(op, "hkps://keys.example.org"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_password(op, "first"));
    // Replaces "first". After execution, unlocking with "first" must fail and with PASS succeed,
    // which shows that the later call wins.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_password(op, PASS));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_protection_cipher(op, "ROT13"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_cipher(op, "AES128"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_hash(op, "SHA512"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_protection_mode(op, "XTS"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_mode(op, "CFB"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_iterations(op, 1024));
    KeyHandle key;
    // Before execution there is no key to hand out, and asking for one does not spoil the
    // operation.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_get_key(op, key.out()));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(op));
    // Looks into the operation's own structure, since the public calls offer no view of whether
    // the password is still held.
    EXPECT_EQ(nullptr, op.op->password) << "password kept after use";
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_get_key(op, key.out()));
    EXPECT_EQ(1u, pub_count(ffi));
    EXPECT_EQ(1u, sec_count(ffi));
    // The getter returns its text through a pointer that the caller must release. The lambda turns
    // call and pointer into one expression whose result take_text takes over.
    EXPECT_EQ("NIST P-384", take_text([&] { char *c = nullptr; vyk_key_get_curve(key, &c); return c; }()));
    EXPECT_EQ("op test <op@example.org>", take_text([&] { char *c = nullptr; vyk_key_get_primary_uid(key, &c); return c; }()));
    uint32_t exp = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_expiration(key, &exp));
    EXPECT_EQ(86400u, exp);
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    // A key generated with protection comes out locked, so the caller must unlock it before its
    // first use.
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));
    EXPECT_TRUE(handle_bool(vyk_key_is_valid, key));
    EXPECT_TRUE(allows(key, "certify") && allows(key, "sign") && !allows(key, "encrypt"));
    // Reads the stored protection parameters directly, to see that the cipher and hash chosen on
    // the operation were used and not the defaults.
    const pgp_key_t *sec = key.h->sec;
    EXPECT_EQ(PGP_SA_AES_128, sec->pkt.sec_protection.symm_alg);
    EXPECT_EQ(PGP_HASH_SHA512, sec->pkt.sec_protection.s2k.hash_alg);
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, "first"));
    // The unlock is needed by what follows: this context has no password provider, so the subkey
    // below can be bound just because the primary is already open.
    EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(key, PASS));

    // subkey: primary-only setters refused
    Op sub;
    // Takes the primary's handle in addition to the algorithm. User ID and preferences live in the
    // primary's certification, which is why their setters are refused on this operation.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub.op, ffi, key, "ECDH"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_userid(sub, "x"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_add_pref_hash(sub, "SHA256"));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_clear_pref_ciphers(sub));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_pref_keyserver(sub, NULL));
    EXPECT_EQ(VYK_ERROR_NOT_SUPPORTED, vyk_op_generate_add_usage(sub, "sign"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_curve(sub, "brainpoolP256r1"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_expiration(sub, 3600));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(sub));
    KeyHandle subkey;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_get_key(sub, subkey.out()));
    EXPECT_TRUE(handle_bool(vyk_key_is_sub, subkey));
    EXPECT_TRUE(handle_bool(vyk_key_is_valid, subkey));
    // Protection is not inherited: the primary has a password, but none was set on this operation,
    // so the subkey stays open.
    EXPECT_FALSE(handle_bool(vyk_key_is_protected, subkey));
    EXPECT_TRUE(allows(subkey, "encrypt") && !allows(subkey, "certify"));
    size_t subs = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &subs));
    EXPECT_EQ(1u, subs);
    // A subkey counts as a key of its own in the keyring, hence primary plus subkey.
    EXPECT_EQ(2u, pub_count(ffi));
}

TEST(KeygenOp, CreateRefusals)
{
    Ffi ffi;
    Op  op;
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_op_generate_create(NULL, ffi, "RSA"));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_op_generate_create(&op.op, NULL, "RSA"));
    // ElGamal and ECDH exist but cannot certify, so they cannot be a primary; the other two names
    // are unknown. The code is the same for both kinds.
    for (const char *alg : {"ELGAMAL", "ECDH", "nonsense", ""}) {
        SCOPED_TRACE(alg);
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_create(&op.op, ffi, alg));
        // A null handle after each refusal is also what lets the next round, and the RSA operation
        // below, write into the same Op without losing anything.
        EXPECT_EQ(nullptr, op.op);
    }
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&op.op, ffi, "RSA"));
    // The two sizes lie beyond opposite ends of the accepted range, within which tests here use
    // 1024 and 2048.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_bits(op, 16385));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_bits(op, 512));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_set_curve(op, "NIST P-256"));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_op_generate_set_hash(op, NULL));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_generate_destroy(NULL));

    // a primary known only by its public key cannot get a subkey
    KeyHandle key;
    // Exporting the public half and importing it into a second context produces a primary whose
    // secret half is absent there. Without the secret key no binding signature could be made, so
    // the refusal already comes at creation.
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "pubonly <p@example.org>", NULL, key.out()));
    std::string pub = export_key(key, VYK_KEYEXP_PUBLIC);
    Ffi         other;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(other, pub, VYK_KEYS_PUBLIC));
    KeyHandle otherkey;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(other, "userid", "pubonly <p@example.org>", otherkey.out()));
    Op sub;
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_subkey_create(&sub.op, other, otherkey, "ECDH"));
    EXPECT_EQ(nullptr, sub.op);
    // nor a subkey handle
    KeyHandle subkey;
    get_subkey(key, subkey);
    // A subkey cannot carry subkeys. Here the secret key is present, so the refusal is about the
    // kind of key.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_subkey_create(&sub.op, ffi, subkey, "ECDH"));
}

// The operation finds its primary key, and the generated key, again when it needs them: a keyring
// emptied in between gives a clear code, not a dangling key.
TEST(KeygenOp, KeyringsChangedAfterCreateAreNoticed)
{
    // One operation is created and left waiting while another is run to its end; then both
    // keyrings are emptied. The first must miss its primary on execution and the second its result
    // in get_key, each with the code for a missing key.
    Ffi       ffi;
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "gone <g@example.org>", NULL, key.out()));
    Op sub;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub.op, ffi, key, "EDDSA"));
    Op primary;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&primary.op, ffi, "EDDSA"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(primary));
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_op_generate_execute(sub));
    // The failed execution must not leave a subkey without its primary.
    EXPECT_EQ(0u, pub_count(ffi));
    KeyHandle gen;
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_op_generate_get_key(primary, gen.out()));
    EXPECT_EQ(nullptr, gen.h);
}

// Binding a subkey is a certification: an offline-style certify-only primary gets subkeys.
TEST(KeygenOp, CertifyOnlyPrimaryGetsSubkeys)
{
    Ffi ffi;
    Op  op;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&op.op, ffi, "EDDSA"));
    // Without clearing, certify would be added to the default usages, and the check below that the
    // key cannot sign would fail.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_clear_usage(op));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_add_usage(op, "certify"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_userid(op, "offline <off@example.org>"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(op));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_get_key(op, key.out()));
    EXPECT_FALSE(allows(key, "sign"));
    for (const char *alg : {"EDDSA", "ECDH"}) {
        SCOPED_TRACE(alg);
        Op sub;
        ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub.op, ffi, key, alg));
        // ECDH has no single curve to fall back on and needs one named, while EDDSA takes Ed25519
        // by itself.
        if (!strcmp(alg, "ECDH")) {
            ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_curve(sub, "Curve25519"));
        }
        ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_execute(sub));
        KeyHandle subkey;
        ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_get_key(sub, subkey.out()));
        EXPECT_TRUE(handle_bool(vyk_key_is_valid, subkey));
    }
    size_t subs = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &subs));
    EXPECT_EQ(2u, subs);
}

// The password is wiped and dropped whether execution succeeds or fails, and never logged.
TEST(KeygenOp, PasswordIsConsumedOnEveryPathAndNeverLogged)
{
    // Goes through three executions: protection refused on a primary, a refused unlock of the
    // primary while a password is held, and a success. The log collects output from the whole run
    // and is read once at the end, so text from any stage would show up in it.
    Ffi     ffi;
    LogFile log(ffi);
    // failure: the password callback refuses, so protection fails
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, NULL);
    Op op;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&op.op, ffi, "EDDSA"));
    // With this setting the password is requested from the callback during execution and not
    // stored in the operation, so the refusal comes after the key material was made.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_request_password(op, true));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_iterations(op, 1024));
    ASSERT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_execute(op));
    // Nothing was added before this point, so zero in both keyrings shows that the key whose
    // protection failed was withdrawn.
    EXPECT_EQ(0u, pub_count(ffi));
    EXPECT_EQ(0u, sec_count(ffi));
    // failure after a password was set: a subkey under a locked primary whose password is refused
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "wipe <w@example.org>", NULL, key.out()));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_protect(key, PASS, NULL, NULL, NULL, 1024));
    Op sub;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub.op, ffi, key, "EDDSA"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_password(sub, PASS));
    // The code differs from the one above: here the generation step itself fails because the
    // primary stays locked, and protection of the new subkey is never reached.
    EXPECT_EQ(VYK_ERROR_KEY_GENERATION, vyk_op_generate_execute(sub));
    EXPECT_EQ(nullptr, sub.op->password);
    // The two are the primary and its encryption subkey made above; the failed subkey is not among
    // them.
    EXPECT_EQ(2u, pub_count(ffi));
    // success
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    Op sub2;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub2.op, ffi, key, "EDDSA"));
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_password(sub2, PASS));
    // The callback now answers with PASS, which opens the primary, and the same text protects the
    // new subkey. The low iteration count keeps the key derivation quick.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_protection_iterations(sub2, 1024));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_generate_execute(sub2));
    EXPECT_EQ(nullptr, sub2.op->password);
    // Two failing attempts with a recognisable wrong password, made before the log is read, so
    // that a message quoting the rejected text would be caught too.
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, "wrong-password-ab12"));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unprotect(key, "wrong-password-ab12"));
    std::string text = log.text();
    // Proves that the log was captured. Against an empty log the two checks below would pass
    // without testing anything.
    EXPECT_TRUE(contains(text, "failed to encrypt the key")) << text;
    EXPECT_FALSE(contains(text, PASS)) << text;
    EXPECT_FALSE(contains(text, "wrong-password-ab12")) << text;
}

// Runs every convenience generator in a context of its own and puts the same demands on each pair.
// After the loop, one context checks the password argument and an impossible pairing.
TEST(KeygenConvenience, EveryGeneratorMakesAValidPairInTheKeyrings)
{
    struct Case {
        const char *name;
        // The generators take different size and curve arguments. Each lambda fixes those and
        // leaves a common signature, so that the loop can treat the rows alike.
        std::function<vyk_result_t(vyk_ffi_t, vyk_key_handle_t *)> gen;
        const char *alg, *subalg;
    } cases[] = {
      {"25519", [](vyk_ffi_t f, vyk_key_handle_t *k) { return vyk_generate_key_25519(f, "c <c@x>", NULL, k); }, "EDDSA", "ECDH"},
      {"ec", [](vyk_ffi_t f, vyk_key_handle_t *k) { return vyk_generate_key_ec(f, "secp256k1", "c <c@x>", NULL, k); }, "ECDSA", "ECDH"},
      {"sm2", [](vyk_ffi_t f, vyk_key_handle_t *k) { return vyk_generate_key_sm2(f, "c <c@x>", NULL, k); }, "SM2", "SM2"},
      {"rsa", [](vyk_ffi_t f, vyk_key_handle_t *k) { return vyk_generate_key_rsa(f, 1024, 1024, "c <c@x>", NULL, k); }, "RSA", "RSA"},
      {"dsa", [](vyk_ffi_t f, vyk_key_handle_t *k) { return vyk_generate_key_dsa_eg(f, 1024, 1024, "c <c@x>", NULL, k); }, "DSA", "ELGAMAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ffi       ffi;
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, c.gen(ffi, key.out()));
        EXPECT_EQ(2u, pub_count(ffi));
        EXPECT_EQ(2u, sec_count(ffi));
        EXPECT_EQ(c.alg, take_text([&] { char *a = nullptr; vyk_key_get_alg(key, &a); return a; }()));
        EXPECT_TRUE(handle_bool(vyk_key_is_valid, key));
        EXPECT_TRUE(allows(key, "sign") && allows(key, "certify"));
        KeyHandle sub;
        get_subkey(key, sub);
        EXPECT_EQ(c.subalg, take_text([&] { char *a = nullptr; vyk_key_get_alg(sub, &a); return a; }()));
        EXPECT_TRUE(handle_bool(vyk_key_is_valid, sub));
        // SM2 and RSA use the same algorithm for both halves of the pair, so here it is the usage,
        // not the algorithm, that separates subkey from primary.
        EXPECT_TRUE(allows(sub, "encrypt") && !allows(sub, "certify"));
    }
    // a password protects both, an unusable combination leaves nothing behind
    Ffi       ffi;
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "prot <p@x>", PASS, key.out()));
    KeyHandle sub;
    get_subkey(key, sub);
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, sub));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(sub, PASS));
    // The second algorithm is for the subkey, which has to encrypt, and EdDSA cannot.
    EXPECT_EQ(VYK_ERROR_NOT_SUPPORTED,
              vyk_generate_key_ex(ffi, "EDDSA", "EDDSA", 0, 0, NULL, NULL, "bad <b@x>", NULL, key.out()));
    // The handle referred to the earlier key before this call, so null shows that a failed
    // generation does not leave an old key looking like its result.
    EXPECT_EQ(nullptr, key.h);
    // The two keys are still the protected pair from before; the refused call neither added nor
    // removed one.
    EXPECT_EQ(2u, pub_count(ffi));
    EXPECT_EQ(2u, sec_count(ffi));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_generate_key_25519(ffi, NULL, NULL, key.out()));
}

// Generates a fully described pair, finds both keys by the reported grips and compares what is
// stored with the description. A second description then adds a subkey to the primary from the
// first.
TEST(KeygenJson, KeyPairWithPreferencesProtectionAndResults)
{
    Ffi ffi;
    // The JSON has no member for the password itself. A "protection" member makes generation ask
    // this callback, so it must be set before the call.
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    std::string res = generate_json(ffi, R"({
        "primary": {"type": "ECDSA", "curve": "NIST P-256", "hash": "SHA384", "userid": "json <j@example.org>",
                    "usage": ["sign", "certify"], "expiration": 31536000,
                    "preferences": {"hashes": ["SHA512", "SHA256"], "ciphers": ["AES256"],
                                    "compression": ["ZLIB"], "key server": "hkp://ks.example.org"},
                    "protection": {"cipher": "AES256", "mode": "CFB", "iterations": 1024, "hash": "SHA256"}},
        "sub": {"type": "ECDH", "curve": "NIST P-256", "usage": "encrypt", "expiration": 86400,
                "protection": {"cipher": "CAMELLIA256", "iterations": 1024}}
    })");
    std::string pgrip = grip_of(res, "primary"), sgrip = grip_of(res, "sub");
    ASSERT_EQ(40u, pgrip.size()) << res;
    KeyHandle key, sub;
    locate_grip(ffi, pgrip, key);
    locate_grip(ffi, sgrip, sub);
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, sub));
    // Each half has its own protection: the primary asked for AES256, the subkey for CAMELLIA256.
    EXPECT_EQ(PGP_SA_CAMELLIA_256, sub.h->sec->pkt.sec_protection.symm_alg);
    uint32_t exp = 0;
    vyk_key_get_expiration(sub, &exp);
    EXPECT_EQ(86400u, exp);
    vyk_key_get_expiration(key, &exp);
    EXPECT_EQ(31536000u, exp);
    EXPECT_TRUE(handle_bool(vyk_key_is_valid, sub));
    // Signature 0 is the self-certification made during generation. The hash and preferences of
    // the description are kept there and not in the key itself.
    const pgp_subsig_t *cert = pgp_key_get_subsig(key.h->pub, 0);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(PGP_HASH_SHA384, cert->sig.halg);
    ASSERT_NE(nullptr, cert->prefs);
    // The list must come back in the order of the description, SHA512 first, as the order
    // expresses preference.
    EXPECT_EQ((std::vector<uint8_t>{PGP_HASH_SHA512, PGP_HASH_SHA256}),
              std::vector<uint8_t>(cert->prefs->hash_algs, cert->prefs->hash_algs + cert->prefs->hash_alg_count));
    ASSERT_NE(nullptr, cert->prefs->key_server);
    EXPECT_STREQ("hkp://ks.example.org", cert->prefs->key_server);

    // a lone "sub" under that primary, named by user ID; the locked primary is unlocked for it
    std::string more = generate_json(ffi, R"({"Sub": {"primary": {"userid": "json <j@example.org>"},
                                                      "type": "RSA", "length": 1024}})");
    KeyHandle rsa;
    locate_grip(ffi, grip_of(more, "sub"), rsa);
    EXPECT_TRUE(allows(rsa, "encrypt") && !allows(rsa, "certify") && !allows(rsa, "sign"));
    // The description has no "protection" member, so the subkey stays open even though its primary
    // is protected and the callback could supply a password.
    EXPECT_FALSE(handle_bool(vyk_key_is_protected, rsa));
    size_t subs = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &subs));
    EXPECT_EQ(2u, subs);
}

// A "sub" without usage gets what a subkey of its algorithm is for, never certify.
TEST(KeygenJson, SubkeyWithoutUsageNeverCertifies)
{
    // Each string is a fragment of JSON spliced into the description. primary_usage ends with a
    // comma because a "userid" member follows; when it is empty the primary gets its default
    // usage. The last two fields are what the subkey must be able to do.
    struct Case {
        const char *primary_usage, *sub;
        bool        encrypt, sign;
    } cases[] = {
      {R"("usage": "sign", )", R"("type": "RSA", "length": 1024)", true, false},
      {R"("usage": "sign", )", R"("type": "SM2")", true, false},
      {"", R"("type": "RSA", "length": 1024)", true, false},
      {R"("usage": "certify", )", R"("type": "EDDSA")", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        Ffi         ffi;
        // The first row yields a primary of type EDDSA with usage "sign" and a sub of type RSA
        // with length 1024. The primary there was given sign without certify, and the subkey is
        // still expected to be valid.
        std::string res = generate_json(ffi, std::string(R"({"primary": {"type": "EDDSA", )") + c.primary_usage +
                                               R"("userid": "u"}, "sub": {)" + c.sub + "}}");
        KeyHandle sub;
        locate_grip(ffi, grip_of(res, "sub"), sub);
        EXPECT_FALSE(allows(sub, "certify"));
        EXPECT_EQ(c.encrypt, allows(sub, "encrypt"));
        EXPECT_EQ(c.sign, allows(sub, "sign"));
        EXPECT_TRUE(handle_bool(vyk_key_is_valid, sub));
    }
}

// Feeds in descriptions with one defect each and requires the exact code, no results text and
// untouched keyrings. The codes follow the stages: BAD_FORMAT for text that is not a JSON object,
// BAD_PARAMETERS for its members, GENERIC for the checks of generation, and KEY_NOT_FOUND for a
// primary that is not there.
TEST(KeygenJson, BadDescriptionsAddNothing)
{
    // One byte longer than the 127 that a user ID may have.
    std::string long_uid(128, 'x');
    // Some numbers are picked for what they become when cut to 32 bits: 4294969344 is 2^32 + 2048
    // and would turn into an ordinary length of 2048, and 4294967296 is 2^32 and would turn into
    // an expiration of 0. Both must be refused before any narrowing. "primary" next to "PRIMARY"
    // counts as a duplicate, as names ignore case.
    struct Case {
        std::string  json;
        vyk_result_t code;
    } cases[] = {
      {"not json", VYK_ERROR_BAD_FORMAT},
      {R"({"primary": {"type": "EDDSA"})", VYK_ERROR_BAD_FORMAT},
      {R"(["primary"])", VYK_ERROR_BAD_FORMAT},
      {R"({})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {}, "extra": {}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA"}, "PRIMARY": {"type": "EDDSA"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "colour": "red"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": "EDDSA"})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": 22}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "ROT13"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "ECDSA", "curve": "P-999"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"curve": "NIST P-256"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "curve": "NIST P-256"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "ECDSA", "curve": "Curve25519"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "hash": "SHA999"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "usage": "fly"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "usage": ["sign", "sign"]}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "usage": 2}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "userid": ")" + long_uid + R"("}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "userid": 5}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "length": 2048}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": 16385}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": 4294969344}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": -2048}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": 512}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": "2048"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "RSA", "length": 2048.5}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "DSA", "length": 4096}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "expiration": -1}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "expiration": 4294967296}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "expiration": 99999999999999999999999}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "expiration": "never"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "protection": {"cipher": "AES256", "iterations": -5}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "protection": {"cipher": "ROT13"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "protection": {"cipher": "AES256", "mode": "XTS"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "protection": {"cipher": "AES256", "salt": "x"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "preferences": {"hashes": ["MD6"]}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "preferences": {"hashes": "SHA256"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA", "preferences": {"colours": []}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"primary": {"type": "EDDSA"}, "sub": {"type": "ECDH", "curve": "Curve25519", "preferences": {}}})", VYK_ERROR_BAD_PARAMETERS},
      // refused by the checks of generation
      {R"({"primary": {"type": "ECDH", "curve": "NIST P-256"}})", VYK_ERROR_GENERIC},
      {R"({"primary": {"type": "EDDSA", "usage": "encrypt"}})", VYK_ERROR_GENERIC},
      {R"({"primary": {"type": "EDDSA"}, "sub": {"type": "ELGAMAL", "length": 1024, "usage": "sign"}})", VYK_ERROR_GENERIC},
      {R"({"primary": {"type": "EDDSA", "usage": "certify"}, "sub": {"type": "EDDSA", "usage": "certify"}})", VYK_ERROR_GENERIC},
      // a lone subkey needs an existing primary named by one identifier
      {R"({"sub": {"type": "EDDSA"}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"sub": {"type": "EDDSA", "primary": {"userid": "a", "keyid": "b"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"sub": {"type": "EDDSA", "primary": {"colour": "red"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"sub": {"type": "EDDSA", "primary": {"userid": 7}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"sub": {"type": "EDDSA", "primary": {"keyid": "123"}}})", VYK_ERROR_BAD_PARAMETERS},
      {R"({"sub": {"type": "EDDSA", "primary": {"userid": "nobody"}}})", VYK_ERROR_KEY_NOT_FOUND},
    };
    // One context serves all rows, so a key left behind by one row would also show in the counts
    // of the rows after it.
    Ffi ffi;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        char *results = nullptr;
        EXPECT_EQ(c.code, vyk_generate_key_json(ffi, c.json.c_str(), &results));
        // A refused description gives the caller no text to release.
        EXPECT_EQ(nullptr, results);
        EXPECT_EQ(0u, pub_count(ffi));
        EXPECT_EQ(0u, sec_count(ffi));
    }
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_generate_key_json(ffi, NULL, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_generate_key_json(NULL, "{}", NULL));
}

// Neither half of a generated key stays when its secret half cannot be protected.
TEST(KeygenJson, UnprotectableKeyLeavesNeitherHalf)
{
    Ffi ffi;
    // The null context makes the callback refuse, so each description with a "protection" member
    // fails after its key has been generated.
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, NULL);
    // Protection is asked for the subkey alone. The primary could have been kept, but the pair is
    // treated as one unit and must vanish as a whole.
    const char *pair = R"({"primary": {"type": "EDDSA", "userid": "p"},
                           "sub": {"type": "ECDH", "curve": "Curve25519", "protection": {"cipher": "AES128"}}})";
    generate_json(ffi, pair, VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(0u, pub_count(ffi));
    EXPECT_EQ(0u, sec_count(ffi));
    generate_json(ffi, R"({"primary": {"type": "EDDSA", "userid": "p", "protection": {"cipher": "AES128"}}})",
                  VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(0u, pub_count(ffi));

    // a lone subkey: the primary stays as it was, without a stale subkey entry
    generate_json(ffi, R"({"primary": {"type": "EDDSA", "userid": "p"}})");
    generate_json(ffi, R"({"sub": {"primary": {"userid": "p"}, "type": "EDDSA", "protection": {"cipher": "AES128"}}})",
                  VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(1u, pub_count(ffi));
    EXPECT_EQ(1u, sec_count(ffi));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "p", key.out()));
    // Starts at a value that cannot be the right answer, so a call that succeeded without writing
    // the count would not pass for zero subkeys.
    size_t subs = 7;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &subs));
    // Besides the subkey itself, the entry that the primary keeps for it must be taken back.
    EXPECT_EQ(0u, subs);
    // the same through the operation
    Op sub;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub.op, ffi, key, "EDDSA"));
    // Leads to the same refusal by the callback, but through the operation and not a "protection"
    // member.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_set_request_password(sub, true));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_generate_execute(sub));
    EXPECT_EQ(1u, pub_count(ffi));
    EXPECT_EQ(1u, sec_count(ffi));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &subs));
    EXPECT_EQ(0u, subs);
}

// The context keeps public keys in GPG format and secret keys in G10 format. Generation must
// follow the secret keyring's format for both keys, and protecting and unlocking have to work on
// such a key.
TEST(KeygenJson, G10SecretKeyringGetsG10Keys)
{
    Ffi ffi("GPG", "G10");
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    std::string res = generate_json(ffi, R"({"primary": {"type": "EDDSA", "userid": "g10 <g@x>"},
                                             "sub": {"type": "ECDH", "curve": "Curve25519"}})");
    KeyHandle key, sub;
    locate_grip(ffi, grip_of(res, "primary"), key);
    locate_grip(ffi, grip_of(res, "sub"), sub);
    // The secret halves are read directly in the next lines, so a missing one has to end the test
    // here.
    ASSERT_NE(nullptr, key.h->sec);
    EXPECT_EQ(PGP_KEY_STORE_G10, key.h->sec->format);
    EXPECT_EQ(PGP_KEY_STORE_G10, sub.h->sec->format);
    EXPECT_FALSE(handle_bool(vyk_key_is_locked, sub));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_protect(sub, PASS, NULL, NULL, NULL, 1024));
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, sub));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(sub, PASS));
    // G10 secret keys are not exported as OpenPGP packets
    vyk_result_t ret = 0;
    // Passing ret makes the helper hand over the code; without it, the helper itself would demand
    // success.
    export_key(key, VYK_KEYEXP_SECRET, &ret);
    EXPECT_EQ(VYK_ERROR_NOT_IMPLEMENTED, ret);
    // The limit concerns the secret half. The public half lies in a GPG keyring and exports as
    // usual.
    EXPECT_NE("", export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS));
}

// DSA and ElGamal keys generated into a G10 secret keyring are valid as they come out of
// generation, as in an OpenPGP keyring: the secret key objects are valid, the primary signs
// and its signature verifies, and a message to the subkey decrypts.
TEST(KeygenG10, DsaElGamalKeysAreValidAndWork)
{
    // The same steps run with both secret formats, so the GPG round shows the behaviour that the
    // G10 round has to match.
    for (const char *secformat : {"GPG", "G10"}) {
        SCOPED_TRACE(secformat);
        Ffi       ffi("GPG", secformat);
        KeyHandle key, sub;
        ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_dsa_eg(ffi, 1024, 1024, "dsa-eg <d@x>", NULL, key.out()));
        get_subkey(key, sub);
        for (const KeyHandle *h : {&key, &sub}) {
            EXPECT_TRUE(handle_bool(vyk_key_is_valid, *h));
            ASSERT_NE(nullptr, h->h->sec);
            // Reads the secret key object's own flags besides asking the library. validated must
            // be set too, since it tells that the validity was worked out and is not just a flag's
            // starting value.
            EXPECT_TRUE(h->h->sec->valid && h->h->sec->validated);
            // strcmp gives nonzero when the names differ, so "GPG" selects the GPG format and
            // "G10" the other.
            EXPECT_EQ(strcmp(secformat, "G10") ? PGP_KEY_STORE_GPG : PGP_KEY_STORE_G10, h->h->sec->format);
        }
        const std::string text = "signed and encrypted";
        {
            MemInput        in(lib_sign(ffi, key, text, false));
            MemOutput       out;
            vyk_op_verify_t op = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_create(&op, ffi, in.in, out.out));
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_execute(op));
            vyk_op_verify_signature_t sig = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_get_signature_at(op, 0, &sig));
            // Successful execution covers the operation as a whole; the status of the signature is
            // asked for separately.
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_signature_get_status(sig));
            // The operation works on in and out, so it is destroyed while both still exist. The
            // text is read from out afterwards.
            vyk_op_verify_destroy(op);
            EXPECT_EQ(text, out.bytes());
        }
        std::string plain;
        // Encryption is given the primary's handle. DSA cannot encrypt, so the message can be
        // addressed to nothing but the ElGamal subkey, and decrypting it exercises that subkey's
        // secret half.
        EXPECT_EQ(VYK_SUCCESS, lib_decrypt(ffi, lib_encrypt(ffi, key, text), &plain));
        EXPECT_EQ(text, plain);
    }
}

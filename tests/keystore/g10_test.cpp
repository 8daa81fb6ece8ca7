// gpg-agent secret-key files: every form gpg-agent 2.2 writes reads and decrypts, keys written here
// read back, tampered and broken files are refused cleanly, and a private-keys-v1.d directory
// loads into a key store beside its public keys.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "keystore/key-store.h"
#include "keystore/key-store-g10.h"
#include "keystore/sexp.h"
#include "crypto/key-material.h"
#include "key/generate-secret-packet.h"
#include "crypto/signatures.h"
#include "crypto/s2k.h"
#include "crypto/hash.h"
#include "key/pass-provider.h"
#include "base/logging.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"
#include "keystore/key-store-file.h"

namespace {

// Owns a key store for one scope. It must not be copied, since both copies would free the same
// store; where it has to be handed around, it is held by a unique_ptr.
struct Store {
    vyk_key_store_t *store;
    Store(pgp_key_store_format_t format, const std::string &path)
        : store(vyk_key_store_new(format, path.c_str()))
    {
    }
    ~Store() { vyk_key_store_free(store); }
};

// Lists the files named like a key: 40 characters and ".key", 44 in all, which leaves out
// pubring.gpg. The result is sorted because readdir has no fixed order, so lists of two
// directories can be compared. A directory that cannot be opened gives an empty list, so loops
// over it do nothing.
std::vector<std::string>
key_files(const std::string &dir)
{
    std::vector<std::string> res;
    DIR *                    d = opendir(dir.c_str());
    if (!d) {
        return res;
    }
    while (struct dirent *ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name.size() == 44 && name.substr(40) == ".key") {
            res.push_back(name);
        }
    }
    closedir(d);
    std::sort(res.begin(), res.end());
    return res;
}

// Upper-case hex, the spelling of the key file names, so a grip plus ".key" can be compared with a
// name or used as a path.
std::string
grip_hex(const uint8_t *grip)
{
    return to_hex(grip, PGP_KEY_GRIP_SIZE, true);
}

// Public keys of a fixture home, by grip.
std::unique_ptr<Store>
public_store(const std::string &kind)
{
    // A failed load is recorded, but the store is returned all the same; lookups by grip then find
    // nothing.
    std::unique_ptr<Store> pub(new Store(PGP_KEY_STORE_GPG, data_path("g10/" + kind + "/pubring.gpg")));
    EXPECT_TRUE(vyk_key_store_load_from_path(pub->store, NULL));
    return pub;
}

// The lambda captures nothing, so it converts to the plain callback pointer, and the store travels
// in userdata instead. The store must outlive the provider. Only searches by grip are answered,
// the one thing a key file and its public key have in common.
pgp_key_provider_t
store_provider(vyk_key_store_t *store)
{
    pgp_key_provider_t prov;
    prov.callback = [](const pgp_key_request_ctx_t *ctx, void *userdata) -> pgp_key_t * {
        if (ctx->search.type != PGP_KEY_SEARCH_GRIP) {
            return NULL;
        }
        return vyk_key_store_get_key_by_grip((vyk_key_store_t *) userdata, ctx->search.by.grip);
    };
    prov.userdata = store;
    return prov;
}

// The canonical S-expression of a key file.
std::string
canonical_of(const bytes &file)
{
    // g10_key_expression() takes the expression out of either file form; parsing and encoding it
    // again gives one spelling with length prefixes, such as "7:Ed25519". Tests can search and
    // change that text without caring how the file was laid out. Canonical input comes back
    // unchanged.
    secure_vector expr;
    EXPECT_TRUE(g10_key_expression(file.data(), file.size(), expr));
    s_exp_t     s;
    const char *pos = (const char *) expr.data();
    size_t      len = expr.size();
    EXPECT_TRUE(parse_sexp(&s, &pos, &len));
    secure_vector out;
    EXPECT_TRUE(sexp_encode(&s, out));
    return std::string(out.begin(), out.end());
}

// Parses a key file and keeps the messages for the caller. A NULL password reads the public values
// and the protection record without decrypting. Do not call it while stderr is already being
// captured, since GoogleTest allows one capture at a time.
bool
parse_key(const std::string &text, const char *password, pgp_key_pkt_t *pkt, std::string *log = nullptr)
{
    testing::internal::CaptureStderr();
    bool        ok = g10_parse_seckey(pkt, (const uint8_t *) text.data(), text.size(), password);
    std::string out = testing::internal::GetCapturedStderr();
    if (log) {
        *log = out;
    }
    return ok;
}

bytes
bytes_of(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

std::string
hexstr(const bytes &data, bool upper)
{
    return to_hex(data.data(), data.size(), upper);
}

// Signs a digest with the secret material and checks it with the public one.
void
expect_signs(const pgp_key_material_t &material)
{
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    // The digest is the bytes 0 to 63, the size SHA-512 calls for.
    uint8_t digest[64];
    for (size_t i = 0; i < sizeof(digest); i++) {
        digest[i] = (uint8_t) i;
    }
    pgp_signature_material_t sig = {};
    EXPECT_EQ(signature_material_sign(&sig, material.alg, PGP_HASH_SHA512, digest, sizeof(digest), &material, &rng),
              VYK_SUCCESS);
    // Verification gets a copy without the secret fields, so it proves that the public values in
    // the file belong to the secret ones.
    pgp_key_material_t pub = material;
    forget_secret_key_fields(&pub);
    EXPECT_EQ(signature_material_verify(&sig, material.alg, PGP_HASH_SHA512, digest, sizeof(digest), &pub),
              VYK_SUCCESS);
    rng_destroy(&rng);
}

// Looks at the algorithm only, not at what the key was made for. An RSA encryption subkey counts
// too, which is fine for expect_signs(), as it works on bare key material.
bool
can_sign(pgp_pubkey_alg_t alg)
{
    return (alg == PGP_PKA_RSA) || (alg == PGP_PKA_DSA) || (alg == PGP_PKA_ECDSA) || (alg == PGP_PKA_EDDSA);
}

/* Files made by gpg-agent 2.2.40 (tests/data/g10) */

struct FixtureHome {
    // Names the directory below tests/data/g10 and also serves as the suffix of the test name.
    const char *kind;
    const char *mode; // the protection gpg-agent wrote
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the namespace
// of FixtureHome. Without it failures would show the raw bytes of the struct.
void
PrintTo(const FixtureHome &h, std::ostream *os)
{
    *os << h.kind;
}

class G10Fixtures : public testing::TestWithParam<FixtureHome> {};

// Takes each file through three reads: without a password, with a wrong one, and decrypted onto
// its public key packet. The first gives the grip, which leads to the public key that the last
// read needs.
TEST_P(G10Fixtures, EveryKeyReadsDecryptsAndMatchesItsPublicKey)
{
    const FixtureHome &h = GetParam();
    std::string        dir = data_path(std::string("g10/") + h.kind);
    auto               files = key_files(dir);
    // Keeps the loop below from passing on a missing or nearly empty directory.
    ASSERT_GE(files.size(), 7u);
    auto   pub = public_store(h.kind);
    size_t protected_count = 0;
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        bytes       file = file_bytes(dir + "/" + name);
        std::string text(file.begin(), file.end());
        KeyPkt      locked;
        ASSERT_TRUE(parse_key(text, NULL, &locked.pkt));
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        // The grip is computed from the public values alone, so it is available while the key is
        // locked, and it has to equal the file's own name.
        ASSERT_TRUE(pgp_key_material_grip(&locked.pkt.material, grip));
        EXPECT_EQ(grip_hex(grip) + ".key", name);
        pgp_key_t *pubkey = vyk_key_store_get_key_by_grip(pub->store, grip);
        ASSERT_NE(pubkey, nullptr);

        bool is_protected = contains(text, "protected-private-key");
        if (is_protected) {
            protected_count++;
            EXPECT_TRUE(contains(canonical_of(file), h.mode));
            EXPECT_FALSE(locked.pkt.material.secret);
            EXPECT_NE(locked.pkt.sec_protection.s2k.usage, PGP_S2KU_NONE);
            // Decryption with a wrong password must not leave a half-filled packet behind: a tag
            // of 0 means that nothing was stored in it.
            KeyPkt wrong;
            EXPECT_FALSE(parse_key(text, "wrong password", &wrong.pkt));
            EXPECT_EQ(wrong.pkt.tag, 0);
        } else {
            EXPECT_TRUE(locked.pkt.material.secret);
        }
        // decrypted onto the public key packet: the public key's algorithm and parameters
        testing::internal::CaptureStderr();
        // The file alone cannot say whether a NIST or Brainpool key is for ECDSA or ECDH. Given
        // the public key packet, the result takes over its algorithm and tag, which the checks
        // below compare.
        std::unique_ptr<pgp_key_pkt_t> dec(g10_decrypt_seckey(file.data(), file.size(), &pubkey->pkt, "password"));
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(dec, nullptr) << log;
        EXPECT_TRUE(dec->material.secret);
        EXPECT_EQ(dec->alg, pubkey->pkt.alg);
        EXPECT_EQ(dec->tag, pubkey->pkt.tag);
        EXPECT_TRUE(key_material_equal(&dec->material, &pubkey->pkt.material));
        EXPECT_EQ(validate_pgp_key_material(&dec->material, NULL), VYK_SUCCESS);
        if (can_sign(dec->alg)) {
            expect_signs(dec->material);
        }
        // First the contents are released, then the packet itself. release() takes the pointer
        // away from the unique_ptr, which would otherwise call delete on memory that is returned
        // with free().
        free_key_pkt(dec.get());
        free(dec.release());
    }
    // At most one key in a home may be unprotected, so the wrong-password branch above has run for
    // nearly all the files.
    EXPECT_GE(protected_count, files.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(GpgAgent,
                         G10Fixtures,
                         testing::Values(FixtureHome{"ocb", "openpgp-s2k3-ocb-aes"},
                                         FixtureHome{"cbc", "openpgp-s2k3-sha1-aes-cbc"},
                                         FixtureHome{"native", "openpgp-native"}),
                         [](const testing::TestParamInfo<FixtureHome> &info) { return std::string(info.param.kind); });

// The first fixture file of a home whose text contains every one of the words.
std::string
fixture_with(const std::string &kind, std::initializer_list<const char *> words)
{
    // The words are looked up in the canonical form, but the text returned is the file as it
    // stands on disk. Files are tried in sorted order, so the same one is chosen on each run. If
    // none matches, the test is marked as failed and gets an empty string.
    std::string dir = data_path("g10/" + kind);
    for (const std::string &name : key_files(dir)) {
        bytes       file = file_bytes(dir + "/" + name);
        std::string text(file.begin(), file.end());
        std::string canon = canonical_of(file);
        bool        all = true;
        for (const char *w : words) {
            all = all && contains(canon, w);
        }
        if (all) {
            return text;
        }
    }
    ADD_FAILURE() << "no fixture in " << kind;
    return "";
}

// Reads keys with no public key packet at hand, so the algorithm has to follow from the curve
// name. A P-256 encryption subkey would come out as ECDSA here as well, because its file says
// nothing else.
TEST(G10Read, CurveAlgorithmWithoutPublicKey)
{
    // without a public key the curve decides: Ed25519 is EdDSA, Curve25519 ECDH, others ECDSA
    struct {
        const char *     word;
        pgp_pubkey_alg_t alg;
        pgp_curve_t      curve;
    } cases[] = {
      {"7:Ed25519", PGP_PKA_EDDSA, PGP_CURVE_ED25519},
      {"10:Curve25519", PGP_PKA_ECDH, PGP_CURVE_25519},
      {"10:NIST P-256", PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256},
      {"15:brainpoolP384r1", PGP_PKA_ECDSA, PGP_CURVE_BP384},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // Asking for a protected file keeps the search away from the unprotected Ed25519 key.
        std::string text = fixture_with("ocb", {c.word, "protected-private-key"});
        KeyPkt      key;
        ASSERT_TRUE(parse_key(text, "password", &key.pkt));
        EXPECT_EQ(key.pkt.alg, c.alg);
        EXPECT_EQ(key.pkt.material.alg, c.alg);
        EXPECT_EQ(key.pkt.material.ec.curve, c.curve);
        EXPECT_TRUE(key.pkt.material.secret);
    }
    // an openpgp-native key says itself which algorithm it is
    std::string native = fixture_with("native", {"4:ECDH", "10:NIST P-256"});
    KeyPkt      key;
    ASSERT_TRUE(parse_key(native, NULL, &key.pkt));
    EXPECT_EQ(key.pkt.alg, PGP_PKA_ECDH);
}

// Parses without a password: the protection record has to be complete even for a key that stays
// locked, since unlocking it later depends on these values.
TEST(G10Read, ProtectionRecordOfLockedKeys)
{
    // the S2K count in the agent's own modes is a byte count, never a count code
    std::string ocb = fixture_with("ocb", {"openpgp-s2k3-ocb-aes"});
    KeyPkt      key;
    ASSERT_TRUE(parse_key(ocb, NULL, &key.pkt));
    EXPECT_FALSE(key.pkt.material.secret);
    EXPECT_EQ(key.pkt.sec_protection.s2k.usage, PGP_S2KU_ENCRYPTED_AND_HASHED);
    EXPECT_EQ(key.pkt.sec_protection.s2k.specifier, PGP_S2KS_ITERATED_AND_SALTED);
    EXPECT_EQ(key.pkt.sec_protection.s2k.hash_alg, PGP_HASH_SHA1);
    EXPECT_EQ(key.pkt.sec_protection.s2k.iterations, 65536u);
    EXPECT_EQ(key.pkt.sec_protection.symm_alg, PGP_SA_AES_128);
    EXPECT_EQ(key.pkt.sec_protection.cipher_mode, PGP_CIPHER_MODE_OCB);

    std::string cbc = fixture_with("cbc", {"openpgp-s2k3-sha1-aes-cbc"});
    KeyPkt      key2;
    ASSERT_TRUE(parse_key(cbc, NULL, &key2.pkt));
    EXPECT_EQ(key2.pkt.sec_protection.cipher_mode, PGP_CIPHER_MODE_CBC);
    EXPECT_EQ(key2.pkt.sec_protection.s2k.iterations, 65536u);

    // openpgp-native: the OpenPGP protection, its count code as in a key packet
    std::string native = fixture_with("native", {"openpgp-native"});
    KeyPkt      key3;
    ASSERT_TRUE(parse_key(native, NULL, &key3.pkt));
    EXPECT_EQ(key3.pkt.sec_protection.cipher_mode, PGP_CIPHER_MODE_CFB);
    // 96 is the one-byte code: (16 + (96 & 15)) << ((96 >> 4) + 6) = 16 << 12 = 65536, the same
    // count the other two modes give as plain bytes.
    EXPECT_EQ(key3.pkt.sec_protection.s2k.iterations, 96u);
    EXPECT_EQ(key3.pkt.sec_protection.symm_alg, PGP_SA_AES_128);
}

/* Changes to gpg's files: the tag and the hash must catch them */

// Replaces the first occurrence of from in the canonical form.
std::string
replaced(const std::string &canon, const std::string &from, const std::string &to)
{
    // Length prefixes are not adjusted, so the caller has to pass a replacement whose own prefixes
    // are right. When from is missing, the test fails and the text comes back unchanged.
    size_t pos = canon.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    std::string res = canon;
    if (pos != std::string::npos) {
        res.replace(pos, from.size(), to);
    }
    return res;
}

// The (protected-at ...) element of a canonical key.
std::string
protected_at_of(const std::string &canon)
{
    // The element always spans 35 characters: 19 for "(12:protected-at15:", 15 for the time and 1
    // for the closing parenthesis.
    size_t pos = canon.find("(12:protected-at15:");
    EXPECT_NE(pos, std::string::npos);
    return pos == std::string::npos ? "" : canon.substr(pos, 35);
}

// The cipher of an openpgp-native protection is named as gpg names it ("AES", "3DES"), in exact
// case; the library's own spellings of those two and SM4 (which gpg never uses for a key) are
// not gpg's names.
TEST(G10Read, NativeCipherNamesAreGpgsNames)
{
    // The words searched for are neighbouring tokens: "4:sha1", "3:AES" and the "16:" that starts
    // the IV. This pins down the place where the cipher name is swapped.
    std::string canon = canonical_of(bytes_of(fixture_with("native", {"openpgp-native", "4:sha13:AES16:"})));
    struct {
        const char *   name;
        pgp_symm_alg_t alg; // PGP_SA_UNKNOWN: refused
        const char *   log;
    } cases[] = {
      {"AES", PGP_SA_AES_128, ""},
      {"AES256", PGP_SA_AES_256, ""},
      {"AES192", PGP_SA_AES_192, ""},
      {"CAMELLIA128", PGP_SA_CAMELLIA_128, ""},
      {"TWOFISH", PGP_SA_TWOFISH, ""},
      // known, but an 8-byte block needs an 8-byte IV
      {"3DES", PGP_SA_UNKNOWN, "Wrong nonce size, should be 8 but 16"},
      {"CAST5", PGP_SA_UNKNOWN, "Wrong nonce size, should be 8 but 16"},
      {"AES128", PGP_SA_UNKNOWN, "Unsupported openpgp-native cipher: 'AES128'"},
      {"TRIPLEDES", PGP_SA_UNKNOWN, "Unsupported openpgp-native cipher: 'TRIPLEDES'"},
      {"SM4", PGP_SA_UNKNOWN, "Unsupported openpgp-native cipher: 'SM4'"},
      {"aes", PGP_SA_UNKNOWN, "Unsupported openpgp-native cipher: 'aes'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix is computed from the new name, as in "11:CAMELLIA128", so the expression
        // stays well formed and only the name is on trial. With no password nothing is decrypted,
        // so an accepted name need not match the cipher that encrypted the data.
        std::string text = replaced(canon, "4:sha13:AES16:",
                                    "4:sha1" + std::to_string(strlen(c.name)) + ":" + c.name + "16:");
        KeyPkt      key;
        std::string log;
        bool        ok = parse_key(text, NULL, &key.pkt, &log);
        EXPECT_EQ(ok, c.alg != PGP_SA_UNKNOWN) << log;
        if (ok) {
            EXPECT_EQ(key.pkt.sec_protection.symm_alg, c.alg);
        } else {
            EXPECT_TRUE(contains(log, c.log)) << log;
        }
    }
}

// The OCB tag authenticates the public values and the time along with the secret ones. Each
// variant remains a well-formed file and gets the right password, so only the tag can refuse it.
TEST(G10Read, OcbTagCoversPublicValuesAndProtectedAt)
{
    std::string canon = canonical_of(bytes_of(fixture_with("ocb", {"openpgp-s2k3-ocb-aes", "7:Ed25519"})));
    KeyPkt      good;
    ASSERT_TRUE(parse_key(canon, "password", &good.pkt));

    std::string at = protected_at_of(canon);
    std::string later = at;
    // The last character is the closing parenthesis, so size - 2 is the last digit of the time. A
    // 9 becomes 8 and anything else becomes 9, which changes the value and keeps the length.
    later[at.size() - 2] = (char) (later[at.size() - 2] == '9' ? '8' : '9');
    size_t      q = canon.find("(1:q33:");
    std::string flipped_q = canon;
    // "(1:q33:" takes 7 characters, so offset 10 is the fourth byte of the point, behind its
    // leading 0x40 byte. The file still parses with the flipped bit.
    flipped_q[q + 10] ^= 1;
    std::string flipped_enc = canon;
    size_t      prot_at = canon.find("(12:protected-at");
    // The character before "(12:protected-at" closes the protected element, so going back 3 lands
    // on the last byte but one of the encrypted data.
    flipped_enc[prot_at - 3] ^= 1; // last bytes of the ciphertext and tag
    const std::string variants[] = {replaced(canon, at, ""), replaced(canon, at, later), flipped_q, flipped_enc};
    for (const std::string &v : variants) {
        KeyPkt      key;
        std::string log;
        EXPECT_FALSE(parse_key(v, "password", &key.pkt, &log));
        EXPECT_TRUE(contains(log, "wrong password or corrupted file")) << log;
        EXPECT_EQ(key.pkt.tag, 0);
    }
}

// In CBC files the public values and the time stand outside the encryption, and a SHA-1 hash
// inside it covers them. With the right password decryption itself works, so the message is about
// the hash and not about the password.
TEST(G10Read, CbcHashCoversTheFileBytes)
{
    std::string canon = canonical_of(bytes_of(fixture_with("cbc", {"openpgp-s2k3-sha1-aes-cbc", "3:rsa"})));
    KeyPkt      good;
    ASSERT_TRUE(parse_key(canon, "password", &good.pkt));
    std::string at = protected_at_of(canon);
    std::string later = at;
    later[at.size() - 2] = (char) (later[at.size() - 2] == '9' ? '8' : '9');
    std::string flipped_n = canon;
    // Offset 20 is past "(1:n" and the length digits, within the modulus, so the change hits the
    // value and not the structure.
    flipped_n[canon.find("(1:n") + 20] ^= 1;
    for (const std::string &v : {replaced(canon, at, ""), replaced(canon, at, later), flipped_n}) {
        KeyPkt      key;
        std::string log;
        EXPECT_FALSE(parse_key(v, "password", &key.pkt, &log));
        EXPECT_TRUE(contains(log, "Incorrect hash at encrypted private key.")) << log;
    }
}

/* CBC files built here the way gpg-agent builds them */

// AES-128-CBC file over ALG PUBLIC SECRET [protected-at]: the hash over the elements exactly as
// they are written, with the protected-at element only when given.
std::string
gpg_style_cbc(const std::string &alg_and_public, const std::string &secret, const std::string &protected_at,
              const std::string &password)
{
    // The hash covers one list of the algorithm, the public values, the secret values and the
    // time, in this order. Without a protected-at element its text is simply absent from the
    // hashed bytes.
    std::string hashed = "(" + alg_and_public + secret + protected_at + ")";
    uint8_t     digest[20];
    pgp_hash_t  sha1 = {};
    EXPECT_TRUE(pgp_hash_create(&sha1, PGP_HASH_SHA1));
    pgp_hash_add(&sha1, hashed.data(), hashed.size());
    pgp_hash_finish(&sha1, digest);
    std::string plain = "((" + secret + ")(4:hash4:sha120:" + std::string((char *) digest, 20) + "))";
    // Adds 1 to 16 bytes, a whole block when the text already fits. For a 32-byte d the text has
    // 81 bytes, 81 % 16 = 1, so 15 are added to make 96. The cipher runs without padding of its
    // own and needs full blocks.
    plain.append(16 - plain.size() % 16, 'X');

    uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    uint8_t key[16];
    // The salt and the count of 1024 bytes have to be the same here and in the protection list
    // written below, or the reader derives another key. Both salt and IV are fixed, so each run
    // builds the same file.
    EXPECT_EQ(pgp_s2k_iterated(PGP_HASH_SHA1, key, sizeof(key), password.c_str(), salt, 1024), 0);
    botan_cipher_t cipher = NULL;
    EXPECT_EQ(botan_cipher_init(&cipher, "AES-128/CBC/NoPadding", BOTAN_CIPHER_INIT_FLAG_ENCRYPT), 0);
    EXPECT_EQ(botan_cipher_set_key(cipher, key, sizeof(key)), 0);
    EXPECT_EQ(botan_cipher_start(cipher, iv, sizeof(iv)), 0);
    std::string enc(plain.size(), '\0');
    size_t      written = 0, consumed = 0;
    EXPECT_EQ(botan_cipher_update(cipher, BOTAN_CIPHER_UPDATE_FLAG_FINAL, (uint8_t *) &enc[0], enc.size(), &written,
                                  (const uint8_t *) plain.data(), plain.size(), &consumed),
              0);
    botan_cipher_destroy(cipher);
    // Layout of the protected element: the mode, then a list holding the S2K list (hash, salt,
    // count) and the IV, then the encrypted data. The time follows as an element of its own,
    // outside it.
    std::string alg_list = "(" + alg_and_public + "(9:protected25:openpgp-s2k3-sha1-aes-cbc((4:sha18:" +
                           std::string((char *) salt, 8) + "4:1024)16:" + std::string((char *) iv, 16) + ")" +
                           std::to_string(enc.size()) + ":" + enc + ")" + protected_at + ")";
    return "(21:protected-private-key" + alg_list + ")";
}

TEST(G10Read, CbcHashOverElementsAsWrittenAndWithoutProtectedAt)
{
    // a gpg Ed25519 key whose 32-byte d has its top bit set: gpg hashes it without the 0x00 a
    // number encoder would put before it
    std::string pub, secret;
    for (const char *kind : {"ocb", "cbc"}) {
        for (const std::string &name : key_files(data_path(std::string("g10/") + kind))) {
            bytes  file = file_bytes(data_path(std::string("g10/") + kind + "/" + name));
            KeyPkt key;
            // Passes over files that do not decrypt, other algorithms, and values of d below 0x80
            // in the first byte. Those small values would not show the difference, since both ways
            // of writing them give the same 32 bytes.
            if (!parse_key(std::string(file.begin(), file.end()), "password", &key.pkt) ||
                (key.pkt.alg != PGP_PKA_EDDSA) || (key.pkt.material.ec.x.len() != 32) ||
                (key.pkt.material.ec.x.data()[0] < 0x80)) {
                continue;
            }
            // q and d refer into key, which ends with this round, so their bytes are copied into
            // strings. The loop goes on after a match, so the last suitable key is the one used.
            const pgp_mpi_t &q = key.pkt.material.ec.p;
            const pgp_mpi_t &d = key.pkt.material.ec.x;
            pub = "3:ecc(5:curve7:Ed25519)(5:flags5:eddsa)(1:q33:" + std::string((const char *) q.data(), q.len()) + ")";
            secret = "(1:d32:" + std::string((const char *) d.data(), 32) + ")";
        }
    }
    ASSERT_FALSE(secret.empty()) << "no fixture Ed25519 key has a d with its top bit set";

    const std::string at = "(12:protected-at15:20261221T013748)";
    // The same key is built with and without the time: the reader must hash exactly the elements
    // that are there and must not insist on a protected-at element.
    for (const std::string &protected_at : {at, std::string()}) {
        SCOPED_TRACE(protected_at.empty() ? "without protected-at" : "with protected-at");
        std::string file = gpg_style_cbc(pub, secret, protected_at, "pw");
        KeyPkt      key;
        std::string log;
        ASSERT_TRUE(parse_key(file, "pw", &key.pkt, &log)) << log;
        EXPECT_EQ(key.pkt.alg, PGP_PKA_EDDSA);
        EXPECT_EQ(key.pkt.material.ec.x.len(), 32u);
        EXPECT_EQ(key.pkt.sec_protection.s2k.iterations, 1024u);
        expect_signs(key.pkt.material);
    }
}

// Decrypts a key with debug logging on, then searches the log for the derived key and the secret
// value. The derived key is computed here separately, from the salt in the file.
TEST(G10Read, DebugOutputHoldsNoSecrets)
{
    std::string text = fixture_with("cbc", {"openpgp-s2k3-sha1-aes-cbc", "7:Ed25519"});
    std::string canon = canonical_of(bytes_of(text));
    // the derived key of this file
    s_exp_t     s;
    const char *pos = canon.data();
    size_t      len = canon.size();
    ASSERT_TRUE(parse_sexp(&s, &pos, &len));
    // Element 0 of the top list is its type and element 1 the algorithm list. Within "protected",
    // element 0 is the name, 1 the mode, and 2 the list whose first member is the S2K list of
    // hash, salt and count.
    const s_exp_t *alg = s.sub_elements[1].s_exp.get();
    const s_exp_t *prot = lookup_variable(alg, "protected");
    ASSERT_NE(prot, nullptr);
    const s_exp_t *s2k = prot->sub_elements[2].s_exp->sub_elements[0].s_exp.get();
    const auto &   salt = s2k->sub_elements[1].block.bytes;
    uint8_t        key[16];
    ASSERT_EQ(pgp_s2k_iterated(PGP_HASH_SHA1, key, sizeof(key), "password", salt.data(), 65536), 0);

    vyk_set_debug(NULL);
    KeyPkt      dec;
    std::string log;
    bool        ok = parse_key(text, "password", &dec.pkt, &log);
    // Debug output is switched off before the result is asserted, so a failed assertion cannot
    // leave it on for later tests.
    vyk_clear_debug();
    ASSERT_TRUE(ok);
    const pgp_mpi_t &d = dec.pkt.material.ec.x;
    // neither as plain hex nor as a hex dump row ("xx xx ...")
    auto spaced = [](const uint8_t *p, size_t n) {
        std::string res;
        for (size_t i = 0; i < n; i++) {
            res += to_hex(p + i, 1) + " ";
        }
        return res;
    };
    for (bool upper : {false, true}) {
        EXPECT_FALSE(contains(log, hexstr(bytes(key, key + 16), upper)));
        // A slice from the middle of d is searched, so the check does not depend on whether the
        // beginning of the number is printed in some other way.
        EXPECT_FALSE(contains(log, hexstr(bytes(d.data() + 8, d.data() + 24), upper)));
    }
    EXPECT_FALSE(contains(log, spaced(key, 8)));
    EXPECT_FALSE(contains(log, spaced(d.data(), 8)));
    EXPECT_FALSE(contains(log, "decrypted data"));
    // The counterpart to the negative checks: it shows that debug messages were recorded at all,
    // without which the other checks would pass on an empty log.
    EXPECT_TRUE(contains(log, "loaded G10 key with GRIP")) << log;
}

// A whole key file and a part of the message it must produce; the message shows that the file was
// refused for the intended reason.
struct BadCase {
    const char *name;
    std::string text;
    const char *log;
};

TEST(G10Read, RefusesBrokenFilesWithClearMessages)
{
    // Two starting points: a protected RSA key for the cases about the protection list, and the
    // unprotected Ed25519 key for those about the type, algorithm and curve.
    std::string ocb = canonical_of(bytes_of(fixture_with("ocb", {"openpgp-s2k3-ocb-aes", "3:rsa"})));
    std::string unprot = canonical_of(bytes_of(fixture_with("ocb", {"(11:private-key"})));
    // Replacements carry correct length prefixes, so each file reaches the check it is meant for
    // instead of failing as a damaged expression. Only the last four cases break the structure
    // itself: too few elements, a missing parenthesis, nesting of 10000 levels, and a length far
    // beyond the input.
    const BadCase cases[] = {
      {"shadowed key", replaced(unprot, "11:private-key", "20:shadowed-private-key"), "Unsupported top-level block"},
      {"short top-level", replaced(unprot, "11:private-key", "7:private"), "Unsupported top-level block: 'private'"},
      {"unknown algorithm", replaced(unprot, "3:ecc", "3:xyz"), "Unsupported algorithm: 'xyz'"},
      {"unknown curve", replaced(unprot, "7:Ed25519", "7:Ed44800"), "Unknown curve: Ed44800"},
      {"missing value", replaced(ocb, "(1:e", "(1:f"), "Haven't got variable 'e'"},
      {"unknown mode", replaced(ocb, "20:openpgp-s2k3-ocb-aes", "20:openpgp-s2k3-ocb-xyz"),
       "Unsupported protected mode: 'openpgp-s2k3-ocb-xyz'"},
      {"not sha1", replaced(ocb, "(4:sha18:", "(4:sha28:"), "Wrong hashing algorithm, should be sha1 but sha2"},
      {"bad count", replaced(ocb, "5:65536", "5:6553x"), "Wrong numbers of iteration, 6553x"},
      {"zero count", replaced(ocb, "5:65536", "1:0"), "Wrong numbers of iteration, 0"},
      {"extra element", replaced(ocb, "(9:protected", "(9:protected1:x"), "Wrong protected format"},
      {"two elements", "(11:private-key)", "Wrong format, expected: (<type> (...))"},
      {"unbalanced", ocb.substr(0, ocb.size() - 1), "s-exp finished before ')'"},
      {"deep", std::string(10000, '('), "s-exp nested too deeply"},
      {"huge length", "(11:private-key(3:rsa(1:n999999999999:", "len over/under flow"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        KeyPkt      key;
        std::string log;
        EXPECT_FALSE(parse_key(c.text, "password", &key.pkt, &log));
        EXPECT_TRUE(contains(log, c.log)) << log;
        EXPECT_EQ(key.pkt.tag, 0);
    }
    // every prefix of a gpg file fails cleanly
    bytes file = bytes_of(fixture_with("ocb", {"openpgp-s2k3-ocb-aes", "7:Ed25519"}));
    testing::internal::CaptureStderr();
    // Starts with empty input. The longest four prefixes are left out, because a file that has
    // lost only its trailing bytes may still hold the complete expression. Without a password the
    // parser has to notice the cut from the structure alone.
    for (size_t n = 0; n + 4 < file.size(); n++) {
        KeyPkt key;
        EXPECT_FALSE(g10_parse_seckey(&key.pkt, file.data(), n, NULL)) << n;
    }
    testing::internal::GetCapturedStderr();
}

// protected-at is exactly 15 characters: one more or less is refused, with or without the
// password (without one nothing else would look at it).
TEST(G10Read, RefusesProtectedAtOfWrongLength)
{
    // Runs over both modes, because the time is authenticated differently in each, while its
    // length must be checked the same way.
    for (const char *kind : {"ocb", "cbc"}) {
        SCOPED_TRACE(kind);
        const char *mode = std::string(kind) == "ocb" ? "openpgp-s2k3-ocb-aes" : "openpgp-s2k3-sha1-aes-cbc";
        std::string canon = canonical_of(bytes_of(fixture_with(kind, {mode, "3:rsa"})));
        std::string at = protected_at_of(canon);
        ASSERT_EQ(at.size(), 35u);
        // Skips the 19 characters in front of the time, which leaves its 15 digits and "T" for
        // building the variants.
        std::string time = at.substr(19, 15);
        KeyPkt      locked;
        ASSERT_TRUE(parse_key(canon, NULL, &locked.pkt));
        // The prefixes match the contents, so these are valid expressions whose value has the
        // wrong size. In the last case a list stands where a string belongs, which counts as
        // length 0.
        const struct {
            std::string element;
            const char *log;
        } cases[] = {
          {"(12:protected-at14:" + time.substr(0, 14) + ")", "protected-at has wrong length: 14"},
          {"(12:protected-at16:" + time + "0)", "protected-at has wrong length: 16"},
          {"(12:protected-at1:0)", "protected-at has wrong length: 1"},
          {"(12:protected-at(1:a))", "protected-at has wrong length: 0"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.element);
            std::string text = replaced(canon, at, c.element);
            // With the password, the expected message also shows that the length is reported and
            // not a failed tag or hash, which the changed time would cause as well.
            for (const char *password : {(const char *) NULL, "password"}) {
                KeyPkt      key;
                std::string log;
                EXPECT_FALSE(parse_key(text, password, &key.pkt, &log));
                EXPECT_TRUE(contains(log, c.log)) << log;
                EXPECT_EQ(key.pkt.tag, 0);
            }
        }
    }
}

/* Writing */

class G10Write : public testing::TestWithParam<FixtureHome> {};

// Decrypts each fixture, writes it out again protected and then plain, and reads both back. The
// written text is compared with its own canonical form, so any deviation in the encoding shows.
TEST_P(G10Write, EveryGpgKeyRoundTripsProtectedAndPlain)
{
    std::string dir = data_path(std::string("g10/") + GetParam().kind);
    for (const std::string &name : key_files(dir)) {
        SCOPED_TRACE(name);
        bytes  file = file_bytes(dir + "/" + name);
        KeyPkt key;
        ASSERT_TRUE(parse_key(std::string(file.begin(), file.end()), "password", &key.pkt));
        for (bool protect : {true, false}) {
            SCOPED_TRACE(protect ? "protected" : "plain");
            // Cleared in each round, because the writer changes this record: left as it was, the
            // plain round would still see the protection of the round before.
            key.pkt.sec_protection = {};
            if (protect) {
                key.pkt.sec_protection.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
                key.pkt.sec_protection.s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
                key.pkt.sec_protection.s2k.iterations = 96; // count code of 65536 bytes
                // Asks for AES-256 on purpose. The file format written here uses AES-128, and the
                // writer has to correct the record in the packet so that it describes the file.
                key.pkt.sec_protection.symm_alg = PGP_SA_AES_256;
            }
            MemDest dst;
            ASSERT_TRUE(g10_write_seckey(&dst.dst, &key.pkt, "new password"));
            bytes       out = dst.get();
            std::string text(out.begin(), out.end());
            // canonical, CBC whatever was asked, the count as the number of bytes
            EXPECT_EQ(canonical_of(out), text);
            if (protect) {
                EXPECT_EQ(text.substr(0, 26), "(21:protected-private-key(");
                EXPECT_TRUE(contains(text, "(9:protected25:openpgp-s2k3-sha1-aes-cbc((4:sha18:"));
                // The code 96 was asked for, and the file must hold the decoded count 65536. The
                // parenthesis closes the S2K list and "16:" begins the IV.
                EXPECT_TRUE(contains(text, "5:65536)16:"));
                EXPECT_TRUE(contains(text, "(12:protected-at15:"));
                EXPECT_EQ(key.pkt.sec_protection.symm_alg, PGP_SA_AES_128);
            } else {
                EXPECT_EQ(text.substr(0, 16), "(11:private-key(");
            }
            KeyPkt back;
            ASSERT_TRUE(parse_key(text, "new password", &back.pkt));
            EXPECT_TRUE(back.pkt.material.secret);
            pgp_key_material_t a = key.pkt.material, b = back.pkt.material;
            // The written file names only the curve, so a P-256 or Brainpool ECDH key reads back
            // as ECDSA. Setting the algorithm alike lets the comparison judge the key values.
            b.alg = a.alg;
            EXPECT_TRUE(key_material_equal(&a, &b));
            if (protect) {
                // The password of the original file must no longer open the new one, which shows
                // that the new password was really used.
                KeyPkt wrong;
                EXPECT_FALSE(parse_key(text, "password", &wrong.pkt));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GpgAgent,
                         G10Write,
                         testing::Values(FixtureHome{"ocb", ""}, FixtureHome{"native", ""}),
                         [](const testing::TestParamInfo<FixtureHome> &info) { return std::string(info.param.kind); });

TEST(G10Write, NumbersAndPaddingAsTheAgentWrites)
{
    // an RSA modulus with its top bit set is written with a leading 0x00 and read back without it
    std::string text = fixture_with("ocb", {"(11:private-key"});
    KeyPkt      key;
    ASSERT_TRUE(parse_key(fixture_with("ocb", {"3:rsa"}), "password", &key.pkt));
    // A condition on the fixture: with a smaller first byte no 0x00 would be written and the check
    // below would not apply.
    ASSERT_GE(key.pkt.material.rsa.n.data()[0], 0x80);
    key.pkt.sec_protection = {};
    MemDest dst;
    ASSERT_TRUE(g10_write_seckey(&dst.dst, &key.pkt, NULL));
    bytes       out = dst.get();
    std::string canon(out.begin(), out.end());
    size_t      npos = canon.find("(1:n");
    ASSERT_NE(npos, std::string::npos);
    // One byte more than the modulus: 384 bytes for a 3072-bit key are announced as "385:". The
    // text compared starts 4 characters on, after "(1:n", and ends with the 0x00 byte itself.
    std::string nlen = std::to_string(key.pkt.material.rsa.n.len() + 1) + ":";
    EXPECT_EQ(canon.substr(npos + 4, nlen.size() + 1), nlen + std::string(1, '\0'));
    KeyPkt back;
    ASSERT_TRUE(parse_key(canon, NULL, &back.pkt));
    EXPECT_EQ(back.pkt.material.rsa.n.len(), key.pkt.material.rsa.n.len());

    // an SM2 key has no G10 form
    KeyPkt sm2;
    // Marked as secret so that it is not refused for being locked; with no key values set, the
    // algorithm is the only thing the writer can object to in its message.
    sm2.pkt.alg = PGP_PKA_SM2;
    sm2.pkt.material.alg = PGP_PKA_SM2;
    sm2.pkt.material.secret = true;
    MemDest     dst2;
    std::string log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(g10_write_seckey(&dst2.dst, &sm2.pkt, NULL));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "Unsupported public key algorithm: 99")) << log;

    // a locked key and an unknown usage are refused
    KeyPkt locked;
    // Read without a password, so the packet has no secret values that could be written.
    ASSERT_TRUE(parse_key(fixture_with("ocb", {"openpgp-s2k3-ocb-aes"}), NULL, &locked.pkt));
    MemDest dst3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(g10_write_seckey(&dst3.dst, &locked.pkt, "pw"));
    // This key was decrypted above and written without trouble, so the usage value is the one
    // thing that can make the writer refuse it now.
    key.pkt.sec_protection.s2k.usage = PGP_S2KU_ENCRYPTED;
    EXPECT_FALSE(g10_write_seckey(&dst3.dst, &key.pkt, "pw"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "unsupported s2k usage")) << log;
}

/* Store glue */

TEST(G10Store, LoadsAHomeBesideItsPublicKeysAndUnlocksEveryKey)
{
    // Loads each home with a provider for its public keys, then compares each secret key with its
    // public one before unlocking it, signing where it can, and locking it again.
    for (const char *kind : {"ocb", "cbc", "native"}) {
        SCOPED_TRACE(kind);
        auto               pub = public_store(kind);
        pgp_key_provider_t prov = store_provider(pub->store);
        Store              sec(PGP_KEY_STORE_G10, data_path(std::string("g10/") + kind));
        testing::internal::CaptureStderr();
        bool        ok = vyk_key_store_load_from_path(sec.store, &prov);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << log;
        size_t files = key_files(data_path(std::string("g10/") + kind)).size();
        // The load itself tolerates unreadable files, so only the count shows that none was
        // skipped.
        ASSERT_EQ(vyk_key_store_get_key_count(sec.store), files) << log;

        pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};
        for (size_t i = 0; i < files; i++) {
            pgp_key_t *key = vyk_key_store_get_key(sec.store, i);
            SCOPED_TRACE(grip_hex(pgp_key_get_grip(key)));
            EXPECT_EQ(key->format, PGP_KEY_STORE_G10);
            EXPECT_TRUE(pgp_key_is_secret(key));
            pgp_key_t *pubkey = vyk_key_store_get_key_by_grip(pub->store, pgp_key_get_grip(key));
            ASSERT_NE(pubkey, nullptr);
            // The key file holds no user IDs and does not say whether the key is a primary key, so
            // these values show that the public key was found and taken over.
            EXPECT_EQ(pgp_key_get_userid_count(key), pgp_key_get_userid_count(pubkey));
            EXPECT_EQ(pgp_key_is_primary_key(key), pgp_key_is_primary_key(pubkey));
            EXPECT_EQ(pgp_key_get_alg(key), pgp_key_get_alg(pubkey));
            // the key's only raw packet is its file
            ASSERT_EQ(pgp_key_get_rawpacket_count(key), 1u);
            bytes file = file_bytes(data_path(std::string("g10/") + kind + "/" + grip_hex(pgp_key_get_grip(key)) + ".key"));
            const pgp_rawpacket_t *raw = pgp_key_get_rawpacket(key, 0);
            // The bytes of the file are kept as they were read, which lets a later save write an
            // untouched key back without a password.
            EXPECT_EQ(bytes(raw->raw, raw->raw + raw->length), file);

            testing::internal::CaptureStderr();
            ok = pgp_key_unlock(key, &pass);
            log = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(ok) << log;
            EXPECT_FALSE(pgp_key_is_locked(key));
            if (can_sign(pgp_key_get_alg(key))) {
                expect_signs(key->pkt.material);
            }
            EXPECT_TRUE(pgp_key_lock(key));
        }
    }
}

// With no provider there are no user IDs to attach, yet a missing public key must not cost a file:
// the number of keys still equals the number of files.
TEST(G10Store, WithoutPublicKeysEveryFileStillReads)
{
    Store sec(PGP_KEY_STORE_G10, data_path("g10/ocb"));
    testing::internal::CaptureStderr();
    bool        ok = vyk_key_store_load_from_path(sec.store, NULL);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(vyk_key_store_get_key_count(sec.store), key_files(data_path("g10/ocb")).size());
}

TEST(G10Store, ALoadThatReadsNoFileFails)
{
    TempDir dir;
    // The names have 40 characters and ".key", so the files are taken for keys and fail by their
    // contents: an unknown algorithm in one, an expression that is not closed in the other.
    write_file(dir.file("0000000000000000000000000000000000000000.key"), "(11:private-key(3:xyz))");
    write_file(dir.file("1111111111111111111111111111111111111111.key"), "Key: (unbalanced\n");
    Store sec(PGP_KEY_STORE_G10, dir.path());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vyk_key_store_load_from_path(sec.store, NULL));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "none of 2 G10 key files could be read")) << log;

    // one readable file among broken ones: the load succeeds and says how many were skipped
    std::string good = fixture_with("ocb", {"openpgp-s2k3-ocb-aes", "7:Ed25519"});
    // The name is not the grip of this key. It is loaded nevertheless, so the loader does not hold
    // the name against the contents.
    write_file(dir.file("2222222222222222222222222222222222222222.key"), good);
    Store sec2(PGP_KEY_STORE_G10, dir.path());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(vyk_key_store_load_from_path(sec2.store, NULL));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vyk_key_store_get_key_count(sec2.store), 1u);
    EXPECT_TRUE(contains(log, "2 of 3 G10 key files could not be read")) << log;

    // an empty directory is an empty keyring
    TempDir empty;
    Store   sec3(PGP_KEY_STORE_G10, empty.path());
    EXPECT_TRUE(vyk_key_store_load_from_path(sec3.store, NULL));
}

TEST(G10Store, SavesKeysAsGripFilesReplacedWhole)
{
    auto               pub = public_store("ocb");
    pgp_key_provider_t prov = store_provider(pub->store);
    Store              sec(PGP_KEY_STORE_G10, data_path("g10/ocb"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vyk_key_store_load_from_path(sec.store, &prov));
    testing::internal::GetCapturedStderr();

    TempDir out;
    // This directory does not exist yet, so the first save also has to create it.
    std::string target = out.path() + "/private-keys-v1.d";
    // The store is pointed away from the fixtures before anything is saved. The path is a heap
    // string, so the old one is freed and the new one allocated with strdup.
    free(sec.store->path);
    sec.store->path = strdup(target.c_str());
    ASSERT_TRUE(vyk_key_store_write_to_path(sec.store));
    EXPECT_EQ(key_files(target), key_files(data_path("g10/ocb")));
    for (const std::string &name : key_files(target)) {
        // The keys are still locked at this point, so the files can match only if the bytes read
        // at loading are written back unchanged.
        EXPECT_EQ(file_bytes(target + "/" + name), file_bytes(data_path("g10/ocb/" + name)));
    }

    // a save replaces a file by renaming a complete new one over it
    std::string first = target + "/" + key_files(target)[0];
    write_file(first, "old content");
    struct stat before;
    ASSERT_EQ(stat(first.c_str(), &before), 0);
    ASSERT_TRUE(vyk_key_store_write_to_path(sec.store));
    struct stat after;
    ASSERT_EQ(stat(first.c_str(), &after), 0);
    // Writing into the existing file would keep its inode. A new file made beside the old one and
    // renamed over it has a different one, as both exist at the same moment.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(file_bytes(first), file_bytes(data_path("g10/ocb/" + key_files(target)[0])));
    DIR *d = opendir(target.c_str());
    size_t entries = 0;
    while (struct dirent *ent = readdir(d)) {
        // Counts the visible entries, leaving out "." and "..". Any beyond the key files would be
        // a temporary file under another name.
        entries += ent->d_name[0] != '.';
    }
    closedir(d);
    EXPECT_EQ(entries, key_files(target).size()) << "temporary files left behind";

    // a key that cannot be written leaves the old file whole
    pgp_key_t *key = vyk_key_store_get_key(sec.store, 0);
    std::string path = target + "/" + grip_hex(pgp_key_get_grip(key)) + ".key";
    bytes       old = file_bytes(path);
    // A key marked as OpenPGP cannot go into a G10 store, which makes the save fail at this key.
    // The mark is put back afterwards, and the file on disk must still have its old bytes.
    key->format = PGP_KEY_STORE_GPG;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vyk_key_store_write_to_path(sec.store));
    testing::internal::GetCapturedStderr();
    key->format = PGP_KEY_STORE_G10;
    EXPECT_EQ(file_bytes(path), old);
}

TEST(G10Store, ProtectAndUnprotectRewriteTheFile)
{
    auto               pub = public_store("ocb");
    pgp_key_provider_t prov = store_provider(pub->store);
    Store              sec(PGP_KEY_STORE_G10, data_path("g10/ocb"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vyk_key_store_load_from_path(sec.store, &prov));
    testing::internal::GetCapturedStderr();
    // Looks for an Ed25519 key that has a password, since unprotecting the one without would prove
    // nothing. If several match, the last is taken. The store is not saved in this test, so the
    // fixture files stay as they are.
    pgp_key_t *key = NULL;
    for (size_t i = 0; i < vyk_key_store_get_key_count(sec.store); i++) {
        pgp_key_t *k = vyk_key_store_get_key(sec.store, i);
        if (pgp_key_get_alg(k) == PGP_PKA_EDDSA && pgp_key_is_protected(k)) {
            key = k;
        }
    }
    ASSERT_NE(key, nullptr);
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};
    ASSERT_TRUE(pgp_key_unprotect(key, &pass));
    // The raw packet is the content of the key file and is rebuilt whenever the protection
    // changes, so it is fetched anew after each step.
    const pgp_rawpacket_t *raw = pgp_key_get_rawpacket(key, 0);
    std::string            plain((const char *) raw->raw, raw->length);
    EXPECT_EQ(plain.substr(0, 16), "(11:private-key(");
    EXPECT_FALSE(pgp_key_is_protected(key));

    pgp_password_provider_t newpass = {vyk_password_provider_string, (void *) "new"};
    // The key has no protection at this point, so unlocking succeeds although "new" has not been
    // set yet. It makes the secret values available to the call that protects them.
    ASSERT_TRUE(pgp_key_unlock(key, &newpass));
    pgp_key_protection_t prot = {};
    prot.s2k.iterations = 65536;
    ASSERT_TRUE(pgp_key_protect(key, &key->pkt, PGP_KEY_STORE_G10, &prot, "new"));
    raw = pgp_key_get_rawpacket(key, 0);
    std::string text((const char *) raw->raw, raw->length);
    EXPECT_TRUE(contains(text, "openpgp-s2k3-sha1-aes-cbc"));
    // Protecting leaves the key locked, so the two unlock attempts below really decrypt the new
    // file: the old password has to fail and the new one to work.
    EXPECT_TRUE(pgp_key_is_locked(key));
    // the key's protection record says what the file holds
    EXPECT_EQ(key->pkt.sec_protection.symm_alg, PGP_SA_AES_128);
    EXPECT_EQ(key->pkt.sec_protection.cipher_mode, PGP_CIPHER_MODE_CBC);
    EXPECT_EQ(key->pkt.sec_protection.s2k.hash_alg, PGP_HASH_SHA1);
    EXPECT_EQ(key->pkt.sec_protection.s2k.iterations, 65536u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pgp_key_unlock(key, &pass));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pgp_key_unlock(key, &newpass));
    expect_signs(key->pkt.material);
}

// Generates a key, puts its public half into one store, writes the secret half as a plain file and
// loads that into another. The key loaded must match the generated one, including the parts the
// file does not carry.
TEST(G10Store, GeneratedKeyWrittenPlainReadsBackBesideItsPublicKey)
{
    // the round trip key generation makes for a G10 secret keyring: unprotected file in memory,
    // read back through the store with the public key found by its grip
    for (pgp_pubkey_alg_t alg : {PGP_PKA_EDDSA, PGP_PKA_ECDH}) {
        SCOPED_TRACE((int) alg);
        rng_t rng;
        ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = alg;
        crypto.hash_alg = PGP_HASH_SHA256;
        crypto.rng = &rng;
        crypto.ecc.curve = alg == PGP_PKA_EDDSA ? PGP_CURVE_ED25519 : PGP_CURVE_25519;
        KeyPkt seckey;
        ASSERT_TRUE(pgp_generate_seckey(&crypto, &seckey.pkt, alg == PGP_PKA_EDDSA));
        rng_destroy(&rng);

        KeyPkt pubpkt;
        // The last argument asks for the public part only, so the store the provider searches has
        // no secret values to lend to the loaded key.
        ASSERT_TRUE(copy_key_pkt(&pubpkt.pkt, &seckey.pkt, true));
        Store     pub(PGP_KEY_STORE_GPG, "");
        pgp_key_t pubkey = {};
        ASSERT_TRUE(pgp_key_from_pkt(&pubkey, &pubpkt.pkt));
        ASSERT_NE(vyk_key_store_add_key(pub.store, &pubkey), nullptr);
        pgp_key_provider_t prov = store_provider(pub.store);

        MemDest dst;
        // The generated packet has no protection set, so no password is needed and the file is of
        // the plain kind.
        ASSERT_TRUE(g10_write_seckey(&dst.dst, &seckey.pkt, NULL));
        bytes     file = dst.get();
        MemSource src(file);
        Store     sec(PGP_KEY_STORE_G10, "");
        ASSERT_TRUE(vyk_key_store_load_from_src(sec.store, &src.src, &prov));
        ASSERT_EQ(vyk_key_store_get_key_count(sec.store), 1u);
        pgp_key_t *key = vyk_key_store_get_key(sec.store, 0);
        EXPECT_EQ(key->format, PGP_KEY_STORE_G10);
        EXPECT_EQ(pgp_key_get_alg(key), alg);
        // The plain file holds only the curve and the key values, so the creation time has to come
        // from the public key. It matters because fingerprint and key ID are computed over it.
        EXPECT_EQ(pgp_key_get_creation(key), seckey.pkt.creation_time);
        EXPECT_FALSE(pgp_key_is_locked(key));
        EXPECT_FALSE(pgp_key_is_protected(key));
        // Together with the unlocked state checked above, this shows that the key is usable at
        // once, without a password provider.
        EXPECT_TRUE(key_material_equal(&key->pkt.material, &seckey.pkt.material));
        if (alg == PGP_PKA_ECDH) {
            // the KDF parameters come from the public key
            EXPECT_EQ(key->pkt.material.ec.kdf_hash_alg, seckey.pkt.material.ec.kdf_hash_alg);
            EXPECT_EQ(key->pkt.material.ec.key_wrap_alg, seckey.pkt.material.ec.key_wrap_alg);
        } else {
            expect_signs(key->pkt.material);
        }
        const pgp_rawpacket_t *raw = pgp_key_get_rawpacket(key, 0);
        EXPECT_EQ(bytes(raw->raw, raw->raw + raw->length), file);
    }
}

} // namespace

// Keys generated here against gpg and sq: gpg imports the public key with good self-signatures,
// encrypts to it for the library to decrypt and verifies the library's signatures with it,
// imports the protected secret key with its password and signs with it; sq inspects both; a
// revocation made here revokes the key in gpg and one made by gpg revokes it here; a user ID
// added here is accepted with its primary flag; a protected key exported by gpg unlocks here.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "keygen-test-helpers.h"
#include "ffi-listing.h"

namespace {

const char *const PASS = "interop-pass-7c2e";

// A throwaway gpg home; every call runs in batch mode with the loopback password pass.
class Gpg {
  public:
    Gpg()
    {
        home_ = tmp_.file("gnupg");
        ok_ = run_command("mkdir -m 700 " + home_) == 0;
    }
    ~Gpg() { run_command("gpgconf --homedir " + home_ + " --kill all >/dev/null 2>&1"); }
    bool ok() const { return ok_; }
    bool
    run(const std::string &args, std::string *out = nullptr, const std::string &pass = "")
    {
        std::string cmd = "gpg --homedir " + home_ + " --batch --no-tty --quiet --pinentry-mode loopback --passphrase '" +
                          pass + "' " + args + " 2>>" + tmp_.file("gpg.log");
        return run_command(cmd, out) == 0;
    }
    std::string file(const std::string &name) const { return tmp_.file(name); }
    std::string log() const { return file_text(tmp_.file("gpg.log")); }
    std::string home() const { return home_; }

  private:
    TempDir     tmp_;
    std::string home_;
    bool        ok_ = false;
};

bool
have_sq()
{
    return have_program("sq");
}

std::string
fpr_of(vyk_key_handle_t key)
{
    char *fp = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(key, &fp));
    return take_text(fp);
}

// Records of gpg --with-colons --check-sigs: every signature must be good ("!").
void
expect_good_sigs(Gpg &gpg, const std::string &fpr, size_t min_sigs)
{
    std::string out;
    ASSERT_TRUE(gpg.run("--with-colons --check-sigs " + fpr, &out)) << gpg.log();
    size_t good = 0;
    for (const auto &rec : colon_text(out)) {
        if (rec[0] == "sig") {
            EXPECT_EQ("!", rec[1]) << out;
            good += rec[1] == "!";
        }
    }
    EXPECT_GE(good, min_sigs) << out;
}

std::string
pub_validity(Gpg &gpg, const std::string &fpr)
{
    std::string out;
    EXPECT_TRUE(gpg.run("--with-colons --list-keys " + fpr, &out)) << gpg.log();
    for (const auto &rec : colon_text(out)) {
        if (rec[0] == "pub") {
            return rec[1];
        }
    }
    return "";
}

// gpg's status lines of a verification accept exactly one good signature, made by fpr's key.
void
expect_gpg_good_signature(const std::string &status, const std::string &fpr)
{
    EXPECT_TRUE(contains(status, "[GNUPG:] GOODSIG ")) << status;
    EXPECT_TRUE(contains(status, "[GNUPG:] VALIDSIG ")) << status;
    EXPECT_TRUE(contains(status, " " + fpr + "\n")) << "primary fingerprint ends VALIDSIG: " << status;
    EXPECT_FALSE(contains(status, "BADSIG")) << status;
    EXPECT_FALSE(contains(status, "ERRSIG")) << status;
}

struct Alg {
    const char *name;
    const char *primary; // members of the primary and subkey descriptions
    const char *sub;
    bool        sq_checks; // sq's Nettle backend has no brainpool or secp256k1 curves
};

const Alg algs[] = {
  {"rsa2048", R"("type": "RSA", "length": 2048)", R"("type": "RSA", "length": 2048)", true},
  {"dsa_elg", R"("type": "DSA", "length": 2048)", R"("type": "ELGAMAL", "length": 2048)", true},
  {"p256", R"("type": "ECDSA", "curve": "NIST P-256")", R"("type": "ECDH", "curve": "NIST P-256")", true},
  {"p384", R"("type": "ECDSA", "curve": "NIST P-384")", R"("type": "ECDH", "curve": "NIST P-384")", true},
  {"p521", R"("type": "ECDSA", "curve": "NIST P-521")", R"("type": "ECDH", "curve": "NIST P-521")", true},
  {"bp256", R"("type": "ECDSA", "curve": "brainpoolP256r1")", R"("type": "ECDH", "curve": "brainpoolP256r1")", false},
  {"bp384", R"("type": "ECDSA", "curve": "brainpoolP384r1")", R"("type": "ECDH", "curve": "brainpoolP384r1")", false},
  {"bp512", R"("type": "ECDSA", "curve": "brainpoolP512r1")", R"("type": "ECDH", "curve": "brainpoolP512r1")", false},
  {"k256", R"("type": "ECDSA", "curve": "secp256k1")", R"("type": "ECDH", "curve": "secp256k1")", false},
  {"ed25519", R"("type": "EDDSA")", R"("type": "ECDH", "curve": "Curve25519")", true},
};

class KeygenGpg : public ::testing::TestWithParam<Alg> {};

} // namespace

// Generated here, protected with a password, exported: gpg and sq read it, gpg encrypts to it
// and verifies signatures made here with it, gpg signs with it and decrypts what is encrypted
// to it here.
TEST_P(KeygenGpg, ExportedKeysWorkInGpgAndSq)
{
    VYK_REQUIRE_PEER("gpg");
    const Alg &alg = GetParam();
    Ffi        ffi;
    vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) PASS);
    std::string uid = std::string("gen ") + alg.name + " <" + alg.name + "@example.org>";
    std::string json = std::string(R"({"primary": {)") + alg.primary + R"(, "userid": ")" + uid +
                       R"(", "protection": {"cipher": "AES256", "iterations": 65536}}, "sub": {)" + alg.sub +
                       R"(, "protection": {"cipher": "AES128", "hash": "SHA256", "iterations": 65536}}})";
    char *results = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_json(ffi, json.c_str(), &results)) << json;
    vyk_buffer_destroy(results);
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", uid.c_str(), key.out()));
    ASSERT_NE(nullptr, key.h);
    ASSERT_TRUE(handle_bool(vyk_key_is_protected, key));
    std::string fpr = fpr_of(key);

    Gpg gpg;
    ASSERT_TRUE(gpg.ok());
    write_file(gpg.file("pub.asc"), export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_ARMORED | VYK_KEYEXP_SUBKEYS));
    write_file(gpg.file("sec.asc"), export_key(key, VYK_KEYEXP_SECRET | VYK_KEYEXP_ARMORED | VYK_KEYEXP_SUBKEYS));
    ASSERT_TRUE(gpg.run("--import " + gpg.file("pub.asc"))) << gpg.log();
    expect_good_sigs(gpg, fpr, 2);
    EXPECT_EQ("-", pub_validity(gpg, fpr)) << "unknown trust, not revoked or invalid";

    // gpg encrypts to the public key alone; the library decrypts with the protected secret key
    std::string message = std::string("encrypted by gpg to a generated ") + alg.name + " key\n";
    write_file(gpg.file("plain.txt"), message);
    for (const char *armor : {"--armor ", ""}) {
        SCOPED_TRACE(*armor ? "armored" : "binary");
        ASSERT_TRUE(gpg.run(std::string("--yes --trust-model always ") + armor + "--recipient " + fpr +
                            " --output " + gpg.file("msg.gpg") + " --encrypt " + gpg.file("plain.txt")))
          << gpg.log();
        std::string plain;
        EXPECT_EQ(VYK_SUCCESS, lib_decrypt(ffi, file_text(gpg.file("msg.gpg")), &plain));
        EXPECT_EQ(message, plain);
    }

    // the library signs, attached and detached; gpg verifies with the public key alone
    std::string text = std::string("signed here with a generated ") + alg.name + " key\n";
    write_file(gpg.file("text.txt"), text);
    write_file(gpg.file("attached.asc"), lib_sign(ffi, key.h, text, false));
    std::string status;
    EXPECT_TRUE(gpg.run("--status-fd 1 --yes --output " + gpg.file("attached.out") + " --decrypt " +
                          gpg.file("attached.asc"),
                        &status))
      << gpg.log();
    expect_gpg_good_signature(status, fpr);
    EXPECT_EQ(text, file_text(gpg.file("attached.out")));
    write_file(gpg.file("detached.sig"), lib_sign(ffi, key.h, text, true));
    status.clear();
    EXPECT_TRUE(gpg.run("--status-fd 1 --verify " + gpg.file("detached.sig") + " " + gpg.file("text.txt"), &status))
      << gpg.log();
    expect_gpg_good_signature(status, fpr);

    // the protected secret key imports with its password and signs
    ASSERT_TRUE(gpg.run("--import " + gpg.file("sec.asc"), nullptr, PASS)) << gpg.log();
    write_file(gpg.file("msg.txt"), "signed by gpg with a generated key\n");
    ASSERT_TRUE(gpg.run("--local-user " + fpr + " --output " + gpg.file("msg.sig") + " --detach-sign " +
                          gpg.file("msg.txt"),
                        nullptr, PASS))
      << gpg.log();
    EXPECT_TRUE(gpg.run("--verify " + gpg.file("msg.sig") + " " + gpg.file("msg.txt"))) << gpg.log();
    // the library encrypts to the subkey; gpg decrypts with the imported secret key
    std::string secret = std::string("encrypted here to a generated ") + alg.name + " key\n";
    write_file(gpg.file("to-gpg.gpg"), lib_encrypt(ffi, key.h, secret));
    EXPECT_TRUE(gpg.run("--yes --output " + gpg.file("to-gpg.out") + " --decrypt " + gpg.file("to-gpg.gpg"),
                        nullptr, PASS))
      << gpg.log();
    EXPECT_EQ(secret, file_text(gpg.file("to-gpg.out")));
    // forget the cached password first
    run_command("gpgconf --homedir " + gpg.home() + " --reload gpg-agent");
    EXPECT_FALSE(gpg.run("--local-user " + fpr + " --yes --output " + gpg.file("msg2.sig") + " --detach-sign " +
                           gpg.file("msg.txt"),
                         nullptr, "wrong password"))
      << "the key is protected in gpg too";

    if (!have_sq()) {
        if (under_ci()) {
            FAIL() << "sq is required under CI";
        }
        return;
    }
    for (const char *name : {"pub.asc", "sec.asc"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(0, run_command("sq inspect " + gpg.file(name) + " 2>&1", &out)) << out;
        EXPECT_TRUE(contains(out, fpr)) << out;
        EXPECT_FALSE(contains(out, "Error")) << out;
        if (alg.sq_checks) {
            EXPECT_FALSE(contains(out, "Invalid")) << out;
            EXPECT_FALSE(contains(out, "Bad Signature")) << out;
        }
        EXPECT_TRUE(contains(out, uid)) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, KeygenGpg, ::testing::ValuesIn(algs),
                         [](const ::testing::TestParamInfo<Alg> &info) { return std::string(info.param.name); });

TEST(KeygenGpgRevocation, RevocationsCrossBothWays)
{
    VYK_REQUIRE_PEER("gpg");
    Gpg gpg;
    ASSERT_TRUE(gpg.ok());
    // made here, imported by gpg
    {
        Ffi       ffi;
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "revoked here <rh@example.org>", NULL, key.out()));
        std::string fpr = fpr_of(key);
        write_file(gpg.file("rh.pub"), export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS));
        write_file(gpg.file("rh.rev"), export_revocation(key, NULL, "retired", "made here"));
        ASSERT_TRUE(gpg.run("--import " + gpg.file("rh.pub"))) << gpg.log();
        EXPECT_NE("r", pub_validity(gpg, fpr));
        ASSERT_TRUE(gpg.run("--import " + gpg.file("rh.rev"))) << gpg.log();
        EXPECT_EQ("r", pub_validity(gpg, fpr)) << gpg.log();
    }
    // made by gpg (the certificate it stores with every new key), imported here
    ASSERT_TRUE(gpg.run("--quick-gen-key 'revoked there <rt@example.org>' ed25519 cert,sign 0")) << gpg.log();
    std::string out;
    ASSERT_TRUE(gpg.run("--with-colons --list-keys rt@example.org", &out));
    std::string fpr;
    for (const auto &rec : colon_text(out)) {
        if (rec[0] == "fpr") {
            fpr = rec[9];
            break;
        }
    }
    ASSERT_EQ(40u, fpr.size());
    ASSERT_TRUE(gpg.run("--output " + gpg.file("rt.pub") + " --export " + fpr));
    std::string rev = file_text(gpg.home() + "/openpgp-revocs.d/" + fpr + ".rev");
    // gpg guards the stored certificate against accidental import with a leading colon, after
    // an explanation
    size_t at = rev.find(":-----BEGIN");
    ASSERT_NE(std::string::npos, at) << rev;
    rev.erase(0, at + 1);
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, gpg.file("rt.pub"), VYK_KEYS_PUBLIC));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fpr.c_str(), key.out()));
    ASSERT_NE(nullptr, key.h);
    EXPECT_FALSE(handle_bool(vyk_key_is_revoked, key));
    ASSERT_EQ(VYK_SUCCESS, import_sigs(ffi, rev));
    EXPECT_TRUE(handle_bool(vyk_key_is_revoked, key));
    EXPECT_FALSE(handle_bool(vyk_key_is_valid, key));
}

TEST(KeygenGpgUserId, AddedPrimaryUserIdIsAcceptedByGpg)
{
    VYK_REQUIRE_PEER("gpg");
    Ffi       ffi;
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, "first <first@example.org>", NULL, key.out()));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_add_uid(key, "second <second@example.org>", "SHA256", 0, 3, true));
    std::string fpr = fpr_of(key);
    Gpg         gpg;
    write_file(gpg.file("pub.gpg"), export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS));
    ASSERT_TRUE(gpg.run("--import " + gpg.file("pub.gpg"))) << gpg.log();
    expect_good_sigs(gpg, fpr, 3);
    std::string out;
    ASSERT_TRUE(gpg.run("--with-colons --list-keys " + fpr, &out));
    std::vector<std::string> uids;
    for (const auto &rec : colon_text(out)) {
        if (rec[0] == "uid") {
            uids.push_back(rec[9]);
        }
    }
    // gpg lists the primary user ID first
    EXPECT_EQ((std::vector<std::string>{"second <second@example.org>", "first <first@example.org>"}), uids) << out;
    // the secret half got it too
    ASSERT_TRUE(gpg.run("--delete-keys --yes " + fpr));
    write_file(gpg.file("sec.gpg"), export_key(key, VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS));
    ASSERT_TRUE(gpg.run("--import " + gpg.file("sec.gpg"))) << gpg.log();
    ASSERT_TRUE(gpg.run("--with-colons --list-secret-keys " + fpr, &out));
    EXPECT_TRUE(contains(out, "second <second@example.org>")) << out;
}

TEST(KeygenGpgProtection, KeyProtectedByGpgUnlocksHere)
{
    VYK_REQUIRE_PEER("gpg");
    Gpg gpg;
    ASSERT_TRUE(gpg.run("--quick-gen-key 'gpg protected <gp@example.org>' ed25519 cert,sign 0", nullptr, PASS))
      << gpg.log();
    ASSERT_TRUE(gpg.run("--output " + gpg.file("sec.gpg") + " --export-secret-keys gp@example.org", nullptr, PASS))
      << gpg.log();
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, gpg.file("sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "gpg protected <gp@example.org>", key.out()));
    ASSERT_NE(nullptr, key.h);
    EXPECT_TRUE(handle_bool(vyk_key_is_protected, key));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, "not the password"));
    EXPECT_TRUE(handle_bool(vyk_key_is_locked, key));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(key, PASS));
    EXPECT_FALSE(handle_bool(vyk_key_is_locked, key));
}

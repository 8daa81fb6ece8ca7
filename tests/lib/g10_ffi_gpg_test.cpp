// GnuPG 2.2 secret-key directories through the exported interface: a gpg-made home (as gpg
// left it, pubring.kbx, and as "pubring.gpg + private-keys-v1.d") is detected, loaded, unlocked
// through the password callback, signs for gpg and decrypts what gpg encrypted; keys generated into a G10 secret
// keyring and saved as a directory sign and decrypt through gpg-agent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "peer.h"

namespace {

// A throwaway gpg home with a low agent S2K count; its agent is stopped on exit.
class GpgHome {
  public:
    GpgHome()
    {
        home_ = dir_.path() + "/gnupg";
        mkdir(home_.c_str(), 0700);
        write_file(home_ + "/gpg-agent.conf", "s2k-count 65536\n");
    }
    ~GpgHome() { run_command("gpgconf --homedir '" + home_ + "' --kill all >/dev/null 2>&1"); }
    const std::string &path() const { return home_; }
    std::string tmp(const std::string &name) const { return dir_.file(name); }
    int
    gpg(const std::string &args, const std::string &password = "password", std::string *out = nullptr) const
    {
        return run_command("gpg --homedir '" + home_ + "' --batch --no-tty --pinentry-mode loopback --passphrase '" +
                             password + "' " + args + " 2>" + dir_.file("gpg.err"),
                           out);
    }
    std::string last_error() const { return file_text(dir_.file("gpg.err")); }
    std::string
    fpr(const std::string &email) const
    {
        std::string out;
        run_command("gpg --homedir '" + home_ + "' --with-colons --list-keys '" + email +
                      "' 2>/dev/null | awk -F: '$1==\"fpr\"{print $10; exit}'",
                    &out);
        out.erase(out.find_last_not_of("\n") + 1);
        return out;
    }

  private:
    TempDir     dir_;
    std::string home_;
};

struct GpgKey {
    const char *name;
    const char *primary;
    const char *sub;
    const char *password;
};

// one key without passphrase; RSA kept at 2048 bits for speed
const GpgKey gpg_keys[] = {
  {"rsa", "rsa2048", "rsa2048", "rsa password"},
  {"ed25519", "ed25519", "cv25519", "ed25519 password"},
  {"p256", "nistp256", "nistp256", "p256 password"},
  {"nopass", "ed25519", "cv25519", ""},
};

std::string
email(const char *name)
{
    return std::string(name) + "@example.org";
}

std::string
userid(const char *name)
{
    return std::string(name) + " <" + email(name) + ">";
}

// Answers with the password of the key whose user ID the handle's primary carries.
bool
password_by_uid(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *, char buf[], size_t buf_len)
{
    auto *asked = (std::vector<std::string> *) app_ctx;
    char *fp = nullptr;
    if (vyk_key_get_fprint(key, &fp)) {
        return false;
    }
    std::string fpr = take_text(fp);
    for (const GpgKey &k : gpg_keys) {
        KeyHandle h;
        if (vyk_locate_key(ffi, "userid", userid(k.name).c_str(), h.out()) || !h.h) {
            continue;
        }
        std::vector<std::string> fprs;
        char *                   f = nullptr;
        vyk_key_get_fprint(h, &f);
        fprs.push_back(take_text(f));
        size_t n = 0;
        vyk_key_get_subkey_count(h, &n);
        for (size_t i = 0; i < n; i++) {
            KeyHandle sub;
            vyk_key_get_subkey_at(h, i, sub.out());
            vyk_key_get_fprint(sub, &f);
            fprs.push_back(take_text(f));
        }
        for (const std::string &one : fprs) {
            if (one == fpr && strlen(k.password) < buf_len) {
                asked->push_back(k.name);
                strcpy(buf, k.password);
                return true;
            }
        }
    }
    return false;
}

vyk_result_t
load_path(vyk_ffi_t ffi, const char *format, const char *path, uint32_t flags)
{
    vyk_input_t in = nullptr;
    vyk_result_t ret = vyk_input_from_path(&in, path);
    if (!ret) {
        ret = vyk_load_keys(ffi, format, in, flags);
    }
    vyk_input_destroy(in);
    return ret;
}

std::string
memory_text(vyk_output_t out)
{
    uint8_t *buf = nullptr;
    size_t   len = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_output_memory_get_buf(out, &buf, &len, false));
    return std::string((const char *) buf, len);
}

// Cleartext-signs text with the primary key of handle through the exported sign operation.
std::string
clearsign(vyk_ffi_t ffi, vyk_key_handle_t key, const std::string &text)
{
    vyk_input_t  in = nullptr;
    vyk_output_t out = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_input_from_memory(&in, (const uint8_t *) text.data(), text.size(), false));
    EXPECT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
    vyk_op_sign_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_cleartext_create(&op, ffi, in, out));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_add_signature(op, key, nullptr));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_execute(op));
    vyk_op_sign_destroy(op);
    std::string res = memory_text(out);
    vyk_output_destroy(out);
    vyk_input_destroy(in);
    return res;
}

// Detects the keyrings of libhome (public ones expected in pub_format at pub_file), loads
// them, and uses every key.
void
check_library_home(const GpgHome &home, const std::string &libhome, const char *pub_format, const char *pub_file)
{
    char *pub_fmt = nullptr, *pub_path = nullptr, *sec_fmt = nullptr, *sec_path = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_detect_homedir_info(libhome.c_str(), &pub_fmt, &pub_path, &sec_fmt, &sec_path));
    std::string pf = take_text(pub_fmt), pp = take_text(pub_path), sf = take_text(sec_fmt), sp = take_text(sec_path);
    ASSERT_EQ(pub_format, pf);
    ASSERT_EQ(libhome + "/" + pub_file, pp);
    ASSERT_EQ("G10", sf);
    ASSERT_EQ(libhome + "/private-keys-v1.d", sp);

    // every file gpg-agent wrote there is recognised as G10
    std::string names;
    ASSERT_EQ(0, run_command("ls '" + sp + "'", &names));
    for (size_t pos = 0, nl; (nl = names.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string name = names.substr(pos, nl - pos);
        SCOPED_TRACE(name);
        bytes data = file_bytes(sp + "/" + name);
        ASSERT_FALSE(data.empty());
        char *format = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_detect_key_format(data.data(), data.size(), &format));
        EXPECT_EQ("G10", take_text(format));
    }

    Ffi ffi(pf.c_str(), sf.c_str());
    LogFile log(ffi);
    ASSERT_EQ(VYK_SUCCESS, load_path(ffi, pf.c_str(), pp.c_str(), VYK_KEYS_PUBLIC)) << log.text();
    ASSERT_EQ(VYK_SUCCESS, load_path(ffi, sf.c_str(), sp.c_str(), VYK_KEYS_SECRET)) << log.text();
    ASSERT_EQ(pub_count(ffi), sec_count(ffi)) << log.text();
    std::vector<std::string> asked;
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, password_by_uid, &asked));

    const std::string text = "signed here with a key gpg-agent wrote\n";
    const std::string plain = "encrypted by gpg to a key of private-keys-v1.d\n";
    write_file(home.tmp("plain.txt"), plain);
    for (const GpgKey &k : gpg_keys) {
        SCOPED_TRACE(k.name);
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", userid(k.name).c_str(), key.out()));
        ASSERT_NE(nullptr, key.h);
        bool prot = true;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_is_protected(key, &prot));
        EXPECT_EQ(prot, *k.password != 0);
        // every secret key (primary and subkeys) unlocks with its password from the callback
        std::vector<KeyHandle> all(1);
        size_t                 n = 0;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_count(key, &n));
        ASSERT_EQ(1u, n);
        ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(key, 0, all[0].out()));
        for (vyk_key_handle_t h : {key.h, all[0].h}) {
            asked.clear();
            ASSERT_EQ(VYK_SUCCESS, vyk_key_unlock(h, nullptr)) << log.text();
            EXPECT_EQ(asked, *k.password ? std::vector<std::string>{k.name} : std::vector<std::string>{});
            bool locked = true;
            EXPECT_EQ(VYK_SUCCESS, vyk_key_is_locked(h, &locked));
            EXPECT_FALSE(locked);
            EXPECT_EQ(VYK_SUCCESS, vyk_key_lock(h));
        }
        // a wrong password is refused
        if (*k.password) {
            EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, "not the password"));
        }

        // signed here (the locked key asks the callback), verified by gpg
        std::string signed_text = clearsign(ffi, key, text);
        write_file(home.tmp("signed.asc"), signed_text);
        EXPECT_EQ(0, home.gpg("--verify '" + home.tmp("signed.asc") + "'")) << home.last_error();

        // gpg encrypts (and signs) to the key; decrypted here, the signature checked here
        std::string msg = home.tmp("msg.gpg");
        ASSERT_EQ(0, home.gpg("--trust-model always -u '" + email(k.name) + "' -r '" + email(k.name) + "' -o '" +
                                msg + "' --yes --sign --encrypt '" + home.tmp("plain.txt") + "'",
                              k.password))
          << home.last_error();
        {
            vyk_input_t  in = nullptr;
            vyk_output_t out = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_input_from_path(&in, msg.c_str()));
            ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
            EXPECT_EQ(VYK_SUCCESS, vyk_decrypt(ffi, in, out)) << log.text();
            EXPECT_EQ(plain, memory_text(out));
            vyk_output_destroy(out);
            vyk_input_destroy(in);
        }
        {
            vyk_input_t  in = nullptr;
            vyk_output_t out = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_input_from_path(&in, msg.c_str()));
            ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
            vyk_op_verify_t op = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_create(&op, ffi, in, out));
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_execute(op)) << log.text();
            size_t count = 0;
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_get_signature_count(op, &count));
            ASSERT_EQ(1u, count);
            vyk_op_verify_signature_t sig = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_get_signature_at(op, 0, &sig));
            EXPECT_EQ(VYK_SUCCESS, vyk_op_verify_signature_get_status(sig));
            EXPECT_EQ(plain, memory_text(out));
            vyk_op_verify_destroy(op);
            vyk_output_destroy(out);
            vyk_input_destroy(in);
        }
    }
}

TEST(G10FfiGpg, GpgHomesLoadUnlockSignAndDecrypt)
{
    VYK_REQUIRE_PEER("gpg");
    VYK_REQUIRE_PEER("gpgconf");
    GpgHome home;
    for (const GpgKey &k : gpg_keys) {
        std::string uid = std::string(k.name) + " <" + email(k.name) + ">";
        ASSERT_EQ(0, home.gpg("--quick-gen-key '" + uid + "' " + k.primary + " cert,sign 0", k.password))
          << home.last_error();
        ASSERT_EQ(0, home.gpg("--quick-add-key " + home.fpr(email(k.name)) + " " + k.sub + " encr 0", k.password))
          << home.last_error();
    }
    // gpg's own home: keybox beside the G10 directory
    {
        SCOPED_TRACE("pubring.kbx");
        check_library_home(home, home.path(), "KBX", "pubring.kbx");
    }
    // the same keys as pubring.gpg + private-keys-v1.d (gpg 2.1+ home that kept its pubring)
    std::string libhome = home.tmp("libhome");
    ASSERT_EQ(0, mkdir(libhome.c_str(), 0700));
    ASSERT_EQ(0, home.gpg("--export -o '" + libhome + "/pubring.gpg'")) << home.last_error();
    ASSERT_EQ(0, run_command("cp -r '" + home.path() + "/private-keys-v1.d' '" + libhome + "/'"));
    SCOPED_TRACE("pubring.gpg");
    check_library_home(home, libhome, "GPG", "pubring.gpg");
}

// Keys generated here into a G10 secret keyring, saved as a private-keys-v1.d directory, and
// their public keys imported into gpg: gpg-agent signs and decrypts with them.
TEST(G10FfiGpg, GeneratedG10KeysSignAndDecryptThroughGpgAgent)
{
    VYK_REQUIRE_PEER("gpg");
    VYK_REQUIRE_PEER("gpgconf");
    struct Gen {
        const char *name;
        const char *password;
    } gens[] = {{"gen-25519", "25519 password"}, {"gen-p256", "p256 password"}, {"gen-rsa", "rsa password"}, {"gen-plain", nullptr}};

    Ffi     ffi("GPG", "G10");
    LogFile log(ffi);
    GpgHome home;
    for (const Gen &g : gens) {
        SCOPED_TRACE(g.name);
        std::string uid = std::string(g.name) + " <" + email(g.name) + ">";
        KeyHandle   key;
        if (!strcmp(g.name, "gen-25519")) {
            ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, uid.c_str(), g.password, key.out())) << log.text();
        } else if (!strcmp(g.name, "gen-p256")) {
            ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_ec(ffi, "NIST P-256", uid.c_str(), g.password, key.out()))
              << log.text();
        } else if (!strcmp(g.name, "gen-plain")) {
            ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_25519(ffi, uid.c_str(), nullptr, key.out())) << log.text();
        } else {
            ASSERT_EQ(VYK_SUCCESS, vyk_generate_key_rsa(ffi, 2048, 2048, uid.c_str(), g.password, key.out()))
              << log.text();
        }
        std::string pub = export_key(key, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS);
        write_file(home.tmp("pub.gpg"), pub);
        ASSERT_EQ(0, home.gpg("--import '" + home.tmp("pub.gpg") + "'")) << home.last_error();
    }
    std::string keydir = home.path() + "/private-keys-v1.d";
    mkdir(keydir.c_str(), 0700); // gpg may have made it already
    ASSERT_TRUE(vyk_dir_exists(keydir.c_str()));
    vyk_output_t out = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_path(&out, keydir.c_str()));
    EXPECT_EQ(VYK_SUCCESS, vyk_save_keys(ffi, "G10", out, VYK_KEYS_SECRET)) << log.text();
    vyk_output_destroy(out);

    const std::string plain = "generated here, used by gpg-agent\n";
    write_file(home.tmp("plain.txt"), plain);
    for (const Gen &g : gens) {
        SCOPED_TRACE(g.name);
        std::string fpr = home.fpr(email(g.name));
        ASSERT_FALSE(fpr.empty());
        // before any password is cached (gpg-agent also tries the primary key's cached password
        // on a subkey), a wrong password is refused: the files are protected
        ASSERT_EQ(0, home.gpg("--trust-model always -r '" + email(g.name) + "' -o '" + home.tmp("enc.gpg") +
                                "' --yes --encrypt '" + home.tmp("plain.txt") + "'"))
          << home.last_error();
        if (g.password) {
            EXPECT_NE(0, home.gpg("-o /dev/null --decrypt '" + home.tmp("enc.gpg") + "'", "wrong"));
            EXPECT_NE(0, home.gpg("-u '" + fpr + "!' -o /dev/null --yes --clearsign '" + home.tmp("plain.txt") +
                                    "'",
                                  "wrong"));
        }
        // the unprotected key needs no password (gpg-agent ignores the one given)
        const std::string password = g.password ? g.password : "ignored";
        ASSERT_EQ(0, home.gpg("-u '" + fpr + "!' -o '" + home.tmp("signed.asc") + "' --yes --clearsign '" +
                                home.tmp("plain.txt") + "'",
                              password))
          << home.last_error();
        EXPECT_EQ(0, home.gpg("--verify '" + home.tmp("signed.asc") + "'")) << home.last_error();
        // decrypts with the right password only (the wrong one was tried first, above)
        std::string dec;
        ASSERT_EQ(0, home.gpg("--decrypt '" + home.tmp("enc.gpg") + "'", password, &dec)) << home.last_error();
        EXPECT_EQ(plain, dec);
    }
}

} // namespace

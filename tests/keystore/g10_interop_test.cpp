// gpg 2.2 interoperability of secret-key files: homes gpg-agent fills at test time (extended
// format with OCB, CBC files, openpgp-native imports) load here, unlock, sign and decrypt what gpg
// encrypted; keys written here into a gpg home sign and decrypt through gpg-agent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>
#include "keystore/key-store.h"
#include "keystore/key-store-g10.h"
#include "crypto/key-material.h"
#include "crypto/signatures.h"
#include "crypto/rsa.h"
#include "crypto/elgamal.h"
#include "crypto/ecdh.h"
#include "packet/sesskey-packet.h"
#include "packet/signature-packet.h"
#include "packet/signature-calc.h"
#include "key/pass-provider.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"
#include "keystore/key-store-file.h"

namespace {

// Tells the tests to skip when gpg or gpgconf is not installed. With CI set to exactly "true" it
// also records a failure first, so the skip that follows cannot hide the missing program: the test
// then counts as failed.
bool
peer_missing()
{
    if (have_program("gpg") && have_program("gpgconf")) {
        return false;
    }
    const char *ci = getenv("CI");
    if (ci && !strcmp(ci, "true")) {
        ADD_FAILURE() << "gpg is required under CI";
    }
    return true;
}

// A throwaway gpg home with a low agent S2K count; its agent is stopped on exit.
class GpgHome {
  public:
    // The agent reads gpg-agent.conf when it starts, and gpg starts it on demand, so the file has
    // to be written here, before the first gpg() call. With cbc set, the extra option makes the
    // agent write bare canonical files instead of the extended format.
    explicit GpgHome(bool cbc = false)
    {
        // The home is a subdirectory, so the scratch files that tmp() names lie beside it and not
        // among gpg's own files.
        home_ = dir_.path() + "/gnupg";
        mkdir(home_.c_str(), 0700);
        std::string conf = "s2k-count 65536\n";
        if (cbc) {
            conf += "disable-extended-key-format\n";
        }
        write_file(home_ + "/gpg-agent.conf", conf);
    }
    // The body of a destructor runs before the members are destroyed, so the agent is told to stop
    // while dir_ is still alive.
    ~GpgHome() { run_command("gpgconf --homedir '" + home_ + "' --kill all >/dev/null 2>&1"); }
    const std::string &
    path() const
    {
        return home_;
    }
    std::string
    tmp(const std::string &name) const
    {
        return dir_.file(name);
    }
    // Runs gpg in batch mode with the given password; returns its exit status.
    int
    gpg(const std::string &args, const std::string &password = "password", std::string *out = nullptr) const
    {
        // args goes to the shell as it is: callers quote their own file names and may use $(...).
        // The password sits in single quotes, so it must not contain one. Loopback mode makes gpg
        // take the password from the command line instead of opening a prompt. Each run overwrites
        // gpg.err.
        std::string cmd = "gpg --homedir '" + home_ + "' --batch --no-tty --pinentry-mode loopback --passphrase '" +
                          password + "' " + args + " 2>" + dir_.file("gpg.err");
        return run_command(cmd, out);
    }
    // Holds the messages of the latest gpg() call only, so read it before the next one. Besides
    // failure texts it delivers the session key that --show-session-key prints on stderr.
    std::string
    last_error() const
    {
        return file_text(dir_.file("gpg.err"));
    }

  private:
    TempDir     dir_;
    std::string home_;
};

// The keys of the test homes: name, primary algorithm, encryption subkey algorithm or "-".
const char *const test_keys[][3] = {
  {"rsa", "rsa3072", "rsa3072"},
  {"ed25519", "ed25519", "cv25519"},
  {"p256", "nistp256", "nistp256"},
  {"bp384", "brainpoolP384r1", "brainpoolP384r1"},
  {"dsa-elg", "dsa2048", "elg2048"},
};

// Fills a home with 11 keys: five primary keys, an encryption subkey for each, and the nopass key.
// A failed ASSERT only leaves this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void
generate_keys(const GpgHome &home)
{
    for (const auto &k : test_keys) {
        std::string uid = std::string(k[0]) + " <" + k[0] + "@example.org>";
        ASSERT_EQ(home.gpg("--quick-gen-key '" + uid + "' " + k[1] + " cert,sign 0"), 0) << home.last_error();
        if (strcmp(k[2], "-")) {
            // --quick-add-key wants a fingerprint, not a user ID. The inner gpg lists the key, and
            // awk prints field 10 of the first "fpr" record, which is the primary key's, then
            // exits before a subkey's record can follow.
            ASSERT_EQ(home.gpg("--quick-add-key $(gpg --homedir '" + home.path() +
                               "' --with-colons --list-keys '" + uid + "' 2>/dev/null" +
                               " | awk -F: '$1==\"fpr\"{print $10; exit}') " + k[2] + " encr 0"),
                      0)
              << home.last_error();
        }
    }
    // With an empty password the agent stores the key unprotected. It gets no encryption subkey,
    // so the decryption checks leave it out.
    ASSERT_EQ(home.gpg("--quick-gen-key 'nopass <nopass@example.org>' ed25519 cert,sign 0", ""), 0)
      << home.last_error();
}

// prov.userdata points into pub, so both stores have to live as long as the provider is used. A
// unique_ptr with a function pointer as deleter has no default constructor, hence the explicit
// initializers.
struct Stores {
    std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> pub{nullptr, vyk_key_store_free};
    std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> sec{nullptr, vyk_key_store_free};
    pgp_key_provider_t                                            prov{};
};

// Key provider callback that links a secret key file to its public key. userdata is the public key
// store; a search by anything but the grip is answered with NULL, that is not found.
pgp_key_t *
by_grip(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    if (ctx->search.type != PGP_KEY_SEARCH_GRIP) {
        return NULL;
    }
    return vyk_key_store_get_key_by_grip((vyk_key_store_t *) userdata, ctx->search.by.grip);
}

// Public keys from gpg --export, secret keys from the home's private-keys-v1.d.
void
load_home(const GpgHome &home, Stores *st)
{
    ASSERT_EQ(home.gpg("--export -o '" + home.tmp("pub.gpg") + "'"), 0) << home.last_error();
    st->pub.reset(vyk_key_store_new(PGP_KEY_STORE_GPG, home.tmp("pub.gpg").c_str()));
    ASSERT_TRUE(vyk_key_store_load_from_path(st->pub.get(), NULL));
    // The provider has to be complete before the secret store loads, since the loader asks it for
    // the public key of each file.
    st->prov.callback = by_grip;
    st->prov.userdata = st->pub.get();
    st->sec.reset(vyk_key_store_new(PGP_KEY_STORE_G10, (home.path() + "/private-keys-v1.d").c_str()));
    testing::internal::CaptureStderr();
    bool        ok = vyk_key_store_load_from_path(st->sec.get(), &st->prov);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    // A load can succeed although some files were skipped, so the counts are compared too. Primary
    // keys and subkeys count separately on both sides: 11 and 11 for a home from generate_keys().
    ASSERT_EQ(vyk_key_store_get_key_count(st->sec.get()), vyk_key_store_get_key_count(st->pub.get())) << log;
}

// Decrypts the first public-key session key packet of a gpg message with the store's key and
// compares it with the session key gpg reports.
void
expect_decrypts_gpg_message(const GpgHome &home, vyk_key_store_t *sec, const std::string &recipient)
{
    std::string msg = home.tmp("msg.gpg");
    write_file(home.tmp("plain.txt"), "message for the G10 keys\n");
    // The same file names serve for each recipient in turn, so --yes is needed to overwrite those
    // of the call before.
    ASSERT_EQ(home.gpg("--trust-model always -r '" + recipient + "' -o '" + msg + "' --yes --encrypt '" +
                       home.tmp("plain.txt") + "'"),
              0)
      << home.last_error();
    std::string shown;
    ASSERT_EQ(home.gpg("--show-session-key -o '" + home.tmp("msg.out") + "' --yes --decrypt '" + msg + "'"), 0) << home.last_error();
    shown = home.last_error();
    size_t pos = shown.find("session key: '");
    ASSERT_NE(pos, std::string::npos) << shown;
    // The 14 is the length of "session key: '", so the text taken runs from just after the opening
    // quote up to the closing one: the cipher number, a colon and the key in hex.
    std::string sk = shown.substr(pos + 14, shown.find('\'', pos + 14) - pos - 14);

    std::unique_ptr<pgp_pk_sesskey_t> pkesk(new pgp_pk_sesskey_t);
    {
        MemSource src(file_bytes(msg));
        // Only the first packet is parsed. The message has a single recipient, so this is the
        // session key packet, and its key ID selects the encryption subkey in the store.
        ASSERT_EQ(stream_parse_pk_sesskey(&src.src, pkesk.get()), VYK_SUCCESS);
    }
    pgp_key_t *key = vyk_key_store_get_key_by_id(sec, pkesk->key_id, NULL);
    ASSERT_NE(key, nullptr);
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};
    ASSERT_TRUE(pgp_key_unlock(key, &pass));
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    std::vector<uint8_t> out(PGP_MPINT_SIZE);
    size_t               len = 0;
    vyk_result_t         ret = VYK_ERROR_GENERIC;
    switch (pkesk->alg) {
    case PGP_PKA_RSA:
        ret = rsa_decrypt_pkcs1(&rng, out.data(), &len, &pkesk->material.rsa, &key->pkt.material.rsa);
        break;
    case PGP_PKA_ELGAMAL:
        ret = elgamal_decrypt_pkcs1(&rng, out.data(), &len, &pkesk->material.eg, &key->pkt.material.eg);
        break;
    case PGP_PKA_ECDH:
        // For ECDH len goes in as the size of the buffer and comes out as the length of the
        // result; left at 0 it would announce an empty buffer.
        len = out.size();
        ret = ecdh_decrypt_pkcs5(out.data(), &len, &pkesk->material.ecdh, &key->pkt.material.ec, pgp_key_get_fp(key));
        break;
    default:
        break;
    }
    rng_destroy(&rng);
    ASSERT_EQ(ret, VYK_SUCCESS);
    ASSERT_GE(len, 3u);
    // The decrypted block is one cipher byte, the key and a two-byte checksum. An AES-256 block
    // has 35 bytes: byte 0 gives "9:" and the next 35 - 3 = 32 bytes give the hex digits. The
    // check for at least 3 bytes keeps the subtraction from wrapping around.
    std::string mine = std::to_string((int) out[0]) + ":" + to_hex(out.data() + 1, len - 3, true);
    EXPECT_EQ(mine, sk);
    pgp_forget(out.data(), out.size());
    pgp_key_lock(key);
}

// Signs with the secret values and verifies with a copy stripped of them, so the check can succeed
// only through the public values. The digest has 64 bytes because SHA-512 is named as its hash.
void
expect_signs(const pgp_key_material_t &material)
{
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    uint8_t digest[64] = {1, 2, 3};
    pgp_signature_material_t sig = {};
    EXPECT_EQ(signature_material_sign(&sig, material.alg, PGP_HASH_SHA512, digest, sizeof(digest), &material, &rng),
              VYK_SUCCESS);
    pgp_key_material_t pub = material;
    forget_secret_key_fields(&pub);
    EXPECT_EQ(signature_material_verify(&sig, material.alg, PGP_HASH_SHA512, digest, sizeof(digest), &pub),
              VYK_SUCCESS);
    rng_destroy(&rng);
}

// A detached binary signature (SHA-512) of data by an unlocked key, which gpg must accept.
void
expect_gpg_verifies(const GpgHome &home, const pgp_key_t *key)
{
    const std::string data = "signed here with a key from private-keys-v1.d\n";
    pgp_signature_t   sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_SIG_BINARY;
    sig.palg = pgp_key_get_alg(key);
    sig.halg = PGP_HASH_SHA512;
    ASSERT_TRUE(signature_set_creation(&sig, (uint32_t) time(NULL)));
    ASSERT_TRUE(signature_set_keyfp(&sig, pgp_key_get_fp(key)));
    ASSERT_TRUE(signature_set_keyid(&sig, pgp_key_get_keyid(key)));
    // Comes after the setters and before the calculation: the signature covers these serialized
    // fields as well as the data, so a field changed later would no longer match what was signed.
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    ASSERT_EQ(signature_init(&key->pkt.material, sig.halg, &hash), VYK_SUCCESS);
    pgp_hash_add(&hash, data.data(), data.size());
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    EXPECT_EQ(signature_calculate(&sig, &key->pkt.material, &hash, &rng), VYK_SUCCESS);
    rng_destroy(&rng);
    MemDest dst;
    EXPECT_TRUE(stream_write_signature(&sig, &dst.dst));
    free_signature(&sig);
    bytes packet = dst.get();
    write_file(home.tmp("data.txt"), data);
    write_file(home.tmp("data.sig"), std::string(packet.begin(), packet.end()));
    EXPECT_EQ(home.gpg("--verify '" + home.tmp("data.sig") + "' '" + home.tmp("data.txt") + "'"), 0)
      << home.last_error();
}

void
check_home(const GpgHome &home)
{
    Stores st;
    ASSERT_NO_FATAL_FAILURE(load_home(home, &st));
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};
    for (size_t i = 0; i < vyk_key_store_get_key_count(st.sec.get()); i++) {
        pgp_key_t *key = vyk_key_store_get_key(st.sec.get(), i);
        SCOPED_TRACE(to_hex(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE, true));
        EXPECT_EQ(key->format, PGP_KEY_STORE_G10);
        testing::internal::CaptureStderr();
        bool        ok = pgp_key_unlock(key, &pass);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << log;
        pgp_pubkey_alg_t alg = pgp_key_get_alg(key);
        if ((alg == PGP_PKA_RSA) || (alg == PGP_PKA_DSA) || (alg == PGP_PKA_ECDSA) || (alg == PGP_PKA_EDDSA)) {
            expect_signs(key->pkt.material);
            // Only primary keys sign data for gpg. The RSA subkey passes the algorithm test above
            // as well, but it was made for encryption, and gpg refuses data signatures from such a
            // key.
            if (pgp_key_is_primary_key(key)) {
                expect_gpg_verifies(home, key);
            }
        }
        pgp_key_lock(key);
    }
    for (const char *recipient : {"rsa", "ed25519", "p256", "bp384", "dsa-elg"}) {
        SCOPED_TRACE(recipient);
        expect_decrypts_gpg_message(home, st.sec.get(), std::string(recipient) + "@example.org");
    }
}

TEST(G10Interop, GpgAgentHomesLoadUnlockSignAndDecrypt)
{
    if (peer_missing()) {
        GTEST_SKIP() << "gpg not found: install GnuPG 2.2 to run the G10 interoperability tests";
    }
    // extended key format with OCB (gpg 2.2.40's default)
    GpgHome ocb;
    ASSERT_NO_FATAL_FAILURE(generate_keys(ocb));
    {
        SCOPED_TRACE("ocb");
        check_home(ocb);
    }
    // canonical CBC files
    {
        SCOPED_TRACE("cbc");
        GpgHome cbc(true);
        ASSERT_NO_FATAL_FAILURE(generate_keys(cbc));
        check_home(cbc);
    }
    // keys imported in batch mode stay openpgp-native, as a migrated gpg 1.4 secring does
    {
        SCOPED_TRACE("native");
        GpgHome native;
        // The outer home ocb is still alive here because its keys are the source of this import.
        // The export needs the password, and the exported keys keep it, so check_home() can unlock
        // them with "password" later.
        ASSERT_EQ(ocb.gpg("--export-secret-keys -o '" + native.tmp("secring.gpg") + "'"), 0) << ocb.last_error();
        ASSERT_EQ(native.gpg("--import '" + native.tmp("secring.gpg") + "'", ""), 0) << native.last_error();
        std::string all;
        run_command("cat '" + native.path() + "'/private-keys-v1.d/*.key", &all);
        // Makes sure the import really produced the native form; if the agent had converted the
        // keys, the checks below would only repeat an earlier part.
        EXPECT_NE(all.find("openpgp-native"), std::string::npos);
        check_home(native);
    }
}

// Loads the fixture keys, changes their protection in memory, writes them into a fresh home and
// lets gpg use them. That home imported public keys only, so a signature or decryption there can
// come only from the files written here.
TEST(G10Interop, KeysWrittenHereSignAndDecryptThroughGpgAgent)
{
    if (peer_missing()) {
        GTEST_SKIP() << "gpg not found: install GnuPG 2.2 to run the G10 interoperability tests";
    }
    // the gpg-made fixture keys, re-protected here (canonical CBC) or written plain, go into a
    // home that holds only their public keys
    std::string            dir = data_path("g10/ocb");
    std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> pub(
      vyk_key_store_new(PGP_KEY_STORE_GPG, (dir + "/pubring.gpg").c_str()), vyk_key_store_free);
    ASSERT_TRUE(vyk_key_store_load_from_path(pub.get(), NULL));
    pgp_key_provider_t prov = {by_grip, pub.get()};
    std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> sec(
      vyk_key_store_new(PGP_KEY_STORE_G10, dir.c_str()), vyk_key_store_free);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vyk_key_store_load_from_path(sec.get(), &prov));
    testing::internal::GetCapturedStderr();

    GpgHome home;
    ASSERT_EQ(home.gpg("--import '" + dir + "/pubring.gpg'"), 0) << home.last_error();
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};
    for (size_t i = 0; i < vyk_key_store_get_key_count(sec.get()); i++) {
        pgp_key_t *key = vyk_key_store_get_key(sec.get(), i);
        testing::internal::CaptureStderr();
        // The key has to be unlocked first, because the new file is built from the decrypted
        // secret values.
        ASSERT_TRUE(pgp_key_unlock(key, &pass));
        testing::internal::GetCapturedStderr();
        // the ed25519 primary keys go in unprotected, the others under a new password
        bool                 plain = pgp_key_get_alg(key) == PGP_PKA_EDDSA;
        pgp_key_protection_t prot = {};
        prot.s2k.iterations = 65536;
        // The algorithm picks both ed25519 and nopass for the plain form. The cv25519 subkey is
        // ECDH, so it is protected under the new password like the rest.
        if (plain) {
            ASSERT_TRUE(pgp_key_unprotect(key, &pass));
        } else {
            ASSERT_TRUE(pgp_key_protect(key, &key->pkt, PGP_KEY_STORE_G10, &prot, "new password"));
        }
    }
    // The store's path is a heap string, so it is replaced with free and strdup. Without the
    // change the save would go into the fixture directory.
    free(sec->path);
    sec->path = strdup((home.path() + "/private-keys-v1.d").c_str());
    ASSERT_TRUE(vyk_key_store_write_to_path(sec.get()));

    write_file(home.tmp("plain.txt"), "signed through gpg-agent\n");
    for (const char *name : {"rsa", "ed25519", "p256", "bp384", "dsa-elg", "nopass"}) {
        SCOPED_TRACE(name);
        std::string email = std::string(name) + "@example.org";
        // gpg-agent asks no password for the plain keys and ignores the one given
        std::string pw = "new password";
        std::string fpr;
        ASSERT_EQ(run_command("gpg --homedir '" + home.path() + "' --with-colons --list-keys '" + email +
                                "' | awk -F: '$1==\"fpr\"{print $10; exit}'",
                              &fpr),
                  0);
        // Cuts the newline that awk prints. If nothing was found, npos + 1 wraps to 0 and the
        // string just stays empty.
        fpr.erase(fpr.find_last_not_of("\n") + 1);
        // The "!" after the fingerprint makes gpg sign with exactly this primary key instead of
        // choosing a key itself.
        ASSERT_EQ(home.gpg("-u '" + fpr + "!' -o '" + home.tmp("signed.asc") + "' --yes --clearsign '" +
                             home.tmp("plain.txt") + "'",
                           pw),
                  0)
          << home.last_error();
        EXPECT_EQ(home.gpg("--verify '" + home.tmp("signed.asc") + "'"), 0) << home.last_error();
        // One key for each kind of decryption to try: Curve25519, a NIST curve and Elgamal. The
        // public keys were merely imported and carry no trust, hence --trust-model always.
        if (!strcmp(name, "ed25519") || !strcmp(name, "p256") || !strcmp(name, "dsa-elg")) {
            ASSERT_EQ(home.gpg("--trust-model always -r '" + email + "' -o '" + home.tmp("enc.gpg") +
                               "' --yes --encrypt '" + home.tmp("plain.txt") + "'"),
                      0)
              << home.last_error();
            std::string out;
            ASSERT_EQ(home.gpg("--decrypt '" + home.tmp("enc.gpg") + "'", pw, &out), 0) << home.last_error();
            EXPECT_EQ(out, "signed through gpg-agent\n");
        }
    }
}

} // namespace

// Where the reasons of failed calls are written (a failed unlock first of all): the context's
// log stream, never standard error, and never the password.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "keygen-test-helpers.h"
#include "op-fixtures.h"
#include "ffi/ffi-types.h"

namespace {

// The grip (upper-case hex) of the first protected secret key of a G10 fixture home.
std::string
first_key_grip(const std::string &home)
{
    std::ifstream colons(data_path(home + "/keys.colons"));
    std::string   line;
    while (std::getline(colons, line)) {
        if (line.rfind("grp:", 0) != 0) {
            continue;
        }
        std::string grip = line.substr(line.find_first_not_of(':', 3), 40);
        if (!file_bytes(data_path(home + "/" + grip + ".key")).empty()) {
            return grip;
        }
    }
    return "";
}

// A wrong password given to vyk_key_unlock for a G10 key (both file forms gpg-agent writes): the
// G10 reader's reason and the unlock failure go to the context's log, standard error stays
// silent, and the password shows nowhere.
TEST(FfiUnlockLog, WrongG10PasswordIsLoggedToTheContext)
{
    const char *const wrong = "not-the-password-4711";
    for (const char *home : {"g10/ocb", "g10/cbc"}) {
        SCOPED_TRACE(home);
        Ffi     ffi("GPG", "G10");
        LogFile log(ffi);
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(std::string(home) + "/pubring.gpg"), VYK_KEYS_PUBLIC));
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(home), VYK_KEYS_SECRET, "G10"));
        std::string grip = first_key_grip(home);
        ASSERT_FALSE(grip.empty());
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "grip", grip.c_str(), key.out()));
        ASSERT_NE(nullptr, key.h);
        bool prot = false;
        ASSERT_EQ(VYK_SUCCESS, vyk_key_is_protected(key, &prot));
        ASSERT_TRUE(prot);

        testing::internal::CaptureStderr();
        EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, wrong));
        std::string err = testing::internal::GetCapturedStderr();
        std::string text = log.text();
        EXPECT_EQ("", err);
        EXPECT_NE(std::string::npos, text.find("key-store-g10-protect.cpp")) << text;
        EXPECT_NE(std::string::npos, text.find("failed to unlock key")) << text;
        EXPECT_EQ(std::string::npos, text.find(wrong)) << text;

        // the right password still unlocks, and a later failure elsewhere logs as before
        EXPECT_EQ(VYK_SUCCESS, vyk_key_unlock(key, "password"));
        bool locked = true;
        EXPECT_EQ(VYK_SUCCESS, vyk_key_is_locked(key, &locked));
        EXPECT_FALSE(locked);
    }
}

// The same for a key of an OpenPGP keyring, for unlocking and for removing the protection; and a
// wrong password asked through the password callback, for a call that unlocks a key for one use
// (protecting it anew), logs there too.
TEST(FfiUnlockLog, WrongOpenPgpPasswordIsLoggedToTheContext)
{
    const char *const wrong = "not-the-password-4711";
    Ffi               ffi;
    LogFile           log(ffi);
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", "DDED090D4A3BA03962DF19A69CCB37602E45FCB0", key.out()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unlock(key, wrong));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_key_unprotect(key, wrong));
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) wrong));
    EXPECT_NE(VYK_SUCCESS, vyk_key_protect(key, "new-password", NULL, NULL, NULL, 0));
    std::string err = testing::internal::GetCapturedStderr();
    std::string text = log.text();
    EXPECT_EQ("", err);
    EXPECT_NE(std::string::npos, text.find("failed to unlock key")) << text;
    EXPECT_NE(std::string::npos, text.find("failed to unprotect key")) << text;
    EXPECT_NE(std::string::npos, text.find("wrong password")) << text;
    EXPECT_EQ(std::string::npos, text.find(wrong)) << text;
    EXPECT_EQ(std::string::npos, text.find("new-password")) << text;
}

// Operations that unlock a key on the way (signing, signing while encrypting, decrypting) and get
// a wrong password from the callback: they fail, the reasons (the key layer's and the G10
// reader's) go to the context's log, standard error stays silent, and the password shows nowhere.
TEST(FfiUnlockLog, WrongPasswordInOperationsIsLoggedToTheContext)
{
    const char *const wrong = "not-the-password-4711";
    const struct {
        const char *name, *pub, *sec, *secformat, *reason;
        std::string fpr;
    } keyrings[] = {
      {"OpenPGP", "gpg/ed25519-pub.gpg", "gpg/ed25519-sec.gpg", "GPG", "key-packet-secret.cpp", fixture_fpr("ed25519")},
      {"G10", "g10/ocb/pubring.gpg", "g10/ocb", "G10", "key-store-g10-protect.cpp", "362B9B11428B503E76D24CDE20315E5A6682FDA3"},
    };
    for (const auto &k : keyrings) {
        SCOPED_TRACE(k.name);
        Ffi     ffi("GPG", k.secformat);
        LogFile log(ffi);
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(k.pub), VYK_KEYS_PUBLIC));
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(k.sec), VYK_KEYS_SECRET, k.secformat));
        KeyHandle key;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", k.fpr.c_str(), key.out()));
        ASSERT_NE(nullptr, key.h);
        // a message to the key, made before any password is asked for
        const std::string msg = lib_encrypt(ffi, key, "data for the key");
        ASSERT_FALSE(msg.empty());
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, fixed_password_cb, (void *) wrong));
        for (const char *what : {"sign", "encrypt and sign", "decrypt"}) {
            SCOPED_TRACE(what);
            const std::string before = log.text();
            MemInput          in(strcmp(what, "decrypt") ? std::string("data") : msg);
            MemOutput         out;
            testing::internal::CaptureStderr();
            vyk_result_t ret = VYK_SUCCESS;
            if (!strcmp(what, "sign")) {
                vyk_op_sign_t op = nullptr;
                ASSERT_EQ(VYK_SUCCESS, vyk_op_sign_create(&op, ffi, in.in, out.out));
                EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_add_signature(op, key, nullptr));
                ret = vyk_op_sign_execute(op);
                vyk_op_sign_destroy(op);
            } else if (!strcmp(what, "encrypt and sign")) {
                vyk_op_encrypt_t op = nullptr;
                ASSERT_EQ(VYK_SUCCESS, vyk_op_encrypt_create(&op, ffi, in.in, out.out));
                EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_add_recipient(op, key));
                EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_add_signature(op, key, nullptr));
                ret = vyk_op_encrypt_execute(op);
                vyk_op_encrypt_destroy(op);
            } else {
                ret = vyk_decrypt(ffi, in.in, out.out);
            }
            std::string err = testing::internal::GetCapturedStderr();
            std::string text = log.text().substr(before.size());
            EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, ret);
            EXPECT_EQ("", err);
            EXPECT_NE(std::string::npos, text.find(k.reason)) << text;
            EXPECT_NE(std::string::npos, text.find("wrong password")) << text;
            EXPECT_EQ(std::string::npos, text.find(wrong)) << text;
        }
    }
}

// Why a key cannot sign or be encrypted to (here: it is revoked) is logged to the context by the
// call that finds out, adding the signer or executing the encryption, not to standard error.
TEST(FfiUnlockLog, UnusableKeyReasonsAreLoggedToTheContext)
{
    Ffi     ffi;
    LogFile log(ffi);
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/revoked-key.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", "09B2B24FAA014534AF2E9B2D247404C370D3067C", key.out()));
    ASSERT_NE(nullptr, key.h);
    MemInput         in("data");
    MemOutput        out;
    vyk_op_encrypt_t op = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_encrypt_create(&op, ffi, in.in, out.out));
    testing::internal::CaptureStderr();
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_op_encrypt_add_signature(op, key, nullptr));
    std::string added = log.text();
    EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_add_recipient(op, key));
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_op_encrypt_execute(op));
    vyk_op_encrypt_destroy(op);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    std::string executed = log.text().substr(added.size());
    EXPECT_NE(std::string::npos, added.find("no suitable key: the key is revoked")) << added;
    EXPECT_NE(std::string::npos, executed.find("no suitable key: the key is revoked")) << executed;
}

// Output of a broken random generator: always zero.
int
zero_rng_get(void *, uint8_t *out, size_t len)
{
    memset(out, 0, len);
    return 0;
}

// Calls that load, import and generate keys write the reasons found inside (an armor checksum
// that fails, a key that cannot be read, a key search the random generator cannot end) to the
// context's log stream, next to their own line, and nothing to standard error.
TEST(FfiUnlockLog, LoadImportAndGenerationReasonsAreLoggedToTheContext)
{
    Ffi     ffi;
    LogFile log(ffi);
    const std::string bad_crc =
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n=AAAA\n-----END PGP PUBLIC KEY BLOCK-----\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(VYK_ERROR_BAD_FORMAT, import_bytes(ffi, bad_crc, VYK_KEYS_PUBLIC));
    vyk_input_t input = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_input_from_memory(&input, (const uint8_t *) "junk", 4, true));
    EXPECT_EQ(VYK_ERROR_BAD_FORMAT, vyk_load_keys(ffi, "GPG", input, VYK_KEYS_PUBLIC));
    vyk_input_destroy(input);
    // a context whose generator is broken
    rng_destroy(&ffi.ffi->rng);
    ASSERT_EQ(0, botan_rng_init_custom(&ffi.ffi->rng.botan_rng, "zero", nullptr, zero_rng_get, nullptr, nullptr));
    ffi.ffi->rng.initialized = true;
    EXPECT_EQ(VYK_ERROR_KEY_GENERATION, vyk_generate_key_dsa_eg(ffi, 1024, 0, "dsa <d@x>", nullptr, nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("CRC mismatch")) << text;
    EXPECT_NE(std::string::npos, text.find("failed to read the keys to import")) << text;
    EXPECT_NE(std::string::npos, text.find("no key could be read")) << text;
    EXPECT_NE(std::string::npos, text.find("failed to read keys of format GPG")) << text;
    EXPECT_NE(std::string::npos, text.find("no prime of 160 bits found")) << text;
    EXPECT_EQ(0u, pub_count(ffi));
}

// Refusals that had no log line say why in the context's log: a password callback that gives no
// password for encryption, a key removal that names no keyring.
TEST(FfiUnlockLog, RefusalsSayWhyInTheContextLog)
{
    Ffi     ffi;
    LogFile log(ffi);
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/bob-pub.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, fixed_password_cb, nullptr));
    MemInput         in("data");
    MemOutput        out;
    vyk_op_encrypt_t op = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_encrypt_create(&op, ffi, in.in, out.out));
    EXPECT_EQ(VYK_ERROR_BAD_PASSWORD, vyk_op_encrypt_add_password(op, nullptr, nullptr, 0, nullptr));
    vyk_op_encrypt_destroy(op);
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "bob <bob@example.org>", key.out()));
    ASSERT_NE(nullptr, key.h);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_remove(key, 0));
    EXPECT_EQ(1u, pub_count(ffi));
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("no password for encryption")) << text;
    EXPECT_NE(std::string::npos, text.find("no keyring named")) << text;
}

} // namespace

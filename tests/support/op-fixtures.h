// Test helpers for the exported message operations: a library context holding gpg fixture
// keys and peers (gpg, sq, OpenPGP.js) in throwaway homes; handles, memory inputs and outputs
// come from ffi-test-helpers.h.
#ifndef VYK_TEST_OP_FIXTURES_H_
#define VYK_TEST_OP_FIXTURES_H_

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "test-utils.h"
#include "ffi-test-helpers.h"

// Fingerprint of the primary key of a gpg fixture, from its colons listing.
inline std::string
fixture_fpr(const std::string &name, size_t nth = 0)
{
    std::istringstream in(file_text(data_path("gpg/" + name + ".colons")));
    std::string        line;
    while (std::getline(in, line)) {
        if (line.rfind("fpr:", 0) == 0) {
            if (!nth--) {
                return line.substr(12, 40);
            }
        }
    }
    return "";
}

// Password callback answering with the std::string its context points to; counts its calls.
struct PasswordState {
    std::string password = "password";
    int         calls = 0;
};

inline bool
test_password_cb(vyk_ffi_t, void *app_ctx, vyk_key_handle_t, const char *, char buf[], size_t len)
{
    PasswordState *st = (PasswordState *) app_ctx;
    st->calls++;
    if (st->password.size() + 1 > len) {
        return false;
    }
    memcpy(buf, st->password.c_str(), st->password.size() + 1);
    return true;
}

// A library context with fixture keys loaded (secret keys bring their public part along).
struct OpKeys {
    vyk_ffi_t     ffi = nullptr;
    PasswordState pass;

    OpKeys(const std::vector<std::string> &names, bool secret = true)
    {
        EXPECT_EQ(vyk_ffi_create(&ffi, "GPG", "GPG"), VYK_SUCCESS);
        vyk_ffi_set_pass_provider(ffi, test_password_cb, &pass);
        for (auto &n : names) {
            load("gpg/" + n + (secret ? "-sec.gpg" : "-pub.gpg"),
                 secret ? VYK_KEYS_PUBLIC | VYK_KEYS_SECRET : VYK_KEYS_PUBLIC);
        }
    }
    ~OpKeys() { vyk_ffi_destroy(ffi); }
    OpKeys(const OpKeys &) = delete;
    OpKeys &operator=(const OpKeys &) = delete;

    void
    load(const std::string &fixture, uint32_t flags)
    {
        vyk_input_t in = nullptr;
        ASSERT_EQ(vyk_input_from_path(&in, data_path(fixture).c_str()), VYK_SUCCESS);
        EXPECT_EQ(vyk_load_keys(ffi, "GPG", in, flags), VYK_SUCCESS) << fixture;
        vyk_input_destroy(in);
    }

    // Handle of a fixture's primary key (released by the caller), or null.
    vyk_key_handle_t
    key(const std::string &name, size_t nth = 0)
    {
        vyk_key_handle_t h = nullptr;
        EXPECT_EQ(vyk_locate_key(ffi, "fingerprint", fixture_fpr(name, nth).c_str(), &h),
                  VYK_SUCCESS);
        EXPECT_NE(h, nullptr) << name;
        return h;
    }
};

// A gpg home with every fixture key imported (secret keys with the password "password").
struct GpgHome {
    TempDir     dir;
    std::string G;

    GpgHome()
    {
        G = "gpg --homedir " + dir.path() +
            " --batch --no-tty --pinentry-mode loopback --passphrase password --trust-model always";
        std::string files;
        for (const char *n : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512",
                              "k256", "ed25519"}) {
            files += " " + data_path(std::string("gpg/") + n + "-sec.gpg");
        }
        run_command(G + " --import" + files + " 2>/dev/null");
    }
    ~GpgHome() { run_command("gpgconf --homedir " + dir.path() + " --kill all >/dev/null 2>&1"); }
    GpgHome(const GpgHome &) = delete;
    GpgHome &operator=(const GpgHome &) = delete;

    // Runs gpg with args; status output (--status-fd 2) and messages go to *err.
    int
    run(const std::string &args, std::string *out = nullptr, std::string *err = nullptr)
    {
        std::string errfile = dir.file("stderr.txt");
        int         rc = run_command(G + " --status-fd 2 " + args + " 2>" + errfile, out);
        if (err) {
            *err = file_text(errfile);
        }
        return rc;
    }
};

#endif

// The subcommands of vyk, each run from its parsed arguments.
#ifndef VYK_TOOL_COMMANDS_H_
#define VYK_TOOL_COMMANDS_H_

#include <string>
#include <vector>
#include "vyk-context.h"

namespace vyk_cli {

struct Args {
    std::string              userid, algo = "ed25519", expire = "2y";
    bool                     no_password = false;
    bool                     secret = false, json = false;
    std::vector<std::string> ids, files, signers, recipients;
    std::string              id, reason, text;
    bool                     detached = false, cleartext = false;
    bool                     textmode = false; // sign/encrypt --text
    std::string              hash, file, signature;
    bool                     with_password = false;
    std::string              aead, cipher, compress, label;
    bool                     mpi = false, grips = false, raw = false;
};

void cmd_key_generate(const Options &o, const Args &a);
void cmd_key_list(const Options &o, const Args &a);
void cmd_key_import(const Options &o, const Args &a);
void cmd_key_export(const Options &o, const Args &a);
void cmd_key_revoke(const Options &o, const Args &a);
void cmd_key_protect(const Options &o, const Args &a);
void cmd_key_unprotect(const Options &o, const Args &a);
void cmd_key_passwd(const Options &o, const Args &a);
void cmd_key_add_uid(const Options &o, const Args &a);
void cmd_key_delete(const Options &o, const Args &a);
void cmd_sign(const Options &o, const Args &a);
void cmd_verify(const Options &o, const Args &a);
void cmd_encrypt(const Options &o, const Args &a);
void cmd_decrypt(const Options &o, const Args &a);
void cmd_armor(const Options &o, const Args &a);
void cmd_dearmor(const Options &o, const Args &a);
void cmd_dump(const Options &o, const Args &a);

// Diagnostics of the last home opened, shown when a command fails.
const std::string &last_log();
void               set_last_log(const std::string &text);

// Runs f with the home opened; when it fails, the home's log is kept for the error report.
template <typename F>
void
with_home(const Options &o, F f)
{
    Home home(o);
    try {
        f(home);
    } catch (...) {
        set_last_log(home.close_and_log());
        throw;
    }
}

} // namespace vyk_cli

#endif

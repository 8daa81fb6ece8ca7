// vyk-sop: the Stateless OpenPGP command-line interface over libvyk.
#ifndef VYK_SOP_H_
#define VYK_SOP_H_

#include <stdint.h>
#include <string>
#include <vector>
#include "tool-common.h"

namespace sop {

// The interface's exit codes.
enum Exit {
    // Callers test these numbers, so a new name may be added, but an existing one must keep its
    // value and the gaps must stay.
    OK = 0,
    FAILURE = 1,
    NO_SIGNATURE = 3,
    UNSUPPORTED_ASYMMETRIC_ALGO = 13,
    CERT_CANNOT_ENCRYPT = 17,
    MISSING_ARG = 19,
    INCOMPLETE_VERIFICATION = 23,
    CANNOT_DECRYPT = 29,
    PASSWORD_NOT_HUMAN_READABLE = 31,
    UNSUPPORTED_OPTION = 37,
    BAD_DATA = 41,
    EXPECTED_TEXT = 53,
    OUTPUT_EXISTS = 59,
    MISSING_INPUT = 61,
    KEY_IS_PROTECTED = 67,
    UNSUPPORTED_SUBCOMMAND = 69,
    UNSUPPORTED_SPECIAL_PREFIX = 71,
    AMBIGUOUS_INPUT = 73,
    KEY_CANNOT_SIGN = 79,
    INCOMPATIBLE_OPTIONS = 83,
    UNSUPPORTED_PROFILE = 89,
    PRIMARY_KEY_BAD = 103,
    CERT_USERID_NO_MATCH = 107,
};

// One instance collects the options of whichever subcommand runs. Several subcommands write to the
// same field, and a field whose option is not given keeps the default set here.
struct Args {
    bool                     backend = false, extended = false, sop_spec = false;
    std::string              profile_of;
    bool                     no_armor = false;
    std::vector<std::string> key_passwords; // --with-key-password / --old-key-password
    std::string              new_key_password;
    std::string              profile = "default";
    bool                     signing_only = false;
    std::vector<std::string> userids;
    std::string              as = "binary";
    std::string              micalg_out;
    // Kept as text for the command to interpret. verify and inline-verify fill these from
    // --not-before and --not-after, decrypt from --verify-not-before and --verify-not-after.
    std::string              not_before = "-", not_after = "now";
    std::string              signatures;
    std::vector<std::string> certs, keys;
    std::string              verifications_out, signatures_out, session_key_out;
    std::vector<std::string> passwords, sign_with, session_keys, verify_with;
    std::string              label = "auto";
};

// main uses a command's return value as the exit code of the process. A command can also end by
// throwing tool::Failure, whose code is then used instead.
int cmd_version(const Args &a);
int cmd_list_profiles(const Args &a);
int cmd_generate_key(const Args &a);
int cmd_change_key_password(const Args &a);
int cmd_revoke_key(const Args &a);
int cmd_extract_cert(const Args &a);
int cmd_sign(const Args &a);
int cmd_verify(const Args &a);
int cmd_inline_sign(const Args &a);
int cmd_inline_verify(const Args &a);
int cmd_inline_detach(const Args &a);
int cmd_encrypt(const Args &a);
int cmd_decrypt(const Args &a);
int cmd_armor(const Args &a);
int cmd_dearmor(const Args &a);

} // namespace sop

#endif

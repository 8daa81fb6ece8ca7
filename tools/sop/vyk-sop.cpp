// vyk-sop: the Stateless OpenPGP command-line interface, over libvyk's public interface.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>
#include "sop.h"

using namespace sop;

namespace {

// A raw string, so the line breaks and columns appear in the help text just as they are typed
// here.
const char *FOOTER = R"(Key, certificate and password arguments name files, or @ENV:NAME (an environment
variable) or @FD:N (an open descriptor). Data is read from standard input and written to
standard output.

Exit codes:
   0 success                          41 BAD_DATA
   1 failure                          53 EXPECTED_TEXT
   3 NO_SIGNATURE                     59 OUTPUT_EXISTS
  13 UNSUPPORTED_ASYMMETRIC_ALGO      61 MISSING_INPUT
  17 CERT_CANNOT_ENCRYPT              67 KEY_IS_PROTECTED
  19 MISSING_ARG                      69 UNSUPPORTED_SUBCOMMAND
  23 INCOMPLETE_VERIFICATION          71 UNSUPPORTED_SPECIAL_PREFIX
  29 CANNOT_DECRYPT                   73 AMBIGUOUS_INPUT
  31 PASSWORD_NOT_HUMAN_READABLE      79 KEY_CANNOT_SIGN
  37 UNSUPPORTED_OPTION               83 INCOMPATIBLE_OPTIONS
                                      89 UNSUPPORTED_PROFILE)";

// Adds an option that may be repeated, each use adding one value to the vector. Without
// allow_extra_args(false) a vector option would also swallow the positionals after it: in "encrypt
// --with-password pw a.cert b.cert", both certificates would become passwords. The option is
// returned so that the caller can restrict it further.
CLI::Option *
multi(CLI::App *app, const std::string &name, std::vector<std::string> &to, const std::string &help)
{
    return app->add_option(name, to, help)->allow_extra_args(false);
}

} // namespace

int
main(int argc, char **argv)
{
    // Files created from here on get no group or other permissions, for example 0666 becomes 0600.
    // It comes first because the commands can write keys and session keys to files.
    umask(077);
    // Both must outlive app.parse(), since the options and the callbacks registered below hold
    // references to them.
    Args a;
    int  rc = 0;

    CLI::App app("The Stateless OpenPGP interface over libvyk", "vyk-sop");
    app.set_version_flag("--version", std::string("vyk-sop ") + vyk_version_string());
    app.footer(FOOTER);
    // With no subcommand at all, parsing throws RequiredError, which ends as MISSING_ARG. Allowing
    // just one is also what lets the subcommands share the fields of one Args.
    app.require_subcommand(1);

    // Ties a subcommand to its function. The callback runs later, inside app.parse(), when run's
    // own parameters are gone, so fn is captured by value while a and rc are captured by
    // reference.
    auto run = [&](CLI::App *sub, int (*fn)(const Args &)) { sub->callback([&a, &rc, fn] { rc = fn(a); }); };

    auto ver = app.add_subcommand("version", "version of this program");
    ver->add_flag("--backend", a.backend, "the library's version");
    ver->add_flag("--extended", a.extended, "everything about the versions");
    ver->add_flag("--sop-spec", a.sop_spec, "the interface version implemented");
    run(ver, cmd_version);

    auto lp = app.add_subcommand("list-profiles", "profiles of a subcommand");
    lp->add_option("SUBCOMMAND", a.profile_of, "generate-key or encrypt")->required();
    run(lp, cmd_list_profiles);

    auto gen = app.add_subcommand("generate-key", "generate a secret key");
    gen->add_flag("--no-armor", a.no_armor, "binary output");
    // expected(1) narrows the repeatable option to a single password, because a new key is
    // protected with one, whereas the other subcommands may try several.
    multi(gen, "--with-key-password", a.key_passwords, "protect the key with this password")->expected(1);
    gen->add_option("--profile", a.profile, "default or rfc4880");
    gen->add_flag("--signing-only", a.signing_only, "no encryption subkey");
    gen->add_option("USERID", a.userids, "user IDs");
    run(gen, cmd_generate_key);

    auto ckp = app.add_subcommand("change-key-password", "change the password of secret keys");
    ckp->add_flag("--no-armor", a.no_armor, "binary output");
    ckp->add_option("--new-key-password", a.new_key_password, "the new password (none: unprotected)");
    // The old passwords go into key_passwords like those of --with-key-password elsewhere, while
    // the new one has a field of its own, so the two cannot be mixed up.
    multi(ckp, "--old-key-password", a.key_passwords, "a current password");
    run(ckp, cmd_change_key_password);

    auto rk = app.add_subcommand("revoke-key", "revoke secret keys: writes the revoked certificates");
    rk->add_flag("--no-armor", a.no_armor, "binary output");
    multi(rk, "--with-key-password", a.key_passwords, "password of the keys");
    run(rk, cmd_revoke_key);

    auto ec = app.add_subcommand("extract-cert", "certificates of secret keys");
    ec->add_flag("--no-armor", a.no_armor, "binary output");
    run(ec, cmd_extract_cert);

    auto sign = app.add_subcommand("sign", "detached signatures");
    sign->add_flag("--no-armor", a.no_armor, "binary output");
    sign->add_option("--as", a.as, "binary or text");
    sign->add_option("--micalg-out", a.micalg_out, "write the hash's micalg name here");
    multi(sign, "--with-key-password", a.key_passwords, "password of the keys");
    sign->add_option("KEYS", a.keys, "signing keys")->required();
    run(sign, cmd_sign);

    auto ver2 = app.add_subcommand("verify", "check detached signatures");
    ver2->add_option("--not-before", a.not_before, "signatures made before this time do not count");
    ver2->add_option("--not-after", a.not_after, "signatures made after this time do not count");
    // Positionals are filled in the order they are added, so this must stay before CERTS: "verify
    // s.sig a.cert b.cert" gives signatures = s.sig and two certs.
    ver2->add_option("SIGNATURES", a.signatures, "the signatures")->required();
    ver2->add_option("CERTS", a.certs, "certificates of the signers")->required();
    run(ver2, cmd_verify);

    auto is = app.add_subcommand("inline-sign", "signed messages");
    is->add_flag("--no-armor", a.no_armor, "binary output");
    is->add_option("--as", a.as, "binary, text or clearsigned");
    multi(is, "--with-key-password", a.key_passwords, "password of the keys");
    is->add_option("KEYS", a.keys, "signing keys")->required();
    run(is, cmd_inline_sign);

    auto iv = app.add_subcommand("inline-verify", "check a signed message and write its data");
    iv->add_option("--not-before", a.not_before, "signatures made before this time do not count");
    iv->add_option("--not-after", a.not_after, "signatures made after this time do not count");
    iv->add_option("--verifications-out", a.verifications_out, "write the verifications here");
    iv->add_option("CERTS", a.certs, "certificates of the signers")->required();
    run(iv, cmd_inline_verify);

    auto id = app.add_subcommand("inline-detach", "split a signed message into data and signatures");
    id->add_flag("--no-armor", a.no_armor, "binary signatures");
    id->add_option("--signatures-out", a.signatures_out, "write the signatures here")->required();
    run(id, cmd_inline_detach);

    auto enc = app.add_subcommand("encrypt", "encrypt a message");
    enc->add_flag("--no-armor", a.no_armor, "binary output");
    enc->add_option("--as", a.as, "binary or text");
    multi(enc, "--with-password", a.passwords, "encrypt with this password too");
    multi(enc, "--sign-with", a.sign_with, "sign with this key too");
    // These passwords belong to the keys of --sign-with. Those that encrypt the message itself go
    // to passwords through --with-password.
    multi(enc, "--with-key-password", a.key_passwords, "password of the signing keys");
    enc->add_option("--profile", a.profile, "default");
    enc->add_option("CERTS", a.certs, "recipients");
    run(enc, cmd_encrypt);

    auto dec = app.add_subcommand("decrypt", "decrypt a message");
    dec->add_option("--session-key-out", a.session_key_out, "write the session key here");
    multi(dec, "--with-session-key", a.session_keys, "try this session key");
    multi(dec, "--with-password", a.passwords, "try this password");
    dec->add_option("--verifications-out", a.verifications_out, "write the verifications here");
    multi(dec, "--verify-with", a.verify_with, "certificates of the signers");
    // The names differ from those of verify, but the values go to the same two fields, so the time
    // limits have the same defaults in each command.
    dec->add_option("--verify-not-before", a.not_before, "signatures made before this time do not count");
    dec->add_option("--verify-not-after", a.not_after, "signatures made after this time do not count");
    multi(dec, "--with-key-password", a.key_passwords, "password of the keys");
    dec->add_option("KEYS", a.keys, "decryption keys");
    run(dec, cmd_decrypt);

    auto arm = app.add_subcommand("armor", "ASCII-armor OpenPGP data");
    arm->add_option("--label", a.label, "auto, sig, key, cert or message");
    run(arm, cmd_armor);
    auto dearm = app.add_subcommand("dearmor", "remove ASCII armor");
    run(dearm, cmd_dearmor);

    // an unknown subcommand has its own exit code
    if (argc > 1 && argv[1][0] != '-') {
        // Checked before parsing, because the parser would report an unknown word as an ordinary
        // parse error and the exit code would be 37 instead of 69. Only the first argument is
        // looked at, and one starting with a dash is left to the parser. An empty first argument
        // counts as an unknown subcommand.
        bool known = false;
        // The empty filter selects all registered subcommands. Called without an argument,
        // get_subcommands() would return only those already parsed, and there are none yet.
        for (auto *sub : app.get_subcommands({})) {
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            fprintf(stderr, "vyk-sop: unsupported subcommand %s\n", argv[1]);
            return UNSUPPORTED_SUBCOMMAND;
        }
    }
    try {
        // Parses and then runs the chosen command through its callback. That is why the handlers
        // below deal with failures of the commands as well as with errors in the arguments.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version requests arrive as exceptions too. app.exit() prints the text and
        // returns 0. These types derive from ParseError, so their handlers must stay above that
        // one or asking for help would end as UNSUPPORTED_OPTION.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::RequiredError &e) {
        // app.exit() is called only to print the message, and the library's own exit code is
        // dropped in favour of the interface's.
        app.exit(e);
        return MISSING_ARG;
    } catch (const CLI::ArgumentMismatch &e) {
        app.exit(e);
        return MISSING_ARG;
    } catch (const CLI::ParseError &e) {
        // The base class catches what is left, such as an unknown option or a surplus argument. It
        // has to follow the more specific handlers.
        app.exit(e);
        return UNSUPPORTED_OPTION;
    } catch (const tool::Failure &f) {
        fprintf(stderr, "vyk-sop: %s\n", f.message.c_str());
        // The command chose this code when it threw, so it is passed on unchanged.
        return f.code;
    } catch (const std::exception &e) {
        fprintf(stderr, "vyk-sop: %s\n", e.what());
        return FAILURE;
    }
    // Set by the callback of the subcommand that ran.
    return rc;
}

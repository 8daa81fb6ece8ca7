// vyk: OpenPGP keys and messages from the shell, over libvyk's public interface.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include "vyk-commands.h"

using namespace vyk_cli;

namespace {

// The numbers here are plain text, not built from the EXIT_ constants that the commands and the
// handlers in main use, so a change to an exit code has to be made in both places.
const char *FOOTER = R"(Exit codes:
  0  success
  1  failure
  2  usage error
  3  bad or missing signature
  4  no key to decrypt
  5  key not found
  6  bad password

Keys live in a home: --home DIR, else $VYK_HOME, else $XDG_DATA_HOME/vyk (created 0700).
Passwords are never taken from the command line: they are read from --password-fd or
--password-file, else asked on the terminal without echo.)";

} // namespace

// Builds the whole command tree first, then lets app.parse fill opts and a and run the callback of
// the chosen subcommand. The commands return nothing: they report failure by throwing, and the
// handlers at the end turn that into an exit code.
int
main(int argc, char **argv)
{
    // Set before anything can create a file: one opened with the usual mode 0666 ends up 0600, so
    // group and others get no access by default.
    umask(077);
    Options opts;
    // One Args serves all the subcommands, so several options share a field: a.secret is set by
    // key list, key export and key delete alike. That works because require_subcommand(1) lets
    // just one command through per call. app keeps references to both structs, so they must
    // outlive it.
    Args    a;

    CLI::App app("OpenPGP keys and messages", "vyk");
    app.set_version_flag("--version", std::string("vyk ") + vyk_version_string_full());
    app.footer(FOOTER);
    app.require_subcommand(1);
    // Lets a global option stand after the subcommand, as in vyk sign -o out.sig FILE: what the
    // subcommand does not know is offered to its parent. Subcommands copy this setting when they
    // are added, so it has to come before the first add_subcommand.
    app.fallthrough();
    app.add_option("--home", opts.home, "key home directory");
    auto gnupg = app.add_option("--gnupg-home", opts.gnupg_home,
                                "work on a GnuPG 2.2 home in place (default $GNUPGHOME or ~/.gnupg)")
                   ->expected(0, 1);
    // The value of --gnupg-home is optional, so the bare switch leaves opts.gnupg_home empty, just
    // as if it were absent; the count tells the two apart. It has to be a function because nothing
    // is parsed yet at this point.
    opts.gnupg = [gnupg] { return gnupg->count() > 0; };
    app.add_flag("-q,--quiet", opts.quiet, "no progress line and no library diagnostics");
    app.add_flag("-v,--verbose", opts.verbose, "show the library's log lines");
    app.add_option("--password-fd", opts.password_fd, "read the password from descriptor N");
    app.add_option("--password-file", opts.password_file, "read the password from the first line of FILE");
    app.add_option("--new-password-fd", opts.new_password_fd, "read a new password from descriptor N");
    app.add_option("--new-password-file", opts.new_password_file, "read a new password from FILE");
    app.add_option("-o,--output", opts.output, "write to FILE instead of standard output");
    app.add_flag("--force", opts.force, "let -o replace an existing file");
    app.add_flag("-a,--armor", opts.armor, "ASCII-armored output");
    app.add_option("--s2k-iterations", opts.s2k_iterations,
                   "S2K iteration count of new protections (default: about 150 ms)");

    // keys
    auto key = app.add_subcommand("key", "manage the keys of the home");
    // Without this, a bare vyk key would parse and do nothing, since key has no callback of its
    // own.
    key->require_subcommand(1);
    auto gen = key->add_subcommand("generate", "generate a key pair");
    gen->add_option("--userid", a.userid, "user ID, such as \"Alice <alice@example.org>\"")->required();
    gen->add_option("--algo", a.algo, "ed25519 (default), cv25519, rsa2048, rsa3072, rsa4096, p256, p384, "
                                      "p521, brainpool256, brainpool384, brainpool512, secp256k1, sm2");
    gen->add_option("--expire", a.expire, "validity: 2y, 6m, 4w, 30d or never (default 2y)");
    gen->add_flag("--no-password", a.no_password, "leave the secret key unprotected");
    gen->callback([&] { cmd_key_generate(opts, a); });

    auto list = key->add_subcommand("list", "list keys");
    list->add_flag("--secret", a.secret, "secret keys only");
    list->add_flag("--json", a.json, "JSON output");
    list->add_option("ID", a.ids, "fingerprint, key ID or part of a user ID");
    list->callback([&] { cmd_key_list(opts, a); });

    auto imp = key->add_subcommand("import", "import keys (and revocations) from files");
    imp->add_option("FILE", a.files, "key files (- for standard input)")->required();
    imp->callback([&] { cmd_key_import(opts, a); });

    auto exp = key->add_subcommand("export", "export keys");
    exp->add_option("ID", a.ids, "keys to export")->required();
    exp->add_flag("--secret", a.secret, "export the secret keys");
    exp->callback([&] { cmd_key_export(opts, a); });

    auto rev = key->add_subcommand("revoke", "revoke a key; writes the revocation certificate");
    rev->add_option("ID", a.id, "the key")->required();
    rev->add_option("--reason", a.reason, "compromised, superseded, retired or none")
      ->check(CLI::IsMember({"compromised", "superseded", "retired", "none"}))
      ->required();
    // Takes a string here, kept in a.text; in sign and encrypt the same option name is a flag that
    // sets a.textmode.
    rev->add_option("--text", a.text, "reason text");
    rev->callback([&] { cmd_key_revoke(opts, a); });

    auto prot = key->add_subcommand("protect", "protect a secret key with a password");
    prot->add_option("ID", a.id, "the key")->required();
    prot->callback([&] { cmd_key_protect(opts, a); });
    auto unprot = key->add_subcommand("unprotect", "remove the password of a secret key");
    unprot->add_option("ID", a.id, "the key")->required();
    unprot->callback([&] { cmd_key_unprotect(opts, a); });
    auto passwd = key->add_subcommand("passwd", "change the password of a secret key");
    passwd->add_option("ID", a.id, "the key")->required();
    passwd->callback([&] { cmd_key_passwd(opts, a); });

    auto adduid = key->add_subcommand("add-uid", "add a user ID to a key");
    adduid->add_option("ID", a.id, "the key")->required();
    adduid->add_option("UID", a.userid, "the new user ID")->required();
    adduid->callback([&] { cmd_key_add_uid(opts, a); });

    auto del = key->add_subcommand("delete", "delete a key (asks on a terminal unless --yes)");
    del->add_option("ID", a.id, "the key")->required();
    del->add_flag("--secret", a.secret, "delete the secret key (the public key stays)");
    del->add_flag("-y,--yes", opts.yes, "do not ask");
    del->callback([&] { cmd_key_delete(opts, a); });

    // messages
    auto sign = app.add_subcommand("sign", "sign data");
    auto det = sign->add_flag("--detached", a.detached, "write only the signature");
    // CLI11 makes the exclusion mutual, so giving both is a usage error in either order. cmd_sign
    // tests a.detached first and would ignore --cleartext otherwise.
    sign->add_flag("--cleartext", a.cleartext, "cleartext-signed text (armored)")->excludes(det);
    // A vector option would otherwise take the words that follow it, FILE included. With extra
    // arguments off, each --signer takes one value: --signer A --signer B doc signs doc with two
    // keys.
    sign->add_option("--signer", a.signers, "signing key (default: the only secret key)")
      ->allow_extra_args(false);
    sign->add_option("--hash", a.hash, "hash algorithm (default SHA256)");
    sign->add_flag("--text", a.textmode, "text signature: line ends count as CR LF");
    sign->add_option("FILE", a.file, "data (default: standard input)");
    sign->callback([&] { cmd_sign(opts, a); });

    auto verify = app.add_subcommand("verify", "check signatures");
    verify->add_option("--signature", a.signature, "detached signature of FILE");
    verify->add_flag("--json", a.json, "JSON output");
    verify->add_option("FILE", a.file, "signed message, or the data of --signature");
    verify->callback([&] { cmd_verify(opts, a); });

    auto enc = app.add_subcommand("encrypt", "encrypt data to keys and/or a password");
    enc->add_option("-r,--recipient", a.recipients, "recipient key")->allow_extra_args(false);
    enc->add_flag("--password", a.with_password, "encrypt with a password too");
    // Shares a.signers with --signer of sign, but cmd_encrypt reads an empty list as no signature,
    // where cmd_sign looks for the only secret key.
    enc->add_option("--sign-with", a.signers, "also sign with this key")->allow_extra_args(false);
    enc->add_option("--aead", a.aead, "eax or ocb (default: CFB with modification detection)")
      ->check(CLI::IsMember({"eax", "ocb", "none"}, CLI::ignore_case));
    enc->add_option("--cipher", a.cipher, "cipher (default AES256)");
    // ZIP and zip both pass; compression_name later folds the case itself and does not count on
    // the spelling checked here.
    enc->add_option("--compress", a.compress, "zip, zlib, bzip2 or none (default)")
      ->check(CLI::IsMember({"zip", "zlib", "bzip2", "none"}, CLI::ignore_case));
    enc->add_flag("--text", a.textmode, "mark the data as text; text signatures with --sign-with");
    enc->add_option("FILE", a.file, "data (default: standard input)");
    enc->callback([&] { cmd_encrypt(opts, a); });

    auto dec = app.add_subcommand("decrypt", "decrypt a message and check its signatures");
    dec->add_option("FILE", a.file, "message (default: standard input)");
    dec->callback([&] { cmd_decrypt(opts, a); });

    auto arm = app.add_subcommand("armor", "ASCII-armor OpenPGP data");
    arm->add_option("--label", a.label, "message, public key, secret key or signature (default: guessed)")
      ->check(CLI::IsMember({"message", "public key", "secret key", "signature"}));
    arm->add_option("FILE", a.file, "data (default: standard input)");
    arm->callback([&] { cmd_armor(opts, a); });
    auto dearm = app.add_subcommand("dearmor", "remove ASCII armor");
    dearm->add_option("FILE", a.file, "armored data (default: standard input)");
    dearm->callback([&] { cmd_dearmor(opts, a); });

    auto dump = app.add_subcommand("dump", "describe the packets of OpenPGP data");
    dump->add_flag("--json", a.json, "JSON output");
    dump->add_flag("--mpi", a.mpi, "show the numbers of keys and signatures");
    dump->add_flag("--grips", a.grips, "show fingerprints and key grips");
    dump->add_flag("--raw", a.raw, "show the raw bytes of every packet");
    dump->add_option("FILE", a.file, "data (default: standard input)");
    dump->callback([&] { cmd_dump(opts, a); });

    // The order of the handlers matters: the help and version classes derive from ParseError, and
    // that from std::exception, so a broader handler placed earlier would swallow them. The
    // commands run inside parse, so what they throw ends up here too.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // exit prints the message, but its return value, one of CLI11's own error numbers from 100
        // up, is dropped for the usage code the footer documents.
        app.exit(e);
        return EXIT_USAGE;
    } catch (const tool::Failure &f) {
        fprintf(stderr, "vyk: %s\n", f.message.c_str());
        // With -q only the library's log lines are dropped; the failure message above is still
        // printed.
        if (!opts.quiet && !last_log().empty()) {
            fprintf(stderr, "%s", last_log().c_str());
        }
        return f.code;
    } catch (const std::exception &e) {
        fprintf(stderr, "vyk: %s\n", e.what());
        return EXIT_FAIL;
    }
    return EXIT_OK;
}

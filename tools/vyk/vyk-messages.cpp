// vyk sign, verify, encrypt, decrypt, armor, dearmor, dump.
#include <stdio.h>
#include <string.h>
#include <nlohmann/json.hpp>
#include "vyk-commands.h"

using namespace tool;
using json = nlohmann::json;

namespace vyk_cli {

namespace {

// Picks the keys to sign with. Given ids are looked up one by one as secret keys and kept in
// order; without ids the home must hold exactly one secret key. None ends as key not found, two or
// more as a usage error, since a guess could sign with the wrong identity.
std::vector<Key>
signers(vyk_ffi_t ffi, const std::vector<std::string> &ids)
{
    std::vector<Key> keys;
    if (ids.empty()) {
        keys = find_keys(ffi, "", true);
        if (keys.empty()) {
            fail(EXIT_KEY_NOT_FOUND, "no secret key in the home to sign with");
        }
        if (keys.size() > 1) {
            fail(EXIT_USAGE, "the home holds several secret keys: choose one with --signer");
        }
        return keys;
    }
    for (auto &id : ids) {
        keys.push_back(find_key(ffi, id, true));
    }
    return keys;
}

// Words for both the text and the JSON report. Expired and no-key are told apart for the reader,
// but report_signatures counts them as failures just like bad, which takes every remaining code.
const char *
status_word(vyk_result_t st)
{
    switch (st) {
    case VYK_SUCCESS:
        return "good";
    case VYK_ERROR_SIGNATURE_EXPIRED:
        return "expired";
    case VYK_ERROR_KEY_NOT_FOUND:
        return "no-key";
    default:
        return "bad";
    }
}

// One record per signature of an executed verify operation; true when all are good and
// there is at least one.
bool
report_signatures(vyk_ffi_t ffi, vyk_op_verify_t op, bool as_json, FILE *to)
{
    size_t count = 0;
    vyk_op_verify_get_signature_count(op, &count);
    // Made an array at once, so that a message without signatures prints [] and not null.
    json all = json::array();
    // With no signature this starts false; otherwise one failure is enough, as good, expired, good
    // gives true, false, false.
    bool good = count > 0;
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = nullptr;
        // An entry that cannot be fetched spoils the verdict but gets no record, so there can be
        // fewer records than count.
        if (vyk_op_verify_get_signature_at(op, i, &sig) != VYK_SUCCESS) {
            good = false;
            continue;
        }
        vyk_result_t st = vyk_op_verify_signature_get_status(sig);
        good = good && st == VYK_SUCCESS;
        uint32_t create = 0;
        vyk_op_verify_signature_get_times(sig, &create, nullptr);
        Text hash;
        vyk_op_verify_signature_get_hash(sig, hash.out());
        std::string fpr, uid;
        Key         key;
        // The fingerprint is that of the key that made the signature, possibly a subkey. User IDs
        // belong to the primary key in OpenPGP, so uid is taken from there, or from the key itself
        // when primary_of finds none.
        if (vyk_op_verify_signature_get_key(sig, key.out()) == VYK_SUCCESS && key) {
            fpr = key_fpr(key.get());
            Key primary = primary_of(ffi, key.get());
            uid = key_primary_uid(primary ? primary.get() : key.get());
        } else {
            // With no key at hand, the key ID from the signature takes the place of the
            // fingerprint, in the JSON field too, and uid stays empty. If that fails as well, the
            // text line shows a dash.
            Sig  handle;
            Text keyid;
            if (vyk_op_verify_signature_get_handle(sig, handle.out()) == VYK_SUCCESS &&
                vyk_signature_get_keyid(handle.get(), keyid.out()) == VYK_SUCCESS && keyid.get()) {
                fpr = keyid.str();
            }
        }
        if (as_json) {
            all.push_back({{"status", status_word(st)},
                           {"fingerprint", fpr},
                           {"userid", uid},
                           {"created", iso_time(create)},
                           {"hash", hash.str()}});
        } else {
            fprintf(to,
                    "%-7s %s \"%s\" %s %s\n",
                    status_word(st),
                    fpr.empty() ? "-" : fpr.c_str(),
                    uid.c_str(),
                    iso_time(create).c_str(),
                    hash.str().c_str());
        }
    }
    if (as_json) {
        fprintf(to, "%s\n", all.dump(2).c_str());
    } else if (!count) {
        fprintf(to, "no signature\n");
    }
    return good;
}

// Maps the option's word to the spelling passed to the library, ignoring case: BZIP2 gives BZip2.
// Any other word, none included, gives Uncompressed, which cmd_encrypt takes as a sign not to set
// compression at all.
std::string
compression_name(const std::string &c)
{
    std::string l;
    for (char ch : c) {
        l.push_back((char) tolower((unsigned char) ch));
    }
    if (l == "zip") {
        return "ZIP";
    }
    if (l == "zlib") {
        return "ZLIB";
    }
    if (l == "bzip2") {
        return "BZip2";
    }
    return "Uncompressed";
}

// Common end of an operation. ret is checked first and a failure leaves by exception, so
// vyk_output_finish is not reached and a file output is not put in its place. Finishing can fail
// by itself and is checked too.
void
finish(vyk_output_t out, vyk_result_t ret, const std::string &what)
{
    check(ret, exit_for(ret), what);
    check(vyk_output_finish(out), EXIT_FAIL, what);
}

// Whether the data goes to standard output rather than a file of its own.
bool
writes_to_stdout(const Options &o)
{
    return o.output.empty() || o.output == "-";
}

// Standard output cannot be taken back: past the first 32 MiB the plaintext of a failed message
// may already be there.
void
warn_streamed_output()
{
    if (stdout_bytes_written()) {
        fprintf(stderr, "vyk: the message failed its checks: do not use what was written to standard output\n");
    }
}
} // namespace

void
cmd_sign(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        // The keys are resolved before the output is opened, so a wrong ID ends the command
        // without touching it. pw is passed on by address and must live until execute is done.
        std::vector<Key> keys = signers(home.ffi(), a.signers);
        Passwords        pw(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &pw);
        DataIn in(a.file, !o.quiet);
        Output out = open_output(o);
        SignOp op;
        vyk_result_t ret = a.detached ? vyk_op_sign_detached_create(op.out(), home.ffi(), in.get(), out.get()) :
                           a.cleartext ? vyk_op_sign_cleartext_create(op.out(), home.ffi(), in.get(), out.get()) :
                                         vyk_op_sign_create(op.out(), home.ffi(), in.get(), out.get());
        check(ret, EXIT_FAIL, "sign");
        for (auto &k : keys) {
            ret = vyk_op_sign_add_signature(op.get(), k.get(), nullptr);
            check(ret, ret == VYK_ERROR_NO_SUITABLE_KEY ? EXIT_KEY_NOT_FOUND : EXIT_FAIL,
                  "signing key " + key_fpr(k.get()));
        }
        if (!a.hash.empty()) {
            check(vyk_op_sign_set_hash(op.get(), a.hash.c_str()), EXIT_USAGE, "hash " + a.hash);
        }
        vyk_op_sign_set_armor(op.get(), o.armor);
        vyk_op_sign_set_text_mode(op.get(), a.textmode);
        ret = vyk_op_sign_execute(op.get());
        // Called before finish, which throws on failure, so it is reached for good and bad results
        // alike.
        in.done();
        finish(out.get(), ret, "sign");
    });
}

// With --signature, a.file is the data, and -o has no effect. Otherwise a.file is the signed
// message and its content goes to -o, if given. In both modes the signatures are reported first,
// and only then do the error and the verdict decide whether the output is finished.
void
cmd_verify(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        VerifyOp op;
        Output   out;
        FILE *   to = stdout;
        DataIn   in(a.file, !o.quiet);
        Input    sig;
        if (!a.signature.empty()) {
            check(vyk_input_from_path(sig.out(), a.signature.c_str()), EXIT_FAIL, "cannot open " + a.signature);
            check(vyk_op_verify_detached_create(op.out(), home.ffi(), in.get(), sig.get()), EXIT_FAIL, "verify");
        } else {
            if (!o.output.empty()) {
                out = open_output(o);
                // With -o - the data takes standard output, so the report moves to standard error;
                // with a file it stays on standard output.
                to = o.output == "-" ? stderr : stdout;
            }
            check(vyk_op_verify_create(op.out(), home.ffi(), in.get(), out.get()), EXIT_FAIL, "verify");
            // out has to be tested too: writes_to_stdout is also true without -o, which here means
            // no data output at all, unlike in cmd_decrypt.
            if (out && writes_to_stdout(o)) {
                check(vyk_op_verify_set_flags(op.get(), VYK_VERIFY_STREAM_PAST_HOLD_BACK), EXIT_FAIL, "verify");
            }
        }
        vyk_result_t ret = vyk_op_verify_execute(op.get());
        if (ret != VYK_SUCCESS && out && writes_to_stdout(o)) {
            warn_streamed_output();
        }
        in.done();
        bool good = report_signatures(home.ffi(), op.get(), a.json, to);
        // An invalid signature is not raised here, so that the verdict below can give it the bad
        // signature code; other errors get theirs from exit_for.
        if (ret != VYK_SUCCESS && ret != VYK_ERROR_SIGNATURE_INVALID) {
            check(ret, exit_for(ret), "verify");
        }
        // the data is kept only when every signature is good
        if (!good) {
            fail(EXIT_BAD_SIGNATURE, "bad or missing signature");
        }
        if (out) {
            check(vyk_output_finish(out.get()), EXIT_FAIL, "verify");
        }
    });
}

void
cmd_encrypt(const Options &o, const Args &a)
{
    if (a.recipients.empty() && !a.with_password) {
        fail(EXIT_USAGE, "give a recipient (-r) or --password");
    }
    with_home(o, [&](Home &home) {
        std::vector<Key> rcpts, keys;
        for (auto &r : a.recipients) {
            rcpts.push_back(find_key(home.ffi(), r, false));
        }
        // signers would answer an empty list with the only secret key and so sign unasked; hence
        // the call is skipped without --sign-with.
        if (!a.signers.empty()) {
            keys = signers(home.ffi(), a.signers);
        }
        Passwords pw(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &pw);
        DataIn    in(a.file, !o.quiet);
        Output    out = open_output(o);
        EncryptOp op;
        check(vyk_op_encrypt_create(op.out(), home.ffi(), in.get(), out.get()), EXIT_FAIL, "encrypt");
        for (auto &r : rcpts) {
            check(vyk_op_encrypt_add_recipient(op.get(), r.get()), EXIT_FAIL, "recipient " + key_fpr(r.get()));
        }
        for (auto &k : keys) {
            vyk_result_t ret = vyk_op_encrypt_add_signature(op.get(), k.get(), nullptr);
            check(ret, ret == VYK_ERROR_NO_SUITABLE_KEY ? EXIT_KEY_NOT_FOUND : EXIT_FAIL,
                  "signing key " + key_fpr(k.get()));
        }
        if (a.with_password) {
            const Secret &p = pw.get("Password of the message: ", true);
            if (p.empty()) {
                fail(EXIT_BAD_PASSWORD, "empty password");
            }
            check(vyk_op_encrypt_add_password(op.get(), p.c_str(), nullptr, o.s2k_iterations, nullptr),
                  EXIT_FAIL,
                  "password");
        }
        if (!a.aead.empty()) {
            check(vyk_op_encrypt_set_aead(op.get(), a.aead.c_str()), EXIT_USAGE, "aead " + a.aead);
        }
        if (!a.cipher.empty()) {
            check(vyk_op_encrypt_set_cipher(op.get(), a.cipher.c_str()), EXIT_USAGE, "cipher " + a.cipher);
        }
        if (!a.compress.empty() && compression_name(a.compress) != "Uncompressed") {
            check(vyk_op_encrypt_set_compression(op.get(), compression_name(a.compress).c_str(), 6),
                  EXIT_USAGE,
                  "compression " + a.compress);
        }
        vyk_op_encrypt_set_armor(op.get(), o.armor);
        vyk_op_encrypt_set_text_mode(op.get(), a.textmode);
        vyk_result_t ret = vyk_op_encrypt_execute(op.get());
        in.done();
        if (ret == VYK_ERROR_NO_SUITABLE_KEY) {
            fail(EXIT_KEY_NOT_FOUND, "a recipient has no usable encryption key");
        }
        finish(out.get(), ret, "encrypt");
    });
}

// Decrypts and checks signatures in one verify operation. The exit code rests on ret: a signature
// count of zero is not an error in itself here, whereas cmd_verify refuses it.
void
cmd_decrypt(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Passwords pw(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &pw);
        DataIn   in(a.file, !o.quiet);
        Output   out = open_output(o);
        VerifyOp op;
        check(vyk_op_verify_create(op.out(), home.ffi(), in.get(), out.get()), EXIT_FAIL, "decrypt");
        const bool to_stdout = writes_to_stdout(o);
        if (to_stdout) {
            // a file output is renamed into place only after every check; standard output
            // gets the first 32 MiB only after them, and what follows as it is decrypted
            check(vyk_op_verify_set_flags(op.get(), VYK_VERIFY_STREAM_PAST_HOLD_BACK), EXIT_FAIL, "decrypt");
        }
        vyk_result_t ret = vyk_op_verify_execute(op.get());
        if (ret != VYK_SUCCESS && to_stdout) {
            warn_streamed_output();
        }
        in.done();
        size_t count = 0;
        vyk_op_verify_get_signature_count(op.get(), &count);
        if (count && !o.quiet) {
            // Goes to standard error, since standard output may carry the plaintext. It comes
            // before the switch so that the signatures are shown even when the message is then
            // refused.
            report_signatures(home.ffi(), op.get(), false, stderr);
        }
        switch (ret) {
        case VYK_SUCCESS:
            break;
        case VYK_ERROR_NO_SUITABLE_KEY:
        case VYK_ERROR_DECRYPT_FAILED:
            // fail throws, so control does not run on into default.
            fail(EXIT_NO_DECRYPTION_KEY, std::string("cannot decrypt: ") + vyk_result_to_string(ret));
        default:
            check(ret, exit_for(ret), "decrypt");
        }
        check(vyk_output_finish(out.get()), EXIT_FAIL, "decrypt");
    });
}

void
cmd_armor(const Options &o, const Args &a)
{
    DataIn in(a.file, !o.quiet);
    Output out = open_output(o);
    // vyk_enarmor runs as an argument, so its result is known before finish starts. A null label
    // leaves the choice of type to the library.
    finish(out.get(), vyk_enarmor(in.get(), out.get(), a.label.empty() ? nullptr : a.label.c_str()), "armor");
}

void
cmd_dearmor(const Options &o, const Args &a)
{
    DataIn in(a.file, !o.quiet);
    Output out = open_output(o);
    finish(out.get(), vyk_dearmor(in.get(), out.get()), "dearmor");
}

// JSON is collected in memory, parsed again to indent it by two spaces and written in one piece;
// the text form goes from the library straight to the output. The flags are joined bit by bit, so
// --mpi, --grips and --raw can be combined.
void
cmd_dump(const Options &o, const Args &a)
{
    DataIn   in(a.file, !o.quiet);
    uint32_t flags = (a.mpi ? VYK_DUMP_MPI : 0) | (a.grips ? VYK_DUMP_GRIPS : 0) | (a.raw ? VYK_DUMP_PACKETS : 0);
    Output   out = open_output(o);
    if (a.json) {
        Text         text;
        vyk_result_t ret = vyk_dump_packets_to_json(in.get(), flags, text.out());
        check(ret, EXIT_FAIL, "dump");
        std::string s = json::parse(text.str(), nullptr, false).dump(2) + "\n";
        check(vyk_output_write(out.get(), s.data(), s.size(), nullptr), EXIT_FAIL, "write");
        check(vyk_output_finish(out.get()), EXIT_FAIL, "dump");
        return;
    }
    finish(out.get(), vyk_dump_packets_to_output(in.get(), out.get(), flags), "dump");
}

} // namespace vyk_cli

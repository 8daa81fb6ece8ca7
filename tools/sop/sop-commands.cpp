// The subcommands of vyk-sop. Every run starts from an empty context: keys and certificates
// come from the files named, data from standard input.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>
#include "sop.h"

using namespace tool;
using json = nlohmann::json;

namespace sop {

namespace {

/* ---- arguments: files, @ENV:NAME, @FD:N ------------------------------------------------ */

bool
path_exists(const std::string &p)
{
    // lstat does not follow a symbolic link, so a dangling link counts as existing. That agrees
    // with the O_EXCL open in write_out, which also refuses a name taken by a link.
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The caller has already matched the "@FD:" prefix, so the number starts at offset 4: "@FD:3"
// gives 3. "@FD:" with nothing after it, "@FD:3x", a negative number and anything above 65535 all
// fail.
int
fd_of(const std::string &arg)
{
    char *end = nullptr;
    long  n = strtol(arg.c_str() + 4, &end, 10);
    if (end == arg.c_str() + 4 || *end || n < 0 || n > 65535) {
        fail(UNSUPPORTED_SPECIAL_PREFIX, "bad descriptor in " + arg);
    }
    return (int) n;
}

// The bytes an argument names.
std::string
read_arg(const std::string &arg)
{
    if (arg.rfind("@ENV:", 0) == 0) {
        const char *v = getenv(arg.c_str() + 5);
        // The lines after a fail rely on it not returning; here v would otherwise be used while
        // null.
        if (!v) {
            fail(MISSING_INPUT, "no environment variable " + arg.substr(5));
        }
        return v;
    }
    if (arg.rfind("@FD:", 0) == 0) {
        return read_fd(fd_of(arg), MISSING_INPUT, arg);
    }
    // Other names beginning with '@' are refused. If such a file exists the error says that the
    // argument is ambiguous, which tells the user to write it another way, such as "./@name".
    if (!arg.empty() && arg[0] == '@') {
        if (path_exists(arg)) {
            fail(AMBIGUOUS_INPUT, arg + " is both a file and a special designator");
        }
        fail(UNSUPPORTED_SPECIAL_PREFIX, "unsupported special designator " + arg);
    }
    if (!path_exists(arg)) {
        fail(MISSING_INPUT, "missing input " + arg);
    }
    return read_file(arg, MISSING_INPUT);
}

// Checked before any work: an output argument must not name an existing file.
void
check_out(const std::string &arg)
{
    // An empty argument stands for an output option that was not given, so callers can pass their
    // options here without testing them.
    if (arg.empty()) {
        return;
    }
    if (arg.rfind("@FD:", 0) == 0) {
        // Called for its failure alone: a malformed descriptor is reported now and not after the
        // work is done.
        fd_of(arg);
        return;
    }
    if (arg[0] == '@') {
        fail(UNSUPPORTED_SPECIAL_PREFIX, "unsupported special designator " + arg);
    }
    if (path_exists(arg)) {
        fail(OUTPUT_EXISTS, arg + " exists");
    }
}

// write may take fewer bytes than offered, so the loop advances off by what was accepted. An
// interrupted call is repeated, and a return of 0 counts as failure, because retrying it could
// loop forever.
void
write_all(int fd, const std::string &data, const std::string &name)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(FAILURE, "cannot write " + name + ": " + strerror(errno));
        }
        off += (size_t) n;
    }
}

// Callers run check_out on the same argument before they start working. A descriptor is written to
// and left open, while a file is created, filled and closed here.
void
write_out(const std::string &arg, const std::string &data)
{
    if (arg.rfind("@FD:", 0) == 0) {
        write_all(fd_of(arg), data, arg);
        return;
    }
    // O_EXCL makes the existence test and the creation one step, so a file that appears after
    // check_out is still not overwritten. Mode 0600 keeps the output private to its owner, which
    // matters for the session key that cmd_decrypt writes.
    int fd = open(arg.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(errno == EEXIST ? OUTPUT_EXISTS : FAILURE, "cannot write " + arg + ": " + strerror(errno));
    }
    try {
        write_all(fd, data, arg);
    } catch (...) {
        // A half-written file is removed, since a truncated output could pass for a complete one
        // and would make the next run stop with OUTPUT_EXISTS.
        close(fd);
        unlink(arg.c_str());
        throw;
    }
    close(fd);
}

// Standard input is consumed by the first call, so each subcommand calls this once and keeps the
// result. cmd_decrypt depends on that kept copy to go over the message several times.
std::string
read_stdin()
{
    return read_fd(0, BAD_DATA, "standard input");
}

// The subcommands that produce data call this as late as they can, so that a failure during the
// work leaves standard output empty.
void
write_stdout(const std::string &data)
{
    write_all(1, data, "standard output");
}

/* ---- passwords --------------------------------------------------------------------------- */

std::string
trim_right(std::string s)
{
    // Strips just space, tab, line feed and carriage return, so "pw \r\n" becomes "pw". A string
    // made up of these alone becomes empty.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// A password being set: human-readable, without trailing white space.
Secret
new_password(const std::string &arg)
{
    Secret s(read_arg(arg));
    // Trimming comes before the test, so the newline that ends a password file neither becomes
    // part of the password nor counts against it. A password that is empty after trimming is
    // refused with the same code.
    s.str() = trim_right(s.str());
    if (!human_readable(s.str()) || s.empty()) {
        fail(PASSWORD_NOT_HUMAN_READABLE, "the password of " + arg + " is not human-readable");
    }
    return s;
}

// Passwords being tried: each as given and without trailing white space.
std::vector<Secret>
try_passwords(const std::vector<std::string> &args)
{
    std::vector<Secret> out;
    for (auto &arg : args) {
        Secret s(read_arg(arg));
        // The untrimmed form goes first because a key made elsewhere may have a password that
        // really ends in white space. The trimmed form follows because new_password sets passwords
        // that way: a file holding "pw\n" yields "pw\n" and then "pw", while "pw" yields one
        // entry.
        out.push_back(s);
        std::string t = trim_right(s.str());
        if (t != s.str()) {
            out.emplace_back(t);
        }
        // t is an ordinary string, so its copy of the password is wiped by hand. For an empty
        // string the length is 0 and nothing is touched.
        explicit_bzero(&t[0], t.size());
    }
    return out;
}

/* ---- keys ---------------------------------------------------------------------------------- */

Ffi
new_ffi()
{
    Ffi ffi;
    check(vyk_ffi_create(ffi.out(), "GPG", "GPG"), FAILURE, "context");
    // the library's reasons are the useful part of a failure's message
    vyk_ffi_set_log_fd(ffi.get(), 2);
    return ffi;
}

// Fingerprints are what the functions here pass around in place of key handles: import returns
// them, locate turns them back into handles, and verifications compares them with the accepted
// certificates.
std::string
fpr_of(vyk_key_handle_t key)
{
    Text t;
    check(vyk_key_get_fprint(key, t.out()), FAILURE, "fingerprint");
    return t.str();
}

// An error from the lookup itself ends the command. import and verifications also test the
// returned handle, because it can be empty without such an error.
Key
locate(vyk_ffi_t ffi, const char *type, const std::string &id)
{
    Key k;
    check(vyk_locate_key(ffi, type, id.c_str(), k.out()), FAILURE, "key lookup");
    return k;
}

// Maps a signing key to the primary key it belongs to, because the accepted certificates are
// listed by primary fingerprint. A primary key is looked up again so that the caller gets a handle
// of its own. A subkey goes through the grip of its primary, and an empty Key tells the caller
// that no primary was found.
Key
primary_of(vyk_ffi_t ffi, vyk_key_handle_t key)
{
    bool sub = false;
    vyk_key_is_sub(key, &sub);
    if (!sub) {
        return locate(ffi, "fingerprint", fpr_of(key));
    }
    Text grip;
    if (vyk_key_get_primary_grip(key, grip.out()) != VYK_SUCCESS || !grip.get()) {
        return Key();
    }
    return locate(ffi, "grip", grip.str());
}

// Imports the keys of data; returns the fingerprints of their primary keys in order.
std::vector<std::string>
import(vyk_ffi_t ffi, const std::string &data, bool secret, const std::string &name)
{
    if (data.empty()) {
        fail(BAD_DATA, name + " holds no key");
    }
    Input        in = memory_input(data);
    Text         results;
    // With secret false, secret key material is not asked for, so a command that wants
    // certificates loads public parts alone.
    vyk_result_t ret = vyk_import_keys(ffi, in.get(), VYK_KEYS_PUBLIC | (secret ? VYK_KEYS_SECRET : 0), results.out());
    if (ret != VYK_SUCCESS) {
        fail(BAD_DATA, name + ": " + vyk_result_to_string(ret));
    }
    std::vector<std::string> fprs;
    json                     j = json::parse(results.str(), nullptr, false);
    // The result can list subkeys as well as primary keys, so entries that cannot be found or are
    // not primary are skipped. A missing "fingerprint" member is read as an empty string.
    for (auto &k : j["keys"]) {
        std::string fpr = k.value("fingerprint", std::string());
        Key         key = locate(ffi, "fingerprint", fpr);
        bool        primary = false;
        if (!key || vyk_key_is_primary(key.get(), &primary) != VYK_SUCCESS || !primary) {
            continue;
        }
        std::string up = fpr_of(key.get());
        // Checked on the primary key itself. A certificate given where a secret key is needed is
        // reported here as bad input, and does not surface later as an obscure signing or
        // decryption error.
        if (secret) {
            bool have = false;
            vyk_key_have_secret(key.get(), &have);
            if (!have) {
                fail(BAD_DATA, name + " holds a certificate where a secret key is needed");
            }
        }
        // A key that occurs twice in one input is returned once, at its first position, so
        // cmd_extract_cert and the others that loop over the result do not export it twice.
        if (std::find(fprs.begin(), fprs.end(), up) == fprs.end()) {
            fprs.push_back(up);
        }
    }
    if (fprs.empty()) {
        fail(BAD_DATA, name + " holds no key");
    }
    return fprs;
}

// Keeps the order of the arguments. Duplicates are dropped within one argument but not across
// arguments; load_certs collapses those by putting the result in a set. An empty argument list
// gives an empty result and no error.
std::vector<std::string>
import_args(vyk_ffi_t ffi, const std::vector<std::string> &args, bool secret)
{
    std::vector<std::string> all;
    for (auto &arg : args) {
        for (auto &f : import(ffi, read_arg(arg), secret, arg)) {
            all.push_back(f);
        }
    }
    return all;
}

// The primary key and its subkeys that hold secret keys.
std::vector<Key>
secret_parts(vyk_ffi_t ffi, const std::string &fpr)
{
    std::vector<Key> parts;
    Key              primary = locate(ffi, "fingerprint", fpr);
    bool             have = false;
    size_t           subs = 0;
    vyk_key_get_subkey_count(primary.get(), &subs);
    std::vector<Key> subkeys;
    // The subkeys are collected before the primary is placed in parts, because moving the primary
    // handle out would leave nothing to ask for subkeys. The result still has the primary first.
    for (size_t i = 0; i < subs; i++) {
        Key sub;
        if (vyk_key_get_subkey_at(primary.get(), i, sub.out()) == VYK_SUCCESS && sub &&
            vyk_key_have_secret(sub.get(), &have) == VYK_SUCCESS && have) {
            subkeys.push_back(std::move(sub));
        }
    }
    vyk_key_have_secret(primary.get(), &have);
    if (have) {
        parts.push_back(std::move(primary));
    }
    for (auto &s : subkeys) {
        parts.push_back(std::move(s));
    }
    return parts;
}

// A failed query leaves p false, so the key is treated as unprotected.
bool
is_protected(vyk_key_handle_t k)
{
    bool p = false;
    vyk_key_is_protected(k, &p);
    return p;
}

// The default is true, the opposite of is_protected: if the state cannot be read the key counts as
// locked, and unlock_all tries the passwords on it.
bool
is_locked(vyk_key_handle_t k)
{
    bool l = true;
    vyk_key_is_locked(k, &l);
    return l;
}

// Unlocks every protected part with one of the passwords; true when none stays locked.
bool
unlock_all(vyk_ffi_t ffi, const std::vector<std::string> &fprs, const std::vector<Secret> &passwords)
{
    bool all = true;
    for (auto &fpr : fprs) {
        for (auto &part : secret_parts(ffi, fpr)) {
            // Parts that are open already need no password, so an unprotected key passes with an
            // empty password list.
            if (!is_protected(part.get()) || !is_locked(part.get())) {
                continue;
            }
            bool done = false;
            // Each part starts again from the first password, because a primary key and its
            // subkeys may be protected with different ones.
            for (auto &pw : passwords) {
                if (vyk_key_unlock(part.get(), pw.c_str()) == VYK_SUCCESS) {
                    done = true;
                    break;
                }
            }
            // The loop goes on after a part that stays locked, so whatever can be unlocked is
            // unlocked. cmd_decrypt needs this: it carries on with the usable keys and reports the
            // locked ones only if decryption fails.
            all = all && done;
        }
    }
    return all;
}

// Installed so that the library cannot stop to ask for a password. Keys are opened beforehand by
// unlock_all, so a request that arrives here means a key is still locked. Refusing it makes the
// operation fail, and the callers turn VYK_ERROR_BAD_PASSWORD into KEY_IS_PROTECTED.
bool
refuse_password(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char[], size_t)
{
    return false;
}

// The state that cmd_decrypt shares with answer_password. The pointer is not owned: it refers to
// an element of the password list, which must stay in place while a run is going on.
struct PasswordAnswer {
    const Secret *message; // for symmetric decryption; null: refused
};

bool
answer_password(vyk_ffi_t, void *ctx, vyk_key_handle_t key, const char *what, char buf[], size_t len)
{
    PasswordAnswer *a = (PasswordAnswer *) ctx;
    // A request that carries a key is about unlocking that key, which was settled before by
    // unlock_all. Message passwords are handed out only for symmetric decryption, so they are
    // never tried on keys.
    if (key || !a->message || strcmp(what, "decrypt (symmetric)") != 0) {
        return false;
    }
    // The terminating zero must fit as well: a password of 8 bytes needs a buffer of at least 9.
    // One that is too long is refused and not cut, as a shortened password would be a different
    // one.
    if (a->message->str().size() + 1 > len) {
        return false;
    }
    memcpy(buf, a->message->c_str(), a->message->str().size() + 1);
    return true;
}

// The output is finished before its bytes are taken, so that the closing lines of the armor are
// included.
std::string
armored(const std::string &data, const char *type)
{
    Input  in = memory_input(data);
    Output out = memory_output();
    check(vyk_enarmor(in.get(), out.get(), type), FAILURE, "armor");
    check(vyk_output_finish(out.get()), FAILURE, "armor");
    return memory_bytes(out.get());
}

// Exported keys are joined in binary form and passed here once, which gives a single armor block
// around all of them.
std::string
maybe_armor(const Args &a, const std::string &data, const char *type)
{
    return a.no_armor ? data : armored(data, type);
}

bool
is_armored(const std::string &data)
{
    // Leading white space is skipped, so a message pasted with blank lines before it is still
    // recognised. The 15 bytes compared are the length of "-----BEGIN PGP ", which is common to
    // the armor types; empty input compares unequal and gives false.
    size_t i = 0;
    while (i < data.size() && isspace((unsigned char) data[i])) {
        i++;
    }
    return data.compare(i, 15, "-----BEGIN PGP ") == 0;
}

// Binary input is returned unchanged, so callers can pass either form.
std::string
dearmored(const std::string &data)
{
    if (!is_armored(data)) {
        return data;
    }
    Input  in = memory_input(data);
    Output out = memory_output();
    vyk_result_t ret = vyk_dearmor(in.get(), out.get());
    if (ret != VYK_SUCCESS || vyk_output_finish(out.get()) != VYK_SUCCESS) {
        fail(BAD_DATA, std::string("cannot dearmor: ") + vyk_result_to_string(ret));
    }
    return memory_bytes(out.get());
}

// Returns binary packets, with the subkeys included. The callers append the results for several
// keys and armor the whole at the end.
std::string
export_key(vyk_ffi_t ffi, const std::string &fpr, bool secret)
{
    Key    key = locate(ffi, "fingerprint", fpr);
    Output out = memory_output();
    check(vyk_key_export(key.get(), out.get(), (secret ? VYK_KEYEXP_SECRET : VYK_KEYEXP_PUBLIC) | VYK_KEYEXP_SUBKEYS),
          FAILURE,
          "export");
    check(vyk_output_finish(out.get()), FAILURE, "export");
    return memory_bytes(out.get());
}

/* ---- times and verifications ------------------------------------------------------------------- */

// "-" gives the beginning (or, for an upper bound, the end) of time; "now"; ISO 8601 in UTC or
// with an offset.
int64_t
parse_time(const std::string &s, bool upper)
{
    if (s == "-") {
        return upper ? INT64_MAX : INT64_MIN;
    }
    if (s == "now") {
        return (int64_t) time(nullptr);
    }
    // The formats are tried in order and the longer ones come first, so a time of day is read
    // where there is one. "2024-01-02T03:04Z" fails the first format for want of seconds and
    // matches the fourth, leaving "Z".
    const char *formats[] = {"%Y-%m-%dT%H:%M:%S", "%Y%m%dT%H%M%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                             "%Y-%m-%d", "%Y%m%d"};
    for (const char *f : formats) {
        struct tm tm;
        memset(&tm, 0, sizeof(tm));
        const char *rest = strptime(s.c_str(), f, &tm);
        if (!rest) {
            continue;
        }
        // timegm reads the fields as UTC whatever the local time zone is; mktime would shift them.
        int64_t t = (int64_t) timegm(&tm);
        std::string r(rest);
        // Fractions of a second are dropped: ".250Z" becomes "Z". Signature times are whole
        // seconds, so nothing is lost in the comparison.
        if (r.size() > 1 && r[0] == '.') {
            size_t i = 1;
            while (i < r.size() && isdigit((unsigned char) r[i])) {
                i++;
            }
            r = r.substr(i);
        }
        if (r.empty() || r == "Z" || r == "z") {
            return t;
        }
        // An offset is subtracted, because local time runs ahead of UTC by it:
        // "2024-01-02T03:04:05+02:00" is read as 03:04:05 UTC, and taking off 7200 seconds gives
        // 01:04:05 UTC. Any other remainder moves on to the next format.
        int sign = r[0] == '+' ? 1 : r[0] == '-' ? -1 : 0;
        int hh = 0, mm = 0;
        if (sign && (sscanf(r.c_str() + 1, "%2d:%2d", &hh, &mm) == 2 || sscanf(r.c_str() + 1, "%2d%2d", &hh, &mm) == 2)) {
            return t - sign * (hh * 3600 + mm * 60);
        }
    }
    fail(UNSUPPORTED_OPTION, "cannot read the time " + s);
}

// Seconds since 1970, with both ends included. The type is 64-bit so that an open end can be the
// extreme value of the type, which no 32-bit signature time reaches.
struct Window {
    int64_t not_before;
    int64_t not_after;
};

// The commands call this before they load keys or read data, so a bad time is reported early.
// "now" is resolved once here and stays the same for every signature.
Window
window(const Args &a)
{
    return Window{parse_time(a.not_before, false), parse_time(a.not_after, true)};
}

// Verification lines of the good signatures made within w by keys of certs.
std::string
verifications(vyk_ffi_t ffi, vyk_op_verify_t op, const std::set<std::string> &certs, const Window &w)
{
    std::string out;
    size_t      count = 0;
    vyk_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = nullptr;
        // Signatures are judged one by one. One that is bad or made by an unknown key is passed
        // over without spoiling the good ones beside it.
        if (vyk_op_verify_get_signature_at(op, i, &sig) != VYK_SUCCESS ||
            vyk_op_verify_signature_get_status(sig) != VYK_SUCCESS) {
            continue;
        }
        uint32_t created = 0;
        vyk_op_verify_signature_get_times(sig, &created, nullptr);
        if ((int64_t) created < w.not_before || (int64_t) created > w.not_after) {
            continue;
        }
        Key key;
        if (vyk_op_verify_signature_get_key(sig, key.out()) != VYK_SUCCESS || !key) {
            continue;
        }
        Key primary = primary_of(ffi, key.get());
        if (!primary) {
            continue;
        }
        std::string pfpr = fpr_of(primary.get());
        // A signature can verify and still come from a key that the user did not list for this
        // purpose. Membership is tested on the primary fingerprint, so a signature by a subkey
        // counts for its certificate.
        if (!certs.count(pfpr)) {
            continue;
        }
        std::string mode = "binary";
        Sig         handle;
        Text        js;
        if (vyk_op_verify_signature_get_handle(sig, handle.out()) == VYK_SUCCESS &&
            vyk_signature_packet_to_json(handle.get(), 0, js.out()) == VYK_SUCCESS) {
            json j = json::parse(js.str(), nullptr, false);
            // Type 1 is the OpenPGP signature over text with normalised line ends. If the packet
            // cannot be read as JSON, the mode stays "binary".
            if (j.is_array() && !j.empty() && j[0].value("type", 0) == 1) {
                mode = "text";
            }
        }
        // The signing key comes first and its primary second. The two are equal when the primary
        // key made the signature itself.
        out += iso_time(created) + " " + fpr_of(key.get()) + " " + pfpr + " mode:" + mode + "\n";
    }
    return out;
}

/* ---- session keys ---------------------------------------------------------------------------- */

struct CipherId {
    int         id;
    const char *name;
};
// OpenPGP cipher numbers with the names the library uses for them. parse_session_key goes from
// number to name and format_session_key the other way, so an entry added here serves both
// directions.
const CipherId CIPHERS[] = {{1, "IDEA"},         {2, "TRIPLEDES"},    {3, "CAST5"},        {4, "BLOWFISH"},
                            {7, "AES128"},       {8, "AES192"},       {9, "AES256"},       {10, "TWOFISH"},
                            {11, "CAMELLIA128"}, {12, "CAMELLIA192"}, {13, "CAMELLIA256"}, {105, "SM4"}};

// "ALGO:HEX" into a cipher name and key bytes.
bool
parse_session_key(const std::string &text, std::string &cipher, std::vector<uint8_t> &key)
{
    std::string s = trim_right(text);
    size_t      colon = s.find(':');
    // Both a missing colon and an empty number are refused. "9:00ff" passes, selects AES256 and
    // yields the two bytes 00 and ff; an unknown number, or no bytes after the colon, gives false.
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    int id = atoi(s.substr(0, colon).c_str());
    for (auto &c : CIPHERS) {
        if (c.id == id) {
            cipher = c.name;
            return from_hex(s.substr(colon + 1), key) && !key.empty();
        }
    }
    return false;
}

// Writes the form that parse_session_key reads, so the output of one run can be given as the
// session key of another. With AES256 the line starts with "9:".
std::string
format_session_key(const std::string &cipher, const uint8_t *key, size_t len)
{
    for (auto &c : CIPHERS) {
        if (cipher == c.name) {
            return std::to_string(c.id) + ":" + to_hex(key, len) + "\n";
        }
    }
    fail(FAILURE, "no number for the cipher " + cipher);
}

} // namespace

/* ---- subcommands ----------------------------------------------------------------------------- */

int
cmd_version(const Args &a)
{
    // The options are tested in this order, so if several are set the first match decides what is
    // printed.
    if (a.sop_spec) {
        printf("draft-dkg-openpgp-stateless-cli-10\n");
    } else if (a.backend) {
        printf("libvyk %s\n", vyk_version_string_full());
    } else if (a.extended) {
        printf("vyk-sop %s\nlibvyk %s\n", vyk_version_string(), vyk_version_string_full());
    } else {
        printf("vyk-sop %s\n", vyk_version_string());
    }
    return OK;
}

int
cmd_list_profiles(const Args &a)
{
    // The names before the colons must match the profiles that cmd_generate_key and cmd_encrypt
    // accept; nothing else ties the lists together.
    if (a.profile_of == "generate-key") {
        printf("default: Ed25519 signing key with a Cv25519 encryption subkey\n");
        printf("rfc4880: RSA 3072-bit signing key with an RSA 3072-bit encryption subkey\n");
        return OK;
    }
    if (a.profile_of == "encrypt") {
        printf("default: AES-256 with modification detection\n");
        return OK;
    }
    fail(UNSUPPORTED_PROFILE, "no profiles for " + a.profile_of);
}

int
cmd_generate_key(const Args &a)
{
    if (a.profile != "default" && a.profile != "rfc4880") {
        fail(UNSUPPORTED_PROFILE, "unknown profile " + a.profile);
    }
    if (a.userids.empty()) {
        fail(MISSING_ARG, "a user ID is needed");
    }
    Secret password;
    if (!a.key_passwords.empty()) {
        // Read and checked before the key is generated, so an unusable password costs no work. The
        // first password given is the one used.
        password = new_password(a.key_passwords.front());
    }
    bool        rsa = a.profile == "rfc4880";
    Ffi         ffi = new_ffi();
    GenerateOp  op;
    check(vyk_op_generate_create(op.out(), ffi.get(), rsa ? "RSA" : "EDDSA"), FAILURE, "key generation");
    if (rsa) {
        check(vyk_op_generate_set_bits(op.get(), 3072), FAILURE, "key generation");
    }
    check(vyk_op_generate_set_userid(op.get(), a.userids[0].c_str()), BAD_DATA, "user ID");
    // The usage flags are cleared first so that the primary key gets just signing and certifying,
    // whatever the defaults are. Encryption is left to the subkey.
    check(vyk_op_generate_clear_usage(op.get()), FAILURE, "usage");
    check(vyk_op_generate_add_usage(op.get(), "sign"), FAILURE, "usage");
    check(vyk_op_generate_add_usage(op.get(), "certify"), FAILURE, "usage");
    check(vyk_op_generate_execute(op.get()), FAILURE, "key generation");
    Key primary;
    check(vyk_op_generate_get_key(op.get(), primary.out()), FAILURE, "key generation");
    for (size_t i = 1; i < a.userids.size(); i++) {
        // 0x03 is the OpenPGP flags for certifying (0x01) and signing (0x02) together. It repeats
        // the usage set on the primary key above, so the further user IDs state the same abilities
        // as the first.
        check(vyk_key_add_uid(primary.get(), a.userids[i].c_str(), "SHA256", 0, 0x03, false), BAD_DATA,
              "user ID " + a.userids[i]);
    }
    if (!a.signing_only) {
        GenerateOp sub;
        check(vyk_op_generate_subkey_create(sub.out(), ffi.get(), primary.get(), rsa ? "RSA" : "ECDH"),
              FAILURE,
              "subkey generation");
        if (rsa) {
            check(vyk_op_generate_set_bits(sub.get(), 3072), FAILURE, "subkey generation");
        } else {
            check(vyk_op_generate_set_curve(sub.get(), "Curve25519"), FAILURE, "subkey generation");
        }
        check(vyk_op_generate_clear_usage(sub.get()), FAILURE, "usage");
        check(vyk_op_generate_add_usage(sub.get(), "encrypt"), FAILURE, "usage");
        check(vyk_op_generate_execute(sub.get()), FAILURE, "subkey generation");
    }
    std::string fpr = fpr_of(primary.get());
    // Protection comes last, because adding user IDs and the subkey needs signatures by the
    // primary key, which is still open until here. It is applied to each secret part, since the
    // subkey has its own secret.
    if (!password.empty()) {
        for (auto &part : secret_parts(ffi.get(), fpr)) {
            check(vyk_key_protect(part.get(), password.c_str(), nullptr, nullptr, nullptr, 0), FAILURE, "protection");
        }
    }
    write_stdout(maybe_armor(a, export_key(ffi.get(), fpr, true), "secret key"));
    return OK;
}

int
cmd_change_key_password(const Args &a)
{
    // If no new password is given, fresh stays empty, and that is the sign further down to remove
    // the protection.
    Secret fresh;
    if (!a.new_key_password.empty()) {
        fresh = new_password(a.new_key_password);
    }
    std::vector<Secret> old = try_passwords(a.key_passwords);
    Ffi                 ffi = new_ffi();
    auto                fprs = import(ffi.get(), read_stdin(), true, "standard input");
    // The secrets must be open before they can be stored under another password. Nothing has been
    // written yet, so one key that stays locked ends the command without partial output.
    if (!unlock_all(ffi.get(), fprs, old)) {
        fail(KEY_IS_PROTECTED, "no password given unlocks every key");
    }
    std::string out;
    for (auto &fpr : fprs) {
        for (auto &part : secret_parts(ffi.get(), fpr)) {
            vyk_result_t ret = fresh.empty() ? vyk_key_unprotect(part.get(), nullptr) :
                                               vyk_key_protect(part.get(), fresh.c_str(), nullptr, nullptr, nullptr, 0);
            // When protection is being removed, an error is ignored if the part is not protected,
            // as it is already in the wanted state. With a new password, each error counts.
            if (ret != VYK_SUCCESS && !(fresh.empty() && !is_protected(part.get()))) {
                check(ret, FAILURE, "password change");
            }
        }
        out += export_key(ffi.get(), fpr, true);
    }
    write_stdout(maybe_armor(a, out, "secret key"));
    return OK;
}

int
cmd_revoke_key(const Args &a)
{
    std::vector<Secret> pws = try_passwords(a.key_passwords);
    Ffi                 ffi = new_ffi();
    auto                fprs = import(ffi.get(), read_stdin(), true, "standard input");
    if (!unlock_all(ffi.get(), fprs, pws)) {
        fail(KEY_IS_PROTECTED, "a key is protected: give its password");
    }
    vyk_ffi_set_pass_provider(ffi.get(), refuse_password, nullptr);
    std::string out;
    for (auto &fpr : fprs) {
        Key          key = locate(ffi.get(), "fingerprint", fpr);
        Output       rev = memory_output();
        vyk_result_t ret = vyk_key_export_revocation(key.get(), rev.get(), 0, nullptr, "no", nullptr);
        check(ret, ret == VYK_ERROR_BAD_PASSWORD ? KEY_IS_PROTECTED : FAILURE, "revocation");
        check(vyk_output_finish(rev.get()), FAILURE, "revocation");
        std::string sig = memory_bytes(rev.get());
        // The exported revocation is a separate signature. Importing it again attaches it to the
        // key held in the context, and the public key exported next carries it; without this step
        // the output would be the certificate unrevoked.
        Input       in = memory_input(sig);
        check(vyk_import_signatures(ffi.get(), in.get(), 0, nullptr), FAILURE, "revocation");
        out += export_key(ffi.get(), fpr, false);
    }
    write_stdout(maybe_armor(a, out, "public key"));
    return OK;
}

int
cmd_extract_cert(const Args &a)
{
    Ffi         ffi = new_ffi();
    std::string out;
    // Importing with secret set makes a plain certificate on standard input an error. No password
    // is needed for a protected key, because only its public part is exported.
    for (auto &fpr : import(ffi.get(), read_stdin(), true, "standard input")) {
        out += export_key(ffi.get(), fpr, false);
    }
    write_stdout(maybe_armor(a, out, "public key"));
    return OK;
}

namespace {

// Loads the signing keys, unlocks them, and adds each as a signer through add.
template <typename F>
void
add_signers(vyk_ffi_t ffi, const std::vector<std::string> &keys, const std::vector<std::string> &pwargs, F add)
{
    // The template parameter lets sign_common and cmd_encrypt share this, as they add signers
    // through different library calls. add receives a key handle and must return the library's
    // result, which decides between KEY_CANNOT_SIGN and a general failure.
    std::vector<Secret> pws = try_passwords(pwargs);
    auto                fprs = import_args(ffi, keys, true);
    if (!unlock_all(ffi, fprs, pws)) {
        fail(KEY_IS_PROTECTED, "a signing key is protected: give its password");
    }
    for (auto &fpr : fprs) {
        Key          key = locate(ffi, "fingerprint", fpr);
        vyk_result_t ret = add(key.get());
        check(ret, ret == VYK_ERROR_NO_SUITABLE_KEY ? KEY_CANNOT_SIGN : FAILURE, "signing key " + fpr);
    }
}

int
sign_common(const Args &a, bool inline_sig)
{
    // "clearsigned" is meaningful for inline signatures alone; for a detached one clear stays
    // false and the test below rejects the value as unknown.
    bool clear = inline_sig && a.as == "clearsigned";
    bool text = a.as == "text";
    if (a.as != "binary" && !text && !clear) {
        fail(UNSUPPORTED_OPTION, "unknown --as " + a.as);
    }
    if (clear && a.no_armor) {
        fail(INCOMPATIBLE_OPTIONS, "--as=clearsigned is always armored");
    }
    if (!inline_sig) {
        check_out(a.micalg_out);
    }
    Ffi ffi = new_ffi();
    vyk_ffi_set_pass_provider(ffi.get(), refuse_password, nullptr);
    std::string data = read_stdin();
    if (clear) {
        // text lines only: every byte outside the line ends must be readable
        std::string lines = data;
        for (auto &c : lines) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        if (!human_readable(lines)) {
            fail(EXPECTED_TEXT, "--as=clearsigned needs text");
        }
    }
    if (text && !valid_utf8(data)) {
        fail(EXPECTED_TEXT, "--as=text needs UTF-8 text");
    }
    Input  in = memory_input(data);
    Output out = memory_output();
    SignOp op;
    // The three forms differ in how the operation is created. Signers, hash and execution are
    // common to them.
    vyk_result_t ret = !inline_sig ? vyk_op_sign_detached_create(op.out(), ffi.get(), in.get(), out.get()) :
                       clear       ? vyk_op_sign_cleartext_create(op.out(), ffi.get(), in.get(), out.get()) :
                                     vyk_op_sign_create(op.out(), ffi.get(), in.get(), out.get());
    check(ret, FAILURE, "sign");
    add_signers(ffi.get(), a.keys, a.key_passwords, [&](vyk_key_handle_t k) {
        return vyk_op_sign_add_signature(op.get(), k, nullptr);
    });
    // Must stay in step with the "pgp-sha512" written to micalg_out at the end, which tells a mail
    // program which hash the signature uses.
    check(vyk_op_sign_set_hash(op.get(), "SHA512"), FAILURE, "hash");
    vyk_op_sign_set_armor(op.get(), !a.no_armor && !clear);
    vyk_op_sign_set_text_mode(op.get(), text);
    ret = vyk_op_sign_execute(op.get());
    check(ret, ret == VYK_ERROR_BAD_PASSWORD ? KEY_IS_PROTECTED : FAILURE, "sign");
    check(vyk_output_finish(out.get()), FAILURE, "sign");
    std::string sig = memory_bytes(out.get());
    write_stdout(sig);
    if (!inline_sig && !a.micalg_out.empty()) {
        write_out(a.micalg_out, "pgp-sha512");
    }
    return OK;
}

// The set holds primary fingerprints, the form that verifications looks up. It also removes
// certificates named in more than one argument.
std::set<std::string>
load_certs(vyk_ffi_t ffi, const std::vector<std::string> &certs)
{
    std::set<std::string> set;
    for (auto &f : import_args(ffi, certs, false)) {
        set.insert(f);
    }
    return set;
}

} // namespace

int
cmd_sign(const Args &a)
{
    return sign_common(a, false);
}

int
cmd_inline_sign(const Args &a)
{
    return sign_common(a, true);
}

int
cmd_verify(const Args &a)
{
    Window      w = window(a);
    Ffi         ffi = new_ffi();
    auto        certs = load_certs(ffi.get(), a.certs);
    std::string sigs = read_arg(a.signatures);
    std::string data = read_stdin();
    if (sigs.empty()) {
        fail(BAD_DATA, a.signatures + " is empty");
    }
    Input    din = memory_input(data), sin = memory_input(sigs);
    VerifyOp op;
    check(vyk_op_verify_detached_create(op.out(), ffi.get(), din.get(), sin.get()), FAILURE, "verify");
    vyk_result_t ret = vyk_op_verify_execute(op.get());
    // An invalid signature is not final here, because the input may hold several and another may
    // be good. verifications then sorts them out, and an empty result means failure.
    if (ret != VYK_SUCCESS && ret != VYK_ERROR_SIGNATURE_INVALID) {
        fail(ret == VYK_ERROR_BAD_FORMAT || ret == VYK_ERROR_NOT_ENOUGH_DATA ? BAD_DATA : NO_SIGNATURE,
             std::string("verify: ") + vyk_result_to_string(ret));
    }
    std::string lines = verifications(ffi.get(), op.get(), certs, w);
    if (lines.empty()) {
        fail(NO_SIGNATURE, "no good signature");
    }
    write_stdout(lines);
    return OK;
}

int
cmd_inline_verify(const Args &a)
{
    check_out(a.verifications_out);
    Window      w = window(a);
    Ffi         ffi = new_ffi();
    auto        certs = load_certs(ffi.get(), a.certs);
    std::string msg = read_stdin();
    Input       in = memory_input(msg);
    Output      out = memory_output();
    VerifyOp    op;
    check(vyk_op_verify_create(op.out(), ffi.get(), in.get(), out.get()), FAILURE, "verify");
    vyk_result_t ret = vyk_op_verify_execute(op.get());
    if (ret == VYK_ERROR_BAD_FORMAT || ret == VYK_ERROR_NOT_ENOUGH_DATA) {
        fail(BAD_DATA, std::string("inline-verify: ") + vyk_result_to_string(ret));
    }
    std::string lines = verifications(ffi.get(), op.get(), certs, w);
    // Both conditions are needed: the operation as a whole must succeed and at least one signature
    // must come from an accepted certificate within the time window.
    if (ret != VYK_SUCCESS || lines.empty()) {
        fail(NO_SIGNATURE, "no good signature");
    }
    // The message is taken out only after the signatures have been accepted, so unverified text
    // does not reach standard output.
    std::string data = memory_bytes(out.get());
    if (!a.verifications_out.empty()) {
        write_out(a.verifications_out, lines);
    }
    write_stdout(data);
    return OK;
}

namespace {

// The text of a cleartext-signed message and its armored signature block.
bool
split_cleartext(const std::string &msg, std::string &text, std::string &sigs)
{
    size_t start = msg.find("-----BEGIN PGP SIGNED MESSAGE-----");
    if (start == std::string::npos) {
        return false;
    }
    // pos stays on the newline that ends the line last looked at. When the loop breaks it is the
    // newline of the empty line, so the signed text starts at pos + 1.
    size_t pos = msg.find('\n', start);
    // armor headers end at the first empty line
    while (pos != std::string::npos) {
        size_t next = msg.find('\n', pos + 1);
        std::string line = msg.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        pos = next;
        if (trim_right(line).empty()) {
            break;
        }
    }
    if (pos == std::string::npos) {
        return false;
    }
    size_t sig = msg.find("\n-----BEGIN PGP SIGNATURE-----", pos);
    if (sig == std::string::npos) {
        return false;
    }
    std::string body = msg.substr(pos + 1, sig - pos - 1);
    // dash-escaped lines lose their "- "; the line end before the signature is not text
    text.clear();
    size_t i = 0;
    while (i <= body.size()) {
        size_t      e = body.find('\n', i);
        std::string line = body.substr(i, e == std::string::npos ? std::string::npos : e - i);
        // One "- " is removed from the start of a line: "- -----x" becomes "-----x". Signers add
        // it to lines that begin with a dash, so that they cannot be mistaken for armor lines.
        if (line.rfind("- ", 0) == 0) {
            line = line.substr(2);
        }
        text += line;
        if (e == std::string::npos) {
            break;
        }
        text += "\n";
        i = e + 1;
    }
    // With CRLF line ends, the search for the signature stops at the line feed and leaves the
    // carriage return of the same line end in the body. It is taken off here.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    sigs = dearmored(msg.substr(sig + 1));
    return true;
}

// Reads one packet header at p: tag, body start and length (partial bodies are joined into
// body). False on truncated or unreadable headers.
bool
read_packet(const std::string &d, size_t &p, int &tag, std::string &body, size_t &start)
{
    // start is the offset of the header and p ends up behind the body, so the bytes from start to
    // p are the whole packet. cmd_inline_detach copies signatures out that way, header included.
    start = p;
    if (p >= d.size() || !(d[p] & 0x80)) {
        return false;
    }
    unsigned char h = (unsigned char) d[p++];
    body.clear();
    auto need = [&](size_t n) { return p + n <= d.size(); };
    // Bit 0x40 marks the newer header format, with a 6-bit tag and a length that may come in
    // pieces. The older format below has a 4-bit tag and its length type in the two lowest bits.
    if (h & 0x40) {
        tag = h & 0x3f;
        while (true) {
            if (!need(1)) {
                return false;
            }
            unsigned char l = (unsigned char) d[p++];
            size_t        len;
            bool          partial = false;
            if (l < 192) {
                len = l;
            } else if (l < 224) {
                if (!need(1)) {
                    return false;
                }
                // Two-byte lengths continue where one byte ends, at 192. For the bytes 193 and 16
                // this gives (1 << 8) + 16 + 192 = 464.
                len = ((size_t)(l - 192) << 8) + (unsigned char) d[p++] + 192;
            } else if (l == 255) {
                if (!need(4)) {
                    return false;
                }
                len = ((size_t)(unsigned char) d[p] << 24) | ((size_t)(unsigned char) d[p + 1] << 16) |
                      ((size_t)(unsigned char) d[p + 2] << 8) | (unsigned char) d[p + 3];
                p += 4;
            } else {
                // First bytes 224 to 254 announce a partial body whose size is a power of two: 233
                // has the low bits 9, so 512 bytes follow. After them comes another length, and
                // the loop runs until one that is not partial.
                len = (size_t) 1 << (l & 0x1f);
                partial = true;
            }
            if (!need(len)) {
                return false;
            }
            body.append(d, p, len);
            p += len;
            if (!partial) {
                return true;
            }
        }
    }
    tag = (h >> 2) & 0x0f;
    int    lt = h & 3;
    size_t len = 0;
    // Length type 3 gives no length, so the packet takes up the rest of the data. Types 0, 1 and 2
    // are followed by 1, 2 or 4 length bytes, highest first.
    if (lt == 3) {
        len = d.size() - p;
    } else {
        size_t n = lt == 0 ? 1 : lt == 1 ? 2 : 4;
        if (!need(n)) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            len = (len << 8) | (unsigned char) d[p++];
        }
    }
    if (!need(len)) {
        return false;
    }
    body.assign(d, p, len);
    p += len;
    return true;
}

} // namespace

int
cmd_inline_detach(const Args &a)
{
    check_out(a.signatures_out);
    std::string msg = read_stdin();
    std::string text, sigs;
    // A cleartext-signed message is tried first because it has its own layout. For other input
    // split_cleartext returns false, and the message is read as a row of packets.
    if (!split_cleartext(msg, text, sigs)) {
        // a signed message: one-pass signatures, literal data, signatures
        std::string bin = dearmored(msg);
        size_t      p = 0;
        bool        literal = false;
        sigs.clear();
        while (p < bin.size()) {
            int         tag = 0;
            size_t      start = 0;
            std::string body;
            if (!read_packet(bin, p, tag, body, start)) {
                fail(BAD_DATA, "unreadable packet");
            }
            // Tag 2 is a signature, 4 a one-pass signature and 11 literal data. One-pass packets
            // are dropped, since they only announce the signatures that follow. Other tags, and a
            // second literal packet, end the command.
            if (tag == 2) {
                sigs.append(bin, start, p - start);
            } else if (tag == 11 && !literal && body.size() >= 6) {
                size_t nlen = (unsigned char) body[1];
                if (body.size() < 6 + nlen) {
                    fail(BAD_DATA, "short literal data packet");
                }
                // A literal body has a format byte, a name length, the name and four date bytes
                // before the text. With a name of 5 bytes the text starts at offset 11.
                text = body.substr(6 + nlen);
                literal = true;
            } else if (tag != 4) {
                fail(BAD_DATA, "not an inline-signed message (packet " + std::to_string(tag) + ")");
            }
        }
        if (!literal || sigs.empty()) {
            fail(BAD_DATA, "not an inline-signed message");
        }
    }
    write_out(a.signatures_out, maybe_armor(a, sigs, "signature"));
    write_stdout(text);
    return OK;
}

int
cmd_encrypt(const Args &a)
{
    if (a.as != "binary" && a.as != "text") {
        fail(UNSUPPORTED_OPTION, "unknown --as " + a.as);
    }
    if (a.profile != "default") {
        fail(UNSUPPORTED_PROFILE, "unknown profile " + a.profile);
    }
    if (a.certs.empty() && a.passwords.empty()) {
        fail(MISSING_ARG, "give certificates or --with-password");
    }
    std::vector<Secret> pws;
    for (auto &p : a.passwords) {
        // Message passwords are held to the rule for new ones, because they are being set here, so
        // they are trimmed and must be readable. cmd_decrypt is more lenient and also tries the
        // untrimmed form.
        pws.push_back(new_password(p));
    }
    Ffi ffi = new_ffi();
    vyk_ffi_set_pass_provider(ffi.get(), refuse_password, nullptr);
    auto        rcpts = import_args(ffi.get(), a.certs, false);
    std::string data = read_stdin();
    if (a.as == "text" && !valid_utf8(data)) {
        fail(EXPECTED_TEXT, "--as=text needs UTF-8 text");
    }
    Input       in = memory_input(data);
    Output      out = memory_output();
    EncryptOp   op;
    check(vyk_op_encrypt_create(op.out(), ffi.get(), in.get(), out.get()), FAILURE, "encrypt");
    for (auto &fpr : rcpts) {
        Key key = locate(ffi.get(), "fingerprint", fpr);
        // a certificate without a usable encryption key is refused before anything is written
        bool   can = false, valid = false;
        size_t subs = 0;
        vyk_key_get_subkey_count(key.get(), &subs);
        if (vyk_key_allows_usage(key.get(), "encrypt", &can) == VYK_SUCCESS && can &&
            vyk_key_is_valid(key.get(), &valid) == VYK_SUCCESS && valid) {
            can = true;
        } else {
            // The reset matters: a primary key that allows encryption but is not valid leaves can
            // true, and the loop over the subkeys would then not run at all.
            can = false;
            for (size_t i = 0; i < subs && !can; i++) {
                Key  sub;
                bool ok = false;
                if (vyk_key_get_subkey_at(key.get(), i, sub.out()) == VYK_SUCCESS && sub &&
                    vyk_key_allows_usage(sub.get(), "encrypt", &ok) == VYK_SUCCESS && ok &&
                    vyk_key_is_valid(sub.get(), &valid) == VYK_SUCCESS && valid) {
                    can = true;
                }
            }
        }
        if (!can) {
            fail(CERT_CANNOT_ENCRYPT, "certificate " + fpr + " has no usable encryption key");
        }
        check(vyk_op_encrypt_add_recipient(op.get(), key.get()), FAILURE, "recipient " + fpr);
    }
    if (!a.sign_with.empty()) {
        // key_passwords belong to the signing keys, while passwords are the ones that will open
        // the message.
        add_signers(ffi.get(), a.sign_with, a.key_passwords, [&](vyk_key_handle_t k) {
            return vyk_op_encrypt_add_signature(op.get(), k, nullptr);
        });
        check(vyk_op_encrypt_set_hash(op.get(), "SHA512"), FAILURE, "hash");
    }
    for (auto &pw : pws) {
        check(vyk_op_encrypt_add_password(op.get(), pw.c_str(), nullptr, 0, nullptr), FAILURE, "password");
    }
    vyk_op_encrypt_set_armor(op.get(), !a.no_armor);
    vyk_op_encrypt_set_text_mode(op.get(), a.as == "text");
    vyk_result_t ret = vyk_op_encrypt_execute(op.get());
    check(ret, ret == VYK_ERROR_NO_SUITABLE_KEY ? CERT_CANNOT_ENCRYPT : ret == VYK_ERROR_BAD_PASSWORD ? KEY_IS_PROTECTED : FAILURE,
          "encrypt");
    check(vyk_output_finish(out.get()), FAILURE, "encrypt");
    write_stdout(memory_bytes(out.get()));
    return OK;
}

int
cmd_decrypt(const Args &a)
{
    check_out(a.session_key_out);
    check_out(a.verifications_out);
    if (a.keys.empty() && a.passwords.empty() && a.session_keys.empty()) {
        fail(MISSING_ARG, "give keys, --with-password or --with-session-key");
    }
    Window w = window(a);
    struct GivenKey {
        std::string          cipher;
        std::vector<uint8_t> key;
        // The raw session key is wiped when its holder goes away. The check for an empty vector
        // skips entries that were never filled because an earlier one failed to parse.
        ~GivenKey()
        {
            if (!key.empty()) {
                explicit_bzero(key.data(), key.size());
            }
        }
    };
    // Sized once and filled in place, so the keys are not copied about by a growing vector, and
    // the pointer gk taken in the loop below stays valid.
    std::vector<GivenKey> given(a.session_keys.size());
    for (size_t i = 0; i < a.session_keys.size(); i++) {
        Secret text(read_arg(a.session_keys[i]));
        if (!parse_session_key(text.str(), given[i].cipher, given[i].key)) {
            fail(BAD_DATA, "cannot read the session key of " + a.session_keys[i]);
        }
    }
    std::vector<Secret> pws = try_passwords(a.passwords);
    std::vector<Secret> kpws = try_passwords(a.key_passwords);
    Ffi                 ffi = new_ffi();
    auto                keys = import_args(ffi.get(), a.keys, true);
    // A key that stays locked is not an error yet, because a password, a session key or another
    // secret key may still open the message. The result is used only after all runs have failed.
    bool                all_unlocked = unlock_all(ffi.get(), keys, kpws);
    std::set<std::string> certs = load_certs(ffi.get(), a.verify_with);
    std::string           msg = read_stdin();

    // each way in gets its own run over the message: given session keys, then every password
    // (keys are tried in each run)
    PasswordAnswer answer{nullptr};
    vyk_ffi_set_pass_provider(ffi.get(), answer_password, &answer);
    vyk_result_t last = VYK_ERROR_NO_SUITABLE_KEY;
    // With 2 session keys and 3 passwords there are 5 runs: r = 0 and 1 use the session keys, and
    // r = 2 to 4 use passwords 0 to 2. Without passwords the maximum adds one run, in which the
    // secret keys alone can open the message.
    size_t       runs = given.size() + std::max<size_t>(pws.size(), 1);
    for (size_t r = 0; r < runs; r++) {
        const GivenKey *gk = r < given.size() ? &given[r] : nullptr;
        answer.message = (!gk && !pws.empty()) ? &pws[r - given.size()] : nullptr;
        // Input, output and operation are new for each run, so the message is read from its start
        // and nothing that a failed run produced is left in the output.
        Input    in = memory_input(msg);
        Output   out = memory_output();
        VerifyOp op;
        check(vyk_op_verify_create(op.out(), ffi.get(), in.get(), out.get()), FAILURE, "decrypt");
        if (!a.session_key_out.empty()) {
            check(vyk_op_verify_set_flags(op.get(), VYK_VERIFY_KEEP_SESSION_KEY), FAILURE, "decrypt");
        }
        if (gk) {
            vyk_result_t ret = vyk_op_verify_set_session_key(op.get(), gk->cipher.c_str(), gk->key.data(), gk->key.size());
            if (ret != VYK_SUCCESS) {
                fail(BAD_DATA, "session key " + a.session_keys[r] + ": " + vyk_result_to_string(ret));
            }
        }
        last = vyk_op_verify_execute(op.get());
        // These errors concern the message itself, so trying another key or password would not
        // help. Other errors lead to the next run.
        if (last == VYK_ERROR_BAD_FORMAT || last == VYK_ERROR_NOT_ENOUGH_DATA || last == VYK_ERROR_READ) {
            fail(BAD_DATA, std::string("decrypt: ") + vyk_result_to_string(last));
        }
        if (last != VYK_SUCCESS) {
            continue;
        }
        std::string plain = memory_bytes(out.get());
        if (!a.session_key_out.empty()) {
            Text     cipher;
            uint8_t *key = nullptr;
            size_t   len = 0;
            check(vyk_op_verify_get_session_key(op.get(), cipher.out(), &key, &len), FAILURE, "session key");
            // The key is copied into a Secret before the library's buffer is released. Both it and
            // the formatted line are kept in Secret rather than in plain strings.
            Secret bytes(std::string((const char *) key, len));
            vyk_buffer_destroy(key);
            Secret line(format_session_key(cipher.str(), (const uint8_t *) bytes.c_str(), len));
            write_out(a.session_key_out, line.str());
        }
        if (!a.verifications_out.empty()) {
            // The lines may be empty, when no signature by an accepted certificate was found. The
            // file is still written and decryption still succeeds, so the caller has to look at
            // its content.
            write_out(a.verifications_out, verifications(ffi.get(), op.get(), certs, w));
        }
        // The plaintext goes out last, after the side files. If one of those cannot be written,
        // the command fails without having released the message.
        write_stdout(plain);
        return OK;
    }
    // Asks for a key password only if some key stayed locked and the error of the last run is one
    // that a missing key can cause. Otherwise the message simply could not be decrypted with what
    // was given.
    if (!all_unlocked && (last == VYK_ERROR_BAD_PASSWORD || last == VYK_ERROR_NO_SUITABLE_KEY ||
                          last == VYK_ERROR_DECRYPT_FAILED)) {
        fail(KEY_IS_PROTECTED, "a decryption key is protected: give its password");
    }
    fail(CANNOT_DECRYPT, std::string("cannot decrypt: ") + vyk_result_to_string(last));
}

int
cmd_armor(const Args &a)
{
    // type stays null for "auto". The label is checked before standard input is read, so an
    // unknown one fails at once.
    const char *type = nullptr;
    if (a.label == "sig") {
        type = "signature";
    } else if (a.label == "key") {
        type = "secret key";
    } else if (a.label == "cert") {
        type = "public key";
    } else if (a.label == "message") {
        type = "message";
    } else if (a.label != "auto") {
        fail(UNSUPPORTED_OPTION, "unknown --label " + a.label);
    }
    std::string data = read_stdin();
    // Armored input is passed through as it is, whatever label was given, so running the command
    // on its own output changes nothing.
    if (is_armored(data)) {
        write_stdout(data);
        return OK;
    }
    if (data.empty()) {
        fail(BAD_DATA, "no data");
    }
    Input        in = memory_input(data);
    Output       out = memory_output();
    vyk_result_t ret = vyk_enarmor(in.get(), out.get(), type);
    check(ret, BAD_DATA, "armor");
    check(vyk_output_finish(out.get()), FAILURE, "armor");
    write_stdout(memory_bytes(out.get()));
    return OK;
}

int
cmd_dearmor(const Args &)
{
    std::string data = read_stdin();
    if (!is_armored(data)) {
        // The first byte of an OpenPGP packet has its top bit set, so input without it cannot be
        // binary OpenPGP data. This looks at that one byte; the packets are not parsed.
        if (data.empty() || !(data[0] & 0x80)) {
            fail(BAD_DATA, "neither armored nor binary OpenPGP data");
        }
        write_stdout(data);
        return OK;
    }
    write_stdout(dearmored(data));
    return OK;
}

} // namespace sop

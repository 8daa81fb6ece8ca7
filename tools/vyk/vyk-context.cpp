// Key home, passwords, data in and out, and key lookup for the vyk program.
#include "vyk-context.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <set>

using namespace tool;

namespace vyk_cli {

namespace {

// stat follows symbolic links, so a link to a directory counts. An error of any kind, not just a
// missing path, gives false.
bool
is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty file is treated like a missing one, so a zero-length keyring is never handed to the
// loader.
bool
nonempty_file(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Creates dir and its missing parents; the last one with mode.
void
make_dirs(const std::string &dir, mode_t mode)
{
    if (is_dir(dir)) {
        return;
    }
    size_t pos = 0;
    // The search starts at index 1, which skips a leading slash. For "/a/b/c" the loop handles
    // "/a" and "/a/b", and the last component is left to the mkdir after the loop.
    while ((pos = dir.find('/', pos + 1)) != std::string::npos) {
        std::string part = dir.substr(0, pos);
        // EEXIST is accepted because another process may create the directory between the is_dir
        // test and mkdir.
        if (!part.empty() && !is_dir(part) && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(EXIT_FAIL, "cannot create " + part + ": " + strerror(errno));
        }
    }
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        fail(EXIT_FAIL, "cannot create " + dir + ": " + strerror(errno));
    }
}

// An unset variable and an empty one both give an empty string, so callers need a single empty()
// test before trying the next source.
std::string
env(const char *name)
{
    const char *v = getenv(name);
    return v ? std::string(v) : std::string();
}

// Adds the keys at path to the context. The flags say whether public or secret keys are taken, and
// path may also be a directory, as it is for the G10 format.
void
load(vyk_ffi_t ffi, const std::string &format, const std::string &path, uint32_t flags)
{
    Input in;
    check(vyk_input_from_path(in.out(), path.c_str()), EXIT_FAIL, "cannot open " + path);
    check(vyk_load_keys(ffi, format.c_str(), in.get(), flags), EXIT_FAIL, "cannot load " + path);
}

// The monotonic clock is used because only differences matter here, and a change of the system
// time would distort the progress rate.
uint64_t
now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000000ULL + (uint64_t) ts.tv_nsec;
}

} // namespace

// The order matters: the context comes first, then its log, and the keys are loaded last so that
// diagnostics from loading already reach the log.
Home::Home(const Options &opts)
{
    bool gnupg = opts.gnupg && opts.gnupg();
    // a GnuPG 2.2 home holds a keybox and the agent's key files, ours two OpenPGP keyrings
    check(gnupg ? vyk_ffi_create(ffi_.out(), "KBX", "G10") : vyk_ffi_create(ffi_.out(), "GPG", "GPG"),
          EXIT_FAIL,
          "cannot create a context");
    if (opts.verbose) {
        vyk_ffi_set_log_fd(ffi_.get(), 2);
    } else {
        // quiet runs drop the diagnostics; others keep them to show when the command fails
        log_fd_ = opts.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) :
                               memfd_create("vyk-log", MFD_CLOEXEC);
        // Without a descriptor the run goes on, and close_and_log() then returns an empty text.
        if (log_fd_ >= 0) {
            vyk_ffi_set_log_fd(ffi_.get(), log_fd_);
        }
    }
    if (gnupg) {
        open_gnupg(opts);
    } else {
        open_vyk(opts);
    }
}

// The context goes first, while the log descriptor it was given is still open. Closing the lock
// file then releases the lock and lets a waiting process open the home.
Home::~Home()
{
    ffi_.reset();
    if (lock_fd_ >= 0) {
        close(lock_fd_);
    }
    if (log_fd_ >= 0) {
        close(log_fd_);
    }
}

// Ends the context so that nothing more is written to the log, then reads the log back from the
// start. The home cannot be used for key operations afterwards. A failure here gives an empty
// string, because the caller is already handling the error that matters.
std::string
Home::close_and_log()
{
    ffi_.reset();
    // Writing has left the file offset at the end, so without the rewind nothing would be read.
    if (log_fd_ < 0 || lseek(log_fd_, 0, SEEK_SET) != 0) {
        return std::string();
    }
    try {
        // In a quiet run the descriptor is /dev/null opened for writing only, so the read fails
        // and the handler below returns an empty log.
        return read_fd(log_fd_, EXIT_FAIL, "log");
    } catch (const Failure &) {
        return std::string();
    }
}

// The directory is the first of --home, VYK_HOME, XDG_DATA_HOME plus /vyk, and HOME plus
// /.local/share/vyk. With only HOME=/home/u set, it is /home/u/.local/share/vyk. It is created
// when missing.
void
Home::open_vyk(const Options &opts)
{
    dir_ = opts.home;
    if (dir_.empty()) {
        dir_ = env("VYK_HOME");
    }
    if (dir_.empty()) {
        std::string data = env("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored, since it would make the home depend on the current
        // directory.
        if (data.empty() || data[0] != '/') {
            std::string home = env("HOME");
            if (home.empty()) {
                fail(EXIT_FAIL, "no home: give --home, or set VYK_HOME or HOME");
            }
            data = home + "/.local/share";
        }
        dir_ = data + "/vyk";
    }
    make_dirs(dir_, 0700);
    // The lock is taken before the keyrings are read and held until the destructor, so loading,
    // changing and saving form one step for other vyk processes, which wait here. Locking after
    // the load would let two processes overwrite each other's changes. A separate file is used
    // because the keyrings may not exist yet.
    lock_fd_ = open((dir_ + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
        fail(EXIT_FAIL, "cannot lock " + dir_ + ": " + strerror(errno));
    }
    pub_format_ = sec_format_ = "GPG";
    pub_path_ = dir_ + "/pubring.gpg";
    sec_path_ = dir_ + "/secring.gpg";
    // In a new home neither keyring exists, and the context simply starts without keys.
    if (nonempty_file(pub_path_)) {
        load(ffi_.get(), pub_format_, pub_path_, VYK_KEYS_PUBLIC);
    }
    if (nonempty_file(sec_path_)) {
        load(ffi_.get(), sec_format_, sec_path_, VYK_KEYS_SECRET);
    }
}

// Takes --gnupg-home style settings from opts first, then GNUPGHOME, then .gnupg under HOME.
// Unlike open_vyk() it never creates the home and fails if the directory is missing.
void
Home::open_gnupg(const Options &opts)
{
    gnupg_ = true;
    dir_ = opts.gnupg_home;
    if (dir_.empty()) {
        dir_ = env("GNUPGHOME");
    }
    if (dir_.empty()) {
        dir_ = env("HOME") + "/.gnupg";
    }
    if (!is_dir(dir_)) {
        fail(EXIT_FAIL, "no GnuPG home at " + dir_);
    }
    Text pf, pp, sf, sp;
    // Any of the four results can be null even when the call succeeds, so each has a fallback
    // below.
    check(vyk_detect_homedir_info(dir_.c_str(), pf.out(), pp.out(), sf.out(), sp.out()),
          EXIT_FAIL,
          "cannot read the GnuPG home " + dir_);
    // gpg 2.2 homes: a keybox and the agent's key directory (made when missing)
    pub_format_ = pf.get() ? pf.str() : "KBX";
    pub_path_ = pp.get() ? pp.str() : dir_ + "/pubring.kbx";
    sec_format_ = sf.get() ? sf.str() : "G10";
    sec_path_ = sp.get() ? sp.str() : dir_ + "/private-keys-v1.d";
    if (nonempty_file(pub_path_)) {
        load(ffi_.get(), pub_format_, pub_path_, VYK_KEYS_PUBLIC);
    }
    // G10 keeps secret keys as files in a directory, the other formats in one keyring file, so the
    // test for existing keys depends on the format.
    if (sec_format_ == "G10" ? is_dir(sec_path_) : nonempty_file(sec_path_)) {
        load(ffi_.get(), sec_format_, sec_path_, VYK_KEYS_SECRET);
    }
}

// The secret keyring is written first: when it cannot be written (a GnuPG home cannot take
// keys in OpenPGP form), the public one is left as it was too.
void
Home::save()
{
    Output out;
    size_t count = 0;
    vyk_get_secret_key_count(ffi_.get(), &count);
    // A store that already exists is written even when no secret keys are left. After the last one
    // is deleted, count is 0 but secring.gpg still holds it, and skipping the write would bring
    // the key back at the next load.
    bool write_secret = count || (sec_format_ == "G10" ? is_dir(sec_path_) : nonempty_file(sec_path_));
    if (write_secret) {
        if (sec_format_ == "G10") {
            make_dirs(sec_path_, 0700);
            check(vyk_output_to_path(out.out(), sec_path_.c_str()), EXIT_FAIL, "cannot write " + sec_path_);
        } else {
            check(vyk_output_to_file(
                    out.out(), sec_path_.c_str(), VYK_OUTPUT_TEMPFILE | VYK_OUTPUT_OVERWRITE),
                  EXIT_FAIL,
                  "cannot write " + sec_path_);
        }
        check(vyk_save_keys(ffi_.get(), sec_format_.c_str(), out.get(), VYK_KEYS_SECRET),
              EXIT_FAIL,
              "cannot save " + sec_path_);
        // Finishing is checked separately, since an error can still appear when the output is
        // completed, and the public keyring must not be touched in that case.
        check(vyk_output_finish(out.get()), EXIT_FAIL, "cannot write " + sec_path_);
        // The same holder is used for the public keyring next, so the finished secret output is
        // released first.
        out.reset();
    }
    check(vyk_output_to_file(out.out(), pub_path_.c_str(), VYK_OUTPUT_TEMPFILE | VYK_OUTPUT_OVERWRITE),
          EXIT_FAIL,
          "cannot write " + pub_path_);
    check(vyk_save_keys(ffi_.get(), pub_format_.c_str(), out.get(), VYK_KEYS_PUBLIC),
          EXIT_FAIL,
          "cannot save " + pub_path_);
    check(vyk_output_finish(out.get()), EXIT_FAIL, "cannot write " + pub_path_);
}

// Only records where the password can come from. Nothing is read or asked until get() is first
// called.
Passwords::Passwords(int fd, const std::string &file, const std::string &what)
    : fd_(fd), file_(file), what_(what)
{
}

// Tells whether get() has a source to try, without reading a password. A given descriptor or file
// counts even if reading it may fail later.
bool
Passwords::available() const
{
    if (have_ || fd_ >= 0 || !file_.empty()) {
        return true;
    }
    // O_NOCTTY keeps this probe from making the terminal the controlling one of the process.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool tty = isatty(fd);
    close(fd);
    return tty;
}

// Takes the password from the descriptor, else the file, else the terminal, and remembers it.
// Later calls return the same value whatever their prompt, which is needed because a descriptor
// can often be read only once. The reference points into this object and is valid only as long as
// it lives.
const Secret &
Passwords::get(const std::string &prompt, bool confirm)
{
    if (have_) {
        return value_;
    }
    if (fd_ >= 0) {
        value_ = read_secret_fd(fd_, EXIT_BAD_PASSWORD);
    } else if (!file_.empty()) {
        int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(EXIT_BAD_PASSWORD, "cannot open " + file_ + ": " + strerror(errno));
        }
        try {
            value_ = read_secret_fd(fd, EXIT_BAD_PASSWORD);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    } else {
        if (!prompt_secret(prompt, value_)) {
            // The option names follow what_: for "new password" the message names
            // --new-password-fd and --new-password-file, otherwise --password-fd and
            // --password-file.
            fail(EXIT_BAD_PASSWORD,
                 "a " + what_ + " is needed: give --" +
                   (what_ == "new password" ? std::string("new-") : std::string()) +
                   "password-fd or --" +
                   (what_ == "new password" ? std::string("new-") : std::string()) +
                   "password-file, or run on a terminal");
        }
        // Only a typed password is confirmed. On a mismatch the value is wiped and have_ stays
        // false, so a later call asks again.
        if (confirm) {
            Secret again;
            if (!prompt_secret("Repeat: ", again) || again.str() != value_.str()) {
                value_.wipe();
                fail(EXIT_BAD_PASSWORD, "the passwords do not match");
            }
        }
    }
    // Set only after every step has succeeded, so a failed attempt is never remembered as a
    // password.
    have_ = true;
    return value_;
}

namespace {
// The library calls this when it needs a password, with ctx being the Passwords given to
// use_passwords(). Exceptions must not pass through the library's C interface, so each one is
// turned into false here.
bool
password_cb(vyk_ffi_t, void *ctx, vyk_key_handle_t key, const char *what, char buf[], size_t len)
{
    Passwords *pw = (Passwords *) ctx;
    try {
        std::string prompt = "Password";
        // There is no key when the password protects a message rather than a key, and the prompt
        // then leaves the fingerprint out.
        if (key) {
            prompt += " of key " + key_fpr(key);
        }
        prompt += std::string(" (") + what + "): ";
        // Confirmation is asked only when something is about to be protected, where a typing error
        // would lock the user out. For decryption a wrong password just fails.
        bool          confirm = !strcmp(what, "protect") || !strcmp(what, "encrypt (symmetric)");
        const Secret &s = pw->get(prompt, confirm);
        // The terminator needs a byte too: with len 256, a password of 255 bytes fits and one of
        // 256 is refused rather than cut short.
        if (s.str().size() + 1 > len) {
            return false;
        }
        memcpy(buf, s.c_str(), s.str().size() + 1);
        return true;
    } catch (const Failure &f) {
        fprintf(stderr, "vyk: %s\n", f.message.c_str());
        return false;
    } catch (...) {
        return false;
    }
}
} // namespace

// The context gets the bare pointer, so pw must live as long as the context may ask for passwords.
void
use_passwords(vyk_ffi_t ffi, Passwords *pw)
{
    vyk_ffi_set_pass_provider(ffi, password_cb, pw);
}

namespace {
// Feeds the library from the descriptor. It returns the byte count, 0 at the end or a negative
// value on error, and retries a read that a signal interrupted.
ssize_t
data_reader(void *ctx, void *buf, size_t len)
{
    DataIn *in = (DataIn *) ctx;
    ssize_t n;
    do {
        n = read(in->fd, buf, len);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        in->count += (uint64_t) n;
        if (in->show) {
            uint64_t t = now_ns();
            // Redraws at most once per 100 ms, so that the terminal does not slow down the
            // reading. With 52428800 bytes read after 2 seconds, the line shows 50.0 MiB and 25.0
            // MiB/s.
            if (t - in->last_ns >= 100000000ULL) {
                in->last_ns = t;
                double secs = (double) (t - in->started_ns) / 1e9;
                double mib = (double) in->count / 1048576.0;
                fprintf(stderr,
                        "\r%.1f / %.1f MiB, %.1f MiB/s ",
                        mib,
                        (double) in->total / 1048576.0,
                        secs > 0 ? mib / secs : 0.0);
                in->drawn = true;
            }
        }
    }
    return n;
}
} // namespace

DataIn::DataIn(const std::string &path, bool progress)
{
    if (path.empty() || path == "-") {
        // Standard input is not owned, so own_fd_ is left alone and the destructor does not close
        // it.
        fd = 0;
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(EXIT_FAIL, "cannot open " + path + ": " + strerror(errno));
        }
        own_fd_ = true;
    }
    struct stat st;
    // Only a regular file has a size known in advance, which includes standard input redirected
    // from a file. For a pipe no total is set and no progress is shown.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        total = (uint64_t) st.st_size;
    }
    // Progress needs a terminal on standard error and more than 8 MiB of input, that is, at least
    // 8388609 bytes.
    show = progress && isatty(2) && total > 8 * 1024 * 1024;
    started_ns = now_ns();
    // With progress shown the callback is required, as it does the counting. Files reporting size
    // 0 also go through the callback.
    if (own_fd_ && total && !show) {
        // a file the library opens itself is read ahead on a second thread
        check(vyk_input_from_path(in_.out(), path.c_str()), EXIT_FAIL, "cannot open " + path);
        return;
    }
    // The library keeps this as the callback's context, so the object must stay at the same
    // address while the input is in use.
    check(vyk_input_from_callback(in_.out(), data_reader, nullptr, this), EXIT_FAIL, "input");
}

// Erases the progress line so that other messages start on a clean line. It can be called more
// than once, as drawn is cleared, and the destructor calls it as well.
void
DataIn::done()
{
    if (drawn) {
        fprintf(stderr, "\r\033[K");
        drawn = false;
    }
}

DataIn::~DataIn()
{
    done();
    // The input is released before the descriptor is closed, because its callback reads from that
    // descriptor.
    in_.reset();
    if (own_fd_) {
        close(fd);
    }
}

Output
open_output(const Options &opts)
{
    if (opts.output.empty() || opts.output == "-") {
        return fd_output(1);
    }
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as existing and is not
    // replaced without --force.
    if (!opts.force && lstat(opts.output.c_str(), &st) == 0) {
        fail(EXIT_FAIL, opts.output + " exists: use --force to replace it");
    }
    Output out;
    uint32_t flags = VYK_OUTPUT_TEMPFILE | (opts.force ? VYK_OUTPUT_OVERWRITE : 0);
    check(vyk_output_to_file(out.out(), opts.output.c_str(), flags),
          EXIT_FAIL,
          "cannot write " + opts.output);
    return out;
}

// Gives "?" on failure, so that a prompt or message can still be built.
std::string
key_fpr(vyk_key_handle_t key)
{
    Text t;
    if (vyk_key_get_fprint(key, t.out()) != VYK_SUCCESS) {
        return "?";
    }
    return t.str();
}

std::string
key_primary_uid(vyk_key_handle_t key)
{
    Text t;
    if (vyk_key_get_primary_uid(key, t.out()) != VYK_SUCCESS) {
        return std::string();
    }
    return t.str();
}

// Returns a handle of its own, even when key is already a primary key. For a subkey whose primary
// key cannot be found the result is empty, so callers must test it before use.
Key
primary_of(vyk_ffi_t ffi, vyk_key_handle_t key)
{
    bool sub = false;
    vyk_key_is_sub(key, &sub);
    Key  primary;
    Text grip;
    if (!sub) {
        Text fpr;
        check(vyk_key_get_fprint(key, fpr.out()), EXIT_FAIL, "key");
        check(vyk_locate_key(ffi, "fingerprint", fpr.get(), primary.out()), EXIT_FAIL, "key");
        return primary;
    }
    if (vyk_key_get_primary_grip(key, grip.out()) == VYK_SUCCESS && grip.get()) {
        vyk_locate_key(ffi, "grip", grip.get(), primary.out());
    }
    return primary;
}

namespace {
bool
all_hex(const std::string &s)
{
    // The cast is needed because isxdigit is undefined for negative values, which bytes of
    // non-ASCII text can be when char is signed.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isxdigit((unsigned char) c); });
}

std::string
lower(std::string s)
{
    for (auto &c : s) {
        c = (char) tolower((unsigned char) c);
    }
    return s;
}

// The subkeys are examined too, because a key may be kept with only its subkeys' secret parts, and
// it still has to be found for signing or decryption.
bool
has_secret(vyk_key_handle_t key)
{
    bool secret = false;
    vyk_key_have_secret(key, &secret);
    if (secret) {
        return true;
    }
    size_t count = 0;
    vyk_key_get_subkey_count(key, &count);
    for (size_t i = 0; i < count; i++) {
        Key sub;
        if (vyk_key_get_subkey_at(key, i, sub.out()) == VYK_SUCCESS && sub &&
            vyk_key_have_secret(sub.get(), &secret) == VYK_SUCCESS && secret) {
            return true;
        }
    }
    return false;
}
} // namespace

// A query in the form of a key ID or fingerprint is looked up directly, and anything else is
// searched for in the user IDs. Either way the results are primary keys, and with secret set only
// those having some secret part.
std::vector<Key>
find_keys(vyk_ffi_t ffi, const std::string &query, bool secret)
{
    std::vector<Key> found;
    std::string      hex = query;
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) {
        hex = hex.substr(2);
    }
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    // "0x0123 4567 89AB CDEF" loses its prefix and spaces, leaving 16 digits, so it is looked up
    // as a key ID. Eight hex digits do not qualify and are searched for as text.
    if (all_hex(hex) && (hex.size() == 40 || hex.size() == 32 || hex.size() == 16)) {
        Key key;
        check(vyk_locate_key(ffi, hex.size() == 16 ? "keyid" : "fingerprint", hex.c_str(), key.out()),
              EXIT_FAIL,
              "cannot look up " + query);
        if (key) {
            Key primary = primary_of(ffi, key.get());
            if (primary && (!secret || has_secret(primary.get()))) {
                found.push_back(std::move(primary));
            }
        }
        // A hex query ends here even without a match and is never tried as part of a user ID.
        return found;
    }
    // The original query is used, with its spaces and any 0x. The match is a case-insensitive
    // substring, so an empty query finds each primary key that has a readable user ID.
    std::string           want = lower(query);
    std::set<std::string> seen;
    IdIterator            it;
    check(vyk_identifier_iterator_create(ffi, it.out(), "fingerprint"), EXIT_FAIL, "key search");
    const char *id = nullptr;
    while (vyk_identifier_iterator_next(it.get(), &id) == VYK_SUCCESS && id) {
        // The iterator can give a fingerprint more than once, and a duplicate would make
        // find_key() report an ambiguous query.
        if (!seen.insert(id).second) {
            continue;
        }
        Key key;
        if (vyk_locate_key(ffi, "fingerprint", id, key.out()) != VYK_SUCCESS || !key) {
            continue;
        }
        bool primary = false;
        vyk_key_is_primary(key.get(), &primary);
        // Subkeys are passed over, since user IDs belong to the primary key, which comes up under
        // its own fingerprint.
        if (!primary || (secret && !has_secret(key.get()))) {
            continue;
        }
        size_t uids = 0;
        vyk_key_get_uid_count(key.get(), &uids);
        for (size_t i = 0; i < uids; i++) {
            Text uid;
            if (vyk_key_get_uid_at(key.get(), i, uid.out()) == VYK_SUCCESS && uid.get() &&
                lower(uid.str()).find(want) != std::string::npos) {
                found.push_back(std::move(key));
                // The handle has been moved away and must not be used again. Stopping also lists a
                // key once when several of its user IDs match.
                break;
            }
        }
    }
    return found;
}

// Requires a single match. Several matches are an error rather than a silent choice, so that the
// wrong key is not used.
Key
find_key(vyk_ffi_t ffi, const std::string &query, bool secret)
{
    std::vector<Key> keys = find_keys(ffi, query, secret);
    if (keys.empty()) {
        fail(EXIT_KEY_NOT_FOUND, std::string(secret ? "no secret key" : "no key") + " matches " + query);
    }
    if (keys.size() > 1) {
        fail(EXIT_FAIL, query + " matches " + std::to_string(keys.size()) + " keys: give a fingerprint");
    }
    // A vector element is not moved implicitly on return, so the move is written out to hand over
    // the handle.
    return std::move(keys[0]);
}

// Maps library results to the program's exit codes. Expired and absent signatures share the code
// of invalid ones, so a script can treat them all as not verified, and results not named here
// become EXIT_FAIL.
int
exit_for(vyk_result_t ret)
{
    switch (ret) {
    case VYK_SUCCESS:
        return EXIT_OK;
    case VYK_ERROR_BAD_PASSWORD:
        return EXIT_BAD_PASSWORD;
    case VYK_ERROR_KEY_NOT_FOUND:
        return EXIT_KEY_NOT_FOUND;
    case VYK_ERROR_SIGNATURE_INVALID:
    case VYK_ERROR_SIGNATURE_EXPIRED:
    case VYK_ERROR_NO_SIGNATURES_FOUND:
        return EXIT_BAD_SIGNATURE;
    default:
        return EXIT_FAIL;
    }
}

} // namespace vyk_cli

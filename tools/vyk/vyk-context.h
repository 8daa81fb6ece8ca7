// The state of one vyk run: options, the key home, passwords, inputs and outputs.
#ifndef VYK_TOOL_CONTEXT_H_
#define VYK_TOOL_CONTEXT_H_

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "tool-common.h"

namespace vyk_cli {

// Exit codes, listed in --help and the man page.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAIL = 1,
    EXIT_USAGE = 2,
    EXIT_BAD_SIGNATURE = 3,
    EXIT_NO_DECRYPTION_KEY = 4,
    EXIT_KEY_NOT_FOUND = 5,
    EXIT_BAD_PASSWORD = 6,
};

struct Options {
    std::string home;
    std::function<bool()> gnupg; // whether --gnupg-home was given
    std::string gnupg_home;
    bool        quiet = false;
    bool        verbose = false;
    int         password_fd = -1;
    std::string password_file;
    int         new_password_fd = -1;
    std::string new_password_file;
    std::string output;
    bool        force = false;
    bool        armor = false;
    bool        yes = false;
    size_t      s2k_iterations = 0;
};

// A key home: the keyrings loaded at the start, saved back when a command changed them. The
// directory is locked for the run so that two runs do not overwrite each other's changes.
class Home {
  public:
    explicit Home(const Options &opts);
    ~Home();
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;
    vyk_ffi_t ffi() const
    {
        return ffi_.get();
    }
    // Writes both keyrings back (each through a temporary file renamed into place).
    void save();
    const std::string &dir() const
    {
        return dir_;
    }
    // Diagnostics collected during the run, printed when it fails. The context is closed
    // first, so that everything it logged has been written.
    std::string close_and_log();

  private:
    void open_vyk(const Options &opts);
    void open_gnupg(const Options &opts);
    tool::Ffi   ffi_;
    std::string dir_;
    bool        gnupg_ = false;
    std::string pub_path_, sec_path_, pub_format_, sec_format_;
    int         lock_fd_ = -1;
    int         log_fd_ = -1;
};

// Where passwords come from: a descriptor, a file, else the terminal (no echo).
class Passwords {
  public:
    Passwords(int fd, const std::string &file, const std::string &what);
    // The password (read once and kept for the run); twice asked on a terminal when confirm.
    const tool::Secret &get(const std::string &prompt, bool confirm);
    bool available() const;

  private:
    int          fd_;
    std::string  file_;
    std::string  what_;
    bool         have_ = false;
    tool::Secret value_;
};

// Sets the context's password callback to answer from pw for every request.
void use_passwords(vyk_ffi_t ffi, Passwords *pw);

// Data in: a file or standard input ("-" or empty), counted for the progress line.
class DataIn {
  public:
    DataIn(const std::string &path, bool progress);
    ~DataIn();
    vyk_input_t get() const
    {
        return in_.get();
    }
    void done();
    int                fd = -1;
    uint64_t           total = 0;
    uint64_t           count = 0;
    bool               show = false;
    uint64_t           started_ns = 0;
    uint64_t           last_ns = 0;
    bool               drawn = false;

  private:
    tool::Input in_;
    bool        own_fd_ = false;
};

// Data out: -o FILE (refused over an existing file unless --force; written through a
// temporary file, so a failed run leaves nothing), else standard output.
tool::Output open_output(const Options &opts);

// Primary keys matching query: a fingerprint, key ID (with or without 0x) or a part of a user
// ID (ignoring case). A subkey's fingerprint or key ID names its primary key.
std::vector<tool::Key> find_keys(vyk_ffi_t ffi, const std::string &query, bool secret);
// Exactly one key for query, else EXIT_KEY_NOT_FOUND (none) or EXIT_FAIL (ambiguous).
tool::Key find_key(vyk_ffi_t ffi, const std::string &query, bool secret);
// The key's texts.
std::string key_fpr(vyk_key_handle_t key);
std::string key_primary_uid(vyk_key_handle_t key);
tool::Key   primary_of(vyk_ffi_t ffi, vyk_key_handle_t key);

// Exit code for a library result of a message operation.
int exit_for(vyk_result_t ret);

} // namespace vyk_cli

#endif

// Pieces shared by the vyk and vyk-sop programs: owners of library objects, errors that carry
// an exit code, secrets that wipe themselves, standard streams as library inputs and outputs.
// Only the public header is used here.
#ifndef VYK_TOOL_COMMON_H_
#define VYK_TOOL_COMMON_H_

#include <stdint.h>
#include <string>
#include <vector>
#include "vyk/vyk.h"

namespace tool {

// A failure with the exit code the program ends with and its message.
struct Failure {
    int         code;
    std::string message;
};
[[noreturn]] void fail(int code, const std::string &message);

// Owner of a library object released by Destroy.
template <typename T, vyk_result_t (*Destroy)(T)> class Owned {
  public:
    Owned() = default;
    explicit Owned(T p) : p_(p)
    {
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&o) noexcept : p_(o.p_)
    {
        o.p_ = nullptr;
    }
    Owned &operator=(Owned &&o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Owned()
    {
        reset();
    }
    void reset()
    {
        if (p_) {
            Destroy(p_);
        }
        p_ = nullptr;
    }
    T get() const
    {
        return p_;
    }
    T *out()
    {
        reset();
        return &p_;
    }
    explicit operator bool() const
    {
        return p_ != nullptr;
    }

  private:
    T p_ = nullptr;
};

using Ffi = Owned<vyk_ffi_t, vyk_ffi_destroy>;
using Input = Owned<vyk_input_t, vyk_input_destroy>;
using Output = Owned<vyk_output_t, vyk_output_destroy>;
using Key = Owned<vyk_key_handle_t, vyk_key_handle_destroy>;
using Uid = Owned<vyk_uid_handle_t, vyk_uid_handle_destroy>;
using Sig = Owned<vyk_signature_handle_t, vyk_signature_handle_destroy>;
using SignOp = Owned<vyk_op_sign_t, vyk_op_sign_destroy>;
using EncryptOp = Owned<vyk_op_encrypt_t, vyk_op_encrypt_destroy>;
using VerifyOp = Owned<vyk_op_verify_t, vyk_op_verify_destroy>;
using GenerateOp = Owned<vyk_op_generate_t, vyk_op_generate_destroy>;
using IdIterator = Owned<vyk_identifier_iterator_t, vyk_identifier_iterator_destroy>;

// A text or buffer handed out by the library, released (and wiped) with vyk_buffer_destroy().
class Text {
  public:
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text()
    {
        vyk_buffer_destroy(p_);
    }
    char **out()
    {
        vyk_buffer_destroy(p_);
        p_ = nullptr;
        return &p_;
    }
    const char *get() const
    {
        return p_;
    }
    std::string str() const
    {
        return p_ ? std::string(p_) : std::string();
    }

  private:
    char *p_ = nullptr;
};

// Bytes that may be secret (passwords, session keys, secret key data): wiped when released.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string s) : s_(std::move(s))
    {
    }
    Secret(const Secret &o) : s_(o.s_)
    {
    }
    Secret &operator=(const Secret &o)
    {
        if (this != &o) {
            wipe();
            s_ = o.s_;
        }
        return *this;
    }
    ~Secret()
    {
        wipe();
    }
    void wipe();
    const std::string &str() const
    {
        return s_;
    }
    std::string &str()
    {
        return s_;
    }
    const char *c_str() const
    {
        return s_.c_str();
    }
    bool empty() const
    {
        return s_.empty();
    }

  private:
    std::string s_;
};

// Throws Failure(code, what: "<library text>") unless ret is VYK_SUCCESS.
void check(vyk_result_t ret, int code, const std::string &what);

// Reads a whole descriptor or file; failures are Failure(code).
std::string read_fd(int fd, int code, const std::string &name);
std::string read_file(const std::string &path, int code);
// Reads a line (without its end of line) from a descriptor, for passwords.
Secret read_secret_fd(int fd, int code);
// Asks on the terminal with echo off; false when there is no terminal.
bool prompt_secret(const std::string &prompt, Secret &out);

// Memory input over data (which must outlive the input); empty data gives an input that
// reads nothing.
Input memory_input(const std::string &data);
// Output into a growing memory buffer, and its bytes once finished.
Output memory_output();
std::string memory_bytes(vyk_output_t out);

// Output to an open descriptor; what the library marks as discarded is still written when
// it was already sent (a stream cannot be taken back).
Output fd_output(int fd);
// Bytes the fd_output() outputs have written to standard output so far.
size_t stdout_bytes_written();

// Hex helpers.
std::string to_hex(const uint8_t *data, size_t len, bool upper = true);
bool from_hex(const std::string &hex, std::vector<uint8_t> &out);

// Current time and ISO 8601 (UTC) formatting.
std::string iso_time(uint64_t t);
std::string short_date(uint64_t t);

// Whether s is valid UTF-8 without control characters other than tab.
bool human_readable(const std::string &s);
// Whether s is valid UTF-8 (control characters allowed).
bool valid_utf8(const std::string &s);

} // namespace tool

#endif

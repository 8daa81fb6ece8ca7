// Helpers for the key generation and export tests: password callbacks, exporting to bytes,
// counting keys, reading the log of a context.
#ifndef VYK_TEST_KEYGEN_HELPERS_H_
#define VYK_TEST_KEYGEN_HELPERS_H_

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <string>
#include "ffi-test-helpers.h"
#include "bytes.h"

// Password callback answering with the text in app_ctx, or refusing when it is null.
inline bool
fixed_password_cb(vyk_ffi_t, void *app_ctx, vyk_key_handle_t, const char *, char buf[], size_t buf_len)
{
    const char *pass = (const char *) app_ctx;
    if (!pass || strlen(pass) >= buf_len) {
        return false;
    }
    strcpy(buf, pass);
    return true;
}

inline size_t
pub_count(vyk_ffi_t ffi)
{
    size_t n = 0;
    vyk_get_public_key_count(ffi, &n);
    return n;
}

inline size_t
sec_count(vyk_ffi_t ffi)
{
    size_t n = 0;
    vyk_get_secret_key_count(ffi, &n);
    return n;
}

// What an export call wrote to a memory output; ret receives its result code (else it must
// succeed).
inline std::string
exported(const std::function<vyk_result_t(vyk_output_t)> &call, vyk_result_t *ret)
{
    MemOutput    out;
    vyk_result_t r = call(out.out);
    if (ret) {
        *ret = r;
    } else {
        EXPECT_EQ(VYK_SUCCESS, r);
    }
    return out.bytes();
}

// The key exported with flags; ret receives the result code.
inline std::string
export_key(vyk_key_handle_t key, uint32_t flags, vyk_result_t *ret = nullptr)
{
    return exported([&](vyk_output_t out) { return vyk_key_export(key, out, flags); }, ret);
}

inline std::string
export_revocation(vyk_key_handle_t key, const char *hash, const char *code, const char *reason,
                  vyk_result_t *ret = nullptr)
{
    return exported(
      [&](vyk_output_t out) { return vyk_key_export_revocation(key, out, 0, hash, code, reason); }, ret);
}

inline vyk_result_t
import_sigs(vyk_ffi_t ffi, const std::string &data)
{
    vyk_input_t input = nullptr;
    vyk_result_t ret = vyk_input_from_memory(&input, (const uint8_t *) data.data(), data.size(), true);
    if (ret) {
        return ret;
    }
    ret = vyk_import_signatures(ffi, input, 0, nullptr);
    vyk_input_destroy(input);
    return ret;
}

inline bool
handle_bool(vyk_result_t (*fn)(vyk_key_handle_t, bool *), vyk_key_handle_t key)
{
    bool res = false;
    EXPECT_EQ(VYK_SUCCESS, fn(key, &res));
    return res;
}

inline bool
allows(vyk_key_handle_t key, const char *usage)
{
    bool res = false;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_allows_usage(key, usage, &res));
    return res;
}

// The context's log goes to a file read back by text().
class LogFile {
  public:
    explicit LogFile(vyk_ffi_t ffi) : ffi_(ffi)
    {
        path_ = tmp_.file("log");
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(VYK_SUCCESS, vyk_ffi_set_log_fd(ffi, fd_));
    }
    ~LogFile() { close(fd_); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    // Replacing the stream closes (and so flushes) the one written so far.
    std::string
    text() const
    {
        vyk_ffi_set_log_fd(ffi_, fd_);
        return file_text(path_);
    }

  private:
    vyk_ffi_t   ffi_;
    TempDir     tmp_;
    std::string path_;
    int         fd_ = -1;
};

// The first subkey of key.
inline void
get_subkey(vyk_key_handle_t key, KeyHandle &sub)
{
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(key, 0, sub.out()));
    ASSERT_NE(nullptr, sub.h);
}

#endif

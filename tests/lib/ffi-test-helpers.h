// Helpers for the tests of the exported key interface: contexts, loading fixture files, texts.
#ifndef VYK_TEST_FFI_HELPERS_H_
#define VYK_TEST_FFI_HELPERS_H_

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "vyk/vyk.h"
#include "test-utils.h"

// A context freed at the end of the scope.
struct Ffi {
    vyk_ffi_t ffi = nullptr;
    // Reports a failed creation with EXPECT, since gtest's fatal assertions cannot be used in a
    // constructor; the test carries on after it.
    explicit Ffi(const char *pub = "GPG", const char *sec = "GPG")
    {
        EXPECT_EQ(VYK_SUCCESS, vyk_ffi_create(&ffi, pub, sec));
    }
    ~Ffi() { vyk_ffi_destroy(ffi); }
    // Not copyable: two owners would destroy the same context twice.
    Ffi(const Ffi &) = delete;
    Ffi &operator=(const Ffi &) = delete;
    operator vyk_ffi_t() const { return ffi; }
};

// Owns a key handle and destroys it at the end of the scope; the conversion lends the handle to
// library calls without giving it up.
struct KeyHandle {
    vyk_key_handle_t h = nullptr;
    KeyHandle() = default;
    ~KeyHandle() { vyk_key_handle_destroy(h); }
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;
    operator vyk_key_handle_t() const { return h; }
    vyk_key_handle_t *out()
    {
        // Releases the handle held so far, so one object can take several lookups in turn. Copies
        // of the earlier handle are dead after this.
        vyk_key_handle_destroy(h);
        h = nullptr;
        return &h;
    }
};

// Takes over a text handed out by the library; "<null>" for a null text.
inline std::string
take_text(char *text)
{
    // Copied before the library's buffer is released.
    std::string res = text ? text : "<null>";
    vyk_buffer_destroy(text);
    return res;
}

inline vyk_result_t
load_file(vyk_ffi_t ffi, const std::string &path, uint32_t flags, const char *format = "GPG")
{
    vyk_input_t input = nullptr;
    vyk_result_t ret = vyk_input_from_path(&input, path.c_str());
    if (ret) {
        return ret;
    }
    // The input is destroyed whether or not loading succeeded, and the load's result is what gets
    // returned.
    ret = vyk_load_keys(ffi, format, input, flags);
    vyk_input_destroy(input);
    return ret;
}

// Imports a file; the JSON report goes to *json when given.
inline vyk_result_t
import_file(vyk_ffi_t ffi, const std::string &path, uint32_t flags, std::string *json = nullptr)
{
    vyk_input_t input = nullptr;
    vyk_result_t ret = vyk_input_from_path(&input, path.c_str());
    if (ret) {
        return ret;
    }
    char *results = nullptr;
    // The report is requested only when the caller wants it. If the input cannot be opened, *json
    // stays as it was; if the import leaves no report, it becomes "<null>".
    ret = vyk_import_keys(ffi, input, flags, json ? &results : nullptr);
    vyk_input_destroy(input);
    if (json) {
        *json = take_text(results);
    }
    return ret;
}

inline vyk_result_t
import_bytes(vyk_ffi_t ffi, const std::string &data, uint32_t flags, std::string *json = nullptr)
{
    vyk_input_t input = nullptr;
    // The size is passed along, so binary data with zero bytes arrives whole.
    vyk_result_t ret = vyk_input_from_memory(&input, (const uint8_t *) data.data(), data.size(), true);
    if (ret) {
        return ret;
    }
    char *results = nullptr;
    ret = vyk_import_keys(ffi, input, flags, json ? &results : nullptr);
    vyk_input_destroy(input);
    if (json) {
        *json = take_text(results);
    }
    return ret;
}

inline bool
ci_requires_peers()
{
    // Only the exact value "true" counts; an unset variable or "1" gives false.
    const char *ci = getenv("CI");
    return ci && !strcmp(ci, "true");
}

// A macro because FAIL and GTEST_SKIP return from the function they are expanded in, so it belongs
// directly in a test body.
#define REQUIRE_GPG()                                                \
    do {                                                             \
        if (!have_program("gpg")) {                                  \
            if (ci_requires_peers()) {                               \
                FAIL() << "gpg is required under CI";                \
            }                                                        \
            GTEST_SKIP() << "gpg not found: interoperability skipped"; \
        }                                                            \
    } while (0)

#endif

// Helpers for the tests of the exported interface: contexts, key handles, memory inputs and
// outputs, loading and importing fixture files, texts handed out by the library.
#ifndef VYK_TEST_FFI_HELPERS_H_
#define VYK_TEST_FFI_HELPERS_H_

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "vyk/vyk.h"
#include "test-utils.h"
#include "peer.h"

// A context freed at the end of the scope.
struct Ffi {
    vyk_ffi_t ffi = nullptr;
    explicit Ffi(const char *pub = "GPG", const char *sec = "GPG")
    {
        EXPECT_EQ(VYK_SUCCESS, vyk_ffi_create(&ffi, pub, sec));
    }
    ~Ffi() { vyk_ffi_destroy(ffi); }
    Ffi(const Ffi &) = delete;
    Ffi &operator=(const Ffi &) = delete;
    operator vyk_ffi_t() const { return ffi; }
};

// Owns a key handle: taken at construction, or filled through out().
struct KeyHandle {
    vyk_key_handle_t h = nullptr;
    KeyHandle() = default;
    explicit KeyHandle(vyk_key_handle_t handle) : h(handle) {}
    ~KeyHandle() { vyk_key_handle_destroy(h); }
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;
    operator vyk_key_handle_t() const { return h; }
    vyk_key_handle_t *out()
    {
        vyk_key_handle_destroy(h);
        h = nullptr;
        return &h;
    }
};

// Memory input over a copy of data.
struct MemInput {
    std::string  data;
    vyk_input_t in = nullptr;
    explicit MemInput(const std::string &d) : data(d)
    {
        EXPECT_EQ(vyk_input_from_memory(&in, (const uint8_t *) data.data(), data.size(), false),
                  VYK_SUCCESS);
    }
    ~MemInput() { vyk_input_destroy(in); }
    MemInput(const MemInput &) = delete;
    MemInput &operator=(const MemInput &) = delete;
};

// Memory output; bytes() copies what it holds (empty when it hands out nothing).
struct MemOutput {
    vyk_output_t out = nullptr;
    MemOutput() { EXPECT_EQ(vyk_output_to_memory(&out, 0), VYK_SUCCESS); }
    ~MemOutput() { vyk_output_destroy(out); }
    MemOutput(const MemOutput &) = delete;
    MemOutput &operator=(const MemOutput &) = delete;
    vyk_result_t
    get(std::string *data)
    {
        uint8_t *    buf = nullptr;
        size_t       len = 0;
        vyk_result_t ret = vyk_output_memory_get_buf(out, &buf, &len, false);
        data->assign(ret ? "" : std::string((const char *) buf, len));
        return ret;
    }
    std::string
    bytes()
    {
        std::string d;
        get(&d);
        return d;
    }
};

// Takes over a text handed out by the library; "<null>" for a null text.
inline std::string
take_text(char *text)
{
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
    ret = vyk_load_keys(ffi, format, input, flags);
    vyk_input_destroy(input);
    return ret;
}

// Imports from input, which it releases; the JSON report goes to *json when given.
inline vyk_result_t
import_input(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags, std::string *json)
{
    char *       results = nullptr;
    vyk_result_t ret = vyk_import_keys(ffi, input, flags, json ? &results : nullptr);
    vyk_input_destroy(input);
    if (json) {
        *json = take_text(results);
    }
    return ret;
}

// Imports a file; the JSON report goes to *json when given.
inline vyk_result_t
import_file(vyk_ffi_t ffi, const std::string &path, uint32_t flags, std::string *json = nullptr)
{
    vyk_input_t  input = nullptr;
    vyk_result_t ret = vyk_input_from_path(&input, path.c_str());
    return ret ? ret : import_input(ffi, input, flags, json);
}

inline vyk_result_t
import_bytes(vyk_ffi_t ffi, const std::string &data, uint32_t flags, std::string *json = nullptr)
{
    vyk_input_t  input = nullptr;
    vyk_result_t ret = vyk_input_from_memory(&input, (const uint8_t *) data.data(), data.size(), true);
    return ret ? ret : import_input(ffi, input, flags, json);
}

// Decrypts data through the exported one-call operation; the plaintext goes to *plain.
inline vyk_result_t
lib_decrypt(vyk_ffi_t ffi, const std::string &data, std::string *plain)
{
    MemInput     in(data);
    MemOutput    out;
    vyk_result_t ret = vyk_decrypt(ffi, in.in, out.out);
    if (!ret) {
        out.get(plain);
    }
    return ret;
}

// Signs data with key through the sign operation: attached (armored) or detached (binary).
inline std::string
lib_sign(vyk_ffi_t ffi, vyk_key_handle_t key, const std::string &data, bool detached)
{
    MemInput      in(data);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, detached ? vyk_op_sign_detached_create(&op, ffi, in.in, out.out)
                                    : vyk_op_sign_create(&op, ffi, in.in, out.out));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_add_signature(op, key, nullptr));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_set_armor(op, !detached));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_execute(op));
    vyk_op_sign_destroy(op);
    return out.bytes();
}

// Encrypts data to key through the encrypt operation (binary output).
inline std::string
lib_encrypt(vyk_ffi_t ffi, vyk_key_handle_t key, const std::string &data)
{
    MemInput         in(data);
    MemOutput        out;
    vyk_op_encrypt_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_create(&op, ffi, in.in, out.out));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_add_recipient(op, key));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_execute(op));
    vyk_op_encrypt_destroy(op);
    return out.bytes();
}

#endif

// Peak memory and time of decrypting a CFB password message with a modification detection code
// into each kind of output: a file (no hold-back: constant memory whatever the size), a
// callback within the hold-back bound (the plaintext is held until the code verified), and a
// callback past the bound with streaming on. Each run is a forked child measured by wait4().
//
// Usage: bench_holdback [MiB (256)]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vyk/vyk.h"

namespace {

bool
password_cb(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char buf[], size_t len)
{
    snprintf(buf, len, "password");
    return true;
}

bool
drop(void *, const void *, size_t)
{
    return true;
}

// Encrypts size bytes with a password (CFB with the modification detection code) into path.
bool
make_message(vyk_ffi_t ffi, size_t size, const std::string &path)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = (uint8_t)(i * 7 + i / 251);
    }
    vyk_input_t      in = nullptr;
    vyk_output_t     out = nullptr;
    vyk_op_encrypt_t op = nullptr;
    bool ok = !vyk_input_from_memory(&in, data.data(), data.size(), false) &&
              !vyk_output_to_path(&out, path.c_str()) && !vyk_op_encrypt_create(&op, ffi, in, out) &&
              !vyk_op_encrypt_add_password(op, "password", "SHA256", 1024, "AES256") &&
              !vyk_op_encrypt_execute(op);
    vyk_op_encrypt_destroy(op);
    vyk_output_destroy(out);
    vyk_input_destroy(in);
    return ok;
}

enum Mode { TO_FILE, HELD, STREAMED };

// Child: decrypts path into the output of mode; exit status 0 on success.
int
child(const std::string &path, Mode mode, size_t size)
{
    vyk_ffi_t ffi = nullptr;
    if (vyk_ffi_create(&ffi, "GPG", "GPG") || vyk_ffi_set_pass_provider(ffi, password_cb, nullptr)) {
        return 2;
    }
    vyk_input_t  in = nullptr;
    vyk_output_t out = nullptr;
    std::string  outpath = path + ".out";
    if (vyk_input_from_path(&in, path.c_str()) ||
        (mode == TO_FILE ? vyk_output_to_path(&out, outpath.c_str()) :
                           vyk_output_to_callback(&out, drop, nullptr, nullptr))) {
        return 2;
    }
    vyk_op_verify_t op = nullptr;
    vyk_result_t    ret = vyk_op_verify_create(&op, ffi, in, out);
    if (!ret && (mode == STREAMED)) {
        ret = vyk_op_verify_set_flags(op, VYK_VERIFY_STREAM_PAST_HOLD_BACK);
    }
    if (!ret && (mode == HELD)) {
        ret = vyk_op_verify_set_hold_back(op, size + 1024 * 1024);
    }
    if (!ret && (mode == STREAMED)) {
        ret = vyk_op_verify_set_hold_back(op, 1024 * 1024);
    }
    ret = ret ? ret : vyk_op_verify_execute(op);
    vyk_op_verify_destroy(op);
    vyk_output_destroy(out);
    vyk_input_destroy(in);
    vyk_ffi_destroy(ffi);
    unlink(outpath.c_str());
    return ret ? 1 : 0;
}

} // namespace

int
main(int argc, char **argv)
{
    size_t      mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 256;
    size_t      size = mib * 1024 * 1024;
    char        dir[] = "/tmp/vyk-bench-XXXXXX";
    std::string path = std::string(mkdtemp(dir)) + "/msg.gpg";
    vyk_ffi_t   ffi = nullptr;
    if (vyk_ffi_create(&ffi, "GPG", "GPG") || !make_message(ffi, size, path)) {
        fprintf(stderr, "cannot make the message\n");
        return 1;
    }
    vyk_ffi_destroy(ffi);
    printf("%-40s %8s %12s %8s\n", "output", "MiB", "peak RSS MiB", "seconds");
    const struct {
        Mode        mode;
        const char *name;
    } modes[] = {{TO_FILE, "file (temporary file, renamed)"},
                 {HELD, "callback, held back within the bound"},
                 {STREAMED, "callback, streamed past a 1 MiB bound"}};
    for (const auto &m : modes) {
        struct timeval t0, t1;
        gettimeofday(&t0, nullptr);
        pid_t pid = fork();
        if (!pid) {
            _exit(child(path, m.mode, size));
        }
        int           status = 0;
        struct rusage ru = {};
        wait4(pid, &status, 0, &ru);
        gettimeofday(&t1, nullptr);
        double secs = (t1.tv_sec - t0.tv_sec) + (t1.tv_usec - t0.tv_usec) / 1e6;
        printf("%-40s %8zu %12.1f %8.2f%s\n", m.name, mib, ru.ru_maxrss / 1024.0, secs,
               WIFEXITED(status) && !WEXITSTATUS(status) ? "" : "  (failed)");
    }
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}

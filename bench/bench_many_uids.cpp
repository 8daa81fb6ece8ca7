// Import of one key with many user IDs through the exported interface: time and peak memory for
// each size, to see whether the cost grows linearly with the number of user IDs.
//
//   bench_many_uids [--uids=N,N,...] [--runs=N]
//
// The key is the Ed25519 fixture key of tests/data/gpg (one user ID) with N more user IDs "user N <uN@example.org>",
// each with a self-certification made here from the fixture's secret key. Each file is made
// once and cached as bench-data/uids-N.gpg beside this program. Every measurement runs in a
// child process of its own, so that its peak resident size (less the size before the import,
// with the input already in memory) is the import's alone. Times are medians of the runs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "key/transferable-key.h"
#include "packet/stream.h"
#include "packet/key-packet.h"

namespace {

typedef std::chrono::steady_clock bench_clock;

bool
exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string
dir_of(const char *argv0)
{
    std::string p = argv0;
    size_t      slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool
read_key_file(const std::string &path, pgp_transferable_key_t *key)
{
    pgp_source_t src = {};
    if (init_file_src(&src, path.c_str())) {
        return false;
    }
    vyk_result_t ret = process_pgp_key(&src, key);
    src_close(&src);
    return !ret;
}

// Writes the fixture's public key with n certified user IDs to path.
bool
make_key(const std::string &path, unsigned n)
{
    std::string            data = std::string(VYK_SOURCE_DIR) + "/tests/data/gpg/";
    pgp_transferable_key_t pub = {};
    pgp_transferable_key_t sec = {};
    if (!read_key_file(data + "ed25519-pub.gpg", &pub) || !read_key_file(data + "ed25519-sec.gpg", &sec) ||
        decrypt_secret_key(&sec.key, "password")) {
        fprintf(stderr, "cannot read the fixture key\n");
        return false;
    }
    bool ok = true;
    for (unsigned i = 0; ok && (i < n); i++) {
        char text[64];
        snprintf(text, sizeof(text), "user %u <u%u@example.org>", i, i);
        vyk_selfsig_cert_info_t cert = {};
        memcpy(cert.userid, text, strlen(text) + 1);
        pgp_transferable_userid_t *uid = transferable_key_add_userid(&pub, text);
        ok = uid && transferable_userid_certify(&pub.key, uid, &sec.key, PGP_HASH_SHA256, &cert);
    }
    pgp_dest_t dst = {};
    ok = ok && !init_file_dest(&dst, path.c_str(), true);
    if (ok) {
        ok = !write_pgp_key(&pub, &dst, false);
        dst_close(&dst, !ok);
    }
    transferable_key_destroy(&pub);
    transferable_key_destroy(&sec);
    return ok;
}

long
rss_kb()
{
    FILE *fp = fopen("/proc/self/statm", "r");
    long  pages = 0, resident = 0;
    if (fp) {
        if (fscanf(fp, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(fp);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct outcome {
    double seconds;
    long   peak_kb; // peak resident size less the size before the import
    size_t uids;
    int    ok;
};

// One import in this process; the input is read into memory first.
outcome
import_once(const std::string &path)
{
    outcome res = {0, 0, 0, 0};
    FILE *  fp = fopen(path.c_str(), "rb");
    if (!fp) {
        return res;
    }
    std::vector<uint8_t> buf;
    uint8_t              chunk[65536];
    size_t               got;
    while ((got = fread(chunk, 1, sizeof(chunk), fp)) > 0) {
        buf.insert(buf.end(), chunk, chunk + got);
    }
    fclose(fp);
    vyk_ffi_t   ffi = NULL;
    vyk_input_t input = NULL;
    if (vyk_ffi_create(&ffi, "GPG", "GPG") || vyk_input_from_memory(&input, buf.data(), buf.size(), false)) {
        return res;
    }
    long base = rss_kb();
    auto start = bench_clock::now();
    char *json = NULL;
    res.ok = vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC, &json) == VYK_SUCCESS;
    res.seconds = std::chrono::duration<double>(bench_clock::now() - start).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    res.peak_kb = ru.ru_maxrss - base;
    vyk_buffer_destroy(json);
    vyk_key_handle_t key = NULL;
    if (res.ok && !vyk_locate_key(ffi, "userid", "user 0 <u0@example.org>", &key) && key) {
        vyk_key_get_uid_count(key, &res.uids);
        vyk_key_handle_destroy(key);
    }
    vyk_input_destroy(input);
    vyk_ffi_destroy(ffi);
    return res;
}

outcome
import_in_child(const std::string &path)
{
    outcome res = {0, 0, 0, 0};
    int     fds[2];
    if (pipe(fds)) {
        return res;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        outcome out = import_once(path);
        ssize_t w = write(fds[1], &out, sizeof(out));
        _exit(w == (ssize_t) sizeof(out) ? 0 : 1);
    }
    close(fds[1]);
    if ((pid < 0) || (read(fds[0], &res, sizeof(res)) != (ssize_t) sizeof(res))) {
        res.ok = 0;
    }
    close(fds[0]);
    if (pid > 0) {
        waitpid(pid, NULL, 0);
    }
    return res;
}

} // namespace

int
main(int argc, char **argv)
{
    std::vector<unsigned> sizes = {12500, 25000, 50000, 100000};
    unsigned              runs = 3;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--uids=", 7)) {
            sizes.clear();
            for (const char *p = argv[i] + 7; *p;) {
                sizes.push_back((unsigned) strtoul(p, (char **) &p, 10));
                if (*p == ',') {
                    p++;
                }
            }
        } else if (!strncmp(argv[i], "--runs=", 7)) {
            runs = (unsigned) atoi(argv[i] + 7);
        } else {
            fprintf(stderr, "usage: %s [--uids=N,N,...] [--runs=N]\n", argv[0]);
            return 2;
        }
    }
    std::string dir = dir_of(argv[0]) + "/bench-data";
    mkdir(dir.c_str(), 0700);
    printf("%10s %12s %10s %14s %10s\n", "user IDs", "input MB", "seconds", "peak MB", "x input");
    fflush(stdout);
    for (unsigned n : sizes) {
        std::string path = dir + "/uids-" + std::to_string(n) + ".gpg";
        if (!exists(path)) {
            fprintf(stderr, "making %s...\n", path.c_str());
            if (!make_key(path, n)) {
                fprintf(stderr, "cannot make %s\n", path.c_str());
                return 1;
            }
        }
        struct stat st;
        stat(path.c_str(), &st);
        std::vector<double> secs;
        long                peak = 0;
        for (unsigned r = 0; r < runs; r++) {
            outcome o = import_in_child(path);
            if (!o.ok || (o.uids != n + 1)) {
                fprintf(stderr, "import of %s failed (%zu user IDs seen)\n", path.c_str(), o.uids);
                return 1;
            }
            secs.push_back(o.seconds);
            peak = std::max(peak, o.peak_kb);
        }
        std::sort(secs.begin(), secs.end());
        double mb = st.st_size / 1e6;
        printf("%10u %12.1f %10.2f %14.1f %10.1f\n",
               n,
               mb,
               secs[secs.size() / 2],
               peak / 1024.0,
               (peak * 1024.0) / (double) st.st_size);
        fflush(stdout);
    }
    return 0;
}

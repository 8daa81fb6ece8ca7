// Key import through the exported interface: a keyring of N keys (default 1000) loaded, imported
// into an empty context, and imported once more (every key "unchanged"), beside `gpg --import`
// of the same file into an empty home, in the same run.
//
//   bench_key_import [--keys=N] [--runs=N] [--ring=PATH]
//
// For 1000 keys the realistic ring bench_keyring caches beside this program is used when it is
// there (keyring-cache/ring-1000.gpg: mostly RSA, some Ed25519 and NIST keys, third-party
// certifications); otherwise a ring is made once with gpg (Ed25519 primary keys with a
// Curve25519 subkey, no password) and cached as bench-data/ring-N.gpg. Each figure is the median of the
// runs; the runs of the library and of gpg take turns so that a change of load on the machine
// hits both sides.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "vyk/vyk.h"

namespace {

typedef std::chrono::steady_clock bench_clock;

double
seconds_since(bench_clock::time_point start)
{
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

double
median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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

// Makes the keyring with gpg in a throwaway home.
bool
make_ring(const std::string &path, unsigned keys)
{
    char home[] = "/tmp/vyk-bench-XXXXXX";
    if (!mkdtemp(home)) {
        return false;
    }
    std::string params = std::string(home) + "/params";
    FILE *      fp = fopen(params.c_str(), "w");
    if (!fp) {
        return false;
    }
    for (unsigned i = 0; i < keys; i++) {
        fprintf(fp,
                "Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign,cert\nSubkey-Type: ecdh\n"
                "Subkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: bench key %u\n"
                "Name-Email: bench%u@example.org\nExpire-Date: 0\n%%no-protection\n%%commit\n",
                i,
                i);
    }
    fclose(fp);
    std::string g = "gpg --homedir " + std::string(home) + " --batch --quiet --no-tty ";
    std::string cmd = g + "--gen-key " + params + " 2>/dev/null && " + g + "--output " + path +
                      " --export 2>/dev/null";
    fprintf(stderr, "making %s with gpg (%u keys)...\n", path.c_str(), keys);
    int rc = system(cmd.c_str());
    system(("gpgconf --homedir " + std::string(home) + " --kill all >/dev/null 2>&1; rm -rf " + home).c_str());
    return rc == 0 && exists(path);
}

// Loads (import false) or imports the file into ffi; for an import, counts the report's
// "unchanged" public statuses.
bool
read_keys(vyk_ffi_t ffi, const std::string &path, bool import, size_t *unchanged)
{
    vyk_input_t input = NULL;
    if (vyk_input_from_path(&input, path.c_str())) {
        return false;
    }
    vyk_result_t ret;
    if (!import) {
        ret = vyk_load_keys(ffi, "GPG", input, VYK_KEYS_PUBLIC);
    } else {
        char *json = NULL;
        ret = vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC, &json);
        if (unchanged && json) {
            *unchanged = 0;
            for (const char *p = json; (p = strstr(p, "\"public\":\"unchanged\"")); p++) {
                (*unchanged)++;
            }
        }
        vyk_buffer_destroy(json);
    }
    vyk_input_destroy(input);
    return ret == VYK_SUCCESS;
}

double
gpg_import_seconds(const std::string &path)
{
    char home[] = "/tmp/vyk-bench-XXXXXX";
    if (!mkdtemp(home)) {
        return -1;
    }
    std::string cmd = "gpg --homedir " + std::string(home) + " --batch --quiet --no-tty --import " + path +
                      " >/dev/null 2>&1";
    auto start = bench_clock::now();
    int  rc = system(cmd.c_str());
    double secs = seconds_since(start);
    system(("gpgconf --homedir " + std::string(home) + " --kill all >/dev/null 2>&1; rm -rf " + home).c_str());
    return rc == 0 ? secs : -1;
}

} // namespace

int
main(int argc, char **argv)
{
    unsigned    keys = 1000, runs = 5;
    std::string ring;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--keys=", 7)) {
            keys = (unsigned) atoi(argv[i] + 7);
        } else if (!strncmp(argv[i], "--runs=", 7)) {
            runs = (unsigned) atoi(argv[i] + 7);
        } else if (!strncmp(argv[i], "--ring=", 7)) {
            ring = argv[i] + 7;
        } else {
            fprintf(stderr, "usage: %s [--keys=N] [--runs=N] [--ring=PATH]\n", argv[0]);
            return 2;
        }
    }
    std::string realistic = dir_of(argv[0]) + "/keyring-cache/ring-1000.gpg";
    if (ring.empty() && keys == 1000 && exists(realistic)) {
        ring = realistic;
    }
    if (ring.empty()) {
        std::string dir = dir_of(argv[0]) + "/bench-data";
        mkdir(dir.c_str(), 0700);
        ring = dir + "/ring-" + std::to_string(keys) + ".gpg";
        if (!exists(ring) && !make_ring(ring, keys)) {
            fprintf(stderr, "cannot make the keyring (is gpg installed?)\n");
            return 1;
        }
    }
    std::vector<double> load, import, reimport, gpg;
    size_t              objects = 0, unchanged = 0;
    for (unsigned r = 0; r < runs; r++) {
        vyk_ffi_t ffi = NULL;
        if (vyk_ffi_create(&ffi, "GPG", "GPG")) {
            return 1;
        }
        auto start = bench_clock::now();
        if (!read_keys(ffi, ring, false, NULL)) {
            fprintf(stderr, "load failed\n");
            return 1;
        }
        load.push_back(seconds_since(start));
        vyk_get_public_key_count(ffi, &objects);
        vyk_ffi_destroy(ffi);

        if (vyk_ffi_create(&ffi, "GPG", "GPG")) {
            return 1;
        }
        start = bench_clock::now();
        if (!read_keys(ffi, ring, true, NULL)) {
            fprintf(stderr, "import failed\n");
            return 1;
        }
        import.push_back(seconds_since(start));
        start = bench_clock::now();
        if (!read_keys(ffi, ring, true, &unchanged)) {
            fprintf(stderr, "re-import failed\n");
            return 1;
        }
        reimport.push_back(seconds_since(start));
        vyk_ffi_destroy(ffi);
        gpg.push_back(gpg_import_seconds(ring));
    }
    double g = median(gpg);
    printf("keyring %s: %zu key objects\n", ring.c_str(), objects);
    printf("%-28s %10s %14s\n", "step (median of runs)", "seconds", "vs gpg import");
    auto row = [&](const char *name, double secs) {
        if (g > 0) {
            printf("%-28s %10.3f %13.2fx\n", name, secs, secs / g);
        } else {
            printf("%-28s %10.3f %14s\n", name, secs, "-");
        }
    };
    row("load (vyk_load_keys)", median(load));
    row("import into empty context", median(import));
    row("re-import (all unchanged)", median(reimport));
    row("gpg --import, empty home", g);
    printf("re-import reported %zu of %zu key objects \"unchanged\"\n", unchanged, objects);
    return unchanged == objects ? 0 : 1;
}

// Key-pair generation time per algorithm: a primary key with its subkey made through
// vyk_generate_key_json, beside gpg making the same pair (`--quick-gen-key` then
// `--quick-add-key`, empty passphrase) in a throwaway home, in the same run.
//
//   bench_keygen [--runs=N] [--only=NAME]
//
// Each figure is the median of the runs, with the fastest and slowest run beside it (prime
// searches make single runs vary a lot); library and gpg runs take turns so that a change of
// load on the machine hits both sides. gpg's figure includes starting gpg twice, which is part of
// what generating a key with it costs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "vyk/vyk.h"

namespace {

typedef std::chrono::steady_clock bench_clock;

double
ms_since(bench_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count();
}

double
median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Case {
    const char *name;
    const char *json; // description for the library
    const char *gpg_primary, *gpg_sub;
};

const Case cases[] = {
  {"ed25519+cv25519", R"({"primary": {"type": "EDDSA", "userid": "b"}, "sub": {"type": "ECDH", "curve": "Curve25519"}})",
   "ed25519", "cv25519"},
  {"nistp256", R"({"primary": {"type": "ECDSA", "curve": "NIST P-256", "userid": "b"}, "sub": {"type": "ECDH", "curve": "NIST P-256"}})",
   "nistp256", "nistp256"},
  {"nistp384", R"({"primary": {"type": "ECDSA", "curve": "NIST P-384", "userid": "b"}, "sub": {"type": "ECDH", "curve": "NIST P-384"}})",
   "nistp384", "nistp384"},
  {"nistp521", R"({"primary": {"type": "ECDSA", "curve": "NIST P-521", "userid": "b"}, "sub": {"type": "ECDH", "curve": "NIST P-521"}})",
   "nistp521", "nistp521"},
  {"brainpoolP256r1", R"({"primary": {"type": "ECDSA", "curve": "brainpoolP256r1", "userid": "b"}, "sub": {"type": "ECDH", "curve": "brainpoolP256r1"}})",
   "brainpoolP256r1", "brainpoolP256r1"},
  {"brainpoolP512r1", R"({"primary": {"type": "ECDSA", "curve": "brainpoolP512r1", "userid": "b"}, "sub": {"type": "ECDH", "curve": "brainpoolP512r1"}})",
   "brainpoolP512r1", "brainpoolP512r1"},
  {"secp256k1", R"({"primary": {"type": "ECDSA", "curve": "secp256k1", "userid": "b"}, "sub": {"type": "ECDH", "curve": "secp256k1"}})",
   "secp256k1", "secp256k1"},
  {"rsa2048", R"({"primary": {"type": "RSA", "length": 2048, "userid": "b"}, "sub": {"type": "RSA", "length": 2048}})",
   "rsa2048", "rsa2048"},
  {"rsa3072", R"({"primary": {"type": "RSA", "length": 3072, "userid": "b"}, "sub": {"type": "RSA", "length": 3072}})",
   "rsa3072", "rsa3072"},
  {"rsa4096", R"({"primary": {"type": "RSA", "length": 4096, "userid": "b"}, "sub": {"type": "RSA", "length": 4096}})",
   "rsa4096", "rsa4096"},
  {"dsa2048+elg2048", R"({"primary": {"type": "DSA", "length": 2048, "userid": "b"}, "sub": {"type": "ELGAMAL", "length": 2048}})",
   "dsa2048", "elg2048"},
  {"dsa3072+elg3072", R"({"primary": {"type": "DSA", "length": 3072, "userid": "b"}, "sub": {"type": "ELGAMAL", "length": 3072}})",
   "dsa3072", "elg3072"},
};

// One library generation in a fresh context; negative on failure.
double
time_library(const Case &c)
{
    vyk_ffi_t ffi = NULL;
    if (vyk_ffi_create(&ffi, "GPG", "GPG")) {
        return -1;
    }
    auto         start = bench_clock::now();
    vyk_result_t ret = vyk_generate_key_json(ffi, c.json, NULL);
    double       ms = ms_since(start);
    vyk_ffi_destroy(ffi);
    return ret ? -1 : ms;
}

int
run(const std::string &cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str());
}

// One gpg generation of the same pair; negative on failure.
double
time_gpg(const std::string &home, const Case &c, unsigned n)
{
    std::string gpg = "gpg --homedir " + home + " --batch --no-tty --quiet --pinentry-mode loopback --passphrase ''";
    std::string uid = "bench" + std::to_string(n) + " <b" + std::to_string(n) + "@example.org>";
    auto        start = bench_clock::now();
    if (run(gpg + " --quick-gen-key '" + uid + "' " + c.gpg_primary + " cert,sign 0")) {
        return -1;
    }
    // the newest key is the one just made: add its subkey by user ID
    if (run(gpg + " --quick-add-key $(" + gpg + " --with-colons --list-keys '" + uid +
            "' | awk -F: '$1==\"fpr\"{print $10; exit}') " + c.gpg_sub + " encr 0")) {
        return -1;
    }
    return ms_since(start);
}

} // namespace

int
main(int argc, char **argv)
{
    unsigned    runs = 5;
    std::string only;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--runs=", 7)) {
            runs = (unsigned) strtoul(argv[i] + 7, NULL, 10);
        } else if (!strncmp(argv[i], "--only=", 7)) {
            only = argv[i] + 7;
        } else {
            fprintf(stderr, "usage: %s [--runs=N] [--only=NAME]\n", argv[0]);
            return 2;
        }
    }
    if (!runs) {
        runs = 1;
    }
    char home[] = "/tmp/vyk-bench-keygen-XXXXXX";
    if (!mkdtemp(home)) {
        perror("mkdtemp");
        return 1;
    }
    bool have_gpg = run("gpg --version") == 0;
    printf("%-18s %10s %21s %10s %21s %8s   (median of %u runs)\n", "pair", "vyk ms", "vyk min..max", "gpg ms",
           "gpg min..max", "gpg/vyk", runs);
    unsigned n = 0;
    int      status = 0;
    for (const Case &c : cases) {
        if (!only.empty() && only != c.name) {
            continue;
        }
        std::vector<double> lib, peer;
        for (unsigned r = 0; r < runs; r++) {
            double t = time_library(c);
            if (t < 0) {
                fprintf(stderr, "%s: library generation failed\n", c.name);
                status = 1;
                break;
            }
            lib.push_back(t);
            if (have_gpg) {
                double g = time_gpg(home, c, n++);
                if (g >= 0) {
                    peer.push_back(g);
                }
            }
        }
        if (lib.empty()) {
            continue;
        }
        double l = median(lib), g = median(peer);
        char   lspread[32], gspread[32] = "-";
        snprintf(lspread, sizeof(lspread), "%.1f..%.1f", *std::min_element(lib.begin(), lib.end()),
                 *std::max_element(lib.begin(), lib.end()));
        if (peer.empty()) {
            printf("%-18s %10.2f %21s %10s %21s %8s\n", c.name, l, lspread, "-", gspread, "-");
        } else {
            snprintf(gspread, sizeof(gspread), "%.1f..%.1f", *std::min_element(peer.begin(), peer.end()),
                     *std::max_element(peer.begin(), peer.end()));
            printf("%-18s %10.2f %21s %10.2f %21s %8.2f\n", c.name, l, lspread, g, gspread, l > 0 ? g / l : 0);
        }
        fflush(stdout);
    }
    run(std::string("gpgconf --homedir ") + home + " --kill all");
    run(std::string("rm -rf ") + home);
    return status;
}

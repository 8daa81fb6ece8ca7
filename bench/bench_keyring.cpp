// Keyring load and validation: time and peak memory of loading a ring into a key store with
// every key validated, beside `sq keyring list` and `gpg --list-keys` on the same file in the same
// run, for a synthetic ring and for the Debian keyring (real data); then the per-key time of rings
// of 10^3, 10^4 (and with --full 10^5) keys of one composition, to show how loading grows.
// With --scale, a keyserver's view instead: rings of 10^4, 10^5 and 10^6 small certificates
// (Ed25519, one user ID, one Curve25519 subkey), each loaded in a child with its peak RSS beside
// the file size, then looked up by fingerprint, key ID and user ID (microseconds per lookup).
//
//   bench_keyring [--runs=N] [--full] [--debian-keyring=FILE]
//   bench_keyring --scale [--runs=N] [--max=N]
//   bench_keyring --load FILE [--threads=N] [--lookups]
//                 (one load in this process, validating on N threads, 0 = as the store chooses;
//                 prints seconds and key count; --lookups then times lookups of its keys)
//
// One load, measured by hand:
//   /usr/bin/time -f '%e s %M KB' build/bench/bench_keyring --load FILE [--threads=1]
//
// The synthetic rings are made once by the library itself and cached beside this program in
// keyring-cache/: "ring-1000.gpg" (mostly RSA 2048 to 4096 with RSA or Curve25519 subkeys, some
// Ed25519 and NIST P-256 keys, one to five user IDs, one or two subkeys, a third-party
// certification on every fifth key), "ring-2.gpg" (two keys made the same way) and "ed-N.gpg"
// (Ed25519 keys with a Curve25519 subkey and two user IDs). The Debian keyring is taken from
// --debian-keyring, else from bench-data/debian-keyring.gpg of the build tree, which
// scripts/fetch-bench-data.sh fills when it is missing (apt-get download debian-keyring, then
// dpkg-deb -x); when it cannot be fetched its row is skipped with a message.
//
// Every measured load runs in a child process, so its peak RSS is its own; each figure is the
// median of the runs. Beside time and peak RSS each row gives RSS per file size, the tool's
// process floor (its peak RSS on ring-2.gpg) and (RSS - floor) per file size.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "key/generate-secret-packet.h"
#include "key/transferable-key.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "packet/stream.h"
#include "keystore/key-store-file.h"

namespace {

typedef std::chrono::steady_clock bench_clock;

struct run_result {
    double seconds = -1;
    long   maxrss_kb = 0;
    bool   ok = false;
};

std::string
exe_dir()
{
    char    buf[4096];
    ssize_t len = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (len <= 0) {
        return ".";
    }
    buf[len] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

bool
file_exists(const std::string &path)
{
    struct stat st;
    return !stat(path.c_str(), &st) && st.st_size > 0;
}

long
file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) ? 0 : (long) st.st_size;
}

// Runs argv with its output discarded; wall time and the child's peak RSS.
run_result
run_child(const std::vector<std::string> &args, const char *home = nullptr, bool show_errors = false)
{
    run_result res;
    auto       start = bench_clock::now();
    pid_t      pid = fork();
    if (pid < 0) {
        return res;
    }
    if (!pid) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            if (!show_errors) {
                dup2(devnull, 2);
            }
        }
        if (home) {
            setenv("GNUPGHOME", home, 1);
        }
        std::vector<char *> argv;
        for (const auto &a : args) {
            argv.push_back((char *) a.c_str());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int           status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return res;
    }
    res.seconds = std::chrono::duration<double>(bench_clock::now() - start).count();
    res.maxrss_kb = usage.ru_maxrss;
    res.ok = WIFEXITED(status) && !WEXITSTATUS(status);
    return res;
}

// Key generation

struct generator {
    rng_t rng = {};
    generator() { rng_init(&rng, RNG_SYSTEM); }
    ~generator() { rng_destroy(&rng); }

    bool
    seckey(pgp_key_pkt_t *pkt, pgp_pubkey_alg_t alg, unsigned bits, pgp_curve_t curve, bool primary)
    {
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = alg;
        crypto.hash_alg = PGP_HASH_SHA256;
        crypto.rng = &rng;
        if (alg == PGP_PKA_RSA) {
            crypto.rsa.modulus_bit_len = bits;
        } else {
            crypto.ecc.curve = curve;
        }
        return pgp_generate_seckey(&crypto, pkt, primary);
    }
};

struct key_kind {
    pgp_pubkey_alg_t alg;
    unsigned         bits;
    pgp_curve_t      curve;
    pgp_pubkey_alg_t sub_alg;
    pgp_curve_t      sub_curve;
    unsigned         uids = 2; // user IDs of a key of a plain (not varied) ring
};

// The realistic ring's composition, by key index.
key_kind
realistic_kind(size_t i)
{
    switch (i % 20) {
    case 0:
    case 1:
    case 2:
        return {PGP_PKA_EDDSA, 0, PGP_CURVE_ED25519, PGP_PKA_ECDH, PGP_CURVE_25519};
    case 3:
        return {PGP_PKA_ECDSA, 0, PGP_CURVE_NIST_P_256, PGP_PKA_ECDH, PGP_CURVE_NIST_P_256};
    case 4:
    case 5:
        return {PGP_PKA_RSA, 4096, PGP_CURVE_UNKNOWN, PGP_PKA_RSA, PGP_CURVE_UNKNOWN};
    case 6:
    case 7:
    case 8:
    case 9:
        return {PGP_PKA_RSA, 3072, PGP_CURVE_UNKNOWN, PGP_PKA_ECDH, PGP_CURVE_25519};
    default:
        return {PGP_PKA_RSA, 2048, PGP_CURVE_UNKNOWN, (i % 2) ? PGP_PKA_RSA : PGP_PKA_ECDH, PGP_CURVE_25519};
    }
}

key_kind
ed_kind(size_t)
{
    return {PGP_PKA_EDDSA, 0, PGP_CURVE_ED25519, PGP_PKA_ECDH, PGP_CURVE_25519};
}

// The keyserver rings: one user ID each.
key_kind
small_kind(size_t)
{
    return {PGP_PKA_EDDSA, 0, PGP_CURVE_ED25519, PGP_PKA_ECDH, PGP_CURVE_25519, 1};
}

// Generates keys [from, to) of a ring into out (public packets).
bool
make_keys(size_t from, size_t to, key_kind (*kind)(size_t), bool varied, std::vector<uint8_t> *out)
{
    generator              gen;
    pgp_transferable_key_t prev = {};
    bool                   ok = true;
    for (size_t i = from; ok && (i < to); i++) {
        key_kind               k = kind(i);
        pgp_transferable_key_t tkey = {};
        ok = gen.seckey(&tkey.key, k.alg, k.bits, k.curve, true);
        size_t uids = varied ? 1 + (i * 7) % 5 : k.uids;
        for (size_t u = 0; ok && (u < uids); u++) {
            char text[128];
            snprintf(text, sizeof(text), "user %zu.%zu <user%zu.%zu@example.org>", i, u, i, u);
            pgp_transferable_userid_t *uid = transferable_key_add_userid(&tkey, text);
            vyk_selfsig_cert_info_t    cert = {};
            memcpy(cert.userid, text, strlen(text));
            cert.key_flags = PGP_KF_CERTIFY | PGP_KF_SIGN;
            cert.primary = u == 0;
            ok = uid && transferable_userid_certify(&tkey.key, uid, &tkey.key, PGP_HASH_SHA256, &cert);
            if (ok && varied && (u == 0) && (i % 5 == 0) && (i > from)) {
                vyk_selfsig_cert_info_t third = {};
                memcpy(third.userid, text, strlen(text));
                ok = transferable_userid_certify(&tkey.key, uid, &prev.key, PGP_HASH_SHA256, &third);
            }
        }
        size_t subs = varied && (i % 3 == 0) ? 2 : 1;
        for (size_t s = 0; ok && (s < subs); s++) {
            pgp_transferable_subkey_t sub = {};
            ok = gen.seckey(&sub.subkey, k.sub_alg, k.bits ? 2048 : 0, k.sub_curve, false);
            pgp_transferable_subkey_t *added =
              ok ? list_append_moved(&tkey.subkeys, &sub) : NULL;
            vyk_selfsig_binding_info_t binding = {};
            binding.key_flags = PGP_KF_ENCRYPT;
            ok = added && transferable_subkey_bind(&tkey.key, added, PGP_HASH_SHA256, &binding);
        }
        if (ok) {
            pgp_transferable_key_t pub = {};
            pgp_dest_t             dst = {};
            ok = transferable_key_copy(&pub, &tkey, true) && !init_mem_dest(&dst, NULL, 0) &&
                 !write_pgp_key(&pub, &dst, false);
            if (ok) {
                const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
                out->insert(out->end(), mem, mem + dst.writeb);
            }
            dst_close(&dst, true);
            transferable_key_destroy(&pub);
        }
        transferable_key_destroy(&prev);
        prev = tkey;
    }
    transferable_key_destroy(&prev);
    return ok;
}

// Makes the ring at path unless it is cached there; 4 worker threads.
bool
ensure_ring(const std::string &path, size_t count, key_kind (*kind)(size_t), bool varied)
{
    if (file_exists(path)) {
        return true;
    }
    fprintf(stderr, "making %s (%zu keys), once...\n", path.c_str(), count);
    const size_t                      workers = std::max(4u, std::thread::hardware_concurrency());
    std::vector<std::vector<uint8_t>> parts(workers);
    std::vector<std::thread>          threads;
    std::vector<int>                  oks(workers, 0);
    for (size_t w = 0; w < workers; w++) {
        size_t from = count * w / workers, to = count * (w + 1) / workers;
        threads.emplace_back([=, &parts, &oks]() { oks[w] = make_keys(from, to, kind, varied, &parts[w]); });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::string tmp = path + ".part";
    FILE *      f = fopen(tmp.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = true;
    for (size_t w = 0; w < workers; w++) {
        ok = ok && oks[w] && (fwrite(parts[w].data(), 1, parts[w].size(), f) == parts[w].size());
    }
    ok = !fclose(f) && ok && !rename(tmp.c_str(), path.c_str());
    if (!ok) {
        unlink(tmp.c_str());
    }
    return ok;
}

// Times lookups of a sample of the store's primary keys by fingerprint, key ID and user ID
// (each key found again must be the same object); prints microseconds per lookup of each kind.
void
time_lookups(vyk_key_store_t *store)
{
    std::vector<pgp_key_t *> sample;
    size_t                   count = vyk_key_store_get_key_count(store);
    const size_t             want = 20000;
    size_t                   step = std::max<size_t>(1, count / want);
    for (size_t i = 0; i < count && sample.size() < want; i += step) {
        pgp_key_t *key = vyk_key_store_get_key(store, i);
        if (pgp_key_is_primary_key(key) && pgp_key_get_userid_count(key)) {
            sample.push_back(key);
        }
    }
    std::vector<pgp_key_search_t> by_fpr(sample.size()), by_id(sample.size()), by_uid(sample.size());
    for (size_t i = 0; i < sample.size(); i++) {
        by_fpr[i].type = PGP_KEY_SEARCH_FINGERPRINT;
        by_fpr[i].by.fingerprint = *pgp_key_get_fp(sample[i]);
        by_id[i].type = PGP_KEY_SEARCH_KEYID;
        memcpy(by_id[i].by.keyid, pgp_key_get_keyid(sample[i]), PGP_KEY_ID_SIZE);
        by_uid[i].type = PGP_KEY_SEARCH_USERID;
        snprintf(by_uid[i].by.userid, sizeof(by_uid[i].by.userid), "%s",
                 pgp_key_get_userid(sample[i], 0)->str);
    }
    const char *names[3] = {"fingerprint", "key ID", "user ID"};
    std::vector<pgp_key_search_t> *searches[3] = {&by_fpr, &by_id, &by_uid};
    printf("lookups of %zu keys:", sample.size());
    for (int k = 0; k < 3; k++) {
        size_t wrong = 0;
        auto   start = bench_clock::now();
        for (int round = 0; round < 5; round++) {
            for (size_t i = 0; i < sample.size(); i++) {
                wrong += vyk_key_store_search(store, &(*searches[k])[i], NULL) != sample[i];
            }
        }
        double us = std::chrono::duration<double, std::micro>(bench_clock::now() - start).count() /
                    (5.0 * std::max<size_t>(1, sample.size()));
        printf(" %s %.3f us%s", names[k], us, wrong ? " (WRONG KEYS)" : "");
    }
    printf("\n");
}

// One load in this process: the whole ring into a store, every key validated.
int
load_once(const char *path, size_t threads, bool lookups)
{
    auto             start = bench_clock::now();
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, path);
    if (store) {
        store->validation_threads = threads;
    }
    if (!store || !vyk_key_store_load_from_path(store, NULL)) {
        return 1;
    }
    size_t valid = 0;
    for (list_item *li = list_front(vyk_key_store_get_keys(store)); li; li = list_next(li)) {
        valid += ((pgp_key_t *) li)->valid;
    }
    double secs = std::chrono::duration<double>(bench_clock::now() - start).count();
    printf("%.3f s, %zu keys, %zu valid\n", secs, vyk_key_store_get_key_count(store), valid);
    if (lookups) {
        time_lookups(store);
    }
    vyk_key_store_free(store);
    return 0;
}

struct tool_result {
    double secs;
    double rss_mb;
    bool   ok;
};

tool_result
median_of(const std::vector<run_result> &runs)
{
    std::vector<double> t, m;
    bool                ok = true;
    for (const auto &r : runs) {
        ok = ok && r.ok;
        t.push_back(r.seconds);
        m.push_back(r.maxrss_kb / 1024.0);
    }
    std::sort(t.begin(), t.end());
    std::sort(m.begin(), m.end());
    return {t[t.size() / 2], m[m.size() / 2], ok};
}

// The keyserver rows: load time and peak RSS (a child each run), lookup times, growth.
int
scale_rows(unsigned runs, size_t max_keys)
{
    std::string self = exe_dir() + "/bench_keyring";
    std::string cache = exe_dir() + "/keyring-cache";
    mkdir(cache.c_str(), 0755);
    printf("keyserver rings (Ed25519, one user ID, one Cv25519 subkey), medians of %u runs\n", runs);
    printf("%-9s %9s %9s %9s %9s %9s  %s\n", "certs", "file MiB", "load s", "RSS MiB", "RSS/file",
           "us/cert", "lookups (one run)");
    double prev_secs = 0, prev_rss = 0;
    size_t prev_n = 0;
    for (size_t n = 10000; n <= max_keys; n *= 10) {
        std::string path = cache + "/small-" + std::to_string(n) + ".gpg";
        if (!ensure_ring(path, n, small_kind, false)) {
            fprintf(stderr, "failed to make %s\n", path.c_str());
            return 1;
        }
        std::vector<run_result> res;
        for (unsigned r = 0; r < runs; r++) {
            res.push_back(run_child({self, "--load", path}));
        }
        tool_result t = median_of(res);
        // lookups in one more child, its output shown
        fflush(stdout);
        double mb = file_size(path) / 1048576.0;
        printf("%-9zu %9.1f %9.3f %9.1f %9.2f %9.2f  ", n, mb, t.secs, t.rss_mb, t.rss_mb / mb,
               t.secs * 1e6 / n);
        fflush(stdout);
        pid_t pid = fork();
        if (!pid) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(self.c_str(), self.c_str(), "--load", path.c_str(), "--lookups", (char *) NULL);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (prev_n) {
            printf("          growth x%zu: load time x%.2f, RSS x%.2f\n", n / prev_n, t.secs / prev_secs,
                   t.rss_mb / prev_rss);
        }
        prev_n = n;
        prev_secs = t.secs;
        prev_rss = t.rss_mb;
    }
    return 0;
}

} // namespace

int
main(int argc, char **argv)
{
    unsigned    runs = 3;
    bool        full = false;
    const char *load = NULL;
    size_t      threads = 0;
    bool        lookups = false;
    bool        scale = false;
    size_t      max_keys = 1000000;
    std::string debian;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--load") && (i + 1 < argc)) {
            load = argv[++i];
        } else if (!strncmp(argv[i], "--threads=", 10)) {
            threads = (size_t) atoi(argv[i] + 10);
        } else if (!strncmp(argv[i], "--runs=", 7)) {
            runs = std::max(1, atoi(argv[i] + 7));
        } else if (!strncmp(argv[i], "--debian-keyring=", 17)) {
            debian = argv[i] + 17;
        } else if (!strcmp(argv[i], "--full")) {
            full = true;
        } else if (!strcmp(argv[i], "--lookups")) {
            lookups = true;
        } else if (!strcmp(argv[i], "--scale")) {
            scale = true;
        } else if (!strncmp(argv[i], "--max=", 6)) {
            max_keys = (size_t) atoll(argv[i] + 6);
        }
    }
    if (load) {
        return load_once(load, threads, lookups);
    }
    if (scale) {
        return scale_rows(runs, max_keys);
    }
    std::string self = exe_dir() + "/bench_keyring";
    std::string cache = exe_dir() + "/keyring-cache";
    mkdir(cache.c_str(), 0755);
    std::string ring = cache + "/ring-1000.gpg";
    std::string small = cache + "/ring-2.gpg";
    if (!ensure_ring(ring, 1000, realistic_kind, true) || !ensure_ring(small, 2, realistic_kind, true)) {
        fprintf(stderr, "failed to make the rings in %s\n", cache.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> rings = {{"ring-1000.gpg", ring}};
    if (!debian.empty()) {
        rings.push_back({"debian-keyring.gpg", debian});
    } else {
        // the real-data row: the Debian keyring, fetched into the build tree once
        std::string data = exe_dir() + "/../bench-data";
        std::string path = data + "/debian-keyring.gpg";
        if (!file_exists(path)) {
            fprintf(stderr, "fetching the Debian keyring into %s...\n", data.c_str());
            run_child({std::string(VYK_SOURCE_DIR) + "/scripts/fetch-bench-data.sh", data}, nullptr, true);
        }
        if (file_exists(path)) {
            rings.push_back({"debian-keyring.gpg", path});
        } else {
            printf("debian-keyring.gpg: not available (scripts/fetch-bench-data.sh could not fetch it), "
                   "row skipped\n");
        }
    }

    // one gpg home for all gpg runs; its trust database is made by the first
    char home[] = "/tmp/bench-keyring-XXXXXX";
    if (!mkdtemp(home)) {
        return 1;
    }
    const size_t tools = 4;
    const char * names[tools] = {"vyk load + validate", "vyk, one thread", "sq keyring list", "gpg --list-keys"};
    auto         command = [&](size_t tool, const std::string &path) -> std::vector<std::string> {
        switch (tool) {
        case 0:
            return {self, "--load", path};
        case 1:
            return {self, "--load", path, "--threads=1"};
        case 2:
            return {"sq", "keyring", "list", path};
        default:
            return {"gpg", "--batch", "--no-default-keyring", "--keyring", path, "--list-keys"};
        }
    };
    // each tool's process floor: its peak RSS on a ring of two keys
    run_child(command(3, small), home); // makes gpg's trust database before anything is measured
    tool_result floors[tools];
    for (size_t t = 0; t < tools; t++) {
        std::vector<run_result> res;
        for (unsigned r = 0; r < runs; r++) {
            res.push_back(run_child(command(t, small), t == 3 ? home : nullptr));
        }
        floors[t] = median_of(res);
    }
    printf("keyring load + validate, medians of %u runs, %u hardware threads; floor = peak RSS of the\n"
           "same program on a ring of 2 keys\n",
           runs, std::thread::hardware_concurrency());
    for (const auto &named : rings) {
        std::vector<run_result> res[tools];
        for (unsigned r = 0; r < runs; r++) {
            for (size_t t = 0; t < tools; t++) {
                res[t].push_back(run_child(command(t, named.second), t == 3 ? home : nullptr));
            }
        }
        double mb = file_size(named.second) / 1048576.0;
        printf("\n%s: %.1f MiB\n", named.first.c_str(), mb);
        printf("%-22s %8s %8s %10s %9s %9s %17s\n", "", "time s", "RSS MiB", "time/ours", "RSS/file", "floor MiB",
               "(RSS-floor)/file");
        tool_result ours = median_of(res[0]);
        for (size_t t = 0; t < tools; t++) {
            tool_result m = median_of(res[t]);
            if (!m.ok) {
                printf("%-22s failed or missing\n", names[t]);
                continue;
            }
            printf("%-22s %8.3f %8.1f %10.2f %9.2f %9.1f %17.2f\n", names[t], m.secs, m.rss_mb, m.secs / ours.secs,
                   m.rss_mb / mb, floors[t].ok ? floors[t].rss_mb : 0.0,
                   floors[t].ok ? (m.rss_mb - floors[t].rss_mb) / mb : 0.0);
        }
    }
    run_child({"gpgconf", "--homedir", home, "--kill", "all"});
    run_child({"rm", "-rf", home});

    printf("\nper-key load + validate time (Ed25519 + Cv25519 subkey, two user IDs), beside sq keyring list\n");
    printf("%-10s %9s %12s %9s %12s %12s %10s\n", "keys", "time s", "us per key", "RSS MB", "1 thread s", "sq s",
           "sq/ours");
    std::vector<size_t> sizes = {1000, 10000};
    if (full) {
        sizes.push_back(100000);
    }
    for (size_t n : sizes) {
        std::string path = cache + "/ed-" + std::to_string(n) + ".gpg";
        if (!ensure_ring(path, n, ed_kind, false)) {
            fprintf(stderr, "failed to make %s\n", path.c_str());
            return 1;
        }
        std::vector<run_result> res, res1, sqres;
        for (unsigned r = 0; r < runs; r++) {
            res.push_back(run_child({self, "--load", path}));
            res1.push_back(run_child({self, "--load", path, "--threads=1"}));
            sqres.push_back(run_child({"sq", "keyring", "list", path}));
        }
        tool_result t = median_of(res), t1 = median_of(res1), q = median_of(sqres);
        printf("%-10zu %9.3f %12.1f %9.1f %12.3f %12.3f %10.2f%s\n", n, t.secs, t.secs * 1e6 / n, t.rss_mb, t1.secs,
               q.ok ? q.secs : 0.0, q.ok ? q.secs / t.secs : 0.0, t.ok && t1.ok ? "" : " (failed)");
    }
    return 0;
}

// Message writing through the exported operations, beside the peers in the same run:
//   encrypt to a Cv25519 key, AES-256, no compression, beside gpg --encrypt -z 0;
//   sign with Ed25519 beside gpg --sign -z 0, and verify that message beside gpg --verify;
//   AEAD EAX and OCB encryption to a password beside `botan speed` for the mode and OpenPGP.js.
// Each case runs in a child process (its peak RSS is the child's own), several times; the
// median time is printed. Input is a generated file; outputs go to a null output.
//
// Usage: bench_message_write [MiB] [AEAD MiB] [runs] [cases]   (defaults 1024, 256, 3, all)
// cases: a comma-separated choice of encrypt, sign, aead (sign includes verify), and file (encrypt
// into a file rather than a null output, beside gpg writing a file; not run by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "vyk/vyk.h"

namespace {

std::string g_data = VYK_BENCH_DATA_DIR;

struct Timing {
    double seconds = -1;
    long   rss_kb = 0;
};

// Runs fn in a child; the child's wall time and peak RSS.
template <typename F>
Timing
in_child(F fn)
{
    Timing res;
    auto   start = std::chrono::steady_clock::now();
    pid_t  pid = fork();
    if (!pid) {
        _exit(fn() ? 0 : 1);
    }
    int           status = 0;
    struct rusage ru = {};
    wait4(pid, &status, 0, &ru);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status) && !WEXITSTATUS(status)) {
        res.seconds = secs;
        res.rss_kb = ru.ru_maxrss;
    }
    return res;
}

Timing
median(std::vector<Timing> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Timing &a, const Timing &b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

// Runs ours and the peer's turn about (a change of load on a shared machine then hits both
// alike); the medians of each. Without a peer only ours runs.
template <typename F, typename G>
void
measure_pair(int runs, F ours, G peer, bool have_peer, Timing &t, Timing &pt)
{
    std::vector<Timing> a, b;
    for (int i = 0; i < runs; i++) {
        a.push_back(in_child(ours));
        if (a.back().seconds < 0) {
            break;
        }
        if (have_peer) {
            b.push_back(in_child(peer));
            if (b.back().seconds < 0) {
                have_peer = false;
            }
        }
    }
    t = a.back().seconds < 0 ? a.back() : median(a);
    pt = (!have_peer || b.empty()) ? Timing() : median(b);
}

bool
password_cb(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char buf[], size_t len)
{
    // the fixture keys' password
    snprintf(buf, len, "password");
    return true;
}

// A context with the ed25519 fixture key and its password callback.
vyk_ffi_t
fixture_ffi()
{
    vyk_ffi_t   ffi = NULL;
    vyk_input_t in = NULL;
    vyk_ffi_create(&ffi, "GPG", "GPG");
    vyk_ffi_set_pass_provider(ffi, password_cb, NULL);
    vyk_input_from_path(&in, (g_data + "/gpg/ed25519-sec.gpg").c_str());
    vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
    vyk_input_destroy(in);
    return ffi;
}

const char *kUid = "ed25519 <ed25519@example.org>";

// 0: encrypt to the key; 1: sign; 2: verify; 3/4: AEAD EAX/OCB to a password.
bool
vyk_run(int what, const std::string &in, const std::string &out)
{
    vyk_ffi_t        ffi = fixture_ffi();
    vyk_key_handle_t key = NULL;
    vyk_input_t      input = NULL;
    vyk_output_t     output = NULL;
    vyk_locate_key(ffi, "userid", kUid, &key);
    vyk_input_from_path(&input, in.c_str());
    if (out.empty()) {
        vyk_output_to_null(&output);
    } else {
        vyk_output_to_path(&output, out.c_str());
    }
    vyk_result_t ret = VYK_ERROR_GENERIC;
    if (what == 1) {
        vyk_op_sign_t op = NULL;
        vyk_op_sign_create(&op, ffi, input, output);
        vyk_op_sign_add_signature(op, key, NULL);
        ret = vyk_op_sign_execute(op);
        vyk_op_sign_destroy(op);
    } else if (what == 2) {
        vyk_op_verify_t op = NULL;
        vyk_op_verify_create(&op, ffi, input, output);
        ret = vyk_op_verify_execute(op);
        vyk_op_verify_destroy(op);
    } else {
        vyk_op_encrypt_t op = NULL;
        vyk_op_encrypt_create(&op, ffi, input, output);
        vyk_op_encrypt_set_cipher(op, "AES256");
        if (what == 0) {
            vyk_op_encrypt_add_recipient(op, key);
        } else {
            vyk_op_encrypt_add_password(op, "bench", "SHA256", 1024, "AES256");
            vyk_op_encrypt_set_aead(op, what == 3 ? "EAX" : "OCB");
            vyk_op_encrypt_set_aead_bits(op, 12);
        }
        ret = vyk_op_encrypt_execute(op);
        vyk_op_encrypt_destroy(op);
    }
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
    return ret == VYK_SUCCESS;
}

bool
shell(const std::string &cmd)
{
    return system(cmd.c_str()) == 0;
}

// Rate of `botan speed` for a mode, MiB/s, or 0.
double
botan_rate(const char *mode)
{
    std::string cmd = std::string("botan speed --msec=1000 --buf-size=32768 ") + mode + " 2>/dev/null";
    FILE *      p = popen(cmd.c_str(), "r");
    if (!p) {
        return 0;
    }
    char   line[512];
    double rate = 0;
    while (fgets(line, sizeof(line), p)) {
        const char *at = strstr(line, "encrypt buffer size");
        const char *colon = at ? strstr(at, ": ") : NULL;
        if (colon) {
            rate = atof(colon + 2);
        }
    }
    pclose(p);
    return rate;
}

void
report(const char *name, double mib, const Timing &t, const Timing &peer, const char *peer_name)
{
    if (t.seconds < 0) {
        printf("%-28s failed\n", name);
        return;
    }
    printf("%-28s %8.3f s %8.1f MiB/s  peak RSS %6.1f MB", name, t.seconds, mib / t.seconds,
           t.rss_kb / 1024.0);
    if (peer.seconds > 0) {
        printf("   %s %8.3f s  ratio %.2f", peer_name, peer.seconds, t.seconds / peer.seconds);
    }
    printf("\n");
}

} // namespace

int
main(int argc, char **argv)
{
    size_t mib = argc > 1 ? strtoul(argv[1], NULL, 10) : 1024;
    size_t aead_mib = argc > 2 ? strtoul(argv[2], NULL, 10) : 256;
    int    runs = argc > 3 ? atoi(argv[3]) : 3;
    std::string cases = argc > 4 ? argv[4] : "encrypt,sign,aead";
    auto        wanted = [&](const char *name) {
        return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
    };

    char tmpl[] = "/tmp/bench-msg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    std::string big = dir + "/data", small = dir + "/aead", signed_msg = dir + "/signed.gpg";
    std::string home = dir + "/gnupg";
    // pseudo-random content (incompressible, as real payloads of this size tend to be)
    if (wanted("encrypt") || wanted("sign") || wanted("file")) {
        shell("head -c " + std::to_string(mib) + "M /dev/urandom > " + big);
    }
    if (wanted("aead")) {
        shell("head -c " + std::to_string(aead_mib) + "M /dev/urandom > " + small);
    }
    shell("mkdir -m 700 " + home);
    std::string G = "gpg --homedir " + home +
                    " --batch --no-tty --pinentry-mode loopback --passphrase password --trust-model always";
    bool have_gpg = shell(G + " --import " + g_data + "/gpg/ed25519-sec.gpg 2>/dev/null");
    std::string uid = std::string("'") + kUid + "'";

    printf("input %zu MiB (AEAD %zu MiB), median of %d runs\n", mib, aead_mib, runs);
    Timing none;
    Timing enc, genc;
    if (wanted("encrypt")) {
        measure_pair(
          runs, [&] { return vyk_run(0, big, ""); },
          [&] {
              return shell(G + " -z 0 --cipher-algo AES256 -r " + uid + " -o /dev/null --encrypt " + big +
                           " 2>/dev/null");
          },
          have_gpg, enc, genc);
        report("encrypt cv25519 AES-256", (double) mib, enc, genc, "gpg");
    }
    if (wanted("file")) {
        Timing      fenc, gfenc;
        std::string out = dir + "/enc.gpg";
        measure_pair(
          runs, [&] { return vyk_run(0, big, out); },
          [&] {
              return shell(G + " --yes -z 0 --cipher-algo AES256 -r " + uid + " -o " + out + " --encrypt " +
                           big + " 2>/dev/null");
          },
          have_gpg, fenc, gfenc);
        report("encrypt to a file", (double) mib, fenc, gfenc, "gpg");
        shell("rm -f " + out);
    }

    if (wanted("sign")) {
        Timing sign, gsign, verify, gverify;
        measure_pair(
          runs, [&] { return vyk_run(1, big, signed_msg + ".vyk"); },
          [&] {
              return shell(G + " --yes -z 0 -u " + uid + " -o " + signed_msg + " --sign " + big +
                           " 2>/dev/null");
          },
          have_gpg, sign, gsign);
        report("sign ed25519", (double) mib, sign, gsign, "gpg");
        measure_pair(
          runs, [&] { return vyk_run(2, signed_msg + ".vyk", ""); },
          [&] { return shell(G + " -o /dev/null --verify " + signed_msg + ".vyk 2>/dev/null"); },
          have_gpg, verify, gverify);
        report("verify ed25519", (double) mib, verify, gverify, "gpg");
    }

    std::string js = std::string(VYK_BENCH_SOURCE_DIR) + "/tests/support/openpgp-peer.js";
    std::string jsmod = std::string(VYK_BENCH_BINARY_DIR) + "/peers/node_modules/openpgp";
    bool        have_js = shell("test -d " + jsmod + " && command -v node >/dev/null");
    const char *modes[] = {"EAX", "OCB"};
    for (int m = 0; wanted("aead") && m < 2; m++) {
        Timing t, jt;
        measure_pair(
          runs, [&] { return vyk_run(3 + m, small, ""); },
          [&] {
              return shell("node " + js + " " + jsmod + " encrypt " + small +
                           " /dev/null password=bench aead=" + (m ? "ocb" : "eax") + " chunk=12 2>/dev/null");
          },
          have_js, t, jt);
        std::string name = std::string("AEAD ") + modes[m] + " AES-256 encrypt";
        report(name.c_str(), (double) aead_mib, t, jt, "OpenPGP.js");
        double rate = botan_rate(m ? "AES-256/OCB" : "AES-256/EAX");
        if (rate > 0 && t.seconds > 0) {
            printf("%-28s botan speed %.1f MiB/s, ours/botan %.2f\n", "", rate, (aead_mib / t.seconds) / rate);
        }
        // OpenPGP.js reads what we wrote, once (it is slow); the plaintext must come back
        std::string enc = dir + "/aead.pgp", back = dir + "/aead.out";
        if (have_js && in_child([&] { return vyk_run(3 + m, small, enc); }).seconds > 0) {
            Timing jd = in_child([&] {
                return shell("node --max-old-space-size=4096 " + js + " " + jsmod + " decrypt " + enc + " " +
                             back + " password=bench 2>/dev/null");
            });
            if (jd.seconds > 0 && !shell("cmp -s " + back + " " + small)) {
                jd.seconds = -1;
            }
            std::string dname = std::string("OpenPGP.js decrypt of ") + modes[m];
            report(dname.c_str(), (double) aead_mib, jd, none, "");
            shell("rm -f " + enc + " " + back);
        }
    }
    shell("gpgconf --homedir " + home + " --kill all >/dev/null 2>&1; rm -rf " + dir);
    return 0;
}

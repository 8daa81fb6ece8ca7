// Decryption speed and peak memory of the message reader beside gpg: a message gpg encrypted
// to a Cv25519 key with AES-256 and no compression, and OpenPGP.js AEAD (EAX, OCB) password
// messages beside `botan speed` for the mode. Each figure is the median of several runs made
// in the same session; every run is a fresh process measured by /usr/bin/time.
//
// Usage: bench_message [gpg MiB (1024)] [AEAD MiB (256)] [runs (3)]
//        bench_message --decrypt MESSAGE KEYFILE [OUTPUT]   (one decryption, as a child)
// Needs gpg, /usr/bin/time, node with openpgp@5 under build/peers (or $VYK_PEERS_DIR), botan.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>
#include <sys/stat.h>

#include "packet/stream.h"
#include "message/op-context.h"
#include "message/reader.h"
#include "keystore/key-store.h"
#include "key/key-provider.h"
#include "key/pass-provider.h"
#include "crypto/rng.h"
#include "keystore/key-store-file.h"

namespace {

// This one password is used for the secret key in the fixture file, gpg's --passphrase option, and
// the AEAD messages the script encrypts. The script spells it out itself, so a change here must be
// made there and in the gpg options too.
const char *kPassword = "password";

std::string
source_dir()
{
    return VYK_SOURCE_DIR;
}

bool
dest_provider(pgp_parse_handler_t *handler, pgp_dest_t **dst, bool *closedst, const char *)
{
    *dst = (pgp_dest_t *) handler->param;
    *closedst = false;
    // With closedst false, the destination stays with decrypt(), which passed it in through
    // handler->param and finishes and closes it after parsing. The same destination is handed out
    // at each call.
    return true;
}

// Child mode: decrypts msg with the keys of keyfile into a null destination, or into outpath
// the way the library's file outputs write (a temporary file, synced and renamed; a device such
// as /dev/null written directly), so that it compares with a program writing the same output.
int
decrypt(const char *msg, const char *keyfile, const char *outpath)
{
    rng_t rng;
    if (!rng_init(&rng, RNG_DRBG)) {
        return 2;
    }
    // The key source is closed once the store is loaded, while the store must outlive
    // process_pgp_source, because the key provider below holds a pointer to it.
    vyk_key_store_t *store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    pgp_source_t     ksrc = {};
    if (!store || init_file_src(&ksrc, keyfile) || !vyk_key_store_load_from_src(store, &ksrc, NULL)) {
        fprintf(stderr, "cannot load %s\n", keyfile);
        return 2;
    }
    src_close(&ksrc);
    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, &rng);
    pgp_key_provider_t      kp = {vyk_key_provider_store, store};
    pgp_password_provider_t pp = {vyk_password_provider_string, (void *) kPassword};
    pgp_dest_t              out = {};
    struct stat st;
    // A path that doesn't exist yet fails stat and so counts as an ordinary file. Only an existing
    // non-regular target, such as /dev/null, gets the streaming flag.
    if (outpath && !stat(outpath, &st) && !S_ISREG(st.st_mode)) {
        // a device is written as the data comes, as vyk does for standard output
        ctx.flags |= VYK_CTX_STREAM_PAST_HOLDBACK;
    }
    if (!outpath) {
        init_null_dest(&out);
    } else if (init_tmpfile_dest(&out, outpath, true)) {
        fprintf(stderr, "cannot write %s\n", outpath);
        return 2;
    }
    pgp_parse_handler_t handler = {};
    handler.key_provider = &kp;
    handler.password_provider = &pp;
    handler.dest_provider = dest_provider;
    handler.ctx = &ctx;
    handler.param = &out;
    pgp_source_t src = {};
    if (init_file_src(&src, msg)) {
        return 2;
    }
    vyk_result_t ret = process_pgp_source(&handler, &src);
    // Finishing can fail as well, so its result replaces ret and decides both the flag given to
    // dst_close and the exit code. It is skipped when processing failed.
    if (!ret) {
        ret = dst_finish(&out);
    }
    fprintf(stderr, "%zu bytes\n", out.writeb);
    src_close(&src);
    dst_close(&out, ret != VYK_SUCCESS);
    vyk_ctx_free(&ctx);
    vyk_key_store_free(store);
    rng_destroy(&rng);
    // Exit code 1 means the decryption or its output failed, and the 2 returned above means that
    // the setup failed. timed() treats both as a failed run.
    return ret ? 1 : 0;
}

// Returns the raw status from system(), so zero is success and callers test for non-zero. This is
// the reverse of the bool helpers here.
int
sh(const std::string &cmd)
{
    return system(cmd.c_str());
}

// One measured process: elapsed seconds and peak resident size in KiB, the two values that time
// prints for %e and %M.
struct run_t {
    double secs;
    long   kib;
};

// Runs cmd under /usr/bin/time; false when it failed.
bool
timed(const std::string &cmd, run_t *res, const std::string &dir)
{
    std::string tf = dir + "/time.txt";
    // The redirections cover the output of the command, while time writes its own figures to the
    // file given with -o. time passes on the exit status of the command, so a failed run returns
    // before the file is parsed.
    if (sh("/usr/bin/time -f '%e %M' -o " + tf + " " + cmd + " >/dev/null 2>&1")) {
        return false;
    }
    FILE *f = fopen(tf.c_str(), "r");
    if (!f) {
        return false;
    }
    bool ok = fscanf(f, "%lf %ld", &res->secs, &res->kib) == 2;
    fclose(f);
    return ok;
}

run_t
median(std::vector<run_t> runs)
{
    std::sort(runs.begin(), runs.end(), [](const run_t &a, const run_t &b) { return a.secs < b.secs; });
    run_t m = runs[runs.size() / 2];
    long  kib = 0;
    for (auto &r : runs) {
        kib = std::max(kib, r.kib);
    }
    m.kib = kib;
    return m;
}

// Writes mib blocks of 1 MiB from a fixed-seed xorshift generator, so the content is the same in
// every session and doesn't compress within a block. Only the first byte changes from block to
// block, which keeps generation cheap.
void
make_plain(const std::string &path, size_t mib)
{
    std::vector<uint8_t> block(1 << 20);
    // The state must start non-zero: xorshift maps zero to zero, and the whole block would then be
    // zeros.
    uint64_t             x = 0x9E3779B97F4A7C15ULL;
    for (auto &b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = (uint8_t)(x >> 24);
    }
    FILE *f = fopen(path.c_str(), "wb");
    for (size_t i = 0; i < mib; i++) {
        block[0] = (uint8_t) i;
        fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
}

// botan speed for the mode's decryption, in MiB/s (0 when unknown).
double
botan_speed(const char *mode)
{
    std::string cmd = std::string("botan speed --msec=1500 --buf-size=32768 ") + mode + " 2>/dev/null";
    FILE *      p = popen(cmd.c_str(), "r");
    if (!p) {
        return 0;
    }
    char   line[512];
    double res = 0;
    while (fgets(line, sizeof(line), p)) {
        const char *d = strstr(line, "decrypt");
        const char *c = strstr(line, "MiB/sec");
        if (d && c) {
            // "... decrypt buffer size 32768 bytes: 1234.567 MiB/sec ..."
            const char *colon = strstr(line, ": ");
            if (colon) {
                // Skips the colon and the space, so the sample line above yields 1234.567. A later
                // matching line replaces an earlier one.
                res = atof(colon + 2);
            }
        }
    }
    pclose(p);
    return res;
}

// Run by node with the openpgp module path, the plaintext path and an output directory. It writes
// eax.pgp and ocb.pgp, the names the loop in main builds from its mode. Chunk size byte 12 means
// 2^(12+6) bytes, or 256 KiB, and S2K count byte 0 is the smallest count, 1024 bytes, so key
// derivation hardly weighs on the timing.
const char *kJs = R"JS(
const openpgp = require(process.argv[2]);
const fs = require('fs');
const data = fs.readFileSync(process.argv[3]);
(async () => {
  for (const aead of ['eax', 'ocb']) {
    const enc = await openpgp.encrypt({ message: await openpgp.createMessage({ binary: data }),
      passwords: ['password'], format: 'binary',
      config: { aeadProtect: true, aeadChunkSizeByte: 12, s2kIterationCountByte: 0,
                preferredAEADAlgorithm: openpgp.enums.aead[aead] } });
    fs.writeFileSync(process.argv[4] + '/' + aead + '.pgp', enc);
  }
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

} // namespace

int
main(int argc, char **argv)
{
    // A benchmark call with all three sizes also has argc 4, so the first argument must be
    // compared as well. This branch is the child that timed() starts.
    if (((argc == 4) || (argc == 5)) && !strcmp(argv[1], "--decrypt")) {
        return decrypt(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
    }
    // A size of 0 skips the corresponding section, since both sections test their size first.
    size_t gpg_mib = argc > 1 ? (size_t) atol(argv[1]) : 1024;
    size_t aead_mib = argc > 2 ? (size_t) atol(argv[2]) : 256;
    int    runs = argc > 3 ? atoi(argv[3]) : 3;
    char   tmpl[] = "/tmp/bench_message.XXXXXX";
    if (!mkdtemp(tmpl)) {
        return 1;
    }
    std::string dir = tmpl;
    std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    char        selfpath[4096];
    // readlink doesn't terminate the string, so one byte is held back for the zero stored below.
    // The resolved path lets the shell start this same program as the child.
    ssize_t     sl = readlink(self.c_str(), selfpath, sizeof(selfpath) - 1);
    if (sl <= 0) {
        return 1;
    }
    selfpath[sl] = 0;
    std::string key = source_dir() + "/tests/data/gpg/ed25519-sec.gpg";
    // The temporary directory doubles as gpg's home, which keeps the user's keyring out of the
    // run. Loopback pinentry with a passphrase avoids prompts, and trust-model always lets gpg
    // encrypt to the freshly imported key.
    std::string gpg = "gpg --homedir " + dir + " --batch --yes --no-tty --pinentry-mode loopback "
                      "--passphrase password --trust-model always";

    printf("message decryption, %d runs each, medians; peak RSS is the largest of the runs\n", runs);
    if (gpg_mib) {
        make_plain(dir + "/plain", gpg_mib);
        if (sh(gpg + " --import " + key + " 2>/dev/null") ||
            sh(gpg + " -r ed25519 --cipher-algo AES256 --compress-algo none -o " + dir +
               "/msg.gpg -e " + dir + "/plain 2>/dev/null")) {
            fprintf(stderr, "gpg failed\n");
            return 1;
        }
        unlink((dir + "/plain").c_str());
        std::vector<run_t> ours, theirs;
        // The two programs take turns, so a change in machine load during the session falls on
        // both.
        for (int i = 0; i < runs; i++) {
            run_t r;
            if (!timed(std::string(selfpath) + " --decrypt " + dir + "/msg.gpg " + key, &r, dir)) {
                fprintf(stderr, "decryption failed\n");
                return 1;
            }
            ours.push_back(r);
            if (!timed(gpg + " -o /dev/null --decrypt " + dir + "/msg.gpg", &r, dir)) {
                fprintf(stderr, "gpg decryption failed\n");
                return 1;
            }
            theirs.push_back(r);
        }
        run_t o = median(ours), t = median(theirs);
        printf("gpg-encrypted, Cv25519, AES-256, %zu MiB:\n", gpg_mib);
        printf("  vyk  %7.2f s %8.1f MiB/s  peak RSS %6.1f MiB\n", o.secs, gpg_mib / o.secs, o.kib / 1024.0);
        printf("  gpg  %7.2f s %8.1f MiB/s  peak RSS %6.1f MiB\n", t.secs, gpg_mib / t.secs, t.kib / 1024.0);
        printf("  time ratio vyk/gpg %.2f, RSS ratio %.2f\n", o.secs / t.secs, (double) o.kib / t.kib);
    }
    std::string peers = getenv("VYK_PEERS_DIR") ? getenv("VYK_PEERS_DIR") : source_dir() + "/build/peers";
    if (aead_mib) {
        FILE *f = fopen((dir + "/make.js").c_str(), "w");
        fputs(kJs, f);
        fclose(f);
        make_plain(dir + "/plain", aead_mib);
        if (sh("node --max-old-space-size=4096 " + dir + "/make.js " + peers + "/node_modules/openpgp " +
               dir + "/plain " + dir)) {
            fprintf(stderr, "OpenPGP.js failed\n");
            return 1;
        }
        unlink((dir + "/plain").c_str());
        for (const char *mode : {"eax", "ocb"}) {
            std::vector<run_t> ours;
            for (int i = 0; i < runs; i++) {
                run_t r;
                if (!timed(std::string(selfpath) + " --decrypt " + dir + "/" + mode + ".pgp " + key, &r, dir)) {
                    fprintf(stderr, "AEAD decryption failed\n");
                    return 1;
                }
                ours.push_back(r);
            }
            run_t  o = median(ours);
            double botan = botan_speed(!strcmp(mode, "eax") ? "AES-256/EAX" : "AES-256/OCB");
            printf("OpenPGP.js AEAD %s, AES-256, 256 KiB chunks, %zu MiB:\n", mode, aead_mib);
            // A botan rate of 0 means unknown, and the ratio is then printed as 0 instead of
            // dividing by it.
            printf("  vyk  %7.2f s %8.1f MiB/s  peak RSS %6.1f MiB; botan speed %.1f MiB/s, ratio %.2f\n",
                   o.secs, aead_mib / o.secs, o.kib / 1024.0, botan, botan > 0 ? aead_mib / o.secs / botan : 0);
            // OpenPGP.js reading its own message, once (it is slow)
            run_t js;
            // A failure here only leaves out this line; the figures already printed stand.
            if (timed("node --max-old-space-size=4096 " + source_dir() + "/tests/support/openpgp-peer.js " +
                        peers + "/node_modules/openpgp decrypt " + dir + "/" + mode + ".pgp /dev/null password=" +
                        kPassword,
                      &js, dir)) {
                printf("  OpenPGP.js decrypt %7.2f s %8.1f MiB/s  peak RSS %6.1f MiB; vyk/OpenPGP.js time %.3f\n",
                       js.secs, aead_mib / js.secs, js.kib / 1024.0, o.secs / js.secs);
            }
        }
    }
    // gpg may have started an agent for this home directory, so it is stopped before the directory
    // is removed.
    sh("gpgconf --homedir " + dir + " --kill all >/dev/null 2>&1");
    sh("rm -rf " + dir);
    return 0;
}

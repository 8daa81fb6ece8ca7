// Many small operations in one process: signing and verifying a 1 KB message through the
// exported operations (vyk_op_sign_* / vyk_op_verify_*), beside Botan's primitive on a kept key
// and operation object, timed in the same run through Botan's C interface.
//
//   bench_small_ops [--ops=N] [--runs=N] [--case=NAME]
//
// Cases: ed25519-sign, ed25519-verify, rsa-sign, rsa-verify (all by default). Each run times
// N operations of ours, then N of Botan's (turn about, so a change of load hits both alike);
// the medians of the runs and their ratio are printed. The keys are the gpg fixture keys,
// unlocked once, as an application signing many messages would keep them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "vyk/vyk.h"

namespace {

// A steady clock never steps backwards, so a change of the system time during a run can't distort
// an interval.
typedef std::chrono::steady_clock bench_clock;

// The path is fixed at build time by VYK_SOURCE_DIR, so the benchmark needs the source tree's test
// data at that place when it runs.
const std::string kData = std::string(VYK_SOURCE_DIR) + "/tests/data/gpg/";

// A context holding one fixture key with all its secret keys unlocked.
struct fixture_t {
    vyk_ffi_t        ffi = NULL;
    vyk_key_handle_t key = NULL;

    // Works on the first key the fingerprint iterator yields, then unlocks it and those of its
    // subkeys that report a secret part. A failure returns false and leaves the handles made so
    // far to the destructor, so an object whose load failed must not be used for signing or
    // verifying.
    bool
    load(const char *name)
    {
        vyk_input_t in = NULL;
        if (vyk_ffi_create(&ffi, "GPG", "GPG") ||
            vyk_input_from_path(&in, (kData + name + "-sec.gpg").c_str())) {
            return false;
        }
        vyk_result_t ret = vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        vyk_input_destroy(in);
        vyk_identifier_iterator_t it = NULL;
        const char *              fpr = NULL;
        if (ret || vyk_identifier_iterator_create(ffi, &it, "fingerprint") ||
            vyk_identifier_iterator_next(it, &fpr) || !fpr ||
            vyk_locate_key(ffi, "fingerprint", fpr, &key)) {
            vyk_identifier_iterator_destroy(it);
            return false;
        }
        // The iterator is kept until the key is located, because fpr was obtained from it.
        vyk_identifier_iterator_destroy(it);
        if (vyk_key_unlock(key, "password")) {
            return false;
        }
        size_t count = 0;
        vyk_key_get_subkey_count(key, &count);
        for (size_t i = 0; i < count; i++) {
            vyk_key_handle_t sub = NULL;
            if (vyk_key_get_subkey_at(key, i, &sub)) {
                return false;
            }
            bool secret = false;
            vyk_key_have_secret(sub, &secret);
            // A subkey without secret material has nothing to unlock and counts as success, so it
            // doesn't fail the whole load.
            vyk_result_t r = secret ? vyk_key_unlock(sub, "password") : VYK_SUCCESS;
            vyk_key_handle_destroy(sub);
            if (r) {
                return false;
            }
        }
        return true;
    }

    // The key handle goes before the context it was located in. This also runs after a partial
    // load, with handles that are still NULL.
    ~fixture_t()
    {
        vyk_key_handle_destroy(key);
        vyk_ffi_destroy(ffi);
    }
};

// One signed message of msg by the fixture's key, uncompressed; empty on failure.
std::vector<uint8_t>
vyk_sign(fixture_t &fx, const std::vector<uint8_t> &msg)
{
    vyk_input_t          in = NULL;
    vyk_output_t         out = NULL;
    vyk_op_sign_t        op = NULL;
    std::vector<uint8_t> res;
    // Calls return zero on success, so the chain stops at the first failure and the later handles
    // stay NULL. The objects are built anew for each message, and that cost is part of the
    // measured time.
    if (!vyk_input_from_memory(&in, msg.data(), msg.size(), false) &&
        !vyk_output_to_memory(&out, 0) && !vyk_op_sign_create(&op, fx.ffi, in, out) &&
        !vyk_op_sign_set_compression(op, "Uncompressed", 0) &&
        !vyk_op_sign_add_signature(op, fx.key, NULL) && !vyk_op_sign_execute(op)) {
        uint8_t *buf = NULL;
        size_t   len = 0;
        if (!vyk_output_memory_get_buf(out, &buf, &len, false)) {
            // The bytes are copied into res here, before the output that supplied buf is destroyed
            // below.
            res.assign(buf, buf + len);
        }
    }
    vyk_op_sign_destroy(op);
    vyk_output_destroy(out);
    vyk_input_destroy(in);
    return res;
}

// Whether the signed message verifies with the fixture's context.
bool
vyk_verify(fixture_t &fx, const std::vector<uint8_t> &signed_msg)
{
    vyk_input_t     in = NULL;
    vyk_output_t    out = NULL;
    vyk_op_verify_t op = NULL;
    bool            res = false;
    if (!vyk_input_from_memory(&in, signed_msg.data(), signed_msg.size(), false) &&
        !vyk_output_to_null(&out) && !vyk_op_verify_create(&op, fx.ffi, in, out) &&
        !vyk_op_verify_execute(op)) {
        size_t                    count = 0;
        vyk_op_verify_signature_t sig = NULL;
        // Successful execution isn't enough: there must be exactly one signature and its own
        // status must be success. The count is tested first, so index 0 is only asked for when it
        // exists.
        res = !vyk_op_verify_get_signature_count(op, &count) && count == 1 &&
              !vyk_op_verify_get_signature_at(op, 0, &sig) &&
              vyk_op_verify_signature_get_status(sig) == VYK_SUCCESS;
    }
    vyk_op_verify_destroy(op);
    vyk_output_destroy(out);
    vyk_input_destroy(in);
    return res;
}

// Botan's primitive on a key made once, with kept signing and verifying operations.
struct botan_prim_t {
    botan_rng_t          rng = NULL;
    botan_privkey_t      priv = NULL;
    botan_pubkey_t       pub = NULL;
    botan_pk_op_sign_t   signer = NULL;
    botan_pk_op_verify_t verifier = NULL;
    // Left by the last successful sign() and read by verify(), so sign() must run first.
    std::vector<uint8_t> sig;

    bool
    init(const char *alg, const char *param, const char *padding)
    {
        return !botan_rng_init(&rng, "user") && !botan_privkey_create(&priv, alg, param, rng) &&
               !botan_privkey_export_pubkey(&pub, priv) &&
               !botan_pk_op_sign_create(&signer, priv, padding, 0) &&
               !botan_pk_op_verify_create(&verifier, pub, padding, 0);
    }

    bool
    sign(const std::vector<uint8_t> &msg)
    {
        size_t len = 0;
        if (botan_pk_op_sign_output_length(signer, &len)) {
            return false;
        }
        // The reported length is an upper bound. The buffer is sized to it, finish replaces len
        // with the length really written, and the second resize trims the rest so that verify()
        // passes the exact signature.
        sig.resize(len);
        if (botan_pk_op_sign_update(signer, msg.data(), msg.size()) ||
            botan_pk_op_sign_finish(signer, rng, sig.data(), &len)) {
            return false;
        }
        sig.resize(len);
        return true;
    }

    bool
    verify(const std::vector<uint8_t> &msg)
    {
        // Finish returns zero only for a valid signature, so a mismatch and an error both give
        // false. Finishing also readies the kept operation for the next message.
        return !botan_pk_op_verify_update(verifier, msg.data(), msg.size()) &&
               !botan_pk_op_verify_finish(verifier, sig.data(), sig.size());
    }

    ~botan_prim_t()
    {
        // The operations are released before the keys they were created from.
        botan_pk_op_sign_destroy(signer);
        botan_pk_op_verify_destroy(verifier);
        botan_pubkey_destroy(pub);
        botan_privkey_destroy(priv);
        botan_rng_destroy(rng);
    }
};

// Milliseconds per operation over ops calls; negative on a failure.
double
per_op(size_t ops, const std::function<bool()> &op)
{
    auto start = bench_clock::now();
    for (size_t i = 0; i < ops; i++) {
        if (!op()) {
            return -1;
        }
    }
    // For example, 2000 calls in 500 ms give 0.25. The count must not be zero, which main ensures
    // by falling back to the case's default.
    return std::chrono::duration<double, std::milli>(bench_clock::now() - start).count() / ops;
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty. Five
// runs give the third smallest value; an even count gives the upper of the middle two, so four
// runs also give the third.
double
median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct case_t {
    const char *name;
    const char *fixture;
    const char *botan_alg, *botan_param, *botan_padding;
    bool        sign;
    size_t      ops; // default operations per run
    // Highest ratio aimed at, ours to Botan's; it is only printed and doesn't affect the exit
    // status.
    double      goal;
};

} // namespace

int
main(int argc, char **argv)
{
    // Zero means each case uses its own default; --ops=0 or text that isn't a number gives the
    // same.
    size_t      ops = 0;
    int         runs = 5;
    std::string only;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--ops=", 6)) {
            ops = strtoul(argv[i] + 6, NULL, 10);
        } else if (!strncmp(argv[i], "--runs=", 7)) {
            runs = atoi(argv[i] + 7);
        } else if (!strncmp(argv[i], "--case=", 7)) {
            only = argv[i] + 7;
        } else {
            fprintf(stderr, "usage: %s [--ops=N] [--runs=N] [--case=NAME]\n", argv[0]);
            return 2;
        }
    }
    // At least one run is needed, since the minimum and the median below read an element.
    if (runs < 1) {
        runs = 1;
    }
    const case_t cases[] = {
      {"ed25519-sign", "ed25519", "Ed25519", "", "Pure", true, 2000, 2.0},
      {"ed25519-verify", "ed25519", "Ed25519", "", "Pure", false, 2000, 1.5},
      {"rsa-sign", "rsa", "RSA", "2048", "EMSA-PKCS1-v1_5(SHA-256)", true, 300, 1.3},
      {"rsa-verify", "rsa", "RSA", "2048", "EMSA-PKCS1-v1_5(SHA-256)", false, 3000, 1.5},
    };
    std::vector<uint8_t> msg(1024);
    for (size_t i = 0; i < msg.size(); i++) {
        // A fixed pattern, the same in every run; the cast wraps it to a byte: 7, 138, then 269 -
        // 256 = 13.
        msg[i] = (uint8_t)(i * 131 + 7);
    }
    int status = 0;
    printf("1 KB message, medians of %d runs, ms per operation\n", runs);
    printf("%-16s %10s %10s %8s %6s\n", "case", "vyk", "botan", "ratio", "goal");
    for (const case_t &c : cases) {
        if (!only.empty() && only != c.name) {
            continue;
        }
        fixture_t    fx;
        botan_prim_t bp;
        // The Botan signature is made for verify cases too, because bp.verify needs one stored.
        if (!fx.load(c.fixture) || !bp.init(c.botan_alg, c.botan_param, c.botan_padding) ||
            !bp.sign(msg)) {
            printf("%-16s setup failed\n", c.name);
            status = 1;
            continue;
        }
        // An untimed trial of both directions, which also makes the input for the verify case.
        std::vector<uint8_t> signed_msg = vyk_sign(fx, msg);
        if (signed_msg.empty() || !vyk_verify(fx, signed_msg)) {
            printf("%-16s failed\n", c.name);
            status = 1;
            continue;
        }
        size_t              n = ops ? ops : c.ops;
        std::vector<double> ours, theirs;
        for (int r = 0; r < runs; r++) {
            if (c.sign) {
                ours.push_back(per_op(n, [&] { return !vyk_sign(fx, msg).empty(); }));
                theirs.push_back(per_op(n, [&] { return bp.sign(msg); }));
            } else {
                ours.push_back(per_op(n, [&] { return vyk_verify(fx, signed_msg); }));
                theirs.push_back(per_op(n, [&] { return bp.verify(msg); }));
            }
        }
        // A failed run is recorded as -1. The median could hide it: -1 among four good values
        // sorts first and the middle one looks normal, so the minimum is checked.
        if (*std::min_element(ours.begin(), ours.end()) < 0 ||
            *std::min_element(theirs.begin(), theirs.end()) < 0) {
            printf("%-16s failed\n", c.name);
            status = 1;
            continue;
        }
        double a = median(ours), b = median(theirs);
        // A ratio above 1 means ours is slower: 0.15 ms against 0.10 ms prints 1.50.
        printf("%-16s %10.4f %10.4f %8.2f %5.1fx\n", c.name, a, b, a / b, c.goal);
        // Shows each finished case at once, even when the output is a pipe or a file.
        fflush(stdout);
    }
    return status;
}

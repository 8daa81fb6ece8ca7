// Public-key operation rates through the library's wrappers, beside the rates `botan speed`
// reports for the same primitives on this machine.
//
//   bench_pk [--msec=N] [--rounds=N] [--no-botan]
//
// Each wrapper call builds its Botan key objects from the OpenPGP numbers, runs one operation
// and releases everything, so the ratio shows what that per-call cost adds to Botan's own loop.
// Our loops and `botan speed` take turns for several rounds and the best rate of each side is
// kept, so that a load on the machine which changes during the run does not skew the ratio.
// A second table splits the RSA and ECDSA/SM2 private-key costs into Botan's phases, timed in
// this process through its C interface: key load, operation creation, and the operation alone
// on a kept key and operation object (what `botan speed` times).
// RSA session-key encryption is set against Botan's public-key (verify) rate and decryption
// against its private-key (sign) rate; `botan speed` has no RSA encryption entry. ECDH
// decryption is one key agreement plus KDF and key unwrap; encryption adds an ephemeral key,
// so it is set against half of Botan's agreement rate (two scalar multiplications).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "crypto/rng.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "crypto/ec.h"
#include "crypto/ecdsa.h"
#include "crypto/eddsa.h"
#include "crypto/ecdh.h"
#include "crypto/sm2.h"
#include "base/utils.h"

namespace {

typedef std::chrono::steady_clock bench_clock;

// One line of the main table. Rows are filled by position in main, so the field order matters. op
// captures keys, signatures and buffers by reference, so these must outlive the rows.
struct row_t {
    std::string name;       // what we measured
    std::function<bool()> op; // one wrapper call
    std::string botan_cmd;  // arguments of `botan speed` after --msec
    std::string botan_line; // start of the botan output line
    std::string botan_unit; // unit word before "/sec"
    double      botan_scale; // reference rate = botan rate * scale
    double      rate;       // our best operations per second, -1 after a failure
    // Best reference rate so far, already multiplied by botan_scale. It stays -1 until a round
    // finds the line, and is then printed as n/a.
    double      botan_rate;
};

// Runs op repeatedly for about msec milliseconds; returns operations per second, or -1 when an
// operation failed.
double
measure(unsigned msec, const std::function<bool()> &op)
{
    if (!op()) { // warm-up, and a check that the operation works at all
        return -1;
    }
    size_t ops = 0;
    auto   start = bench_clock::now();
    auto   limit = start + std::chrono::milliseconds(msec);
    auto   now = start;
    // The body runs before the limit is tested, so at least one operation is counted even when it
    // takes longer than msec.
    do {
        if (!op()) {
            return -1;
        }
        ops++;
        now = bench_clock::now();
    } while (now < limit);
    // Divides by the time really spent, not by msec, because the last operation usually runs past
    // the limit. With 120 ms operations and msec 500, the fifth ends at 600 ms, giving 5 / 0.6 =
    // 8.3 per second rather than 10.
    double secs = std::chrono::duration<double>(now - start).count();
    return ops / secs;
}

// Output of a fixed `botan speed` command line.
std::string
run_botan(const std::string &args, unsigned msec)
{
    // Error output is dropped, so a missing botan program gives empty output, which botan_rate
    // reports as -1 and the table as n/a.
    std::string cmd = "botan speed --msec=" + std::to_string(msec) + " " + args + " 2>/dev/null";
    FILE *      fp = popen(cmd.c_str(), "r");
    if (!fp) {
        return "";
    }
    std::string out;
    char        buf[4096];
    size_t      n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        out.append(buf, n);
    }
    pclose(fp);
    return out;
}

// Rate from the line beginning with prefix and reporting "<rate> <unit>/sec"; -1 if absent.
double
botan_rate(const std::string &out, const std::string &prefix, const std::string &unit)
{
    // Walks the output line by line and returns the first line that has both the prefix and the
    // unit. A line with the right prefix but another unit is passed over, as one algorithm can
    // print several lines.
    size_t pos = 0;
    while (pos < out.size()) {
        size_t      end = out.find('\n', pos);
        std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        // compare returns non-zero when the line doesn't begin with the prefix.
        if (line.compare(0, prefix.size(), prefix)) {
            continue;
        }
        size_t u = line.find(" " + unit + "/sec");
        if (u == std::string::npos) {
            continue;
        }
        // The rate is the word just before the unit. In "Ed25519 Pure 900 sign/sec", u is 16, the
        // search back from 15 finds the space at 12, and the three characters from 13 are "900".
        size_t start = line.rfind(' ', u - 1);
        return atof(line.substr(start + 1, u - start - 1).c_str());
    }
    return -1;
}

bool
ok(vyk_result_t ret)
{
    return ret == VYK_SUCCESS;
}

// Botan numbers from an OpenPGP number; null on failure.
botan_mp_t
mp_of(const pgp_mpi_t &val)
{
    botan_mp_t mp = nullptr;
    // Botan's C functions return 0 on success, so either non-zero result leads to the cleanup. On
    // success the caller owns the number and must destroy it.
    if (botan_mp_init(&mp) || botan_mp_from_bin(mp, val.data(), val.len())) {
        botan_mp_destroy(mp);
        return nullptr;
    }
    return mp;
}

// Microseconds per call of Botan's phases behind our private-key wrappers and RSA
// verification, each timed alone in this process (best of the rounds).
bool
phases(unsigned             msec,
       unsigned             rounds,
       rng_t *              rng,
       const pgp_rsa_key_t &rsa,
       const pgp_rsa_signature_t &sig,
       const pgp_ec_key_t & ecdsa,
       const pgp_ec_key_t & sm2,
       const uint8_t *      digest)
{
    // "Raw" here and in the ECDSA and SM2 paddings below makes Botan take the 32 bytes as a
    // finished digest, so no message hashing enters the timings.
    const char *    pad = "EMSA-PKCS1-v1_5(Raw,SHA-256)";
    // Borrowed from rng, so it isn't destroyed with the other handles at the end.
    botan_rng_t     brng = rng_handle(rng);
    botan_mp_t      n = mp_of(rsa.n), e = mp_of(rsa.e), p = mp_of(rsa.p), q = mp_of(rsa.q);
    // Every handle starts as null and is declared ahead of the first goto. The cleanup can then
    // run from any point, and no jump crosses an initialisation, which C++ forbids.
    botan_privkey_t rsa_priv = nullptr, ec_priv = nullptr, sm2_priv = nullptr;
    botan_pubkey_t  rsa_pub = nullptr;
    botan_pk_op_sign_t   rsa_signer = nullptr, ec_signer = nullptr, sm2_signer = nullptr;
    botan_pk_op_verify_t rsa_verifier = nullptr;
    std::vector<uint8_t> der(8192);
    // Holds the buffer capacity going into the export and the length of the encoded key
    // afterwards, which the PKCS#1 load phase uses.
    size_t               der_len = der.size();
    bool                 res = false;
    // The primes go in as q, p: OpenPGP's u is the inverse of p modulo q, while Botan's
    // coefficient is the inverse of its second prime modulo its first, so the swap makes them
    // agree. Botan calls give 0 on success but ec_load_secret_key gives true, hence the mixed
    // tests in this chain.
    if (!n || !e || !p || !q || botan_privkey_load_rsa(&rsa_priv, q, p, e) ||
        botan_pubkey_load_rsa(&rsa_pub, n, e) ||
        botan_privkey_rsa_get_privkey(rsa_priv, der.data(), &der_len,
                                      BOTAN_PRIVKEY_EXPORT_FLAG_DER) ||
        botan_pk_op_sign_create(&rsa_signer, rsa_priv, pad, 0) ||
        botan_pk_op_verify_create(&rsa_verifier, rsa_pub, pad, 0) ||
        !ec_load_secret_key(&ec_priv, &ecdsa, PGP_PKA_ECDSA) ||
        botan_pk_op_sign_create(&ec_signer, ec_priv, "Raw(SHA-256)", 0) ||
        !ec_load_secret_key(&sm2_priv, &sm2, PGP_PKA_SM2) ||
        botan_pk_op_sign_create(&sm2_signer, sm2_priv, ",Raw", 0)) {
        goto done;
    }
    {
        // Large enough for the 256-byte RSA-2048 signature as well as the 64-byte ECDSA and SM2
        // ones.
        uint8_t out[512];
        auto    sign = [&](botan_pk_op_sign_t op) {
            // Set anew at each call, because finish replaces it with the signature length. Finish
            // also leaves the operation ready for the next message, which is what lets one object
            // be timed in a loop.
            size_t len = sizeof(out);
            return !botan_pk_op_sign_update(op, digest, 32) &&
                   !botan_pk_op_sign_finish(op, brng, out, &len);
        };
        // Load and creation phases build and release their own object in each call, so the release
        // is part of the time. The "kept" phases reuse the objects made above and leave only the
        // operation itself.
        std::vector<std::pair<std::string, std::function<bool()>>> list = {
          {"RSA-2048 private key load from p, q, e",
           [&] {
               botan_privkey_t k = nullptr;
               bool            ok = !botan_privkey_load_rsa(&k, q, p, e);
               botan_privkey_destroy(k);
               return ok;
           }},
          {"RSA-2048 private key load, PKCS#1 with d and CRT values",
           [&] {
               botan_privkey_t k = nullptr;
               // The encoded key carries d and the CRT values, so the gap between this phase and
               // the load from p, q and e shows what deriving them costs.
               bool            ok = !botan_privkey_load_rsa_pkcs1(&k, der.data(), der_len);
               botan_privkey_destroy(k);
               return ok;
           }},
          {"RSA-2048 sign operation creation (blinding)",
           [&] {
               botan_pk_op_sign_t op = nullptr;
               bool               ok = !botan_pk_op_sign_create(&op, rsa_priv, pad, 0);
               botan_pk_op_sign_destroy(op);
               return ok;
           }},
          {"RSA-2048 sign, kept key and operation", [&] { return sign(rsa_signer); }},
          {"RSA-2048 public key load",
           [&] {
               botan_pubkey_t k = nullptr;
               bool           ok = !botan_pubkey_load_rsa(&k, n, e);
               botan_pubkey_destroy(k);
               return ok;
           }},
          {"RSA-2048 verify operation creation",
           [&] {
               botan_pk_op_verify_t op = nullptr;
               bool                 ok = !botan_pk_op_verify_create(&op, rsa_pub, pad, 0);
               botan_pk_op_verify_destroy(op);
               return ok;
           }},
          {"RSA-2048 verify, kept key and operation",
           [&] {
               // Needs a valid signature over this same digest, as finish returns non-zero for a
               // bad one and that ends the whole phase run. The signature comes from the RSA sign
               // row in main.
               return !botan_pk_op_verify_update(rsa_verifier, digest, 32) &&
                      !botan_pk_op_verify_finish(rsa_verifier, sig.s.data(), sig.s.len());
           }},
          {"ECDSA P-256 private key load",
           [&] {
               botan_privkey_t k = nullptr;
               bool            ok = ec_load_secret_key(&k, &ecdsa, PGP_PKA_ECDSA);
               botan_privkey_destroy(k);
               return ok;
           }},
          {"ECDSA P-256 sign operation creation",
           [&] {
               botan_pk_op_sign_t op = nullptr;
               bool               ok = !botan_pk_op_sign_create(&op, ec_priv, "Raw(SHA-256)", 0);
               botan_pk_op_sign_destroy(op);
               return ok;
           }},
          {"ECDSA P-256 sign, kept key and operation", [&] { return sign(ec_signer); }},
          {"SM2 private key load",
           [&] {
               botan_privkey_t k = nullptr;
               bool            ok = ec_load_secret_key(&k, &sm2, PGP_PKA_SM2);
               botan_privkey_destroy(k);
               return ok;
           }},
          {"SM2 sign operation creation",
           [&] {
               botan_pk_op_sign_t op = nullptr;
               bool               ok = !botan_pk_op_sign_create(&op, sm2_priv, ",Raw", 0);
               botan_pk_op_sign_destroy(op);
               return ok;
           }},
          {"SM2 sign, kept key and operation", [&] { return sign(sm2_signer); }},
        };
        std::vector<double> best(list.size(), -1);
        for (unsigned round = 1; round <= rounds; round++) {
            printf("round %u of %u: Botan phases, %u ms each...\n", round, rounds, msec);
            fflush(stdout);
            for (size_t i = 0; i < list.size(); i++) {
                double r = measure(msec, list[i].second);
                if (r < 0) {
                    // One failing phase gives up the whole table; the handles are still released
                    // below.
                    goto done;
                }
                // Keeps the fastest round, since load on the machine can only slow a round down.
                best[i] = std::max(best[i], r);
            }
        }
        printf("\n%-58s %12s %10s\n", "Botan phase (through its C interface)", "ops/s",
               "us/op");
        for (size_t i = 0; i < list.size(); i++) {
            // 1e6 / rate turns operations per second into microseconds, so 2000 ops/s prints as
            // 500.0.
            printf("%-58s %12.0f %10.1f\n", list[i].first.c_str(), best[i], 1e6 / best[i]);
        }
        res = true;
    }
done:
    // Also reached when the setup stopped half way. Handles never created are still null, which
    // Botan's destroy functions accept.
    botan_pk_op_sign_destroy(rsa_signer);
    botan_pk_op_sign_destroy(ec_signer);
    botan_pk_op_sign_destroy(sm2_signer);
    botan_pk_op_verify_destroy(rsa_verifier);
    botan_privkey_destroy(rsa_priv);
    botan_privkey_destroy(ec_priv);
    botan_privkey_destroy(sm2_priv);
    botan_pubkey_destroy(rsa_pub);
    botan_mp_destroy(n);
    botan_mp_destroy(e);
    botan_mp_destroy(p);
    botan_mp_destroy(q);
    // The buffer held the whole RSA private key in encoded form, so it is wiped before the vector
    // frees it.
    pgp_forget(der.data(), der.size());
    return res;
}

} // namespace

int
main(int argc, char **argv)
{
    unsigned msec = 500;
    unsigned rounds = 3;
    bool     botan = true;
    for (int i = 1; i < argc; i++) {
        // The 7 is the length of "--msec=", so the number starts at argv[i] + 7; the same holds
        // for 9 and "--rounds=".
        if (!strncmp(argv[i], "--msec=", 7)) {
            msec = (unsigned) atoi(argv[i] + 7);
        } else if (!strncmp(argv[i], "--rounds=", 9)) {
            rounds = (unsigned) atoi(argv[i] + 9);
        } else if (!strcmp(argv[i], "--no-botan")) {
            botan = false;
        } else {
            fprintf(stderr, "usage: %s [--msec=N] [--rounds=N] [--no-botan]\n", argv[0]);
            return 2;
        }
    }
    // atoi gives 0 for text that isn't a number, so a zero falls back to the default of 500 ms.
    // Zero rounds become one, as the rates are only filled in by the round loop.
    if (!msec) {
        msec = 500;
    }
    if (!rounds) {
        rounds = 1;
    }

    rng_t rng;
    if (!rng_init(&rng, RNG_DRBG)) {
        fprintf(stderr, "rng init failed\n");
        return 1;
    }
    // Stays 1 until both tables are printed, so each jump to done reports failure.
    int status = 1;
    // key structures are large (MPIs of 2 KiB each): keep them off the stack
    std::vector<pgp_rsa_key_t> rsa(1);
    std::vector<pgp_ec_key_t>  ec(5); // P-256 ECDSA, Ed25519, SM2, ECDH P-256, X25519
    // These references and the row lambdas point into the vectors, so the vectors must not be
    // resized from here on.
    pgp_ec_key_t &ecdsa = ec[0], &ed = ec[1], &sm2 = ec[2], &ecdh = ec[3], &x25519 = ec[4];
    std::vector<pgp_rsa_signature_t> rsa_sig(1);
    std::vector<pgp_rsa_encrypted_t> rsa_enc(1);
    std::vector<pgp_ec_signature_t>  ec_sig(4);
    // Slot 0 is for P-256 and slot 1 for Curve25519. Each encrypt row fills the slot its decrypt
    // row reads.
    std::vector<pgp_ecdh_encrypted_t> ecdh_enc(2);
    std::vector<row_t>                rows;
    uint8_t                           digest[32];
    uint8_t                           sm2_digest[32];
    uint8_t                           sesskey[35]; // cipher byte, AES-256 key, checksum
    uint8_t                           plain[PGP_MPINT_SIZE];
    pgp_fingerprint_t                 fp = {};

    // Random bytes serve directly as the digest, so the sign and verify rows time the public-key
    // work without hashing a message.
    rng_get_data(&rng, digest, sizeof(digest));
    rng_get_data(&rng, sesskey, sizeof(sesskey));
    // The recipient fingerprint enters the ECDH key derivation, so encryption and decryption must
    // be given the same one or the session key can't be unwrapped.
    rng_get_data(&rng, fp.fingerprint, sizeof(fp.fingerprint));
    fp.length = PGP_FINGERPRINT_SIZE;

    ecdsa.curve = PGP_CURVE_NIST_P_256;
    sm2.curve = PGP_CURVE_SM2_P_256;
    ecdh.curve = PGP_CURVE_NIST_P_256;
    x25519.curve = PGP_CURVE_25519;
    printf("generating keys...\n");
    // Pushes the progress line out before the slow step, which matters when stdout is a pipe or a
    // file and so fully buffered.
    fflush(stdout);
    if (!ok(rsa_generate(&rng, &rsa[0], 2048)) ||
        !ok(ec_generate(&rng, &ecdsa, PGP_PKA_ECDSA, PGP_CURVE_NIST_P_256)) ||
        !ok(eddsa_generate(&rng, &ed, 255)) ||
        !ok(ec_generate(&rng, &sm2, PGP_PKA_SM2, PGP_CURVE_SM2_P_256)) ||
        !ecdh_set_params(&ecdh, PGP_CURVE_NIST_P_256) ||
        !ok(ec_generate(&rng, &ecdh, PGP_PKA_ECDH, PGP_CURVE_NIST_P_256)) ||
        !ecdh_set_params(&x25519, PGP_CURVE_25519) || !ok(x25519_generate(&rng, &x25519))) {
        fprintf(stderr, "key generation failed\n");
        goto done;
    }

    {
        // SM2 signs the digest of ZA and the message
        pgp_hash_t h;
        // ZA, the hash that binds the signer's identity and public key, must come first in the
        // digest; the 32 random bytes added next play the part of the message. Both SM2 rows use
        // the result.
        if (!pgp_hash_create(&h, PGP_HASH_SM3) || !ok(sm2_compute_za(&sm2, &h, NULL))) {
            fprintf(stderr, "SM2 ZA failed\n");
            goto done;
        }
        pgp_hash_add(&h, digest, sizeof(digest));
        pgp_hash_finish(&h, sm2_digest);
    }

    {
        // The first string is the argument for `botan speed`, the second the start of the line to
        // look for. Rows with an equal first string share one botan run in each round.
        const std::string rsa_g = "RSA", rsa_l = "RSA-2048 EMSA-PKCS1-v1_5(SHA-256)";
        // Rows run in the order they are added, and this one must stay ahead of the verify row,
        // which checks the signature left in rsa_sig[0]. The other sign and verify pairs depend on
        // order in the same way.
        rows.push_back({"RSA-2048 sign (SHA-256)",
                        [&] {
                                    return ok(rsa_sign_pkcs1(&rng, &rsa_sig[0], PGP_HASH_SHA256,
                                                             digest, 32, &rsa[0]));
                                },
                        rsa_g, rsa_l, "sign", 1, -1, -1});
        rows.push_back({"RSA-2048 verify (SHA-256)",
                        [&] {
                                    return ok(rsa_verify_pkcs1(&rsa_sig[0], PGP_HASH_SHA256,
                                                               digest, 32, &rsa[0]));
                                },
                        rsa_g, rsa_l, "verify", 1, -1, -1});

        // Limits botan to the one curve, so the msec budget isn't spent on curves that have no row
        // here.
        const std::string ecdsa_g = "--ecc-groups=secp256r1 ECDSA",
                          ecdsa_l = "ECDSA-secp256r1 EMSA1(SHA-256)";
        rows.push_back({"ECDSA P-256 sign",
                        [&] {
                                    return ok(ecdsa_sign(&rng, &ec_sig[0], PGP_HASH_SHA256, digest,
                                                         32, &ecdsa));
                                },
                        ecdsa_g, ecdsa_l, "sign", 1, -1, -1});
        rows.push_back({"ECDSA P-256 verify",
                        [&] {
                                    return ok(ecdsa_verify(&ec_sig[0], PGP_HASH_SHA256, digest, 32,
                                                           &ecdsa));
                                },
                        ecdsa_g, ecdsa_l, "verify", 1, -1, -1});

        rows.push_back(
          {"EdDSA Ed25519 sign",
           [&] { return ok(eddsa_sign(&rng, &ec_sig[1], digest, 32, &ed)); },
           "Ed25519", "Ed25519 Pure", "sign", 1, -1, -1});
        rows.push_back(
          {"EdDSA Ed25519 verify",
           [&] { return ok(eddsa_verify(&ec_sig[1], digest, 32, &ed)); },
           "Ed25519", "Ed25519 Pure", "verify", 1, -1, -1});

        const std::string sm2_g = "--ecc-groups=sm2p256v1 SM2", sm2_l = "SM2_Sig-sm2p256v1 SM3";
        rows.push_back({"SM2 sign (SM3)",
                        [&] {
                                    return ok(sm2_sign(&rng, &ec_sig[2], PGP_HASH_SM3, sm2_digest,
                                                       32, &sm2));
                                },
                        sm2_g, sm2_l, "sign", 1, -1, -1});
        rows.push_back({"SM2 verify (SM3)",
                        [&] {
                                    return ok(
                                      sm2_verify(&ec_sig[2], PGP_HASH_SM3, sm2_digest, 32, &sm2));
                                },
                        sm2_g, sm2_l, "verify", 1, -1, -1});

        // Must come before the decrypt row, which reads rsa_enc[0]. The reference is the verify
        // rate because both are a single public-exponent operation.
        rows.push_back({"RSA-2048 session key encrypt",
                        [&] {
                                    return ok(rsa_encrypt_pkcs1(&rng, &rsa_enc[0], sesskey,
                                                                sizeof(sesskey), &rsa[0]));
                                },
                        rsa_g, rsa_l, "verify", 1, -1, -1});
        rows.push_back({"RSA-2048 session key decrypt",
                        [&] {
                                    size_t len = 0;
                                    // Success also requires the recovered length to be the 35
                                    // bytes that went in, so a decryption returning some other
                                    // length counts as a failure.
                                    return ok(rsa_decrypt_pkcs1(&rng, plain, &len, &rsa_enc[0],
                                                                &rsa[0])) &&
                                           len == sizeof(sesskey);
                                },
                        rsa_g, rsa_l, "sign", 1, -1, -1});

        const std::string ecdh_g = "--ecc-groups=secp256r1 ECDH", ecdh_l = "ECDH-secp256r1";
        // The 0.5 halves botan's rate for the two scalar multiplications of an encryption: 20000
        // agreements per second become a reference of 10000.
        rows.push_back({"ECDH P-256 session key encrypt",
                        [&] {
                                    return ok(ecdh_encrypt_pkcs5(&rng, &ecdh_enc[0], sesskey,
                                                                 sizeof(sesskey), &ecdh, &fp));
                                },
                        ecdh_g, ecdh_l, "key agreements", 0.5, -1, -1});
        rows.push_back({"ECDH P-256 session key decrypt",
                        [&] {
                                    // Starts at the size of plain, unlike the 0 in the RSA row,
                                    // and is set again for each call because the result length is
                                    // read back from it.
                                    size_t len = sizeof(plain);
                                    return ok(ecdh_decrypt_pkcs5(plain, &len, &ecdh_enc[0], &ecdh,
                                                                 &fp)) &&
                                           len == sizeof(sesskey);
                                },
                        ecdh_g, ecdh_l, "key agreements", 1, -1, -1});
        rows.push_back({"ECDH Curve25519 session key encrypt",
                        [&] {
                                    return ok(ecdh_encrypt_pkcs5(&rng, &ecdh_enc[1], sesskey,
                                                                 sizeof(sesskey), &x25519, &fp));
                                },
                        "Curve25519", "Curve25519", "key agreements", 0.5, -1, -1});
        rows.push_back({"ECDH Curve25519 session key decrypt",
                        [&] {
                                    size_t len = sizeof(plain);
                                    return ok(ecdh_decrypt_pkcs5(plain, &len, &ecdh_enc[1],
                                                                 &x25519, &fp)) &&
                                           len == sizeof(sesskey);
                                },
                        "Curve25519", "Curve25519", "key agreements", 1, -1, -1});
    }

    for (unsigned round = 1; round <= rounds; round++) {
        printf("round %u of %u: our wrappers, %u ms each%s...\n", round, rounds, msec,
               botan ? ", then botan speed" : "");
        fflush(stdout);
        for (auto &row : rows) {
            // A failure is final: once a rate is -1 the row isn't run again, so a later good round
            // can't hide it.
            if (round > 1 && row.rate < 0) {
                continue; // failed before
            }
            double r = measure(msec, row.op);
            // The first round overwrites the initial -1, and later rounds keep the maximum. Rates
            // of 900, 950 and 930 end as 950, while a failure in any round stores -1.
            row.rate = (round == 1 || r < 0) ? r : std::max(row.rate, r);
        }
        if (!botan) {
            continue;
        }
        // Caches the output per command for this round only, so the 14 rows cost 6 botan runs and
        // each round still measures afresh.
        std::vector<std::pair<std::string, std::string>> outputs;
        for (auto &row : rows) {
            std::string *out = nullptr;
            for (auto &o : outputs) {
                if (o.first == row.botan_cmd) {
                    out = &o.second;
                }
            }
            if (!out) {
                outputs.push_back({row.botan_cmd, run_botan(row.botan_cmd, msec)});
                // The pointer is used before the next push_back, which could move the elements and
                // leave it dangling.
                out = &outputs.back().second;
            }
            double r = botan_rate(*out, row.botan_line, row.botan_unit);
            // A round without a usable line leaves the best rate from earlier rounds in place.
            if (r >= 0) {
                row.botan_rate = std::max(row.botan_rate, r * row.botan_scale);
            }
        }
    }

    printf("\n%-38s %12s  %-54s %12s %7s\n", "operation (vyk wrapper)", "vyk ops/s",
           "botan speed reference", "botan ops/s", "ratio");
    for (const auto &row : rows) {
        std::string ref = row.botan_line + " " + row.botan_unit;
        // Marks a scaled reference in the table, so the ECDH encryption rows show " x0.5" after
        // the unit.
        if (row.botan_scale != 1) {
            char scale[32];
            snprintf(scale, sizeof(scale), " x%.1f", row.botan_scale);
            ref += scale;
        }
        if (row.rate < 0) {
            printf("%-38s %12s\n", row.name.c_str(), "FAILED");
            continue;
        }
        // With --no-botan every row that worked ends here, since no reference rate was ever
        // stored.
        if (row.botan_rate < 0) {
            printf("%-38s %12.0f  %-54s %12s %7s\n", row.name.c_str(), row.rate, ref.c_str(),
                   "n/a", "-");
            continue;
        }
        // A ratio of 1.00 means the wrapper keeps up with botan's own loop; below that, the gap is
        // the cost of each call's setup.
        printf("%-38s %12.0f  %-54s %12.0f %7.2f\n", row.name.c_str(), row.rate, ref.c_str(),
               row.botan_rate, row.rate / row.botan_rate);
    }
    // Runs after the rows because it verifies rsa_sig[0], which the RSA sign row fills. It isn't
    // affected by --no-botan, as it calls Botan in this process.
    if (!phases(msec, rounds, &rng, rsa[0], rsa_sig[0], ecdsa, sm2, digest)) {
        fprintf(stderr, "phase measurement failed\n");
        goto done;
    }

    status = 0;
    // A failed row doesn't stop the tables from being printed, but it still makes the exit status
    // 1.
    for (const auto &row : rows) {
        if (row.rate < 0) {
            status = 1;
        }
    }

done:
    // Every path after the key setup begins passes here, so the secret numbers are wiped on
    // failure too: d, p, q and u for RSA, and x for each curve key.
    mpi_forget(&rsa[0].d);
    mpi_forget(&rsa[0].p);
    mpi_forget(&rsa[0].q);
    mpi_forget(&rsa[0].u);
    for (auto &k : ec) {
        mpi_forget(&k.x);
    }
    rng_destroy(&rng);
    return status;
}

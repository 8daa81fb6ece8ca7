// Interoperability matrix of the message operations: what this library writes is read by gpg,
// sq and OpenPGP.js, and what they write is read through the exported operations. One table of
// producer/consumer cases; the suite prints which pairs passed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <limits.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "packet/key-packet.h"
#include "op-fixtures.h"
#include "bytes.h"
#include "test-utils.h"

namespace {

// Runs a table of message cases in which the library is one side and gpg, sq or OpenPGP.js the
// other. Each case generates its text, has the producer write a message file from it in a
// temporary directory, lets the consumer read that file, and compares the plaintext and, for
// signed kinds, the signature result. The library's side goes through vyk_produce() and
// vyk_consume(), the peers' side through command lines. The cases share one gpg home and the tally
// in summary(), which is printed when the suite ends. A case whose peer is missing leaves before
// it is counted.
enum Kind { ENCRYPT, SIGN, DETACH, CLEARSIGN, ENCRYPT_SIGN };

// One row of the matrix. Not every producer uses every field: the sq commands take no cipher,
// compression or AEAD settings, and the OpenPGP.js command takes no cipher, compression or armor
// setting. The signing kinds need a non-empty key.
struct MatrixCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char *name;
    const char *producer; // "vyk", "gpg", "sq", "openpgp.js"
    const char *consumer;
    Kind        kind;
    const char *key;      // recipient and/or signer fixture; "" for password only
    const char *password; // message password or null
    // Null means that no cipher is requested from the library or gpg, which leaves the choice to
    // them.
    const char *cipher;   // null: default
    // Null differs by producer: the library is left at its own default, while gpg is told not to
    // compress. For gpg only the level is passed on, not the algorithm.
    const char *compression;
    int         zlevel;
    // Passed on as written, so the spelling follows the producer: upper case in the rows the
    // library writes, lower case in those OpenPGP.js writes.
    const char *aead; // null: none
    int         chunk;
    bool        armor;
    size_t      size;
};

// Labels a kind for the summary. ENCRYPT_SIGN is the default branch, so a kind added to the enum
// would be counted under its label until it gets a case here.
const char *
kind_name(Kind k)
{
    switch (k) {
    case ENCRYPT:
        return "encrypt";
    case SIGN:
        return "sign";
    case DETACH:
        return "detached";
    case CLEARSIGN:
        return "cleartext";
    default:
        return "encrypt+sign";
    }
}

// Results of the suite: producer -> consumer -> passed / run.
std::map<std::string, std::pair<int, int>> &
summary()
{
    // A function-local static is constructed on first use, so the tests and the suite's teardown
    // reach the same map with no concern for initialization order. The key also includes the kind,
    // as in "vyk -> gpg (encrypt)"; the pair holds passed first, run second.
    static std::map<std::string, std::pair<int, int>> s;
    return s;
}

// Text-like data of a size: lines of varying length, so cleartext and compression see lines.
std::string
make_data(size_t size)
{
    std::string d;
    d.reserve(size);
    unsigned n = 0;
    while (d.size() < size) {
        std::string line = "line " + std::to_string(n) + " " + std::string(n % 77, 'a' + n % 26);
        // A leading dash has to be escaped in a cleartext signature, so these lines exercise the
        // escaping and its removal.
        if (n % 9 == 0) {
            line = "-" + line;
        }
        if (n % 11 == 0) {
            line = "From " + line;
        }
        d += line + "\n";
        n++;
    }
    // Cuts to the exact size, often in the middle of a line, so the data may lack a final line
    // end. Size 1 gives just "F", and size 0 an empty file.
    d.resize(size);
    return d;
}

// Lines without trailing blanks, CR and the final line end: what a cleartext signature covers.
std::string
canonical_text(const std::string &text)
{
    std::string res, line;
    // Runs one step past the end, so that a last line without a line end is handled like the
    // others. For "a \r\nb" the result is "a\nb\n".
    for (size_t i = 0; i <= text.size(); i++) {
        if ((i == text.size()) || (text[i] == '\n')) {
            while (!line.empty() && strchr(" \t\r", line.back())) {
                line.pop_back();
            }
            res += line + "\n";
            line.clear();
        } else {
            line += text[i];
        }
    }
    // Reduces all final line ends to one. Text that ended in a line end got an extra empty line
    // from the loop above, which goes here, and so do trailing blank lines. Empty text stays a
    // single line end because of the size check. Applied to both sides, this makes a comparison
    // ignore how many line ends each tool leaves at the end.
    while ((res.size() > 1) && (res[res.size() - 1] == '\n') && (res[res.size() - 2] == '\n')) {
        res.pop_back();
    }
    return res;
}

bool
have_openpgpjs()
{
    return peer_available("openpgp.js");
}

// A secret key fixture with its protection removed (sq cannot be given key passwords).
std::string
unprotected_key(const std::string &name, const std::string &path)
{
    // Walks the key file packet by packet, rewriting the secret key packets without protection and
    // copying the others byte for byte, so user IDs and signatures stay as they were and in the
    // same order. The result goes to path, which is also returned.
    bytes        in = file_bytes(data_path("gpg/" + name + "-sec.gpg"));
    pgp_source_t src = {};
    pgp_dest_t   dst = {};
    EXPECT_EQ(init_mem_src(&src, in.data(), in.size(), false), VYK_SUCCESS);
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    while (!src_eof(&src)) {
        int tag = stream_pkt_type(&src);
        if (is_secret_key_pkt(tag)) {
            pgp_key_pkt_t key = {};
            EXPECT_EQ(stream_parse_key(&src, &key), VYK_SUCCESS);
            // The secret values must be decrypted while sec_protection still describes how they
            // are protected. Clearing it first would leave nothing to decrypt them by.
            EXPECT_EQ(decrypt_secret_key(&key, "password"), VYK_SUCCESS);
            // With the protection settings zeroed and no password given, the next call rebuilds
            // the secret part in plain form, which is what stream_write_key() then writes.
            memset(&key.sec_protection, 0, sizeof(key.sec_protection));
            EXPECT_EQ(encrypt_secret_key(&key, NULL, NULL), VYK_SUCCESS);
            EXPECT_TRUE(stream_write_key(&key, &dst));
            // The packet is parsed afresh in each round, so its contents are released before
            // moving on.
            free_key_pkt(&key);
            continue;
        }
        pgp_packet_hdr_t hdr = {};
        // A nonzero result means that the header could not be read, and the copy ends there.
        // Peeking does not consume the header, which is why the raw copy below covers hdr_len +
        // pkt_len bytes.
        if (stream_peek_packet_hdr(&src, &hdr)) {
            break;
        }
        std::vector<uint8_t> raw(hdr.hdr_len + hdr.pkt_len);
        EXPECT_TRUE(src_read_eq(&src, raw.data(), raw.size()));
        dst_write(&dst, raw.data(), raw.size());
    }
    dst_flush(&dst);
    const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
    // The file is written between the flush and the close: the flush brings pending bytes into
    // memory, and mem refers to the destination's own buffer, which is not to be used once the
    // destination is closed. writeb gives the length, as key data may contain zero bytes.
    write_file(path, std::string((const char *) mem, dst.writeb));
    dst_close(&dst, true);
    src_close(&src);
    return path;
}

// Produces a message with the exported operations from the file in to the file out.
vyk_result_t
vyk_produce(OpKeys &keys, const MatrixCase &c, const std::string &in, const std::string &out)
{
    // Setup calls are checked here with EXPECT, while the result of the execute call is returned
    // for the caller to judge. The input is the plaintext file for every kind; for a detached
    // signature the output receives the signature alone.
    vyk_input_t  input = nullptr;
    vyk_output_t output = nullptr;
    EXPECT_EQ(vyk_input_from_path(&input, in.c_str()), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_to_path(&output, out.c_str()), VYK_SUCCESS);
    std::unique_ptr<KeyHandle> key;
    // Stays null for password-only cases. The encryption branch tests for that before adding a
    // recipient, but signing uses key->h directly, so a signing row without a key would
    // dereference null.
    if (*c.key) {
        key.reset(new KeyHandle(keys.key(c.key)));
    }
    vyk_result_t ret = VYK_ERROR_GENERIC;
    if ((c.kind == ENCRYPT) || (c.kind == ENCRYPT_SIGN)) {
        vyk_op_encrypt_t op = nullptr;
        EXPECT_EQ(vyk_op_encrypt_create(&op, keys.ffi, input, output), VYK_SUCCESS);
        // Recipient and password are independent, so a row with both, such as
        // enc_key_and_password, produces a message that either one can open.
        if (key) {
            EXPECT_EQ(vyk_op_encrypt_add_recipient(op, key->h), VYK_SUCCESS);
        }
        if (c.password) {
            EXPECT_EQ(vyk_op_encrypt_add_password(op, c.password, nullptr, 65536, nullptr), VYK_SUCCESS);
        }
        // The recipient's fixture also signs, so one key file is enough for the reader to decrypt
        // and to verify.
        if (c.kind == ENCRYPT_SIGN) {
            EXPECT_EQ(vyk_op_encrypt_add_signature(op, key->h, nullptr), VYK_SUCCESS);
        }
        if (c.cipher) {
            EXPECT_EQ(vyk_op_encrypt_set_cipher(op, c.cipher), VYK_SUCCESS);
        }
        // The chunk value is set only along with an AEAD mode; in rows without one it is ignored.
        if (c.aead) {
            EXPECT_EQ(vyk_op_encrypt_set_aead(op, c.aead), VYK_SUCCESS);
            EXPECT_EQ(vyk_op_encrypt_set_aead_bits(op, c.chunk), VYK_SUCCESS);
        }
        if (c.compression) {
            EXPECT_EQ(vyk_op_encrypt_set_compression(op, c.compression, c.zlevel), VYK_SUCCESS);
        }
        vyk_op_encrypt_set_armor(op, c.armor);
        vyk_op_encrypt_set_file_name(op, "data.txt");
        ret = vyk_op_encrypt_execute(op);
        vyk_op_encrypt_destroy(op);
    } else {
        vyk_op_sign_t op = nullptr;
        if (c.kind == SIGN) {
            EXPECT_EQ(vyk_op_sign_create(&op, keys.ffi, input, output), VYK_SUCCESS);
        } else if (c.kind == DETACH) {
            // Sign, detached and cleartext differ only in how the operation is created; adding the
            // signature, the armor setting and execution are shared below.
            EXPECT_EQ(vyk_op_sign_detached_create(&op, keys.ffi, input, output), VYK_SUCCESS);
        } else {
            EXPECT_EQ(vyk_op_sign_cleartext_create(&op, keys.ffi, input, output), VYK_SUCCESS);
        }
        EXPECT_EQ(vyk_op_sign_add_signature(op, key->h, nullptr), VYK_SUCCESS);
        if (c.compression) {
            EXPECT_EQ(vyk_op_sign_set_compression(op, c.compression, c.zlevel), VYK_SUCCESS);
        }
        vyk_op_sign_set_armor(op, c.armor);
        ret = vyk_op_sign_execute(op);
        vyk_op_sign_destroy(op);
    }
    // The output is destroyed before returning, so the file is finished and closed by the time the
    // caller starts the consumer on it. The operation that used it is already gone by then.
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return ret;
}

// Reads a peer's message through the exported operations: the plaintext, and how many
// signatures checked good (-1 when the operation failed).
int
vyk_consume(OpKeys &keys, const MatrixCase &c, const std::string &msg, const std::string &data,
            std::string *plain)
{
    // The verify operation handles encrypted messages too, so one path covers all kinds. An
    // unsigned encrypted message that reads well gives 0, which callers must keep apart from the
    // -1 of a failure.
    vyk_input_t     input = nullptr;
    vyk_op_verify_t op = nullptr;
    MemOutput       out;
    EXPECT_EQ(vyk_input_from_path(&input, msg.c_str()), VYK_SUCCESS);
    std::unique_ptr<MemInput> din;
    // For a detached signature, msg is the signature file and the signed data comes from memory.
    // din is declared at function level because the operation reads from it until it is executed,
    // well after this block.
    if (c.kind == DETACH) {
        din.reset(new MemInput(data));
        EXPECT_EQ(vyk_op_verify_detached_create(&op, keys.ffi, din->in, input), VYK_SUCCESS);
    } else {
        EXPECT_EQ(vyk_op_verify_create(&op, keys.ffi, input, out.out), VYK_SUCCESS);
    }
    // Has to be set before the execute call, which is when a password is needed. Without a message
    // password, the one that protects the fixture keys is used.
    keys.pass.password = c.password ? c.password : "password";
    vyk_result_t ret = vyk_op_verify_execute(op);
    int          good = 0;
    size_t       count = 0;
    // Signatures are counted even if the operation failed, but the return value then hides the
    // count, so good signatures in a refused message do not pass as success.
    vyk_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = nullptr;
        vyk_op_verify_get_signature_at(op, i, &sig);
        good += vyk_op_verify_signature_get_status(sig) == VYK_SUCCESS;
    }
    vyk_op_verify_destroy(op);
    vyk_input_destroy(input);
    // A detached signature has no plaintext of its own, so *plain is left untouched for that kind.
    if (c.kind != DETACH) {
        out.get(plain);
    }
    return ret ? -1 : good;
}

// The parameterized suite. Its gpg home is created once and shared, which spares each case the
// setup but means that the cases work on the same keyring.
class MessageInterop : public testing::TestWithParam<MatrixCase> {
  protected:
    static GpgHome *gpg_;
    static void
    SetUpTestSuite()
    {
        // Without gpg the pointer stays null. It is dereferenced only in cases with gpg as
        // producer or consumer, after the peer requirement in the test body.
        if (have_program("gpg")) {
            gpg_ = new GpgHome();
        }
    }
    static void
    TearDownTestSuite()
    {
        delete gpg_;
        gpg_ = nullptr;
        printf("[ matrix ] producer -> consumer: passed/run\n");
        // The map is ordered, so the lines come out sorted by producer, consumer and kind. Pairs
        // whose cases were all skipped have no entry and print nothing.
        for (auto &e : summary()) {
            printf("[ matrix ] %-40s %d/%d\n", e.first.c_str(), e.second.first, e.second.second);
        }
    }
};

// The static member needs this definition outside the class; it stays null until SetUpTestSuite()
// runs.
GpgHome *MessageInterop::gpg_ = nullptr;

// Runs in one of two directions. When the library produces, the peer's exit code, output file and
// messages are examined; when the peer produces, vyk_consume() supplies the plaintext and the
// number of good signatures.
TEST_P(MessageInterop, PeerReadsWhatWasWritten)
{
    const MatrixCase &c = GetParam();
    // The side that is not the library, whichever column it stands in; this is the program that
    // must be installed.
    std::string       peer = strcmp(c.producer, "vyk") ? c.producer : c.consumer;
    if (peer == "openpgp.js") {
        if (!have_openpgpjs()) {
            // On a CI machine a missing peer is a failure, so the matrix cannot shrink there
            // unnoticed. Elsewhere it is only a skip.
            const char *ci = getenv("CI");
            if (ci && !strcmp(ci, "true")) {
                FAIL() << "OpenPGP.js is missing: npm install --prefix build/peers openpgp@5";
            }
            GTEST_SKIP() << "OpenPGP.js is not installed (npm install --prefix build/peers openpgp@5)";
        }
    } else {
        VYK_REQUIRE_PEER(peer);
    }
    // Taken after the checks above, so skipped cases do not count as run. The reference stays
    // valid to the end of the test because inserting into a std::map does not move its entries.
    auto &score = summary()[std::string(c.producer) + " -> " + c.consumer + " (" + kind_name(c.kind) + ")"];
    score.second++;

    TempDir     dir;
    std::string data = make_data(c.size);
    std::string in = dir.file("data.txt"), msg = dir.file("msg"), out = dir.file("out");
    write_file(in, data);
    // Password-only rows still need a fixture name for OpKeys and the key paths, so they borrow
    // rsa. The message itself does not involve that key, since the producers look at c.key or the
    // password.
    std::string fixtures = *c.key ? std::string(c.key) : "rsa";
    OpKeys      keys({fixtures});
    std::string pub = data_path("gpg/" + fixtures + "-pub.gpg");
    std::string sec = data_path("gpg/" + fixtures + "-sec.gpg");
    std::string err, got;
    int         rc = 0;

    if (!strcmp(c.producer, "vyk")) {
        ASSERT_EQ(vyk_produce(keys, c, in, msg), VYK_SUCCESS);
        if (!strcmp(c.consumer, "gpg")) {
            // Given only when the message has a password. For messages encrypted to a key alone,
            // nothing about a passphrase is added here.
            std::string args = c.password ? "--passphrase " + std::string(c.password) + " " : "";
            if (c.kind == DETACH) {
                rc = gpg_->run("--verify " + msg + " " + in, nullptr, &err);
            } else {
                rc = gpg_->run(args + "--output " + out + " --decrypt " + msg, nullptr, &err);
            }
            // The output is searched for gpg's GOODSIG status line, so a signed message that was
            // merely decrypted or unpacked does not count as verified.
            if (c.kind != ENCRYPT) {
                EXPECT_TRUE(contains(err, "[GNUPG:] GOODSIG")) << err;
            }
            EXPECT_FALSE(contains(err, "DECRYPTION_FAILED")) << err;
        } else if (!strcmp(c.consumer, "sq")) {
            // sq gets a copy of the key without protection inside the temporary directory; the
            // fixture itself is not changed.
            std::string key = unprotected_key(fixtures, dir.file("key.gpg"));
            if (c.kind == DETACH) {
                // The shell redirects standard error to a file, which is read back below so that a
                // failing exit code is reported with sq's own message.
                rc = run_command("sq verify --signer-cert " + pub + " --detached " + msg + " " + in +
                                   " 2>" + dir.file("err"));
            } else if (c.kind == SIGN || c.kind == CLEARSIGN) {
                rc = run_command("sq verify --signer-cert " + pub + " -o " + out + " " + msg + " 2>" +
                                 dir.file("err"));
            } else {
                // The signer certificate is passed only when there is a signature to check. An
                // encrypted message without one is decrypted with the recipient key alone.
                std::string verify = c.kind == ENCRYPT_SIGN ? " --signer-cert " + pub : "";
                rc = run_command("sq decrypt --recipient-key " + key + verify + " -o " + out + " " +
                                 msg + " 2>" + dir.file("err"));
            }
            err = file_text(dir.file("err"));
        } else {
            // A password takes precedence over a key; no row hands OpenPGP.js both. Decryption
            // uses the secret file, and checking the signature needs the public one.
            std::string args = c.password ? " password=" + std::string(c.password) : " key=" + sec;
            if (c.kind == ENCRYPT_SIGN) {
                args += " verify=" + pub;
            }
            rc = run_command("node " + data_path("../support/openpgp-peer.js") + " " + test_peers_dir() +
                             "/node_modules/openpgp decrypt " + msg + " " + out + args + " 2>" +
                             dir.file("err"));
            err = file_text(dir.file("err"));
        }
        EXPECT_EQ(rc, 0) << err;
        if (c.kind != DETACH) {
            got = file_text(out);
            // Cleartext signatures do not cover trailing blanks or the final line end, and tools
            // differ in what they write back, so both sides are normalized. Other kinds must
            // return the data byte for byte.
            if (c.kind == CLEARSIGN) {
                EXPECT_EQ(canonical_text(got), canonical_text(data));
            } else {
                // Compares inside EXPECT_TRUE rather than with EXPECT_EQ, so a mismatch reports
                // the two sizes instead of printing megabytes of text.
                EXPECT_TRUE(got == data) << "plaintext differs: " << got.size() << " vs " << data.size();
            }
        }
    } else {
        // a peer writes, the exported operations read
        std::string args;
        if (!strcmp(c.producer, "gpg")) {
            args = c.armor ? "--armor " : "";
            // Level 0 turns compression off in gpg. It is passed explicitly when the row names
            // none, because gpg would otherwise compress by default.
            args += std::string("-z ") + std::to_string(c.compression ? c.zlevel : 0) + " ";
            if (c.cipher) {
                args += std::string("--cipher-algo ") + c.cipher + " ";
            }
            std::string fpr = fixture_fpr(fixtures);
            switch (c.kind) {
            case ENCRYPT:
                // A password selects symmetric encryption and leaves the key out, so on this side
                // a row cannot combine the two as vyk_produce() does.
                args += c.password ? "--passphrase " + std::string(c.password) + " --symmetric "
                                   : "-r " + fpr + " --encrypt ";
                break;
            case SIGN:
                args += "-u " + fpr + " --sign ";
                break;
            case DETACH:
                args += "-u " + fpr + " --detach-sign ";
                break;
            case CLEARSIGN:
                args += "-u " + fpr + " --clearsign ";
                break;
            case ENCRYPT_SIGN:
                // One fingerprint serves as signer and recipient, as in the messages the library
                // writes.
                args += "-u " + fpr + " -r " + fpr + " --sign --encrypt ";
                break;
            }
            rc = gpg_->run(args + "--output " + msg + " " + in, nullptr, &err);
        } else if (!strcmp(c.producer, "sq")) {
            std::string key = unprotected_key(fixtures, dir.file("key.gpg"));
            // sq writes armor unless told otherwise, so the option is added for binary output, the
            // reverse of gpg's --armor. The cleartext command below leaves it out, as that format
            // is text in any case.
            std::string armor = c.armor ? "" : " --binary";
            switch (c.kind) {
            case ENCRYPT:
                rc = run_command("sq encrypt" + armor + " --recipient-cert " + pub + " -o " + msg + " " +
                                 in + " 2>" + dir.file("err"));
                break;
            case ENCRYPT_SIGN:
                rc = run_command("sq encrypt" + armor + " --recipient-cert " + pub + " --signer-key " +
                                 key + " -o " + msg + " " + in + " 2>" + dir.file("err"));
                break;
            case DETACH:
                rc = run_command("sq sign" + armor + " --detached --signer-key " + key + " -o " + msg +
                                 " " + in + " 2>" + dir.file("err"));
                break;
            case CLEARSIGN:
                rc = run_command("sq sign --cleartext-signature --signer-key " + key + " -o " + msg +
                                 " " + in + " 2>" + dir.file("err"));
                break;
            // Reached by SIGN, the one kind without a case of its own above.
            default:
                rc = run_command("sq sign" + armor + " --signer-key " + key + " -o " + msg + " " + in +
                                 " 2>" + dir.file("err"));
            }
            err = file_text(dir.file("err"));
        } else {
            // Encrypting takes the public file, while signing takes the secret one. This is the
            // reverse of the reading direction above.
            std::string args2 = c.password ? " password=" + std::string(c.password) : " key=" + pub;
            if (c.kind == ENCRYPT_SIGN) {
                args2 += " sign=" + sec;
            }
            // A mode is always named, with eax standing in when a row has none, so messages from
            // this producer are requested with AEAD in each case.
            args2 += std::string(" aead=") + (c.aead ? c.aead : "eax") + " chunk=" + std::to_string(c.chunk);
            rc = run_command("node " + data_path("../support/openpgp-peer.js") + " " + test_peers_dir() +
                             "/node_modules/openpgp encrypt " + in + " " + msg + args2 + " 2>" +
                             dir.file("err"));
            err = file_text(dir.file("err"));
        }
        // Stops here if the peer failed, as there would be no usable message to read and the later
        // errors would hide its output.
        ASSERT_EQ(rc, 0) << err;
        int good = vyk_consume(keys, c, msg, data, &got);
        EXPECT_GE(good, 0) << "the exported operations refused the peer's message";
        // The signature check is skipped when reading failed, so a refused message is not also
        // reported as lacking a good signature.
        if ((c.kind != ENCRYPT) && (good >= 0)) {
            EXPECT_GE(good, 1) << "no good signature";
        }
        // Detached cases make no comparison, since vyk_consume() returns no plaintext for them and
        // got is still empty.
        if (c.kind == CLEARSIGN) {
            EXPECT_EQ(canonical_text(got), canonical_text(data));
        } else if (c.kind != DETACH) {
            EXPECT_TRUE(got == data) << "plaintext differs: " << got.size() << " vs " << data.size();
        }
    }
    // Any failed expectation keeps the pass from being counted. A failed ASSERT leaves the test
    // before this point, so such a case also shows as run but not passed.
    if (!HasFailure()) {
        score.first++;
    }
}

// Typed as size_t so that the sizes in the table are computed in the type of the size field: 7 *
// MB + 3 is 7340035 bytes.
const size_t MB = 1024 * 1024;

// name, producer, consumer, kind, key, password, cipher, compression, level, aead, chunk, armor, size
const MatrixCase kMatrix[] = {
  // this library -> gpg: every recipient algorithm and curve, ciphers, compression, sizes
  {"enc_rsa", "vyk", "gpg", ENCRYPT, "rsa", nullptr, "AES256", nullptr, 0, nullptr, 0, false, 1},
  {"enc_elgamal", "vyk", "gpg", ENCRYPT, "dsa-elg", nullptr, "CAST5", "ZIP", 6, nullptr, 0, true, 0},
  {"enc_p256", "vyk", "gpg", ENCRYPT, "p256", nullptr, "AES128", "ZLIB", 9, nullptr, 0, false, 8192},
  {"enc_p384", "vyk", "gpg", ENCRYPT, "p384", nullptr, "CAMELLIA256", "BZip2", 9, nullptr, 0, true, 1},
  {"enc_p521", "vyk", "gpg", ENCRYPT, "p521", nullptr, "TWOFISH", nullptr, 0, nullptr, 0, false, 3 * MB},
  // long enough for the writer's threads: read ahead, hashed and written behind (AES-NI)
  {"enc_cv25519_long", "vyk", "gpg", ENCRYPT, "ed25519", nullptr, "AES256", nullptr, 0, nullptr, 0, false, 7 * MB + 3},
  {"enc_bp256", "vyk", "gpg", ENCRYPT, "bp256", nullptr, "AES192", "ZIP", 1, nullptr, 0, false, 8192},
  {"enc_bp384", "vyk", "gpg", ENCRYPT, "bp384", nullptr, "CAMELLIA128", nullptr, 0, nullptr, 0, true, 1000},
  {"enc_bp512", "vyk", "gpg", ENCRYPT, "bp512", nullptr, "BLOWFISH", "ZLIB", 1, nullptr, 0, false, 0},
  {"enc_k256", "vyk", "gpg", ENCRYPT, "k256", nullptr, "TRIPLEDES", nullptr, 0, nullptr, 0, false, 8193},
  {"enc_cv25519", "vyk", "gpg", ENCRYPT, "ed25519", nullptr, "AES256", "ZLIB", 6, nullptr, 0, true, 2 * MB},
  {"enc_password", "vyk", "gpg", ENCRYPT, "", "secret", "AES256", nullptr, 0, nullptr, 0, false, 8192},
  {"enc_password_zip", "vyk", "gpg", ENCRYPT, "", "secret", "CAMELLIA192", "ZIP", 9, nullptr, 0, true, 1},
  {"enc_key_and_password", "vyk", "gpg", ENCRYPT, "rsa", "secret", "IDEA", "BZip2", 1, nullptr, 0, false, 100},
  // signatures of every signing algorithm and curve, attached, detached, cleartext
  {"sign_rsa", "vyk", "gpg", SIGN, "rsa", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 0},
  {"sign_dsa", "vyk", "gpg", SIGN, "dsa-elg", nullptr, nullptr, "ZIP", 6, nullptr, 0, true, 8192},
  {"sign_p256", "vyk", "gpg", SIGN, "p256", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1},
  {"sign_p384", "vyk", "gpg", DETACH, "p384", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 3 * MB},
  {"sign_p521", "vyk", "gpg", CLEARSIGN, "p521", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 10000},
  {"sign_bp256", "vyk", "gpg", SIGN, "bp256", nullptr, nullptr, "BZip2", 9, nullptr, 0, false, 20000},
  {"sign_bp384", "vyk", "gpg", DETACH, "bp384", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 0},
  {"sign_bp512", "vyk", "gpg", CLEARSIGN, "bp512", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1},
  {"sign_k256", "vyk", "gpg", SIGN, "k256", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 8192},
  {"sign_eddsa", "vyk", "gpg", SIGN, "ed25519", nullptr, nullptr, "ZLIB", 6, nullptr, 0, false, 2 * MB},
  {"detach_eddsa", "vyk", "gpg", DETACH, "ed25519", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 8192},
  {"clear_rsa", "vyk", "gpg", CLEARSIGN, "rsa", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 0},
  {"clear_dsa", "vyk", "gpg", CLEARSIGN, "dsa-elg", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 200000},
  {"encsign_rsa", "vyk", "gpg", ENCRYPT_SIGN, "rsa", nullptr, "AES128", "ZIP", 6, nullptr, 0, true, 8192},
  {"encsign_elgdsa", "vyk", "gpg", ENCRYPT_SIGN, "dsa-elg", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1},
  {"encsign_p521", "vyk", "gpg", ENCRYPT_SIGN, "p521", nullptr, "AES192", "BZip2", 5, nullptr, 0, false, 2 * MB},
  {"encsign_25519", "vyk", "gpg", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, "ZLIB", 1, nullptr, 0, true, 0},
  // this library -> sq (no brainpool or secp256k1 in sq's backend)
  {"sq_enc_rsa", "vyk", "sq", ENCRYPT, "rsa", nullptr, "AES256", "ZIP", 6, nullptr, 0, false, 8192},
  {"sq_enc_p256", "vyk", "sq", ENCRYPT, "p256", nullptr, "AES128", nullptr, 0, nullptr, 0, true, 1},
  {"sq_enc_p521", "vyk", "sq", ENCRYPT, "p521", nullptr, "TWOFISH", "BZip2", 9, nullptr, 0, false, 1000},
  {"sq_enc_cv25519", "vyk", "sq", ENCRYPT, "ed25519", nullptr, "CAMELLIA256", "ZLIB", 6, nullptr, 0, false, 2 * MB},
  {"sq_sign_rsa", "vyk", "sq", SIGN, "rsa", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 8192},
  {"sq_sign_p384", "vyk", "sq", SIGN, "p384", nullptr, nullptr, "ZIP", 6, nullptr, 0, false, 0},
  {"sq_detach_eddsa", "vyk", "sq", DETACH, "ed25519", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 100},
  {"sq_clear_dsa", "vyk", "sq", CLEARSIGN, "dsa-elg", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1000},
  {"sq_encsign_25519", "vyk", "sq", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, "ZLIB", 6, nullptr, 0, true, 8192},
  {"sq_encsign_p256", "vyk", "sq", ENCRYPT_SIGN, "p256", nullptr, "AES192", nullptr, 0, nullptr, 0, false, 1},
  // AEAD written here -> OpenPGP.js: both modes, chunk sizes 0, 6, 12, 16, key and password
  {"js_eax_0_pw", "vyk", "openpgp.js", ENCRYPT, "", "secret", nullptr, nullptr, 0, "EAX", 0, false, 1000},
  {"js_eax_6_key", "vyk", "openpgp.js", ENCRYPT, "ed25519", nullptr, nullptr, "ZIP", 6, "EAX", 6, false, 8192},
  {"js_eax_12_pw", "vyk", "openpgp.js", ENCRYPT, "", "secret", "AES128", nullptr, 0, "EAX", 12, true, 100000},
  {"js_eax_16_key", "vyk", "openpgp.js", ENCRYPT, "p256", nullptr, nullptr, nullptr, 0, "EAX", 16, false, 2 * MB},
  {"js_ocb_0_key", "vyk", "openpgp.js", ENCRYPT, "rsa", nullptr, nullptr, nullptr, 0, "OCB", 0, false, 1},
  {"js_ocb_6_pw", "vyk", "openpgp.js", ENCRYPT, "", "secret", "AES192", "ZLIB", 6, "OCB", 6, false, 0},
  {"js_ocb_12_key", "vyk", "openpgp.js", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, nullptr, 0, "OCB", 12, true, 8192},
  {"js_ocb_16_pw", "vyk", "openpgp.js", ENCRYPT, "", "secret", nullptr, nullptr, 0, "OCB", 16, false, 2 * MB},
  {"js_cfb_key", "vyk", "openpgp.js", ENCRYPT_SIGN, "p384", nullptr, nullptr, "ZIP", 6, nullptr, 0, false, 1000},
  // long AEAD streams, written and read with the helper threads
  {"js_eax_8_pw_long", "vyk", "openpgp.js", ENCRYPT, "", "secret", nullptr, nullptr, 0, "EAX", 8, false, 3 * MB + 5},
  {"js_ocb_14_key_long", "vyk", "openpgp.js", ENCRYPT, "ed25519", nullptr, nullptr, nullptr, 0, "OCB", 14, false, 5 * MB + 77},
  // peers write -> the exported operations read
  {"gpg_enc_rsa", "gpg", "vyk", ENCRYPT, "rsa", nullptr, "AES256", nullptr, 0, nullptr, 0, false, 8192},
  {"gpg_enc_elgamal", "gpg", "vyk", ENCRYPT, "dsa-elg", nullptr, "CAST5", "ZIP", 6, nullptr, 0, true, 1},
  {"gpg_enc_bp384", "gpg", "vyk", ENCRYPT, "bp384", nullptr, nullptr, "ZIP", 6, nullptr, 0, false, 100000},
  {"gpg_enc_k256", "gpg", "vyk", ENCRYPT, "k256", nullptr, "CAMELLIA128", nullptr, 0, nullptr, 0, false, 1},
  {"gpg_enc_password", "gpg", "vyk", ENCRYPT, "", "secret", "TWOFISH", "ZIP", 6, nullptr, 0, true, 8192},
  {"gpg_sign_dsa", "gpg", "vyk", SIGN, "dsa-elg", nullptr, nullptr, "ZIP", 6, nullptr, 0, false, 2 * MB},
  {"gpg_detach_p521", "gpg", "vyk", DETACH, "p521", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 1000},
  {"gpg_clear_eddsa", "gpg", "vyk", CLEARSIGN, "ed25519", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 8192},
  {"gpg_encsign_p256", "gpg", "vyk", ENCRYPT_SIGN, "p256", nullptr, nullptr, "ZIP", 6, nullptr, 0, false, 8192},
  {"gpg_encsign_25519", "gpg", "vyk", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 0},
  {"sq_enc_rsa_in", "sq", "vyk", ENCRYPT, "rsa", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 8192},
  {"sq_encsign_25519_in", "sq", "vyk", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, nullptr, 0, nullptr, 0, true, 100000},
  {"sq_sign_p384_in", "sq", "vyk", SIGN, "p384", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1},
  {"sq_detach_rsa_in", "sq", "vyk", DETACH, "rsa", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1000},
  {"sq_clear_p256_in", "sq", "vyk", CLEARSIGN, "p256", nullptr, nullptr, nullptr, 0, nullptr, 0, false, 1000},
  {"js_eax_pw_in", "openpgp.js", "vyk", ENCRYPT, "", "secret", nullptr, nullptr, 0, "eax", 6, false, 100000},
  {"js_ocb_pw_in", "openpgp.js", "vyk", ENCRYPT, "", "secret", nullptr, nullptr, 0, "ocb", 12, false, 1000},
  {"js_eax_key_in", "openpgp.js", "vyk", ENCRYPT_SIGN, "ed25519", nullptr, nullptr, nullptr, 0, "eax", 0, false, 8192},
  {"js_ocb_key_in", "openpgp.js", "vyk", ENCRYPT, "p521", nullptr, nullptr, nullptr, 0, "ocb", 16, false, 1},
  {"js_eax_pw_in_long", "openpgp.js", "vyk", ENCRYPT, "", "secret", nullptr, nullptr, 0, "eax", 10, false, 3 * MB},
};

// Creates one test per row. Adding a row to kMatrix is enough to add a case, as long as its
// producer and consumer are names the test body knows and one of them is "vyk".
INSTANTIATE_TEST_SUITE_P(Matrix,
                         MessageInterop,
                         testing::ValuesIn(kMatrix),
                         [](const testing::TestParamInfo<MatrixCase> &info) {
                             // Uses the row's name instead of an index, so a single case can be
                             // selected with a filter such as *enc_rsa and keeps its name when
                             // rows are inserted before it.
                             return std::string(info.param.name);
                         });

} // namespace

// Messages made by OpenPGP.js 5 (AEAD EAX and OCB in every chunk size, to passwords and keys,
// and CFB) and by sq, read by the message reader; altered copies must fail.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include "reader-support.h"
#include "peer.h"

namespace {

// Rebuilds in C++ the bytes that data(n) in kScript makes, so the expected text needs no file of
// its own; the two formulas must change together. The pattern repeats after 251 bytes, which no
// power-of-two chunk size divides, so two neighbouring chunks that were swapped would show. For i
// = 35 the byte is 248, for i = 36 it is 255 % 251 = 4.
bytes
js_data(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = (uint8_t)((i * 7 + 3) % 251);
    }
    return b;
}

// Run by node with the module path and the output directory as arguments. It writes the key first,
// then one file per case under a name the C++ loop builds again from the same parts. An exception
// ends the process with status 1, which the test sees as a failed command. Count byte 0 is the
// lowest S2K setting (1024 bytes hashed), which keeps the many password messages cheap to open.
const char *kScript = R"JS(
const openpgp = require(process.argv[2]);
const fs = require('fs');
const out = process.argv[3];
function data(n) { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) % 251; return b; }
(async () => {
  const base = { s2kIterationCountByte: 0 };
  const { privateKey } = await openpgp.generateKey({ userIDs: [{ email: 'js@example.org' }],
    format: 'binary', config: { aeadProtect: true } });
  fs.writeFileSync(out + '/key.pgp', privateKey);
  const key = await openpgp.readPrivateKey({ binaryKey: privateKey });
  for (const aead of ['eax', 'ocb']) {
    for (const c of [0, 6, 12, 16]) {
      for (const n of [0, 100, 64 << c, 3 * (64 << c) + 5, 300000]) {
        if (n > 5000000) continue;
        const config = Object.assign({ aeadProtect: true, aeadChunkSizeByte: c,
          preferredAEADAlgorithm: openpgp.enums.aead[aead] }, base);
        for (const to of ['pw', 'key']) {
          if (to === 'key' && n !== 300000) continue;
          const message = await openpgp.createMessage({ binary: data(n) });
          const opts = { message, format: 'binary', config };
          if (to === 'pw') opts.passwords = ['password']; else opts.encryptionKeys = key.toPublic();
          fs.writeFileSync(`${out}/${aead}-${c}-${n}-${to}.pgp`, await openpgp.encrypt(opts));
        }
      }
    }
  }
  const signedEnc = await openpgp.encrypt({ message: await openpgp.createMessage({ binary: data(1000) }),
    encryptionKeys: key.toPublic(), signingKeys: key, format: 'binary',
    config: Object.assign({ aeadProtect: true }, base) });
  fs.writeFileSync(out + '/signed-aead.pgp', signedEnc);
  const cfb = await openpgp.encrypt({ message: await openpgp.createMessage({ binary: data(1000) }),
    passwords: ['password'], format: 'binary', config: Object.assign({ aeadProtect: false }, base) });
  fs.writeFileSync(out + '/cfb.pgp', cfb);
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// One message to read back: the file name within the temporary directory and the plaintext length
// to pass to js_data.
struct JsCase {
    std::string file;
    size_t      size;
    bool        key;
};

} // namespace

TEST(ReaderOpenPgpJs, AeadEveryModeAndChunkSize)
{
    VYK_REQUIRE_PEER("openpgp.js");
    std::string module = test_peers_dir() + "/node_modules/openpgp";
    TempDir dir;
    write_file(dir.file("make.js"), kScript);
    // Fatal on failure, because everything below reads files that this command creates.
    ASSERT_EQ(run_command("node " + dir.file("make.js") + " " + module + " " + dir.path()), 0);

    // One set of options serves both kinds of message: those to the key find it in the ring, the
    // others use the password. The options hold a pointer, so the ring has to outlive them.
    TestRing ring;
    ASSERT_TRUE(ring.add_file(dir.file("key.pgp")));
    ReadOptions opts;
    opts.ring = &ring;
    opts.password = "password";

    std::vector<JsCase> cases;
    for (const char *aead : {"eax", "ocb"}) {
        for (int c : {0, 6, 12, 16}) {
            // The sizes are an empty text, a small one, exactly one chunk, three chunks and five
            // bytes, and a fixed large one. With c = 6 the chunk is 64 << 6 = 4096 bytes, which
            // gives 4096 and 12293. The casts give the list one element type, without which the
            // range-for would not compile.
            for (size_t n : {(size_t) 0, (size_t) 100, (size_t) 64 << c, 3 * ((size_t) 64 << c) + 5,
                             (size_t) 300000}) {
                // The same limit as in the script; if they differed, the loop would look for files
                // that were not written. It drops one size: 3 * (64 << 16) + 5 = 12582917.
                if (n > 5000000) {
                    continue;
                }
                std::string stem = std::string(aead) + "-" + std::to_string(c) + "-" + std::to_string(n);
                cases.push_back({stem + "-pw.pgp", n, false});
                // The script encrypts to the key at this size alone.
                if (n == 300000) {
                    cases.push_back({stem + "-key.pgp", n, true});
                }
            }
        }
    }
    // Goes through the same alterations as the AEAD messages. Here the last 20 bytes are the
    // encrypted SHA-1 hash of the integrity packet, so two of the flips and the cut below all
    // damage that hash.
    cases.push_back({"cfb.pgp", 1000, false});
    for (const JsCase &c : cases) {
        SCOPED_TRACE(c.file);
        const bytes msg = file_bytes(dir.file(c.file));
        ASSERT_FALSE(msg.empty());
        ReadResult res = read_message(msg, opts);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        // Comparing inside EXPECT_TRUE makes a mismatch print the length read instead of up to
        // several megabytes of bytes.
        EXPECT_TRUE(res.data == js_data(c.size)) << res.data.size() << " bytes read";
        // the ciphertext of the first chunk, the last chunk's tag, the final tag
        for (size_t pos : {msg.size() / 2, msg.size() - 20, msg.size() - 1}) {
            // A fresh copy per position, so exactly one bit differs from the good message.
            bytes bad = msg;
            bad[pos] ^= 0x01;
            res = read_message(bad, opts);
            EXPECT_NE(res.ret, VYK_SUCCESS) << "altered at " << pos << " of " << msg.size();
        }
        // dropping the final tag
        res = read_message(bytes(msg.begin(), msg.end() - 16), opts);
        EXPECT_NE(res.ret, VYK_SUCCESS);
    }
    ReadResult res = read_message(file_bytes(dir.file("signed-aead.pgp")), opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_TRUE(res.data == js_data(1000));
    // Must stop the test on a mismatch, since the next line indexes the list.
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid) << res.log;
}

TEST(ReaderSq, EncryptedAndSigned)
{
    VYK_REQUIRE_PEER("sq");
    TempDir dir;
    auto    sq = [&](const std::string &args) {
        return run_command("sq " + args + " 2>/dev/null");
    };
    // The shell runs this, so the user ID is quoted; bare angle brackets would be redirections.
    // The order matters: the certificate and the binary key are both made from key.pgp.
    ASSERT_EQ(sq("key generate --userid '<sq@example.org>' --export " + dir.file("key.pgp")), 0);
    ASSERT_EQ(sq("key extract-cert -o " + dir.file("cert.pgp") + " " + dir.file("key.pgp")), 0);
    ASSERT_EQ(sq("dearmor -o " + dir.file("key.bin") + " " + dir.file("key.pgp")), 0);
    // Chosen for the cleartext format: the second line ends in spaces, which are not signed there,
    // and the third begins with a dash, which has to be escaped in the file and restored on
    // reading.
    const std::string text = "sq line one\nline two   \n- dash\n";
    write_file(dir.file("in.txt"), text);
    ASSERT_EQ(sq("encrypt --recipient-cert " + dir.file("cert.pgp") + " -o " + dir.file("enc.pgp") +
                 " " + dir.file("in.txt")),
              0);
    ASSERT_EQ(sq("encrypt --recipient-cert " + dir.file("cert.pgp") + " --signer-key " +
                 dir.file("key.pgp") + " -o " + dir.file("signenc.pgp") + " " + dir.file("in.txt")),
              0);
    ASSERT_EQ(sq("sign -B --signer-key " + dir.file("key.pgp") + " -o " + dir.file("signed.pgp") +
                 " " + dir.file("in.txt")),
              0);
    ASSERT_EQ(sq("sign --detached --signer-key " + dir.file("key.pgp") + " -o " +
                 dir.file("detached.sig") + " " + dir.file("in.txt")),
              0);
    ASSERT_EQ(sq("sign --cleartext-signature --signer-key " + dir.file("key.pgp") + " -o " +
                 dir.file("clear.asc") + " " + dir.file("in.txt")),
              0);

    TestRing ring;
    ASSERT_TRUE(ring.add_file(dir.file("key.bin")));
    ReadOptions opts;
    opts.ring = &ring;
    opts.password = "password";
    // The number of signatures expected for each file. The detached signature is not in the table
    // because it needs its data passed in separately.
    const struct {
        const char *file;
        size_t      sigs;
    } cases[] = {{"enc.pgp", 0}, {"signenc.pgp", 1}, {"signed.pgp", 1}, {"clear.asc", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const bytes msg = file_bytes(dir.file(c.file));
        ReadResult  res = read_message(msg, opts);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        // cleartext is delivered without trailing whitespace, as it is hashed
        EXPECT_EQ(bytes_str(res.data), strcmp(c.file, "clear.asc") ? text : "sq line one\nline two\n- dash\n");
        // An encrypted message without a signature must report an empty list, not an invalid
        // entry.
        ASSERT_EQ(res.sigs.size(), c.sigs) << res.log;
        for (auto &s : res.sigs) {
            EXPECT_TRUE(s.valid) << res.log;
        }
        // For clear.asc, 40 bytes from the end lies before the 27-character closing line, so the
        // flip hits the signature armor and not the text.
        bytes bad = msg;
        bad[bad.size() - 40] ^= 0x04;
        EXPECT_NE(read_message(bad, opts).ret, VYK_SUCCESS);
    }
    const bytes data = str_bytes(text);
    // Set after the loop, so the messages above, which carry their own data, are read without it.
    // The options keep the address, hence a named variable that lives until the read is done.
    opts.detached_data = &data;
    ReadResult res = read_message(file_bytes(dir.file("detached.sig")), opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid) << res.log;
}

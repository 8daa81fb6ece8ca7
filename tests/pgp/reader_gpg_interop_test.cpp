// Messages made by gpg at test time, read by the message reader: encryption to every kind of
// fixture key and to passwords, compression, partial lengths, hidden recipients, signatures of
// every form, cleartext; then one altered byte must make the read fail.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "reader-support.h"
#include "peer.h"
#include "message/writer.h"
#include "test-rng.h"
#include <unistd.h>

namespace {

// Gives the tests a gpg home of their own in a temporary directory, holding the ten fixture secret
// keys, so the user's keyring stays out of play. run() starts gpg on that home with fixed options;
// make() turns input text into the bytes of a finished message, through run() or, for piped input,
// with a command line of its own.
class GpgHome {
  public:
    GpgHome()
    {
        // SetUpTestSuite() repeats this list for the reader's ring. A key added here alone could
        // be encrypted to but not decrypted by the reader.
        for (const char *k : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512",
                              "k256", "ed25519"}) {
            run("--import " + data_path(std::string("gpg/") + k + "-sec.gpg"));
        }
    }
    // gpg leaves an agent running for its home directory. It is stopped here because the body of a
    // destructor runs before the members are destroyed, so dir still exists.
    ~GpgHome() { run_command("gpgconf --homedir " + dir.path() + " --kill all >/dev/null 2>&1"); }
    // The shell splits args, so it can hold several options, but special characters in it would
    // need quoting. The one passphrase both unlocks the keys and serves as the password for -c,
    // hence the same word in opts(). Loopback mode makes gpg take it from the command line instead
    // of asking.
    int
    run(const std::string &args, std::string *out = nullptr)
    {
        return run_command("gpg --homedir " + dir.path() +
                             " --batch --yes --no-tty --pinentry-mode loopback --passphrase "
                             "password --trust-model always " +
                             args + " 2>/dev/null",
                           out);
    }
    // Runs gpg with input in a file and returns what it wrote to its output file.
    bytes
    make(const std::string &args, const std::string &input, bool pipe = false)
    {
        std::string in = dir.file("in.txt");
        std::string out = dir.file("out.gpg");
        write_file(in, input);
        // The same output name serves each call. Without the removal, a gpg run that failed could
        // leave the message of an earlier call to be read as the new one.
        unlink(out.c_str());
        // Reading from a pipe, gpg cannot know the length of its input beforehand and has to write
        // partial lengths. With a file name it can use a definite length. The status of a pipeline
        // is that of its last command, here gpg.
        int st = pipe ? run_command("cat " + in + " | gpg --homedir " + dir.path() +
                                      " --batch --yes --no-tty --pinentry-mode loopback "
                                      "--passphrase password --trust-model always " +
                                      args + " -o " + out + " 2>/dev/null") :
                        run(args + " -o " + out + " " + in);
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed run is recorded
        // and the test goes on.
        EXPECT_EQ(st, 0) << args;
        return file_bytes(out);
    }
    TempDir dir;
};

// Awkward on purpose for cleartext signatures: trailing spaces, lines that begin with dashes and
// so need escaping, a line starting with "From", an empty line, and no line end after the last
// line.
const std::string kText = "first line\nsecond line with trailing spaces   \n- dashed line\n"
                          "-----five dashes\nFrom the start\n\nlast line";

class ReaderGpgInterop : public testing::Test {
  protected:
    // Runs once for the whole suite, because importing ten keys for each test would be slow.
    // Without gpg both pointers stay null, so no test body may use them then.
    static void
    SetUpTestSuite()
    {
        if (have_program("gpg")) {
            home = new GpgHome();
            ring = new TestRing();
            for (const char *k : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384",
                                  "bp512", "k256", "ed25519"}) {
                ring->add_file(data_path(std::string("gpg/") + k + "-sec.gpg"));
            }
        }
    }
    static void
    TearDownTestSuite()
    {
        delete home;
        delete ring;
        home = nullptr;
        ring = nullptr;
    }
    void
    SetUp() override
    {
        VYK_REQUIRE_PEER("gpg");
    }
    // The options keep only the pointer to the detached data, so the caller's bytes have to live
    // until the read is over.
    ReadOptions
    opts(const bytes *detached = nullptr)
    {
        ReadOptions o;
        o.ring = ring;
        o.password = "password";
        o.detached_data = detached;
        return o;
    }
    // Reads msg expecting text and count good signatures; then the altered copies must fail.
    void
    check(const bytes &msg, const std::string &text, size_t sigs, bool alter = true, bool middle = true)
    {
        // A fatal failure here or below leaves only check(); the calling test carries on with its
        // next message.
        ASSERT_FALSE(msg.empty());
        ReadResult res = read_message(msg, opts());
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        EXPECT_EQ(bytes_str(res.data), text);
        ASSERT_EQ(res.sigs.size(), sigs) << res.log;
        for (auto &s : res.sigs) {
            EXPECT_TRUE(s.valid) << res.log;
        }
        if (!alter) {
            return;
        }
        // one byte in the middle and one near the end (the MDC, the tag or the signature)
        for (size_t pos : {middle ? msg.size() / 2 : msg.size() - 5, msg.size() - 3}) {
            // With middle false both altered bytes lie in the last five of the message. Messages
            // with several session-key packets need that, since a change in the packet of a key
            // the reader does not use would go unnoticed.
            bytes bad = msg;
            // In armored output the third byte from the end belongs to the closing line, where '-'
            // (0x2D) becomes '=' (0x3D), so there it is the armor that breaks.
            bad[pos] ^= 0x10;
            ReadResult r = read_message(bad, opts());
            EXPECT_NE(r.ret, VYK_SUCCESS) << "altered at " << pos << " of " << msg.size();
            size_t good = 0;
            for (auto &s : r.sigs) {
                good += s.valid;
            }
            // With two signers one altered signature leaves the other good, so the rule is that
            // not all may be valid. An empty list is fine too: the read may stop before it reaches
            // a signature.
            EXPECT_TRUE(r.sigs.empty() || (good < r.sigs.size())) << "altered at " << pos;
        }
    }
    static GpgHome * home;
    static TestRing *ring;
};

GpgHome * ReaderGpgInterop::home = nullptr;
TestRing *ReaderGpgInterop::ring = nullptr;

} // namespace

TEST_F(ReaderGpgInterop, EncryptedToEveryKeyWithEveryCompression)
{
    for (const char *key : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512",
                            "k256", "ed25519"}) {
        for (const char *z : {"none", "zip", "zlib", "bzip2"}) {
            SCOPED_TRACE(std::string(key) + " " + z);
            check(home->make(std::string("-r ") + key + " --compress-algo " + z + " -e", kText),
                  kText,
                  0);
        }
    }
}

TEST_F(ReaderGpgInterop, PasswordsWithEveryCipher)
{
    for (const char *c : {"IDEA", "3DES", "CAST5", "BLOWFISH", "AES", "AES192", "AES256",
                          "TWOFISH", "CAMELLIA128", "CAMELLIA192", "CAMELLIA256"}) {
        SCOPED_TRACE(c);
        bytes msg = home->make(std::string("--s2k-count 1024 --cipher-algo ") + c + " -c", kText);
        check(msg, kText, 0);
        ReadOptions o = opts();
        o.password = "wrong";
        ReadResult res = read_message(msg, o);
        // A wrong password has its own result code, is asked for once, and must be noticed before
        // the caller is asked for a destination, so that no output is created for it.
        EXPECT_EQ(res.ret, VYK_ERROR_BAD_PASSWORD) << res.log;
        EXPECT_EQ(res.password_requests, 1);
        EXPECT_FALSE(res.dest_asked);
    }
}

TEST_F(ReaderGpgInterop, SignedAndEncryptedArmoredAndPiped)
{
    check(home->make("-r p256 -u ed25519 -s -e", kText), kText, 1);
    check(home->make("-a -r rsa -u dsa-elg -s -e", kText), kText, 1);
    // from a pipe gpg writes partial lengths
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i += 61) {
        big[i] = '\n';
    }
    check(home->make("-r bp256 -u p384 --compress-algo none -s -e", big, true), big, 1);
    check(home->make("-r k256 -u rsa --compress-algo zip -s -e", big, true), big, 1);
    // several recipients, the reader holding only one of the keys
    bytes multi = home->make("-r rsa -r p521 -r ed25519 -e", kText);
    check(multi, kText, 0, true, false);
    // This ring lacks the keys of two of the three recipients. The reader has to pass over their
    // session-key packets and go on to the one for p521 instead of giving up.
    TestRing   one;
    ASSERT_TRUE(one.add_file(data_path("gpg/p521-sec.gpg")));
    ReadOptions o = opts();
    o.ring = &one;
    ReadResult res = read_message(multi, o);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), kText);
}

TEST_F(ReaderGpgInterop, HiddenRecipients)
{
    // the session-key packet for the other key may be altered without harm: alter the data
    bytes msg = home->make("--throw-keyids -r ed25519 -r dsa-elg -e", kText);
    check(msg, kText, 0, true, false);
    ReadOptions o = opts();
    // The packets name no key, so the message opens only if the reader tries the keys it holds.
    // With that turned off the same message must fail.
    o.wildcard_keys = false;
    ReadResult res = read_message(msg, o);
    EXPECT_NE(res.ret, VYK_SUCCESS);
}

TEST_F(ReaderGpgInterop, StoredLiteralOnly)
{
    // Nothing in a bare literal packet guards its data: an altered byte would simply be read as
    // other text. The altered copies are therefore left out in this test.
    check(home->make("--compress-algo none --store", kText), kText, 0, false);
    check(home->make("-a --compress-algo none --store", kText), kText, 0, false);
    check(home->make("--compress-algo zlib --store", kText), kText, 0, false);
}

TEST_F(ReaderGpgInterop, SignaturesOfEveryForm)
{
    const std::string crlf = "line one\r\nline two  \r\n\r\nend\r\n";
    for (const std::string &text : {kText, crlf}) {
        for (const char *signer : {"rsa", "ed25519", "p521"}) {
            SCOPED_TRACE(signer);
            // uncompressed, so that the byte altered near the end lies in the signature
            std::string u = std::string("-z 0 -u ") + signer + " ";
            check(home->make(u + "-s", text), text, 1);
            // gpg stores text-mode literal data with CR LF line ends
            std::string stored;
            for (size_t i = 0; i < text.size(); i++) {
                // A CR goes in only where none stands before the LF: "a\nb" becomes "a\r\nb",
                // while "a\r\nb" stays as it is. The test of i keeps text[i - 1] from being read
                // before the start.
                if ((text[i] == '\n') && (!i || (text[i - 1] != '\r'))) {
                    stored += '\r';
                }
                stored += text[i];
            }
            check(home->make(u + "--textmode -s", text), stored, 1);
            check(home->make(u + "-a --textmode -s", text), stored, 1);
            const bytes data = str_bytes(text);
            for (const char *kind : {"--detach-sign", "--textmode --detach-sign", "-a --detach-sign"}) {
                SCOPED_TRACE(kind);
                bytes      sig = home->make(u + kind, text);
                ReadResult res = read_message(sig, opts(&data));
                EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
                ASSERT_EQ(res.sigs.size(), 1u);
                EXPECT_TRUE(res.sigs[0].valid) << res.log;
                bytes changed = data;
                // Index 1 is the 'i' of "first" or "line", which becomes 'h'. It is no line end,
                // so converting line ends for a text signature cannot hide the change.
                changed[1] ^= 1;
                res = read_message(sig, opts(&changed));
                EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);
            }
        }
    }
    // two signers of one message
    check(home->make("-u rsa -u p256 -s", kText), kText, 2);
}

// The forms of signed message gpg writes or reads: compressed around the one-pass signatures,
// several signers, and the old form with the signature before the literal data (a detached
// signature followed by the stored literal packet); a literal after any of them is refused.
TEST_F(ReaderGpgInterop, SignedMessageForms)
{
    const bytes compressed = home->make("-u rsa --compress-algo zlib -z 6 -s", kText);
    const bytes two = home->make("-u rsa -u p256 --compress-algo zip -z 6 -s", kText);
    const bytes old_style = cat({home->make("-u ed25519 --detach-sign", kText),
                                 home->make("--compress-algo none --store", kText)});
    check(compressed, kText, 1, false);
    check(two, kText, 2, false);
    check(old_style, kText, 1);
    const bytes literal = home->make("--compress-algo none --store", "appended");
    for (const bytes *msg : {&compressed, &two, &old_style}) {
        ReadResult res = read_message(cat({*msg, literal}), opts());
        EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT) << res.log;
        EXPECT_NE(res.log.find("unexpected data after the message"), std::string::npos) << res.log;
    }
}

TEST_F(ReaderGpgInterop, Cleartext)
{
    std::string longline(5000, 'a');
    longline[4095] = ' '; // whitespace across the first piece boundary, inside the line
    longline[4096] = '\t';
    // The spaces run from offset 4094 to 7093, past the boundary at 4096, and here they do end the
    // line. Trailing whitespace is not part of what a cleartext signature covers, so the reader
    // must hold it back until it knows what follows.
    std::string spaces_at_end = std::string(4094, 'b') + std::string(3000, ' ');
    const std::string texts[] = {
      kText + "\n",
      "line one\r\nline two  \r\n\r\nend\r\n",
      longline + "\nnext\n",
      spaces_at_end + "\nafter\n",
      "no final line end"};
    for (const std::string &text : texts) {
        for (const char *signer : {"rsa", "ed25519"}) {
            SCOPED_TRACE(std::string(signer) + " text of " + std::to_string(text.size()));
            bytes      msg = home->make(std::string("-u ") + signer + " --clearsign", text);
            ReadResult res = read_message(msg, opts());
            EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log.substr(0, 2000);
            ASSERT_EQ(res.sigs.size(), 1u);
            EXPECT_TRUE(res.sigs[0].valid);
            // gpg checks what was delivered against the same signature
            std::string out = bytes_str(res.data);
            EXPECT_NE(out.find("next"), std::string::npos || text != texts[2]);
            // a changed letter in the text fails
            bytes bad = msg;
            // The offset is looked up in the message, not in the text, because the armor line and
            // its headers come first. The two fallbacks serve the long lines of 'a' and 'b', which
            // do not contain "line".
            size_t pos = bytes_str(msg).find("line");
            if (pos == std::string::npos) {
                pos = bytes_str(msg).find("aaaa");
            }
            if (pos == std::string::npos) {
                pos = bytes_str(msg).find("bbbb");
            }
            ASSERT_NE(pos, std::string::npos);
            bad[pos] ^= 1;
            res = read_message(bad, opts());
            EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);
        }
    }
}

// With a recipient and a password gpg wraps the session key for the password too.
TEST_F(ReaderGpgInterop, PasswordBesideRecipient)
{
    bytes       msg = home->make("--s2k-count 1024 -r rsa -c -e", kText);
    TestRing    none;
    ReadOptions o = opts();
    // An empty ring leaves the password as the only way in. The session-key packet for rsa has to
    // be skipped without ending the read.
    o.ring = &none;
    ReadResult res = read_message(msg, o);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), kText);
    EXPECT_EQ(res.password_requests, 1);
    // Two things fail now, the missing key and the password. The caller must hear about the
    // password, which is the one that can be entered again.
    o.password = "wrong";
    res = read_message(msg, o);
    EXPECT_EQ(res.ret, VYK_ERROR_BAD_PASSWORD) << res.log;
}

// Large uncompressed messages, where the MDC is hashed on a second thread, both ways: gpg's
// (definite and partial lengths) read here with the altered copies failing, and ours read by gpg.
TEST_F(ReaderGpgInterop, LargeCfbBothWays)
{
    std::string big(3 * 1024 * 1024 + 4099, 'a');
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = (char) ('a' + (i * 7 + i / 251) % 26);
    }
    check(home->make("-r ed25519 --cipher-algo AES256 --compress-algo none -e", big), big, 0);
    check(home->make("-r rsa --cipher-algo AES128 --compress-algo none -e", big, true), big, 0);
    check(home->make("--s2k-count 1024 --cipher-algo CAMELLIA256 --compress-algo none -c", big),
          big,
          0);

    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, test_rng());
    ASSERT_EQ(vyk_ctx_add_encryption_password(&ctx, "password", PGP_HASH_SHA256, PGP_SA_AES_192, 1024),
              VYK_SUCCESS);
    ctx.ealg = PGP_SA_AES_192;
    pgp_write_handler_t handler = pgp_write_handler(NULL, &ctx, NULL, NULL);
    bytes               plain = str_bytes(big);
    pgp_source_t        src = {};
    ASSERT_EQ(init_mem_src(&src, plain.data(), plain.size(), false), VYK_SUCCESS);
    std::string path = home->dir.file("ours.gpg");
    pgp_dest_t  dst = {};
    ASSERT_EQ(init_file_dest(&dst, path.c_str(), true), VYK_SUCCESS);
    EXPECT_EQ(pgp_encrypt_src(&handler, &src, &dst), VYK_SUCCESS);
    EXPECT_EQ(dst_finish(&dst), VYK_SUCCESS);
    dst_close(&dst, false);
    src_close(&src);
    vyk_ctx_free(&ctx);
    std::string out = home->dir.file("ours.out");
    unlink(out.c_str());
    ASSERT_EQ(home->run("-o " + out + " -d " + path), 0);
    EXPECT_TRUE(file_bytes(out) == plain);
}

// The exported sign, encrypt, verify and decrypt operations: round trips through our own reader,
// setters and their refusals, key choice at the time of use, outputs kept only on success.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "op-fixtures.h"
#include "test-utils.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "packet/sesskey-packet.h"

namespace {

// The text has the lines that text signing treats specially: one starting with a dash, one
// starting with "From ", one with trailing blanks, and a last line without a line end. Changing it
// can take cases away from the cleartext test without any failure to show for it.
const std::string kText = "first line\n-dash line\nFrom here\ntrailing spaces   \nlast";

// Lines without trailing blanks, CR or a final line end.
std::string
canonical_text(const std::string &text)
{
    // The loop runs one step past the last character, so a final line without a line end is
    // flushed like the others. A text that does end in a line feed gives one extra empty line
    // there, which the second loop takes off again. For example "a \n\n" is first built as
    // "a\n\n\n" and then cut to "a\n".
    std::string res, line;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '\n') {
            while (!line.empty() && strchr(" \t\r", line.back())) {
                line.pop_back();
            }
            res += line + "\n";
            line.clear();
        } else {
            line += text[i];
        }
    }
    // At least one character stays, so an empty text gives "\n" and not an empty string. Empty
    // lines at the end are therefore ignored in a comparison, while those in the middle still
    // count.
    while (res.size() > 1 && res[res.size() - 1] == '\n' && res[res.size() - 2] == '\n') {
        res.pop_back();
    }
    return res;
}

// Selects the operation that make_message builds. With ENCRYPT_SIGN the listed signers are also
// the recipients, so a key ring that can make such a message can read it too.
enum Mode { ATTACHED, DETACHED, CLEARTEXT, ENCRYPT_SIGN };

// Signs (or encrypts to keyname and signs) text with the signer keys; returns the code.
vyk_result_t
make_message(OpKeys &keys, Mode mode, const std::vector<std::string> &signers, const std::string &text,
             std::string *out, const char *compression = nullptr, int level = 0)
{
    MemInput               in(text);
    MemOutput              mem;
    std::vector<KeyHandle *> handles;
    vyk_result_t           ret;
    if (mode == ENCRYPT_SIGN) {
        vyk_op_encrypt_t op = nullptr;
        EXPECT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
        for (auto &s : signers) {
            // The handle goes out of scope at the end of the pass, well before the operation is
            // executed. The operation must therefore not need the handle after the add call, here
            // as in the signing branch below.
            KeyHandle h(keys.key(s));
            EXPECT_EQ(vyk_op_encrypt_add_recipient(op, h.h), VYK_SUCCESS);
            EXPECT_EQ(vyk_op_encrypt_add_signature(op, h.h, nullptr), VYK_SUCCESS);
        }
        vyk_op_encrypt_set_file_name(op, "name.txt");
        vyk_op_encrypt_set_file_mtime(op, 123456);
        // A null name leaves the operation at its own default and the level is then ignored. The
        // setter result is not checked here: an algorithm or level that cannot be used shows up in
        // the code returned by the execution.
        if (compression) {
            vyk_op_encrypt_set_compression(op, compression, level);
        }
        ret = vyk_op_encrypt_execute(op);
        vyk_op_encrypt_destroy(op);
    } else {
        vyk_op_sign_t op = nullptr;
        if (mode == ATTACHED) {
            EXPECT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
        } else if (mode == DETACHED) {
            EXPECT_EQ(vyk_op_sign_detached_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
        } else {
            EXPECT_EQ(vyk_op_sign_cleartext_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
        }
        for (auto &s : signers) {
            KeyHandle h(keys.key(s));
            EXPECT_EQ(vyk_op_sign_add_signature(op, h.h, nullptr), VYK_SUCCESS) << s;
        }
        vyk_op_sign_set_file_name(op, "name.txt");
        vyk_op_sign_set_file_mtime(op, 123456);
        if (compression) {
            vyk_op_sign_set_compression(op, compression, level);
        }
        ret = vyk_op_sign_execute(op);
        // The output is copied to the caller whatever the result was. After a failed execution the
        // copy is empty, which CompressionLevels and RecipientChoiceSkipsRevokedAndExpired rely
        // on.
        vyk_op_sign_destroy(op);
    }
    *out = mem.bytes();
    return ret;
}

// Verifies msg (with the data for detached signatures) through the verify operation.
struct Verified {
    // Starts as an error, so a result that was never filled in cannot pass for a successful
    // verification.
    vyk_result_t              ret = VYK_ERROR_GENERIC;
    std::string               plain;
    // The three vectors run in parallel: index i in statuses, signer_fprs and hashes speaks of the
    // same signature. An entry is pushed to all three for each signature, with an empty string
    // where there is no value.
    std::vector<vyk_result_t> statuses;
    std::vector<std::string>  signer_fprs;
    std::vector<std::string>  hashes;
    std::string               filename;
    uint32_t                  mtime = 0;
};

// Passing data selects detached verification, where msg holds just the signatures and no plaintext
// is produced. The results are copied into plain strings and numbers, since the signature objects
// are reached through the operation and are not used after it is destroyed.
Verified
verify(OpKeys &keys, const std::string &msg, const std::string *data = nullptr)
{
    Verified        v;
    MemInput        in(msg);
    MemOutput       mem;
    vyk_op_verify_t op = nullptr;
    std::unique_ptr<MemInput> din;
    if (data) {
        // Held by pointer because it exists in the detached case alone, and declared at function
        // level because the input has to live until the execution has read it. The signed data is
        // passed before the signatures.
        din.reset(new MemInput(*data));
        EXPECT_EQ(vyk_op_verify_detached_create(&op, keys.ffi, din->in, in.in), VYK_SUCCESS);
    } else {
        EXPECT_EQ(vyk_op_verify_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
    }
    // The code is stored and not checked, since callers also verify messages that do not check
    // out. The per-signature results are read afterwards in either case.
    v.ret = vyk_op_verify_execute(op);
    size_t count = 0;
    EXPECT_EQ(vyk_op_verify_get_signature_count(op, &count), VYK_SUCCESS);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = nullptr;
        EXPECT_EQ(vyk_op_verify_get_signature_at(op, i, &sig), VYK_SUCCESS);
        v.statuses.push_back(vyk_op_verify_signature_get_status(sig));
        char *hash = nullptr;
        EXPECT_EQ(vyk_op_verify_signature_get_hash(sig, &hash), VYK_SUCCESS);
        v.hashes.push_back(hash ? hash : "");
        vyk_buffer_destroy(hash);
        vyk_key_handle_t key = nullptr;
        std::string      fpr;
        // A nonzero code means that no key could be handed out for this signature. The fingerprint
        // then stays empty but is still pushed, which keeps the vectors aligned;
        // UnknownSignerIsReported looks for that empty string.
        if (!vyk_op_verify_signature_get_key(sig, &key)) {
            char *f = nullptr;
            vyk_key_get_fprint(key, &f);
            fpr = f ? f : "";
            vyk_buffer_destroy(f);
            vyk_key_handle_destroy(key);
        }
        v.signer_fprs.push_back(fpr);
    }
    char *fname = nullptr;
    EXPECT_EQ(vyk_op_verify_get_file_info(op, &fname, &v.mtime), VYK_SUCCESS);
    v.filename = fname ? fname : "";
    vyk_buffer_destroy(fname);
    vyk_op_verify_destroy(op);
    // A detached operation was created without mem, so there is no output to read back.
    if (!data) {
        mem.get(&v.plain);
    }
    return v;
}

// The name becomes the suffix of the generated test name, so it may hold letters, digits and
// underscores and must be unique in the list. A null compression leaves the default in place.
struct RoundTripCase {
    const char *             name;
    Mode                     mode;
    std::vector<std::string> signers;
    const char *             compression;
    int                      level;
};

class MessageOpsRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(MessageOpsRoundTrip, VerifiesWithPerSignatureResults)
{
    const RoundTripCase &c = GetParam();
    // All four keys are loaded for all cases, so the verifier has to pick the right one by what
    // the signature says and cannot succeed just because one key is present.
    OpKeys               keys({"rsa", "dsa-elg", "p256", "ed25519"});
    std::string          msg;
    ASSERT_EQ(make_message(keys, c.mode, c.signers, kText, &msg, c.compression, c.level), VYK_SUCCESS);
    Verified v = verify(keys, msg, c.mode == DETACHED ? &kText : nullptr);
    EXPECT_EQ(v.ret, VYK_SUCCESS);
    // This has to stop the test on a mismatch, because the loop below indexes the results by the
    // position of the signer. It also fixes the order: results come back in the order in which the
    // signers were added.
    ASSERT_EQ(v.statuses.size(), c.signers.size());
    for (size_t i = 0; i < c.signers.size(); i++) {
        EXPECT_EQ(v.statuses[i], VYK_SUCCESS);
        // No case sets a hash, so this pins the default, for the DSA, RSA and elliptic curve keys
        // alike.
        EXPECT_EQ(v.hashes[i], "SHA256");
        // the key that checked the signature: ed25519 signs with its newer signing subkey
        std::string want = fixture_fpr(c.signers[i], c.signers[i] == "ed25519" ? 2 : 0);
        EXPECT_EQ(v.signer_fprs[i], want) << c.signers[i];
    }
    if (c.mode == CLEARTEXT) {
        // what is signed of a text: its lines without trailing blanks and line ends
        EXPECT_EQ(canonical_text(v.plain), canonical_text(kText));
    } else if (c.mode != DETACHED) {
        // The exact bytes are compared here, including the trailing blanks and the absent final
        // line end. The name and time travel in the literal data packet, which detached and
        // cleartext signatures do not have.
        EXPECT_EQ(v.plain, kText);
        EXPECT_EQ(v.filename, "name.txt");
        EXPECT_EQ(v.mtime, 123456u);
    }
}

// The cases cover the four modes, with one and with two signers, and the three compression
// algorithms. The two-signer lists mix key types, so a mix-up of results between signatures shows
// as a wrong fingerprint.
INSTANTIATE_TEST_SUITE_P(
  Modes,
  MessageOpsRoundTrip,
  testing::Values(RoundTripCase{"attached_rsa", ATTACHED, {"rsa"}, nullptr, 0},
                  RoundTripCase{"attached_two_zip", ATTACHED, {"ed25519", "p256"}, "ZIP", 6},
                  RoundTripCase{"attached_bzip2", ATTACHED, {"dsa-elg"}, "BZip2", 9},
                  RoundTripCase{"detached_two", DETACHED, {"rsa", "ed25519"}, nullptr, 0},
                  RoundTripCase{"cleartext_two", CLEARTEXT, {"p256", "rsa"}, nullptr, 0},
                  RoundTripCase{"encrypt_sign_zlib", ENCRYPT_SIGN, {"ed25519", "dsa-elg"}, "ZLIB", 1}),
  [](const testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

// Setters refuse what they cannot use and keep the earlier value.
TEST(MessageOps, SettersRefuseBadValues)
{
    OpKeys           keys({"rsa"});
    MemInput         in("x");
    MemOutput        out;
    vyk_op_sign_t    sop = nullptr;
    vyk_op_encrypt_t eop = nullptr;
    // Both operations share one input and one output. That works because neither is executed: this
    // test looks at the answers of the setters alone.
    ASSERT_EQ(vyk_op_sign_create(&sop, keys.ffi, in.in, out.out), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_encrypt_create(&eop, keys.ffi, in.in, out.out), VYK_SUCCESS);
    KeyHandle               rsa(keys.key("rsa"));
    vyk_op_sign_signature_t sig = nullptr;
    // The returned signature object is used for settings of this one signature. It is not
    // destroyed on its own, and must not be used once the operation is gone.
    ASSERT_EQ(vyk_op_sign_add_signature(sop, rsa.h, &sig), VYK_SUCCESS);
    ASSERT_NE(sig, nullptr);

    // hashes: unknown names, and a checksum or MD5 that cannot sign
    for (const char *h : {"SHA999", "MD5", "md5", "CRC24"}) {
        SCOPED_TRACE(h);
        // The same name is tried at the three places that take a hash: the whole signing
        // operation, the encrypting operation and the single signature. A rule added to one of
        // them has to hold for the others.
        EXPECT_EQ(vyk_op_sign_set_hash(sop, h), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(vyk_op_encrypt_set_hash(eop, h), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(vyk_op_sign_signature_set_hash(sig, h), VYK_ERROR_BAD_PARAMETERS);
    }
    // Lower case is accepted here just as "md5" was refused above, so names are matched without
    // regard to case.
    EXPECT_EQ(vyk_op_sign_set_hash(sop, "sha512"), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_set_compression(sop, "LZMA", 1), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_set_cipher(eop, "AES1024"), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_set_aead(eop, "GCM"), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_set_aead(eop, "ocb"), VYK_SUCCESS);
    // The value is an exponent: a chunk holds 2 to the power of bits + 6 bytes, so 12 gives 2^18,
    // or 262144. The accepted range ends at 56, which is why 57 and -1 are refused and 56 is
    // taken.
    EXPECT_EQ(vyk_op_encrypt_set_aead_bits(eop, 57), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_set_aead_bits(eop, -1), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_set_aead_bits(eop, 56), VYK_SUCCESS);
    // An empty password is an error, unlike a null one, which asks the password callback as
    // PasswordsRoundTrip shows. Unknown hash and cipher names are also refused at this call and do
    // not wait for the execution.
    EXPECT_EQ(vyk_op_encrypt_add_password(eop, "", nullptr, 0, nullptr), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_add_password(eop, "pw", "SHA7", 1024, nullptr), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_op_encrypt_add_password(eop, "pw", nullptr, 1024, "AES7"), VYK_ERROR_BAD_PARAMETERS);

    // null arguments
    EXPECT_EQ(vyk_op_sign_create(nullptr, keys.ffi, in.in, out.out), VYK_ERROR_NULL_POINTER);
    // A real place for the result is passed this time, so the null input is the one thing left to
    // refuse.
    vyk_op_sign_t none = nullptr;
    EXPECT_EQ(vyk_op_sign_create(&none, keys.ffi, nullptr, out.out), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_op_sign_add_signature(sop, nullptr, nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_op_encrypt_add_recipient(eop, nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_op_sign_set_hash(sop, nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_op_sign_execute(nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_op_verify_execute(nullptr), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_decrypt(keys.ffi, nullptr, out.out), VYK_ERROR_NULL_POINTER);
    // This function returns the status itself, so the null error arrives in the same place as a
    // signature result and callers cannot tell the two apart by where they come from.
    EXPECT_EQ(vyk_op_verify_signature_get_status(nullptr), VYK_ERROR_NULL_POINTER);
    // Destroying null counts as success, so cleanup code can run without checking whether the
    // create call succeeded.
    EXPECT_EQ(vyk_op_sign_destroy(nullptr), VYK_SUCCESS);
    vyk_op_sign_destroy(sop);
    vyk_op_encrypt_destroy(eop);
}

// Executing runs once: a second sign is refused with a null pointer (the input and output are
// used up), a second verify with a bad state, keeping the first results.
TEST(MessageOps, SecondExecutionIsRefused)
{
    OpKeys        keys({"rsa"});
    MemInput      in(kText);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    KeyHandle rsa(keys.key("rsa"));
    ASSERT_EQ(vyk_op_sign_add_signature(op, rsa.h, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_ERROR_NULL_POINTER);
    vyk_op_sign_destroy(op);

    MemInput        msg(out.bytes());
    vyk_op_verify_t vop = nullptr;
    // No output is given: the signatures are still checked and the text is dropped.
    ASSERT_EQ(vyk_op_verify_create(&vop, keys.ffi, msg.in, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_verify_execute(vop), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_verify_execute(vop), VYK_ERROR_BAD_STATE);
    size_t count = 0;
    // The refused second run must neither clear the list nor add to it, so the count is still one.
    // Index 1 is then the first one past the end.
    EXPECT_EQ(vyk_op_verify_get_signature_count(vop, &count), VYK_SUCCESS);
    EXPECT_EQ(count, 1u);
    vyk_op_verify_signature_t sig = nullptr;
    EXPECT_EQ(vyk_op_verify_get_signature_at(vop, 1, &sig), VYK_ERROR_BAD_PARAMETERS);
    vyk_op_verify_destroy(vop);
}

// Compression choices: level 0 writes no compressed packet, an algorithm or level the
// compressor does not take fails the execution and nothing is handed out.
TEST(MessageOps, CompressionLevels)
{
    OpKeys keys({"rsa"});
    // The field want is the expected result of the execution, and compressed tells which kind of
    // packet must come first when it succeeds. Level 0 with a real algorithm is accepted, whereas
    // "Uncompressed" with a level is not.
    struct {
        const char * alg;
        int          level;
        vyk_result_t want;
        bool         compressed;
    } cases[] = {
      {"ZLIB", 0, VYK_SUCCESS, false},        {"ZIP", 1, VYK_SUCCESS, true},
      {"ZIP", 9, VYK_SUCCESS, true},          {"ZLIB", 9, VYK_SUCCESS, true},
      {"BZip2", 1, VYK_SUCCESS, true},        {"BZip2", 9, VYK_SUCCESS, true},
      {"Uncompressed", 6, VYK_ERROR_NOT_SUPPORTED, false},
      {"BZip2", 10, VYK_ERROR_NOT_SUPPORTED, false},
      {"ZLIB", 10, VYK_ERROR_NOT_SUPPORTED, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.alg) + " " + std::to_string(c.level));
        std::string msg;
        EXPECT_EQ(make_message(keys, ATTACHED, {"rsa"}, kText, &msg, c.alg, c.level), c.want);
        // Any code other than success is nonzero, so this branch takes the refused cases. They
        // have no message to look at further.
        if (c.want) {
            EXPECT_TRUE(msg.empty());
            continue;
        }
        // one-pass signature first, or the compressed packet holding everything
        ASSERT_FALSE(msg.empty());
        // A new-format packet header is 0xC0 plus the tag: 0xC0 + 8 = 0xC8 is a compressed packet
        // and 0xC0 + 4 = 0xC4 a one-pass signature. The cast matters where char is signed, as 0xC8
        // would compare as -56.
        EXPECT_EQ((uint8_t) msg[0], c.compressed ? 0xC8 : 0xC4);
        Verified v = verify(keys, msg);
        EXPECT_EQ(v.ret, VYK_SUCCESS);
        EXPECT_EQ(v.plain, kText);
    }
}

// Key IDs of the public-key session key packets at the start of a message.
std::vector<std::string>
pkesk_keyids(const std::string &msg)
{
    // Errors are not reported: a source that cannot be opened gives an empty list, and a packet
    // that cannot be parsed ends the list early. Callers notice by comparing with the complete
    // list they expect.
    std::vector<std::string> ids;
    pgp_source_t             src = {};
    if (init_mem_src(&src, msg.data(), msg.size(), false)) {
        return ids;
    }
    // The type is looked at before the packet is parsed, and the parse call moves the source on to
    // the next packet. The loop ends at the first packet of another type, normally the encrypted
    // data.
    while (stream_pkt_type(&src) == PGP_PKT_PK_SESSION_KEY) {
        pgp_pk_sesskey_t pk = {};
        if (stream_parse_pk_sesskey(&src, &pk)) {
            break;
        }
        // Eight bytes give 16 hex digits, plus one place for the terminating zero. The digits are
        // upper case, so expected values must be written that way.
        char hex[17];
        vyk_hex_encode(pk.key_id, 8, hex, sizeof(hex), VYK_HEX_UPPERCASE);
        ids.push_back(hex);
    }
    src_close(&src);
    return ids;
}

vyk_result_t
encrypt_to(OpKeys &keys, const std::string &fpr, std::string *msg)
{
    MemInput         in(kText);
    MemOutput        out;
    vyk_op_encrypt_t op = nullptr;
    EXPECT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    vyk_key_handle_t h = nullptr;
    EXPECT_EQ(vyk_locate_key(keys.ffi, "fingerprint", fpr.c_str(), &h), VYK_SUCCESS);
    // Adding is expected to succeed even for a revoked or expired key. The refusal comes from the
    // execution, whose code is returned, because suitability is judged at the time of use.
    EXPECT_EQ(vyk_op_encrypt_add_recipient(op, h), VYK_SUCCESS);
    vyk_key_handle_destroy(h);
    vyk_result_t ret = vyk_op_encrypt_execute(op);
    vyk_op_encrypt_destroy(op);
    *msg = out.bytes();
    return ret;
}

// Recipients are chosen among valid, unrevoked and unexpired keys at the time of use, newest
// first: an expired subkey listed first does not block the good newer one, and a revoked or
// expired key is refused before anything is written.
TEST(MessageOps, RecipientChoiceSkipsRevokedAndExpired)
{
    // Starts without fixture keys and loads public halves, which is enough for encrypting. The
    // messages are never decrypted here; the recipient is read from the session key packet
    // instead.
    OpKeys keys({});
    for (const char *f : {"keyring/expired-subkey.gpg", "keyring/revoked-key.gpg",
                          "keyring/expired-key.gpg"}) {
        keys.load(f, VYK_KEYS_PUBLIC);
    }
    std::string msg;
    // frank: expired cv25519 subkey first, valid one second
    ASSERT_EQ(encrypt_to(keys, "EEF1037877F3B93CAD95BDFA45EE13D3B5AED596", &msg), VYK_SUCCESS);
    // Comparing the whole list also proves that there is exactly one session key packet, so the
    // expired subkey was not used alongside the valid one.
    EXPECT_EQ(pkesk_keyids(msg), std::vector<std::string>{"1B966BFCB0EC4D11"});
    // dave: revoked
    EXPECT_EQ(encrypt_to(keys, "09B2B24FAA014534AF2E9B2D247404C370D3067C", &msg),
              VYK_ERROR_NO_SUITABLE_KEY);
    // The string still held the message of the first call, so being empty shows that it was
    // overwritten by an output with nothing in it.
    EXPECT_TRUE(msg.empty());
    // erin: expired
    std::string erin = file_text(data_path("keyring/expired-key.colons"));
    // The searched text is 12 characters long, "fpr" and nine colons, and the fingerprint follows
    // it with 40 hex digits. The first such record in a colon listing belongs to the primary key.
    size_t      at = erin.find("fpr:::::::::");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(encrypt_to(keys, erin.substr(at + 12, 40), &msg), VYK_ERROR_NO_SUITABLE_KEY);
    EXPECT_TRUE(msg.empty());
}

// Counts what reaches a callback output, and refuses after a limit.
struct CountingSink {
    // Filled by the two callbacks below through their context pointer, so it must outlive the
    // output. The flag discarded starts false, and seeing it true proves that the close callback
    // ran and was told to discard.
    size_t written = 0;
    size_t limit = SIZE_MAX;
    bool   discarded = false;
};

bool
sink_write(void *ctx, const void *, size_t len)
{
    CountingSink *s = (CountingSink *) ctx;
    // A block is taken whole or refused whole, and a refused block is not counted. With a limit of
    // 10 and nothing written yet, a block of 20 bytes is refused and written stays 0.
    if (s->written + len > s->limit) {
        return false;
    }
    s->written += len;
    return true;
}

void
sink_close(void *ctx, bool discard)
{
    ((CountingSink *) ctx)->discarded = discard;
}

// A protected signing key is unlocked before the first byte: a wrong password fails with
// nothing written, even with armor and encryption layers that write headers at once.
TEST(MessageOps, WrongPasswordWritesNothing)
{
    OpKeys keys({"rsa"});
    // This is the answer the password callback gives. It is set before anything is unlocked, so
    // signing with the protected key must fail.
    keys.pass.password = "wrong";
    KeyHandle rsa(keys.key("rsa"));
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        CountingSink sink;
        vyk_output_t out = nullptr;
        ASSERT_EQ(vyk_output_to_callback(&out, sink_write, sink_close, &sink), VYK_SUCCESS);
        MemInput     in(kText);
        vyk_result_t ret;
        if (encrypt) {
            vyk_op_encrypt_t op = nullptr;
            ASSERT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out), VYK_SUCCESS);
            // Armor makes the check stricter, as its header line could go out before any data is
            // signed. One such byte would already raise the count in the sink.
            vyk_op_encrypt_set_armor(op, true);
            ASSERT_EQ(vyk_op_encrypt_add_recipient(op, rsa.h), VYK_SUCCESS);
            ASSERT_EQ(vyk_op_encrypt_add_signature(op, rsa.h, nullptr), VYK_SUCCESS);
            ret = vyk_op_encrypt_execute(op);
            vyk_op_encrypt_destroy(op);
        } else {
            vyk_op_sign_t op = nullptr;
            ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out), VYK_SUCCESS);
            vyk_op_sign_set_armor(op, true);
            ASSERT_EQ(vyk_op_sign_add_signature(op, rsa.h, nullptr), VYK_SUCCESS);
            ret = vyk_op_sign_execute(op);
            vyk_op_sign_destroy(op);
        }
        EXPECT_EQ(ret, VYK_ERROR_BAD_PASSWORD);
        // The output is destroyed before the sink is examined, so that the close callback has run
        // by then. The operation goes first, as it was created on top of this output.
        vyk_output_destroy(out);
        EXPECT_EQ(sink.written, 0u);
        EXPECT_TRUE(sink.discarded);
    }
}

// Keys added to an operation are found again at execution: unloading them in between fails
// the execution cleanly (no freed key is read), and reloading makes it work.
TEST(MessageOps, UnloadedKeysDoNotDangle)
{
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        OpKeys           keys({"rsa", "ed25519"});
        MemInput         in(kText);
        MemOutput        out;
        vyk_op_encrypt_t op = nullptr;
        ASSERT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
        {
            // The inner block ends the life of both handles before the keys are unloaded, so
            // neither the handles nor the key ring can keep the keys alive for the operation.
            // Recipient and signer are different keys, so both lookups are put to the test.
            KeyHandle rsa(keys.key("rsa"));
            KeyHandle ed(keys.key("ed25519"));
            ASSERT_EQ(vyk_op_encrypt_add_recipient(op, ed.h), VYK_SUCCESS);
            ASSERT_EQ(vyk_op_encrypt_add_signature(op, rsa.h, nullptr), VYK_SUCCESS);
        }
        ASSERT_EQ(vyk_unload_keys(keys.ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET), VYK_SUCCESS);
        if (reload) {
            keys.load("gpg/rsa-sec.gpg", VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
            keys.load("gpg/ed25519-sec.gpg", VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        }
        vyk_result_t ret = vyk_op_encrypt_execute(op);
        vyk_op_encrypt_destroy(op);
        if (!reload) {
            EXPECT_EQ(ret, VYK_ERROR_NO_SUITABLE_KEY);
            std::string d;
            // Asking for the contents of an output that was never completed gives a bad state,
            // which is different from a success with an empty text.
            EXPECT_EQ(out.get(&d), VYK_ERROR_BAD_STATE);
            continue;
        }
        ASSERT_EQ(ret, VYK_SUCCESS);
        Verified v = verify(keys, out.bytes());
        EXPECT_EQ(v.ret, VYK_SUCCESS);
        EXPECT_EQ(v.plain, kText);
        ASSERT_EQ(v.statuses.size(), 1u);
        EXPECT_EQ(v.statuses[0], VYK_SUCCESS);
    }
}

// The signing key of a handle is the key or its newest signing subkey, with its secret half;
// a public-only key gives no signer.
TEST(MessageOps, SignerNeedsSecretKey)
{
    // The second argument leaves the secret halves out, so the key can be found but cannot sign.
    OpKeys        keys({"rsa"}, false);
    MemInput      in(kText);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    KeyHandle               rsa(keys.key("rsa"));
    // A value that is neither null nor a real object. The check after the call can then tell that
    // the failing function set the result to null and did not just leave it alone.
    vyk_op_sign_signature_t sig = (vyk_op_sign_signature_t) 1;
    EXPECT_EQ(vyk_op_sign_add_signature(op, rsa.h, &sig), VYK_ERROR_NO_SUITABLE_KEY);
    EXPECT_EQ(sig, nullptr);
    // no signer at all: nothing is written
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_ERROR_BAD_PARAMETERS);
    vyk_op_sign_destroy(op);
    std::string d;
    EXPECT_EQ(out.get(&d), VYK_ERROR_BAD_STATE);
}

// A verify whose message was altered hands out no plaintext, and a file output leaves no file.
TEST(MessageOps, FailedVerifyKeepsNoOutput)
{
    OpKeys      keys({"ed25519"});
    std::string msg;
    // The length matters: the changed byte is counted back from the end, so the message must stay
    // well above 1000 bytes. Compressing these equal bytes would shrink it far below that and the
    // subtraction would wrap around.
    ASSERT_EQ(make_message(keys, ENCRYPT_SIGN, {"ed25519"}, std::string(100000, 'x'), &msg),
              VYK_SUCCESS);
    // flip a byte inside the encrypted data, well after the session key packets
    msg[msg.size() - 1000] ^= 0x01;

    MemInput        in(msg);
    MemOutput       mem;
    vyk_op_verify_t op = nullptr;
    ASSERT_EQ(vyk_op_verify_create(&op, keys.ffi, in.in, mem.out), VYK_SUCCESS);
    // The exact code is left open; what counts is that the execution fails and that the output
    // then has nothing to give.
    EXPECT_NE(vyk_op_verify_execute(op), VYK_SUCCESS);
    vyk_op_verify_destroy(op);
    std::string d;
    EXPECT_EQ(mem.get(&d), VYK_ERROR_BAD_STATE);

    TempDir      dir;
    std::string  path = dir.file("plain.txt");
    // The first input has been consumed, so the one-call decryption gets a new one over the same
    // altered message.
    MemInput     in2(msg);
    vyk_output_t fout = nullptr;
    ASSERT_EQ(vyk_output_to_path(&fout, path.c_str()), VYK_SUCCESS);
    EXPECT_NE(vyk_decrypt(keys.ffi, in2.in, fout), VYK_SUCCESS);
    // Destroying the output ends its work on the file, so the directory is listed afterwards.
    // Listing the whole directory also catches a temporary file left under another name.
    vyk_output_destroy(fout);
    EXPECT_TRUE(dir.entries().empty());
}

// An output that refuses after some bytes fails the operation with a write error and the
// output is discarded.
TEST(MessageOps, FailingOutputDiscards)
{
    OpKeys    keys({"rsa"});
    KeyHandle rsa(keys.key("rsa"));
    // The limits stop the output at the very first byte, within the first few bytes, and at two
    // points further into the message. The last one needs a message longer than 70000 bytes, so
    // the 200000 equal bytes must not be compressed.
    for (size_t limit : {0, 10, 5000, 70000}) {
        SCOPED_TRACE(limit);
        CountingSink sink;
        sink.limit = limit;
        vyk_output_t out = nullptr;
        ASSERT_EQ(vyk_output_to_callback(&out, sink_write, sink_close, &sink), VYK_SUCCESS);
        MemInput         in(std::string(200000, 'a'));
        vyk_op_encrypt_t op = nullptr;
        ASSERT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out), VYK_SUCCESS);
        ASSERT_EQ(vyk_op_encrypt_add_recipient(op, rsa.h), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_encrypt_execute(op), VYK_ERROR_WRITE);
        vyk_op_encrypt_destroy(op);
        vyk_output_destroy(out);
        EXPECT_TRUE(sink.discarded);
    }
}

// Verifying a message signed by a key we do not have succeeds with one result that says so.
TEST(MessageOps, UnknownSignerIsReported)
{
    std::string msg;
    {
        // The signer has its own key ring, which is gone after this block. The verifying ring
        // below holds another key, so the signature names a key it cannot find.
        OpKeys signer({"p256"});
        ASSERT_EQ(make_message(signer, ATTACHED, {"p256"}, kText, &msg), VYK_SUCCESS);
    }
    OpKeys   keys({"rsa"});
    Verified v = verify(keys, msg);
    // The overall result is success although nothing was confirmed. A caller who needs a known
    // signer has to read the status of the signature, where the unknown key is reported.
    EXPECT_EQ(v.ret, VYK_SUCCESS);
    ASSERT_EQ(v.statuses.size(), 1u);
    EXPECT_EQ(v.statuses[0], VYK_ERROR_KEY_NOT_FOUND);
    EXPECT_EQ(v.signer_fprs[0], "");
    EXPECT_EQ(v.plain, kText);
}

// Signatures with an expiration in the past are reported expired, and the execution fails.
TEST(MessageOps, ExpiredSignature)
{
    OpKeys        keys({"rsa"});
    MemInput      in(kText);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
    KeyHandle               rsa(keys.key("rsa"));
    vyk_op_sign_signature_t sig = nullptr;
    ASSERT_EQ(vyk_op_sign_add_signature(op, rsa.h, &sig), VYK_SUCCESS);
    uint32_t now = (uint32_t) time(NULL);
    // The expiration is a number of seconds counted from the creation time. Created at now - 100
    // and valid for 10, the signature ended at now - 90, so the result does not depend on how fast
    // the test runs.
    EXPECT_EQ(vyk_op_sign_signature_set_creation_time(sig, now - 100), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_signature_set_expiration_time(sig, 10), VYK_SUCCESS);
    // Set on the single signature, this replaces the default SHA256, and the verifier reads it
    // back below.
    EXPECT_EQ(vyk_op_sign_signature_set_hash(sig, "SHA384"), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    vyk_op_sign_destroy(op);

    MemInput        msg(out.bytes());
    vyk_op_verify_t vop = nullptr;
    ASSERT_EQ(vyk_op_verify_create(&vop, keys.ffi, msg.in, nullptr), VYK_SUCCESS);
    // The expired signature is the only one, and the execution as a whole reports it as invalid.
    // The more exact reason is found in the status of the signature.
    EXPECT_EQ(vyk_op_verify_execute(vop), VYK_ERROR_SIGNATURE_INVALID);
    vyk_op_verify_signature_t vsig = nullptr;
    ASSERT_EQ(vyk_op_verify_get_signature_at(vop, 0, &vsig), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_verify_signature_get_status(vsig), VYK_ERROR_SIGNATURE_EXPIRED);
    uint32_t create = 0, expires = 0;
    EXPECT_EQ(vyk_op_verify_signature_get_times(vsig, &create, &expires), VYK_SUCCESS);
    // The times come back as they were set, with the expiration still a duration and not a point
    // in time.
    EXPECT_EQ(create, now - 100);
    EXPECT_EQ(expires, 10u);
    char *hash = nullptr;
    EXPECT_EQ(vyk_op_verify_signature_get_hash(vsig, &hash), VYK_SUCCESS);
    EXPECT_STREQ(hash, "SHA384");
    vyk_buffer_destroy(hash);
    vyk_signature_handle_t sh = nullptr;
    // This handle is destroyed separately, before the operation it was taken from.
    EXPECT_EQ(vyk_op_verify_signature_get_handle(vsig, &sh), VYK_SUCCESS);
    char *keyid = nullptr;
    EXPECT_EQ(vyk_signature_get_keyid(sh, &keyid), VYK_SUCCESS);
    // A version 4 key ID is the last 8 bytes of the fingerprint: 40 hex digits less the final 16
    // leaves an offset of 24.
    EXPECT_EQ(std::string(keyid), fixture_fpr("rsa").substr(24));
    vyk_buffer_destroy(keyid);
    vyk_signature_handle_destroy(sh);
    vyk_op_verify_destroy(vop);
}

// Passwords: one password alone, two, and one with a recipient decrypt with each password; a
// null password is asked of the password callback.
TEST(MessageOps, PasswordsRoundTrip)
{
    struct {
        std::vector<const char *> passwords;
        bool                      recipient;
        const char *              aead;
    } cases[] = {
      {{"one"}, false, "None"}, {{"one", "two"}, false, "None"}, {{"one"}, true, "None"},
      {{"one"}, false, "EAX"},  {{"one", "two"}, true, "OCB"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.passwords.size()) + c.aead + (c.recipient ? "+key" : ""));
        OpKeys           keys({"rsa"});
        MemInput         in(kText);
        MemOutput        out;
        vyk_op_encrypt_t op = nullptr;
        ASSERT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
        // Set before the add calls, because the first of them passes null and its password has to
        // come from the callback.
        keys.pass.password = c.passwords[0];
        for (size_t i = 0; i < c.passwords.size(); i++) {
            // the first password comes from the callback
            ASSERT_EQ(vyk_op_encrypt_add_password(op, i ? c.passwords[i] : nullptr, "SHA1", 1024, "AES128"),
                      VYK_SUCCESS);
        }
        if (c.recipient) {
            KeyHandle rsa(keys.key("rsa"));
            ASSERT_EQ(vyk_op_encrypt_add_recipient(op, rsa.h), VYK_SUCCESS);
        }
        ASSERT_EQ(vyk_op_encrypt_set_aead(op, c.aead), VYK_SUCCESS);
        ASSERT_EQ(vyk_op_encrypt_execute(op), VYK_SUCCESS);
        vyk_op_encrypt_destroy(op);
        std::string msg = out.bytes();
        for (const char *pw : c.passwords) {
            // This ring has no keys, so a message that also has a recipient can be opened only by
            // password. Its callback gives one password at a time, which proves that each of them
            // works alone.
            OpKeys nokeys({});
            nokeys.pass.password = pw;
            MemInput  min(msg);
            MemOutput plain;
            EXPECT_EQ(vyk_decrypt(nokeys.ffi, min.in, plain.out), VYK_SUCCESS) << pw;
            EXPECT_EQ(plain.bytes(), kText);
        }
    }
}

// AEAD messages are written in 256 KiB chunks (octet 12) unless the operation asks otherwise.
TEST(MessageOps, AeadChunksDefaultTo256KiB)
{
    // The value -1 stands for not calling the setter at all, so the default is seen. By the rule
    // of bits + 6, 0 asks for chunks of 64 bytes and 4 for 1024.
    for (int bits : {-1, 0, 4}) {
        SCOPED_TRACE(bits);
        OpKeys           keys({});
        MemInput         in(kText);
        MemOutput        out;
        vyk_op_encrypt_t op = nullptr;
        ASSERT_EQ(vyk_op_encrypt_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
        ASSERT_EQ(vyk_op_encrypt_add_password(op, "pw", "SHA256", 1024, nullptr), VYK_SUCCESS);
        ASSERT_EQ(vyk_op_encrypt_set_aead(op, "OCB"), VYK_SUCCESS);
        if (bits >= 0) {
            ASSERT_EQ(vyk_op_encrypt_set_aead_bits(op, bits), VYK_SUCCESS);
        }
        ASSERT_EQ(vyk_op_encrypt_execute(op), VYK_SUCCESS);
        vyk_op_encrypt_destroy(op);
        MemInput dumped(out.bytes());
        char *   json = nullptr;
        ASSERT_EQ(vyk_dump_packets_to_json(dumped.in, 0, &json), VYK_SUCCESS);
        // The text is copied so that the library buffer can be released at once, before a failing
        // check could end the test.
        std::string text(json);
        vyk_buffer_destroy(json);
        const std::string want = "\"chunksize\":" + std::to_string(bits < 0 ? 12 : bits);
        // Spaces are removed so that the search does not depend on how the JSON is laid out around
        // the colon.
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
}

} // namespace

namespace {

// Data without integrity protection (tag 9) is refused unless the verify operation or the
// one-call decryption is told to accept it.
TEST(MessageOps, UnprotectedDataNeedsOptIn)
{
    OpKeys      keys({});
    std::string msg = file_text(data_path("symmetric/cfb-AES-sed.gpg"));
    std::string plain = file_text(data_path("symmetric/plain.txt"));
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        {
            MemInput        in(msg);
            MemOutput       out;
            vyk_op_verify_t op = nullptr;
            ASSERT_EQ(vyk_op_verify_create(&op, keys.ffi, in.in, out.out), VYK_SUCCESS);
            // Passing 0 sets no permission, which must behave like not setting any flags.
            ASSERT_EQ(vyk_op_verify_set_flags(op, allow ? VYK_VERIFY_ALLOW_UNPROTECTED : 0), VYK_SUCCESS);
            vyk_result_t ret = vyk_op_verify_execute(op);
            vyk_op_verify_destroy(op);
            std::string got;
            if (allow) {
                EXPECT_EQ(ret, VYK_SUCCESS);
                EXPECT_EQ(out.get(&got), VYK_SUCCESS);
                EXPECT_EQ(got, plain);
            } else {
                EXPECT_NE(ret, VYK_SUCCESS);
                EXPECT_EQ(out.get(&got), VYK_ERROR_BAD_STATE);
            }
        }
        MemInput  in(msg);
        MemOutput out;
        vyk_result_t ret = vyk_decrypt_ex(keys.ffi, in.in, out.out, allow ? VYK_VERIFY_ALLOW_UNPROTECTED : 0);
        // Success is expected exactly when the flag was given. A refusal leaves the output empty,
        // so no unprotected plaintext reaches the caller together with an error.
        EXPECT_EQ(ret == VYK_SUCCESS, allow);
        EXPECT_EQ(out.bytes(), allow ? plain : "");
    }
    MemInput  in(msg);
    MemOutput out;
    // The plain call takes no flags and must refuse such data as well, like the extended call with
    // 0.
    EXPECT_NE(vyk_decrypt(keys.ffi, in.in, out.out), VYK_SUCCESS);
    // An unknown flag bit is refused with its own code. The input was already used by the call
    // above, so this code has to come from checking the flags and not from the data.
    EXPECT_EQ(vyk_decrypt_ex(keys.ffi, in.in, out.out, 0x100), VYK_ERROR_BAD_PARAMETERS);
}

// A failed sign or encrypt leaves no file: the output is deleted when it is destroyed.
TEST(MessageOps, FailedSignLeavesNoFile)
{
    OpKeys keys({"rsa"});
    keys.pass.password = "wrong";
    KeyHandle    rsa(keys.key("rsa"));
    TempDir      dir;
    std::string  path = dir.file("signed.gpg");
    MemInput     in(kText);
    vyk_output_t out = nullptr;
    ASSERT_EQ(vyk_output_to_path(&out, path.c_str()), VYK_SUCCESS);
    vyk_op_sign_t op = nullptr;
    ASSERT_EQ(vyk_op_sign_create(&op, keys.ffi, in.in, out), VYK_SUCCESS);
    ASSERT_EQ(vyk_op_sign_add_signature(op, rsa.h, nullptr), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_ERROR_BAD_PASSWORD);
    vyk_op_sign_destroy(op);
    // The file is checked after this call, as the removal of a failed output takes place when it
    // is destroyed. The empty directory also shows that no temporary file stays behind.
    vyk_output_destroy(out);
    EXPECT_TRUE(dir.entries().empty());
}

} // namespace

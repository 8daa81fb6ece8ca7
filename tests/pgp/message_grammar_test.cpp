// A message is one OpenPGP message and nothing after it; verifying data that is neither signed
// nor encrypted finds no signatures and keeps no output. The forms peers write still read.
#include <gtest/gtest.h>

#include <zlib.h>
#include <cstring>
#include <string>
#include <vector>

#include "vyk/vyk.h"
#include "bytes.h"
#include "op-fixtures.h"
#include "reader-support.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

// Builds OpenPGP messages packet by packet and runs them through two readers, the verify operation
// and vyk_decrypt, to pin down which packet sequences are accepted. The fixture prepares a literal
// packet and two signatures over the same text, and the tests join these pieces, optionally
// wrapped in compression, encryption or armor. MessageGrammar::check() then feeds the bytes to
// both readers and compares return codes, signature counts and kept output with an Outcome. kText
// is the shared plaintext, so output that is kept on success must equal it exactly.
const std::string kText = "the signed text\n";

// Builds a version 3 one-pass signature body: four bytes for version, signature type, hash and key
// algorithm, then the 8-byte key ID at offset 4 and the flag at offset 12, 13 bytes in all. A flag
// of 0 says that another one-pass packet follows, 1 that the signed message comes next. So two
// signers over the same data are written as 0 then 1, while 1 then 1 nests one signed message in
// another.
bytes
onepass_pkt(const pgp_key_t *key, uint8_t nested)
{
    uint8_t body[13] = {3, PGP_SIG_BINARY, PGP_HASH_SHA512, key->pkt.alg};
    memcpy(body + 4, key->keyid, PGP_KEY_ID_SIZE);
    body[12] = nested;
    return packet(PGP_PKT_ONE_PASS_SIG, bytes(body, body + sizeof(body)));
}

// Wraps packets in a compressed-data packet, whose body is one algorithm byte followed by the zlib
// stream.
bytes
zlib_pkt(const bytes &inner)
{
    // compressBound() gives the worst-case size, so compress() has room even for input that does
    // not shrink. It then stores the real length in len, and the resize drops the unused tail,
    // which would otherwise become junk after the stream.
    uLongf len = compressBound(inner.size());
    bytes  out(len);
    EXPECT_EQ(compress(out.data(), &len, inner.data(), inner.size()), Z_OK);
    out.resize(len);
    return packet(PGP_PKT_COMPRESSED, cat({{PGP_C_ZLIB}, out}));
}

// The same as an old-format packet of indeterminate length, as gpg writes it: read to the end
// of the input.
bytes
zlib_pkt_to_the_end(const bytes &inner)
{
    // Swaps the header that packet() wrote for the single byte 0xA3, which is binary 10 1000 11:
    // old format, tag 8 (compressed data), length type 3 (indeterminate). The header to cut is the
    // tag byte plus a length of one, two or five bytes, told apart by the first length byte. A
    // body of 100 bytes has pkt[1] = 100, so 2 bytes go; one of 1000 bytes has pkt[1] = 195, so 3
    // go.
    bytes pkt = zlib_pkt(inner);
    size_t hdr = (pkt[1] < 192) ? 2 : (pkt[1] < 224) ? 3 : 6;
    return cat({{0xA3}, bytes(pkt.begin() + hdr, pkt.end())});
}

// What check() expects of one message. The two results are separate because the readers may
// differ: a bare literal decrypts well, yet verifying it finds no signatures.
struct Outcome {
    vyk_result_t verify;
    size_t       sigs; // signatures found by a verify that succeeded
    vyk_result_t decrypt;
};

// Holds the keys in two forms: keys for the library handle that the operations run with, and ring
// for the raw key packets that the test signs with. Both load the same rsa and p256 fixtures, so
// signatures made from ring can be verified through keys.
class MessageGrammar : public testing::Test {
  protected:
    // The order of the two files matters, as the keys are picked by position: index 2 is the first
    // p256 key only while the rsa file contributes exactly two keys.
    void
    SetUp() override
    {
        ASSERT_TRUE(ring.add_file(data_path("gpg/rsa-sec.gpg")));
        ASSERT_TRUE(ring.add_file(data_path("gpg/p256-sec.gpg")));
        a = ring.keys[0];
        b = ring.keys[2];
        data = str_bytes(kText);
        lit = literal_packet(data);
        sig_a = sign_data(a, PGP_SIG_BINARY, data, 1797810000);
        sig_b = sign_data(b, PGP_SIG_BINARY, data, 1797810000);
        signed_a = cat({onepass_pkt(a, 1), lit, sig_a});
    }

    // Verifies msg into a callback output and decrypts it into a memory output; checks what
    // each output kept against the outcome.
    void
    check(const bytes &msg, const Outcome &want)
    {
        {
            // The sink is declared before the output that writes into it, and the inner block ends
            // the verify pass completely before the decrypt pass opens its own input on the same
            // bytes. A failed ASSERT here returns from check() only, so the calling loop goes on
            // with its next case.
            Sink         sink;
            vyk_output_t out = nullptr;
            ASSERT_EQ(vyk_output_to_callback(&out, Sink::write, nullptr, &sink), VYK_SUCCESS);
            vyk_input_t input = nullptr;
            ASSERT_EQ(vyk_input_from_memory(&input, msg.data(), msg.size(), false), VYK_SUCCESS);
            vyk_op_verify_t op = nullptr;
            ASSERT_EQ(vyk_op_verify_create(&op, keys.ffi, input, out), VYK_SUCCESS);
            // Standard error is captured around the call alone, both to show it when an
            // expectation fails and to look for the diagnostic below.
            testing::internal::CaptureStderr();
            vyk_result_t ret = vyk_op_verify_execute(op);
            std::string  log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(ret, want.verify) << log;
            size_t count = 0;
            EXPECT_EQ(vyk_op_verify_get_signature_count(op, &count), VYK_SUCCESS);
            // The count and the statuses are compared only on success, so want.sigs has no effect
            // for a message that is refused.
            if (!ret) {
                EXPECT_EQ(count, want.sigs);
                for (size_t i = 0; i < count; i++) {
                    vyk_op_verify_signature_t sig = nullptr;
                    ASSERT_EQ(vyk_op_verify_get_signature_at(op, i, &sig), VYK_SUCCESS);
                    EXPECT_EQ(vyk_op_verify_signature_get_status(sig), VYK_SUCCESS) << i;
                }
                EXPECT_EQ(sink.data, kText);
            }
            // Finding no signatures must also mean that no plaintext reached the callback. For
            // other errors, such as a bad format, nothing is asserted about the sink.
            if (ret == VYK_ERROR_NO_SIGNATURES_FOUND) {
                EXPECT_TRUE(contains(log, "neither signed nor encrypted")) << log;
                EXPECT_EQ(sink.data, "");
            }
            // The operation was created on the input and the output, so it is destroyed before
            // them.
            vyk_op_verify_destroy(op);
            vyk_input_destroy(input);
            vyk_output_destroy(out);
        }
        MemOutput   mem;
        vyk_input_t input = nullptr;
        ASSERT_EQ(vyk_input_from_memory(&input, msg.data(), msg.size(), false), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        vyk_result_t ret = vyk_decrypt(keys.ffi, input, mem.out);
        std::string  log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ret, want.decrypt) << log;
        std::string got;
        // The memory output must yield its contents exactly when decryption succeeded. After a
        // refusal get() has to fail and got stay empty, even if the leading literal was readable
        // by itself.
        EXPECT_EQ(mem.get(&got) == VYK_SUCCESS, ret == VYK_SUCCESS);
        EXPECT_EQ(got, ret ? "" : kText);
        vyk_input_destroy(input);
    }

    struct Sink {
        std::string data;
        static bool
        write(void *ctx, const void *buf, size_t len)
        {
            ((Sink *) ctx)->data.append((const char *) buf, len);
            return true;
        }
    };

    OpKeys     keys{{"rsa", "p256"}};
    TestRing   ring;
    // a and b point at keys that ring holds, so they are usable only while ring lives.
    pgp_key_t *a = nullptr;
    pgp_key_t *b = nullptr;
    bytes      data, lit, sig_a, sig_b, signed_a;
};

} // namespace

// Messages as gpg, sq and OpenPGP.js write them, and the forms they read.
TEST_F(MessageGrammar, WellFormedMessagesRead)
{
    // A padding packet is the one thing these cases allow behind a complete message, both at the
    // top level and within the encrypted data.
    const bytes pad = packet(PGP_PKT_PADDING_TAG, pattern(20));
    struct {
        const char *name;
        bytes       msg;
        size_t      sigs;
    } cases[] = {
      {"one-pass signed", signed_a, 1},
      {"two one-pass signatures", cat({onepass_pkt(b, 0), onepass_pkt(a, 1), lit, sig_a, sig_b}), 2},
      {"nested one-pass signatures", cat({onepass_pkt(a, 1), onepass_pkt(b, 1), lit, sig_b, sig_a}), 2},
      {"old style, signature first", cat({sig_a, lit}), 1},
      {"old style, two signatures", cat({sig_a, sig_b, lit}), 2},
      {"compressed signed", zlib_pkt(signed_a), 1},
      {"compressed signed to the end of the input", zlib_pkt_to_the_end(signed_a), 1},
      {"signed compressed", cat({onepass_pkt(a, 1), zlib_pkt(lit), sig_a}), 1},
      {"encrypted signed", encrypted_message(zlib_pkt(signed_a), "password"), 1},
      {"encrypted unsigned", encrypted_message(lit, "password"), 0},
      {"padding after the message", cat({signed_a, pad}), 1},
      {"padding inside the encryption", encrypted_message(cat({lit, pad}), "password"), 0},
    };
    // Both readers must accept each case. The encrypted unsigned cases expect success with a count
    // of 0, unlike an unencrypted literal, which makes verify report that no signatures were
    // found.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check(c.msg, {VYK_SUCCESS, c.sigs, VYK_SUCCESS});
    }
}

TEST_F(MessageGrammar, UnsignedDataFindsNoSignatures)
{
    // Only the decrypt result varies here. With a signed message behind the literal, verify must
    // still report no signatures, so that the later signature is not credited to the unsigned
    // text, while decrypt refuses the sequence for its trailing packets.
    struct {
        const char * name;
        bytes        msg;
        vyk_result_t decrypt;
    } cases[] = {
      {"bare literal", lit, VYK_SUCCESS},
      {"compressed literal", zlib_pkt(lit), VYK_SUCCESS},
      {"unsigned literal before a signed message", cat({lit, signed_a}), VYK_ERROR_BAD_FORMAT},
      {"compressed literal before a signed message", cat({zlib_pkt(lit), signed_a}),
       VYK_ERROR_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check(c.msg, {VYK_ERROR_NO_SIGNATURES_FOUND, 0, c.decrypt});
    }
}

TEST_F(MessageGrammar, AnythingAfterTheMessageIsRefused)
{
    // Encrypted once and reused, so the cases can place the same packets before a literal or
    // before a second copy of themselves.
    const bytes enc = encrypted_message(lit, "password");
    struct {
        const char *name;
        bytes       msg;
    } cases[] = {
      {"literal after a signed message", cat({signed_a, lit})},
      {"signed message twice", cat({signed_a, signed_a})},
      {"signature after an old-style message", cat({sig_a, lit, sig_a})},
      {"second literal inside the signed message", cat({onepass_pkt(a, 1), lit, lit, sig_a})},
      {"second literal inside compression", cat({onepass_pkt(a, 1), zlib_pkt(cat({lit, lit})), sig_a})},
      {"second literal inside a compressed signed message", zlib_pkt(cat({signed_a, lit}))},
      {"literal after a compressed packet read to the end", cat({zlib_pkt_to_the_end(signed_a), lit})},
      {"second literal inside the encryption", encrypted_message(cat({lit, lit}), "password")},
      {"signed message after the literal inside the encryption",
       encrypted_message(cat({lit, signed_a}), "password")},
      {"literal after the encrypted message", cat({enc, lit})},
      {"encrypted message twice", cat({enc, enc})},
      {"a stray byte after the message", cat({signed_a, {0xC0}})},
    };
    // Each sequence starts with or contains something readable, so a reader that stopped at the
    // first complete message would wrongly succeed. Both readers have to look past that point, at
    // the top level and inside each compressed or encrypted layer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        check(c.msg, {VYK_ERROR_BAD_FORMAT, 0, VYK_ERROR_BAD_FORMAT});
    }
}

// The same inside armor: the armored data holds one message.
TEST_F(MessageGrammar, ArmoredMessageHoldsOneMessage)
{
    // The first pass, without the extra literal, shows that the armored form is readable at all,
    // so the refusal in the second pass can be put down to the trailing packet.
    for (bool trailing : {false, true}) {
        SCOPED_TRACE(trailing ? "literal after the signed message" : "signed message");
        bytes        msg = trailing ? cat({signed_a, lit}) : signed_a;
        vyk_input_t  input = nullptr;
        vyk_output_t armored = nullptr;
        ASSERT_EQ(vyk_input_from_memory(&input, msg.data(), msg.size(), false), VYK_SUCCESS);
        ASSERT_EQ(vyk_output_to_memory(&armored, 0), VYK_SUCCESS);
        ASSERT_EQ(vyk_enarmor(input, armored, "message"), VYK_SUCCESS);
        uint8_t *buf = nullptr;
        size_t   len = 0;
        ASSERT_EQ(vyk_output_memory_get_buf(armored, &buf, &len, false), VYK_SUCCESS);
        // Copies the armored bytes while the output that supplied buf still exists; it is
        // destroyed on the next line.
        bytes text(buf, buf + len);
        vyk_output_destroy(armored);
        vyk_input_destroy(input);
        vyk_result_t want = trailing ? VYK_ERROR_BAD_FORMAT : VYK_SUCCESS;
        // The count of 1 is meant for the good pass; check() ignores it when verification fails.
        check(text, {want, 1, want});
    }
}

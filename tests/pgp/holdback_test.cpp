// Plaintext of a CFB message with a modification detection code reaches an output only after
// the code verified: held back in memory for outputs that pass data on at once (up to a bound),
// through the temporary file for file outputs. AEAD releases each chunk after its tag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "vyk/vyk.h"
#include "bytes.h"
#include "op-fixtures.h"
#include "reader-support.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

// Callback output that records what it was given and how it was closed.
struct Sink {
    std::string data;
    int         closed = 0;
    bool        discarded = false;
    static bool
    write(void *ctx, const void *buf, size_t len)
    {
        ((Sink *) ctx)->data.append((const char *) buf, len);
        return true;
    }
    static void
    close(void *ctx, bool discard)
    {
        ((Sink *) ctx)->closed++;
        ((Sink *) ctx)->discarded = discard;
    }
};

// The packets of a message at the top level: tag and whole body (partial lengths joined).
std::vector<std::pair<int, bytes>>
top_packets(const bytes &msg)
{
    std::vector<std::pair<int, bytes>> res;
    size_t                             pos = 0;
    while (pos < msg.size()) {
        uint8_t hdr = msg[pos++];
        EXPECT_TRUE(hdr & 0x80);
        bytes body;
        if (!(hdr & 0x40)) {
            // old format: the length type in the low two bits
            int    tag = (hdr >> 2) & 0xF;
            size_t n = (size_t) 1 << (hdr & 3);
            EXPECT_LT(hdr & 3, 3);
            size_t len = 0;
            for (size_t i = 0; i < n; i++) {
                len = (len << 8) | msg.at(pos++);
            }
            body.assign(msg.begin() + pos, msg.begin() + pos + len);
            pos += len;
            res.emplace_back(tag, body);
            continue;
        }
        int tag = hdr & 0x3F;
        while (true) {
            uint8_t b = msg.at(pos++);
            size_t  len;
            bool    partial = false;
            if (b < 192) {
                len = b;
            } else if (b < 224) {
                len = ((size_t)(b - 192) << 8) + msg.at(pos++) + 192;
            } else if (b < 255) {
                len = (size_t) 1 << (b & 0x1F);
                partial = true;
            } else {
                len = ((size_t) msg.at(pos) << 24) | ((size_t) msg.at(pos + 1) << 16) |
                      ((size_t) msg.at(pos + 2) << 8) | msg.at(pos + 3);
                pos += 4;
            }
            EXPECT_LE(pos + len, msg.size());
            body.insert(body.end(), msg.begin() + pos, msg.begin() + pos + len);
            pos += len;
            if (!partial) {
                break;
            }
        }
        res.emplace_back(tag, body);
    }
    return res;
}

bytes
join_packets(const std::vector<std::pair<int, bytes>> &pkts)
{
    bytes res;
    for (const auto &p : pkts) {
        bytes one = packet(p.first, p.second);
        res.insert(res.end(), one.begin(), one.end());
    }
    return res;
}

const size_t kBig = 1200 * 1024; // more than a megabyte of plaintext

// How a CFB message with a modification detection code is altered.
enum class Tamper { NONE, CIPHERTEXT, MDC_HASH, MDC_HEADER, MDC_REMOVED, MDC_WRONG };

struct TamperCase {
    const char *name;
    Tamper      tamper;
};

const TamperCase kTampered[] = {
  {"ciphertext flipped", Tamper::CIPHERTEXT},
  {"MDC hash flipped", Tamper::MDC_HASH},
  {"MDC header flipped", Tamper::MDC_HEADER},
  {"MDC packet removed", Tamper::MDC_REMOVED},
  {"MDC of other data", Tamper::MDC_WRONG},
};

// A password message (tag 18) holding a literal packet of plain, altered as asked.
bytes
mdc_message(const bytes &plain, Tamper tamper)
{
    bytes msg = encrypted_message(literal_packet(plain),
                                  "password",
                                  tamper == Tamper::MDC_WRONG ? Protection::BAD_MDC : Protection::MDC);
    auto pkts = top_packets(msg);
    EXPECT_EQ(pkts.size(), 2u);
    bytes &body = pkts[1].second;
    switch (tamper) {
    case Tamper::CIPHERTEXT:
        body[body.size() / 2] ^= 0x01;
        break;
    case Tamper::MDC_HASH:
        body[body.size() - 1] ^= 0x80;
        break;
    case Tamper::MDC_HEADER:
        body[body.size() - 22] ^= 0x01;
        break;
    case Tamper::MDC_REMOVED:
        // CFB: the ciphertext without its last 22 bytes is the message without its MDC packet
        body.resize(body.size() - 22);
        break;
    default:
        break;
    }
    return join_packets(pkts);
}

// Runs the verify operation (or one-call decryption) over msg into output.
vyk_result_t
read_into(OpKeys &keys, const bytes &msg, vyk_output_t output, bool use_verify, uint32_t flags = 0,
          size_t holdback = VYK_CTX_DEFAULT_HOLDBACK)
{
    vyk_input_t input = nullptr;
    EXPECT_EQ(vyk_input_from_memory(&input, msg.data(), msg.size(), false), VYK_SUCCESS);
    vyk_result_t ret;
    if (use_verify) {
        vyk_op_verify_t op = nullptr;
        EXPECT_EQ(vyk_op_verify_create(&op, keys.ffi, input, output), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_verify_set_flags(op, flags), VYK_SUCCESS);
        EXPECT_EQ(vyk_op_verify_set_hold_back(op, holdback), VYK_SUCCESS);
        ret = vyk_op_verify_execute(op);
        vyk_op_verify_destroy(op);
    } else {
        ret = vyk_decrypt_ex(keys.ffi, input, output, flags);
    }
    vyk_input_destroy(input);
    return ret;
}

vyk_output_t
callback_output(Sink *sink)
{
    vyk_output_t out = nullptr;
    EXPECT_EQ(vyk_output_to_callback(&out, Sink::write, Sink::close, sink), VYK_SUCCESS);
    return out;
}

} // namespace

TEST(HoldBack, TamperedMdcDeliversNothingToACallback)
{
    OpKeys      keys({});
    const bytes plain = pattern(kBig, 3);
    for (bool use_verify : {false, true}) {
        for (bool armored : {false, true}) {
            for (const auto &c : kTampered) {
                SCOPED_TRACE(std::string(c.name) + (use_verify ? " verify" : " decrypt") +
                             (armored ? " armored output" : ""));
                Sink         sink;
                vyk_output_t base = callback_output(&sink);
                vyk_output_t out = base;
                if (armored) {
                    ASSERT_EQ(vyk_output_to_armor(base, &out, "message"), VYK_SUCCESS);
                }
                testing::internal::CaptureStderr();
                vyk_result_t ret = read_into(keys, mdc_message(plain, c.tamper), out, use_verify);
                testing::internal::GetCapturedStderr();
                EXPECT_NE(ret, VYK_SUCCESS);
                if (armored) {
                    vyk_output_destroy(out);
                }
                vyk_output_destroy(base);
                EXPECT_EQ(sink.data.size(), 0u);
                EXPECT_EQ(sink.closed, 1);
                EXPECT_TRUE(sink.discarded);
            }
        }
    }
    // the untouched message is delivered whole, once verified
    Sink         sink;
    vyk_output_t out = callback_output(&sink);
    EXPECT_EQ(read_into(keys, mdc_message(plain, Tamper::NONE), out, false), VYK_SUCCESS);
    vyk_output_destroy(out);
    EXPECT_EQ(sink.data, bytes_str(plain));
    EXPECT_FALSE(sink.discarded);
}

TEST(HoldBack, PastTheBoundFailsUpFrontOrStreamsByFlag)
{
    OpKeys      keys({});
    const bytes plain = pattern(kBig, 5);
    const size_t bound = 64 * 1024;

    // default: refused before anything reached the output
    Sink         sink;
    vyk_output_t out = callback_output(&sink);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_into(keys, mdc_message(plain, Tamper::NONE), out, true, 0, bound),
              VYK_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "hold-back bound of 65536 bytes"));
    vyk_output_destroy(out);
    EXPECT_EQ(sink.data.size(), 0u);
    EXPECT_TRUE(sink.discarded);

    // a message within the bound is held and then delivered
    Sink small;
    out = callback_output(&small);
    bytes little = pattern(bound - 1000, 6);
    EXPECT_EQ(read_into(keys, mdc_message(little, Tamper::NONE), out, true, 0, bound), VYK_SUCCESS);
    vyk_output_destroy(out);
    EXPECT_EQ(small.data, bytes_str(little));

    // streaming by flag: a good message arrives whole; a tampered one streams, and the failure
    // is the call's result at the end
    Sink good;
    out = callback_output(&good);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_into(keys, mdc_message(plain, Tamper::NONE), out, true,
                        VYK_VERIFY_STREAM_PAST_HOLD_BACK, bound),
              VYK_SUCCESS);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "released before its integrity check"));
    vyk_output_destroy(out);
    EXPECT_TRUE(good.data == bytes_str(plain));
    EXPECT_FALSE(good.discarded);

    Sink bad;
    out = callback_output(&bad);
    testing::internal::CaptureStderr();
    EXPECT_NE(read_into(keys, mdc_message(plain, Tamper::MDC_HASH), out, true,
                        VYK_VERIFY_STREAM_PAST_HOLD_BACK, bound),
              VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    vyk_output_destroy(out);
    EXPECT_GT(bad.data.size(), bound);
    EXPECT_TRUE(bad.discarded);

    // one-call decryption takes the streaming flag too
    vyk_input_t input = nullptr;
    EXPECT_EQ(vyk_input_from_memory(&input, (const uint8_t *) "x", 1, false), VYK_SUCCESS);
    vyk_output_t null = nullptr;
    EXPECT_EQ(vyk_output_to_null(&null), VYK_SUCCESS);
    EXPECT_EQ(vyk_decrypt_ex(keys.ffi, input, null, 0x80), VYK_ERROR_BAD_PARAMETERS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_decrypt_ex(keys.ffi, input, null, VYK_VERIFY_STREAM_PAST_HOLD_BACK), VYK_ERROR_BAD_FORMAT);
    testing::internal::GetCapturedStderr();
    vyk_output_destroy(null);
    vyk_input_destroy(input);
}

// File and memory outputs never hold plaintext in memory: a bound of 0 does not refuse them,
// and a failed check leaves nothing of the plaintext.
TEST(HoldBack, FileAndMemoryOutputsNeedNoHoldBack)
{
    OpKeys      keys({});
    const bytes plain = pattern(kBig, 9);
    for (bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered" : "good");
        bytes msg = mdc_message(plain, tampered ? Tamper::CIPHERTEXT : Tamper::NONE);

        TempDir     tmp;
        std::string path = tmp.file("plain.txt");
        write_file(path, "old content");
        vyk_output_t out = nullptr;
        ASSERT_EQ(vyk_output_to_path(&out, path.c_str()), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_into(keys, msg, out, true, 0, 0) == VYK_SUCCESS, !tampered);
        testing::internal::GetCapturedStderr();
        vyk_output_destroy(out);
        EXPECT_EQ(tmp.entries(), std::vector<std::string>({"plain.txt"}));
        EXPECT_TRUE(file_text(path) == (tampered ? std::string("old content") : bytes_str(plain)));

        MemOutput mem;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_into(keys, msg, mem.out, true, 0, 0) == VYK_SUCCESS, !tampered);
        testing::internal::GetCapturedStderr();
        std::string got;
        EXPECT_EQ(mem.get(&got) == VYK_SUCCESS, !tampered);
        EXPECT_TRUE(got == (tampered ? std::string() : bytes_str(plain)));
    }
}

namespace {

// An AEAD password message of plain in chunks of 2^(bits+6) bytes, its packets.
std::vector<std::pair<int, bytes>>
aead_message(OpKeys &keys, const bytes &plain, int bits)
{
    vyk_input_t  input = nullptr;
    vyk_output_t output = nullptr;
    EXPECT_EQ(vyk_input_from_memory(&input, plain.data(), plain.size(), false), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    vyk_op_encrypt_t op = nullptr;
    EXPECT_EQ(vyk_op_encrypt_create(&op, keys.ffi, input, output), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_encrypt_add_password(op, "password", "SHA256", 1024, "AES128"), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_encrypt_set_aead(op, "EAX"), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_encrypt_set_aead_bits(op, bits), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_encrypt_execute(op), VYK_SUCCESS);
    uint8_t *buf = nullptr;
    size_t   len = 0;
    EXPECT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_SUCCESS);
    bytes msg(buf, buf + len);
    vyk_op_encrypt_destroy(op);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    auto pkts = top_packets(msg);
    EXPECT_EQ(pkts.back().first, 20);
    return pkts;
}

} // namespace

TEST(HoldBack, AeadReleasesOnlyAuthenticatedChunks)
{
    OpKeys       keys({});
    const int    bits = 10;
    const size_t chunk = (size_t) 1 << (bits + 6);
    const bytes  plain = pattern(5 * chunk + 1000, 11);
    auto         pkts = aead_message(keys, plain, bits);
    // version, cipher, mode, chunk octet, 16-byte EAX nonce; then chunks with 16-byte tags
    const size_t head = 4 + 16;
    // the literal packet around plain fills five chunks and part of a sixth
    ASSERT_GT(pkts.back().second.size(), head + 5 * (chunk + 16) + 1000);

    for (size_t bad = 0; bad < 6; bad++) {
        SCOPED_TRACE("chunk " + std::to_string(bad) + " altered");
        auto   altered = pkts;
        bytes &body = altered.back().second;
        body[head + bad * (chunk + 16) + 100] ^= 0x20;
        Sink         sink;
        vyk_output_t out = callback_output(&sink);
        testing::internal::CaptureStderr();
        EXPECT_NE(read_into(keys, join_packets(altered), out, false), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
        vyk_output_destroy(out);
        // what arrived are whole authenticated chunks before the altered one
        EXPECT_LE(sink.data.size(), bad * chunk);
        EXPECT_EQ(sink.data, bytes_str(bytes(plain.begin(), plain.begin() + sink.data.size())));
        EXPECT_TRUE(sink.discarded);
    }

    // a cut or altered final tag fails the call, and a file output keeps the old file
    struct {
        const char *name;
        size_t      cut;
        bool        flip;
    } endings[] = {{"final tag removed", 16, false},
                   {"final tag cut short", 5, false},
                   {"final tag flipped", 0, true},
                   {"last chunk and final tag removed", 16 + 16 + 1000, false}};
    for (const auto &e : endings) {
        SCOPED_TRACE(e.name);
        auto   altered = pkts;
        bytes &body = altered.back().second;
        body.resize(body.size() - e.cut);
        if (e.flip) {
            body.back() ^= 0x01;
        }
        TempDir     tmp;
        std::string path = tmp.file("out");
        write_file(path, "old content");
        vyk_output_t out = nullptr;
        ASSERT_EQ(vyk_output_to_path(&out, path.c_str()), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_NE(read_into(keys, join_packets(altered), out, true), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
        vyk_output_destroy(out);
        EXPECT_EQ(file_text(path), "old content");
        EXPECT_EQ(tmp.entries(), std::vector<std::string>({"out"}));
    }
}

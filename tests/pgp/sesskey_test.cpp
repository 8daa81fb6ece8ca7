// Session-key (tags 1 and 3) and one-pass signature (tag 4) packets: parsing of valid and
// malformed bodies, truncation, writing and reading back, and packets made by gpg.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include "packet/sesskey-packet.h"
#include "packet/onepass-packet.h"
#include "packet/framing.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"
#include "peer.h"

namespace {

// Makes filler that is the same on each run. The first byte equals the seed, which lets a caller
// choose the top bits of an MPI, and different seeds keep neighbouring fields apart, so a field
// read from the wrong offset is noticed. Since 13 is odd, no value repeats within 256 bytes.
bytes
fill(size_t len, uint8_t seed)
{
    bytes res(len);
    for (size_t i = 0; i < len; i++) {
        res[i] = (uint8_t)(seed + i * 13);
    }
    return res;
}

// MPI with its bit count; val must not start with a zero byte.
bytes
mpi(const bytes &val)
{
    // Starts from the full bit size and takes off the zero bits at the top of the first byte. 255
    // bytes starting with 0x42 (01000010) give 2040 - 1 = 2039 bits. A first byte of zero would
    // never reach 0x80 and the loop would not end.
    size_t bits = val.size() * 8;
    for (uint8_t top = val[0]; !(top & 0x80); top <<= 1) {
        bits--;
    }
    // The bit count goes in front as two bytes, high byte first: 2048 bits become 08 00.
    return cat({{(uint8_t)(bits >> 8), (uint8_t) bits}, val});
}

// Eight different bytes, so a key ID that is shifted or reversed by a parser or writer cannot pass
// for the right one.
const bytes KEYID = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const bytes SALT = {1, 2, 3, 4, 5, 6, 7, 8};
// S2K specifiers: simple (SHA256), salted (SHA1), iterated and salted (SHA512, count byte 0x60)
const bytes S2K_SIMPLE = {0, 8};
const bytes S2K_SALTED = cat({{1, 2}, SALT});
// The count byte 0x60 stands for (16 + 0) << (6 + 6) = 65536 hashed bytes. Parsed packets keep the
// coded byte, so tests compare iterations with 0x60 and not with 65536.
const bytes S2K_ITER = cat({{3, 10}, SALT, {0x60}});

// Runs one packet parser over a memory source and returns its result, with whatever it wrote to
// stderr in log when that is given. The output structure is filled with junk first, so a parser
// that leaves a field unset shows up in the callers' checks. Only one stderr capture can be active
// in gtest, so callers must not have their own running.
template <typename T, typename F>
vyk_result_t
parse_bytes(const bytes &data, T *out, F parser, std::string *log = nullptr)
{
    // Holds just the bytes of data, so a parser that wants more than it was given meets the end of
    // the source.
    MemSource src(data);
    // stale content, which the parser must clear
    if constexpr (std::is_trivially_copyable<T>::value) {
        // Plain structures can be overwritten as raw memory. The public-key one holds MPI objects,
        // and the same memset would destroy their internal state, so its fields are set one by one
        // in the other branch.
        memset(out, 0xA5, sizeof(*out));
    } else {
        out->version = 0xA5;
        out->alg = (pgp_pubkey_alg_t) 0xA5;
        memset(out->key_id, 0xA5, sizeof(out->key_id));
        // Two members of the material are given content, so a parser that adds to old numbers or
        // forgets to clear them is noticed for RSA and ECDH.
        EXPECT_TRUE(mem2mpi(&out->material.rsa.m, "\xA5\xA5", 2));
        EXPECT_TRUE(mem2mpi(&out->material.ecdh.p, "\xA5", 1));
    }
    // Captures the error output around the parser call only. It has to be fetched afterwards even
    // if no log is wanted, since fetching is what ends the capture.
    testing::internal::CaptureStderr();
    vyk_result_t ret = parser(&src.src, out);
    std::string  err = testing::internal::GetCapturedStderr();
    if (log) {
        *log = err;
    }
    return ret;
}

std::string
read_fixture_text(const std::string &name)
{
    return file_text(data_path(name));
}

// Field "n" (1-based) of the first colon-listing line beginning with kind and matching usage
// (the 12th field) when usage is given.
std::string
colons_field(const std::string &name, const std::string &kind, int n, const std::string &usage = "")
{
    // The listings come from gpg's colon format, in which field 4 is the key algorithm, field 5
    // the key ID and field 12 the usage letters.
    std::istringstream in(read_fixture_text("gpg/" + name + ".colons"));
    std::string        line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string              cur;
        // Splits by hand so that empty fields keep their place; the fields are addressed by number
        // and a dropped one would shift the rest.
        for (char c : line) {
            if (c == ':') {
                f.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The last field has no colon behind it, so it is added after the loop.
        f.push_back(cur);
        // Usage has to match the whole field, so "e" finds a subkey for encryption alone. Lines
        // shorter than 12 fields never match when a usage is given.
        if (f[0] == kind && (usage.empty() || (f.size() > 11 && f[11] == usage))) {
            // The first matching line decides, even when it is too short to hold field n; the
            // result is then empty, the same as for no match.
            return (int) f.size() >= n ? f[n - 1] : "";
        }
    }
    return "";
}

// Base names of the fixtures: tests add "-enc.gpg", "-signed.gpg" or ".colons" to them, so a new
// name needs all three files.
const char *GPG_KEYS[] = {
  "rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256", "ed25519"};

/* Symmetric-key encrypted session key */

void
expect_sk_equal(const pgp_sk_sesskey_t &a, const pgp_sk_sesskey_t &b)
{
    // Fields are compared one at a time and not as raw memory, since some of them have a meaning
    // for certain versions or S2K forms only.
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.alg, b.alg);
    EXPECT_EQ(a.s2k.specifier, b.s2k.specifier);
    EXPECT_EQ(a.s2k.hash_alg, b.s2k.hash_alg);
    // A simple S2K has no salt on the wire and one without iteration has no count, so these two
    // are compared only where the packet carries them.
    if (a.s2k.specifier != PGP_S2KS_SIMPLE) {
        EXPECT_EQ(bytes(a.s2k.salt, a.s2k.salt + 8), bytes(b.s2k.salt, b.s2k.salt + 8));
    }
    if (a.s2k.specifier == PGP_S2KS_ITERATED_AND_SALTED) {
        EXPECT_EQ(a.s2k.iterations, b.s2k.iterations);
    }
    // The lengths must agree before they are used to build the byte ranges below. A failed ASSERT
    // leaves this helper alone; the calling test goes on.
    ASSERT_EQ(a.enckeylen, b.enckeylen);
    EXPECT_EQ(bytes(a.enckey, a.enckey + a.enckeylen), bytes(b.enckey, b.enckey + b.enckeylen));
    if (a.version == 5) {
        EXPECT_EQ(a.aalg, b.aalg);
        ASSERT_EQ(a.ivlen, b.ivlen);
        EXPECT_EQ(bytes(a.iv, a.iv + a.ivlen), bytes(b.iv, b.iv + b.ivlen));
    }
}

// A packet body with the values expected from parsing it. The cipher and AEAD numbers are not
// listed, because tests take them straight from bytes 1 and 2 of the body.
struct SkCase {
    const char *   name;
    bytes          body;
    unsigned       version;
    pgp_s2k_specifier_t s2k_spec;
    unsigned       ivlen;
    unsigned       enckeylen;
};

// Other tests pick entries by index, and index 2 must stay the version 4 case with a 33-byte key.
// That key is one cipher byte plus 32 key bytes. In version 5 the nonce takes 16 bytes for EAX or
// 15 for OCB, and the key is followed by a 16-byte tag, hence 32 + 16 = 48.
std::vector<SkCase>
valid_sk_cases()
{
    return {
      {"v4 simple, no key", cat({{4, 9}, S2K_SIMPLE}), 4, PGP_S2KS_SIMPLE, 0, 0},
      {"v4 salted, no key", cat({{4, 7}, S2K_SALTED}), 4, PGP_S2KS_SALTED, 0, 0},
      {"v4 iterated, 33-byte key", cat({{4, 9}, S2K_ITER, fill(33, 1)}), 4,
       PGP_S2KS_ITERATED_AND_SALTED, 0, 33},
      {"v4 iterated, 17-byte key", cat({{4, 7}, S2K_ITER, fill(17, 2)}), 4,
       PGP_S2KS_ITERATED_AND_SALTED, 0, 17},
      {"v5 EAX", cat({{5, 9, 1}, S2K_ITER, fill(16, 3), fill(32 + 16, 4)}), 5,
       PGP_S2KS_ITERATED_AND_SALTED, 16, 48},
      {"v5 OCB", cat({{5, 7, 2}, S2K_ITER, fill(15, 5), fill(16 + 16, 6)}), 5,
       PGP_S2KS_ITERATED_AND_SALTED, 15, 32},
      {"v5 OCB simple s2k", cat({{5, 7, 2}, S2K_SIMPLE, fill(15, 7), fill(16 + 16, 8)}), 5,
       PGP_S2KS_SIMPLE, 15, 32},
    };
}

TEST(SkSesskey, ParsesValidBodies)
{
    for (const auto &c : valid_sk_cases()) {
        SCOPED_TRACE(c.name);
        pgp_sk_sesskey_t skey;
        // Tag 3 is the password-based session-key packet. The helper has filled skey with 0xA5, so
        // the checks below cannot pass on leftovers.
        ASSERT_EQ(parse_bytes(packet(3, c.body), &skey, stream_parse_sk_sesskey), VYK_SUCCESS);
        EXPECT_EQ(skey.version, c.version);
        EXPECT_EQ(skey.alg, c.body[1]);
        EXPECT_EQ(skey.s2k.specifier, c.s2k_spec);
        EXPECT_EQ(skey.ivlen, c.ivlen);
        ASSERT_EQ(skey.enckeylen, c.enckeylen);
        // the key (and for v5 the tag) is everything after the s2k and the nonce
        bytes tail(c.body.end() - c.enckeylen, c.body.end());
        EXPECT_EQ(bytes(skey.enckey, skey.enckey + skey.enckeylen), tail);
        if (c.version == 5) {
            EXPECT_EQ(skey.aalg, c.body[2]);
            // The nonce sits between the S2K and the key, so its position is counted from the end.
            // For the EAX case the body has 3 + 11 + 16 + 48 = 78 bytes, and 78 - 48 - 16 = 14 is
            // the first nonce byte.
            size_t ivpos = c.body.size() - c.enckeylen - c.ivlen;
            EXPECT_EQ(bytes(skey.iv, skey.iv + skey.ivlen),
                      bytes(c.body.begin() + ivpos, c.body.begin() + ivpos + c.ivlen));
        }
        if (c.s2k_spec == PGP_S2KS_ITERATED_AND_SALTED) {
            // The parser stores the coded count byte as it is and does not expand it; the writer
            // test further down starts from an expanded count instead.
            EXPECT_EQ(skey.s2k.iterations, 0x60u);
            EXPECT_EQ(skey.s2k.hash_alg, PGP_HASH_SHA512);
            EXPECT_EQ(bytes(skey.s2k.salt, skey.s2k.salt + 8), SALT);
        }
    }
}

// Shared by the rejection tests of all three packet types. data includes the packet header, so
// that a wrong tag can be a case as well.
struct BadCase {
    const char * name;
    bytes        data; // whole packet
    vyk_result_t ret;
    const char * msg; // expected in the log; null for none checked
};

TEST(SkSesskey, RejectsMalformedBodies)
{
    // Several cases sit just past a limit. A version 4 key may have 33 bytes, so 34 is refused; a
    // version 5 key may have 33 plus a 16-byte tag as far as the names go, but the case with 49
    // bytes is refused, 48 being valid. An unsupported AEAD number gives its own code,
    // BAD_PARAMETERS, while the other errors are BAD_FORMAT.
    std::vector<BadCase> cases = {
      {"wrong tag", packet(1, cat({{4, 9}, S2K_SIMPLE})), VYK_ERROR_BAD_FORMAT,
       "wrong sk ptag: 1"},
      {"version 3", packet(3, cat({{3, 9}, S2K_SIMPLE})), VYK_ERROR_BAD_FORMAT,
       "wrong packet version"},
      {"version 6", packet(3, cat({{6, 9, 1}, S2K_SIMPLE, fill(48, 1)})), VYK_ERROR_BAD_FORMAT,
       "wrong packet version"},
      {"no cipher", packet(3, {4}), VYK_ERROR_BAD_FORMAT, "failed to get symm alg"},
      {"v5 no aead", packet(3, {5, 9}), VYK_ERROR_BAD_FORMAT, "failed to get aead alg"},
      {"v5 aead 3", packet(3, cat({{5, 9, 3}, S2K_ITER, fill(16 + 48, 1)})),
       VYK_ERROR_BAD_PARAMETERS, "unsupported AEAD algorithm : 3"},
      {"v5 aead 0", packet(3, cat({{5, 9, 0}, S2K_ITER, fill(16 + 48, 1)})),
       VYK_ERROR_BAD_PARAMETERS, "unsupported AEAD algorithm : 0"},
      {"s2k specifier 2", packet(3, cat({{4, 9, 2, 8}, SALT})), VYK_ERROR_BAD_FORMAT,
       "failed to parse s2k"},
      {"s2k specifier 101", packet(3, {4, 9, 101, 8, 2, 'G', 'N', 'U', 1}),
       VYK_ERROR_BAD_FORMAT, "failed to parse s2k"},
      {"salt cut", packet(3, {4, 9, 1, 8, 1, 2, 3}), VYK_ERROR_BAD_FORMAT, "failed to parse s2k"},
      {"count cut", packet(3, cat({{4, 9, 3, 8}, SALT})), VYK_ERROR_BAD_FORMAT,
       "failed to parse s2k"},
      {"v4 34-byte key", packet(3, cat({{4, 9}, S2K_ITER, fill(34, 1)})), VYK_ERROR_BAD_FORMAT,
       "too long esk"},
      {"v4 200-byte key", packet(3, cat({{4, 9}, S2K_SIMPLE, fill(200, 1)})),
       VYK_ERROR_BAD_FORMAT, "too long esk"},
      {"v5 EAX key of 33 + tag", packet(3, cat({{5, 9, 1}, S2K_ITER, fill(16, 1), fill(49, 2)})),
       VYK_ERROR_BAD_FORMAT, "too long esk"},
      {"v5 OCB key of 33 + tag", packet(3, cat({{5, 9, 2}, S2K_SIMPLE, fill(15, 1), fill(49, 2)})),
       VYK_ERROR_BAD_FORMAT, "too long esk"},
      {"v5 too short", packet(3, cat({{5, 9, 1}, S2K_SIMPLE, fill(16, 1), fill(8, 2)})),
       VYK_ERROR_BAD_FORMAT, "too short esk"},
      {"v5 nonce cut", packet(3, cat({{5, 9, 1}, S2K_ITER, fill(14, 1)})), VYK_ERROR_BAD_FORMAT,
       "too short esk"},
      {"v5 iterated, nonce cut", packet(3, cat({{5, 9, 1}, S2K_ITER, fill(12, 1)})),
       VYK_ERROR_BAD_FORMAT, "too short esk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_sk_sesskey_t skey;
        std::string      log;
        EXPECT_EQ(parse_bytes(c.data, &skey, stream_parse_sk_sesskey, &log), c.ret);
        if (c.msg) {
            EXPECT_NE(log.find(c.msg), std::string::npos) << log;
        }
        // After a failure the whole structure must be zero, not just the fields read so far. This
        // also proves that the junk put in by parse_bytes is gone.
        EXPECT_TRUE(all_zero(&skey, sizeof(skey)));
    }
}

TEST(SkSesskey, WritesAndReadsBack)
{
    // The valid bodies double as the expected output: parsing and writing must give back the same
    // bytes, including the coded S2K count.
    for (const auto &c : valid_sk_cases()) {
        SCOPED_TRACE(c.name);
        pgp_sk_sesskey_t orig;
        ASSERT_EQ(parse_bytes(packet(3, c.body), &orig, stream_parse_sk_sesskey), VYK_SUCCESS);
        MemDest out;
        ASSERT_TRUE(stream_write_sk_sesskey(&orig, &out.dst));
        // the writer produces the same body as a new-format packet
        EXPECT_EQ(out.get(), packet(3, c.body));
        // Reading the written packet again and comparing field by field shows that the two
        // structures agree as well as the bytes.
        pgp_sk_sesskey_t back;
        ASSERT_EQ(parse_bytes(out.get(), &back, stream_parse_sk_sesskey), VYK_SUCCESS);
        expect_sk_equal(orig, back);
    }
}

// iterations can reach the writer in two forms: the coded byte left by the parser, or a plain byte
// count set by a program. Here it is the count, and 65536 = 16 << 12 has to come out as 0x60:
// exponent 6 in the high four bits, 0 in the low four.
TEST(SkSesskey, WriterEncodesDecodedIterationCount)
{
    pgp_sk_sesskey_t skey;
    memset(&skey, 0, sizeof(skey));
    skey.version = 4;
    skey.alg = PGP_SA_AES_128;
    skey.s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
    skey.s2k.hash_alg = PGP_HASH_SHA256;
    memcpy(skey.s2k.salt, SALT.data(), 8);
    skey.s2k.iterations = 65536; // a byte count: written as its coded byte 0x60
    MemDest out;
    ASSERT_TRUE(stream_write_sk_sesskey(&skey, &out.dst));
    // The expected body is version 4, cipher 7 (AES-128), S2K form 3, hash 8 (SHA-256), the salt
    // and the coded count.
    EXPECT_EQ(out.get(), packet(3, cat({{4, 7, 3, 8}, SALT, {0x60}})));
}

TEST(SkSesskey, WriterRefusesWhatItCannotEncode)
{
    // Each setter spoils one thing in a packet that is otherwise writable. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct {
        const char *name;
        void (*set)(pgp_sk_sesskey_t *);
    } cases[] = {
      {"unknown s2k specifier", [](pgp_sk_sesskey_t *s) { s->s2k.specifier = (pgp_s2k_specifier_t) 2; }},
      {"key length past the array", [](pgp_sk_sesskey_t *s) { s->enckeylen = 50; }},
      {"v5 nonce length past the array",
       [](pgp_sk_sesskey_t *s) {
           s->version = 5;
           s->aalg = PGP_AEAD_EAX;
           s->ivlen = 17;
       }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_sk_sesskey_t skey;
        memset(&skey, 0, sizeof(skey));
        // This base is a complete version 4 packet with a simple S2K and no key, so a refusal
        // comes from the change made by the setter.
        skey.version = 4;
        skey.alg = PGP_SA_AES_256;
        skey.s2k.specifier = PGP_S2KS_SIMPLE;
        skey.s2k.hash_alg = PGP_HASH_SHA256;
        c.set(&skey);
        MemDest out;
        // The writer reports the reason on stderr. The text is captured and dropped to keep
        // expected errors out of the test output.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream_write_sk_sesskey(&skey, &out.dst));
        testing::internal::GetCapturedStderr();
        // The fields must be checked before the first byte goes out, or a refused packet would
        // leave a broken start in the destination.
        EXPECT_TRUE(out.get().empty());
    }
}

/* Public-key encrypted session key */

const bytes RSA_M = fill(256, 0x81);
// 256 bytes starting with 0x91 have the top bit set, so this is a full 2048-bit number.
const bytes EG_G = fill(256, 0x91);
// One byte shorter and starting with 0x42, so its count is 2039 bits: not a multiple of 8 and
// different from that of EG_G.
const bytes EG_M = fill(255, 0x42);
// 0x30 has two zero bits at the top, so 140 bytes give 1118 bits.
const bytes SM2_M = fill(140, 0x30);
// The 0x40 prefix marks a point in the curve's native form, followed here by 32 bytes. The number
// has 33 bytes and 263 bits.
const bytes ECDH_P = cat({{0x40}, fill(32, 0x55)});

// The order matters to callers: ParsesEachAlgorithm and GpgListsWrittenPackets rely on the first
// four being RSA, ElGamal, SM2 and ECDH. An ECDH body has one length byte after the point and then
// the wrapped key, and a length of zero is accepted by the parser.
std::vector<std::pair<const char *, bytes>>
valid_pk_bodies()
{
    return {
      {"rsa", cat({{3}, KEYID, {1}, mpi(RSA_M)})},
      {"elgamal", cat({{3}, KEYID, {16}, mpi(EG_G), mpi(EG_M)})},
      {"sm2", cat({{3}, KEYID, {99}, mpi(SM2_M)})},
      {"ecdh 48", cat({{3}, KEYID, {18}, mpi(ECDH_P), {48}, fill(48, 0xE1)})},
      {"ecdh 40", cat({{3}, KEYID, {18}, mpi(ECDH_P), {40}, fill(40, 0xE2)})},
      {"ecdh empty", cat({{3}, KEYID, {18}, mpi(ECDH_P), {0}})},
    };
}

TEST(PkSesskey, ParsesEachAlgorithm)
{
    auto             cases = valid_pk_bodies();
    // One structure serves all four parses. A parser that kept numbers of the algorithm before
    // would be caught, as parse_bytes puts in junk but relies on the parser to clear it.
    pgp_pk_sesskey_t pkey;

    ASSERT_EQ(parse_bytes(packet(1, cases[0].second), &pkey, stream_parse_pk_sesskey), VYK_SUCCESS);
    EXPECT_EQ(pkey.version, 3u);
    EXPECT_EQ(bytes(pkey.key_id, pkey.key_id + 8), KEYID);
    EXPECT_EQ(pkey.alg, PGP_PKA_RSA);
    EXPECT_EQ(bytes(pkey.material.rsa.m.data(), pkey.material.rsa.m.data() + pkey.material.rsa.m.len()),
              RSA_M);

    ASSERT_EQ(parse_bytes(packet(1, cases[1].second), &pkey, stream_parse_pk_sesskey), VYK_SUCCESS);
    EXPECT_EQ(pkey.alg, PGP_PKA_ELGAMAL);
    EXPECT_EQ(bytes(pkey.material.eg.g.data(), pkey.material.eg.g.data() + pkey.material.eg.g.len()), EG_G);
    EXPECT_EQ(bytes(pkey.material.eg.m.data(), pkey.material.eg.m.data() + pkey.material.eg.m.len()), EG_M);

    ASSERT_EQ(parse_bytes(packet(1, cases[2].second), &pkey, stream_parse_pk_sesskey), VYK_SUCCESS);
    EXPECT_EQ(pkey.alg, PGP_PKA_SM2);
    EXPECT_EQ(bytes(pkey.material.sm2.m.data(), pkey.material.sm2.m.data() + pkey.material.sm2.m.len()),
              SM2_M);

    ASSERT_EQ(parse_bytes(packet(1, cases[3].second), &pkey, stream_parse_pk_sesskey), VYK_SUCCESS);
    EXPECT_EQ(pkey.alg, PGP_PKA_ECDH);
    // Taken after the last parse, so the reference shows the ECDH values. The wrapped key is a
    // plain array with its length in mlen, unlike the point, which is an MPI.
    const pgp_ecdh_encrypted_t &ecdh = pkey.material.ecdh;
    EXPECT_EQ(bytes(ecdh.p.data(), ecdh.p.data() + ecdh.p.len()), ECDH_P);
    EXPECT_EQ(bytes(ecdh.m, ecdh.m + ecdh.mlen), fill(48, 0xE1));
}

TEST(PkSesskey, RejectsMalformedBodies)
{
    bytes                head = cat({{3}, KEYID});
    // The cut RSA number states 0x0800 = 2048 bits, which is 256 bytes, while 255 follow. ECDH
    // lengths of 49 and 255 are refused even though that many bytes are present, 48 being a valid
    // length. Bytes after the last field are an error too: 43 bytes behind a length of 40 leave 3
    // extra.
    std::vector<BadCase> cases = {
      {"wrong tag", packet(3, cat({head, {1}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "wrong pk ptag: 3"},
      {"version 2", packet(1, cat({{2}, KEYID, {1}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "wrong packet version"},
      {"version 6", packet(1, cat({{6}, KEYID, {1}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "wrong packet version"},
      {"key id cut", packet(1, {3, 1, 2, 3}), VYK_ERROR_BAD_FORMAT, "failed to get key id"},
      {"no algorithm", packet(1, head), VYK_ERROR_BAD_FORMAT, "failed to get palg"},
      {"rsa encrypt-only", packet(1, cat({head, {2}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "unknown pk alg 2"},
      {"dsa", packet(1, cat({head, {17}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "unknown pk alg 17"},
      {"algorithm 200", packet(1, cat({head, {200}, mpi(RSA_M)})), VYK_ERROR_BAD_FORMAT,
       "unknown pk alg 200"},
      {"rsa no mpi", packet(1, cat({head, {1}})), VYK_ERROR_BAD_FORMAT, "failed to get rsa m"},
      {"rsa mpi cut", packet(1, cat({head, {1, 0x08, 0x00}, fill(255, 0x81)})),
       VYK_ERROR_BAD_FORMAT, "failed to get rsa m"},
      {"elgamal one mpi", packet(1, cat({head, {16}, mpi(EG_G)})), VYK_ERROR_BAD_FORMAT,
       "failed to get elgamal mpis"},
      {"sm2 no mpi", packet(1, cat({head, {99}})), VYK_ERROR_BAD_FORMAT, "failed to get sm2 m"},
      {"ecdh no point", packet(1, cat({head, {18}})), VYK_ERROR_BAD_FORMAT,
       "failed to get ecdh p"},
      {"ecdh no length", packet(1, cat({head, {18}, mpi(ECDH_P)})), VYK_ERROR_BAD_FORMAT,
       "failed to get ecdh m len"},
      {"ecdh length 49", packet(1, cat({head, {18}, mpi(ECDH_P), {49}, fill(49, 1)})),
       VYK_ERROR_BAD_FORMAT, "wrong ecdh m len"},
      {"ecdh length 255", packet(1, cat({head, {18}, mpi(ECDH_P), {255}, fill(255, 1)})),
       VYK_ERROR_BAD_FORMAT, "wrong ecdh m len"},
      {"ecdh key cut", packet(1, cat({head, {18}, mpi(ECDH_P), {48}, fill(47, 1)})),
       VYK_ERROR_BAD_FORMAT, nullptr},
      {"rsa extra byte", packet(1, cat({head, {1}, mpi(RSA_M), {0}})), VYK_ERROR_BAD_FORMAT,
       "extra 1 bytes in pk packet"},
      {"ecdh extra bytes", packet(1, cat({head, {18}, mpi(ECDH_P), {40}, fill(43, 1)})),
       VYK_ERROR_BAD_FORMAT, "extra 3 bytes in pk packet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_pk_sesskey_t pkey;
        std::string      log;
        EXPECT_EQ(parse_bytes(c.data, &pkey, stream_parse_pk_sesskey, &log), c.ret);
        // The cut ECDH key has no expected text, so only its return code is checked.
        if (c.msg) {
            EXPECT_NE(log.find(c.msg), std::string::npos) << log;
        }
        // Covers the MPI members too, so a cleared MPI has to consist of zero bytes throughout.
        EXPECT_TRUE(all_zero(&pkey, sizeof(pkey)));
    }
}

TEST(PkSesskey, WritesAndReadsBack)
{
    for (const auto &c : valid_pk_bodies()) {
        SCOPED_TRACE(c.first);
        pgp_pk_sesskey_t orig;
        ASSERT_EQ(parse_bytes(packet(1, c.second), &orig, stream_parse_pk_sesskey), VYK_SUCCESS);
        MemDest out;
        ASSERT_TRUE(stream_write_pk_sesskey(&orig, &out.dst));
        // The match must be exact, bit counts included, since the writer has to compute them again
        // from the stored numbers.
        EXPECT_EQ(out.get(), packet(1, c.second));
    }
}

TEST(PkSesskey, WriterHandlesAlgorithms)
{
    // Value initialisation is used here and not memset, because the structure contains MPI
    // objects.
    pgp_pk_sesskey_t pkey = {};
    pkey.version = 3;
    memcpy(pkey.key_id, KEYID.data(), 8);
    ASSERT_TRUE(mem2mpi(&pkey.material.rsa.m, RSA_M.data(), RSA_M.size()));

    // The writer writes exactly what the reader reads: the encrypt-only RSA identifier, which
    // the reader refuses, is not written either.
    pkey.alg = PGP_PKA_RSA_ENCRYPT_ONLY;
    {
        MemDest out;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream_write_pk_sesskey(&pkey, &out.dst));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown pk alg 2"), std::string::npos);
        EXPECT_TRUE(out.get().empty());
    }
    // Goes through each value the algorithm byte can take. The rule tested works in one direction:
    // whatever the writer accepts, the parser must be able to read, with the same algorithm.
    // Refused values are skipped.
    for (int alg = 0; alg < 256; alg++) {
        SCOPED_TRACE(alg);
        pgp_pk_sesskey_t any = pkey;
        any.alg = (pgp_pubkey_alg_t) alg;
        any.material.eg.g = pkey.material.rsa.m; // ElGamal: g then m
        // ECDH needs a point and a wrapped-key length within the limit before the writer takes it;
        // 40 is one of the lengths the parser accepts.
        if (alg == PGP_PKA_ECDH) {
            any.material.ecdh.p = pkey.material.rsa.m;
            any.material.ecdh.mlen = 40;
        }
        MemDest out;
        testing::internal::CaptureStderr();
        bool written = stream_write_pk_sesskey(&any, &out.dst);
        testing::internal::GetCapturedStderr();
        if (!written) {
            continue;
        }
        pgp_pk_sesskey_t back;
        EXPECT_EQ(parse_bytes(out.get(), &back, stream_parse_pk_sesskey), VYK_SUCCESS)
          << "written but not read back";
        EXPECT_EQ(back.alg, any.alg);
    }
    // leading zero bytes of an MPI are not written
    {
        // Two zero bytes in front of a 2048-bit value. The output must be the same as for RSA_M
        // alone, with a count of 2048 bits and not 2064, because an MPI starts at its highest set
        // bit.
        bytes padded = cat({{0, 0}, RSA_M});
        ASSERT_TRUE(mem2mpi(&pkey.material.rsa.m, padded.data(), padded.size()));
        pkey.alg = PGP_PKA_RSA;
        MemDest out;
        ASSERT_TRUE(stream_write_pk_sesskey(&pkey, &out.dst));
        EXPECT_EQ(out.get(), packet(1, cat({{3}, KEYID, {1}, mpi(RSA_M)})));
    }
    // not written: unknown algorithms, an empty MPI, a too long wrapped key
    struct {
        // name labels the failure; the function below it makes the one change that must cause the
        // refusal.
        const char *name;
        void (*set)(pgp_pk_sesskey_t *);
    } bad[] = {
      {"dsa", [](pgp_pk_sesskey_t *p) { p->alg = PGP_PKA_DSA; }},
      {"eddsa", [](pgp_pk_sesskey_t *p) { p->alg = PGP_PKA_EDDSA; }},
      {"empty mpi",
       [](pgp_pk_sesskey_t *p) {
           p->alg = PGP_PKA_RSA;
           p->material.rsa.m.resize(0);
       }},
      {"elgamal empty m",
       [](pgp_pk_sesskey_t *p) {
           p->alg = PGP_PKA_ELGAMAL;
           p->material.eg.m.resize(0);
       }},
      {"ecdh mlen 49",
       [](pgp_pk_sesskey_t *p) {
           p->alg = PGP_PKA_ECDH;
           p->material.ecdh.mlen = 49;
       }},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        pgp_pk_sesskey_t p = pkey;
        // pkey was given the padded number above, so each copy gets a fresh valid one before the
        // setter spoils it.
        ASSERT_TRUE(mem2mpi(&p.material.rsa.m, RSA_M.data(), RSA_M.size()));
        c.set(&p);
        MemDest out;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream_write_pk_sesskey(&p, &out.dst));
        testing::internal::GetCapturedStderr();
        // As with the password packets, a refusal must come before any output, header included.
        EXPECT_TRUE(out.get().empty());
    }
}

/* One-pass signature */

const bytes ONEPASS = cat({{3, 0x01, 8, 1}, KEYID, {1}});

// The nested byte is a yes-or-no value in which any non-zero byte means that this is the last
// one-pass. The parser turns 5 and 0xFF into 1, so later code can compare with 1.
TEST(OnePass, ParsesAndNormalisesNested)
{
    struct {
        uint8_t  nested;
        unsigned expect;
    } cases[] = {{0, 0}, {1, 1}, {5, 1}, {0xFF, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE((int) c.nested);
        bytes body = ONEPASS;
        // Byte 12 is the last of the 13, behind the 4 fixed bytes and the 8-byte key ID.
        body[12] = c.nested;
        pgp_one_pass_sig_t op;
        ASSERT_EQ(parse_bytes(packet(4, body), &op, stream_parse_one_pass), VYK_SUCCESS);
        EXPECT_EQ(op.version, 3);
        EXPECT_EQ(op.type, PGP_SIG_TEXT);
        EXPECT_EQ(op.halg, PGP_HASH_SHA256);
        EXPECT_EQ(op.palg, PGP_PKA_RSA);
        EXPECT_EQ(bytes(op.keyid, op.keyid + 8), KEYID);
        EXPECT_EQ(op.nested, c.expect);
    }
    // the tag is not checked
    pgp_one_pass_sig_t op;
    // Tag 2 belongs to signature packets, yet a 13-byte body of the right shape is taken. Callers
    // have to look at the tag first and choose the parser by it.
    EXPECT_EQ(parse_bytes(packet(2, ONEPASS), &op, stream_parse_one_pass), VYK_SUCCESS);
}

TEST(OnePass, RejectsWrongLengthAndVersion)
{
    // The length stays right at 13, so this case reaches the version check and is refused there.
    bytes                v4 = ONEPASS;
    v4[0] = 4;
    // The body has a fixed size of 13 bytes, and the neighbours 12 and 14 are both refused. The
    // packet framing is correct in all cases, so it is the body that is turned down.
    std::vector<BadCase> cases = {
      {"14 bytes", packet(4, cat({ONEPASS, {0}})), VYK_ERROR_BAD_FORMAT, nullptr},
      {"12 bytes", packet(4, bytes(ONEPASS.begin(), ONEPASS.end() - 1)), VYK_ERROR_BAD_FORMAT,
       nullptr},
      {"1 byte", packet(4, {3}), VYK_ERROR_BAD_FORMAT, nullptr},
      {"version 4", packet(4, v4), VYK_ERROR_BAD_FORMAT, "wrong packet version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgp_one_pass_sig_t op;
        std::string        log;
        EXPECT_EQ(parse_bytes(c.data, &op, stream_parse_one_pass, &log), c.ret);
        if (c.msg) {
            EXPECT_NE(log.find(c.msg), std::string::npos) << log;
        }
        // As for the other packets, a failed parse must leave nothing behind, neither input bytes
        // nor the earlier content.
        EXPECT_TRUE(all_zero(&op, sizeof(op)));
    }
}

TEST(OnePass, WritesAndReadsBack)
{
    pgp_one_pass_sig_t op;
    memset(&op, 0, sizeof(op));
    op.version = 3;
    op.type = PGP_SIG_BINARY;
    op.halg = PGP_HASH_SHA512;
    op.palg = PGP_PKA_EDDSA;
    memcpy(op.keyid, KEYID.data(), 8);
    op.nested = 0x101; // only the low byte is written
    MemDest out;
    ASSERT_TRUE(stream_write_one_pass(&op, &out.dst));
    // The body is version 3, type 0, hash 10 (SHA-512), algorithm 22 (EdDSA), the key ID and 0x01,
    // the low byte of 0x101.
    EXPECT_EQ(out.get(), packet(4, cat({{3, 0, 10, 22}, KEYID, {1}})));
    pgp_one_pass_sig_t back;
    ASSERT_EQ(parse_bytes(out.get(), &back, stream_parse_one_pass), VYK_SUCCESS);
    EXPECT_EQ(back.version, 3);
    EXPECT_EQ(back.type, op.type);
    EXPECT_EQ(back.halg, op.halg);
    EXPECT_EQ(back.palg, op.palg);
    EXPECT_EQ(bytes(back.keyid, back.keyid + 8), KEYID);
    EXPECT_EQ(back.nested, 1u);
}

/* Truncation and framing, all three packets */

// Every prefix of every valid packet fails cleanly (a short read), and so does every body
// prefix framed with a matching length; no prefix reads past its data (checked under ASan).
TEST(SesskeyPackets, EveryPrefixFailsCleanly)
{
    // Collects tag and body of the known-good packets of all three kinds, so a case added to the
    // lists above is cut here as well.
    std::vector<std::pair<int, bytes>> bodies;
    for (const auto &c : valid_sk_cases()) {
        bodies.push_back({3, c.body});
    }
    for (const auto &c : valid_pk_bodies()) {
        bodies.push_back({1, c.second});
    }
    bodies.push_back({4, ONEPASS});

    // Chooses the parser by tag. The structures are locals, so the caller sees just the result and
    // the log.
    auto parse = [](int tag, const bytes &data, std::string *log) -> vyk_result_t {
        if (tag == 3) {
            pgp_sk_sesskey_t s;
            vyk_result_t     r = parse_bytes(data, &s, stream_parse_sk_sesskey, log);
            // A non-zero result is a failure, for which the length is not examined. After a
            // success the key length must fit the array, or later users of the structure would
            // read past it.
            EXPECT_TRUE(r || s.enckeylen <= sizeof(s.enckey));
            return r;
        }
        if (tag == 1) {
            pgp_pk_sesskey_t p;
            return parse_bytes(data, &p, stream_parse_pk_sesskey, log);
        }
        pgp_one_pass_sig_t o;
        return parse_bytes(data, &o, stream_parse_one_pass, log);
    };

    for (const auto &b : bodies) {
        bytes whole = packet(b.first, b.second);
        std::string log;
        // Makes sure the uncut packet parses, so that the failures below are due to the cut.
        ASSERT_EQ(parse(b.first, whole, &log), VYK_SUCCESS) << log;
        // Starts at 0, so an empty source and a header without its length are covered. The header
        // still states the full length, which the cut data cannot meet.
        for (size_t len = 0; len < whole.size(); len++) {
            SCOPED_TRACE("tag " + std::to_string(b.first) + " prefix " + std::to_string(len));
            // exact-size heap copy, so a read past the end is caught
            bytes cut(whole.begin(), whole.begin() + len);
            vyk_result_t ret = parse(b.first, cut, &log);
            EXPECT_TRUE(ret == VYK_ERROR_READ || ret == VYK_ERROR_BAD_FORMAT) << ret;
        }
        // Here the header matches the shortened body, so framing is fine and the field parsers
        // meet the end themselves. Length 0 is left out: an empty body gives a read error, tested
        // in RejectsUnusableFraming and not among the codes allowed below.
        for (size_t len = 1; len < b.second.size(); len++) {
            SCOPED_TRACE("tag " + std::to_string(b.first) + " body " + std::to_string(len));
            bytes part(b.second.begin(), b.second.begin() + len);
            // shorter bodies may still be valid (a v4 SKESK with a shorter key), never a crash
            vyk_result_t ret = parse(b.first, packet(b.first, part), &log);
            EXPECT_TRUE(ret == VYK_SUCCESS || ret == VYK_ERROR_BAD_FORMAT ||
                        ret == VYK_ERROR_BAD_PARAMETERS)
              << ret;
        }
    }
}

TEST(SesskeyPackets, RejectsUnusableFraming)
{
    // These cases fail while the packet is being framed, before its fields are looked at, hence
    // READ where a bad field would give BAD_FORMAT.
    pgp_pk_sesskey_t pkey;
    // partial length body
    bytes partial = cat({{0xC1, 0xE9}, fill(512, 1), {0x05}, fill(5, 2)});
    // 0xE9 starts a partial chain of 512 bytes. Partial lengths are meant for packets that carry
    // data, so a session-key packet using them is refused.
    EXPECT_EQ(parse_bytes(partial, &pkey, stream_parse_pk_sesskey), VYK_ERROR_READ);
    // empty body
    EXPECT_EQ(parse_bytes({0xC1, 0x00}, &pkey, stream_parse_pk_sesskey), VYK_ERROR_READ);
    // length longer than the data
    EXPECT_EQ(parse_bytes({0xC1, 0x20, 3, 1, 2}, &pkey, stream_parse_pk_sesskey), VYK_ERROR_READ);
    // no header byte
    pgp_one_pass_sig_t op;
    // A header byte must have bit 0x80 set, and 0x04 does not.
    EXPECT_NE(parse_bytes(cat({{0x04}, ONEPASS}), &op, stream_parse_one_pass), VYK_SUCCESS);
    // old-format header is accepted
    bytes old = cat({{0x90, 13}, ONEPASS});
    // 0x90 is 0x80 plus tag 4 shifted left by 2, with length form 0, so one length byte follows:
    // 13.
    EXPECT_EQ(parse_bytes(old, &op, stream_parse_one_pass), VYK_SUCCESS);
}

// Consecutive packets are read one by one from one source.
TEST(SesskeyPackets, ReadsPacketSequence)
{
    // One packet of each kind: the ECDH body at index 3 and the 33-byte key at index 2 of their
    // lists, then a one-pass.
    bytes seq = cat({packet(1, valid_pk_bodies()[3].second), packet(3, valid_sk_cases()[2].body),
                     packet(4, ONEPASS)});
    // A bare source is used in place of parse_bytes, which would make a new one for each call and
    // hide how far a parser has read.
    MemSource          src(seq);
    pgp_pk_sesskey_t   pkey;
    pgp_sk_sesskey_t   skey;
    pgp_one_pass_sig_t op;
    ASSERT_EQ(stream_parse_pk_sesskey(&src.src, &pkey), VYK_SUCCESS);
    ASSERT_EQ(stream_parse_sk_sesskey(&src.src, &skey), VYK_SUCCESS);
    ASSERT_EQ(stream_parse_one_pass(&src.src, &op), VYK_SUCCESS);
    EXPECT_EQ(pkey.alg, PGP_PKA_ECDH);
    EXPECT_EQ(skey.enckeylen, 33u);
    EXPECT_EQ(op.version, 3);
    // Each parser must take exactly its own packet. Reading too little or too much would have
    // failed the next parse or left the source away from its end.
    EXPECT_TRUE(src_eof(&src.src));
}

/* Packets made by gpg */

// Body of the first packet of a file (any header form), or empty.
bytes
first_packet_body(const bytes &data, size_t *total = nullptr)
{
    // Uses the library's own framing code, so old and new headers both work.
    MemSource         src(data);
    pgp_packet_body_t body;
    // A non-zero result means that no body was read, and there is nothing to free.
    if (stream_read_packet_body(&src.src, &body)) {
        return {};
    }
    // The bytes are copied before free_packet_body releases the body. When total is asked for, it
    // gets header plus body, which is the offset of the next packet.
    bytes res(body.data, body.data + body.len);
    if (total) {
        *total = body.hdr_len + body.len;
    }
    free_packet_body(&body);
    return res;
}

TEST(SesskeyGpg, ParsesPkeskOfEveryKey)
{
    for (const char *name : GPG_KEYS) {
        SCOPED_TRACE(name);
        bytes data = file_bytes(data_path(std::string("gpg/") + name + "-enc.gpg"));
        ASSERT_FALSE(data.empty());
        pgp_pk_sesskey_t pkey;
        std::string      log;
        ASSERT_EQ(parse_bytes(data, &pkey, stream_parse_pk_sesskey, &log), VYK_SUCCESS) << log;
        EXPECT_EQ(pkey.version, 3u);
        // Usage "e" selects the encryption subkey in the key listing, whose key ID must be the one
        // named in the packet. The next line compares the algorithm number in the same way.
        EXPECT_EQ(bytes(pkey.key_id, pkey.key_id + 8), unhex(colons_field(name, "sub", 5, "e")));
        EXPECT_EQ((int) pkey.alg, std::stoi(colons_field(name, "sub", 4, "e")));
        switch (pkey.alg) {
        case PGP_PKA_RSA:
            // An exact size suits this fixture: 2048-bit RSA, with an encrypted value that fills
            // all 256 bytes.
            EXPECT_EQ(mpi_bytes(&pkey.material.rsa.m), 256u);
            break;
        case PGP_PKA_ELGAMAL:
            // These are upper limits only. A value that happens to start with zero bits can be
            // stored in fewer bytes, since leading zeros are dropped from an MPI.
            EXPECT_LE(mpi_bytes(&pkey.material.eg.g), 256u);
            EXPECT_LE(mpi_bytes(&pkey.material.eg.m), 256u);
            break;
        case PGP_PKA_ECDH:
            // wrapped AES-256 session key: 1 + 32 + 2 padded to 40, plus 8
            EXPECT_EQ(pkey.material.ecdh.mlen, 48u);
            // 0x04 starts an uncompressed point with both coordinates, 0x40 the native form used
            // by Curve25519.
            EXPECT_TRUE(pkey.material.ecdh.p.data()[0] == 0x04 || pkey.material.ecdh.p.data()[0] == 0x40);
            break;
        default:
            ADD_FAILURE() << "unexpected algorithm " << (int) pkey.alg;
        }
        // written again it has the very body gpg wrote
        MemDest out;
        ASSERT_TRUE(stream_write_pk_sesskey(&pkey, &out.dst));
        // Bodies are compared and not whole packets, because the header may be in the old or the
        // new form with the same content.
        EXPECT_EQ(first_packet_body(out.get()), first_packet_body(data));
    }
}

// A password packet without an encrypted key uses the S2K output directly as the session key.
// Deriving it from the password must therefore give the very key that gpg reported for this
// message.
TEST(SesskeyGpg, SkeskWithoutKeyDerivesTheSessionKey)
{
    bytes data = file_bytes(data_path("sesskey/skesk-v4.gpg"));
    ASSERT_FALSE(data.empty());
    pgp_sk_sesskey_t skey;
    ASSERT_EQ(parse_bytes(data, &skey, stream_parse_sk_sesskey), VYK_SUCCESS);
    EXPECT_EQ(skey.version, 4u);
    EXPECT_EQ(skey.s2k.specifier, PGP_S2KS_ITERATED_AND_SALTED);
    EXPECT_EQ(skey.s2k.hash_alg, PGP_HASH_SHA256);
    EXPECT_EQ(skey.s2k.iterations, 0x60u); // gpg's --s2k-count 65536
    EXPECT_EQ(skey.enckeylen, 0u);

    // The pair holds the cipher number first and the key bytes second.
    auto sk = gpg_session_key("sesskey/session-keys.txt", "skesk-v4.gpg");
    ASSERT_EQ(sk.second.size(), 32u);
    EXPECT_EQ((int) skey.alg, sk.first);
    uint8_t key[32];
    // The S2K structure is passed on as parsed, with the count still coded as 0x60. A matching key
    // thus also shows that the derivation decodes the count correctly.
    ASSERT_TRUE(pgp_s2k_derive_key(&skey.s2k, "password", key, sizeof(key)));
    EXPECT_EQ(bytes(key, key + 32), sk.second);

    MemDest out;
    ASSERT_TRUE(stream_write_sk_sesskey(&skey, &out.dst));
    EXPECT_EQ(first_packet_body(out.get()), first_packet_body(data));
}

TEST(SesskeyGpg, SkeskWithKeyDecryptsToTheSessionKey)
{
    bytes data = file_bytes(data_path("sesskey/skesk-v4-enckey.gpg"));
    ASSERT_FALSE(data.empty());
    // The message has two session-key packets, one for a key and one for a password, so both are
    // read in turn from one source.
    MemSource        src(data);
    pgp_pk_sesskey_t pkey;
    pgp_sk_sesskey_t skey;
    ASSERT_EQ(stream_parse_pk_sesskey(&src.src, &pkey), VYK_SUCCESS);
    EXPECT_EQ(pkey.alg, PGP_PKA_ECDH);
    EXPECT_EQ(bytes(pkey.key_id, pkey.key_id + 8), unhex(colons_field("ed25519", "sub", 5, "e")));
    ASSERT_EQ(stream_parse_sk_sesskey(&src.src, &skey), VYK_SUCCESS);
    ASSERT_EQ(skey.version, 4u);
    // One byte for the cipher and 32 for the key.
    ASSERT_EQ(skey.enckeylen, 33u);

    // the encrypted key is CFB over cipher byte and key, zero IV, keyed by the S2K output
    auto sk = gpg_session_key("sesskey/session-keys.txt", "skesk-v4-enckey.gpg");
    ASSERT_EQ(sk.second.size(), 32u);
    // kek has room for the longest key of 32 bytes, while the length actually derived depends on
    // the cipher named in the packet.
    uint8_t kek[32], plain[33];
    ASSERT_TRUE(pgp_s2k_derive_key(&skey.s2k, "password", kek, pgp_key_size(skey.alg)));
    pgp_crypt_t crypt;
    // NULL stands for the zero IV. Using one is possible because the salt makes the key different
    // for each message.
    ASSERT_EQ(pgp_cipher_cfb_start(&crypt, skey.alg, kek, NULL), VYK_SUCCESS);
    pgp_cipher_cfb_decrypt(&crypt, plain, skey.enckey, skey.enckeylen);
    pgp_cipher_cfb_finish(&crypt);
    // The first decrypted byte names the cipher of the message itself, which need not be the
    // cipher that protected the key. The remaining 32 bytes are the session key.
    EXPECT_EQ(plain[0], sk.first);
    EXPECT_EQ(bytes(plain + 1, plain + 33), sk.second);

    MemDest out;
    ASSERT_TRUE(stream_write_sk_sesskey(&skey, &out.dst));
    // The size of the first packet, header included, is where the password packet starts, so its
    // body can be compared with the one just written.
    size_t pklen = 0;
    first_packet_body(data, &pklen);
    EXPECT_EQ(first_packet_body(out.get()),
              first_packet_body(bytes(data.begin() + pklen, data.end())));
}

TEST(SesskeyGpg, ParsesSkeskOfEveryCipher)
{
    std::istringstream in(read_fixture_text("symmetric/session-keys.txt"));
    std::string        f, sk;
    int                n = 0;
    // Each line of the list has a file name and then a session key in the form number:hex, so the
    // part before the colon is the cipher number.
    while (in >> f >> sk) {
        SCOPED_TRACE(f);
        pgp_sk_sesskey_t skey;
        bytes            data = file_bytes(data_path("symmetric/" + f));
        ASSERT_EQ(parse_bytes(data, &skey, stream_parse_sk_sesskey), VYK_SUCCESS);
        EXPECT_EQ((int) skey.alg, std::stoi(sk.substr(0, sk.find(':'))));
        EXPECT_EQ(skey.enckeylen, 0u);
        n++;
    }
    // A missing or empty list would end the loop at once and let the test pass without checking a
    // thing.
    EXPECT_GT(n, 0);
}

// Inflates the raw deflate body of a compressed packet (algorithm 1) that starts the data.
bytes
inflate_zip_packet(const bytes &data)
{
    // gpg writes an old-format indeterminate-length header: one byte, then the algorithm byte
    if (data.size() < 2 || data[0] != 0xA3 || data[1] != 1) {
        return {};
    }
    // Value initialisation leaves the allocator fields at zero, which makes zlib use its default
    // allocator.
    z_stream z{};
    // Window bits of -15 select raw deflate, since the packet has no zlib header around the
    // stream.
    if (inflateInit2(&z, -15) != Z_OK) {
        return {};
    }
    // The whole output must fit into these 64 KiB, as inflate is called just once. A longer
    // message would not reach the end of the stream and would give an empty result.
    bytes out(65536);
    // Skips the header byte and the algorithm byte checked above.
    z.next_in = (Bytef *) data.data() + 2;
    z.avail_in = (uInt)(data.size() - 2);
    z.next_out = out.data();
    z.avail_out = (uInt) out.size();
    int ret = inflate(&z, Z_FINISH);
    // Shrinks the buffer to what was really produced before the stream state is released.
    out.resize(z.total_out);
    inflateEnd(&z);
    return ret == Z_STREAM_END ? out : bytes();
}

TEST(SesskeyGpg, ParsesOnePassOfSignedMessages)
{
    // compressed messages by every primary key
    for (const char *name : GPG_KEYS) {
        SCOPED_TRACE(name);
        // The signed fixtures are compressed, and the one-pass is the first packet inside. An
        // empty result means that the header or the stream was not as expected.
        bytes inner = inflate_zip_packet(file_bytes(data_path(std::string("gpg/") + name + "-signed.gpg")));
        ASSERT_FALSE(inner.empty());
        pgp_one_pass_sig_t op;
        ASSERT_EQ(parse_bytes(inner, &op, stream_parse_one_pass), VYK_SUCCESS);
        EXPECT_EQ(op.type, PGP_SIG_BINARY);
        EXPECT_EQ(op.nested, 1u);
        // gpg signs with a signing subkey where there is one
        std::string kind = colons_field(name, "sub", 5, "s").empty() ? "pub" : "sub";
        // A primary key is looked up without usage letters: its usage field may hold more than
        // "s", and the field has to match as a whole.
        std::string usage = kind == "sub" ? "s" : "";
        EXPECT_EQ(bytes(op.keyid, op.keyid + 8), unhex(colons_field(name, kind, 5, usage)));
        EXPECT_EQ((int) op.palg, std::stoi(colons_field(name, kind, 4, usage)));
        MemDest out;
        ASSERT_TRUE(stream_write_one_pass(&op, &out.dst));
        EXPECT_EQ(first_packet_body(out.get()), first_packet_body(inner));
    }

    // uncompressed, one signer (the signing subkey) and two signers
    bytes              one = file_bytes(data_path("sesskey/onepass-ed25519.gpg"));
    pgp_one_pass_sig_t op;
    ASSERT_EQ(parse_bytes(one, &op, stream_parse_one_pass), VYK_SUCCESS);
    EXPECT_EQ(op.palg, PGP_PKA_EDDSA);
    EXPECT_EQ(op.nested, 1u);
    EXPECT_EQ(bytes(op.keyid, op.keyid + 8), unhex(colons_field("ed25519", "sub", 5, "s")));

    // With two signers the first one-pass has nested 0, as another follows for the same data, and
    // the second has 1. Reading both from one source shows that they come in this order.
    MemSource          src(file_bytes(data_path("sesskey/onepass-two.gpg")));
    pgp_one_pass_sig_t first, second;
    ASSERT_EQ(stream_parse_one_pass(&src.src, &first), VYK_SUCCESS);
    ASSERT_EQ(stream_parse_one_pass(&src.src, &second), VYK_SUCCESS);
    EXPECT_EQ(first.palg, PGP_PKA_RSA);
    EXPECT_EQ(first.nested, 0u);
    EXPECT_EQ(bytes(first.keyid, first.keyid + 8), unhex(colons_field("rsa", "pub", 5)));
    EXPECT_EQ(second.palg, PGP_PKA_EDDSA);
    EXPECT_EQ(second.nested, 1u);
    // After the second one-pass the source must stand exactly at the literal packet.
    EXPECT_EQ(stream_pkt_type(&src.src), PGP_PKT_LITDATA);
}

// gpg reads the packets we write.
TEST(SesskeyGpg, GpgListsWrittenPackets)
{
    VYK_REQUIRE_PEER("gpg");
    TempDir dir;
    MemDest out;
    auto    pk = valid_pk_bodies();
    // Takes the first four bodies, one for each algorithm. All packets go to the same destination,
    // so gpg gets them as one file and would lose its place if any length were wrong.
    for (size_t i = 0; i < 4; i++) {
        pgp_pk_sesskey_t pkey;
        ASSERT_EQ(parse_bytes(packet(1, pk[i].second), &pkey, stream_parse_pk_sesskey), VYK_SUCCESS);
        ASSERT_TRUE(stream_write_pk_sesskey(&pkey, &out.dst));
    }
    pgp_sk_sesskey_t skey;
    ASSERT_EQ(parse_bytes(packet(3, valid_sk_cases()[2].body), &skey, stream_parse_sk_sesskey),
              VYK_SUCCESS);
    ASSERT_TRUE(stream_write_sk_sesskey(&skey, &out.dst));
    pgp_one_pass_sig_t op;
    ASSERT_EQ(parse_bytes(packet(4, ONEPASS), &op, stream_parse_one_pass), VYK_SUCCESS);
    ASSERT_TRUE(stream_write_one_pass(&op, &out.dst));
    bytes       all = out.get();
    std::string path = dir.file("packets.gpg");
    write_file(path, std::string(all.begin(), all.end()));

    std::string listing;
    // The temporary home directory keeps the user's own keys and settings out of the run, and the
    // empty stdin prevents waiting for input. Keys and salts are filler, so gpg cannot decrypt
    // anything: its exit status is ignored and just the listing counts.
    run_command("gpg --homedir '" + dir.path() + "' --batch --no-tty --list-packets '" + path +
                  "' 2>/dev/null </dev/null",
                &listing);
    // Stops any helper processes that gpg started for this home directory, so that none stay
    // behind once the test ends.
    run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1");
    // "seskey 256 bits" is the 33-byte key without its cipher byte: 32 * 8. In "65536 (96)" the
    // second number is the coded count byte 0x60.
    const char *expect[] = {
      ":pubkey enc packet: version 3, algo 1, keyid 1122334455667788",
      ":pubkey enc packet: version 3, algo 16, keyid 1122334455667788",
      ":pubkey enc packet: version 3, algo 99, keyid 1122334455667788",
      ":pubkey enc packet: version 3, algo 18, keyid 1122334455667788",
      ":symkey enc packet: version 4, cipher 9, aead 0,s2k 3, hash 10, seskey 256 bits",
      "salt 0102030405060708, count 65536 (96)",
      ":onepass_sig packet: keyid 1122334455667788",
      "version 3, sigclass 0x01, digest 8, pubkey 1, last=1",
    };
    for (const char *e : expect) {
        EXPECT_NE(listing.find(e), std::string::npos) << e << "\n" << listing;
    }
}

} // namespace

// Every writer reports a destination that refused the bytes, whether the refusal comes with
// this packet (a full buffer) or was there before.
TEST(SesskeyWrite, WritersReportDestinationErrors)
{
    // The three structures hold just enough to be writable, so a refusal below is due to the
    // destination.
    pgp_one_pass_sig_t onepass = {};
    onepass.version = 3;
    onepass.type = PGP_SIG_BINARY;
    onepass.halg = PGP_HASH_SHA256;
    onepass.palg = PGP_PKA_EDDSA;
    onepass.nested = 1;
    pgp_sk_sesskey_t skey = {};
    skey.version = 4;
    skey.alg = PGP_SA_AES_128;
    skey.s2k.specifier = PGP_S2KS_SIMPLE;
    skey.s2k.hash_alg = PGP_HASH_SHA256;
    pgp_pk_sesskey_t pkey = {};
    pkey.version = 3;
    pkey.alg = PGP_PKA_RSA;
    // A 16-byte number with a non-zero first byte is enough, since the writer refuses an empty
    // MPI.
    pkey.material.rsa.m.resize(16);
    memset(pkey.material.rsa.m.data(), 0x5A, 16);

    // These lambdas capture the packets above, so they need std::function where the earlier tables
    // use plain function pointers.
    struct {
        const char *what;
        std::function<bool(pgp_dest_t *)> write;
    } writers[] = {
      {"one-pass", [&](pgp_dest_t *dst) { return stream_write_one_pass(&onepass, dst); }},
      {"sk sesskey", [&](pgp_dest_t *dst) { return stream_write_sk_sesskey(&skey, dst); }},
      {"pk sesskey", [&](pgp_dest_t *dst) { return stream_write_pk_sesskey(&pkey, dst); }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.what);
        // The control run: the same packet must go out without error to a destination that takes
        // it.
        MemDest ok;
        EXPECT_TRUE(w.write(&ok.dst));
        EXPECT_FALSE(ok.get().empty());

        pgp_dest_t full = {};
        // Room for 4 bytes is too little for any of the packets. The smallest is the password
        // packet, with a 2-byte header and a 4-byte body.
        ASSERT_EQ(init_mem_dest(&full, NULL, 4), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(w.write(&full));
        testing::internal::GetCapturedStderr();
        // The error must also stay recorded in the destination, where later writes and the code
        // that closes it can see it.
        EXPECT_NE(full.werr, VYK_SUCCESS);
        dst_close(&full, true);

        MemDest failed;
        // Here the error was there before the writer began. The writer must look at the state of
        // the destination and return false, even though nothing is wrong with its own packet.
        failed.dst.werr = VYK_ERROR_WRITE;
        EXPECT_FALSE(w.write(&failed.dst));
    }
}

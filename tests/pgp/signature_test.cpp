// Signature packets and subpackets: gpg-made signatures against gpg's own listing, malformed
// subpacket areas and bodies, building and round trips, and the bytes hashed for key signatures.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "packet/signature-packet.h"
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "packet/onepass-packet.h"
#include "crypto/hash.h"
#include "base/list.h"
#include "base/utils.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"
#include "peer.h"

namespace {

// Base names of the test data under gpg/. The tests append "-pub.gpg", "-sec.gpg", "-detached.sig"
// and "-text.sig", so a new name needs all four files, and both signature files must be made over
// gpg/message.txt. The totals at the end of the key-hash test also grow with this list: 20
// certifications are 10 names times two key files.
const char *const FIXTURES[] = {
  "rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256", "ed25519"};

// A parsed signature freed on scope exit.
struct Sig {
    // The braces zero the structure, so the destructor has a well-defined signature to free even
    // when a test never parses into it or the parse fails. Some tests also call free_signature
    // themselves before the scope ends, so freeing must leave the structure empty. Don't copy a
    // Sig: both copies would hold the same block and free it twice.
    pgp_signature_t sig{};
    ~Sig() { free_signature(&sig); }
};

// The left operand is taken by value and extended, so neither argument changes and long chains can
// mix constants such as CTIME with temporaries. A bare brace list can't be an operand in C++,
// which is why byte runs are spelled bytes{...} where they are joined.
bytes
operator+(bytes a, const bytes &b)
{
    // Takes the bytes of b at the end of a, so packet parts appear in the order in which the
    // expression names them; an empty operand adds nothing.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Big-endian, as packet lengths are stored: 300 gives 01 2C. The value is cut to 16 bits, so an
// area built for v4_body must stay at or below 65535 bytes or its stated length will disagree with
// its content.
bytes
u16(size_t v)
{
    return {(uint8_t)(v >> 8), (uint8_t) v};
}

// Big-endian like u16. A period of 3600 seconds becomes 00 00 0E 10, and the same helper gives
// times and the length in the hash trailer.
bytes
u32(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t) v};
}

// One subpacket: new-format length of type byte and data, type byte, data.
bytes
subpkt(uint8_t type, const bytes &data)
{
    // Five bytes hold the longest new-format length: 0xFF followed by a four-byte number.
    uint8_t len[5];
    // The stated length covers the type byte as well as the data, hence the added 1. For a
    // creation time of 1600000000 the result is 05 02 5F 5E 10 00: length 5, type 2 and four bytes
    // of data.
    size_t  ll = write_packet_len(len, data.size() + 1);
    return bytes(len, len + ll) + bytes{type} + data;
}

// Two one-bit MPIs: a syntactically valid r and s.
const bytes TWO_MPIS = {0x00, 0x01, 0x01, 0x00, 0x01, 0x01};

// Version 4 EdDSA signature body over the given subpacket areas.
bytes
v4_body(const bytes &hashed, const bytes &unhashed, uint8_t palg = PGP_PKA_EDDSA)
{
    // With CTIME (6 bytes) and ISSUER (10 bytes) the body is 32 bytes: 4 of header, 2 + 6 hashed,
    // 2 + 10 unhashed, 2 left bits and 6 for the MPIs. The left bits AB CD and the values are made
    // up, so such a body can be parsed, compared and written, but it doesn't verify. Type 0x00 is
    // a binary document signature.
    return bytes{4, 0x00, palg, PGP_HASH_SHA256} + u16(hashed.size()) + hashed +
           u16(unhashed.size()) + unhashed + bytes{0xAB, 0xCD} + TWO_MPIS;
}

// Its time is 0x5F5E1000, the value the hashed-area test expects back as 1600000000. The tests put
// this record in the hashed area except where they check that an unhashed creation time is
// refused.
const bytes CTIME = subpkt(PGP_SIG_SUBPKT_CREATION_TIME, u32(1600000000));
// Ten bytes: length 9, type 16 and the key ID 01 to 08. Tests that read the key ID back or compare
// it with a one-pass packet repeat these eight bytes, so they change together.
const bytes ISSUER = subpkt(PGP_SIG_SUBPKT_ISSUER_KEY_ID, {1, 2, 3, 4, 5, 6, 7, 8});

// Hands the parser a bare body with no tag or length in front, so the size of the vector alone
// decides where the packet ends. The truncated and trailing-byte cases depend on that. A zero
// result means success, and the caller then owns what was put into sig.
vyk_result_t
parse_body(const bytes &body, pgp_signature_t *sig)
{
    pgp_packet_body_t pkt;
    packet_body_part_from_mem(&pkt, body.data(), body.size());
    return stream_parse_signature_body(&pkt, sig);
}

// The body of a written packet (new-format header stripped).
bytes
strip_header(const bytes &pkt)
{
    // EXPECT records a failure but carries on, and this function returns a value, so ASSERT can't
    // be used here. The separate return below keeps pkt[1] from being read out of range.
    EXPECT_GE(pkt.size(), 2u);
    if (pkt.size() < 2) {
        return {};
    }
    // Header size including the tag byte. A length byte below 192 is the whole length (1 + 1); 192
    // to 223 starts a two-byte length (1 + 2); larger values are taken as 0xFF with four length
    // bytes (1 + 5). A 32-byte body thus has a 2-byte header, and a 300-byte body a 3-byte one.
    size_t hlen = pkt[1] < 192 ? 2 : (pkt[1] < 224 ? 3 : 6);
    // The length the header states must equal what really follows it; otherwise the round-trip
    // comparisons would compare a body that a reader would delimit differently.
    EXPECT_EQ(get_pkt_len(pkt.data()), (ssize_t)(pkt.size() - hlen));
    return bytes(pkt.begin() + hlen, pkt.end());
}

// Returns what the writer makes of a signature, without the header, so it can be compared directly
// with the body that was parsed. The round-trip checks in this program part are parse_body
// followed by this call.
bytes
write_body(const pgp_signature_t *sig)
{
    MemDest out;
    EXPECT_TRUE(stream_write_signature(sig, &out.dst));
    bytes pkt = out.get();
    // 0xC2 is the new-format marker 0xC0 with tag 2, a signature. Using at() makes an empty result
    // throw, so a failed write ends the test instead of reading past the buffer.
    EXPECT_EQ(pkt.at(0), 0xC2);
    return strip_header(pkt);
}

// Holds its own copy of the body, so it stays valid after the packet body it came from is freed
// and the source is closed.
struct RawPacket {
    int   tag;
    bytes body;
};

// Splits a file into packets in file order, which the key tests need because a signature belongs
// to the key or user ID before it. On a read error the failure is recorded and the packets read so
// far are returned, so callers check counts or tags themselves.
std::vector<RawPacket>
read_packets(const std::string &path)
{
    std::vector<RawPacket> res;
    MemSource              in(file_bytes(path));
    EXPECT_FALSE(in.data.empty()) << path;
    while (!src_eof(&in.src)) {
        pgp_packet_body_t body;
        if (stream_read_packet_body(&in.src, &body) != VYK_SUCCESS) {
            ADD_FAILURE() << "cannot read packet of " << path;
            // After a failed read the position in the source can't be relied on, and looping until
            // end of file might not finish.
            break;
        }
        // The bytes are copied out first, because free_packet_body on the next line releases the
        // buffer they are in.
        res.push_back({body.tag, bytes(body.data, body.data + body.len)});
        free_packet_body(&body);
    }
    return res;
}

// What `gpg --list-packets` says about one signature packet.
struct GpgSubpkt {
    // One "subpkt" line of the listing. The flags come from the words in front of it, and text
    // keeps what stands in the parentheses, from which check_against_gpg reads the values by type.
    bool        hashed;
    bool        critical;
    int         type;
    size_t      len;
    std::string text; // the explanation in parentheses
};

// The -1 defaults can't match a parsed signature, so a listing line that is missing or worded in
// another way shows up as a mismatch in check_against_gpg rather than passing unnoticed.
struct GpgSig {
    int                    palg = -1;
    std::string            keyid;
    int                    version = -1;
    unsigned long          created = 0;
    unsigned               sigclass = 0;
    int                    halg = -1;
    unsigned               lbits[2] = {0, 0};
    std::vector<GpgSubpkt> subpkts;
    std::vector<int>       mpibits;
};

// Runs gpg and turns its listing into one GpgSig per signature packet, in file order. Lines are
// matched with sscanf and a required number of results; a line that matches no pattern is ignored,
// so the result depends on gpg's wording, and gaps are left for the later comparison to find.
std::vector<GpgSig>
gpg_list_signatures(const std::string &path)
{
    std::vector<GpgSig> res;
    // A fresh home directory keeps the user's own gpg settings and keyrings out of the result. It
    // must live until the command has run.
    TempDir             home;
    std::string         out;
    // The paths are put in single quotes for the shell, so they must not contain one. Warnings go
    // to /dev/null because run_command's output is parsed line by line.
    int rc = run_command("gpg --homedir '" + home.path() + "' --batch --list-packets '" + path +
                           "' 2>/dev/null",
                         &out);
    EXPECT_EQ(rc, 0) << path;
    std::istringstream lines(out);
    std::string        line;
    // True from a signature header line up to the next line that starts a packet or a comment. It
    // keeps "data:" or "version" lines of keys and other packets from being added to the last
    // signature, and it guards res.back() while the list is still empty.
    bool               insig = false;
    while (std::getline(lines, line)) {
        // Sixteen hex digits and the terminator, matching the %16s in the scan below.
        char        keyid[17] = {0};
        int         a = 0, b = 0;
        size_t      len = 0;
        const char *l = line.c_str();
        // Only l moves past the indentation. The test for ':' and '#' below uses the untouched
        // line, so an indented detail can't be mistaken for the start of a packet.
        while (*l == '\t' || *l == ' ') {
            l++;
        }
        if (sscanf(l, ":signature packet: algo %d, keyid %16s", &a, keyid) == 2) {
            res.emplace_back();
            res.back().palg = a;
            res.back().keyid = keyid;
            insig = true;
            continue;
        }
        if (line.compare(0, 1, ":") == 0 || line.compare(0, 1, "#") == 0) {
            insig = false;
            continue;
        }
        if (!insig) {
            continue;
        }
        GpgSig &sig = res.back();
        bool    critical = false;
        // The words are stripped in a fixed order, "critical" and then "hashed". A line "critical
        // hashed subpkt 27 len 1 (key flags: 03)" sets both flags, gives type 27 and length 1, and
        // leaves the text "key flags: 03".
        if (!strncmp(l, "critical ", 9)) {
            critical = true;
            l += 9;
        }
        bool hashed = false;
        if (!strncmp(l, "hashed ", 7)) {
            hashed = true;
            l += 7;
        }
        if (sscanf(l, "subpkt %d len %zu", &a, &len) == 2) {
            // Text runs from the first '(' to the end of the line, less one closing ')', so inner
            // parentheses survive. A line without a parenthesis gives an empty text.
            const char *paren = strchr(l, '(');
            std::string text = paren ? std::string(paren + 1) : std::string();
            if (!text.empty() && text.back() == ')') {
                text.pop_back();
            }
            sig.subpkts.push_back({hashed, critical, a, len, text});
        } else if (sscanf(l, "version %d, created %lu, md5len %*d, sigclass 0x%x", &a, &sig.created,
                          &sig.sigclass) == 3) {
            // The %*d reads the md5len number without storing or counting it, so three results
            // mean version, creation time and class; the last two went straight into sig.
            sig.version = a;
        } else if (sscanf(l, "digest algo %d, begin of digest %x %x", &a, &sig.lbits[0],
                          &sig.lbits[1]) == 3) {
            sig.halg = a;
        } else if (sscanf(l, "data: [%d bits]", &b) == 1) {
            // One such line is printed per signature value, in packet order, so the vector lines
            // up with material_bits: one entry for RSA, r and then s for the others.
            sig.mpibits.push_back(b);
        }
    }
    return res;
}

// Reading stops at the first thing that isn't a number, so " 9 8 7" gives 9, 8, 7 and a text
// starting with a letter gives an empty list.
std::vector<unsigned>
numbers(const std::string &text)
{
    std::vector<unsigned> res;
    std::istringstream    in(text);
    unsigned              v;
    while (in >> v) {
        res.push_back(v);
    }
    return res;
}

// RSA signatures have a single value, kept in s; for other algorithms r comes before s, as in the
// packet. The order has to match the listing, since the two vectors are compared element by
// element.
std::vector<int>
material_bits(const pgp_signature_t *sig)
{
    if (sig->palg == PGP_PKA_RSA) {
        return {(int) mpi_bits(&sig->material.s)};
    }
    return {(int) mpi_bits(&sig->material.r), (int) mpi_bits(&sig->material.s)};
}

// Checks one parsed signature against gpg's listing of it.
void
check_against_gpg(const pgp_signature_t *sig, const GpgSig &g)
{
    // The ASSERT checks in this function return from it alone. The calling test goes on with its
    // write-back checks even after a fatal mismatch here.
    EXPECT_EQ(sig->version, g.version);
    EXPECT_EQ(sig->palg, g.palg);
    EXPECT_EQ(sig->halg, g.halg);
    EXPECT_EQ(signature_get_type(sig), g.sigclass);
    EXPECT_EQ(signature_get_creation(sig), g.created);
    EXPECT_EQ(sig->lbits[0], g.lbits[0]);
    EXPECT_EQ(sig->lbits[1], g.lbits[1]);
    uint8_t keyid[PGP_KEY_ID_SIZE];
    ASSERT_TRUE(signature_has_keyid(sig));
    ASSERT_TRUE(signature_get_keyid(sig, keyid));
    EXPECT_EQ(to_hex(keyid, sizeof(keyid), true), g.keyid);
    EXPECT_EQ(material_bits(sig), g.mpibits);

    // This must stay fatal: the loop indexes g.subpkts by the parsed position and would run past
    // its end if gpg listed fewer subpackets. It also relies on both sides keeping packet order,
    // hashed area first.
    ASSERT_EQ(signature_subpkt_count(sig), g.subpkts.size());
    for (size_t i = 0; i < signature_subpkt_count(sig); i++) {
        const pgp_sig_subpkt_t *sp = signature_subpkt_at(sig, i);
        const GpgSubpkt &       gs = g.subpkts[i];
        SCOPED_TRACE("subpacket " + std::to_string(gs.type) + " (" + gs.text + ")");
        EXPECT_EQ(sp->type, gs.type);
        EXPECT_EQ(sp->len, gs.len);
        EXPECT_EQ((bool) sp->hashed, gs.hashed);
        EXPECT_EQ((bool) sp->critical, gs.critical);
        EXPECT_TRUE(sp->parsed);
        unsigned v = 0;
        switch (sp->type) {
        case PGP_SIG_SUBPKT_KEY_FLAGS:
            // gpg prints the flags in hexadecimal, so the scan uses %x. The ASSERT on one result
            // keeps a change in wording from being compared as the initial 0.
            ASSERT_EQ(sscanf(gs.text.c_str(), "key flags: %x", &v), 1);
            EXPECT_TRUE(signature_has_key_flags(sig));
            EXPECT_EQ(signature_get_key_flags(sig), v);
            break;
        case PGP_SIG_SUBPKT_KEYSERV_PREFS:
            ASSERT_EQ(sscanf(gs.text.c_str(), "keyserver preferences: %x", &v), 1);
            EXPECT_EQ(signature_get_key_server_prefs(sig), v);
            // 0x80 is the no-modify bit. The raw byte and the decoded flag are both checked, so a
            // wrong bit mask shows even when the byte itself was read correctly.
            EXPECT_EQ(sp->fields.ks_prefs.no_modify, (v & 0x80) != 0);
            break;
        case PGP_SIG_SUBPKT_FEATURES:
            ASSERT_EQ(sscanf(gs.text.c_str(), "features: %x", &v), 1);
            EXPECT_EQ(sp->fields.features.mdc, (v & 1) != 0);
            break;
        case PGP_SIG_SUBPKT_PREFERRED_SKA:
        case PGP_SIG_SUBPKT_PREFERRED_HASH:
        case PGP_SIG_SUBPKT_PREF_COMPRESS: {
            uint8_t *algs = NULL;
            size_t   count = 0;
            // Three getters share one output form, so the type picks the getter and the comparison
            // below serves all three. The array returned points to one byte per algorithm.
            bool     ok = sp->type == PGP_SIG_SUBPKT_PREFERRED_SKA ?
                        signature_get_preferred_symm_algs(sig, &algs, &count) :
                        sp->type == PGP_SIG_SUBPKT_PREFERRED_HASH ?
                        signature_get_preferred_hash_algs(sig, &algs, &count) :
                        signature_get_preferred_z_algs(sig, &algs, &count);
            ASSERT_TRUE(ok);
            // Takes what follows the first colon, so a label and colon followed by " 9 8 7" leaves
            // the numbers. Without a colon, npos + 1 wraps to 0 and the whole text is kept;
            // numbers() then stops at its first letter and the comparison fails unless the list is
            // empty.
            std::string text = gs.text.substr(gs.text.find(':') + 1);
            EXPECT_EQ(std::vector<unsigned>(algs, algs + count), numbers(text));
            break;
        }
        case PGP_SIG_SUBPKT_ISSUER_FPR: {
            pgp_fingerprint_t fp = {};
            ASSERT_TRUE(signature_has_keyfp(sig));
            ASSERT_TRUE(signature_get_keyfp(sig, &fp));
            // The fingerprint version is fixed as v4 in the expected text, so a fixture key of
            // another version would fail here.
            EXPECT_EQ("issuer fpr v4 " + to_hex(fp.fingerprint, fp.length, true), gs.text);
            break;
        }
        case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
            EXPECT_EQ("issuer key ID " + to_hex(sp->fields.issuer, PGP_KEY_ID_SIZE, true), gs.text);
            break;
        case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
            const pgp_signature_t *esig = sp->fields.sig;
            ASSERT_TRUE(esig);
            char buf[128];
            // Rebuilds gpg's own one-line summary from the parsed inner signature, which checks
            // its version, type and both algorithms in one comparison.
            snprintf(buf, sizeof(buf), "signature: v%d, class 0x%02x, algo %d, digest algo %d",
                     (int) esig->version, (unsigned) esig->type, (int) esig->palg,
                     (int) esig->halg);
            EXPECT_EQ(std::string(buf), gs.text);
            // The primary-key binding is made by the subkey, at the time of the binding.
            EXPECT_EQ(signature_get_creation(esig), g.created);
            break;
        }
        // For the remaining types the checks above the switch are what is compared: type, length,
        // flags and that the record was parsed.
        default:
            break;
        }
    }
}

// Compares each fixture signature with gpg's listing, writes it back and requires the same bytes,
// then rebuilds the hashed data from the fields. The steps run in that order on the same object,
// so the first write sees the signature just as it was parsed.
TEST(SignatureFixtures, ParseLikeGpgAndWriteBackIdentical)
{
    VYK_REQUIRE_PEER("gpg");
    size_t embedded = 0;
    for (const char *name : FIXTURES) {
        for (const char *suffix : {"-pub.gpg", "-detached.sig", "-text.sig"}) {
            std::string path = data_path(std::string("gpg/") + name + suffix);
            SCOPED_TRACE(path);
            std::vector<GpgSig> gsigs = gpg_list_signatures(path);
            size_t              idx = 0;
            for (const RawPacket &pkt : read_packets(path)) {
                // Key files also hold keys and user IDs. idx counts signatures alone, which keeps
                // it in step with the list taken from gpg.
                if (pkt.tag != PGP_PKT_SIGNATURE) {
                    continue;
                }
                SCOPED_TRACE("signature " + std::to_string(idx));
                // Fatal, because gsigs[idx++] below would read past the list if gpg reported fewer
                // signatures than were found here.
                ASSERT_LT(idx, gsigs.size());
                Sig s;
                ASSERT_EQ(parse_body(pkt.body, &s.sig), VYK_SUCCESS);
                check_against_gpg(&s.sig, gsigs[idx++]);
                EXPECT_EQ(write_body(&s.sig), pkt.body);
                // The hashed data is exactly what the fields and hashed subpackets give.
                bytes stored(s.sig.hashed_data, s.sig.hashed_data + s.sig.hashed_len);
                // The earlier bytes were copied into stored first, as this call replaces the
                // signature's hashed data with a newly built version.
                ASSERT_TRUE(signature_fill_hashed_data(&s.sig));
                EXPECT_EQ(bytes(s.sig.hashed_data, s.sig.hashed_data + s.sig.hashed_len), stored);
                if (signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE)) {
                    embedded++;
                }
            }
            // Catches the opposite case from the check in the loop: gpg listing more signatures
            // than the packet reader returned.
            EXPECT_EQ(idx, gsigs.size());
        }
    }
    // ed25519-pub.gpg has a signing subkey whose binding embeds a primary-key binding.
    EXPECT_EQ(embedded, 1u);
}

// Whole packets too: the packet reader, and signature_pkt_equal / copy on real signatures.
TEST(SignatureFixtures, PacketReaderCopyAndEquality)
{
    std::string path = data_path("gpg/ed25519-pub.gpg");
    MemSource   in(file_bytes(path));
    size_t      count = 0;
    while (!src_eof(&in.src)) {
        // Looking at the type leaves the packet in the source; it is then consumed whole, either
        // by the skip or by the parse, so both branches move on by one packet.
        if (stream_pkt_type(&in.src) != PGP_PKT_SIGNATURE) {
            ASSERT_EQ(stream_skip_packet(&in.src), VYK_SUCCESS);
            continue;
        }
        Sig s, copy;
        ASSERT_EQ(stream_parse_signature(&in.src, &s.sig), VYK_SUCCESS);
        ASSERT_TRUE(copy_signature_packet(&copy.sig, &s.sig));
        EXPECT_TRUE(signature_pkt_equal(&s.sig, &copy.sig));
        EXPECT_EQ(write_body(&copy.sig), write_body(&s.sig));
        // The copy owns its own buffers (the embedded signature included).
        bytes written = write_body(&s.sig);
        pgp_sig_subpkt_t *es = signature_get_subpkt(&copy.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
        pgp_sig_subpkt_t *eo = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
        // Not every signature in the file embeds another, so a null result is normal. When the
        // copy has one, the original must have one too, at another address but with equal content.
        if (es) {
            ASSERT_TRUE(eo);
            EXPECT_NE(es->fields.sig, eo->fields.sig);
            EXPECT_TRUE(signature_pkt_equal(es->fields.sig, eo->fields.sig));
        }
        // Freeing the original before writing the copy again shows that the copy shares no memory
        // with it. The destructor of s then frees the same structure a second time, which works
        // because it was left empty.
        free_signature(&s.sig);
        EXPECT_EQ(write_body(&copy.sig), written);
        count++;
    }
    EXPECT_EQ(count, 3u);

    // A packet of another tag is refused.
    MemSource uid(bytes{0xB4, 0x03, 'a', 'b', 'c'});
    Sig       s;
    testing::internal::CaptureStderr();
    // 0xB4 is an old-format header: 0x80 plus tag 13 shifted left by two, with a one-byte length
    // of 3. The signature parser has to refuse it by its tag, and the message names that tag.
    EXPECT_EQ(stream_parse_signature(&uid.src, &s.sig), VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong signature ptag: 13"),
              std::string::npos);
}

// Binary and text signatures over message.txt: the hashed data and the version 4 trailer
// complete the hash whose first bytes gpg stored.
TEST(SignatureFixtures, DocumentSignaturesHashToTheirLeftBits)
{
    bytes msg = file_bytes(data_path("gpg/message.txt"));
    ASSERT_FALSE(msg.empty());
    bytes crlf;
    // Text signatures are made over lines ending in CR LF, so "a\nb" is hashed as "a\r\nb". Each
    // line feed gets a carriage return, which presumes that message.txt itself has bare line
    // feeds.
    for (uint8_t c : msg) {
        if (c == '\n') {
            crlf.push_back('\r');
        }
        crlf.push_back(c);
    }
    for (const char *name : FIXTURES) {
        for (const char *suffix : {"-detached.sig", "-text.sig"}) {
            std::string path = data_path(std::string("gpg/") + name + suffix);
            SCOPED_TRACE(path);
            std::vector<RawPacket> pkts = read_packets(path);
            ASSERT_EQ(pkts.size(), 1u);
            Sig s;
            ASSERT_EQ(parse_body(pkts[0].body, &s.sig), VYK_SUCCESS);
            // The type in the parsed signature, not the file name, picks which form of the message
            // is hashed.
            const bytes &data = s.sig.type == PGP_SIG_TEXT ? crlf : msg;
            pgp_hash_t   hash = {};
            ASSERT_TRUE(pgp_hash_create(&hash, s.sig.halg));
            // The trailer is 04 FF and the length of the hashed data in four bytes. That length
            // counts the six leading bytes too: version, type, two algorithms and the area length.
            // With one creation time in the area it is 12, giving 04 FF 00 00 00 0C.
            bytes trailer = bytes{4, 0xFF} + u32((uint32_t) s.sig.hashed_len);
            // The order is fixed by the signature format: message, hashed part of the signature,
            // trailer. Another order gives another digest and the left bits no longer agree.
            pgp_hash_add(&hash, data.data(), data.size());
            pgp_hash_add(&hash, s.sig.hashed_data, s.sig.hashed_len);
            pgp_hash_add(&hash, trailer.data(), trailer.size());
            uint8_t digest[PGP_MAX_HASH_SIZE];
            // Ensures that the two digest bytes compared below were really written.
            ASSERT_GT(pgp_hash_finish(&hash, digest), 2u);
            EXPECT_EQ(digest[0], s.sig.lbits[0]);
            EXPECT_EQ(digest[1], s.sig.lbits[1]);
        }
    }
}

// One row of the table below. The identical flag is looked at after a successful parse alone; rows
// that expect an error leave it false.
struct MalformedCase {
    const char * name;
    bytes        body;
    vyk_result_t rc;
    const char * log; // expected diagnostic, or null
    bool         identical; // a successful parse writes back the same body
};

// Runs each body through the parser and checks the result code and, where one is given, the log
// text. Failed parses must leave the signature empty; accepted ones must survive writing and a
// second parse.
TEST(SignatureParse, MalformedAndUnusualBodies)
{
    const bytes      fp20(20, 0x11);
    bytes            fp21 = bytes{4} + fp20;
    bytes            unknown100 = subpkt(100, {1, 2, 3});
    // Four flag bytes, a name length of 2 and a value length of 1 call for 8 + 2 + 1 = 11 bytes,
    // but the record has 10.
    bytes            notation_bad = {0x80, 0, 0, 0, 0x00, 0x02, 0x00, 0x01, 'a', 'b'};
    bytes            v5 = v4_body(CTIME, ISSUER);
    // The first byte of a body is its version; the rest stays a valid version 4 layout, so the
    // version alone causes the refusal.
    v5[0] = 5;
    // Identical is true where a zero byte sits in the hashed area but false where it sits in the
    // unhashed one: the hashed bytes come back as read, while the unhashed area is written from
    // its records. For the same reason a length given as FF 00 00 00 09 returns as 09. A length is
    // reported against what follows it: {10, 27, 1, 2, 3} claims 10 with 4 bytes left.
    MalformedCase    cases[] = {
      {"zero-length subpacket in hashed area", v4_body(bytes{0} + CTIME, ISSUER), VYK_SUCCESS,
       "got subpacket with 0 length, skipping", true},
      {"lone zero length byte ending an area", v4_body(CTIME + bytes{0}, ISSUER),
       VYK_ERROR_BAD_FORMAT, "got single byte 0", false},
      {"zero-length subpacket in unhashed area", v4_body(CTIME, bytes{0} + ISSUER), VYK_SUCCESS,
       "got subpacket with 0 length, skipping", false},
      {"subpacket longer than the area", v4_body(CTIME + bytes{10, 27, 1, 2, 3}, ISSUER),
       VYK_ERROR_BAD_FORMAT, "got subpacket len 10, while only 4 bytes left", false},
      {"single byte left in the area", v4_body(CTIME + bytes{1}, ISSUER), VYK_ERROR_BAD_FORMAT,
       "got single byte 1", false},
      {"four-byte length cut", v4_body(CTIME, bytes{0xFF, 0, 0}), VYK_ERROR_BAD_FORMAT,
       "got 4-byte len but only 3 bytes in buffer", false},
      {"four-byte length form accepted", v4_body(CTIME, bytes{0xFF, 0, 0, 0, 9, 16, 1, 2, 3, 4,
                                                              5, 6, 7, 8}),
       VYK_SUCCESS, NULL, false},
      {"two-byte key flags use the first byte",
       v4_body(CTIME + subpkt(PGP_SIG_SUBPKT_KEY_FLAGS, {0x03, 0xFF}), ISSUER), VYK_SUCCESS, NULL,
       true},
      {"five-byte key expiry", v4_body(CTIME + subpkt(PGP_SIG_SUBPKT_KEY_EXPIRY, {0, 0, 0, 1, 0}),
                                       ISSUER),
       VYK_ERROR_BAD_FORMAT, "wrong len 5 of subpacket type 9", false},
      {"empty key flags", v4_body(CTIME + subpkt(PGP_SIG_SUBPKT_KEY_FLAGS, {}), ISSUER),
       VYK_ERROR_BAD_FORMAT, "wrong len 0 of subpacket type 27", false},
      {"issuer key ID of 7 bytes", v4_body(CTIME, subpkt(16, {1, 2, 3, 4, 5, 6, 7})),
       VYK_ERROR_BAD_FORMAT, "wrong len 7 of subpacket type 16", false},
      {"issuer fingerprint without version", v4_body(CTIME + subpkt(33, fp20), {}),
       VYK_ERROR_BAD_FORMAT, "wrong len 20 of subpacket type 33", false},
      {"issuer fingerprint with version", v4_body(CTIME + subpkt(33, fp21), {}), VYK_SUCCESS, NULL,
       true},
      {"notation lengths disagree", v4_body(CTIME + subpkt(20, notation_bad), ISSUER),
       VYK_ERROR_BAD_FORMAT, "wrong len 10 of subpacket type 20", false},
      {"unknown non-critical type 100", v4_body(CTIME + unknown100, ISSUER + unknown100),
       VYK_SUCCESS, "unknown subpacket : 100", true},
      {"reserved non-critical type 10", v4_body(CTIME + subpkt(10, {7}), ISSUER), VYK_SUCCESS,
       "unknown subpacket : 10", true},
      // critical unknown subpackets are kept: a check refuses the signature when they are hashed
      {"unknown critical type 100", v4_body(CTIME + subpkt(0x80 | 100, {1}), ISSUER),
       VYK_SUCCESS, "unknown subpacket : 100", true},
      {"unknown critical type in unhashed area", v4_body(CTIME, subpkt(0x80 | 101, {1})),
       VYK_SUCCESS, "unknown subpacket : 101", true},
      {"known critical type is fine", v4_body(subpkt(0x80 | 2, u32(5)), ISSUER), VYK_SUCCESS, NULL,
       true},
      {"unhashed creation time", v4_body({}, CTIME + ISSUER), VYK_ERROR_BAD_FORMAT,
       "creation time subpacket must be hashed", false},
      {"embedded signature that does not parse",
       v4_body(CTIME, subpkt(PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, {4, 0, 22})),
       VYK_ERROR_BAD_FORMAT, "wrong len 3 of subpacket type 32", false},
      {"hashed area past the end", bytes{4, 0, 22, 8, 0x01, 0x00, 1, 2, 3}, VYK_ERROR_BAD_FORMAT,
       "wrong packet or hashed subpackets length", false},
      {"unhashed area past the end", bytes{4, 0, 22, 8} + u16(CTIME.size()) + CTIME + u16(40),
       VYK_ERROR_BAD_FORMAT, "not enough data for unhashed subpackets", false},
      {"no unhashed length", bytes{4, 0, 22, 8, 0, 0}, VYK_ERROR_BAD_FORMAT,
       "wrong packet or hashed subpackets length", false},
      {"first bytes cut", bytes{4, 0, 22}, VYK_ERROR_BAD_FORMAT, "cannot get first 5 bytes",
       false},
      {"left bits missing", bytes{4, 0, 22, 8} + u16(CTIME.size()) + CTIME + u16(0) + bytes{0xAB},
       VYK_ERROR_BAD_FORMAT, "not enough data for hash left bits", false},
      {"second MPI missing", bytes{4, 0, 22, 8} + u16(CTIME.size()) + CTIME + u16(0) +
                               bytes{0xAB, 0xCD, 0x00, 0x01, 0x01},
       VYK_ERROR_BAD_FORMAT, NULL, false},
      {"one trailing byte", v4_body(CTIME, ISSUER) + bytes{0}, VYK_ERROR_BAD_FORMAT,
       "extra 1 bytes in signature packet", false},
      {"version 5", v5, VYK_ERROR_BAD_FORMAT, "unknown signature version: 5", false},
      {"ECDH values", v4_body(CTIME, ISSUER, PGP_PKA_ECDH), VYK_SUCCESS, NULL, true},
      {"SM2 values", v4_body(CTIME, ISSUER, PGP_PKA_SM2), VYK_SUCCESS, NULL, true},
      {"RSA sign-only algorithm", v4_body(CTIME, ISSUER, PGP_PKA_RSA_SIGN_ONLY),
       VYK_ERROR_BAD_FORMAT, "Unknown pk algorithm : 3", false},
      {"ElGamal sign-only algorithm 16", v4_body(CTIME, ISSUER, PGP_PKA_ELGAMAL),
       VYK_ERROR_BAD_FORMAT, "Unknown pk algorithm : 16", false},
      {"version 3 with hashed length 4",
       bytes{3, 4, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 1, 8, 0xAB, 0xCD, 0, 1, 1},
       VYK_ERROR_BAD_FORMAT, "wrong length of hashed data", false},
      {"version 3 header cut", bytes{3, 5, 0, 1, 2, 3, 4}, VYK_ERROR_BAD_FORMAT,
       "cannot get enough bytes", false},
      {"empty body", bytes{}, VYK_ERROR_BAD_FORMAT, NULL, false},
    };
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sig s;
        // an uninterpreted subpacket that is not critical is a debug trace
        ASSERT_TRUE(vyk_set_debug("signature-packet-subpkt.cpp"));
        testing::internal::CaptureStderr();
        vyk_result_t rc = parse_body(c.body, &s.sig);
        std::string  err = testing::internal::GetCapturedStderr();
        // Cleared before the checks, so that the debug trace doesn't stay on for the next row or
        // for later tests.
        vyk_clear_debug();
        EXPECT_EQ(rc, c.rc);
        if (c.log) {
            EXPECT_NE(err.find(c.log), std::string::npos) << err;
        }
        // Relies on VYK_SUCCESS being zero. The continue skips the write, as there is nothing in
        // the signature to write after a failure.
        if (rc) {
            // A failed parse leaves nothing behind.
            EXPECT_EQ(s.sig.hashed_data, nullptr);
            EXPECT_EQ(s.sig.subpkts, nullptr);
            continue;
        }
        bytes out = write_body(&s.sig);
        // Rows that succeed with identical false are still written and read back below; they must
        // keep their meaning although the bytes differ.
        if (c.identical) {
            EXPECT_EQ(out, c.body);
        }
        // Whatever was kept reads back to an equal signature.
        Sig back;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_body(out, &back.sig), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(signature_pkt_equal(&s.sig, &back.sig));
    }
}

// ElGamal (algorithm 20) signatures of old keys are read, compared and written back as read,
// so that a key carrying one can be stored again; they are never made or checked.
TEST(SignatureParse, ElgamalValuesAreCarried)
{
    bytes body = v4_body(CTIME, ISSUER, PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN);
    Sig   s, same, copy;
    ASSERT_EQ(parse_body(body, &s.sig), VYK_SUCCESS);
    ASSERT_EQ(parse_body(body, &same.sig), VYK_SUCCESS);
    // Each value is the one-bit number 1, so it takes one byte. The length matters for the change
    // to data()[0] a few lines down, which needs at least one byte to be there.
    EXPECT_EQ(s.sig.material.r.len(), 1u);
    EXPECT_EQ(s.sig.material.s.len(), 1u);
    EXPECT_TRUE(signature_pkt_equal(&s.sig, &same.sig));
    // Turns the value 01 into 03, leaving the rest of the signature alone, so the difference must
    // be noticed in s itself.
    same.sig.material.s.data()[0] ^= 2;
    EXPECT_FALSE(signature_pkt_equal(&s.sig, &same.sig));
    ASSERT_TRUE(copy_signature_packet(&copy.sig, &s.sig));
    EXPECT_TRUE(signature_pkt_equal(&s.sig, &copy.sig));

    EXPECT_EQ(write_body(&s.sig), body);

    // Values of an algorithm without a layout are never called equal.
    testing::internal::CaptureStderr();
    s.sig.palg = PGP_PKA_RSA_SIGN_ONLY;
    // The signature is compared with itself, so the result shows that the algorithm is looked at
    // before equality is granted, even for the same object.
    EXPECT_FALSE(signature_pkt_equal(&s.sig, &s.sig));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown pk algorithm : 3"), std::string::npos) << err;
}

// Every algorithm whose signature values are read is written back the same, and every one the
// writer takes is read back: reader, writer and comparison use one set.
TEST(SignatureParse, ReadAndWrittenAlgorithmsAgree)
{
    // Tries each value an algorithm byte can take. An algorithm that can be read must write back
    // the same bytes; one that can't be read must be refused by the writer as well.
    for (int palg = 0; palg < 256; palg++) {
        SCOPED_TRACE(palg);
        bytes body = v4_body(CTIME, ISSUER, (uint8_t) palg);
        // An RSA signature has one value, so the second MPI (three bytes: 00 01 01) is cut off;
        // left in, it would count as trailing data and RSA would look unsupported.
        if (palg == PGP_PKA_RSA) {
            body.resize(body.size() - 3); // one MPI
        }
        Sig s;
        testing::internal::CaptureStderr();
        bool read = parse_body(body, &s.sig) == VYK_SUCCESS;
        testing::internal::GetCapturedStderr();
        if (!read) {
            Sig w;
            ASSERT_EQ(parse_body(v4_body(CTIME, ISSUER), &w.sig), VYK_SUCCESS);
            // There is no parsed signature for this algorithm, so a valid EdDSA one is relabelled.
            // Its other fields are complete, which leaves the algorithm as the reason for the
            // writer's refusal.
            w.sig.palg = (pgp_pubkey_alg_t) palg;
            MemDest out;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(stream_write_signature(&w.sig, &out.dst)) << "written but not read";
            testing::internal::GetCapturedStderr();
            continue;
        }
        EXPECT_EQ(write_body(&s.sig), body);
        EXPECT_TRUE(signature_pkt_equal(&s.sig, &s.sig));
    }
}

// Small bodies that each fix one rule about values: which byte counts, what a getter gives when
// its subpacket is absent, and where the parsed fields point.
TEST(SignatureParse, SubpacketDetails)
{
    // Two-byte key flags: the first byte counts.
    {
        Sig s;
        ASSERT_EQ(parse_body(v4_body(CTIME + subpkt(27, {0x03, 0xFF}), {}), &s.sig), VYK_SUCCESS);
        EXPECT_EQ(signature_get_key_flags(&s.sig), 0x03);
        // No creation-time-less defaults here; no issuer key ID either.
        EXPECT_FALSE(signature_has_keyid(&s.sig));
        uint8_t id[8];
        EXPECT_FALSE(signature_get_keyid(&s.sig, id));
    }
    // An issuer fingerprint alone gives the key ID as its last 8 bytes.
    {
        // A version byte of 4 and then 1 to 20. The key ID expected below is therefore 13 to 20,
        // which would come out shifted if the version byte were counted as part of the fingerprint
        // or the first eight bytes were taken.
        bytes fp = {4};
        for (uint8_t i = 1; i <= 20; i++) {
            fp.push_back(i);
        }
        Sig s;
        ASSERT_EQ(parse_body(v4_body(CTIME + subpkt(33, fp), {}), &s.sig), VYK_SUCCESS);
        uint8_t id[8];
        ASSERT_TRUE(signature_has_keyid(&s.sig));
        ASSERT_TRUE(signature_get_keyid(&s.sig, id));
        EXPECT_EQ(bytes(id, id + 8), bytes(fp.end() - 8, fp.end()));
    }
    // Without creation time and revocable subpackets: time 0, revocable, no expiry.
    {
        Sig s;
        ASSERT_EQ(parse_body(v4_body({}, ISSUER), &s.sig), VYK_SUCCESS);
        EXPECT_EQ(signature_get_creation(&s.sig), 0u);
        EXPECT_TRUE(signature_get_revocable(&s.sig));
        EXPECT_EQ(signature_get_expiration(&s.sig), 0u);
        EXPECT_FALSE(signature_get_primary_uid(&s.sig));
        EXPECT_EQ(signature_get_key_server(&s.sig), nullptr);
    }
    // Parsed fields of the less common subpackets.
    {
        // Class byte, algorithm byte and a 20-byte fingerprint make the 22 bytes that this type
        // requires; the resize adds the fingerprint as filler.
        bytes revkey = {0x80, PGP_PKA_RSA};
        revkey.resize(22, 0x5A);
        bytes target = {PGP_PKA_RSA, PGP_HASH_SHA256};
        // Two algorithm bytes and a hash of 32 bytes, the size of SHA-256. The parsed hash length
        // below is what remains after those two bytes.
        target.resize(2 + 32, 0x77);
        bytes hashed = CTIME + subpkt(4, {0}) + subpkt(5, {2, 120}) + subpkt(6, {'x', '.', '*'}) +
                       subpkt(12, revkey) + subpkt(26, {'u', 'r', 'i'}) +
                       subpkt(29, {2, 'l', 'o', 's', 't'}) + subpkt(30, {0x07}) +
                       subpkt(31, target) + subpkt(34, {2, 1});
        Sig s;
        ASSERT_EQ(parse_body(v4_body(hashed, ISSUER), &s.sig), VYK_SUCCESS);
        const pgp_sig_subpkt_t *sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_EXPORT_CERT);
        ASSERT_TRUE(sp);
        EXPECT_FALSE(sp->fields.exportable);
        uint8_t level = 0, amount = 0;
        ASSERT_TRUE(signature_get_trust(&s.sig, &level, &amount));
        EXPECT_EQ(level, 2);
        EXPECT_EQ(amount, 120);
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_REGEXP);
        EXPECT_EQ(std::string(sp->fields.regexp.str, sp->fields.regexp.len), "x.*");
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_REVOCATION_KEY);
        EXPECT_EQ(sp->fields.revocation_key.klass, 0x80);
        EXPECT_EQ(sp->fields.revocation_key.pkalg, PGP_PKA_RSA);
        // The field points into the subpacket's own data, past class and algorithm, and isn't a
        // separate copy. It is valid as long as that data stays where it is.
        EXPECT_EQ(sp->fields.revocation_key.fp, sp->data + 2);
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_POLICY_URI);
        EXPECT_EQ(std::string(sp->fields.policy.uri, sp->fields.policy.len), "uri");
        pgp_revocation_type_t code = PGP_REVOCATION_NO_REASON;
        char *                reason = NULL;
        ASSERT_TRUE(signature_has_revocation_reason(&s.sig));
        ASSERT_TRUE(signature_get_revocation_reason(&s.sig, &code, &reason));
        EXPECT_EQ(code, PGP_REVOCATION_COMPROMISED);
        EXPECT_STREQ(reason, "lost");
        // The reason was returned as a string of its own, so the caller releases it; the
        // signature's records are untouched.
        free(reason);
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_FEATURES);
        // The value 0x07 sets the three lowest bits, so all three flags must be on.
        EXPECT_TRUE(sp->fields.features.mdc && sp->fields.features.aead &&
                    sp->fields.features.key_v5);
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_SIGNATURE_TARGET);
        EXPECT_EQ(sp->fields.sig_target.halg, PGP_HASH_SHA256);
        EXPECT_EQ(sp->fields.sig_target.hlen, 32u);
        sp = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_PREFERRED_AEAD);
        EXPECT_EQ(sp->fields.preferred.len, 2u);
        EXPECT_EQ(write_body(&s.sig), v4_body(hashed, ISSUER));
    }
}

// The length rule of each known type, at its edges: an exact size, or a least one; types
// without a rule take any length. A record that breaks its rule is refused unparsed, with the
// length in the log line. Unknown types are kept unparsed and accepted.
TEST(SignatureParse, LengthRuleOfEachType)
{
    // The number is an exact size or, with at_least, the smallest size accepted. A pair 0 and true
    // means no length rule at all.
    struct Rule {
        uint8_t type;
        size_t  len;
        bool    at_least;
    };
    // The embedded signature isn't in this table, because filler bytes don't make a signature that
    // parses; it is tested with real bodies elsewhere. The target's minimum of 18 is two algorithm
    // bytes and 16 of hash.
    const Rule rules[] = {
      {PGP_SIG_SUBPKT_CREATION_TIME, 4, false},    {PGP_SIG_SUBPKT_EXPIRATION_TIME, 4, false},
      {PGP_SIG_SUBPKT_EXPORT_CERT, 1, false},      {PGP_SIG_SUBPKT_TRUST, 2, false},
      {PGP_SIG_SUBPKT_REGEXP, 0, true},            {PGP_SIG_SUBPKT_REVOCABLE, 1, false},
      {PGP_SIG_SUBPKT_KEY_EXPIRY, 4, false},       {PGP_SIG_SUBPKT_PREFERRED_SKA, 0, true},
      {PGP_SIG_SUBPKT_REVOCATION_KEY, 22, false},  {PGP_SIG_SUBPKT_ISSUER_KEY_ID, 8, false},
      {PGP_SIG_SUBPKT_NOTATION_DATA, 8, false},    {PGP_SIG_SUBPKT_PREFERRED_HASH, 0, true},
      {PGP_SIG_SUBPKT_PREF_COMPRESS, 0, true},     {PGP_SIG_SUBPKT_KEYSERV_PREFS, 1, true},
      {PGP_SIG_SUBPKT_PREF_KEYSERV, 0, true},      {PGP_SIG_SUBPKT_PRIMARY_USER_ID, 1, false},
      {PGP_SIG_SUBPKT_POLICY_URI, 0, true},        {PGP_SIG_SUBPKT_KEY_FLAGS, 1, true},
      {PGP_SIG_SUBPKT_SIGNERS_USER_ID, 0, true},   {PGP_SIG_SUBPKT_REVOCATION_REASON, 1, true},
      {PGP_SIG_SUBPKT_FEATURES, 1, true},          {PGP_SIG_SUBPKT_SIGNATURE_TARGET, 18, true},
      {PGP_SIG_SUBPKT_ISSUER_FPR, 21, true},       {PGP_SIG_SUBPKT_PREFERRED_AEAD, 0, true},
    };
    // Zero bytes: a notation of 8 bytes names nothing and has no value, so it fits exactly.
    uint8_t data[64] = {};
    // Builds a record by hand and parses it, outside a signature. The record's data is the local
    // array, so freeing the record must not release the data. The array's 64 bytes are enough for
    // the longest case, 22 + 30 = 52. The parsed flag must agree with the result.
    auto    parse = [&](uint8_t type, size_t len, bool hashed, std::string *err) {
        pgp_sig_subpkt_t sub = {};
        sub.type = (pgp_sig_subpacket_type_t) type;
        sub.len = (uint32_t) len;
        sub.data = len ? data : NULL;
        sub.hashed = hashed;
        testing::internal::CaptureStderr();
        bool ok = signature_parse_subpacket(&sub);
        *err = testing::internal::GetCapturedStderr();
        EXPECT_EQ((bool) sub.parsed, ok);
        free_signature_subpkt(&sub);
        return ok;
    };
    for (const Rule &r : rules) {
        // One below the limit, the limit, one above and far above. For key expiry (exactly 4) the
        // lengths 3, 5 and 34 are refused and 4 fits; for key flags (at least 1) 0 is refused and
        // 1, 2 and 31 fit. With a limit of 0 there is nothing below, so 0 is tried twice to avoid
        // wrapping around.
        for (size_t len : {r.len ? r.len - 1 : r.len, r.len, r.len + 1, r.len + 30}) {
            SCOPED_TRACE(std::to_string(r.type) + " of " + std::to_string(len) + " bytes");
            bool        fits = r.at_least ? (len >= r.len) : (len == r.len);
            std::string err;
            EXPECT_EQ(parse(r.type, len, true, &err), fits);
            std::string line =
              "wrong len " + std::to_string(len) + " of subpacket type " + std::to_string(r.type);
            // Works both ways: the message must appear when the length is wrong and must be absent
            // when it fits.
            EXPECT_EQ(err.find(line) != std::string::npos, !fits) << err;
        }
    }
    // Only the creation time must be hashed; an unhashed one is refused even when it fits.
    for (const Rule &r : rules) {
        SCOPED_TRACE(std::to_string(r.type) + " unhashed");
        std::string err;
        bool        creation = r.type == PGP_SIG_SUBPKT_CREATION_TIME;
        // Uses the length that fits, so a refusal can come from the missing hashed flag alone.
        EXPECT_EQ(parse(r.type, r.len, false, &err), !creation);
        EXPECT_EQ(err.find("creation time subpacket must be hashed") != std::string::npos, creation)
          << err;
    }
    // Unknown, reserved and unassigned types: accepted with any length, never parsed.
    for (uint8_t type : {0, 1, 8, 10, 13, 19, 35, 100, 127}) {
        for (size_t len : {0, 1, 40}) {
            SCOPED_TRACE(std::to_string(type) + " of " + std::to_string(len) + " bytes");
            pgp_sig_subpkt_t sub = {};
            sub.type = (pgp_sig_subpacket_type_t) type;
            sub.len = (uint32_t) len;
            sub.data = len ? data : NULL;
            // Even marked critical the record is accepted at this level, with parsed left false,
            // so that a later check of the signature can still see it.
            sub.critical = 1;
            testing::internal::CaptureStderr();
            EXPECT_TRUE(signature_parse_subpacket(&sub));
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(sub.parsed);
            EXPECT_NE(err.find("unknown subpacket : " + std::to_string(type)), std::string::npos);
        }
    }
}

// Version 3 bodies: no subpackets, creation time and signer in the header.
TEST(SignatureParse, Version3)
{
    bytes body = {3, 5, PGP_SIG_BINARY, 0x5F, 0x5E, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                  PGP_PKA_RSA, PGP_HASH_SHA1, 0xAB, 0xCD, 0x00, 0x09, 0x01, 0x23};
    Sig   s;
    // The body is version 3, hashed length 5, type, four bytes of time, eight of signer, two
    // algorithms and the left bits, 19 bytes in all, and then one RSA value. Its bit count of 9
    // fits 0x0123, whose highest set bit is the ninth.
    ASSERT_EQ(parse_body(body, &s.sig), VYK_SUCCESS);
    EXPECT_EQ(s.sig.version, PGP_V3);
    EXPECT_EQ(signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_CREATION_TIME), nullptr);
    EXPECT_EQ(signature_get_creation(&s.sig), 0x5F5E1000u);
    uint8_t id[8];
    ASSERT_TRUE(signature_has_keyid(&s.sig));
    ASSERT_TRUE(signature_get_keyid(&s.sig, id));
    EXPECT_EQ(bytes(id, id + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // In this version the type and the time are all that is hashed from the signature: five bytes,
    // without version, key ID or algorithms.
    EXPECT_EQ(bytes(s.sig.hashed_data, s.sig.hashed_data + s.sig.hashed_len),
              (bytes{PGP_SIG_BINARY, 0x5F, 0x5E, 0x10, 0x00}));
    EXPECT_EQ(write_body(&s.sig), body);

    // Setters store into the header fields; subpackets are refused.
    ASSERT_TRUE(signature_set_creation(&s.sig, 7));
    ASSERT_TRUE(signature_set_keyid(&s.sig, (const uint8_t *) "ABCDEFGH"));
    EXPECT_FALSE(signature_set_expiration(&s.sig, 100));
    testing::internal::CaptureStderr();
    EXPECT_EQ(signature_add_subpkt(&s.sig, PGP_SIG_SUBPKT_KEY_FLAGS, 1, true), nullptr);
    EXPECT_FALSE(signature_set_key_flags(&s.sig, 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong signature version"),
              std::string::npos);
    // The hashed data read earlier still holds the old time, so it is built anew after
    // signature_set_creation and before the signature is written.
    ASSERT_TRUE(signature_fill_hashed_data(&s.sig));
    Sig back;
    ASSERT_EQ(parse_body(write_body(&s.sig), &back.sig), VYK_SUCCESS);
    EXPECT_EQ(signature_get_creation(&back.sig), 7u);
    ASSERT_TRUE(signature_get_keyid(&back.sig, id));
    EXPECT_EQ(memcmp(id, "ABCDEFGH", 8), 0);

    // A version 2 EdDSA signature is read with a warning.
    bytes v2 = body;
    v2[0] = 2;
    // Offset 15 is the key algorithm: 1 version, 1 length, 1 type, 4 time and 8 signer bytes come
    // before it. Cutting to 19 bytes removes the RSA value so that r and s can take its place.
    v2[15] = PGP_PKA_EDDSA;
    v2.resize(19);
    v2 = v2 + TWO_MPIS;
    Sig e;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_body(v2, &e.sig), VYK_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning! v3 EdDSA signature."),
              std::string::npos);
    EXPECT_EQ(write_body(&e.sig), v2);
}

// n embedded signatures nested in one another.
bytes
nested(size_t n)
{
    // nested(0) is a plain signature; each round puts the previous body into the unhashed area of
    // a new one. The area length is 16 bits, and even 1000 rounds stay below 30000 bytes, so the
    // lengths remain correct and the depth is what gets tested.
    bytes body = v4_body(CTIME, ISSUER);
    for (size_t i = 0; i < n; i++) {
        body = v4_body(CTIME, subpkt(PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, body));
    }
    return body;
}

// The limit itself must still parse, write and copy; one level more must fail. The depth of 1000
// makes sure that parsing stops at the limit rather than following the data down.
TEST(SignatureParse, EmbeddedNestingIsBounded)
{
    Sig ok;
    ASSERT_EQ(parse_body(nested(PGP_MAX_EMBEDDED_SIG_DEPTH), &ok.sig), VYK_SUCCESS);
    EXPECT_EQ(write_body(&ok.sig), nested(PGP_MAX_EMBEDDED_SIG_DEPTH));
    Sig copy;
    EXPECT_TRUE(copy_signature_packet(&copy.sig, &ok.sig));

    Sig deep;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_body(nested(PGP_MAX_EMBEDDED_SIG_DEPTH + 1), &deep.sig), VYK_ERROR_BAD_FORMAT);
    // The same object is used again after the failed parse above, which relies on a failure
    // leaving it empty.
    EXPECT_EQ(parse_body(nested(1000), &deep.sig), VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("embedded signatures nested too deeply"),
              std::string::npos);
}

// Every prefix of a real signature (body and whole packet) fails cleanly.
TEST(SignatureParse, EveryPrefixFails)
{
    bytes file = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    bytes body;
    for (const RawPacket &pkt : read_packets(data_path("gpg/ed25519-pub.gpg"))) {
        if (pkt.tag == PGP_PKT_SIGNATURE) {
            body = pkt.body; // the last one: the binding with an embedded signature
        }
    }
    // Guards against testing the wrong packet: a binding that embeds another signature is longer
    // than 200 bytes, so a changed fixture would be noticed here.
    ASSERT_GT(body.size(), 200u);
    MemDest out;
    {
        Sig s;
        ASSERT_EQ(parse_body(body, &s.sig), VYK_SUCCESS);
        ASSERT_TRUE(stream_write_signature(&s.sig, &out.dst));
    }
    bytes pkt = out.get();

    // The capture spans both loops, as nearly each prefix logs an error and the texts aren't
    // checked.
    testing::internal::CaptureStderr();
    // Starts at length 0 and stops one byte short of the full body. Even the longest prefix must
    // fail, because the last value is then cut.
    for (size_t len = 0; len < body.size(); len++) {
        Sig s;
        EXPECT_EQ(parse_body(bytes(body.begin(), body.begin() + len), &s.sig),
                  VYK_ERROR_BAD_FORMAT)
          << len;
        EXPECT_EQ(s.sig.subpkts, nullptr);
    }
    for (size_t len = 0; len < pkt.size(); len++) {
        MemSource in(bytes(pkt.begin(), pkt.begin() + len));
        Sig       s;
        // Asks for failure without naming a code: here the header itself may be cut, where the
        // error can differ from that of a bad body.
        EXPECT_NE(stream_parse_signature(&in.src, &s.sig), VYK_SUCCESS) << len;
    }
    testing::internal::GetCapturedStderr();
}

// Counts over both areas, so a subpacket present once hashed and once unhashed gives 2.
size_t
count_type(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    size_t n = 0;
    for (size_t i = 0; i < signature_subpkt_count(sig); i++) {
        n += signature_subpkt_at(sig, i)->type == type;
    }
    return n;
}

// Fills r, s and the left bits with numbers derived from the seed, so that signatures with
// different seeds differ. For seed 9, r runs from 9 to 40, s from 27 to 58, and the left bits are
// 09 F6. The values verify nothing; they let the writer, reader and comparison work on a built
// signature.
void
set_material(pgp_signature_t *sig, uint8_t seed)
{
    uint8_t r[32], s[32];
    for (size_t i = 0; i < 32; i++) {
        r[i] = (uint8_t)(seed + i);
        s[i] = (uint8_t)(seed * 3 + i);
    }
    ASSERT_TRUE(mem2mpi(&sig->material.r, r, sizeof(r)));
    ASSERT_TRUE(mem2mpi(&sig->material.s, s, sizeof(s)));
    sig->lbits[0] = seed;
    sig->lbits[1] = (uint8_t) ~seed;
}

// Builds a signature with the setters, writes it, reads it back and asks the getters for each
// value. Two objects are kept apart throughout: sig, which was built, and rs, which was read.
TEST(SignatureBuild, SettersWriteAndReadBack)
{
    const uint8_t symm[] = {PGP_SA_AES_256, PGP_SA_AES_128};
    const uint8_t hashes[] = {PGP_HASH_SHA512, PGP_HASH_SHA256};
    const uint8_t zalgs[] = {PGP_C_ZLIB, PGP_C_NONE};
    const uint8_t keyid[8] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
    pgp_fingerprint_t fp = {};
    for (uint8_t i = 0; i < 20; i++) {
        fp.fingerprint[i] = (uint8_t)(0xA0 + i);
    }
    fp.length = 20;

    Sig esig;
    esig.sig.version = PGP_V4;
    esig.sig.type = PGP_SIG_PRIMARY;
    esig.sig.palg = PGP_PKA_EDDSA;
    esig.sig.halg = PGP_HASH_SHA256;
    ASSERT_TRUE(signature_set_creation(&esig.sig, 1700000000));
    ASSERT_TRUE(signature_set_keyid(&esig.sig, keyid));
    // The inner signature has to be finished first, with hashed data and values, because
    // signature_set_embedded_sig below stores it in written form.
    ASSERT_TRUE(signature_fill_hashed_data(&esig.sig));
    set_material(&esig.sig, 9);

    Sig b;
    pgp_signature_t *sig = &b.sig;
    sig->version = PGP_V4;
    sig->type = PGP_SIG_SUBKEY;
    sig->palg = PGP_PKA_EDDSA;
    sig->halg = PGP_HASH_SHA256;
    // Set first on purpose: the order check below expects the fingerprint at index 0 and the
    // creation time at index 1, although the creation time is set twice.
    ASSERT_TRUE(signature_set_keyfp(sig, &fp));
    ASSERT_TRUE(signature_set_creation(sig, 1));
    ASSERT_TRUE(signature_set_key_flags(sig, PGP_KF_SIGN));
    // Setting again replaces in place.
    ASSERT_TRUE(signature_set_creation(sig, 1700000000));
    ASSERT_TRUE(signature_set_key_flags(sig, PGP_KF_CERTIFY | PGP_KF_SIGN));
    ASSERT_TRUE(signature_set_expiration(sig, 3600));
    ASSERT_TRUE(signature_set_key_expiration(sig, 86400));
    ASSERT_TRUE(signature_set_primary_uid(sig, true));
    ASSERT_TRUE(signature_set_preferred_symm_algs(sig, symm, sizeof(symm)));
    ASSERT_TRUE(signature_set_preferred_hash_algs(sig, hashes, sizeof(hashes)));
    ASSERT_TRUE(signature_set_preferred_z_algs(sig, zalgs, sizeof(zalgs)));
    ASSERT_TRUE(signature_set_key_server_prefs(sig, PGP_KEY_SERVER_NO_MODIFY));
    ASSERT_TRUE(signature_set_preferred_key_server(sig, "hkps://keys.example.org"));
    ASSERT_TRUE(signature_set_trust(sig, 1, 60));
    ASSERT_TRUE(signature_set_revocable(sig, false));
    ASSERT_TRUE(signature_set_features(sig, 0x01));
    ASSERT_TRUE(signature_set_signer_uid(sig, (const uint8_t *) "me@example.org", 14));
    ASSERT_TRUE(signature_add_notation_data(sig, true, "n1@example.org", "value one"));
    ASSERT_TRUE(signature_add_notation_data(sig, false, "n2@example.org", ""));
    ASSERT_TRUE(signature_set_revocation_reason(sig, PGP_REVOCATION_SUPERSEDED, "newer key"));
    // This key ID differs from the last eight bytes of the fingerprint (AC to B3), so the value
    // read back below shows that the issuer subpacket is preferred over the fingerprint.
    ASSERT_TRUE(signature_set_keyid(sig, keyid));
    ASSERT_TRUE(signature_set_embedded_sig(sig, &esig.sig));
    // A preference list may be replaced by an empty one.
    ASSERT_TRUE(signature_set_preferred_z_algs(sig, NULL, 0));
    ASSERT_TRUE(signature_set_preferred_z_algs(sig, zalgs, sizeof(zalgs)));

    // One subpacket per setter, in the order first set; notations accumulate.
    EXPECT_EQ(count_type(sig, PGP_SIG_SUBPKT_CREATION_TIME), 1u);
    EXPECT_EQ(count_type(sig, PGP_SIG_SUBPKT_KEY_FLAGS), 1u);
    EXPECT_EQ(count_type(sig, PGP_SIG_SUBPKT_NOTATION_DATA), 2u);
    const pgp_sig_subpkt_t *first = signature_subpkt_at(sig, 0);
    const pgp_sig_subpkt_t *second = signature_subpkt_at(sig, 1);
    EXPECT_EQ(first->type, PGP_SIG_SUBPKT_ISSUER_FPR);
    EXPECT_EQ(second->type, PGP_SIG_SUBPKT_CREATION_TIME);

    // Must come after the last change to a hashed subpacket: the writer sends these bytes, and the
    // values would otherwise belong to older content.
    ASSERT_TRUE(signature_fill_hashed_data(sig));
    set_material(sig, 0x42);
    MemDest out;
    ASSERT_TRUE(stream_write_signature(sig, &out.dst));
    bytes pkt = out.get();

    MemSource in(pkt);
    Sig       r;
    ASSERT_EQ(stream_parse_signature(&in.src, &r.sig), VYK_SUCCESS);
    const pgp_signature_t *rs = &r.sig;
    EXPECT_TRUE(signature_pkt_equal(sig, rs));
    EXPECT_EQ(signature_subpkt_count(rs), signature_subpkt_count(sig));
    // The packet read back must give the same bytes when written again, which ties the built form
    // and the parsed form together.
    EXPECT_EQ(write_body(rs), strip_header(pkt));

    EXPECT_EQ(signature_get_type(rs), PGP_SIG_SUBKEY);
    EXPECT_EQ(signature_get_creation(rs), 1700000000u);
    EXPECT_EQ(signature_get_expiration(rs), 3600u);
    EXPECT_TRUE(signature_has_key_expiration(rs));
    EXPECT_EQ(signature_get_key_expiration(rs), 86400u);
    EXPECT_EQ(signature_get_key_flags(rs), PGP_KF_CERTIFY | PGP_KF_SIGN);
    EXPECT_TRUE(signature_get_primary_uid(rs));
    uint8_t *algs = NULL;
    size_t   count = 0;
    ASSERT_TRUE(signature_has_preferred_symm_algs(rs));
    ASSERT_TRUE(signature_get_preferred_symm_algs(rs, &algs, &count));
    EXPECT_EQ(bytes(algs, algs + count), bytes(symm, symm + sizeof(symm)));
    ASSERT_TRUE(signature_has_preferred_hash_algs(rs));
    ASSERT_TRUE(signature_get_preferred_hash_algs(rs, &algs, &count));
    EXPECT_EQ(bytes(algs, algs + count), bytes(hashes, hashes + sizeof(hashes)));
    ASSERT_TRUE(signature_has_preferred_z_algs(rs));
    ASSERT_TRUE(signature_get_preferred_z_algs(rs, &algs, &count));
    EXPECT_EQ(bytes(algs, algs + count), bytes(zalgs, zalgs + sizeof(zalgs)));
    EXPECT_TRUE(signature_has_key_server_prefs(rs));
    EXPECT_EQ(signature_get_key_server_prefs(rs), PGP_KEY_SERVER_NO_MODIFY);
    ASSERT_TRUE(signature_has_key_server(rs));
    // A new string that the caller frees, unlike the preference arrays above, which are used
    // without a free.
    char *ks = signature_get_key_server(rs);
    EXPECT_STREQ(ks, "hkps://keys.example.org");
    free(ks);
    uint8_t level = 0, amount = 0;
    ASSERT_TRUE(signature_has_trust(rs));
    // Either output may be null when the caller wants just one of the two numbers.
    ASSERT_TRUE(signature_get_trust(rs, &level, NULL));
    ASSERT_TRUE(signature_get_trust(rs, NULL, &amount));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(amount, 60);
    EXPECT_FALSE(signature_get_revocable(rs));
    EXPECT_TRUE(signature_get_subpkt(rs, PGP_SIG_SUBPKT_FEATURES)->fields.features.mdc);
    const pgp_sig_subpkt_t *su = signature_get_subpkt(rs, PGP_SIG_SUBPKT_SIGNERS_USER_ID);
    EXPECT_EQ(std::string(su->fields.signer.uid, su->fields.signer.len), "me@example.org");
    // The lookup returns the first record of a type, so this is the notation added first. Its
    // leading flag byte 0x80 marks readable text and comes from the true passed to the setter.
    const pgp_sig_subpkt_t *n1 = signature_get_subpkt(rs, PGP_SIG_SUBPKT_NOTATION_DATA);
    EXPECT_EQ(n1->data[0], 0x80);
    EXPECT_EQ(std::string((const char *) n1->fields.notation.name, n1->fields.notation.nlen),
              "n1@example.org");
    EXPECT_EQ(std::string((const char *) n1->fields.notation.value, n1->fields.notation.vlen),
              "value one");
    pgp_revocation_type_t code;
    char *                reason = NULL;
    ASSERT_TRUE(signature_get_revocation_reason(rs, &code, &reason));
    EXPECT_EQ(code, PGP_REVOCATION_SUPERSEDED);
    EXPECT_STREQ(reason, "newer key");
    free(reason);
    pgp_fingerprint_t rfp = {};
    ASSERT_TRUE(signature_get_keyfp(rs, &rfp));
    EXPECT_EQ(rfp.length, 20u);
    EXPECT_EQ(memcmp(rfp.fingerprint, fp.fingerprint, 20), 0);
    uint8_t rid[8];
    ASSERT_TRUE(signature_get_keyid(rs, rid));
    EXPECT_EQ(memcmp(rid, keyid, 8), 0);

    // Areas: issuer key ID and embedded signature unhashed, the rest hashed.
    for (size_t i = 0; i < signature_subpkt_count(rs); i++) {
        const pgp_sig_subpkt_t *sp = signature_subpkt_at(rs, i);
        bool unhashed = sp->type == PGP_SIG_SUBPKT_ISSUER_KEY_ID ||
                        sp->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE;
        EXPECT_EQ((bool) sp->hashed, !unhashed) << (int) sp->type;
    }
    const pgp_sig_subpkt_t *es = signature_get_subpkt(rs, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    ASSERT_TRUE(es && es->fields.sig);
    EXPECT_TRUE(signature_pkt_equal(es->fields.sig, &esig.sig));
    EXPECT_EQ(signature_get_creation(es->fields.sig), 1700000000u);
    // The embedded subpacket holds the embedded signature's body as written.
    EXPECT_EQ(bytes(es->data, es->data + es->len), write_body(&esig.sig));

    // Unhashed subpackets do not take part in equality; left bits and values do.
    Sig c;
    ASSERT_TRUE(copy_signature_packet(&c.sig, rs));
    signature_remove_subpkt(&c.sig, signature_get_subpkt(&c.sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID));
    EXPECT_EQ(signature_subpkt_count(&c.sig), signature_subpkt_count(rs) - 1);
    EXPECT_TRUE(signature_pkt_equal(&c.sig, rs));
    // Changed, compared and changed back, so that the next check sees a difference in s alone.
    c.sig.lbits[0] ^= 1;
    EXPECT_FALSE(signature_pkt_equal(&c.sig, rs));
    c.sig.lbits[0] ^= 1;
    c.sig.material.s.data()[0] ^= 1;
    EXPECT_FALSE(signature_pkt_equal(&c.sig, rs));
    Sig none;
    // A null source is refused and the target stays empty, which lets its destructor run as usual.
    EXPECT_FALSE(copy_signature_packet(&none.sig, NULL));
    EXPECT_EQ(none.sig.subpkts, nullptr);

    // A subpacket of another signature is not removed.
    size_t before = signature_subpkt_count(sig);
    // The record belongs to the other signature's block. Removal must notice that it isn't one of
    // sig's records and leave the count as it was.
    signature_remove_subpkt(sig, signature_subpkt_at(rs, 0));
    EXPECT_EQ(signature_subpkt_count(sig), before);
}

// Collects what setters and writer must turn down, and checks that a refusal leaves no trace: no
// subpacket added, none altered, nothing written.
TEST(SignatureBuild, RefusedValues)
{
    Sig s;
    s.sig.version = PGP_V4;
    s.sig.palg = PGP_PKA_EDDSA;
    // One byte more than a 16-bit notation length can state. It is tried first as the name and
    // then as the value, since each has its own length field.
    std::string long_name(65536, 'n');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(signature_add_notation_data(&s.sig, true, long_name.c_str(), "v"));
    EXPECT_FALSE(signature_add_notation_data(&s.sig, true, "n", long_name.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong length"), std::string::npos);
    EXPECT_EQ(s.sig.subpkts, nullptr);

    // A value that would not parse is refused before the subpacket in place is touched.
    pgp_fingerprint_t fp = {};
    memset(fp.fingerprint, 0x33, sizeof(fp.fingerprint));
    fp.length = 20;
    ASSERT_TRUE(signature_set_keyfp(&s.sig, &fp));
    pgp_fingerprint_t shortfp = fp;
    shortfp.length = 16;
    testing::internal::CaptureStderr();
    // Sixteen bytes and the version byte make a length of 17, below the minimum of 21 for this
    // type. The fingerprint set before must still be readable afterwards.
    EXPECT_FALSE(signature_set_keyfp(&s.sig, &shortfp));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong len 17 of subpacket type 33"),
              std::string::npos);
    pgp_fingerprint_t kept = {};
    ASSERT_TRUE(signature_get_keyfp(&s.sig, &kept));
    EXPECT_EQ(kept.length, 20u);
    EXPECT_EQ(memcmp(kept.fingerprint, fp.fingerprint, 20), 0);
    signature_remove_subpkt(&s.sig, signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_ISSUER_FPR));

    // An unhashed area over 65535 bytes cannot be written.
    ASSERT_TRUE(signature_set_creation(&s.sig, 5));
    ASSERT_TRUE(signature_fill_hashed_data(&s.sig));
    set_material(&s.sig, 1);
    for (int i = 0; i < 2; i++) {
        // The last argument false asks for a new record instead of reusing one of the same type.
        // Records start out unhashed, so the two make an area of over 80000 bytes, while one alone
        // would still fit in 65535.
        pgp_sig_subpkt_t *sp = signature_add_subpkt(&s.sig, (pgp_sig_subpacket_type_t) 101, 40000, false);
        ASSERT_TRUE(sp);
    }
    MemDest out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(stream_write_signature(&s.sig, &out.dst));
    testing::internal::GetCapturedStderr();

    // Versions and algorithms the writer does not know.
    struct {
        pgp_version_t    version;
        pgp_pubkey_alg_t palg;
        const char *     log;
    } bad[] = {{(pgp_version_t) 5, PGP_PKA_EDDSA, "don't know version 5"},
               {PGP_V4, PGP_PKA_ELGAMAL, "Unknown pk algorithm : 16"},
               {PGP_V4, PGP_PKA_RSA_SIGN_ONLY, "Unknown pk algorithm : 3"}};
    for (const auto &c : bad) {
        Sig w;
        // Starts from a signature that could be written, and then changes version or algorithm, so
        // the refusal has one cause.
        ASSERT_EQ(parse_body(v4_body(CTIME, ISSUER), &w.sig), VYK_SUCCESS);
        w.sig.version = c.version;
        w.sig.palg = c.palg;
        MemDest d;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream_write_signature(&w.sig, &d.dst));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.log), std::string::npos) << c.log;
        // The check for version and algorithm must come before the first byte is written, so that
        // no half packet is left in the output.
        EXPECT_TRUE(d.get().empty());
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(signature_fill_hashed_data(NULL));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("null signature"), std::string::npos);
}

// With reuse, the existing record of that type is taken over where it stands: same index, flags
// cleared, data zeroed at the new length. The key flags at index 1 aren't disturbed.
TEST(SignatureBuild, ReusedSubpacketIsEmptiedInPlace)
{
    Sig s;
    s.sig.version = PGP_V4;
    ASSERT_TRUE(signature_set_creation(&s.sig, 10));
    ASSERT_TRUE(signature_set_key_flags(&s.sig, 3));
    pgp_sig_subpkt_t *sp = signature_add_subpkt(&s.sig, PGP_SIG_SUBPKT_CREATION_TIME, 4, true);
    // The same position as the first creation time proves that the record was reused and not
    // appended.
    ASSERT_EQ(sp, signature_subpkt_at(&s.sig, 0));
    EXPECT_FALSE(sp->parsed);
    EXPECT_FALSE(sp->hashed);
    EXPECT_EQ(sp->len, 4u);
    EXPECT_EQ(bytes(sp->data, sp->data + 4), bytes(4, 0));
    // Without reuse a second one is appended.
    pgp_sig_subpkt_t *sp2 = signature_add_subpkt(&s.sig, PGP_SIG_SUBPKT_CREATION_TIME, 0, false);
    ASSERT_TRUE(sp2);
    // A record of length zero has no data pointer; code that walks records has to look at the
    // length first.
    EXPECT_EQ(sp2->data, nullptr);
    EXPECT_EQ(sp2, signature_subpkt_at(&s.sig, 2));
    EXPECT_EQ(signature_subpkt_count(&s.sig), 3u);
}

// A one-pass packet matches when type, hash algorithm and key ID agree with the signature. Each
// variant starts again from op, so one field differs at a time.
TEST(SignatureBuild, MatchesOnePass)
{
    Sig s;
    ASSERT_EQ(parse_body(v4_body(CTIME, ISSUER), &s.sig), VYK_SUCCESS);
    pgp_one_pass_sig_t op = {};
    op.version = 3;
    op.type = PGP_SIG_BINARY;
    op.halg = PGP_HASH_SHA256;
    op.palg = PGP_PKA_EDDSA;
    memcpy(op.keyid, (bytes{1, 2, 3, 4, 5, 6, 7, 8}).data(), 8);
    EXPECT_TRUE(signature_matches_onepass(&s.sig, &op));
    pgp_one_pass_sig_t other = op;
    other.keyid[7] ^= 1;
    EXPECT_FALSE(signature_matches_onepass(&s.sig, &other));
    other = op;
    other.halg = PGP_HASH_SHA512;
    EXPECT_FALSE(signature_matches_onepass(&s.sig, &other));
    other = op;
    other.type = PGP_SIG_TEXT;
    EXPECT_FALSE(signature_matches_onepass(&s.sig, &other));
}

// Key signatures of the gpg keys: the bytes fed for the key and the user ID or subkey, then the
// hashed data and trailer, give the hash whose left bits gpg stored.
bool
finish_matches(pgp_hash_t *hash, const pgp_signature_t *sig)
{
    // The caller has already fed the key and the user ID or subkey. This adds the signature's
    // hashed data and the trailer, in that order, finishes the hash and compares two bytes with
    // the stored left bits.
    bytes trailer = bytes{4, 0xFF} + u32((uint32_t) sig->hashed_len);
    pgp_hash_add(hash, sig->hashed_data, sig->hashed_len);
    pgp_hash_add(hash, trailer.data(), trailer.size());
    uint8_t digest[PGP_MAX_HASH_SIZE];
    // Fewer than two bytes means that the digest buffer has nothing to compare with, so the answer
    // is no match.
    if (pgp_hash_finish(hash, digest) < 2) {
        return false;
    }
    return !memcmp(digest, sig->lbits, 2);
}

vyk_result_t
parse_key_body(const RawPacket &raw, pgp_key_pkt_t *key)
{
    // stream_parse_key reads a whole packet, so a header is put back in front of the body. The
    // 0xFF form with four length bytes works for any body size here: tag 6 with 51 bytes gives C6
    // FF 00 00 00 33.
    bytes     pkt = bytes{(uint8_t)(0xC0 | raw.tag), 0xFF} + u32((uint32_t) raw.body.size()) + raw.body;
    MemSource in(pkt);
    return stream_parse_key(&in.src, key);
}

// Walks each key file in order and keeps the latest primary key, subkey and user ID. A signature
// packet is then hashed over whichever of them its type calls for, so the packet order in the file
// is part of the test.
TEST(SignatureHash, KeySignaturesOfGpgKeys)
{
    size_t certs = 0, bindings = 0, primary_bindings = 0;
    for (const char *name : FIXTURES) {
        for (const char *suffix : {"-pub.gpg", "-sec.gpg"}) {
            std::string path = data_path(std::string("gpg/") + name + suffix);
            SCOPED_TRACE(path);
            // Zeroed, so that the first free_key_pkt or free_userid_pkt call has nothing to
            // release, and so has the cleanup after the loop if a packet kind didn't occur.
            pgp_key_pkt_t    primary = {}, subkey = {};
            pgp_userid_pkt_t uid = {};
            for (const RawPacket &raw : read_packets(path)) {
                if (is_primary_key_pkt(raw.tag)) {
                    ASSERT_EQ(parse_key_body(raw, &primary), VYK_SUCCESS);
                } else if (is_subkey_pkt(raw.tag)) {
                    // The previous subkey is released before the next one is read into the same
                    // variable; otherwise its memory would be lost.
                    free_key_pkt(&subkey);
                    ASSERT_EQ(parse_key_body(raw, &subkey), VYK_SUCCESS);
                } else if (raw.tag == PGP_PKT_USER_ID) {
                    free_userid_pkt(&uid);
                    uid.tag = PGP_PKT_USER_ID;
                    // Allocated with malloc because free_userid_pkt releases it later; a pointer
                    // into raw.body would not do.
                    uid.uid = (uint8_t *) malloc(raw.body.size());
                    memcpy(uid.uid, raw.body.data(), raw.body.size());
                    uid.uid_len = raw.body.size();
                } else if (raw.tag == PGP_PKT_SIGNATURE) {
                    Sig s;
                    ASSERT_EQ(parse_body(raw.body, &s.sig), VYK_SUCCESS);
                    pgp_hash_t hash = {};
                    if (s.sig.type == PGP_CERT_POSITIVE) {
                        // The hash is set up inside this call with the signature's own algorithm,
                        // so an empty structure is passed in. finish_matches then uses it up.
                        ASSERT_TRUE(signature_hash_certification(&s.sig, &primary, &uid, &hash));
                        EXPECT_TRUE(finish_matches(&hash, &s.sig));
                        certs++;
                    } else if (s.sig.type == PGP_SIG_SUBKEY) {
                        ASSERT_TRUE(signature_hash_binding(&s.sig, &primary, &subkey, &hash));
                        EXPECT_TRUE(finish_matches(&hash, &s.sig));
                        bindings++;
                        pgp_sig_subpkt_t *es =
                          signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
                        if (es) {
                            ASSERT_EQ(es->fields.sig->type, PGP_SIG_PRIMARY);
                            ASSERT_TRUE(
                              signature_hash_binding(es->fields.sig, &primary, &subkey, &hash));
                            // The embedded signature covers the same two keys as the outer binding
                            // but has its own hashed data and left bits. The hash structure can be
                            // used again, as the outer check has finished it.
                            EXPECT_TRUE(finish_matches(&hash, es->fields.sig));
                            primary_bindings++;
                        }
                    } else {
                        // The fixtures hold positive certifications and subkey bindings. Any other
                        // type would go unchecked, so it is reported.
                        ADD_FAILURE() << "unexpected signature type " << (int) s.sig.type;
                    }
                }
            }
            free_key_pkt(&primary);
            free_key_pkt(&subkey);
            free_userid_pkt(&uid);
        }
    }
    EXPECT_EQ(certs, 20u);
    // Two more than the 20 key files, because the ed25519 key has a second subkey, present in the
    // public and the secret file. These two are the bindings that embed a primary-key binding.
    EXPECT_EQ(bindings, 22u);
    EXPECT_EQ(primary_bindings, 2u);
}

// Direct-key hashing, a key without stored public body, user IDs and attributes by version.
TEST(SignatureHash, ContributedBytes)
{
    std::vector<RawPacket> pkts = read_packets(data_path("gpg/ed25519-sec.gpg"));
    ASSERT_FALSE(pkts.empty());
    ASSERT_EQ(pkts[0].tag, PGP_PKT_SECRET_KEY);
    pgp_key_pkt_t key = {};
    ASSERT_EQ(parse_key_body(pkts[0], &key), VYK_SUCCESS);
    // Saved now because the stored body is freed below, and the rebuilt one has to be compared
    // with it. Although the packet is a secret key, these are the public bytes that go into the
    // hash.
    bytes pubbody(key.hashed_data, key.hashed_data + key.hashed_len);

    Sig s;
    s.sig.version = PGP_V4;
    s.sig.halg = PGP_HASH_SHA256;
    s.sig.type = PGP_SIG_DIRECT;

    // Hashes the expected bytes in one go, so the bytes fed by the signature functions can be
    // checked through their digest without looking inside the hash.
    auto digest_of = [](const bytes &data) {
        pgp_hash_t h = {};
        EXPECT_TRUE(pgp_hash_create(&h, PGP_HASH_SHA256));
        pgp_hash_add(&h, data.data(), data.size());
        uint8_t d[PGP_MAX_HASH_SIZE];
        size_t  len = pgp_hash_finish(&h, d);
        return bytes(d, d + len);
    };
    // Ends a hash started by the code under test. No signature data or trailer is added, so the
    // digest covers the key and user ID bytes alone.
    auto finish = [](pgp_hash_t *h) {
        uint8_t d[PGP_MAX_HASH_SIZE];
        size_t  len = pgp_hash_finish(h, d);
        return bytes(d, d + len);
    };
    // A key goes into the hash as 0x99, its length in two bytes and its public body, whatever
    // header the packet had in the file.
    bytes keybytes = bytes{0x99} + u16(pubbody.size()) + pubbody;

    pgp_hash_t hash = {};
    ASSERT_TRUE(signature_hash_direct(&s.sig, &key, &hash));
    EXPECT_EQ(finish(&hash), digest_of(keybytes));

    // Without a stored body the public body is rebuilt from the fields.
    free(key.hashed_data);
    // Cleared after the free, so that the next call sees there is no stored body and free_key_pkt
    // at the end doesn't release it again.
    key.hashed_data = NULL;
    key.hashed_len = 0;
    ASSERT_TRUE(signature_hash_direct(&s.sig, &key, &hash));
    EXPECT_EQ(finish(&hash), digest_of(keybytes));

    const uint8_t    attr[] = {1, 2, 3};
    // Both user ID structures point at memory that wasn't allocated, a local array and a string
    // literal, so they must not be passed to free_userid_pkt.
    pgp_userid_pkt_t ua = {PGP_PKT_USER_ATTR, (uint8_t *) attr, sizeof(attr)};
    pgp_userid_pkt_t id = {PGP_PKT_USER_ID, (uint8_t *) "abc", 3};
    // Version 4 puts a marker byte and a four-byte length in front of the content: B4 for a user
    // ID, D1 for an attribute. Version 3 feeds the bare content, so "abc" is just three bytes.
    struct {
        const pgp_userid_pkt_t *uid;
        pgp_version_t           ver;
        bytes                   expect;
    } uids[] = {{&id, PGP_V4, bytes{0xB4, 0, 0, 0, 3, 'a', 'b', 'c'}},
                {&ua, PGP_V4, bytes{0xD1, 0, 0, 0, 3, 1, 2, 3}},
                {&id, PGP_V3, bytes{'a', 'b', 'c'}}};
    for (const auto &c : uids) {
        s.sig.version = c.ver;
        ASSERT_TRUE(signature_hash_certification(&s.sig, &key, c.uid, &hash));
        EXPECT_EQ(finish(&hash), digest_of(keybytes + c.expect));
    }

    // A packet of another tag is no user ID; the hash is released on failure.
    s.sig.version = PGP_V4;
    pgp_userid_pkt_t bad = {PGP_PKT_LITDATA, (uint8_t *) "abc", 3};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(signature_hash_certification(&s.sig, &key, &bad, &hash));
    // On failure the caller isn't expected to finish the hash, so the handle must already be gone.
    EXPECT_EQ(hash.handle, nullptr);
    EXPECT_FALSE(signature_hash_key(NULL, &hash));
    EXPECT_FALSE(signature_hash_userid(&id, NULL, PGP_V4));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("wrong uid"), std::string::npos);
    EXPECT_NE(err.find("null key or hash"), std::string::npos);
    EXPECT_NE(err.find("null uid or hash"), std::string::npos);
    free_key_pkt(&key);
}

} // namespace

// Subpackets that carry meaning count only in the hashed area, where the signature covers them;
// the same subpackets in the unhashed area read as absent. The issuer key ID, a lookup hint, is
// read from either area.
TEST(SignatureSubpackets, MeaningComesFromHashedAreaOnly)
{
    const bytes fpr = bytes{4} + bytes(20, 0x5A);
    // One well-formed record of each tested kind. The same bytes go into either area, so a
    // different answer from the getters can come from the area alone.
    const bytes meaning = subpkt(PGP_SIG_SUBPKT_EXPIRATION_TIME, u32(3600)) +
                          subpkt(PGP_SIG_SUBPKT_KEY_EXPIRY, u32(7200)) +
                          subpkt(PGP_SIG_SUBPKT_KEY_FLAGS, {PGP_KF_SIGN}) +
                          subpkt(PGP_SIG_SUBPKT_PRIMARY_USER_ID, {1}) +
                          subpkt(PGP_SIG_SUBPKT_REVOCATION_REASON, {0x02, 'x'}) +
                          subpkt(PGP_SIG_SUBPKT_ISSUER_FPR, fpr) +
                          subpkt(PGP_SIG_SUBPKT_PREFERRED_HASH, {PGP_HASH_SHA512}) +
                          subpkt(PGP_SIG_SUBPKT_TRUST, {1, 60}) +
                          subpkt(PGP_SIG_SUBPKT_REVOCABLE, {0});
    struct Case {
        const char *where;
        bytes       hashed, unhashed;
        bool        counts;
    } cases[] = {
      {"hashed", CTIME + meaning + ISSUER, {}, true},
      {"unhashed", CTIME, meaning + ISSUER, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        Sig s;
        ASSERT_EQ(parse_body(v4_body(c.hashed, c.unhashed), &s.sig), VYK_SUCCESS);
        const pgp_signature_t *sig = &s.sig;
        // The creation time is in the hashed area in both cases, as an unhashed one would make the
        // whole parse fail.
        EXPECT_EQ(signature_get_creation(sig), 1600000000u);
        EXPECT_EQ(signature_get_expiration(sig), c.counts ? 3600u : 0u);
        EXPECT_EQ(signature_has_key_expiration(sig), c.counts);
        EXPECT_EQ(signature_get_key_expiration(sig), c.counts ? 7200u : 0u);
        EXPECT_EQ(signature_has_key_flags(sig), c.counts);
        EXPECT_EQ(signature_get_key_flags(sig), c.counts ? PGP_KF_SIGN : 0);
        EXPECT_EQ(signature_get_primary_uid(sig), c.counts);
        EXPECT_EQ(signature_has_revocation_reason(sig), c.counts);
        pgp_revocation_type_t code = PGP_REVOCATION_NO_REASON;
        // A null reason pointer is accepted, which lets a caller ask for the code without having a
        // string to free.
        EXPECT_EQ(signature_get_revocation_reason(sig, &code, NULL), c.counts);
        EXPECT_EQ(signature_has_keyfp(sig), c.counts);
        pgp_fingerprint_t fp = {};
        EXPECT_EQ(signature_get_keyfp(sig, &fp), c.counts);
        EXPECT_EQ(signature_has_preferred_hash_algs(sig), c.counts);
        EXPECT_EQ(signature_has_trust(sig), c.counts);
        EXPECT_EQ(signature_get_revocable(sig), !c.counts) << "absent means revocable";

        // The fingerprint used here is twenty bytes of 5A, so a key ID of 01 to 08 can come from
        // the issuer subpacket alone and not from the fingerprint's tail.
        uint8_t keyid[PGP_KEY_ID_SIZE] = {};
        EXPECT_TRUE(signature_has_keyid(sig));
        ASSERT_TRUE(signature_get_keyid(sig, keyid));
        EXPECT_EQ(bytes(keyid, keyid + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

// The subpacket block: a read signature is one exactly sized block whose records and pointers
// stay inside it; copies, bitwise moves and growth while building keep every pointer valid.
namespace {

// The byte ranges a parsed record's fields point at.
std::vector<std::pair<const void *, size_t>>
field_ranges(const pgp_sig_subpkt_t *sp)
{
    const auto &f = sp->fields;
    // Without a successful parse the fields have not been filled in, so reading a pointer from
    // them would be meaningless.
    if (!sp->parsed) {
        return {};
    }
    switch (sp->type) {
    case PGP_SIG_SUBPKT_REGEXP:
        return {{f.regexp.str, f.regexp.len}};
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        return {{f.preferred.arr, f.preferred.len}};
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        // The length isn't stored in the field; 20 is what remains of the fixed 22 bytes after
        // class and algorithm.
        return {{f.revocation_key.fp, 20}};
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        return {{f.issuer, 8}};
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        return {{f.notation.name, f.notation.nlen}, {f.notation.value, f.notation.vlen}};
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        return {{f.preferred_ks.uri, f.preferred_ks.len}};
    case PGP_SIG_SUBPKT_POLICY_URI:
        return {{f.policy.uri, f.policy.len}};
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        return {{f.signer.uid, f.signer.len}};
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        return {{f.revocation_reason.str, f.revocation_reason.len}};
    case PGP_SIG_SUBPKT_SIGNATURE_TARGET:
        return {{f.sig_target.hash, f.sig_target.hlen}};
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        return {{f.issuer_fp.fp, f.issuer_fp.len}};
    default:
        // Types whose fields are plain numbers or flags have no range to report. An embedded
        // signature is a structure of its own and is described through write_body instead.
        return {};
    }
}

// Everything the records say, the bytes their fields reach included, as text: hashed ones
// first, in the order they are written.
std::string
describe_subpkts(const pgp_signature_t *sig)
{
    std::string res;
    std::vector<const pgp_sig_subpkt_t *> order;
    // A built signature may have hashed records after unhashed ones, while a signature read back
    // has the hashed area first. Sorting by area gives the same text for both, and the order
    // within an area is kept.
    for (bool hashed : {true, false}) {
        for (size_t i = 0; i < signature_subpkt_count(sig); i++) {
            if ((bool) signature_subpkt_at(sig, i)->hashed == hashed) {
                order.push_back(signature_subpkt_at(sig, i));
            }
        }
    }
    for (const pgp_sig_subpkt_t *sp : order) {
        // A line starts like "2hp " for a hashed, parsed creation time, followed by its data in
        // hex. Addresses are left out, so texts of a copy or of a moved signature can be compared
        // directly.
        res += std::to_string(sp->type) + (sp->hashed ? "h" : "u") + (sp->critical ? "c" : "") +
               (sp->parsed ? "p " : " ") + to_hex(sp->data, sp->len);
        for (const auto &r : field_ranges(sp)) {
            // Printing the bytes that each field reaches, and not just the record's data, shows a
            // pointer left on an old block, since its content would differ.
            res += " " + std::to_string(r.second) + ":" + to_hex((const uint8_t *) r.first, r.second);
        }
        if (sp->parsed && (sp->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE)) {
            const bytes body = write_body(sp->fields.sig);
            res += " embedded " + to_hex(body.data(), body.size());
        }
        res += "\n";
    }
    return res;
}

// Whether [p, p + len) lies in the data part of sig's block.
bool
in_block(const pgp_signature_t *sig, const void *p, size_t len)
{
    const pgp_sig_subpkts_t *b = sig->subpkts;
    if (!b || !p) {
        return false;
    }
    // A block is a header, then cap records, then room bytes of data, so the data starts after the
    // space reserved for records, used or not. Integers are compared because ordering pointers
    // into unrelated objects isn't defined by the language.
    uintptr_t lo = (uintptr_t)(b + 1) + b->cap * sizeof(pgp_sig_subpkt_t);
    return ((uintptr_t) p >= lo) && ((uintptr_t) p + len <= lo + b->room);
}

// Every record's data and field pointers lie in sig's block and, for other, not in other's.
void
expect_own_pointers(const pgp_signature_t *sig, const pgp_signature_t *other)
{
    for (size_t i = 0; i < signature_subpkt_count(sig); i++) {
        const pgp_sig_subpkt_t *sp = signature_subpkt_at(sig, i);
        SCOPED_TRACE("subpacket " + std::to_string(i) + " type " + std::to_string(sp->type));
        if (!sp->len) {
            // The rule for empty records: a null pointer, never one into the block.
            EXPECT_EQ(sp->data, nullptr);
            continue;
        }
        EXPECT_TRUE(in_block(sig, sp->data, sp->len));
        // Asks about a single byte, so a pointer that merely starts in the other block is caught
        // even if its length would run past the end.
        EXPECT_FALSE(other && in_block(other, sp->data, 1));
        for (const auto &r : field_ranges(sp)) {
            // An empty field may have whatever pointer the parser gave it, so it isn't held to the
            // block.
            if (r.second) {
                EXPECT_TRUE(in_block(sig, r.first, r.second));
                EXPECT_FALSE(other && in_block(other, r.first, 1));
            }
        }
    }
    // The hashed data is kept in the same block as the records; a version 3 signature has it
    // without having a record.
    if (sig->hashed_data) {
        EXPECT_TRUE(in_block(sig, sig->hashed_data, sig->hashed_len));
        EXPECT_FALSE(other && in_block(other, sig->hashed_data, 1));
    }
}

// A read or packed block has no spare room, and its hashed subpackets share the hashed data.
void
expect_packed(const pgp_signature_t *sig)
{
    ASSERT_NE(sig->subpkts, nullptr);
    // No reserved records and no spare data bytes: both pairs of counters are equal after reading
    // or after signature_fill_hashed_data.
    EXPECT_EQ(sig->subpkts->cap, sig->subpkts->count);
    EXPECT_EQ(sig->subpkts->used, sig->subpkts->room);
    const uint8_t *h = sig->hashed_data;
    for (size_t i = 0; i < signature_subpkt_count(sig); i++) {
        const pgp_sig_subpkt_t *sp = signature_subpkt_at(sig, i);
        if (sp->len) {
            // The first six bytes of the hashed data are version, type, two algorithms and the
            // area length, so subpacket data can't begin before h + 6. The comparison below goes
            // both ways: hashed records must lie inside this range and unhashed ones outside it.
            bool inside = (sp->data >= h + 6) && (sp->data + sp->len <= h + sig->hashed_len);
            EXPECT_EQ(inside, (bool) sp->hashed) << (int) sp->type;
        }
    }
}

// Hashed: every kind of field that points into the data; unhashed: issuer and an embedded
// signature.
bytes
block_test_body()
{
    bytes revkey = {0x80, PGP_PKA_RSA};
    revkey.resize(22, 0x5A);
    bytes target = {PGP_PKA_RSA, PGP_HASH_SHA256};
    target.resize(2 + 32, 0x77);
    // Four flag bytes, name length 2 and value length 3, then "nm" and "val": 8 + 2 + 3 = 13
    // bytes, so both field pointers have something to reach.
    bytes notation = {0x80, 0, 0, 0, 0, 2, 0, 3, 'n', 'm', 'v', 'a', 'l'};
    bytes fp21 = bytes{4} + bytes(20, 0x11);
    bytes hashed = CTIME + subpkt(6, {'x', '.', '*'}) + subpkt(11, {9, 7}) + subpkt(12, revkey) +
                   subpkt(20, notation) + subpkt(24, {'h', 'k', 'p'}) + subpkt(26, {'u', 'r', 'i'}) +
                   subpkt(28, {'m', 'e'}) + subpkt(29, {2, 'l', 'o', 's', 't'}) +
                   subpkt(31, target) + subpkt(33, fp21) + subpkt(100, {1, 2});
    bytes unhashed = ISSUER + subpkt(PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, v4_body(CTIME, ISSUER));
    return v4_body(hashed, unhashed);
}

} // namespace

TEST(SignatureSubpktBlock, ReadSignatureIsOnePackedBlock)
{
    bytes body = block_test_body();
    Sig   s;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_body(body, &s.sig), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    // Twelve hashed records, counting the creation time and the unknown type 100, and two unhashed
    // ones.
    EXPECT_EQ(signature_subpkt_count(&s.sig), 14u);
    expect_packed(&s.sig);
    expect_own_pointers(&s.sig, NULL);
    EXPECT_EQ(write_body(&s.sig), body);

    // Version 3: the hashed data alone.
    const bytes v3 = {3, 5, PGP_SIG_BINARY, 0x5F, 0x5E, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                      PGP_PKA_RSA, PGP_HASH_SHA256, 0xAB, 0xCD, 0x00, 0x01, 0x01};
    Sig o;
    ASSERT_EQ(parse_body(v3, &o.sig), VYK_SUCCESS);
    EXPECT_EQ(signature_subpkt_count(&o.sig), 0u);
    // There are no records to look at here, so what this checks is that the five hashed bytes sit
    // in the signature's own block.
    expect_own_pointers(&o.sig, NULL);
    EXPECT_EQ(write_body(&o.sig), v3);
}

// Takes a text description first and compares it after each step: copying, growing the copy,
// wiping and freeing the original, and moving the structure by its bytes.
TEST(SignatureSubpktBlock, CopiesAndMovesAreIndependent)
{
    bytes body = block_test_body();
    Sig   s;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_body(body, &s.sig), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    const std::string seen = describe_subpkts(&s.sig);

    Sig c;
    ASSERT_TRUE(copy_signature_packet(&c.sig, &s.sig));
    EXPECT_EQ(describe_subpkts(&c.sig), seen);
    expect_own_pointers(&c.sig, &s.sig);
    const pgp_sig_subpkt_t *ce = signature_get_subpkt(&c.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    const pgp_sig_subpkt_t *se = signature_get_subpkt(&s.sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    ASSERT_TRUE(ce && se && ce->fields.sig);
    EXPECT_NE(ce->fields.sig, se->fields.sig);

    // Growing the copy leaves the original alone, and the original's bytes are not the copy's.
    ASSERT_TRUE(signature_add_notation_data(&c.sig, true, "added@example.org", "more"));
    ASSERT_TRUE(signature_set_key_flags(&c.sig, PGP_KF_SIGN));
    // The two additions above are hashed subpackets, so the hashed data must be rebuilt before the
    // copy is written. It also packs the block, which is checked next.
    ASSERT_TRUE(signature_fill_hashed_data(&c.sig));
    expect_packed(&c.sig);
    EXPECT_EQ(describe_subpkts(&s.sig), seen);
    EXPECT_EQ(write_body(&s.sig), body);
    // Overwrites the original's data before it is freed. A pointer in the copy that still led
    // there would then show 0xEE bytes in the checks below, where freed memory might have kept its
    // old content.
    memset((uint8_t *) (s.sig.subpkts + 1) + s.sig.subpkts->cap * sizeof(pgp_sig_subpkt_t), 0xEE,
           s.sig.subpkts->used);
    free_signature(&s.sig);
    Sig back;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parse_body(write_body(&c.sig), &back.sig), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(describe_subpkts(&back.sig), describe_subpkts(&c.sig));
    EXPECT_EQ(signature_get_key_flags(&back.sig), PGP_KF_SIGN);

    // A bitwise move (as lists store signatures) keeps every pointer valid.
    const std::string moved_seen = describe_subpkts(&c.sig);
    const bytes       moved_body = write_body(&c.sig);
    list              sigs = NULL;
    pgp_signature_t * moved = (pgp_signature_t *) list_append(&sigs, &c.sig, sizeof(c.sig));
    ASSERT_NE(moved, nullptr);
    // The list entry now holds the same block pointer. Wiping c and constructing an empty
    // signature in its place leaves one owner, so the destructor of c doesn't free what the list
    // still uses.
    memset((void *) &c.sig, 0, sizeof(c.sig));
    new (&c.sig) pgp_signature_t();
    EXPECT_EQ(describe_subpkts(moved), moved_seen);
    EXPECT_EQ(write_body(moved), moved_body);
    expect_own_pointers(moved, NULL);
    // Releases the moved signature together with the list; this is the one place where its block
    // is freed.
    signature_list_destroy(&sigs);
}

// Adds records one by one to force the block to grow, and then replaces, removes, packs and grows
// again. After each stage, what was there before must still read the same.
TEST(SignatureSubpktBlock, GrowsWhileBuilding)
{
    Sig              s;
    pgp_signature_t *sig = &s.sig;
    sig->version = PGP_V4;
    sig->type = PGP_SIG_BINARY;
    sig->palg = PGP_PKA_EDDSA;
    sig->halg = PGP_HASH_SHA256;
    const uint8_t symm[] = {PGP_SA_AES_256, PGP_SA_AES_128};
    ASSERT_TRUE(signature_set_creation(sig, 1700000000));
    ASSERT_TRUE(signature_set_preferred_symm_algs(sig, symm, sizeof(symm)));
    // Every addition may move the block; what was added before must still read the same.
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        std::string name = "n" + std::to_string(i) + "@example.org";
        // Values grow by 7 bytes a round, from empty up to 273, so records and data both outgrow
        // their space, and the longer ones need a two-byte subpacket length when written.
        std::string value(i * 7, (char) ('a' + i % 26));
        ASSERT_TRUE(signature_add_notation_data(sig, true, name.c_str(), value.c_str()));
        names.push_back(name + "=" + value);
        size_t n = 0;
        for (size_t j = 0; j < signature_subpkt_count(sig); j++) {
            const pgp_sig_subpkt_t *sp = signature_subpkt_at(sig, j);
            if (sp->type != PGP_SIG_SUBPKT_NOTATION_DATA) {
                continue;
            }
            const auto &nt = sp->fields.notation;
            ASSERT_EQ(std::string((const char *) nt.name, nt.nlen) + "=" +
                        std::string((const char *) nt.value, nt.vlen),
                      names[n++]);
        }
        ASSERT_EQ(n, names.size());
    }
    uint8_t *algs = NULL;
    size_t   count = 0;
    ASSERT_TRUE(signature_get_preferred_symm_algs(sig, &algs, &count));
    EXPECT_EQ(bytes(algs, algs + count), bytes(symm, symm + sizeof(symm)));
    // Replacing in place keeps the order and the count.
    size_t before = signature_subpkt_count(sig);
    ASSERT_TRUE(signature_set_creation(sig, 1700000001));
    EXPECT_EQ(signature_subpkt_count(sig), before);
    EXPECT_EQ(signature_subpkt_at(sig, 0)->type, PGP_SIG_SUBPKT_CREATION_TIME);
    // Removing from the middle moves the later records down.
    signature_remove_subpkt(sig, signature_subpkt_at(sig, 12));
    names.erase(names.begin() + 10);
    EXPECT_EQ(signature_subpkt_count(sig), before - 1);
    expect_own_pointers(sig, NULL);

    ASSERT_TRUE(signature_fill_hashed_data(sig));
    expect_packed(sig);
    expect_own_pointers(sig, NULL);
    // A copy of the bytes, as the pointer itself may change when the next setter enlarges the
    // packed block.
    const bytes hashed(sig->hashed_data, sig->hashed_data + sig->hashed_len);
    // Growing after the hashed data is built moves it along.
    const uint8_t keyid[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    // The issuer key ID goes into the unhashed area, so the hashed data built above stays valid
    // and doesn't have to be built again.
    ASSERT_TRUE(signature_set_keyid(sig, keyid));
    EXPECT_EQ(bytes(sig->hashed_data, sig->hashed_data + sig->hashed_len), hashed);
    expect_own_pointers(sig, NULL);
    set_material(sig, 3);

    Sig back;
    ASSERT_EQ(parse_body(write_body(sig), &back.sig), VYK_SUCCESS);
    EXPECT_EQ(describe_subpkts(&back.sig), describe_subpkts(sig));
    EXPECT_EQ(signature_get_creation(&back.sig), 1700000001u);
    // Forty were added and one removed, so 39 must come back from the written packet.
    EXPECT_EQ(count_type(&back.sig, PGP_SIG_SUBPKT_NOTATION_DATA), names.size());
}

// An area parsed from bytes outside the block gets copies of them; a malformed one is refused
// with the reader's diagnostics.
TEST(SignatureSubpktBlock, AreaFromOutsideBytes)
{
    Sig s;
    ASSERT_EQ(parse_body(v4_body(CTIME, {}), &s.sig), VYK_SUCCESS);
    bytes area = ISSUER + subpkt(28, {'m', 'e'});
    ASSERT_EQ(signature_parse_subpackets(&s.sig, area.data(), area.size(), false, 0), VYK_SUCCESS);
    const std::string seen = describe_subpkts(&s.sig);
    // The source bytes are overwritten after parsing. The description must not change, which it
    // would if a record still pointed at the caller's buffer.
    std::fill(area.begin(), area.end(), 0xEE);
    EXPECT_EQ(describe_subpkts(&s.sig), seen);
    expect_own_pointers(&s.sig, NULL);
    // The creation time read at the start and the two records of the added area: parsing an area
    // adds to the signature and doesn't replace what it has.
    EXPECT_EQ(signature_subpkt_count(&s.sig), 3u);
    uint8_t id[8];
    ASSERT_TRUE(signature_get_keyid(&s.sig, id));
    EXPECT_EQ(bytes(id, id + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // The first two areas begin with a valid issuer record, so the error comes up in the middle of
    // an area. In the first, the length byte 10 is followed by 3 bytes, which is the number the
    // message gives.
    struct {
        bytes       area;
        const char *log;
    } bad[] = {
      {ISSUER + bytes{10, 27, 1, 2}, "got subpacket len 10, while only 3 bytes left"},
      {ISSUER + bytes{1}, "got single byte 1"},
      {bytes{0xFF, 0, 0}, "got 4-byte len but only 3 bytes in buffer"},
    };
    for (const auto &c : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(signature_parse_subpackets(&s.sig, c.area.data(), c.area.size(), false, 0),
                  VYK_ERROR_BAD_FORMAT);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.log), std::string::npos) << c.log;
    }
}

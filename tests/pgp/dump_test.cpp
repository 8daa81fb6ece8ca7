// Packet dump: text and JSON forms, the exported calls, and the dump's handling of hostile
// input (secret bytes, nesting, untrusted texts, big data packets, odd S2K, several armors).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>
#include <json.h>
#include <zlib.h>
#include "vyk/vyk.h"
#include "base/json-secret.h"
#include "message/dump.h"
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

// One dump's result code together with the text it produced, so that a test can check what a
// failed dump wrote as well as how it failed. Both dump helpers below return it, which lets a test
// run the same bytes through the text and JSON forms and compare the two.
struct DumpOut {
    vyk_result_t ret;
    std::string  text;
};

// Text dump through the exported call, into a memory output; the text is read even when the
// call failed (the output then is not kept, but holds what was written).
DumpOut
dump_text(const bytes &data, uint32_t flags = 0)
{
    DumpOut      res{VYK_ERROR_GENERIC, ""};
    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    EXPECT_EQ(vyk_input_from_memory(&input, data.data(), data.size(), false), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    // The result is kept, not checked here, because many tests expect a failure and still want the
    // text.
    res.ret = vyk_dump_packets_to_output(input, output, flags);
    uint8_t *buf = NULL;
    size_t   len = 0;
    // A zero result means the buffer could be had. Its bytes are copied into the string before the
    // output is destroyed below, so the returned text does not depend on the output's lifetime.
    if (!vyk_output_memory_get_buf(output, &buf, &len, false)) {
        res.text.assign((const char *) buf, len);
    }
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return res;
}

// JSON dump through the exported call. The text stays empty when the call hands back no string,
// and the prefix test relies on this to check that a failed JSON dump yields nothing at all,
// unlike the text form.
DumpOut
dump_json(const bytes &data, uint32_t flags = 0)
{
    DumpOut     res{VYK_ERROR_GENERIC, ""};
    vyk_input_t input = NULL;
    EXPECT_EQ(vyk_input_from_memory(&input, data.data(), data.size(), false), VYK_SUCCESS);
    char *json = NULL;
    res.ret = vyk_dump_packets_to_json(input, flags, &json);
    if (json) {
        // The string is copied first because the buffer has to be given back through the library's
        // own release call.
        res.text = json;
        vyk_buffer_destroy(json);
    }
    vyk_input_destroy(input);
    return res;
}

// Parsed JSON document, released on scope exit.
struct Json {
    json_object *obj;
    // The parser returns NULL for malformed text, so a test that checks obj for non-NULL is
    // checking that the dump is valid JSON.
    explicit Json(const std::string &text) : obj(json_tokener_parse(text.c_str())) {}
    // Drops the only reference held here, and with it the whole tree. Pointers obtained through
    // field() or by array index are borrowed from that tree and must not outlive this object. A
    // NULL obj is accepted.
    ~Json() { json_object_put(obj); }
    // A copy would drop the same reference a second time on scope exit.
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
};

// Borrowed pointer to a member, not to be released by the caller. NULL stands both for a missing
// member and for one whose value is JSON null; has_field() tells these apart. A NULL obj also
// gives NULL, so nested calls such as field(field(x, "a"), "b") need no checks in between.
json_object *
field(json_object *obj, const char *name)
{
    json_object *res = NULL;
    return json_object_object_get_ex(obj, name, &res) ? res : NULL;
}

// True also for a member that is present with the value null, where field() returns NULL.
bool
has_field(json_object *obj, const char *name)
{
    return json_object_object_get_ex(obj, name, NULL);
}

// A missing or null member gives an empty string. So does a number, because json-c reports a
// string length of 0 for other types; numeric members have to be read through field() and the
// matching getter.
std::string
str_field(json_object *obj, const char *name)
{
    json_object *val = field(obj, name);
    // The explicit length keeps embedded zero bytes: a user ID of "nul", a zero byte and "byte"
    // comes back with all 8 bytes, where building from the pointer alone would stop after 3.
    return val ? std::string(json_object_get_string(val), json_object_get_string_len(val)) : "";
}

// Splits at newlines and drops them. A final newline adds no empty last line, while empty lines in
// the middle are kept: "a\n\nb\n" gives "a", "" and "b". Tests that count lines depend on this.
std::vector<std::string>
lines_of(const std::string &text)
{
    std::vector<std::string> res;
    size_t                   pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        res.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return res;
}

// Compares whole lines, leading spaces included, so a match also pins the indentation and thereby
// the nesting level at which the dump printed the line.
bool
has_line(const std::string &text, const std::string &line)
{
    for (const std::string &l : lines_of(text)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

size_t
count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search resumes one character after the start of the last hit, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        n++;
    }
    return n;
}

// Hex of the bytes shown in the hex dump rows of a text dump, one after the other.
std::string
hexdump_hex(const std::string &text)
{
    std::string res;
    for (const std::string &l : lines_of(text)) {
        // A row has its offset, the hex column and the character column, parted by " | ". The hex
        // lies between the first and the last separator; lines with no separator or just one are
        // not rows and are skipped.
        size_t bar = l.find(" | ");
        size_t end = l.rfind(" | ");
        if (bar == std::string::npos || end == bar) {
            continue;
        }
        // Spaces are dropped and rows are joined without a break, so a byte run that crosses from
        // one row to the next can still be found as one string.
        for (char c : l.substr(bar + 3, end - bar - 3)) {
            if (c != ' ') {
                res.push_back(c);
            }
        }
    }
    return res;
}

bytes
fixture(const std::string &name)
{
    bytes data = file_bytes(data_path(name));
    // This records a failure but does not stop the test; the caller goes on with the empty data.
    EXPECT_FALSE(data.empty()) << name;
    return data;
}

// Version 4 signature over RSA with the given hashed and unhashed areas and a dummy value.
bytes
v4_signature(const bytes &hashed, const bytes &unhashed)
{
    // Version 4, type 0x13, algorithm 1 and hash 8, followed by the two-byte big-endian length of
    // the hashed area. For the area 02 1b 03 the length bytes are 00 03. Callers supply complete
    // subpackets, each starting with its own length byte, which counts the type byte and the
    // value.
    bytes body = {0x04, 0x13, 0x01, 0x08, (uint8_t)(hashed.size() >> 8), (uint8_t) hashed.size()};
    body.insert(body.end(), hashed.begin(), hashed.end());
    body.push_back((uint8_t)(unhashed.size() >> 8));
    body.push_back((uint8_t) unhashed.size());
    body.insert(body.end(), unhashed.begin(), unhashed.end());
    // The left 16 bits of the hash (ab cd), then one MPI: a bit count of 00 08 and the value ff.
    // The signature cannot verify, but the dump only describes it; tests look for these values as
    // lbits and as the 8-bit s.
    bytes tail = {0xab, 0xcd, 0x00, 0x08, 0xff};
    body.insert(body.end(), tail.begin(), tail.end());
    return packet(PGP_PKT_SIGNATURE, body);
}

// User ID packet of the given bytes.
bytes
userid(const std::string &uid)
{
    return packet(PGP_PKT_USER_ID, bytes(uid.begin(), uid.end()));
}

// Literal data packet with a file name and datalen pattern bytes.
bytes
literal(const std::string &name, size_t datalen, uint32_t ts = 0x5f000000)
{
    // The body is a format byte, a one-byte name length, the name, a big-endian 4-byte time and
    // the data. The name can therefore have at most 255 bytes. With "file.txt" the fields before
    // the data take 1 + 1 + 8 + 4 = 14 bytes, so 100000 data bytes make a body of 100014.
    bytes body;
    body.push_back('b');
    body.push_back((uint8_t) name.size());
    for (char c : name) {
        body.push_back((uint8_t) c);
    }
    body.push_back((uint8_t)(ts >> 24));
    body.push_back((uint8_t)(ts >> 16));
    body.push_back((uint8_t)(ts >> 8));
    body.push_back((uint8_t) ts);
    bytes data = pattern(datalen, 3);
    body.insert(body.end(), data.begin(), data.end());
    return packet(PGP_PKT_LITDATA, body);
}

// Compressed data packet (zlib format) holding inner.
bytes
zlib_packet(const bytes &inner)
{
    // The buffer is sized for the worst case; compress2 then sets zlen to the real size, and the
    // resize cuts off the unused end, which would otherwise become trailing bytes in the packet.
    uLongf zlen = compressBound(inner.size());
    bytes  z(zlen);
    EXPECT_EQ(compress2(z.data(), &zlen, inner.data(), inner.size(), 9), Z_OK);
    z.resize(zlen);
    // The algorithm byte comes first in the body and tells the reader how to decompress the rest.
    bytes body = {PGP_C_ZLIB};
    body.insert(body.end(), z.begin(), z.end());
    return packet(PGP_PKT_COMPRESSED, body);
}

// The gpg fixture's secret key (protected with "password") re-written unprotected: the body
// then holds the plain secret integers. *secret receives the hex of that secret part.
bytes
unprotected_ed25519(std::string *secret)
{
    bytes     sec = fixture("gpg/ed25519-sec.gpg");
    MemSource src(sec);
    KeyPkt    key;
    EXPECT_EQ(stream_parse_key(&src.src, &key.pkt), VYK_SUCCESS);
    // The secret integers must be decrypted before the usage is changed, since the protection
    // settings describe how the stored bytes are to be read.
    EXPECT_EQ(decrypt_secret_key(&key.pkt, "password"), VYK_SUCCESS);
    key.pkt.sec_protection.s2k.usage = PGP_S2KU_NONE;
    // With the usage set to none there is no password to pass; the call rebuilds sec_data as plain
    // bytes, which are then reported to the caller and written out as part of the packet.
    EXPECT_EQ(encrypt_secret_key(&key.pkt, NULL, NULL), VYK_SUCCESS);
    *secret = to_hex(key.pkt.sec_data, key.pkt.sec_len);
    MemDest dst;
    EXPECT_TRUE(stream_write_key(&key.pkt, &dst.dst));
    return dst.get();
}

} // namespace

// Covers the edges of the interface: no input at all, flag bits that are not accepted, and NULL
// for each required pointer.
TEST(PacketDump, EmptyInputAndBadFlags)
{
    // an empty input: one line in text, NOT_ENOUGH_DATA in JSON
    pgp_source_t src;
    ASSERT_EQ(init_mem_src(&src, NULL, 0, false), VYK_SUCCESS);
    MemDest        dst;
    vyk_dump_ctx_t ctx = {};
    EXPECT_EQ(stream_dump_packets(&ctx, &src, &dst.dst), VYK_SUCCESS);
    bytes out = dst.get();
    EXPECT_EQ(std::string(out.begin(), out.end()), ":empty input\n");
    src_close(&src);
    // The source is set up again so that the JSON dump starts from a fresh one and not from the
    // source the text dump has already read.
    ASSERT_EQ(init_mem_src(&src, NULL, 0, false), VYK_SUCCESS);
    json_object *jso = NULL;
    EXPECT_EQ(stream_dump_packets_json(&ctx, &src, &jso), VYK_ERROR_NOT_ENOUGH_DATA);
    EXPECT_EQ(jso, nullptr);
    src_close(&src);

    bytes key = fixture("gpg/ed25519-pub.gpg");
    // Each of these bits is refused before anything is dumped, so the output stays empty even
    // though the key itself is good.
    for (uint32_t flags : {8u, 32u, 0x80000000u}) {
        SCOPED_TRACE(flags);
        DumpOut text = dump_text(key, flags);
        EXPECT_EQ(text.ret, VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(text.text, "");
        EXPECT_EQ(dump_json(key, flags).ret, VYK_ERROR_BAD_PARAMETERS);
    }
    vyk_input_t input = NULL;
    ASSERT_EQ(vyk_input_from_memory(&input, key.data(), key.size(), false), VYK_SUCCESS);
    char *json = NULL;
    EXPECT_EQ(vyk_dump_packets_to_json(NULL, 0, &json), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_dump_packets_to_json(input, 0, NULL), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_dump_packets_to_output(input, NULL, 0), VYK_ERROR_NULL_POINTER);
    vyk_input_destroy(input);
}

// The text form is checked on the public key file and the JSON form on the secret one. Both are
// compared with the same gpg records, so the identifiers must come out equal for either kind of
// key packet.
TEST(PacketDump, KeyIdentifiersMatchGpg)
{
    // key IDs, fingerprints and grips of every key packet, as gpg lists them
    for (const char *name : {"rsa", "dsa-elg", "p256", "p521", "bp384", "k256", "ed25519"}) {
        SCOPED_TRACE(name);
        DumpOut text = dump_text(fixture(std::string("gpg/") + name + "-pub.gpg"), VYK_DUMP_GRIPS);
        ASSERT_EQ(text.ret, VYK_SUCCESS);
        DumpOut json = dump_json(fixture(std::string("gpg/") + name + "-sec.gpg"), VYK_DUMP_GRIPS);
        ASSERT_EQ(json.ret, VYK_SUCCESS);
        Json doc(json.text);
        ASSERT_TRUE(doc.obj);
        std::vector<std::string> fprs, grips;
        for (size_t i = 0; i < json_object_array_length(doc.obj); i++) {
            json_object *pkt = json_object_array_get_idx(doc.obj, i);
            // Only key packets carry a grip; user IDs and signatures are passed over. The order of
            // packets is kept, because the records below are matched by position.
            if (has_field(pkt, "grip")) {
                fprs.push_back(str_field(pkt, "fingerprint"));
                grips.push_back(str_field(pkt, "grip"));
                // A version 4 fingerprint has 40 hex digits and the key ID is its last 16, hence
                // the start at digit 24.
                EXPECT_EQ(str_field(pkt, "keyid"), fprs.back().substr(24));
            }
        }
        size_t nfpr = 0, ngrp = 0;
        for (const auto &rec : gpg_colon_records(name)) {
            // The value is the tenth colon field; records that are too short give an empty string
            // instead of an access past the end.
            std::string val = rec.size() > 9 ? rec[9] : "";
            for (char &c : val) {
                // gpg prints upper-case digits and the dump lower-case ones. The cast matters
                // because tolower is undefined for negative values.
                c = (char) tolower((unsigned char) c);
            }
            if (rec[0] == "fpr") {
                // Stops the test before the index could run past the collected fingerprints,
                // should the dump have found fewer keys than gpg.
                ASSERT_LT(nfpr, fprs.size());
                EXPECT_EQ(fprs[nfpr], val);
                EXPECT_TRUE(has_line(text.text, "    fingerprint: 0x" + val));
                EXPECT_TRUE(has_line(text.text, "    keyid: 0x" + val.substr(24)));
                nfpr++;
            } else if (rec[0] == "grp") {
                ASSERT_LT(ngrp, grips.size());
                EXPECT_EQ(grips[ngrp], val);
                EXPECT_TRUE(has_line(text.text, "    grip: 0x" + val));
                ngrp++;
            }
        }
        // The loop shows that every gpg record has its packet; equal counts show that the dump has
        // no key packets beyond those.
        EXPECT_EQ(nfpr, fprs.size());
        EXPECT_EQ(ngrp, grips.size());
    }
}

TEST(PacketDump, SignatureLines)
{
    // key flags 0x03 and 0; an empty unhashed area prints "none"
    bytes   flags3 = v4_signature({0x02, 0x1b, 0x03}, {});
    // In the area 02 1b 03 the length 2 covers the type 0x1b (key flags) and one value byte. The
    // value 0x03 has the bits 1 (certify) and 2 (sign) set, which gives the two names expected
    // below.
    DumpOut text = dump_text(flags3);
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(has_line(text.text, "        key flags: 0x03 ( certify sign )")) << text.text;
    EXPECT_TRUE(contains(text.text, "    unhashed subpackets:\n        none\n")) << text.text;
    EXPECT_TRUE(has_line(text.text, "    lbits: 0xabcd"));
    EXPECT_TRUE(has_line(text.text, "        rsa s: 8 bits"));
    // The unhashed area holds type 0x17 with the value 0x81: the high bit 0x80 is no-modify, and
    // the 0x01 beside it must not disturb the result.
    text = dump_text(v4_signature({0x02, 0x1b, 0x00}, {0x02, 0x17, 0x81}));
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(has_line(text.text, "        key flags: 0x00 ( none)")) << text.text;
    // key server preferences: the no-modify bit, whatever else is set
    EXPECT_TRUE(has_line(text.text, "        no-modify: 1")) << text.text;

    DumpOut json = dump_json(v4_signature({0x02, 0x1b, 0x03}, {}), VYK_DUMP_MPI);
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    Json doc(json.text);
    json_object *sig = json_object_array_get_idx(doc.obj, 0);
    // Here the unhashed area is empty, so the first entry can only be the hashed key flags
    // subpacket.
    json_object *sub = json_object_array_get_idx(field(sig, "subpackets"), 0);
    EXPECT_EQ(json_object_get_int(field(sub, "flags")), 3);
    // json-c's default form puts a space inside the brackets and after the comma, so the expected
    // string depends on that formatting too.
    EXPECT_STREQ(json_object_to_json_string(field(sub, "flags.str")), "[ \"certify\", \"sign\" ]");
    EXPECT_EQ(str_field(field(sig, "material"), "s.raw"), "ff");
    EXPECT_EQ(json_object_get_int(field(field(sig, "material"), "s.bits")), 8);
    EXPECT_EQ(str_field(sig, "type.str"), "Positive User ID certification");
}

// Runs one message with and without VYK_DUMP_PACKETS in both forms. The flag decides whether the
// literal body inside the compressed packet is read, and with it whether the marker that follows
// inside is reached.
TEST(PacketDump, LiteralDataIsCountedNotShown)
{
    bytes lit = literal("file.txt", 100000);
    // a literal packet at the top is counted; inside compressed data only with the packet
    // contents asked for: otherwise the dump stops at its header, so that a small compressed
    // packet does not cost the decompression of its whole body
    DumpOut top = dump_text(lit);
    ASSERT_EQ(top.ret, VYK_SUCCESS) << top.text;
    EXPECT_TRUE(has_line(top.text, "    data bytes: 100000")) << top.text;
    for (uint32_t flags : {0u, (uint32_t) VYK_DUMP_PACKETS}) {
        SCOPED_TRACE(flags);
        // a packet after the literal, reached only when the literal's body is read
        bytes   marker = packet(PGP_PKT_MARKER, {'P', 'G', 'P'});
        // The marker appears twice: after the literal inside the compressed data, and again after
        // the compressed packet. The first is reached only by reading the literal to its end, the
        // second must be dumped in both runs.
        bytes   msg = cat({zlib_packet(cat({lit, marker})), marker});
        DumpOut text = dump_text(msg, flags);
        ASSERT_EQ(text.ret, VYK_SUCCESS) << text.text;
        // one level deeper than the compressed packet, offsets counted in the decompressed data
        EXPECT_TRUE(has_line(text.text, "    compression algorithm: 2 (ZLib)")) << text.text;
        // The header is the tag byte 0xc0 | 11 = 0xcb and a five-byte length. For 100014 that is
        // ff 00 01 86 ae, taken here from the packet itself.
        EXPECT_TRUE(has_line(text.text, "    :off 0: packet header 0xcb" + to_hex(&lit[1], 5) +
                                          " (tag 11, len 100014)"))
          << text.text;
        EXPECT_TRUE(has_line(text.text, "        filename: file.txt (len 8)"));
        // The expected counts are numbers, so the found line is turned into 1 or 0: it must be
        // there with the flag and absent without it, and the two lines after this one the other
        // way round.
        EXPECT_EQ(flags ? 1u : 0u, (size_t) has_line(text.text, "        data bytes: 100000")) << text.text;
        EXPECT_EQ(flags ? 0u : 1u, (size_t) has_line(text.text, "        data bytes: not read (inside compressed data)"));
        EXPECT_EQ(flags ? 0u : 1u, (size_t) has_line(text.text, "    (the rest of the compressed data is not decompressed)"));
        // the packet after the compressed one is dumped either way
        EXPECT_TRUE(contains(text.text, "(tag 10, len 3)")) << text.text;
        if (!flags) {
            // Bounds the whole text, so that a dump which printed the 100000 bytes in some other
            // form would be noticed.
            EXPECT_LT(text.text.size(), 2000u);
        }

        DumpOut json = dump_json(msg, flags);
        ASSERT_EQ(json.ret, VYK_SUCCESS);
        Json         doc(json.text);
        json_object *zpkt = json_object_array_get_idx(doc.obj, 0);
        json_object *inner = json_object_array_get_idx(field(zpkt, "contents"), 0);
        if (flags) {
            EXPECT_EQ(json_object_get_int64(field(inner, "datalen")), 100000);
            // The literal and the marker behind it; without the flag the list ends after the
            // literal.
            EXPECT_EQ(json_object_array_length(field(zpkt, "contents")), 2u);
        } else {
            EXPECT_TRUE(json_object_get_boolean(field(inner, "data not read")));
            EXPECT_TRUE(json_object_get_boolean(field(zpkt, "rest not decompressed")));
            EXPECT_EQ(json_object_array_length(field(zpkt, "contents")), 1u);
        }
        EXPECT_EQ(json_object_get_int64(field(field(inner, "header"), "offset")), 0);
        EXPECT_EQ(str_field(inner, "filename"), "file.txt");
        // The top level holds the compressed packet and the outer marker in both runs, so stopping
        // early inside does not lose the place in the outer stream.
        EXPECT_EQ(json_object_array_length(doc.obj), 2u);
    }
}

TEST(PacketDump, RawContentsAreCut)
{
    // A body of 5000 bytes needs a two-byte length, which makes the header 3 bytes long; this is
    // why the contents start at offset 3 below.
    bytes attr = packet(PGP_PKT_USER_ATTR, pattern(5000));
    DumpOut text = dump_text(attr, VYK_DUMP_PACKETS);
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(has_line(text.text, ":off 3: packet contents (first 1024 bytes)")) << text.text;
    // The full size is still reported although just the start of the contents is shown.
    EXPECT_TRUE(has_line(text.text, "    id: (5000 bytes of data)"));
    // Rows hold 16 bytes, so the row at 1008 covers the bytes up to 1023 and is the last one; a
    // row at 1024 would be past the cut.
    EXPECT_TRUE(contains(text.text, "01008 | "));
    EXPECT_FALSE(contains(text.text, "01024 | "));
    DumpOut json = dump_json(attr, VYK_DUMP_PACKETS);
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    Json doc(json.text);
    // JSON has its own, larger limit: 4096 hex digits are 2048 bytes, against 1024 in the text
    // form.
    EXPECT_EQ(str_field(json_object_array_get_idx(doc.obj, 0), "raw").size(), 4096u);
}

// Mend: the secret part of a secret key packet stays out of raw dumps unless asked for, and
// JSON keeps it out of json-c's buffers.
TEST(PacketDump, SecretKeyBytesRedacted)
{
    std::string secret;
    bytes       key = unprotected_ed25519(&secret);
    // Guarantees at least 32 secret bytes, so the probe, which takes the digits from 8 to 31, lies
    // wholly inside the secret part. Too short a probe might turn up elsewhere by chance.
    ASSERT_GE(secret.size(), 64u);
    std::string probe = secret.substr(8, 24); // a run of the plain secret scalar

    DumpOut text = dump_text(key, VYK_DUMP_PACKETS | VYK_DUMP_MPI);
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    // The rows are joined before the search, since a plain search in the text would miss a run
    // that is broken by spaces or by the end of a row.
    EXPECT_FALSE(contains(hexdump_hex(text.text), probe)) << text.text;
    EXPECT_TRUE(has_line(text.text, "(secret key data not shown)"));
    EXPECT_TRUE(has_line(text.text, "        cleartext secret key data: " +
                                      std::to_string(secret.size() / 2) + " bytes"));
    DumpOut json = dump_json(key, VYK_DUMP_PACKETS | VYK_DUMP_MPI);
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    EXPECT_FALSE(contains(json.text, probe));
    // JSON counts one byte more as withheld than the length of the secret part: for a part of 36
    // bytes it would say 37.
    EXPECT_TRUE(contains(json.text, "\"raw.redacted\":" + std::to_string(secret.size() / 2 + 1)));

    // asked for explicitly: shown
    text = dump_text(key, VYK_DUMP_PACKETS | VYK_DUMP_SECRETS);
    // The whole secret part is expected here, not just the probe, so nothing of it may be cut.
    EXPECT_TRUE(contains(hexdump_hex(text.text), secret));
    EXPECT_FALSE(contains(text.text, "not shown"));
    json = dump_json(key, VYK_DUMP_PACKETS | VYK_DUMP_SECRETS);
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    EXPECT_TRUE(contains(json.text, secret)) << json.text;

    // ...but never through json-c: the document holds a placeholder until it is rendered
    MemSource      src(key);
    // Holds the secret values while the document holds placeholders. It must stay alive from the
    // dump until render() has put the two together.
    json_secrets   secrets;
    vyk_dump_ctx_t ctx = {};
    ctx.dump_packets = ctx.dump_secrets = true;
    ctx.secrets = &secrets;
    json_object *jso = NULL;
    ASSERT_EQ(stream_dump_packets_json(&ctx, &src.src, &jso), VYK_SUCCESS);
    // Rendering with json-c alone shows exactly what the document contains, and the probe must not
    // be in it.
    std::string inside = json_object_to_json_string(jso);
    EXPECT_FALSE(contains(inside, probe));
    // Only this step joins the secrets with the document, so it has to come before the document is
    // released. The result is a separate buffer, released on its own.
    char *rendered = secrets.render(jso);
    ASSERT_TRUE(rendered);
    EXPECT_TRUE(contains(rendered, secret));
    vyk_buffer_destroy(rendered);
    json_object_put(jso);
}

// Mend: compressed packets nested past 32 levels end the dump with a clear message.
TEST(PacketDump, NestingDepthLimited)
{
    bytes data = userid("inner");
    // Wraps the user ID from the inside out, up to the highest depth still accepted. This first
    // part shows that the limit itself passes; one more layer below must fail.
    for (int i = 0; i < PGP_DUMP_MAX_DEPTH; i++) {
        data = zlib_packet(data);
    }
    DumpOut text = dump_text(data);
    EXPECT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(contains(text.text, "id: inner"));
    EXPECT_EQ(dump_json(data).ret, VYK_SUCCESS);

    data = zlib_packet(data);
    // The message goes both to the log and into the dump's output, so stderr is captured to check
    // the first and to keep it off the test's own output.
    testing::internal::CaptureStderr();
    text = dump_text(data);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.ret, VYK_ERROR_BAD_FORMAT);
    EXPECT_TRUE(contains(log, "too deep packet nesting"));
    EXPECT_TRUE(contains(text.text, "too deep packet nesting"));
    EXPECT_FALSE(contains(text.text, "id: inner"));
    EXPECT_EQ(dump_json(data).ret, VYK_ERROR_BAD_FORMAT);
}

// Mend: untrusted texts cannot forge lines or send terminal controls; JSON stays valid.
TEST(PacketDump, UntrustedTextEscaped)
{
    // Controls, DEL and the backslash are escaped in the text, while valid UTF-8 such as the u
    // umlaut passes unchanged. Escaping the backslash keeps a typed "\x0a" distinct from a real
    // newline. The bytes c0 af are an overlong form of "/", hence not valid UTF-8, and are treated
    // like ff and fe.
    struct {
        std::string uid;
        std::string line; // the text line
        bool        hex;  // JSON holds hex
    } cases[] = {
      {"Eve\n:off 0: packet header 0x00", "    id: Eve\\x0a:off 0: packet header 0x00", false},
      {"\x1b[31mred\x7f", "    id: \\x1b[31mred\\x7f", false},
      {"back\\slash", "    id: back\\x5cslash", false},
      {"J\xc3\xbcrgen", "    id: J\xc3\xbcrgen", false},
      {"bad\xff\xfe utf8", "    id: bad\\xff\\xfe utf8", true},
      {"over\xc0\xaflong", "    id: over\\xc0\\xaflong", true},
      {std::string("nul\0byte", 8), "    id: nul\\x00byte", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        bytes   data = userid(c.uid);
        DumpOut text = dump_text(data);
        ASSERT_EQ(text.ret, VYK_SUCCESS);
        EXPECT_TRUE(has_line(text.text, c.line)) << text.text;
        // Header line, packet name and ID. A newline that got through from the user ID would make
        // a fourth line, as the forged header in the first case attempts.
        EXPECT_EQ(lines_of(text.text).size(), 3u);
        DumpOut json = dump_json(data);
        ASSERT_EQ(json.ret, VYK_SUCCESS);
        Json doc(json.text);
        ASSERT_TRUE(doc.obj) << json.text;
        json_object *pkt = json_object_array_get_idx(doc.obj, 0);
        if (c.hex) {
            // JSON strings must be valid UTF-8, so other bytes are given as hex, and userid.hex
            // tells the reader that the value is not the text itself.
            EXPECT_EQ(str_field(pkt, "userid"), to_hex((const uint8_t *) c.uid.data(), c.uid.size()));
            EXPECT_TRUE(json_object_get_boolean(field(pkt, "userid.hex")));
        } else {
            // In JSON the exact bytes come back after parsing, controls and the zero byte
            // included; the visible \x escapes belong to the text form alone.
            EXPECT_EQ(str_field(pkt, "userid"), c.uid);
            EXPECT_FALSE(has_field(pkt, "userid.hex"));
        }
    }
    // file names of literal data, and URIs of signatures
    bytes sig = v4_signature({0x0b, 0x1a, 'h', 't', 't', 'p', ':', '/', '/', 0x0d, 0x0a, 'x'}, {});
    DumpOut text = dump_text(sig);
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(has_line(text.text, "        policy URI: http://\\x0d\\x0ax")) << text.text;
}

// Mend: encrypted data packets of definite length are skipped however big they are.
TEST(PacketDump, BigEncryptedPacketsStreamed)
{
    for (int tag : {PGP_PKT_SE_DATA, PGP_PKT_SE_IP_DATA}) {
        SCOPED_TRACE(tag);
        bytes body = pattern(2200059, 5);
        // The integrity-protected packet starts with its version, which must be 1; for the other
        // tag this is simply the first byte of the data.
        body[0] = 1;
        bytes   data = cat({packet(tag, body), userid("after")});
        DumpOut text = dump_text(data);
        EXPECT_EQ(text.ret, VYK_SUCCESS) << text.text;
        EXPECT_TRUE(contains(text.text, "(tag " + std::to_string(tag) + ", len 2200059)"));
        // The header takes one tag byte and a five-byte length, so the next packet starts at
        // 2200059 + 6 = 2200065. Finding it there shows that exactly the whole body was skipped.
        EXPECT_TRUE(has_line(text.text, ":off 2200065: packet header 0xcd05 (tag 13, len 5)"));
        EXPECT_TRUE(has_line(text.text, "    id: after"));
        DumpOut json = dump_json(data);
        ASSERT_EQ(json.ret, VYK_SUCCESS);
        Json doc(json.text);
        EXPECT_EQ(json_object_array_length(doc.obj), 2u);
    }
}

// Mend: GnuPG's secret-key stubs are described; identifiers that cannot be computed are null.
TEST(PacketDump, UnusualKeysDescribed)
{
    DumpOut text = dump_text(fixture("dump/ed25519-subkeys-stub.gpg"));
    ASSERT_EQ(text.ret, VYK_SUCCESS) << text.text;
    EXPECT_TRUE(has_line(text.text, "        s2k specifier: 101"));
    EXPECT_TRUE(has_line(text.text, "        gnu extension: 1 (gnu-dummy)"));
    EXPECT_TRUE(has_line(text.text, "    keyid: 0x22711b3d7aed17a9"));
    // The primary key and both subkeys are read, so a stub does not end the dump early.
    EXPECT_EQ(count_of(text.text, "Secret subkey packet"), 2u);
    DumpOut json = dump_json(fixture("dump/ed25519-subkeys-stub.gpg"));
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    Json         doc(json.text);
    json_object *s2k = field(field(json_object_array_get_idx(doc.obj, 0), "material"), "s2k");
    EXPECT_EQ(json_object_get_int(field(s2k, "specifier")), 101);
    EXPECT_EQ(str_field(s2k, "gnu extension.str"), "gnu-dummy");

    // a version 3 DSA key has no key ID: "failed to calculate" / null, and the dump goes on
    bytes v3dsa = packet(PGP_PKT_PUBLIC_KEY, {0x03, 0x5f, 0, 0, 0, 0, 0, 0x11, 0x00, 0x01, 0x01,
                                              0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01});
    // The key body is version 3, a 4-byte time, 2 bytes of validity days, algorithm 0x11 (DSA) and
    // four MPIs of one bit each. The user ID after it shows that the failed calculation does not
    // stop the dump.
    bytes data = cat({v3dsa, userid("next")});
    text = dump_text(data, VYK_DUMP_GRIPS);
    ASSERT_EQ(text.ret, VYK_SUCCESS) << text.text;
    EXPECT_TRUE(has_line(text.text, "    keyid: failed to calculate"));
    EXPECT_TRUE(has_line(text.text, "    id: next"));
    json = dump_json(data, VYK_DUMP_GRIPS);
    ASSERT_EQ(json.ret, VYK_SUCCESS) << json.text;
    Json doc2(json.text);
    json_object *key = json_object_array_get_idx(doc2.obj, 0);
    // Present but null: has_field() sees the member while field() gives NULL. Checking the latter
    // alone would also pass if the member were left out.
    EXPECT_TRUE(has_field(key, "keyid"));
    EXPECT_EQ(field(key, "keyid"), nullptr);
    EXPECT_EQ(field(key, "fingerprint"), nullptr);
    EXPECT_EQ(json_object_array_length(doc2.obj), 2u);
}

// Mend: times in UTC whatever the local zone; every armored block of the input is dumped.
TEST(PacketDump, UtcTimesAndSeveralArmors)
{
    const char *oldtz = getenv("TZ");
    // Copied because the pointer from getenv need not stay valid once setenv changes the variable.
    std::string saved = oldtz ? oldtz : "";
    // In this notation the sign is reversed, so XYZ-9 is nine hours ahead of UTC. A dump in local
    // time would show 07:30:05 on Monday, December 21 instead of the time expected below.
    setenv("TZ", "XYZ-9", 1);
    tzset();
    DumpOut text = dump_text(fixture("gpg/ed25519-pub.gpg"));
    // The zone is put back before the first ASSERT, which could leave the test early and pass the
    // changed zone on to later tests. A variable that was not set is removed again, not left
    // empty.
    if (oldtz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(has_line(text.text, "    creation time: 1797805805 (Sun Dec 20 22:30:05 2026)"))
      << text.text;

    bytes two = cat({fixture("armor/ed25519-pub.asc"), fixture("armor/detached.asc")});
    text = dump_text(two);
    ASSERT_EQ(text.ret, VYK_SUCCESS) << text.text;
    EXPECT_EQ(count_of(text.text, ":armored input\n"), 2u);
    EXPECT_TRUE(has_line(text.text, "    type: 0 (Signature of a binary document)"));
    DumpOut json = dump_json(two);
    ASSERT_EQ(json.ret, VYK_SUCCESS);
    Json doc(json.text);
    size_t keypkts = 0;
    // Packets from both armored blocks land in one flat array. Key packets are counted by their
    // keyid member, with each true adding 1.
    for (size_t i = 0; i < json_object_array_length(doc.obj); i++) {
        keypkts += has_field(json_object_array_get_idx(doc.obj, i), "keyid");
    }
    EXPECT_EQ(keypkts, 3u);
    // The last entry comes from the second block, so its type 0 shows that the dump went on past
    // the end of the first.
    json_object *last = json_object_array_get_idx(doc.obj, json_object_array_length(doc.obj) - 1);
    EXPECT_EQ(json_object_get_int(field(last, "type")), 0);
}

TEST(PacketDump, CleartextSignedMessage)
{
    DumpOut text = dump_text(fixture("armor/clearsigned.asc"));
    ASSERT_EQ(text.ret, VYK_SUCCESS);
    std::vector<std::string> lines = lines_of(text.text);
    // Guards the fixed indexes below, which would otherwise read past the end of a short dump.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], ":cleartext signed data");
    EXPECT_EQ(lines[1], ":armored input");
    // With the start position 0, rfind matches only at the beginning, so this is a prefix check.
    // The length bytes that follow are left open.
    EXPECT_EQ(lines[2].rfind(":off 0: packet header 0x", 0), 0u);
    EXPECT_EQ(lines[3], "Signature packet");
    EXPECT_EQ(dump_json(fixture("armor/clearsigned.asc")).ret, VYK_SUCCESS);

    std::string broken = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\ntext\n";
    // The message has text but no signature block. The line announcing the cleartext is written
    // before the end is reached, so it stays in the output of the failed call.
    text = dump_text(bytes(broken.begin(), broken.end()));
    EXPECT_EQ(text.ret, VYK_ERROR_BAD_FORMAT);
    EXPECT_EQ(text.text, ":cleartext signed data\n");
}

// Every prefix of the fixtures dumps to success or an error code, never a crash; the text of
// what was dumped before the damage stays in the output.
TEST(PacketDump, EveryPrefixOfFixtures)
{
    const char *files[] = {"gpg/rsa-sec.gpg", "gpg/dsa-elg-pub.gpg", "gpg/ed25519-sec.gpg",
                           "gpg/p256-enc.gpg", "gpg/ed25519-signed.gpg", "gpg/rsa-detached.sig",
                           "armor/clearsigned.asc", "armor/ed25519-pub.asc",
                           "sesskey/skesk-v4-enckey.gpg", "sesskey/onepass-two.gpg",
                           "dump/ed25519-subkeys-stub.gpg"};
    // Captured once around all the loops, because thousands of expected failures would otherwise
    // fill the test's output with log lines.
    testing::internal::CaptureStderr();
    for (const char *name : files) {
        SCOPED_TRACE(name);
        bytes   data = fixture(name);
        DumpOut full = dump_text(data, VYK_DUMP_PACKETS | VYK_DUMP_GRIPS | VYK_DUMP_MPI);
        EXPECT_EQ(full.ret, VYK_SUCCESS);
        // Length 0 is left to the empty input test, and the full length has just been dumped above
        // as the reference.
        for (size_t len = 1; len < data.size(); len++) {
            bytes   prefix(data.begin(), data.begin() + len);
            DumpOut text = dump_text(prefix, VYK_DUMP_PACKETS | VYK_DUMP_GRIPS | VYK_DUMP_MPI);
            DumpOut json = dump_json(prefix, VYK_DUMP_PACKETS | VYK_DUMP_GRIPS);
            if (text.ret) {
                // A prefix that fails in one form must fail in the other too. JSON is all or
                // nothing, while the text form keeps its beginning.
                EXPECT_TRUE(json.ret) << len;
                EXPECT_TRUE(json.text.empty());
                // what was dumped before the damage is kept, lines as in the full dump
                std::vector<std::string> got = lines_of(text.text), all = lines_of(full.text);
                size_t                   same = 0;
                // Counts the lines at the start that agree with the full dump. The last lines may
                // differ, since the failure can cut a packet's description short.
                while (same < got.size() && same < all.size() && got[same] == all[same]) {
                    same++;
                }
                // For shorter prefixes no common line is demanded; the damage may come before the
                // first line is complete.
                if (len > 300) {
                    EXPECT_GT(same, 0u) << len;
                }
            } else {
                EXPECT_FALSE(json.ret) << len;
                Json doc(json.text);
                EXPECT_TRUE(doc.obj) << len;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// Damaged bytes anywhere (headers, lengths, MPIs, subpackets, compressed streams) give a result
// code, the same for both forms, and never a crash.
TEST(PacketDump, DamagedBytesOfFixtures)
{
    const char *files[] = {"gpg/ed25519-sec.gpg", "gpg/rsa-signed.gpg", "gpg/p256-enc.gpg",
                           "sesskey/skesk-v4-enckey.gpg", "dump/ed25519-subkeys-stub.gpg"};
    testing::internal::CaptureStderr();
    for (const char *name : files) {
        SCOPED_TRACE(name);
        bytes data = fixture(name);
        for (size_t pos = 0; pos < data.size(); pos++) {
            // All bits clear, all bits set, and one bit flipped. In a packet header the flip
            // changes the format: 0xcb becomes 0x8b, which is an old-format header and has its
            // length coded differently.
            for (uint8_t val : {(uint8_t) 0x00, (uint8_t) 0xff, (uint8_t)(data[pos] ^ 0x40)}) {
                // A fresh copy each time, so that at most one byte differs from the fixture and a
                // failure points to a single position.
                bytes damaged = data;
                damaged[pos] = val;
                DumpOut text = dump_text(damaged, VYK_DUMP_PACKETS | VYK_DUMP_GRIPS | VYK_DUMP_MPI);
                DumpOut json = dump_json(damaged, VYK_DUMP_PACKETS | VYK_DUMP_GRIPS);
                // Success is compared with success, not one error code with another; the two forms
                // may report different errors for the same damage.
                EXPECT_EQ(text.ret == VYK_SUCCESS, json.ret == VYK_SUCCESS) << pos;
                if (!json.ret) {
                    Json doc(json.text);
                    EXPECT_TRUE(doc.obj) << pos;
                }
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(PacketDump, FailedDumpKeepsTextInOutput)
{
    bytes pub = fixture("gpg/rsa-pub.gpg");
    // Dropping the last 40 bytes cuts into the end of the key, so the packets before it can still
    // be dumped in full.
    bytes damaged(pub.begin(), pub.begin() + pub.size() - 40);
    testing::internal::CaptureStderr();
    DumpOut text = dump_text(damaged);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.ret, VYK_SUCCESS);
    EXPECT_TRUE(contains(text.text, "Public key packet"));
    EXPECT_TRUE(contains(text.text, "UserID packet"));
    EXPECT_TRUE(contains(log, "failed to process packet"));

    // a file output of a failed dump is removed, a successful one kept
    TempDir dir;
    for (bool ok : {false, true}) {
        std::string  path = dir.file(ok ? "ok.txt" : "bad.txt");
        vyk_input_t  input = NULL;
        vyk_output_t output = NULL;
        // Both vectors have the same type, so this binds to one of them without making a copy.
        const bytes &data = ok ? pub : damaged;
        ASSERT_EQ(vyk_input_from_memory(&input, data.data(), data.size(), false), VYK_SUCCESS);
        ASSERT_EQ(vyk_output_to_path(&output, path.c_str()), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vyk_dump_packets_to_output(input, output, 0) == VYK_SUCCESS, ok);
        testing::internal::GetCapturedStderr();
        // The file is checked only after the output has been destroyed, the point by which a
        // failed output must be gone and a good one complete.
        vyk_output_destroy(output);
        vyk_input_destroy(input);
        EXPECT_EQ(vyk_file_exists(path.c_str()), ok);
    }
}

// Checks that the indentation is written at the start of a line, using the level in force at that
// moment, and that the level can be raised, lowered and set between writes.
TEST(IndentDest, LevelsAndLineStarts)
{
    MemDest    mem;
    pgp_dest_t dst;
    ASSERT_EQ(init_indent_dest(&dst, &mem.dst), VYK_SUCCESS);
    dst_write(&dst, "a\n", 2);
    indent_dest_increase(&dst);
    dst_write(&dst, "b", 1);
    // The level rises in the middle of a line. The "c" that follows still joins "b" without new
    // spaces, giving "    bc"; the higher level shows from the next line on.
    indent_dest_increase(&dst);
    // The empty line is indented like the others, so the expected output has a line of eight
    // spaces.
    dst_write(&dst, "c\nd\n\n", 5);
    indent_dest_decrease(&dst);
    indent_dest_decrease(&dst);
    // One decrease more than there were increases: the level stays at 0, and "e" is written
    // without indentation.
    indent_dest_decrease(&dst);
    dst_write(&dst, "e\n", 2);
    // Sets the level outright, whatever it was before, so "f" gets four spaces.
    indent_dest_set(&dst, 1);
    dst_write(&dst, "f\n", 2);
    // Closing the indenting destination leaves the memory destination beneath it usable; its
    // contents are read right after.
    dst_close(&dst, false);
    bytes out = mem.get();
    EXPECT_EQ(std::string(out.begin(), out.end()), "a\n    bc\n        d\n        \ne\n    f\n");
}

// ASCII armor: encoder layout, decoder leniency and errors, detection, exported functions and
// interoperability with GnuPG.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test-utils.h"
#include "vyk/vyk.h"
#include "ffi/ffi-types.h"
#include "packet/armor.h"
#include "packet/stream.h"
#include "peer.h"

namespace {

typedef std::vector<uint8_t> bytes;

// The generator is seeded explicitly and its sequence is fixed by the C++ standard, so each run
// sees the same data. Calling it again with the same length and seed gives equal bytes, which some
// tests use in place of keeping a copy.
bytes
random_bytes(size_t len, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    bytes        res(len);
    for (auto &b : res) {
        b = (uint8_t) gen();
    }
    return res;
}

std::string
str(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Copies the contents out, because the memory belongs to the destination and goes away when it is
// closed. A destination without memory gives an empty vector.
bytes
mem_dest_bytes(pgp_dest_t *dst)
{
    const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(dst);
    return mem ? bytes(mem, mem + dst->writeb) : bytes();
}

// Armors data through the destination layer; chunk 0 writes it in one call, otherwise in pieces
// of chunk bytes straight to the layer (bypassing the write cache).
std::string
armor(const bytes &data, pgp_armored_msg_t type = PGP_ARMORED_MESSAGE, size_t chunk = 0)
{
    pgp_dest_t mem, arm;
    EXPECT_EQ(init_mem_dest(&mem, NULL, 0), VYK_SUCCESS);
    EXPECT_EQ(init_armored_dst(&arm, &mem, type), VYK_SUCCESS);
    if (!chunk) {
        dst_write(&arm, data.data(), data.size());
    } else {
        // Without the cache each piece reaches the encoder as its own call, so it has to carry
        // incomplete groups and the position in the line from one call to the next.
        arm.no_cache = true;
        for (size_t pos = 0; pos < data.size(); pos += chunk) {
            dst_write(&arm, data.data() + pos, std::min(chunk, data.size() - pos));
        }
    }
    // The armor layer is finished and closed before mem is read, since padding, checksum and
    // trailer can only be written once the end of the data is known. mem stays open until its
    // contents have been copied, because arm writes into it.
    EXPECT_EQ(dst_finish(&arm), VYK_SUCCESS);
    dst_close(&arm, false);
    std::string res = str(mem_dest_bytes(&mem));
    dst_close(&mem, true);
    return res;
}

// Result of one decoding run. The data is filled in after a failure too and then holds whatever
// had been written up to that point, so callers look at ret first.
struct dearmored {
    vyk_result_t ret;
    bytes        data;
    std::string  log;
};

dearmored
dearmor(const std::string &text)
{
    dearmored  res;
    pgp_source_t src;
    pgp_dest_t   dst;
    EXPECT_EQ(init_mem_src(&src, text.data(), text.size(), false), VYK_SUCCESS);
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    // Only the decoding call runs under the capture, so the log holds its messages and nothing
    // from the setup or from closing.
    testing::internal::CaptureStderr();
    res.ret = pgp_dearmor_source(&src, &dst);
    res.log = testing::internal::GetCapturedStderr();
    res.data = mem_dest_bytes(&dst);
    dst_close(&dst, true);
    src_close(&src);
    return res;
}

std::string
replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search continues behind the inserted text, which allows the replacement to contain the
    // searched text. Turning "A" into " A\t" would otherwise find the same "A" again and never
    // finish.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

// The exact opening the writer produces: the BEGIN line, one version line and the empty line that
// ends the headers, each with CR LF.
std::string
header_lines(const char *text)
{
    return std::string("-----BEGIN PGP ") + text + "-----\r\nVersion: vyk " +
           vyk_version_string_full() + "\r\n\r\n";
}

// An empty line is kept as an empty string, so positions are fixed for the writer's output: 0 is
// the BEGIN line, 1 the version, 2 the empty line and 3 the first line of data.
std::vector<std::string>
split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t                   pos = 0, eol;
    while ((eol = text.find("\r\n", pos)) != std::string::npos) {
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    // After the last CR LF the position must be the end of the text; anything left over would be a
    // line without its ending, which the loop does not return.
    EXPECT_EQ(pos, text.size()) << "text must end with CR LF";
    return lines;
}

} // namespace

TEST(ArmorWriter, EmptyInputGivesChecksumOfInitialValue)
{
    // Without data the CRC-24 keeps its starting value 0xB704CE, and those three bytes are "twTO"
    // in base64. There is no data line at all, so the checksum follows directly after the empty
    // line.
    EXPECT_EQ(armor({}), header_lines("MESSAGE") + "=twTO\r\n-----END PGP MESSAGE-----\r\n");
}

TEST(ArmorWriter, HeaderAndTrailerPerKind)
{
    const struct {
        pgp_armored_msg_t type;
        const char *      text;
    } kinds[] = {{PGP_ARMORED_MESSAGE, "MESSAGE"},
                 {PGP_ARMORED_PUBLIC_KEY, "PUBLIC KEY BLOCK"},
                 {PGP_ARMORED_SECRET_KEY, "PRIVATE KEY BLOCK"},
                 {PGP_ARMORED_SIGNATURE, "SIGNATURE"},
                 {PGP_ARMORED_CLEARTEXT, "SIGNED MESSAGE"}};
    for (const auto &k : kinds) {
        std::string text = armor({'x'}, k.type);
        // Searching backwards from position 0 can only match at the start of the text, so this
        // tests for a prefix without scanning the rest.
        EXPECT_EQ(text.rfind(header_lines(k.text), 0), 0u) << k.text;
        std::string trailer = std::string("-----END PGP ") + k.text + "-----\r\n";
        EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer) << k.text;
    }

    pgp_dest_t mem, arm;
    ASSERT_EQ(init_mem_dest(&mem, NULL, 0), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    // A value outside the known kinds must be refused as the unknown kind is. Both calls fail
    // before anything reaches mem, and arm is not closed because it was never set up.
    EXPECT_EQ(init_armored_dst(&arm, &mem, (pgp_armored_msg_t) 6), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(init_armored_dst(&arm, &mem, PGP_ARMORED_UNKNOWN), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown data type"), std::string::npos);
    EXPECT_EQ(mem.writeb, 0u);
    dst_close(&mem, true);
}

TEST(ArmorWriter, LineLayoutAndPadding)
{
    // 57 bytes fill exactly one 76-character line, 58 bytes add "xx==" on a second one
    std::vector<std::string> lines = split_lines(armor(random_bytes(57)));
    // BEGIN line, version, empty line, one line of data, checksum and END line. The data fits the
    // line exactly, so no empty data line may follow it.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3].size(), 76u);
    EXPECT_EQ(lines[4].size(), 5u);
    EXPECT_EQ(lines[4][0], '=');

    lines = split_lines(armor(random_bytes(58)));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3].size(), 76u);
    EXPECT_EQ(lines[4].size(), 4u);
    EXPECT_EQ(lines[4].substr(2), "==");

    // The second line holds the last two of the 59 bytes: 16 bits take three characters, and a
    // single '=' completes the group of four.
    lines = split_lines(armor(random_bytes(59)));
    EXPECT_EQ(lines[4].size(), 4u);
    EXPECT_EQ(lines[4][3], '=');
    EXPECT_NE(lines[4][2], '=');

    // plain base64 of a known text
    bytes hello = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    lines = split_lines(armor(hello));
    EXPECT_EQ(lines[3], "SGVsbG8sIHdvcmxkIQ==");
}

TEST(ArmorWriter, OutputDoesNotDependOnWriteSizes)
{
    // The lengths lie around one and two full lines of 57 bytes. The piece sizes below split the
    // groups of three bytes and the lines at different points, and the text must stay identical to
    // the one written in a single call.
    for (size_t len : {0u, 1u, 2u, 56u, 57u, 58u, 113u, 114u, 1000u, 40000u}) {
        bytes       data = random_bytes(len, (unsigned) len);
        std::string whole = armor(data);
        for (size_t chunk : {1u, 2u, 3u, 4u, 5u, 56u, 57u, 58u, 77u, 12289u}) {
            EXPECT_EQ(armor(data, PGP_ARMORED_MESSAGE, chunk), whole) << len << "/" << chunk;
        }
    }
}

TEST(ArmorReader, RoundTripsAnySizeAndReadSize)
{
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 57u, 58u, 3071u, 3072u, 3073u, 70000u}) {
        bytes       data = random_bytes(len, 7 + (unsigned) len);
        std::string plain = armor(data);
        // blank runs longer than a decoding block must not look like the end of the data
        size_t      first = plain.find("\r\n\r\n") + 4;
        // The blanks go between the headers and the first data line, where the decoder meets
        // thousands of characters that yield no bytes.
        std::string blanks = plain.substr(0, first) + std::string(5000, ' ') +
                             std::string(9000, '\n') + plain.substr(first);
        for (const std::string &text : {plain, blanks}) {
            dearmored res = dearmor(text);
            ASSERT_EQ(res.ret, VYK_SUCCESS) << len << res.log;
            EXPECT_EQ(res.data, data) << len;

            // the layer's own read function with every kind of request size
            for (size_t rlen : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 4095u, 4096u, 10000u}) {
                // Calling the read function of the layer directly avoids the caching of src_read,
                // so even requests for one byte reach the decoder. It has to keep decoded bytes
                // that did not fit and hand them out on the next call.
                pgp_source_t mem, arm;
                ASSERT_EQ(init_mem_src(&mem, text.data(), text.size(), false), VYK_SUCCESS);
                ASSERT_EQ(init_armored_src(&arm, &mem), VYK_SUCCESS);
                bytes   got;
                bytes   buf(rlen);
                ssize_t read;
                while ((read = arm.read(&arm, buf.data(), rlen)) > 0) {
                    ASSERT_LE((size_t) read, rlen);
                    got.insert(got.end(), buf.begin(), buf.begin() + read);
                }
                // The loop ends both at the end of the data and on an error. Only 0 means that the
                // checksum and the trailer were accepted as well.
                EXPECT_EQ(read, 0) << len << "/" << rlen;
                EXPECT_EQ(got, data) << len << "/" << rlen;
                // The armor source reads from mem, so it is closed first.
                src_close(&arm);
                src_close(&mem);
            }
        }
    }
}

TEST(ArmorReader, AcceptsLineEndingsWhitespaceAndHeaderForms)
{
    bytes       data = random_bytes(200, 3); // 200 = 66 * 3 + 2: one '=' of padding
    std::string text = armor(data);
    std::string body = text.substr(text.find("\r\n\r\n") + 4);
    std::string lf = replace_all(text, "\r\n", "\n");
    // Finds the padding character by the line end and the checksum behind it. One of the cases
    // splits the text here to put the padding on a line of its own.
    size_t      pad = text.find("=\r\n=");
    ASSERT_NE(pad, std::string::npos);

    // The replacements of "A" and "B" are limited to the first 100 characters of body. The 200
    // bytes make 268 base64 characters, so this stays inside the data and leaves checksum and
    // trailer as they are. The long header line is "Comment: " with 9 characters and 1014 more,
    // 1023 together.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
      {"CR LF", text},
      {"LF", lf},
      {"spaces and tabs in data lines",
       text.substr(0, text.size() - body.size()) +
         replace_all(replace_all(body.substr(0, 100), "A", " A\t"), "B", "B  ") + body.substr(100)},
      {"padding alone on its line", text.substr(0, pad) + "\r\n" + text.substr(pad)},
      {"trailing blanks after header and trailer",
       replace_all(replace_all(text, "MESSAGE-----\r\n", "MESSAGE----- \t\r\n"), "\r\n-----END",
                   "\r\n\r\n\n-----END")},
      {"whitespace before the header", " \r\n\t\n" + text},
      {"unknown header line is ignored",
       "-----BEGIN PGP MESSAGE-----\nComment: c\nHash: SHA256\nCharset: UTF-8\nFoo: bar\n\n" + body},
      {"no header lines", "-----BEGIN PGP MESSAGE-----\r\n\r\n" + body},
      {"header line of 1023 characters",
       "-----BEGIN PGP MESSAGE-----\r\nComment: " + std::string(1014, 'c') + "\r\n\r\n" + body},
      {"no line ending after the trailer", text.substr(0, text.size() - 2)},
      {"blanks and no line ending after the trailer", text.substr(0, text.size() - 2) + " \t"},
    };
    for (const auto &c : cases) {
        dearmored res = dearmor(c.text);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << c.name << "\n" << res.log;
        EXPECT_EQ(res.data, data) << c.name;
    }
    // The index refers to the row with the unknown header line. A row added or removed above it
    // requires a new index here.
    EXPECT_NE(dearmor(cases[6].text).log.find("unknown header 'Foo: bar'"), std::string::npos);

    // A header line is logged with its control characters escaped, so that crafted input cannot
    // forge log lines or drive a terminal.
    dearmored forged = dearmor("-----BEGIN PGP MESSAGE-----\nFoo: \x1b[2J\rfake\x7f\n\n" + body);
    // The CR stands in front of "fake" and not in front of an LF, so it does not end the header
    // line and is logged as part of it.
    EXPECT_EQ(forged.ret, VYK_SUCCESS) << forged.log;
    EXPECT_NE(forged.log.find("unknown header 'Foo: \\x1b[2J\\x0dfake\\x7f'"), std::string::npos)
      << forged.log;
    // The raw characters are searched in the whole log, so they may not appear in any other
    // message of the run either.
    EXPECT_EQ(forged.log.find('\x1b'), std::string::npos);
    EXPECT_EQ(forged.log.find('\r'), std::string::npos);
}

TEST(ArmorReader, HeaderTextsGiveKinds)
{
    const struct {
        const char *      hdr;
        pgp_armored_msg_t type;
    } cases[] = {
      {"BEGIN PGP MESSAGE", PGP_ARMORED_MESSAGE},
      {"BEGIN PGP PUBLIC KEY BLOCK", PGP_ARMORED_PUBLIC_KEY},
      {"BEGIN PGP PUBLIC KEY", PGP_ARMORED_PUBLIC_KEY},
      {"BEGIN PGP SECRET KEY BLOCK", PGP_ARMORED_SECRET_KEY},
      {"BEGIN PGP PRIVATE KEY", PGP_ARMORED_SECRET_KEY},
      {"BEGIN PGP SIGNATURE", PGP_ARMORED_SIGNATURE},
      {"BEGIN PGP SIGNED MESSAGE", PGP_ARMORED_CLEARTEXT},
      {"BEGIN PGP", PGP_ARMORED_MESSAGE}, // a leading part of an accepted text matches it
      {"BEGIN PGP MESSAGES", PGP_ARMORED_UNKNOWN},
      {"BEGIN PGP ARMORED FILE", PGP_ARMORED_UNKNOWN},
    };
    for (const auto &c : cases) {
        // The trailer names no kind and the checksum is the one for empty data, so the expected
        // kind can only come from the BEGIN line.
        std::string  text = std::string("-----") + c.hdr + "-----\n\nAAAA\n=twTO\n-----END-----\n";
        pgp_source_t src;
        ASSERT_EQ(init_mem_src(&src, text.data(), text.size(), false), VYK_SUCCESS);
        EXPECT_EQ(pgp_armored_get_type(&src), c.type) << c.hdr;
        src_close(&src);
    }

    // the trailer must name the kind of the header line
    std::string key = replace_all(armor(random_bytes(30), PGP_ARMORED_PUBLIC_KEY), "BLOCK-----", "-----");
    // The word BLOCK was dropped from the BEGIN and the END line alike. The shorter form is
    // accepted as long as both lines agree.
    dearmored res = dearmor(key);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(res.data, random_bytes(30));
    // Only the END line is changed, so the header still says MESSAGE. Data and checksum are
    // intact, which leaves the trailer as the single reason for the failure.
    res = dearmor(replace_all(armor(random_bytes(30)), "END PGP MESSAGE", "END PGP SIGNATURE"));
    EXPECT_EQ(res.ret, VYK_ERROR_GENERIC);
    EXPECT_NE(res.log.find("wrong armor trailer"), std::string::npos);
}

TEST(ArmorReader, MalformedInputGivesMessageAndCode)
{
    // 100 = 33 * 3 + 1: two data lines, the second ending in "==", then checksum and trailer
    std::string              text = armor(random_bytes(100, 5));
    std::vector<std::string> l = split_lines(text);
    // The positions used below depend on this layout: 0 to 2 are the header lines, 3 holds 76
    // characters, 4 the remaining 43 bytes in 60 characters, 5 the checksum and 6 the trailer.
    ASSERT_EQ(l.size(), 7u);
    auto join = [](const std::vector<std::string> &lines) {
        std::string res;
        for (const auto &line : lines) {
            res += line + "\r\n";
        }
        return res;
    };
    // Works on a copy of the lines, so each case differs from the valid text in one line only.
    auto with = [&](size_t idx, const std::string &line) {
        std::vector<std::string> res = l;
        res[idx] = line;
        return join(res);
    };
    auto without = [&](size_t idx) {
        std::vector<std::string> res = l;
        res.erase(res.begin() + idx);
        return join(res);
    };
    // The length of the three header lines marks where the data starts, both for taking the body
    // and for cutting the text inside the data.
    std::string head = join({l[0], l[1], l[2]});
    std::string body = text.substr(head.size());
    std::string crc = l[5];
    // The last character is replaced by one that is certain to differ. The line keeps its length
    // and its base64 characters, so it passes the check of its form and fails on the value.
    std::string badcrc = crc.substr(0, 4) + (crc[4] == 'A' ? "B" : "A");
    std::string longline(1015, 'x'); // "Comment: " and this make 1024 characters
    std::string nopad = armor(random_bytes(99));
    std::string nopadcrc = split_lines(nopad)[5];

    const struct {
        const char * name;
        std::string  text;
        vyk_result_t code;
        const char * message;
    } cases[] = {
      {"too short", "-----BEGIN PGP", VYK_ERROR_READ, "can't read enough data from source"},
      {"not armored", std::string(100, 'a'), VYK_ERROR_BAD_FORMAT, "source is not armored data"},
      {"cleartext", "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\nhi\r\n",
       VYK_ERROR_BAD_FORMAT, "source is cleartext, not armored"},
      {"unknown header text", replace_all(text, "PGP MESSAGE", "PGP MASSAGE"),
       VYK_ERROR_BAD_FORMAT, "unknown armor header"},
      {"no line end after header", replace_all(text, "MESSAGE-----\r\n", "MESSAGE-----x\r\n"),
       VYK_ERROR_BAD_FORMAT, "no eol after the armor header"},
      {"over-long header line",
       "-----BEGIN PGP MESSAGE-----\r\nComment: " + longline + "\r\n\r\n" + body,
       VYK_ERROR_BAD_FORMAT, "failed to peek line"},
      {"header block without empty line", replace_all(text, "\r\n\r\n", "\r\n"),
       VYK_ERROR_BAD_FORMAT, "failed to parse headers"},
      {"bad character", with(3, l[3].substr(0, 10) + "!" + l[3].substr(10)), VYK_ERROR_GENERIC,
       "wrong base64 character !"},
      {"wrong padding", with(4, l[4] + "="), VYK_ERROR_GENERIC, "wrong padding"},
      {"padding followed by text", with(4, l[4] + "AAAA"), VYK_ERROR_GENERIC, "wrong padding"},
      {"wrong b64 padding", with(4, l[4].substr(0, l[4].size() - 1)), VYK_ERROR_GENERIC,
       "wrong b64 padding"},
      {"checksum line of four characters", with(5, crc.substr(0, 4)), VYK_ERROR_GENERIC,
       "wrong crc line"},
      {"checksum line with bad character", with(5, crc.substr(0, 4) + "*"), VYK_ERROR_GENERIC,
       "wrong crc line"},
      {"CRC mismatch", with(5, badcrc), VYK_ERROR_GENERIC, "CRC mismatch"},
      {"missing trailer", without(6), VYK_ERROR_GENERIC, "wrong armor trailer"},
      {"truncated trailer", text.substr(0, text.size() - 4), VYK_ERROR_GENERIC,
       "wrong armor trailer"},
      {"text right after the trailer", text.substr(0, text.size() - 2) + "x\r\n",
       VYK_ERROR_GENERIC, "wrong armor trailer"},
      {"truncated body", text.substr(0, head.size() + 30), VYK_ERROR_GENERIC,
       "premature end of armored input"},
    };
    // Trouble up to the empty line after the headers gives a read or format error, later trouble a
    // generic one. Since many cases share a code, the message is what shows that the intended
    // check was reached. The padding cases, for example, differ only there.
    for (const auto &c : cases) {
        dearmored res = dearmor(c.text);
        EXPECT_EQ(res.ret, c.code) << c.name << "\n" << res.log;
        EXPECT_NE(res.log.find(c.message), std::string::npos) << c.name << "\n" << res.log;
    }
}

// The checksum line is optional: without it the data is read whole; a checksum that is there
// and wrong still fails.
TEST(ArmorReader, ChecksumLineIsOptional)
{
    for (size_t len : {99, 100, 101}) { // no padding, "==", "="
        SCOPED_TRACE(len);
        const bytes              data = random_bytes(len, 11);
        std::string              text = armor(data);
        std::vector<std::string> l = split_lines(text);
        std::string              nocrc;
        std::string              badcrc;
        for (size_t i = 0; i < l.size(); i++) {
            // The writer never puts padding on its own line, so five characters starting with '='
            // can only be the checksum. A data line may be as short, but it does not start with
            // that character.
            if (l[i].size() == 5 && l[i][0] == '=') {
                // The four characters repeat a letter that the real checksum does not start with,
                // so the value always differs while the line stays well formed.
                badcrc += "=" + std::string(4, l[i][1] == 'A' ? 'B' : 'A') + "\n";
                // The line is left out of nocrc, while badcrc has already received its
                // replacement.
                continue;
            }
            nocrc += l[i] + "\n";
            badcrc += l[i] + "\n";
        }
        dearmored res = dearmor(nocrc);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        EXPECT_EQ(res.data, data);
        // no line end after the trailer either
        res = dearmor(nocrc.substr(0, nocrc.size() - 1));
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        // Leaving the checksum out is accepted, but the decoder may not treat a wrong one as if it
        // were absent.
        res = dearmor(badcrc);
        EXPECT_NE(res.ret, VYK_SUCCESS);
        EXPECT_NE(res.log.find("CRC mismatch"), std::string::npos) << res.log;
    }
}

// Only the whole block, or the whole block less the line ending after its trailer, is read.
TEST(ArmorReader, PrefixCutBeforeTheTrailerEndsFails)
{
    const bytes sigdata = random_bytes(200, 9);
    const bytes keydata = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    const struct {
        std::string text;
        bytes       data;
    } blocks[] = {{armor(sigdata, PGP_ARMORED_SIGNATURE), sigdata}, // CR LF line endings
                  {file_text(data_path("armor/ed25519-pub.asc")), keydata}}; // LF, from gpg
    for (const auto &b : blocks) {
        // Stops early when a data file came back empty, since the prefixes of an empty block would
        // say nothing about the decoder.
        ASSERT_FALSE(b.text.empty() || b.data.empty());
        // The last run of dashes closes the trailer. With CR LF this is two characters before the
        // end of the text, with LF one.
        const size_t whole = b.text.rfind("-----") + 5; // end of the trailer's dashes
        ASSERT_LT(whole, b.text.size());
        // Each length from 0 to the full text is tried. For the CR LF block the prefix one
        // character short of the full text ends in a lone CR and has to fail, although the text
        // without that CR is accepted.
        for (size_t len = 0; len <= b.text.size(); len++) {
            dearmored res = dearmor(b.text.substr(0, len));
            if (len == whole || len == b.text.size()) {
                EXPECT_EQ(res.ret, VYK_SUCCESS) << "prefix of " << len << " bytes\n" << res.log;
                EXPECT_EQ(res.data, b.data) << "prefix of " << len << " bytes";
                continue;
            }
            // cut inside the trailer, or between the CR and LF after it
            EXPECT_NE(res.ret, VYK_SUCCESS) << "prefix of " << len << " bytes";
            EXPECT_FALSE(res.log.empty()) << "prefix of " << len << " bytes";
        }
    }
}

TEST(ArmorReader, FailureIsSticky)
{
    // The pattern matches only the checksum, the one line that starts with '='. The extra
    // character makes that line too long, while the data in front of it stays intact.
    std::string  text = replace_all(armor(random_bytes(100)), "\r\n=", "\r\n=A");
    pgp_source_t mem, arm;
    ASSERT_EQ(init_mem_src(&mem, text.data(), text.size(), false), VYK_SUCCESS);
    ASSERT_EQ(init_armored_src(&arm, &mem), VYK_SUCCESS);
    uint8_t buf[1000];
    testing::internal::CaptureStderr();
    // The buffer is larger than the 100 bytes of data, so the read has to go on to the checksum
    // and meets the failure there.
    EXPECT_EQ(src_read(&arm, buf, sizeof(buf)), -1);
    // This call goes straight to the layer and not through src_read, so the layer itself has to
    // remember that it failed. Reporting the end of the data here would make a damaged block look
    // complete.
    EXPECT_EQ(arm.read(&arm, buf, sizeof(buf)), -1);
    testing::internal::GetCapturedStderr();
    src_close(&arm);
    src_close(&mem);
}

TEST(ArmorDetect, ArmoredCleartextAndPacketKinds)
{
    std::string clear = file_text(data_path("armor/clearsigned.asc"));
    std::string pub = file_text(data_path("armor/ed25519-pub.asc"));
    std::string sig = file_text(data_path("armor/detached.asc"));
    ASSERT_FALSE(clear.empty() || pub.empty() || sig.empty());

    // The literal packets contain zero bytes, so their length of 10 is given explicitly; a string
    // built from the literal alone would stop at the first zero. The literals are split after the
    // \x escapes because a following "b" or "a" is a hex digit and would become part of the
    // escape.
    const struct {
        const char *name;
        std::string data;
        bool        armored, cleartext;
        const char *guess; // vyk_guess_contents
    } cases[] = {
      {"literal packet", std::string("\xcb\x08" "b\x00\x00\x00\x00\x00hi", 10), false, false,
       "message"},
      {"old-format literal packet", std::string("\xac\x08" "b\x00\x00\x00\x00\x00hi", 10), false,
       false, "message"},
      {"public key", file_text(data_path("gpg/ed25519-pub.gpg")), false, false, "public key"},
      {"secret key", file_text(data_path("gpg/ed25519-sec.gpg")), false, false, "secret key"},
      {"signature", file_text(data_path("gpg/ed25519-detached.sig")), false, false, "signature"},
      {"encrypted", file_text(data_path("gpg/ed25519-enc.gpg")), false, false, "message"},
      {"user id packet", "\xcd\x03" "abc", false, false, "unknown"},
      {"AEAD packet", "\xd4\x03" "abc", false, false, "unknown"},
      {"text", "hello world", false, false, "unknown"},
      {"armored public key", pub, true, false, "public key"},
      {"armored signature", sig, true, false, "signature"},
      {"cleartext", clear, true, true, "cleartext"},
      {"armor after some text", std::string(50, ' ') + "x" + pub, true, false, "public key"},
    };
    for (const auto &c : cases) {
        pgp_source_t src;
        ASSERT_EQ(init_mem_src(&src, c.data.data(), c.data.size(), false), VYK_SUCCESS);
        // Both checks use the same source one after the other, so the first may only look ahead
        // and must leave the data in place.
        EXPECT_EQ(is_armored_source(&src), c.armored) << c.name;
        EXPECT_EQ(is_cleartext_source(&src), c.cleartext) << c.name;
        src_close(&src);

        vyk_input_t input = NULL;
        ASSERT_EQ(vyk_input_from_memory(&input, (const uint8_t *) c.data.data(), c.data.size(), false),
                  VYK_SUCCESS);
        char *guess = NULL;
        ASSERT_EQ(vyk_guess_contents(input, &guess), VYK_SUCCESS);
        EXPECT_STREQ(guess, c.guess) << c.name;
        vyk_buffer_destroy(guess);
        // nothing was consumed
        std::string rest(c.data.size() + 1, '\0');
        // One byte more than the data is requested. Getting exactly the size of the data back
        // shows that nothing was taken from the front and nothing follows at the end.
        EXPECT_EQ(src_read(&input->src, &rest[0], rest.size()), (ssize_t) c.data.size());
        EXPECT_EQ(rest.substr(0, c.data.size()), c.data) << c.name;
        vyk_input_destroy(input);
    }

    pgp_source_t empty;
    ASSERT_EQ(init_mem_src(&empty, "", 0, false), VYK_SUCCESS);
    // An empty source is answered with the unknown kind and is not an error.
    EXPECT_EQ(pgp_armor_guess_type(&empty), PGP_ARMORED_UNKNOWN);
    EXPECT_FALSE(is_armored_source(&empty));
    src_close(&empty);

    char *guess = NULL;
    EXPECT_EQ(vyk_guess_contents(NULL, &guess), VYK_ERROR_NULL_POINTER);
}

TEST(ArmorFfi, ArmoredOutputTypesAndKeep)
{
    bytes data = random_bytes(500, 11);

    const struct {
        const char * type;
        vyk_result_t ret;
        const char * header;
    } cases[] = {{NULL, VYK_SUCCESS, "MESSAGE"},
                 {"SIGNATURE", VYK_SUCCESS, "SIGNATURE"},
                 {"Public Key", VYK_SUCCESS, "PUBLIC KEY BLOCK"},
                 {"secret key", VYK_SUCCESS, "PRIVATE KEY BLOCK"},
                 {"cleartext", VYK_SUCCESS, "SIGNED MESSAGE"},
                 {"sig", VYK_ERROR_BAD_PARAMETERS, NULL},
                 {"unknown", VYK_ERROR_BAD_PARAMETERS, NULL}};
    // Type names are matched without regard to case, and no type at all means MESSAGE. Shortened
    // names such as "sig" are refused.
    for (const auto &c : cases) {
        vyk_output_t base = NULL, arm = NULL;
        ASSERT_EQ(vyk_output_to_memory(&base, 0), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vyk_output_to_armor(base, &arm, c.type), c.ret);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.ret) {
            // After a refusal there is no armor output to destroy, only the base output.
            EXPECT_EQ(arm, nullptr);
            EXPECT_NE(log.find(std::string("Unsupported armor type: ") + c.type), std::string::npos);
            vyk_output_destroy(base);
            continue;
        }
        ASSERT_EQ(vyk_output_write(arm, data.data(), data.size(), NULL), VYK_SUCCESS);
        EXPECT_EQ(vyk_output_destroy(arm), VYK_SUCCESS); // kept: writes the trailer
        uint8_t *buf = NULL;
        size_t   len = 0;
        // The last argument is false, so the buffer still belongs to base. It is copied into text
        // before base is destroyed and is not released here.
        ASSERT_EQ(vyk_output_memory_get_buf(base, &buf, &len, false), VYK_SUCCESS);
        std::string text((const char *) buf, len);
        EXPECT_EQ(text.rfind(header_lines(c.header), 0), 0u);
        std::string trailer = std::string("-----END PGP ") + c.header + "-----\r\n";
        EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer);
        // Destroying the armor output also marked its base as kept, so the caller does not have to
        // do so separately.
        EXPECT_EQ(base->keep, true);
        if (strcmp(c.header, "SIGNED MESSAGE")) { // the dearmorer leaves cleartext alone
            dearmored res = dearmor(text);
            EXPECT_EQ(res.ret, VYK_SUCCESS);
            EXPECT_EQ(res.data, data);
        }
        vyk_output_destroy(base);
    }

    // an armored output that is not kept writes no trailer and passes that on to its base
    TempDir      tmp;
    std::string  path = tmp.file("out.asc");
    vyk_output_t base = NULL, arm = NULL;
    ASSERT_EQ(vyk_output_to_path(&base, path.c_str()), VYK_SUCCESS);
    // Keep is set by hand first, so finding it cleared afterwards proves that destroying the armor
    // output did it.
    base->keep = true;
    ASSERT_EQ(vyk_output_to_armor(base, &arm, NULL), VYK_SUCCESS);
    EXPECT_EQ(vyk_output_destroy(arm), VYK_SUCCESS);
    EXPECT_FALSE(base->keep);
    vyk_output_destroy(base);
    // The directory is checked as a whole, which also covers a file left under another name than
    // out.asc.
    EXPECT_TRUE(tmp.entries().empty());

    EXPECT_EQ(vyk_output_to_armor(NULL, &arm, NULL), VYK_ERROR_NULL_POINTER);
}

TEST(ArmorFfi, EnarmorAndDearmor)
{
    bytes       key = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    std::string keyarmor = file_text(data_path("armor/ed25519-pub.asc"));
    ASSERT_FALSE(key.empty());

    // the kind is guessed from the first packet
    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    ASSERT_EQ(vyk_input_from_memory(&input, key.data(), key.size(), false), VYK_SUCCESS);
    ASSERT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    ASSERT_EQ(vyk_enarmor(input, output, NULL), VYK_SUCCESS);
    // Success marks the output as kept without any action of the caller; the failing cases further
    // down expect the opposite.
    EXPECT_TRUE(output->keep);
    uint8_t *buf = NULL;
    size_t   len = 0;
    // With true as the last argument the caller receives a buffer of its own and has to release
    // it, unlike the calls with false.
    ASSERT_EQ(vyk_output_memory_get_buf(output, &buf, &len, true), VYK_SUCCESS);
    std::string text((const char *) buf, len);
    vyk_buffer_destroy(buf);
    EXPECT_EQ(text.rfind(header_lines("PUBLIC KEY BLOCK"), 0), 0u);
    vyk_input_destroy(input);
    vyk_output_destroy(output);

    // and back; also gpg's own armor of the same key
    for (const std::string &armored : {text, keyarmor}) {
        ASSERT_EQ(vyk_input_from_memory(&input, (const uint8_t *) armored.data(), armored.size(), false),
                  VYK_SUCCESS);
        ASSERT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
        ASSERT_EQ(vyk_dearmor(input, output), VYK_SUCCESS);
        EXPECT_TRUE(output->keep);
        ASSERT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_SUCCESS);
        // The two armored texts come from different writers, yet both must decode to the exact
        // bytes of the binary key.
        EXPECT_EQ(bytes(buf, buf + len), key);
        vyk_input_destroy(input);
        vyk_output_destroy(output);
    }

    // failures leave no file behind
    TempDir     tmp;
    std::string text_in = "just some text";
    std::string clear = file_text(data_path("armor/clearsigned.asc"));
    const struct {
        const char * name;
        std::string  data;
        bool         enarmor;
        const char * type;
        vyk_result_t ret;
        const char * message;
    } fails[] = {
      {"unknown kind", text_in, true, NULL, VYK_ERROR_BAD_PARAMETERS,
       "Unrecognized data to armor (try specifying a type)"},
      {"unsupported type", text_in, true, "foo", VYK_ERROR_BAD_PARAMETERS,
       "Unsupported armor type: foo"},
      {"dearmor cleartext", clear, false, NULL, VYK_ERROR_BAD_FORMAT,
       "source is cleartext, not armored"},
      {"dearmor bad checksum", replace_all(keyarmor, "\n=", "\n=A"), false, NULL,
       VYK_ERROR_GENERIC, "wrong crc line"},
    };
    // All cases use the same file name, which works only because each failed run leaves the
    // directory empty for the next one.
    for (const auto &f : fails) {
        std::string path = tmp.file("out");
        ASSERT_EQ(vyk_input_from_memory(&input, (const uint8_t *) f.data.data(), f.data.size(), false),
                  VYK_SUCCESS);
        ASSERT_EQ(vyk_output_to_path(&output, path.c_str()), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.enarmor ? vyk_enarmor(input, output, f.type) : vyk_dearmor(input, output), f.ret)
          << f.name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(f.message), std::string::npos) << f.name << "\n" << log;
        // The flag decides what happens on destroy: with it cleared, the output must not leave a
        // file at its path. The directory is therefore looked at only after vyk_output_destroy.
        EXPECT_FALSE(output->keep) << f.name;
        vyk_input_destroy(input);
        vyk_output_destroy(output);
        EXPECT_TRUE(tmp.entries().empty()) << f.name;
    }

    // text armors with an explicit type
    ASSERT_EQ(vyk_input_from_memory(&input, (const uint8_t *) text_in.data(), text_in.size(), false),
              VYK_SUCCESS);
    ASSERT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    // An explicit type skips the guess, so the same text that was refused as unknown above is now
    // armored.
    EXPECT_EQ(vyk_enarmor(input, output, "MESSAGE"), VYK_SUCCESS);
    vyk_input_destroy(input);
    vyk_output_destroy(output);

    EXPECT_EQ(vyk_enarmor(NULL, output, NULL), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_dearmor(input, NULL), VYK_ERROR_NULL_POINTER);
}

namespace {

// A GnuPG home directory of its own, with its agent stopped afterwards.
struct GpgHome {
    TempDir dir;
    // The body of a destructor runs before the members are destroyed, so the agent is stopped
    // while its home directory still exists.
    ~GpgHome() { run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1"); }
    // Options that keep gpg from asking questions come first, then the arguments unchanged. The
    // result is run by a shell, so callers put quotes around the paths they pass.
    std::string gpg(const std::string &args) const
    {
        return "gpg --homedir '" + dir.path() + "' --batch --yes --no-tty " + args;
    }
};

} // namespace

TEST(ArmorInterop, GpgDearmorsOurArmor)
{
    VYK_REQUIRE_PEER("gpg");
    GpgHome home;
    // No data, a single padded byte, one exactly full line and many lines. The single byte is sent
    // as a signature, so a second kind of header is read by gpg as well.
    for (size_t len : {0u, 1u, 57u, 20000u}) {
        bytes data = random_bytes(len, 21 + (unsigned) len);
        std::string in = home.dir.file("in.asc"), out = home.dir.file("out.bin");
        write_file(in, armor(data, len == 1 ? PGP_ARMORED_SIGNATURE : PGP_ARMORED_MESSAGE));
        ASSERT_EQ(run_command(home.gpg("--dearmor --output '" + out + "' '" + in + "' 2>/dev/null")), 0)
          << len;
        // The exit status alone is not enough, so the file written by gpg is compared byte by
        // byte.
        EXPECT_EQ(file_bytes(out), data) << len;
    }
}

TEST(ArmorInterop, DearmorsGpgExportedKey)
{
    VYK_REQUIRE_PEER("gpg");
    GpgHome home;
    // In loopback mode the passphrase comes from the command line, so no dialog is opened and the
    // test can run unattended.
    ASSERT_EQ(run_command(home.gpg("--pinentry-mode loopback --passphrase '' --quick-gen-key "
                                   "'Test <t@example.org>' ed25519 >/dev/null 2>&1")),
              0);
    std::string bin = home.dir.file("key.gpg"), asc = home.dir.file("key.asc");
    // The same key is exported twice, and the binary form is the reference for the decoded armor.
    ASSERT_EQ(run_command(home.gpg("--export --output '" + bin + "'")), 0);
    ASSERT_EQ(run_command(home.gpg("--armor --export --output '" + asc + "'")), 0);
    bytes key = file_bytes(bin);
    ASSERT_FALSE(key.empty());

    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    ASSERT_EQ(vyk_input_from_path(&input, asc.c_str()), VYK_SUCCESS);
    char *guess = NULL;
    // Guessing only looks ahead, so the same input can be passed on to vyk_dearmor below without
    // being opened again.
    ASSERT_EQ(vyk_guess_contents(input, &guess), VYK_SUCCESS);
    EXPECT_STREQ(guess, "public key");
    vyk_buffer_destroy(guess);
    ASSERT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
    ASSERT_EQ(vyk_dearmor(input, output), VYK_SUCCESS);
    uint8_t *buf = NULL;
    size_t   len = 0;
    ASSERT_EQ(vyk_output_memory_get_buf(output, &buf, &len, false), VYK_SUCCESS);
    // The comparison has to come before the output is destroyed, because buf points into its
    // memory.
    EXPECT_EQ(bytes(buf, buf + len), key);
    vyk_input_destroy(input);
    vyk_output_destroy(output);
}

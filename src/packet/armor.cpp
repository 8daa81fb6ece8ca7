// ASCII armor: streaming base64 decoder and encoder with the CRC-24 checksum line.
#include <string.h>
#include <stdlib.h>
#include <vector>
#include "packet/armor.h"
#include "vyk-version.h"
#include "packet/framing.h"
#include "crypto/hash.h"
#include "base/logging.h"
#include "base/utils.h"
#include "base/types.h"

// Bytes peeked from the layer below per decoding step.
#define ARMORED_BLOCK_SIZE 4096
// Local block in which the encoder gathers whole lines before writing them below.
#define ARMORED_OUT_BLOCK 16384
// Look-ahead used to find the header line and to classify input.
#define ARMORED_PEEK_BUF 128
// Header lines hold at most ARMORED_MAX_LINE - 1 characters; also the size of line buffers.
#define ARMORED_MAX_LINE 1024
// Characters per full output line (57 input bytes).
#define ARMORED_LINE_LEN 76
// Copy block of the whole-stream armor and dearmor.
#define ARMORED_COPY_BLOCK 32768
#define CRC24_LEN 3

#define ST_ARMOR_BEGIN "-----BEGIN PGP "
// What an armor header line starts with, whatever follows.
#define ST_ARMOR_LINE "-----BEGIN PGP"
// Bytes looked at, at most, to find the armor header line past leading text.
#define ARMOR_SCAN_LIMIT (ARMOR_MAX_LEADING + ARMORED_PEEK_BUF)
#define ST_ARMOR_END "-----END"
#define ST_DASHES "-----"
#define ST_CLEAR_BEGIN "-----BEGIN PGP SIGNED MESSAGE-----"

namespace {

constexpr char B64CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks of the decoding table besides the 6-bit values.
enum : uint8_t { B64_SKIP = 0xfd, B64_END = 0xfe, B64_BAD = 0xff };

struct b64dec_table {
    uint8_t v[256];
    constexpr b64dec_table() : v()
    {
        for (int i = 0; i < 256; i++) {
            v[i] = B64_BAD;
        }
        for (int i = 0; i < 64; i++) {
            v[(uint8_t) B64CHARS[i]] = (uint8_t) i;
        }
        v[(uint8_t) '\t'] = B64_SKIP;
        v[(uint8_t) '\n'] = B64_SKIP;
        v[(uint8_t) '\r'] = B64_SKIP;
        v[(uint8_t) ' '] = B64_SKIP;
        v[(uint8_t) '='] = B64_END;
        // the trailer line may follow the data directly when there is no checksum line
        v[(uint8_t) '-'] = B64_END;
    }
};

// Indexed by any byte: only its low six bits choose the character.
struct b64enc_table {
    char c[256];
    constexpr b64enc_table() : c()
    {
        for (int i = 0; i < 256; i++) {
            c[i] = B64CHARS[i & 63];
        }
    }
};

constexpr b64dec_table B64DEC{};
constexpr b64enc_table B64ENC{};

struct armor_header_t {
    pgp_armored_msg_t type;
    const char *      text;
};

// Header texts accepted by the reader, in the order they are tried.
const armor_header_t ARMOR_HEADERS[] = {
  {PGP_ARMORED_MESSAGE, "BEGIN PGP MESSAGE"},
  {PGP_ARMORED_PUBLIC_KEY, "BEGIN PGP PUBLIC KEY BLOCK"},
  {PGP_ARMORED_PUBLIC_KEY, "BEGIN PGP PUBLIC KEY"},
  {PGP_ARMORED_SECRET_KEY, "BEGIN PGP SECRET KEY BLOCK"},
  {PGP_ARMORED_SECRET_KEY, "BEGIN PGP SECRET KEY"},
  {PGP_ARMORED_SECRET_KEY, "BEGIN PGP PRIVATE KEY BLOCK"},
  {PGP_ARMORED_SECRET_KEY, "BEGIN PGP PRIVATE KEY"},
  {PGP_ARMORED_SIGNATURE, "BEGIN PGP SIGNATURE"},
  {PGP_ARMORED_CLEARTEXT, "BEGIN PGP SIGNED MESSAGE"},
};

struct armor_kind_t {
    pgp_armored_msg_t type;
    const char *      name;   // caller-facing name
    const char *      header; // what the writer puts after "-----BEGIN PGP "
};

const armor_kind_t ARMOR_KINDS[] = {
  {PGP_ARMORED_MESSAGE, "message", "MESSAGE"},
  {PGP_ARMORED_PUBLIC_KEY, "public key", "PUBLIC KEY BLOCK"},
  {PGP_ARMORED_SECRET_KEY, "secret key", "PRIVATE KEY BLOCK"},
  {PGP_ARMORED_SIGNATURE, "signature", "SIGNATURE"},
  {PGP_ARMORED_CLEARTEXT, "cleartext", "SIGNED MESSAGE"},
};

const armor_kind_t *
armor_kind(pgp_armored_msg_t type)
{
    for (const armor_kind_t &kind : ARMOR_KINDS) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return NULL;
}

} // namespace

typedef struct pgp_source_armored_param_t {
    pgp_source_t *    readsrc;
    pgp_armored_msg_t type;
    char *            armorhdr;
    char *            version;
    char *            comment;
    char *            hash;
    char *            charset;
    uint8_t           rest[ARMORED_BLOCK_SIZE];
    unsigned          restlen;
    unsigned          restpos;
    uint8_t           brest[3];
    unsigned          brestlen;
    bool              eofb64;
    uint8_t           readcrc[CRC24_LEN];
    bool              nocrc; // the armor has no checksum line, which is optional
    pgp_hash_t        crc_ctx;
    // A read has failed: later reads fail too instead of reporting a clean end of data.
    bool failed;
} pgp_source_armored_param_t;

typedef struct pgp_dest_armored_param_t {
    pgp_dest_t *      writedst;
    pgp_armored_msg_t type;
    bool              usecrlf;
    unsigned          lout;
    unsigned          llen;
    uint8_t           tail[2];
    unsigned          tailc;
    pgp_hash_t        crc_ctx;
} pgp_dest_armored_param_t;

const char *
pgp_armored_msg_name(pgp_armored_msg_t type)
{
    const armor_kind_t *kind = armor_kind(type);
    return kind ? kind->name : "unknown";
}

pgp_armored_msg_t
pgp_armored_msg_from_name(const char *name)
{
    if (!name) {
        return PGP_ARMORED_UNKNOWN;
    }
    for (const armor_kind_t &kind : ARMOR_KINDS) {
        if (!vyk_strcasecmp(kind.name, name)) {
            return kind.type;
        }
    }
    return PGP_ARMORED_UNKNOWN;
}

// Finds "-----...-----" in buf; returns its start and stores its whole length in *hdrlen.
static const char *
find_armor_header(const char *buf, size_t len, size_t *hdrlen)
{
    if (len < 11) {
        return NULL;
    }
    for (size_t j = 0; j < len - 10; j++) {
        if (memcmp(buf + j, ST_DASHES, 5)) {
            continue;
        }
        for (size_t i = j + 5; i <= len - 5; i++) {
            if (!memcmp(buf + i, ST_DASHES, 5)) {
                *hdrlen = i - j + 5;
                return buf + j;
            }
        }
        return NULL;
    }
    return NULL;
}

// Kind of the header text (the n characters between the dashes). A text that is a leading
// part of an accepted one matches it; a longer one does not.
static pgp_armored_msg_t
armor_str_to_data_type(const char *text, size_t n)
{
    for (const armor_header_t &hdr : ARMOR_HEADERS) {
        if (!strncmp(text, hdr.text, n)) {
            return hdr.type;
        }
    }
    return PGP_ARMORED_UNKNOWN;
}

bool
armor_find_header_line(const char *buf, size_t len, size_t *at)
{
    const size_t mlen = strlen(ST_ARMOR_LINE);
    // in the first bytes the header may follow anything, as it always could
    const char *early = (const char *) memmem(buf, VYK_MIN(len, (size_t) ARMORED_PEEK_BUF), ST_ARMOR_LINE, mlen);
    if (early) {
        *at = (size_t)(early - buf);
        return true;
    }
    size_t ls = 0;
    while (ls < len) {
        size_t p = ls;
        while ((p < len) && ((buf[p] == ' ') || (buf[p] == '\t'))) {
            p++;
        }
        if (p > ARMOR_MAX_LEADING) {
            return false;
        }
        if ((len - p >= mlen) && !memcmp(buf + p, ST_ARMOR_LINE, mlen)) {
            *at = p;
            return true;
        }
        const char *nl = (const char *) memchr(buf + p, '\n', len - p);
        if (!nl) {
            return false;
        }
        ls = (size_t)(nl - buf) + 1;
    }
    return false;
}

namespace {

enum armor_scan_t { ARMOR_SCAN_FOUND, ARMOR_SCAN_NONE, ARMOR_SCAN_TOO_FAR };

// Text has no control characters but line breaks, tabs and form feeds. Binary OpenPGP data
// always has some near its start (versions, algorithms, lengths), so it is not scanned further.
bool
looks_like_text(const char *buf, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        uint8_t c = (uint8_t) buf[i];
        if (((c < 0x20) && !strchr("\t\n\r\f", c)) || (c == 0x7f)) {
            return false;
        }
    }
    return true;
}

// Peeks at src until the armor header line is in buf, starting at *at, with at least
// ARMORED_PEEK_BUF bytes of it when the data has them. The window grows only while what was
// seen is text; TOO_FAR tells that ARMOR_MAX_LEADING bytes of text came without a header line.
armor_scan_t
armor_scan(pgp_source_t *src, std::vector<char> &buf, size_t *len, size_t *at)
{
    size_t want = ARMORED_PEEK_BUF;
    for (;;) {
        buf.resize(want);
        ssize_t read = src_peek(src, buf.data(), want);
        if (read <= 0) {
            return ARMOR_SCAN_NONE;
        }
        *len = (size_t) read;
        if (armor_find_header_line(buf.data(), *len, at)) {
            if ((*at + ARMORED_PEEK_BUF <= *len) || (*len < want)) {
                return ARMOR_SCAN_FOUND;
            }
            want = *at + ARMORED_PEEK_BUF;
            continue;
        }
        if (*len < want) {
            return ARMOR_SCAN_NONE;
        }
        if (!looks_like_text(buf.data(), VYK_MIN(*len, (size_t) ARMORED_PEEK_BUF))) {
            return ARMOR_SCAN_NONE;
        }
        if (want >= ARMOR_SCAN_LIMIT) {
            return ARMOR_SCAN_TOO_FAR;
        }
        want = VYK_MIN(want * 16, (size_t) ARMOR_SCAN_LIMIT);
    }
}

} // namespace

ssize_t
armor_header_offset(pgp_source_t *src)
{
    std::vector<char> buf;
    size_t            len = 0, at = 0;
    return (armor_scan(src, buf, &len, &at) == ARMOR_SCAN_FOUND) ? (ssize_t) at : -1;
}

bool
is_armored_source(pgp_source_t *src)
{
    std::vector<char> buf;
    size_t            len = 0, at = 0;
    armor_scan_t      scan = armor_scan(src, buf, &len, &at);
    if (scan == ARMOR_SCAN_TOO_FAR) {
        // the reason a text input is read as no armor at all
        VYK_LOG("no armor header line within the first %d bytes", (int) ARMOR_MAX_LEADING);
    }
    if (scan != ARMOR_SCAN_FOUND) {
        return false;
    }
    return (len - at > strlen(ST_ARMOR_BEGIN)) && !memcmp(buf.data() + at, ST_ARMOR_BEGIN, strlen(ST_ARMOR_BEGIN));
}

bool
is_cleartext_source(pgp_source_t *src)
{
    std::vector<char> buf;
    size_t            len = 0, at = 0;
    if (armor_scan(src, buf, &len, &at) != ARMOR_SCAN_FOUND) {
        return false;
    }
    return (len - at >= strlen(ST_CLEAR_BEGIN)) && !memcmp(buf.data() + at, ST_CLEAR_BEGIN, strlen(ST_CLEAR_BEGIN));
}

pgp_armored_msg_t
pgp_armored_get_type(pgp_source_t *src)
{
    std::vector<char> buf;
    size_t            len = 0, at = 0;
    if ((armor_scan(src, buf, &len, &at) != ARMOR_SCAN_FOUND) || (len - at < 20)) {
        return PGP_ARMORED_UNKNOWN;
    }
    size_t      hdrlen = 0;
    const char *hdr = find_armor_header(buf.data() + at, len - at, &hdrlen);
    if (!hdr) {
        return PGP_ARMORED_UNKNOWN;
    }
    return armor_str_to_data_type(hdr + 5, hdrlen - 10);
}

pgp_armored_msg_t
pgp_armor_guess_type(pgp_source_t *src)
{
    uint8_t ptag = 0;
    if (src_peek(src, &ptag, 1) != 1) {
        return PGP_ARMORED_UNKNOWN;
    }
    switch (get_packet_type(ptag)) {
    case PGP_PKT_PK_SESSION_KEY:
    case PGP_PKT_SK_SESSION_KEY:
    case PGP_PKT_ONE_PASS_SIG:
    case PGP_PKT_COMPRESSED:
    case PGP_PKT_SE_DATA:
    case PGP_PKT_LITDATA:
    case PGP_PKT_SE_IP_DATA:
        return PGP_ARMORED_MESSAGE;
    case PGP_PKT_SIGNATURE:
        return PGP_ARMORED_SIGNATURE;
    case PGP_PKT_SECRET_KEY:
    case PGP_PKT_SECRET_SUBKEY:
        return PGP_ARMORED_SECRET_KEY;
    case PGP_PKT_PUBLIC_KEY:
    case PGP_PKT_PUBLIC_SUBKEY:
        return PGP_ARMORED_PUBLIC_KEY;
    default:
        return PGP_ARMORED_UNKNOWN;
    }
}

/* ---------------------------------------------------------------------------
 * Armored source
 * ------------------------------------------------------------------------- */

// Consumes the run of bytes from chars that lies ahead; false on a read error.
static bool
armor_skip_chars(pgp_source_t *src, const char *chars)
{
    char buf[64];
    for (;;) {
        ssize_t read = src_peek(src, buf, sizeof(buf));
        if (read < 0) {
            return false;
        }
        size_t n = 0;
        while (n < (size_t) read && strchr(chars, buf[n]) && buf[n]) {
            n++;
        }
        if (n && src_skip(src, n) != (ssize_t) n) {
            return false;
        }
        if (n < sizeof(buf)) {
            return true;
        }
    }
}

// Decodes count groups of four 6-bit values into 3 * count bytes.
static inline void
armor_decode_groups(const uint8_t *vals, size_t count, uint8_t *out)
{
    for (size_t i = 0; i < count; i++, vals += 4, out += 3) {
        uint32_t b24 = ((uint32_t) vals[0] << 18) | ((uint32_t) vals[1] << 12) |
                       ((uint32_t) vals[2] << 6) | (uint32_t) vals[3];
        out[0] = (uint8_t)(b24 >> 16);
        out[1] = (uint8_t)(b24 >> 8);
        out[2] = (uint8_t) b24;
    }
}

// Checksum line: '=' and four base64 characters.
static bool
armor_read_crc_line(pgp_source_armored_param_t *param, const char *line, ssize_t len)
{
    uint8_t crcv[4] = {0};
    bool    crcok = (len == 5) && (line[0] == '=');
    for (int i = 0; crcok && (i < 4); i++) {
        crcv[i] = B64DEC.v[(uint8_t) line[i + 1]];
        crcok = crcv[i] < 64;
    }
    if (!crcok || (src_skip(param->readsrc, 5) != 5) || !src_skip_eol(param->readsrc)) {
        VYK_LOG("wrong crc line");
        return false;
    }
    param->readcrc[0] = (uint8_t)((crcv[0] << 2) | (crcv[1] >> 4));
    param->readcrc[1] = (uint8_t)((crcv[1] << 4) | (crcv[2] >> 2));
    param->readcrc[2] = (uint8_t)((crcv[2] << 6) | crcv[3]);
    return true;
}

// Reads what follows the last base64 character: the padding (its '=' count goes to *eqcount),
// the checksum line if any and the trailer line. The readsrc position is at the first '=' or '-'.
static bool
armor_read_trailer(pgp_source_armored_param_t *param, unsigned *eqcount)
{
    pgp_source_t *readsrc = param->readsrc;
    char          line[ARMORED_MAX_LINE];

    *eqcount = 0;
    ssize_t len = src_peek_line(readsrc, line, sizeof(line));
    if ((len == 1) || (len == 2)) {
        if (strncmp(line, "==", len)) {
            VYK_LOG("wrong padding");
            return false;
        }
        *eqcount = (unsigned) len;
        if ((src_skip(readsrc, len) != len) || !src_skip_eol(readsrc)) {
            VYK_LOG("wrong padding");
            return false;
        }
        len = src_peek_line(readsrc, line, sizeof(line));
    } else if ((len > 0) && (line[0] == '=') && (len != 5)) {
        VYK_LOG("wrong padding");
        return false;
    }
    // the checksum line is optional: the trailer may come right after the data
    char first = 0;
    if (len > 0) {
        first = line[0];
    } else if (src_peek(readsrc, &first, 1) != 1) {
        first = 0; // the trailer may lack its line end
    }
    param->nocrc = first == '-';
    if (!param->nocrc && !armor_read_crc_line(param, line, len)) {
        return false;
    }

    // trailer: "-----END" + header text less its "BEGIN" + "-----", then a line ending or
    // the end of the data (armor pasted without its final newline is still whole)
    if (!armor_skip_chars(readsrc, "\r\n")) {
        VYK_LOG("wrong armor trailer");
        return false;
    }
    size_t      hdrlen = strlen(param->armorhdr);
    const char *hdrtail = param->armorhdr + VYK_MIN(hdrlen, (size_t) 5);
    char        expected[ARMORED_PEEK_BUF + 16];
    int         elen = snprintf(expected, sizeof(expected), "%s%s%s", ST_ARMOR_END, hdrtail, ST_DASHES);
    char        got[sizeof(expected)];
    if ((elen < 0) || ((size_t) elen >= sizeof(expected)) ||
        (src_peek(readsrc, got, elen) != elen) || memcmp(got, expected, elen) ||
        (src_skip(readsrc, elen) != elen) || !armor_skip_chars(readsrc, " \t") ||
        !(src_skip_eol(readsrc) || src_eof(readsrc))) {
        VYK_LOG("wrong armor trailer");
        return false;
    }
    return true;
}

// The end of one read: the trailer when the base64 ended (padding, then the checksum), the
// values that did not fit into the caller's buffer decoded into rest (or kept as values for the
// next call), and as much of rest as still fits into out. False when the data is bad.
static bool
armored_finish_read(pgp_source_armored_param_t *param,
                    const uint8_t *             vals,
                    size_t                      nvals,
                    uint8_t *                   out,
                    size_t                      left,
                    size_t *                    done)
{
    unsigned eqcount = 0;
    if (param->eofb64) {
        if (!armor_read_trailer(param, &eqcount)) {
            return false;
        }
        if ((nvals + eqcount) % 4) {
            VYK_LOG("wrong b64 padding");
            return false;
        }
    }
    // values that did not fit into the caller's buffer are decoded into rest
    size_t groups = nvals / 4;
    armor_decode_groups(vals, groups, param->rest);
    size_t restlen = groups * 3;
    const uint8_t *tail = vals + groups * 4;
    if (eqcount == 1) {
        uint32_t b18 = ((uint32_t) tail[0] << 12) | ((uint32_t) tail[1] << 6) | tail[2];
        param->rest[restlen++] = (uint8_t)(b18 >> 10);
        param->rest[restlen++] = (uint8_t)(b18 >> 2);
    } else if (eqcount == 2) {
        param->rest[restlen++] = (uint8_t)((tail[0] << 2) | (tail[1] >> 4));
    }
    pgp_hash_add(&param->crc_ctx, param->rest, restlen);
    param->restlen = (unsigned) restlen;
    param->restpos = 0;

    if (param->eofb64 && !param->nocrc) {
        uint8_t crc[PGP_MAX_HASH_SIZE];
        if (pgp_hash_finish(&param->crc_ctx, crc) != CRC24_LEN) {
            VYK_LOG("Can't finalize VYK ctx");
            return false;
        }
        if (memcmp(crc, param->readcrc, CRC24_LEN)) {
            VYK_LOG("CRC mismatch");
            return false;
        }
    } else {
        param->brestlen = (unsigned) (nvals - groups * 4);
        memcpy(param->brest, tail, param->brestlen);
    }

    size_t n = VYK_MIN(left, restlen);
    memcpy(out, param->rest, n);
    param->restpos = (unsigned) n;
    *done += n;
    return true;
}

static ssize_t
armored_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_armored_param_t *param = (pgp_source_armored_param_t *) src->param;
    if (!param || param->failed) {
        return -1;
    }
    uint8_t *out = (uint8_t *) buf;
    size_t   left = len;
    size_t   done = 0;

    // decoded bytes kept from the last call go first
    if (param->restpos < param->restlen) {
        size_t n = VYK_MIN(left, (size_t)(param->restlen - param->restpos));
        memcpy(out, param->rest + param->restpos, n);
        param->restpos += n;
        out += n;
        left -= n;
        done += n;
    }
    if (!left || param->eofb64) {
        return done;
    }

    uint8_t block[ARMORED_BLOCK_SIZE];
    uint8_t vals[ARMORED_BLOCK_SIZE + 4];
    size_t  nvals = param->brestlen;
    memcpy(vals, param->brest, nvals);
    param->brestlen = 0;

    // Peek blocks and decode whole groups straight into the caller's buffer. Go on while a
    // group still fits, or until there is at least one byte to return.
    do {
        ssize_t read = src_peek(param->readsrc, block, sizeof(block));
        if (read < 0) {
            goto fail;
        }
        if (!read) {
            VYK_LOG("premature end of armored input");
            goto fail;
        }
        size_t i = 0;
        for (; i < (size_t) read; i++) {
            uint8_t v = B64DEC.v[block[i]];
            if (v < 64) {
                vals[nvals++] = v;
            } else if (v == B64_SKIP) {
                continue;
            } else if (v == B64_END) {
                param->eofb64 = true;
                break;
            } else {
                const char bad[2] = {(char) block[i], '\0'};
                char       shown[8];
                VYK_LOG("wrong base64 character %s", vyk_log_escape(bad, shown, sizeof(shown)));
                goto fail;
            }
        }
        // everything scanned is consumed; a '=' stays for the trailer reader
        if (src_skip(param->readsrc, i) != (ssize_t) i) {
            goto fail;
        }
        size_t groups = VYK_MIN(nvals / 4, left / 3);
        armor_decode_groups(vals, groups, out);
        pgp_hash_add(&param->crc_ctx, out, groups * 3);
        out += groups * 3;
        left -= groups * 3;
        done += groups * 3;
        nvals -= groups * 4;
        memmove(vals, vals + groups * 4, nvals);
    } while (!param->eofb64 && ((left >= 3) || (!done && (nvals < 4))));

    if (!armored_finish_read(param, vals, nvals, out, left, &done)) {
        goto fail;
    }
    return done;

fail:
    param->failed = true;
    return -1;
}

static void
armored_src_close(pgp_source_t *src)
{
    pgp_source_armored_param_t *param = (pgp_source_armored_param_t *) src->param;
    if (!param) {
        return;
    }
    pgp_hash_finish(&param->crc_ctx, NULL);
    free(param->armorhdr);
    free(param->version);
    free(param->comment);
    free(param->hash);
    free(param->charset);
    pgp_forget(param->rest, sizeof(param->rest));
    free(param);
    src->param = NULL;
}

// Stores a "Name: value" header line by its prefix; unknown names are reported and dropped.
static bool
armor_store_header(pgp_source_armored_param_t *param, const char *line)
{
    static const struct {
        const char *prefix;
        size_t      offset;
    } fields[] = {
      {"Version: ", offsetof(pgp_source_armored_param_t, version)},
      {"Comment: ", offsetof(pgp_source_armored_param_t, comment)},
      {"Hash: ", offsetof(pgp_source_armored_param_t, hash)},
      {"Charset: ", offsetof(pgp_source_armored_param_t, charset)},
    };
    for (const auto &field : fields) {
        size_t plen = strlen(field.prefix);
        if (strncmp(line, field.prefix, plen)) {
            continue;
        }
        char *value = strdup(line + plen);
        if (!value) {
            VYK_LOG("malloc failed");
            return false;
        }
        char **slot = (char **) ((uint8_t *) param + field.offset);
        free(*slot);
        *slot = value;
        return true;
    }
    char shown[80];
    VYK_LOG("unknown header '%s'", vyk_log_escape(line, shown, sizeof(shown)));
    return true;
}

// Header block: "Name: value" lines up to an empty line.
static bool
armor_parse_headers(pgp_source_armored_param_t *param)
{
    // room for a line of ARMORED_MAX_LINE - 1 characters, its CR LF and the terminating zero
    char line[ARMORED_MAX_LINE + 2];
    for (;;) {
        ssize_t len = src_peek_line(param->readsrc, line, sizeof(line));
        if ((len < 0) || (len >= ARMORED_MAX_LINE)) {
            VYK_LOG("failed to peek line");
            return false;
        }
        if (len > 0) {
            if (!armor_store_header(param, line)) {
                return false;
            }
            if (src_skip(param->readsrc, len) != len) {
                return false;
            }
        }
        if (!src_skip_eol(param->readsrc)) {
            return false;
        }
        if (!len) {
            return true;
        }
    }
}

static vyk_result_t
armor_parse_header_line(pgp_source_armored_param_t *param)
{
    std::vector<char> buf;
    size_t            read = 0, at = 0;
    armor_scan_t      scan = armor_scan(param->readsrc, buf, &read, &at);
    if (scan == ARMOR_SCAN_TOO_FAR) {
        VYK_LOG("no armor header line within the first %d bytes", (int) ARMOR_MAX_LEADING);
        return VYK_ERROR_BAD_FORMAT;
    }
    if ((scan != ARMOR_SCAN_FOUND) || (read - at < 20)) {
        VYK_LOG("no armor header");
        return VYK_ERROR_BAD_FORMAT;
    }
    size_t      hdrlen = 0;
    const char *hdr = find_armor_header(buf.data() + at, read - at, &hdrlen);
    if (!hdr) {
        VYK_LOG("no armor header");
        return VYK_ERROR_BAD_FORMAT;
    }
    for (const char *ch = buf.data(); ch < hdr; ch++) {
        if (!strchr("\t\n\r ", *ch) || !*ch) {
            VYK_LOG("extra data before the header line");
            break;
        }
    }
    param->type = armor_str_to_data_type(hdr + 5, hdrlen - 10);
    if (param->type == PGP_ARMORED_UNKNOWN) {
        VYK_LOG("unknown armor header");
        return VYK_ERROR_BAD_FORMAT;
    }
    param->armorhdr = strndup(hdr + 5, hdrlen - 10);
    if (!param->armorhdr) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    size_t skip = (hdr - buf.data()) + hdrlen;
    if ((src_skip(param->readsrc, skip) != (ssize_t) skip) ||
        !armor_skip_chars(param->readsrc, " \t") || !src_skip_eol(param->readsrc)) {
        VYK_LOG("no eol after the armor header");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!armor_parse_headers(param)) {
        VYK_LOG("failed to parse headers");
        return VYK_ERROR_BAD_FORMAT;
    }
    return VYK_SUCCESS;
}

vyk_result_t
init_armored_src(pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!init_src_common(src, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_armored_param_t *param =
      (pgp_source_armored_param_t *) calloc(1, sizeof(*param));
    if (!param) {
        VYK_LOG("allocation failed");
        src_close(src);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    param->readsrc = readsrc;
    src->param = param;
    src->read = armored_src_read;
    src->close = armored_src_close;
    src->type = PGP_STREAM_ARMORED;

    if (!pgp_hash_create(&param->crc_ctx, PGP_HASH_CRC24)) {
        VYK_LOG("Internal error");
        src_close(src);
        return VYK_ERROR_GENERIC;
    }
    vyk_result_t ret = armor_parse_header_line(param);
    if (ret) {
        src_close(src);
        return ret;
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Armored destination
 * ------------------------------------------------------------------------- */

static inline size_t
armor_eol(const pgp_dest_armored_param_t *param, char *out)
{
    if (param->usecrlf) {
        out[0] = '\r';
        out[1] = '\n';
        return 2;
    }
    out[0] = '\n';
    return 1;
}

static inline void
armor_encode_group(const uint8_t *in, char *out)
{
    out[0] = B64ENC.c[in[0] >> 2];
    out[1] = B64ENC.c[(uint8_t)((in[0] << 4) | (in[1] >> 4))];
    out[2] = B64ENC.c[(uint8_t)((in[1] << 2) | (in[2] >> 6))];
    out[3] = B64ENC.c[in[2]];
}

static vyk_result_t
armored_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_armored_param_t *param = (pgp_dest_armored_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_hash_add(&param->crc_ctx, buf, len);

    const uint8_t *in = (const uint8_t *) buf;
    if (param->tailc + len < 3) {
        memcpy(param->tail + param->tailc, in, len);
        param->tailc += (unsigned) len;
        return VYK_SUCCESS;
    }

    char   out[ARMORED_OUT_BLOCK];
    size_t olen = 0;
    if (param->tailc) {
        uint8_t grp[3];
        size_t  need = 3 - param->tailc;
        memcpy(grp, param->tail, param->tailc);
        memcpy(grp + param->tailc, in, need);
        in += need;
        len -= need;
        param->tailc = 0;
        armor_encode_group(grp, out);
        olen = 4;
        param->lout += 4;
        if (param->lout == param->llen) {
            olen += armor_eol(param, out + olen);
            param->lout = 0;
        }
    }
    while (len >= 3) {
        size_t groups = VYK_MIN(len / 3, (size_t)(param->llen - param->lout) / 4);
        if (olen + groups * 4 + 2 > sizeof(out)) {
            dst_write(param->writedst, out, olen);
            olen = 0;
        }
        for (size_t i = 0; i < groups; i++, in += 3, olen += 4) {
            armor_encode_group(in, out + olen);
        }
        len -= groups * 3;
        param->lout += (unsigned) (groups * 4);
        if (param->lout == param->llen) {
            olen += armor_eol(param, out + olen);
            param->lout = 0;
        }
    }
    if (olen) {
        dst_write(param->writedst, out, olen);
    }
    memcpy(param->tail, in, len);
    param->tailc = (unsigned) len;
    // a failure below stays in writedst and is reported by finishing
    return VYK_SUCCESS;
}

static vyk_result_t
armored_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_armored_param_t *param = (pgp_dest_armored_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    char   out[ARMORED_MAX_LINE];
    size_t olen = 0;
    if (param->tailc) {
        uint8_t grp[3] = {0, 0, 0};
        memcpy(grp, param->tail, param->tailc);
        armor_encode_group(grp, out);
        out[3] = '=';
        if (param->tailc == 1) {
            out[2] = '=';
        }
        olen = 4;
        param->lout += 4;
        param->tailc = 0;
    }
    if (param->lout) {
        olen += armor_eol(param, out + olen);
        param->lout = 0;
    }
    uint8_t crc[PGP_MAX_HASH_SIZE];
    if (pgp_hash_finish(&param->crc_ctx, crc) != CRC24_LEN) {
        VYK_LOG("Can't finalize VYK ctx");
        return VYK_ERROR_GENERIC;
    }
    out[olen++] = '=';
    armor_encode_group(crc, out + olen);
    olen += 4;
    olen += armor_eol(param, out + olen);

    const armor_kind_t *kind = armor_kind(param->type);
    int n = snprintf(out + olen, sizeof(out) - olen, "-----END PGP %s-----", kind->header);
    olen += n;
    olen += armor_eol(param, out + olen);
    dst_write(param->writedst, out, olen);
    return param->writedst->werr;
}

static void
armored_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    pgp_dest_armored_param_t *param = (pgp_dest_armored_param_t *) dst->param;
    if (!param) {
        return;
    }
    pgp_hash_finish(&param->crc_ctx, NULL);
    pgp_forget(param->tail, sizeof(param->tail));
    free(param);
    dst->param = NULL;
}

pgp_dest_t *
armored_dst_writedst(pgp_dest_t *dst)
{
    if ((dst->type != PGP_STREAM_ARMORED) || !dst->param) {
        return NULL;
    }
    return ((pgp_dest_armored_param_t *) dst->param)->writedst;
}

vyk_result_t
init_armored_dst(pgp_dest_t *dst, pgp_dest_t *writedst, pgp_armored_msg_t msgtype)
{
    if (!init_dst_common(dst, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    const armor_kind_t *kind = armor_kind(msgtype);
    if (!kind) {
        VYK_LOG("unknown data type");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_dest_armored_param_t *param = (pgp_dest_armored_param_t *) calloc(1, sizeof(*param));
    if (!param) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (!pgp_hash_create(&param->crc_ctx, PGP_HASH_CRC24)) {
        VYK_LOG("Internal error");
        free(param);
        return VYK_ERROR_GENERIC;
    }
    param->writedst = writedst;
    param->type = msgtype;
    param->usecrlf = true;
    param->llen = ARMORED_LINE_LEN;
    dst->param = param;
    dst->write = armored_dst_write;
    dst->finish = armored_dst_finish;
    dst->close = armored_dst_close;
    dst->type = PGP_STREAM_ARMORED;

    // header line, version line cut to 63 characters, empty line
    char   hdr[ARMORED_PEEK_BUF + 16];
    char   ver[64 + 2];
    size_t olen = (size_t) snprintf(hdr, sizeof(hdr), ST_ARMOR_BEGIN "%s-----", kind->header);
    olen += armor_eol(param, hdr + olen);
    dst_write(writedst, hdr, olen);
    snprintf(ver, 64, "Version: vyk %s", VYK_VERSION_STRING_FULL);
    olen = strlen(ver);
    olen += armor_eol(param, ver + olen);
    dst_write(writedst, ver, olen);
    olen = armor_eol(param, hdr);
    dst_write(writedst, hdr, olen);
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Whole streams
 * ------------------------------------------------------------------------- */

vyk_result_t
pgp_armor_source(pgp_source_t *src, pgp_dest_t *dst, pgp_armored_msg_t msgtype)
{
    pgp_dest_t   armordst;
    vyk_result_t ret = init_armored_dst(&armordst, dst, msgtype);
    if (ret) {
        return ret;
    }
    uint8_t *buf = (uint8_t *) malloc(ARMORED_COPY_BLOCK);
    if (!buf) {
        VYK_LOG("allocation failed");
        dst_close(&armordst, true);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    for (;;) {
        ssize_t read = src_read(src, buf, ARMORED_COPY_BLOCK);
        if (read < 0) {
            ret = VYK_ERROR_READ;
            break;
        }
        if (!read) {
            break;
        }
        dst_write(&armordst, buf, read);
        if (armordst.werr || dst->werr) {
            VYK_LOG("failed to output data");
            ret = VYK_ERROR_WRITE;
            break;
        }
    }
    if (!ret && dst_finish(&armordst)) {
        VYK_LOG("failed to output data");
        ret = VYK_ERROR_WRITE;
    }
    dst_close(&armordst, ret != VYK_SUCCESS);
    pgp_forget(buf, ARMORED_COPY_BLOCK);
    free(buf);
    return ret;
}

vyk_result_t
pgp_dearmor_source(pgp_source_t *src, pgp_dest_t *dst)
{
    char    hdr[15];
    ssize_t read = src_peek(src, hdr, sizeof(hdr));
    if (read < 15) {
        VYK_LOG("can't read enough data from source");
        return VYK_ERROR_READ;
    }
    {
        std::vector<char> buf;
        size_t            len = 0, at = 0;
        armor_scan_t      scan = armor_scan(src, buf, &len, &at);
        if (scan == ARMOR_SCAN_TOO_FAR) {
            VYK_LOG("no armor header line within the first %d bytes", (int) ARMOR_MAX_LEADING);
            return VYK_ERROR_BAD_FORMAT;
        }
        if ((scan != ARMOR_SCAN_FOUND) || (len - at <= strlen(ST_ARMOR_BEGIN)) ||
            memcmp(buf.data() + at, ST_ARMOR_BEGIN, strlen(ST_ARMOR_BEGIN))) {
            VYK_LOG("source is not armored data");
            return VYK_ERROR_BAD_FORMAT;
        }
        if ((len - at >= strlen(ST_CLEAR_BEGIN)) &&
            !memcmp(buf.data() + at, ST_CLEAR_BEGIN, strlen(ST_CLEAR_BEGIN))) {
            VYK_LOG("source is cleartext, not armored");
            return VYK_ERROR_BAD_FORMAT;
        }
    }
    pgp_source_t armorsrc;
    vyk_result_t ret = init_armored_src(&armorsrc, src);
    if (ret) {
        return ret;
    }
    uint8_t *buf = (uint8_t *) malloc(ARMORED_COPY_BLOCK);
    if (!buf) {
        VYK_LOG("allocation failed");
        src_close(&armorsrc);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    for (;;) {
        read = src_read(&armorsrc, buf, ARMORED_COPY_BLOCK);
        if (read < 0) {
            ret = VYK_ERROR_GENERIC;
            break;
        }
        if (!read) {
            break;
        }
        dst_write(dst, buf, read);
        if (dst->werr) {
            VYK_LOG("failed to output data");
            ret = VYK_ERROR_WRITE;
            break;
        }
    }
    src_close(&armorsrc);
    pgp_forget(buf, ARMORED_COPY_BLOCK);
    free(buf);
    return ret;
}

/*
 * Converts between bytes and hex text, joins paths, queries files, and builds log dumps and JSON
 * values, leaning on Botan, json-c and stat(). The hex converters write into the caller's buffer,
 * while composed paths live in memory from realloc() that the caller must free. The JSON helpers
 * take over the value handed to them, whether or not the attach succeeds, and the hex field helper
 * chains the encoder to the plain field helper. No function keeps state of its own between calls.
 */
#include "base/utils.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <botan/ffi.h>
#include <json.h>

// The output needs two characters per byte plus the terminator, so 3 bytes need hex_len of at
// least 7. Empty input may come with a null buf and gives an empty string without calling Botan.
bool
vyk_hex_encode(const uint8_t *buf, size_t buf_len, char *hex, size_t hex_len, vyk_hex_format_t format)
{
    if (!hex || (buf_len && !buf) || hex_len < 2 * buf_len + 1) {
        return false;
    }
    uint32_t flags = format == VYK_HEX_LOWERCASE ? BOTAN_FFI_HEX_LOWER_CASE : 0;
    if (buf_len && botan_hex_encode(buf, buf_len, hex, flags)) {
        return false;
    }
    // Botan writes the digits alone, so the string is ended here.
    hex[2 * buf_len] = '\0';
    return true;
}

// Returns the number of bytes written; 0 stands for a refusal as well as for text without digits.
size_t
vyk_hex_decode(const char *hex, uint8_t *buf, size_t buf_len)
{
    if (!hex || !buf) {
        return 0;
    }
    size_t hexlen = strlen(hex);
    size_t outlen = buf_len;
    // Botan's decoder skips whitespace, so the result is sized by the other characters. A
    // result that does not fit is refused before Botan would clear the caller's buffer.
    size_t digits = 0;
    for (size_t i = 0; i < hexlen; i++) {
        // strchr also matches a terminator, but i stays below strlen, so none is tested.
        digits += !strchr(" \t\r\n", hex[i]);
    }
    // Rounding up counts a lone last digit as a whole byte: 5 digits ask for 3 bytes. outlen
    // enters as the capacity and leaves as the decoded size.
    if ((digits + 1) / 2 > buf_len || botan_hex_decode(hex, hexlen, buf, &outlen)) {
        // the text may be a secret: only its length is shown
        VYK_LOG("Hex decode failed on %zu characters", hexlen);
        return 0;
    }
    return outlen;
}

// dest must hold 2 * length + (length / 2) * strlen(sep) + 1 characters, which is not checked
// here. With sep " ", the bytes 01 02 AB give "0102 AB", 8 characters with the terminator; an even
// length ends in a separator.
char *
vyk_strhexdump_upper(char *dest, const uint8_t *src, size_t length, const char *sep)
{
    static const char hexdigits[] = "0123456789ABCDEF";
    if (!dest) {
        return NULL;
    }
    if (!sep) {
        sep = "";
    }
    size_t seplen = strlen(sep);
    char * p = dest;
    for (size_t i = 0; i < length; i += 2) {
        for (size_t j = i; j < i + 2 && j < length; j++) {
            *p++ = hexdigits[src[j] >> 4];
            *p++ = hexdigits[src[j] & 0xf];
        }
        // only a whole pair gets its separator, so an odd length stays within the stated size
        if (i + 2 <= length) {
            memcpy(p, sep, seplen);
            p += seplen;
        }
    }
    *p = '\0';
    return dest;
}

int
vyk_strcasecmp(const char *s1, const char *s2)
{
    for (;; s1++, s2++) {
        // tolower is undefined for negative values other than EOF, hence the cast for bytes above
        // 127.
        int c1 = tolower((unsigned char) *s1);
        int c2 = tolower((unsigned char) *s2);
        // Equal characters end the loop only at a shared terminator. A shorter string differs
        // through its terminator: "ab" against "abc" returns 0 - 'c', a negative value.
        if (c1 != c2 || !c1) {
            return c1 - c2;
        }
    }
}

char *
vyk_strlwr(char *s)
{
    if (s) {
        for (char *p = s; *p; p++) {
            *p = (char) tolower((unsigned char) *p);
        }
    }
    return s;
}

char *
vyk_strip_eol(char *s)
{
    if (s) {
        size_t len = strlen(s);
        // len is tested first, so a string made only of line ends stops at empty instead of
        // reading before its start.
        while (len && (s[len - 1] == '\n' || s[len - 1] == '\r')) {
            s[--len] = '\0';
        }
    }
    return s;
}

namespace {
// Appends the components of ap to *buf (size *buf_len), joining them with single '/'.
char *
compose_path_va(char **buf, size_t *buf_len, const char *first, va_list ap)
{
    if (!first || !buf) {
        return NULL;
    }
    // Only the allocation of *buf is reused: writing starts at offset 0 and replaces earlier text.
    // Without buf_len the capacity is unknown and taken as 0, which forces a realloc for the first
    // component.
    size_t cap = (buf_len && *buf) ? *buf_len : 0;
    size_t len = 0;
    const char *comp = first;
    while (comp) {
        size_t clen = strlen(comp);
        // The 2 spare bytes are for a separator and the terminator. "/a" then "b" asks for 4
        // bytes, then 5, exactly what "/a/b" needs.
        if (len + clen + 2 > cap) {
            size_t ncap = len + clen + 2;
            char * nbuf = (char *) realloc(*buf, ncap);
            if (!nbuf) {
                // A failed realloc leaves the old block allocated; it is freed and cleared so that
                // the caller holds no stale pointer.
                free(*buf);
                *buf = NULL;
                if (buf_len) {
                    *buf_len = 0;
                }
                return NULL;
            }
            *buf = nbuf;
            cap = ncap;
            if (buf_len) {
                *buf_len = cap;
            }
        }
        // One slash is kept at each joint: "a/" and "/b" give "a/b". An empty later component
        // still gets its separator, so "a" and "" give "a/".
        if (comp != first) {
            bool ends = len && (*buf)[len - 1] == '/';
            bool starts = comp[0] == '/';
            if (!ends && !starts) {
                (*buf)[len++] = '/';
            } else if (ends && starts) {
                comp++;
                clen--;
            }
        }
        memcpy(*buf + len, comp, clen);
        len += clen;
        (*buf)[len] = '\0';
        // The arguments must end in a null char pointer, the loop's only normal exit.
        comp = va_arg(ap, const char *);
    }
    return *buf;
}
} // namespace

char *
vyk_compose_path(const char *first, ...)
{
    char *  buf = NULL;
    va_list ap;
    va_start(ap, first);
    char *res = compose_path_va(&buf, NULL, first, ap);
    va_end(ap);
    return res;
}

// *buf must be null or a malloc-family block, since it may be reallocated. The result is *buf
// itself, to be freed once; after an allocation failure *buf is null.
char *
vyk_compose_path_ex(char **buf, size_t *buf_len, const char *first, ...)
{
    va_list ap;
    va_start(ap, first);
    char *res = compose_path_va(buf, buf_len, first, ap);
    va_end(ap);
    return res;
}

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool
vyk_path_exists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool
vyk_dir_exists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool
vyk_file_exists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// 0 means failure, but a file dated at the epoch gives it too.
int64_t
vyk_filemtime(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        return 0;
    }
    return (int64_t) st.st_mtime;
}

namespace {
int
hexval(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool
has_hex_prefix(const char *s, size_t len)
{
    // The length is tested first because the text need not be terminated.
    return len >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}
} // namespace

// Empty or blank text passes, and so does a bare "0x".
bool
ishex(const char *hexid, size_t hexlen)
{
    if (!hexid) {
        return false;
    }
    if (has_hex_prefix(hexid, hexlen)) {
        hexid += 2;
        hexlen -= 2;
    }
    for (size_t i = 0; i < hexlen; i++) {
        if (hexval(hexid[i]) < 0 && hexid[i] != ' ' && hexid[i] != '\t') {
            return false;
        }
    }
    return true;
}

// The first pass rejects a bad character before bin is touched. Empty text fails, while a bare
// "0x" succeeds with *out at 0.
bool
hex2bin(const char *hex, size_t hexlen, uint8_t *bin, size_t len, size_t *out)
{
    *out = 0;
    if (!hex || !hexlen || !*hex) {
        return false;
    }
    if (has_hex_prefix(hex, hexlen)) {
        hex += 2;
        hexlen -= 2;
    }
    // Count the digits first: an odd count gives the first digit a byte of its own.
    size_t digits = 0;
    for (size_t i = 0; i < hexlen; i++) {
        if (hex[i] == ' ' || hex[i] == '\t') {
            continue;
        }
        if (hexval(hex[i]) < 0) {
            return false;
        }
        digits++;
    }
    // Starting half full makes the first digit complete a byte: "ABC" becomes 0A BC.
    bool   half = digits % 2;
    int    acc = 0;
    size_t n = 0;
    for (size_t i = 0; i < hexlen; i++) {
        if (hex[i] == ' ' || hex[i] == '\t') {
            continue;
        }
        acc = (acc << 4) | hexval(hex[i]);
        if (half) {
            // n grows past len, so a caller detects cut output by *out > len.
            if (n < len) {
                bin[n] = (uint8_t) acc;
            }
            n++;
            acc = 0;
        }
        half = !half;
    }
    *out = n;
    return true;
}

void
pgp_forget(void *vp, size_t size)
{
    if (vp && size) {
        botan_scrub_mem(vp, size);
    }
}

// Zero length is equal even for null pointers; otherwise a null never matches. Botan returns 0 for
// equal, hence the negation.
bool
vyk_ct_equal(const void *a, const void *b, size_t len)
{
    if (!len) {
        return true;
    }
    return a && b && !botan_constant_time_compare((const uint8_t *) a, (const uint8_t *) b, len);
}

void
hexdump(FILE *fp, const char *header, const uint8_t *src, size_t length)
{
    if (!fp) {
        return;
    }
    // made whole first, so that a thread's dump is never cut by another's lines, and kept back
    // with them when the thread's diagnostics are
    char * text = NULL;
    size_t text_len = 0;
    FILE * out = open_memstream(&text, &text_len);
    if (!out) {
        return;
    }
    fprintf(out, "%s (%zu byte%s):\n", header ? header : "", length, length == 1 ? "" : "s");
    for (size_t row = 0; row < length; row += 16) {
        char   chars[17];
        // 20 bytes make two rows, at decimal offsets 00000 and 00016, the second holding 4 bytes
        // and 12 blanks.
        size_t n = VYK_MIN((size_t) 16, length - row);
        fprintf(out, "%.5zu | ", row);
        for (size_t i = 0; i < 16; i++) {
            if (i < n) {
                fprintf(out, "%.02x ", src[row + i]);
                chars[i] = isprint(src[row + i]) ? (char) src[row + i] : '.';
            } else {
                // As wide as one printed byte, which keeps the text column aligned.
                fputs("   ", out);
                chars[i] = ' ';
            }
        }
        chars[16] = '\0';
        fprintf(out, " | %s\n", chars);
    }
    // Closing the stream is what makes text and text_len final, so it comes before their use.
    if (!fclose(out) && text) {
        vyk_log_write(fp, text, text_len);
    }
    free(text);
}

// On true obj owns val; on false val is already released, so the caller must not release it in
// either case.
bool
obj_add_field_json(json_object *obj, const char *name, json_object *val)
{
    if (!val) {
        return false;
    }
    if (!obj) {
        // json-c asserts on a null object; val is released as for any failed attach
        json_object_put(val);
        return false;
    }
    // json-c 0.13+ returns 0 on success; checking presence covers older versions too.
    json_object_object_add(obj, name, val);
    if (!json_object_object_get_ex(obj, name, NULL)) {
        json_object_put(val);
        return false;
    }
    return true;
}

bool
obj_add_hex_json(json_object *obj, const char *name, const uint8_t *val, size_t val_len)
{
    // Only the first JSON_HEX_MAX bytes are kept, and the call can still return true.
    if (val_len > JSON_HEX_MAX) {
        VYK_LOG("too large json hex field: %zu", val_len);
        val_len = JSON_HEX_MAX;
    }
    char   smallbuf[64];
    char * hexbuf = smallbuf;
    size_t hexlen = 2 * val_len + 1;
    // Up to 31 bytes (63 characters) fit on the stack; 32 need 65 and go to the heap.
    if (hexlen > sizeof(smallbuf)) {
        hexbuf = (char *) malloc(hexlen);
        if (!hexbuf) {
            return false;
        }
    }
    // json-c copies the string, so hexbuf can be freed afterwards. A failed string allocation
    // arrives as a null val and returns false.
    bool res = vyk_hex_encode(val, val_len, hexbuf, hexlen, VYK_HEX_LOWERCASE) &&
               obj_add_field_json(obj, name, json_object_new_string(hexbuf));
    if (hexbuf != smallbuf) {
        free(hexbuf);
    }
    return res;
}

bool
array_add_element_json(json_object *arr, json_object *val)
{
    if (!val) {
        return false;
    }
    // A failed add leaves the reference here, so it is dropped.
    if (!arr || json_object_array_add(arr, val)) {
        json_object_put(val);
        return false;
    }
    return true;
}

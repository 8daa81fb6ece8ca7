/*
 * Formats diagnostic lines and decides for each thread where they end up. A line first has its
 * stream resolved, with null and standard error following the thread's redirection, and is then
 * either written at once or, while the thread captures, kept in its list until vyk_log_replay
 * writes it. Redirection and capture are thread-local pointers to storage the caller owns, so that
 * storage must outlive their use; the table of debug names is shared by the whole process.
 */
#include "logging.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#define VYK_MIN_SIZE(a, b) ((a) < (b) ? (a) : (b))

namespace {
char * debug_names[MAX_DEBUG_NAMES];
// Where lines meant for standard error go on this thread; null: standard error.
thread_local FILE *const *stderr_redirect = NULL;
size_t debug_count = 0;
thread_local vyk_log_lines_t *captured = nullptr;

const char *
base_name(const char *f)
{
    // The result points into f, so it lives no longer than f: "src/lib/a.cpp" gives "a.cpp", and a
    // name without a slash comes back as it is.
    const char *slash = strrchr(f, '/');
    return slash ? slash + 1 : f;
}
} // namespace

bool
vyk_set_debug(const char *f)
{
    const char *name = f ? base_name(f) : "all";
    // Looked up before the size check, so a name already present succeeds even when the table is
    // full and takes no second slot.
    for (size_t i = 0; i < debug_count; i++) {
        if (!strcmp(debug_names[i], name)) {
            return true;
        }
    }
    if (debug_count >= MAX_DEBUG_NAMES) {
        return false;
    }
    // The table keeps its own copy, which vyk_clear_debug frees; the caller's string may go away.
    char *copy = strdup(name);
    if (!copy) {
        return false;
    }
    debug_names[debug_count++] = copy;
    return true;
}

bool
vyk_get_debug(const char *f)
{
    if (!debug_count) {
        return false;
    }
    const char *name = f ? base_name(f) : "";
    for (size_t i = 0; i < debug_count; i++) {
        if (!strcmp(debug_names[i], "all") || !strcmp(debug_names[i], name)) {
            return true;
        }
    }
    return false;
}

void
vyk_clear_debug()
{
    for (size_t i = 0; i < debug_count; i++) {
        free(debug_names[i]);
        debug_names[i] = NULL;
    }
    debug_count = 0;
}

// Must be destroyed on the thread that created it, and in reverse order when nested, since prev_
// is simply put back.
vyk_log_redirect::vyk_log_redirect(FILE *const *stream) : prev_(stderr_redirect)
{
    stderr_redirect = stream;
}

vyk_log_redirect::~vyk_log_redirect()
{
    stderr_redirect = prev_;
}

void
vyk_log_capture(vyk_log_lines_t *lines)
{
    captured = lines;
}

vyk_log_lines_t *
vyk_log_capture_swap(vyk_log_lines_t *lines)
{
    vyk_log_lines_t *prev = captured;
    captured = lines;
    return prev;
}

bool
vyk_log_keep(FILE *fp, const char *text, size_t len)
{
    if (!captured) {
        return false;
    }
    try {
        // A null stream is stored as standard error, which is the value vyk_log_replay compares
        // against.
        captured->emplace_back(fp ? fp : stderr, std::string(text, len));
    } catch (...) {
        // no memory for the text: it is lost rather than written out of order
    }
    return true;
}

void
vyk_log_replay(const vyk_log_lines_t &lines)
{
    // text kept for standard error follows the replaying thread's redirection, as it would
    // have had this thread written it
    FILE *err = stderr_redirect && *stderr_redirect ? *stderr_redirect : stderr;
    for (const auto &line : lines) {
        // Only standard error is mapped anew; other streams were fixed when the text was kept and
        // must still be open now.
        FILE *fp = line.first == stderr ? err : line.first;
        flockfile(fp);
        (void) fwrite(line.second.data(), 1, line.second.size(), fp);
        funlockfile(fp);
    }
}

void
vyk_log_line(FILE *fp, const char *func, const char *file, int line, const char *fmt, ...)
{
    if (!fp || (fp == stderr)) {
        fp = stderr_redirect && *stderr_redirect ? *stderr_redirect : stderr;
    }
    if (captured) {
        // the same text as written below, kept whole
        va_list ap;
        va_start(ap, fmt);
        char *body = NULL;
        int   len = vasprintf(&body, fmt, ap);
        va_end(ap);
        char *text = NULL;
        int   total = len < 0 ? -1 : asprintf(&text, "[%s() %s:%d] %s\n", func, file, line, body);
        // A line that could not be formatted is dropped, and the capturing thread still writes
        // nothing directly.
        if (total >= 0) {
            vyk_log_keep(fp, text, (size_t) total);
        }
        free(text);
        free(body);
        return;
    }
    // Three pieces, as every diagnostic line is laid out, kept together against other threads;
    // write errors are ignored.
    flockfile(fp);
    (void) fprintf(fp, "[%s() %s:%d] ", func, file, line);
    va_list ap;
    va_start(ap, fmt);
    (void) vfprintf(fp, fmt, ap);
    va_end(ap);
    (void) fputs("\n", fp);
    funlockfile(fp);
}

const char *
vyk_log_escape(const char *text, char *out, size_t outsize)
{
    if (!out || !outsize) {
        return "";
    }
    out[0] = '\0';
    if (!text) {
        return out;
    }
    static const char hexdigits[] = "0123456789abcdef";
    size_t            pos = 0;
    for (const char *p = text; *p; p++) {
        const unsigned char c = (unsigned char) *p;
        const bool          plain = (c >= 0x20) && (c <= 0x7E) && (c != '\\');
        const size_t        need = plain ? 1 : 4;
        // room for this character, and for "..." should more follow
        if (pos + need + 4 > outsize) {
            // With 8 bytes, "abcdefgh" stops at pos 4, as 4 + 1 + 4 exceeds 8, and becomes
            // "abcd..." plus the NUL. Under 4 bytes the dots have no room and the result is empty.
            if (outsize >= 4) {
                pos = VYK_MIN_SIZE(pos, outsize - 4);
                memcpy(out + pos, "...", 3);
                pos += 3;
            }
            break;
        }
        if (plain) {
            out[pos++] = (char) c;
        } else {
            // The high four bits come first: a newline, 0x0A, becomes \x0a.
            out[pos++] = '\\';
            out[pos++] = 'x';
            out[pos++] = hexdigits[c >> 4];
            out[pos++] = hexdigits[c & 15];
        }
    }
    out[pos] = '\0';
    return out;
}

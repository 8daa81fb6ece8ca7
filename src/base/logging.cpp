#include "base/logging.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <string>

#define VYK_MIN_SIZE(a, b) ((a) < (b) ? (a) : (b))

namespace {
char * debug_names[MAX_DEBUG_NAMES];
// Where lines meant for standard error go on this thread; null: standard error.
thread_local FILE *const *stderr_redirect = NULL;
size_t debug_count = 0;
thread_local vyk_log_lines_t *captured = nullptr;
// Level of the lines this thread writes now.
thread_local bool writing_debug = false;

// Process-wide callback for lines meant for standard error.
std::atomic<vyk_log_cb *> global_cb{nullptr};
std::atomic<void *>       global_cb_ctx{nullptr};

// Exported calls running on this thread, innermost last: the first error line of each.
struct call_state {
    std::vector<std::string> first_lines;
    std::string              last_error;
};
thread_local call_state calls;

// Remembers an error line for the calls that run now (without its newline).
void
note_error_line(const char *text, size_t len)
{
    if (writing_debug) {
        return;
    }
    try {
        if (len && text[len - 1] == '\n') {
            len--;
        }
        for (auto &first : calls.first_lines) {
            if (first.empty()) {
                first.assign(text, len);
            }
        }
    } catch (...) {
        // no memory: the line is still written, only not remembered
    }
}

// Passes each whole line of text to cb, without newlines.
void
pass_lines(vyk_log_cb *cb, void *ctx, const char *text, size_t len)
{
    const vyk_log_level_t level = writing_debug ? VYK_LOG_LEVEL_DEBUG : VYK_LOG_LEVEL_ERROR;
    std::string           line;
    for (size_t i = 0; i < len; i++) {
        if (text[i] != '\n') {
            line.push_back(text[i]);
            continue;
        }
        cb(ctx, level, line.c_str());
        line.clear();
    }
    if (!line.empty()) {
        cb(ctx, level, line.c_str());
    }
}

// Writes finished diagnostic text to fp, or to the process-wide callback when fp is standard
// error and one is set.
void
write_text(FILE *fp, const char *text, size_t len)
{
    vyk_log_cb *cb = fp == stderr ? global_cb.load() : nullptr;
    if (cb) {
        try {
            pass_lines(cb, global_cb_ctx.load(), text, len);
        } catch (...) {
            // no memory for the line
        }
        return;
    }
    flockfile(fp);
    (void) fwrite(text, 1, len, fp);
    funlockfile(fp);
}

// A callback stream's state: the callback and the part of a line not yet passed on.
struct callback_cookie {
    vyk_log_cb *cb;
    void *      ctx;
    std::string pending;
};

ssize_t
callback_write(void *cookie, const char *buf, size_t size)
{
    auto *c = static_cast<callback_cookie *>(cookie);
    try {
        c->pending.append(buf, size);
        size_t start = 0;
        for (size_t nl; (nl = c->pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            pass_lines(c->cb, c->ctx, c->pending.data() + start, nl - start);
        }
        c->pending.erase(0, start);
    } catch (...) {
        return -1;
    }
    return (ssize_t) size;
}

int
callback_close(void *cookie)
{
    auto *c = static_cast<callback_cookie *>(cookie);
    if (!c->pending.empty()) {
        try {
            pass_lines(c->cb, c->ctx, c->pending.data(), c->pending.size());
        } catch (...) {
        }
    }
    delete c;
    return 0;
}

const char *
base_name(const char *f)
{
    const char *slash = strrchr(f, '/');
    return slash ? slash + 1 : f;
}
} // namespace

bool
vyk_set_debug(const char *f)
{
    const char *name = f ? base_name(f) : "all";
    for (size_t i = 0; i < debug_count; i++) {
        if (!strcmp(debug_names[i], name)) {
            return true;
        }
    }
    if (debug_count >= MAX_DEBUG_NAMES) {
        return false;
    }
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
vyk_log_captured(void)
{
    return captured;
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
        FILE *fp = line.first == stderr ? err : line.first;
        note_error_line(line.second.data(), line.second.size());
        write_text(fp, line.second.data(), line.second.size());
    }
}

void
vyk_log_line(FILE *fp, const char *func, const char *file, int line, const char *fmt, ...)
{
    if (!fp || (fp == stderr)) {
        fp = stderr_redirect && *stderr_redirect ? *stderr_redirect : stderr;
    }
    // exported functions are compiled under an implementation name (see cmake/ffi-wrappers.py);
    // lines name them as callers know them
    static const char impl_prefix[] = "ffi_impl_";
    if (!strncmp(func, impl_prefix, sizeof(impl_prefix) - 1)) {
        func += sizeof(impl_prefix) - 1;
    }
    // the whole line is made first, so that it is written (or kept back) in one piece
    va_list ap;
    va_start(ap, fmt);
    char *body = NULL;
    int   len = vasprintf(&body, fmt, ap);
    va_end(ap);
    char *text = NULL;
    int   total = len < 0 ? -1 : asprintf(&text, "[%s() %s:%d] %s\n", func, file, line, body);
    free(body);
    if (total < 0) {
        return;
    }
    if (!vyk_log_keep(fp, text, (size_t) total)) {
        note_error_line(text, (size_t) total);
        write_text(fp, text, (size_t) total);
    }
    free(text);
}

void
vyk_log_write(FILE *fp, const char *text, size_t len)
{
    if (!fp || (fp == stderr)) {
        fp = stderr_redirect && *stderr_redirect ? *stderr_redirect : stderr;
    }
    if (!vyk_log_keep(fp, text, len)) {
        note_error_line(text, len);
        write_text(fp, text, len);
    }
}

vyk_log_debug_scope::vyk_log_debug_scope() : prev_(writing_debug)
{
    writing_debug = true;
}

vyk_log_debug_scope::~vyk_log_debug_scope()
{
    writing_debug = prev_;
}

FILE *
vyk_log_callback_stream(vyk_log_cb *cb, void *app_ctx)
{
    if (!cb) {
        return NULL;
    }
    auto *cookie = new (std::nothrow) callback_cookie{cb, app_ctx, {}};
    if (!cookie) {
        return NULL;
    }
    cookie_io_functions_t io = {};
    io.write = callback_write;
    io.close = callback_close;
    FILE *fp = fopencookie(cookie, "w", io);
    if (!fp) {
        delete cookie;
        return NULL;
    }
    // every write reaches the callback at once: a line is passed on when its newline arrives
    setvbuf(fp, NULL, _IONBF, 0);
    return fp;
}

void
vyk_log_set_global_callback(vyk_log_cb *cb, void *app_ctx)
{
    global_cb_ctx.store(app_ctx);
    global_cb.store(cb);
}

vyk_log_call_scope::vyk_log_call_scope()
{
    calls.first_lines.emplace_back();
}

vyk_log_call_scope::~vyk_log_call_scope()
{
    calls.first_lines.pop_back();
}

void
vyk_log_call_scope::finish(vyk_result_t result, const char *result_text)
{
    if (result == VYK_SUCCESS) {
        return;
    }
    const std::string &first = calls.first_lines.back();
    try {
        calls.last_error = first.empty() ? result_text : first;
    } catch (...) {
        calls.last_error.clear();
    }
}

const char *
vyk_log_last_error()
{
    return calls.last_error.c_str();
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
            out[pos++] = '\\';
            out[pos++] = 'x';
            out[pos++] = hexdigits[c >> 4];
            out[pos++] = hexdigits[c & 15];
        }
    }
    out[pos] = '\0';
    return out;
}

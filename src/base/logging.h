// Diagnostic lines and the process-wide table of debug switches.
#ifndef VYK_BASE_LOGGING_H_
#define VYK_BASE_LOGGING_H_

#include <stdio.h>
#include <stdint.h>
#include <stddef.h>
#include <string>
#include <utility>
#include <vector>
#include "vyk/vyk.h"

#define MAX_DEBUG_NAMES 32

// Adds a file name (text after the last '/'; null means "all") to the debug table.
bool vyk_set_debug(const char *f);
// Whether debug output is on for the given source file path.
bool vyk_get_debug(const char *f);
// Empties the debug table.
void vyk_clear_debug();

// Writes one diagnostic line "[func() file:line] message\n" to fp (standard error when null).
void vyk_log_line(FILE *fp, const char *func, const char *file, int line, const char *fmt, ...)
  __attribute__((format(printf, 5, 6)));

// Writes finished diagnostic text (whole lines) to fp as vyk_log_line() writes its lines.
void vyk_log_write(FILE *fp, const char *text, size_t len);

// For the life of the object, lines this thread writes to standard error (VYK_LOG, and
// VYK_LOG_FD with a null stream or standard error) go to *stream instead. *stream is read when
// each line is written, so a stream replaced meanwhile is never written after it was closed; a
// null *stream leaves them on standard error. An exported call points it at its context's log
// stream around internal work whose failures the caller should read there. Objects nest; each
// restores what it found.
class vyk_log_redirect {
  public:
    explicit vyk_log_redirect(FILE *const *stream);
    ~vyk_log_redirect();
    vyk_log_redirect(const vyk_log_redirect &) = delete;
    vyk_log_redirect &operator=(const vyk_log_redirect &) = delete;

  private:
    FILE *const *prev_;
};

// Diagnostic text of one thread kept back, with the stream each piece was meant for: work
// spread over threads logs into such a list, and the lists are written afterwards in the order
// the work would have run in one thread.
typedef std::vector<std::pair<FILE *, std::string>> vyk_log_lines_t;
// From now on the calling thread's diagnostics (lines and debug dumps) go to lines; null writes
// them again.
void vyk_log_capture(vyk_log_lines_t *lines);
// Where the calling thread's diagnostics are kept now, or null.
vyk_log_lines_t *vyk_log_captured(void);
// As vyk_log_capture, returning what the thread captured into before, so that captures nest:
// the caller puts the old list back when done.
vyk_log_lines_t *vyk_log_capture_swap(vyk_log_lines_t *lines);
// Keeps text for fp when the calling thread captures; false when it does not (nothing kept).
bool vyk_log_keep(FILE *fp, const char *text, size_t len);
// Writes kept text to its streams, in order.
void vyk_log_replay(const vyk_log_lines_t &lines);

// While one lives, the lines this thread writes are debug traces, not error lines: callbacks
// receive them with VYK_LOG_LEVEL_DEBUG and they never become the last error message.
class vyk_log_debug_scope {
  public:
    vyk_log_debug_scope();
    ~vyk_log_debug_scope();
    vyk_log_debug_scope(const vyk_log_debug_scope &) = delete;
    vyk_log_debug_scope &operator=(const vyk_log_debug_scope &) = delete;

  private:
    bool prev_;
};

// A stream whose every line (without its newline) is passed to cb(app_ctx, level, line), the
// level being that of the line's writer; closed with fclose. Null when it cannot be made.
FILE *vyk_log_callback_stream(vyk_log_cb *cb, void *app_ctx);
// Process-wide callback for the lines meant for standard error (null: standard error again).
void vyk_log_set_global_callback(vyk_log_cb *cb, void *app_ctx);

// One exported call on this thread: when it fails (finish() with a failure code), the first
// error line written while it ran becomes the thread's last error message, else result_text.
// Calls nest (a callback calling back in).
class vyk_log_call_scope {
  public:
    vyk_log_call_scope();
    ~vyk_log_call_scope();
    vyk_log_call_scope(const vyk_log_call_scope &) = delete;
    vyk_log_call_scope &operator=(const vyk_log_call_scope &) = delete;
    void finish(vyk_result_t result, const char *result_text);
};
// The calling thread's last error message ("" when no call failed yet).
const char *vyk_log_last_error();

// Copies text from outside into out (outsize bytes, NUL-terminated) fit for a log line: printable
// ASCII is kept, anything else (control characters, escape sequences, bytes above 0x7E) and the
// backslash become \xNN, and text that does not fit is cut with "...". Returns out.
const char *vyk_log_escape(const char *text, char *out, size_t outsize);

// Hex dump of public values; see utils.h.
void hexdump(FILE *fp, const char *header, const uint8_t *src, size_t length);

// Always-on error diagnostic, to standard error.
#define VYK_LOG(...) vyk_log_line(stderr, __func__, __FILE__, __LINE__, __VA_ARGS__)
// Error diagnostic to a context's log stream, standard error when that is null.
#define VYK_LOG_FD(fp, ...) vyk_log_line((fp), __func__, __FILE__, __LINE__, __VA_ARGS__)
// Debug trace, written only when debugging is on for this source file.
#define VYK_DLOG(...)                                                       \
    do {                                                                    \
        if (vyk_get_debug(__FILE__)) {                                      \
            vyk_log_debug_scope vyk_debug_line_;                            \
            vyk_log_line(stderr, __func__, __FILE__, __LINE__, __VA_ARGS__); \
        }                                                                   \
    } while (0)
// Debug hex dump of a public value, written only when debugging is on for this file.
#define VYK_DHEX(header, data, len)                   \
    do {                                              \
        if (vyk_get_debug(__FILE__)) {                \
            vyk_log_debug_scope vyk_debug_line_;      \
            hexdump(stderr, (header), (data), (len)); \
        }                                             \
    } while (0)

#endif

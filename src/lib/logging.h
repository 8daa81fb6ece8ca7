// Diagnostic lines and the process-wide table of debug switches.
#ifndef VYK_LOGGING_H_
#define VYK_LOGGING_H_

#include <stdio.h>
#include <stdint.h>
#include <stddef.h>
#include <string>
#include <utility>
#include <vector>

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
// As vyk_log_capture, returning what the thread captured into before, so that captures nest:
// the caller puts the old list back when done.
vyk_log_lines_t *vyk_log_capture_swap(vyk_log_lines_t *lines);
// Keeps text for fp when the calling thread captures; false when it does not (nothing kept).
bool vyk_log_keep(FILE *fp, const char *text, size_t len);
// Writes kept text to its streams, in order.
void vyk_log_replay(const vyk_log_lines_t &lines);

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
            vyk_log_line(stderr, __func__, __FILE__, __LINE__, __VA_ARGS__); \
        }                                                                   \
    } while (0)
// Debug hex dump of a public value, written only when debugging is on for this file.
#define VYK_DHEX(header, data, len)                 \
    do {                                            \
        if (vyk_get_debug(__FILE__)) {              \
            hexdump(stderr, (header), (data), (len)); \
        }                                           \
    } while (0)

#endif

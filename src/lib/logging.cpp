#include "logging.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {
char * debug_names[MAX_DEBUG_NAMES];
size_t debug_count = 0;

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

void
vyk_log_line(FILE *fp, const char *func, const char *file, int line, const char *fmt, ...)
{
    if (!fp) {
        fp = stderr;
    }
    // Three pieces, as every diagnostic line is laid out; write errors are ignored.
    (void) fprintf(fp, "[%s() %s:%d] ", func, file, line);
    va_list ap;
    va_start(ap, fmt);
    (void) vfprintf(fp, fmt, ap);
    va_end(ap);
    (void) fputs("\n", fp);
}

// Sources and destinations: generic read/peek/skip with a read-ahead cache, write combining,
// and the basic kinds (file, memory, standard input and output, null, temporary file).
#include "packet/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/utils.h"

// Length of the ".vyk-tmp.XXXXXX" suffix of temporary file names.
#define TMPFILE_SUFFIX ".vyk-tmp.XXXXXX"
// Counted without the terminating zero: ".vyk-tmp." is 9 characters and the six X's bring it to
// 15. file_dst_finish cuts this many characters off the temporary name to get the target back, so
// both defines must change together.
#define TMPFILE_SUFFIX_LEN 15

/* ---------------------------------------------------------------------------
 * Generic source operations
 * ------------------------------------------------------------------------- */

ssize_t
src_read(pgp_source_t *src, void *buf, size_t len)
{
    // Serves the request from the cache first, then from the read callback, looping because one
    // callback may return less than asked. The result is below len only when the data ended; readb
    // counts bytes handed out, not bytes sitting in the cache.
    if (src->eof || !len) {
        return 0;
    }

    pgp_source_cache_t *cache = src->cache;
    bool                readahead = cache ? cache->readahead : false;
    // never hand out more than the source holds
    if (src->knownsize && (src->readb + len > src->size)) {
        // With size 100 and readb 90, a request for 50 becomes 10. That takes the rest of the
        // source, so there is nothing further worth reading ahead.
        len = (size_t)(src->size - src->readb);
        readahead = false;
    }

    uint8_t *out = (uint8_t *) buf;
    size_t   left = len;

    // bytes already looked at come first
    if (cache && (cache->len > cache->pos)) {
        size_t avail = cache->len - cache->pos;
        if (avail >= left) {
            memcpy(out, cache->buf + cache->pos, left);
            cache->pos += (unsigned) left;
            goto done;
        }
        memcpy(out, cache->buf + cache->pos, avail);
        out += avail;
        left -= avail;
        // The cached bytes are used up, so both marks go back to zero before the loop below
        // refills the buffer or bypasses it.
        cache->pos = 0;
        cache->len = 0;
    }

    while (left) {
        ssize_t read;
        if (readahead && cache && (left < sizeof(cache->buf))) {
            // fill the whole cache so that small reads above do not reach the layer below; a
            // cache's worth or more goes straight into the caller's buffer, saving a copy
            read = src->read(src, cache->buf, sizeof(cache->buf));
            if (read > 0) {
                if ((size_t) read >= left) {
                    memcpy(out, cache->buf, left);
                    // The surplus stays for later calls: if 20 bytes were wanted and 100 arrived,
                    // pos is 20 and len 100, leaving 80 to serve.
                    cache->pos = (unsigned) left;
                    cache->len = (unsigned) read;
                    left = 0;
                    break;
                }
                // Fewer bytes came than were wanted, so all of them go out and the cache stays
                // empty; the shared code below advances out and left.
                memcpy(out, cache->buf, (size_t) read);
            }
        } else {
            read = src->read(src, out, left);
        }
        if (!read) {
            // A zero from the layer below means the end. If 50 bytes were asked for and 30
            // arrived, len becomes 30 and the next call returns 0 straight away.
            src->eof = 1;
            len -= left;
            break;
        }
        if (read < 0) {
            // The caller gets -1 even if some bytes were already copied into buf, and readb does
            // not include those.
            src->error = 1;
            return -1;
        }
        left -= (size_t) read;
        out += read;
    }

done:
    src->readb += len;
    // A source of known size ends as soon as its last byte is handed out, without another callback
    // to discover it.
    if (src->knownsize && (src->readb == src->size)) {
        src->eof = 1;
    }
    return (ssize_t) len;
}

// Demands exactly len bytes. A short read gives false, but the bytes that did arrive are consumed
// all the same.
bool
src_read_eq(pgp_source_t *src, void *buf, size_t len)
{
    ssize_t res = src_read(src, buf, len);
    return (res >= 0) && ((size_t) res == len);
}

// Copies upcoming bytes without consuming them: they stay in the cache and readb does not move. A
// null buf only fills the cache. It returns -1 when there is no cache or len exceeds it, without
// setting the error flag, and a short count when the data ends first.
ssize_t
src_peek(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_cache_t *cache = src->cache;
    if (!cache || (len > sizeof(cache->buf))) {
        return -1;
    }
    if (src->eof) {
        return 0;
    }

    bool readahead = cache->readahead;
    if (src->knownsize && (src->readb + len > src->size)) {
        len = (size_t)(src->size - src->readb);
        readahead = false;
    }

    if (cache->len - cache->pos >= len) {
        if (buf) {
            memcpy(buf, cache->buf + cache->pos, len);
        }
        return (ssize_t) len;
    }

    // Unread bytes move to the front so that the whole buffer behind them is free; len is at most
    // the buffer size, so the request then fits.
    if (cache->pos) {
        memmove(cache->buf, cache->buf + cache->pos, cache->len - cache->pos);
        cache->len -= cache->pos;
        cache->pos = 0;
    }

    while (cache->len < len) {
        size_t toread = (readahead ? sizeof(cache->buf) : len) - cache->len;
        if (src->knownsize) {
            // bytes held in the cache are not yet counted in readb
            uint64_t remaining = src->size - src->readb - cache->len;
            // With size 100, readb 90 and 6 bytes cached, only 4 are left below, so no more than 4
            // are requested.
            if (toread > remaining) {
                toread = (size_t) remaining;
            }
        }
        ssize_t read = src->read(src, cache->buf + cache->len, toread);
        // The eof flag stays unset here because the cached bytes are still to be consumed;
        // src_read and src_peek return 0 at once when it is set.
        if (!read) {
            if (buf) {
                memcpy(buf, cache->buf, cache->len);
            }
            return cache->len;
        }
        if (read < 0) {
            src->error = 1;
            return -1;
        }
        cache->len += (unsigned) read;
    }

    if (buf) {
        memcpy(buf, cache->buf, len);
    }
    return (ssize_t) len;
}

// Consumes len bytes without handing them out and returns how many were passed over, which is less
// than len if the data ends first. Bytes already cached are skipped by moving pos; otherwise they
// are read into a scratch buffer, since the source interface has no seek.
ssize_t
src_skip(pgp_source_t *src, size_t len)
{
    pgp_source_cache_t *cache = src->cache;
    if (cache && (cache->len - cache->pos >= len)) {
        src->readb += len;
        cache->pos += (unsigned) len;
        if (src->knownsize && (src->readb == src->size)) {
            src->eof = 1;
        }
        return (ssize_t) len;
    }

    // A few bytes fit in a small stack buffer, which spares the allocation below.
    if (len < 16) {
        secure_buf<16> scratch;
        return src_read(src, scratch.data, len);
    }

    size_t   bufsize = VYK_MIN(len, (size_t) PGP_INPUT_CACHE_SIZE);
    uint8_t *scratch = (uint8_t *) malloc(bufsize);
    if (!scratch) {
        VYK_LOG("allocation failed");
        return -1;
    }

    size_t skipped = 0;
    // Without a cache src_eof cannot peek and reports false until the eof flag is set; src_read
    // sets that flag when it meets the end, so the loop still stops.
    while ((skipped < len) && !src_eof(src)) {
        ssize_t read = src_read(src, scratch, VYK_MIN(len - skipped, bufsize));
        if (read < 0) {
            pgp_forget(scratch, bufsize);
            free(scratch);
            return read;
        }
        skipped += (size_t) read;
    }
    // skipped bytes may be decrypted data
    pgp_forget(scratch, bufsize);
    free(scratch);
    return (ssize_t) skipped;
}

vyk_result_t
src_finish(pgp_source_t *src)
{
    return src->finish ? src->finish(src) : VYK_SUCCESS;
}

bool
src_error(const pgp_source_t *src)
{
    return src->error;
}

// Finds the end by peeking one byte, so it may call the read callback and block on a pipe or
// terminal. The byte stays in the cache for the next read.
bool
src_eof(pgp_source_t *src)
{
    if (src->eof) {
        return true;
    }
    // a failed peek is an error, not the end of data
    uint8_t b;
    return src_peek(src, &b, 1) == 0;
}

// The close callback runs first and releases param; the cache is then wiped and freed. Both
// pointers are cleared, so a second call does nothing.
void
src_close(pgp_source_t *src)
{
    if (src->close) {
        src->close(src);
        src->close = NULL;
    }
    if (src->cache) {
        // the cache holds the last bytes read: plaintext or secret key packets, maybe
        pgp_forget(src->cache, sizeof(*src->cache));
        free(src->cache);
    }
    src->cache = NULL;
}

// Consumes one line ending, LF or CR LF, if the source is positioned on it. A lone CR is left in
// place and gives false, as does a failed peek. Peeking for two bytes still works when LF is the
// very last byte, because one byte is then returned.
bool
src_skip_eol(pgp_source_t *src)
{
    uint8_t eol[2];
    ssize_t read = src_peek(src, eol, 2);
    if ((read >= 1) && (eol[0] == '\n')) {
        src_skip(src, 1);
        return true;
    }
    if ((read == 2) && (eol[0] == '\r') && (eol[1] == '\n')) {
        src_skip(src, 2);
        return true;
    }
    return false;
}

// Copies the next line into buf without its ending and without consuming it, and returns its
// length, 0 for an empty line. For "abc", CR, LF the LF is found at index 4, the CR before it is
// dropped and 3 is returned. A caller that wants to move on must skip the line and then its
// ending.
ssize_t
src_peek_line(pgp_source_t *src, char *buf, size_t len)
{
    if (!buf || (len < 2)) {
        return -1;
    }
    // room for the terminating zero; a peek cannot look further than the cache
    size_t limit = VYK_MIN(len - 1, (size_t) PGP_INPUT_CACHE_SIZE);
    size_t scanned = 0;

    while (scanned < limit) {
        // The window grows by 64 bytes a round, so a short line does not wait for more input than
        // needed. Each peek copies from the start of the line again, so a CR at the end of the
        // previous window is still in buf when the LF turns up.
        size_t  want = VYK_MIN(scanned + 64, limit);
        ssize_t got = src_peek(src, buf, want);
        if (got <= 0) {
            return -1;
        }
        for (size_t i = scanned; i < (size_t) got; i++) {
            if (buf[i] != '\n') {
                continue;
            }
            size_t n = i;
            if (n && (buf[n - 1] == '\r')) {
                n--;
            }
            buf[n] = '\0';
            return (ssize_t) n;
        }
        if ((size_t) got < want) {
            // data ended before a line ending
            return -1;
        }
        scanned = (size_t) got;
    }
    // No LF lies within the limit, so the line is too long for buf or for the cache. The buffer
    // has been written to by then but holds no terminated string.
    return -1;
}

// Clears the source and gives it an empty cache with read-ahead on, plus a zeroed param block if
// paramsize is not zero. Callers set their callbacks afterwards, because the clearing would erase
// them. On failure nothing stays allocated.
bool
init_src_common(pgp_source_t *src, size_t paramsize)
{
    memset(src, 0, sizeof(*src));
    src->cache = (pgp_source_cache_t *) malloc(sizeof(*src->cache));
    if (!src->cache) {
        VYK_LOG("cache allocation failed");
        return false;
    }
    src->cache->pos = 0;
    src->cache->len = 0;
    src->cache->readahead = true;

    if (!paramsize) {
        return true;
    }
    src->param = calloc(1, paramsize);
    if (!src->param) {
        VYK_LOG("param allocation failed");
        free(src->cache);
        src->cache = NULL;
        return false;
    }
    return true;
}

/* ---------------------------------------------------------------------------
 * Basic sources
 * ------------------------------------------------------------------------- */

static ssize_t
file_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_file_param_t *param = (pgp_source_file_param_t *) src->param;
    if (!param) {
        return -1;
    }
    // A signal may interrupt the call before any data arrives; that is no error, so the read is
    // repeated. Short reads are passed up, as src_read loops over them.
    for (;;) {
        ssize_t res = read(param->fd, buf, len);
        if ((res < 0) && (errno == EINTR)) {
            continue;
        }
        return res;
    }
}

static void
file_src_close(pgp_source_t *src)
{
    pgp_source_file_param_t *param = (pgp_source_file_param_t *) src->param;
    if (param) {
        // Standard input shares this callback, but its descriptor belongs to the process and stays
        // open.
        if (src->type == PGP_STREAM_FILE) {
            close(param->fd);
        }
        free(src->param);
        src->param = NULL;
    }
}

// Opens path for reading. If it fails before init_src_common, src has not been written to at all,
// so the caller must not pass it to src_close.
vyk_result_t
init_file_src(pgp_source_t *src, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        VYK_LOG("can't stat '%s'", path);
        return VYK_ERROR_READ;
    }
    if (S_ISDIR(st.st_mode)) {
        VYK_LOG("source is directory");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VYK_LOG("can't open '%s'", path);
        return VYK_ERROR_READ;
    }
    if (!init_src_common(src, sizeof(pgp_source_file_param_t))) {
        close(fd);
        return VYK_ERROR_OUT_OF_MEMORY;
    }

    pgp_source_file_param_t *param = (pgp_source_file_param_t *) src->param;
    param->fd = fd;
    src->read = file_src_read;
    src->close = file_src_close;
    src->type = PGP_STREAM_FILE;
    // pipes and devices report no meaningful size: read them to their end instead
    if (S_ISREG(st.st_mode)) {
        // The size caps what src_read and src_peek hand out, so bytes appended to the file after
        // this point are not delivered.
        src->size = (uint64_t) st.st_size;
        src->knownsize = 1;
    }
    return VYK_SUCCESS;
}

// The size stays unknown, so the end is found only when a read returns 0.
vyk_result_t
init_stdin_src(pgp_source_t *src)
{
    if (!init_src_common(src, sizeof(pgp_source_file_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_file_param_t *param = (pgp_source_file_param_t *) src->param;
    param->fd = 0;
    src->read = file_src_read;
    src->close = file_src_close;
    src->type = PGP_STREAM_STDIN;
    return VYK_SUCCESS;
}

static ssize_t
mem_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_mem_param_t *param = (pgp_source_mem_param_t *) src->param;
    if (!param) {
        return -1;
    }
    // Running out of memory data shows as a short count and then 0, which src_read takes as the
    // end.
    size_t avail = param->len - param->pos;
    if (len > avail) {
        len = avail;
    }
    if (len) {
        memcpy(buf, (const uint8_t *) param->memory + param->pos, len);
        param->pos += len;
    }
    return (ssize_t) len;
}

static void
mem_src_close(pgp_source_t *src)
{
    pgp_source_mem_param_t *param = (pgp_source_mem_param_t *) src->param;
    if (param) {
        if (param->free && param->memory) {
            // an owned copy may be a key file or decrypted data
            pgp_forget((void *) param->memory, param->len);
            free((void *) param->memory);
        }
        free(src->param);
        src->param = NULL;
    }
}

// Reads straight from mem without copying it, so the memory must outlive the source. With free
// set, mem_src_close wipes and releases it, so it must come from malloc. When this function fails,
// ownership stays with the caller.
vyk_result_t
init_mem_src(pgp_source_t *src, const void *mem, size_t len, bool free)
{
    if (!mem && len) {
        VYK_LOG("null memory");
        return VYK_ERROR_NULL_POINTER;
    }
    if (!init_src_common(src, sizeof(pgp_source_mem_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_mem_param_t *param = (pgp_source_mem_param_t *) src->param;
    param->memory = mem;
    param->len = len;
    param->pos = 0;
    param->free = free;
    src->read = mem_src_read;
    src->close = mem_src_close;
    src->finish = NULL;
    src->size = len;
    src->knownsize = 1;
    src->type = PGP_STREAM_MEMORY;
    return VYK_SUCCESS;
}

static ssize_t
null_src_read(pgp_source_t *, void *, size_t)
{
    return -1;
}

// There is no cache and the error flag is set from the start, so peeks and reads of one or more
// bytes return -1, and src_eof reports false rather than an end.
vyk_result_t
init_null_src(pgp_source_t *src)
{
    memset(src, 0, sizeof(*src));
    src->read = null_src_read;
    src->type = PGP_STREAM_NULL;
    src->error = 1;
    return VYK_SUCCESS;
}

// Drains readsrc from its current position into a growing memory destination and turns the
// resulting buffer into an owned memory source. readsrc is left open for the caller to close, and
// src is set up only once all the data has arrived.
vyk_result_t
read_mem_src(pgp_source_t *src, pgp_source_t *readsrc)
{
    pgp_dest_t   dst;
    vyk_result_t ret = init_mem_dest(&dst, NULL, 0);
    if (ret) {
        return ret;
    }

    // what passes through may be a key file or decrypted data
    secure_buf<4096> buf;
    while (!src_eof(readsrc)) {
        ssize_t read = src_read(readsrc, buf.data, buf.size());
        if (read < 0) {
            dst_close(&dst, true);
            return VYK_ERROR_READ;
        }
        dst_write(&dst, buf.data, (size_t) read);
        // Memory destinations do not cache, so a failed allocation shows up right after the write
        // that caused it.
        if (dst.werr) {
            ret = dst.werr;
            dst_close(&dst, true);
            return ret;
        }
    }

    // dst_close frees only the bookkeeping here, as the buffer has already been taken out of dst.
    // Empty input gives a null pointer with length 0, which init_mem_src accepts; null with a
    // nonzero length means failure.
    size_t len = dst.writeb;
    void * mem = mem_dest_own_memory(&dst);
    dst_close(&dst, true);
    if (len && !mem) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ret = init_mem_src(src, mem, len, true);
    if (ret && mem) {
        pgp_forget(mem, len);
        free(mem);
    }
    return ret;
}

// The file is closed again before returning, so the resulting source depends only on memory.
vyk_result_t
file_to_mem_src(pgp_source_t *src, const char *path)
{
    pgp_source_t fsrc;
    vyk_result_t ret = init_file_src(&fsrc, path);
    if (ret) {
        return ret;
    }
    ret = read_mem_src(src, &fsrc);
    src_close(&fsrc);
    return ret;
}

const void *
mem_src_get_memory(pgp_source_t *src)
{
    if (src->type != PGP_STREAM_MEMORY) {
        VYK_LOG("wrong function call");
        return NULL;
    }
    if (!src->param) {
        VYK_LOG("null param");
        return NULL;
    }
    // This is the start of the memory, not the current read position, and the pointer still
    // belongs to the source.
    return ((pgp_source_mem_param_t *) src->param)->memory;
}

/* ---------------------------------------------------------------------------
 * Generic destination operations
 * ------------------------------------------------------------------------- */

bool
init_dst_common(pgp_dest_t *dst, size_t paramsize)
{
    // the cache is wiped up to cdirty on close and never read past clen: no need to clear it
    memset(dst, 0, offsetof(pgp_dest_t, cache));
    // Only the fields declared before cache were cleared, so a new field of pgp_dest_t that must
    // start at zero has to stand before it.
    dst->werr = VYK_SUCCESS;
    if (!paramsize) {
        return true;
    }
    dst->param = calloc(1, paramsize);
    if (!dst->param) {
        VYK_LOG("allocation failed");
        return false;
    }
    return true;
}

void
dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    // The first write error sticks: later writes are dropped silently, so a caller may write many
    // pieces and check werr or the result of dst_finish once.
    if (!len || !dst->write || dst->werr) {
        return;
    }
    const uint8_t *in = (const uint8_t *) buf;

    // complete a partly filled cache first, keeping the order of bytes
    if (dst->clen && (dst->clen + len > sizeof(dst->cache))) {
        // If the cache lacks 10 bytes and 30 arrive, 10 complete it, it is written out, and the
        // other 20 go through the steps below. Data that fills the cache exactly does not come
        // here; it stays cached until the next write or flush.
        size_t fill = sizeof(dst->cache) - dst->clen;
        memcpy(dst->cache + dst->clen, in, fill);
        dst->cdirty = sizeof(dst->cache);
        in += fill;
        len -= fill;
        dst->werr = dst->write(dst, dst->cache, sizeof(dst->cache));
        dst->writeb += sizeof(dst->cache);
        dst->clen = 0;
        if (dst->werr) {
            return;
        }
    }
    if (!len) {
        return;
    }

    // the cache is empty here unless len fits behind what it holds: a full cache's worth or
    // more goes straight through
    if (dst->no_cache || (len >= sizeof(dst->cache))) {
        // writeb is raised only after the callback returns, because mem_dst_write uses its old
        // value as the offset for the new bytes.
        dst->werr = dst->write(dst, in, len);
        if (!dst->werr) {
            dst->writeb += len;
        }
        return;
    }
    memcpy(dst->cache + dst->clen, in, len);
    dst->clen += (unsigned) len;
    // cdirty is a high-water mark, not the fill level. After 300 cached bytes are flushed and 20
    // more cached, clen is 20 but cdirty stays 300, so the wipe in dst_close reaches the older
    // bytes too.
    dst->cdirty = VYK_MAX(dst->cdirty, dst->clen);
}

void
dst_printf(pgp_dest_t *dst, const char *format, ...)
{
    char    buf[1024];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (len < 0) {
        VYK_LOG("dst_printf failed");
        return;
    }
    if ((size_t) len >= sizeof(buf)) {
        VYK_LOG("too long dst_printf");
        // vsnprintf returns the length the full text would have had, so 2000 must become 1023, the
        // characters actually in buf. The shortened text is still written, and werr does not
        // record the cut.
        len = sizeof(buf) - 1;
    }
    dst_write(dst, buf, (size_t) len);
}

void
dst_flush(pgp_dest_t *dst)
{
    if (!dst->clen || !dst->write || dst->werr) {
        return;
    }
    dst->werr = dst->write(dst, dst->cache, dst->clen);
    dst->writeb += dst->clen;
    dst->clen = 0;
}

// Flushes the cache and then runs the finish callback, which therefore sees all the data written.
// Take the result from the first call: finished is set even on failure, and repeated calls return
// VYK_SUCCESS.
vyk_result_t
dst_finish(pgp_dest_t *dst)
{
    if (dst->finished) {
        return VYK_SUCCESS;
    }
    dst_flush(dst);
    // a destination whose writes failed is not completed (no trailer, no rename)
    vyk_result_t ret = dst->werr;
    if (!ret && dst->finish) {
        ret = dst->finish(dst);
    }
    dst->finished = true;
    return ret;
}

// Releases the destination, finishing it first unless discard is set. The result of that finish is
// dropped here, so a caller that needs to know whether the output is complete must call dst_finish
// before.
void
dst_close(pgp_dest_t *dst, bool discard)
{
    if (!discard && !dst->finished) {
        (void) dst_finish(dst);
    }
    if (dst->close) {
        dst->close(dst, discard);
        dst->close = NULL;
    }
    if (!dst->no_cache) {
        // the write cache held the last bytes written: serialised secret keys, maybe
        pgp_forget(dst->cache, dst->cdirty);
        dst->clen = 0;
        dst->cdirty = 0;
    }
}

/* ---------------------------------------------------------------------------
 * File destinations
 * ------------------------------------------------------------------------- */

static vyk_result_t
file_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_file_param_t *param = (pgp_dest_file_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const uint8_t *in = (const uint8_t *) buf;
    // write may accept only part of the data, as pipes often do, so the loop goes on with the
    // remainder.
    while (len) {
        ssize_t res = write(param->fd, in, len);
        if (res < 0) {
            if (errno == EINTR) {
                continue;
            }
            param->errcode = errno;
            VYK_LOG("write failed, error %d", param->errcode);
            return VYK_ERROR_WRITE;
        }
        in += res;
        len -= (size_t) res;
    }
    return VYK_SUCCESS;
}

static void
file_dst_close(pgp_dest_t *dst, bool discard)
{
    pgp_dest_file_param_t *param = (pgp_dest_file_param_t *) dst->param;
    if (!param) {
        return;
    }
    // file_dst_finish closes the descriptor itself and sets it to -1, so it is not closed twice.
    // Standard output has another type and stays open.
    if ((dst->type == PGP_STREAM_FILE) && (param->fd >= 0)) {
        close(param->fd);
        param->fd = -1;
    }
    // a discarded temporary file is removed; the file at the target path was never touched
    if (discard && param->staged && param->path[0]) {
        unlink(param->path);
    }
    free(param);
    dst->param = NULL;
}

// Sets up dst as a file destination over the open descriptor fd (closed on failure).
static vyk_result_t
file_dst_setup(pgp_dest_t *dst, int fd, const char *path, bool overwrite, bool staged)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_file_param_t))) {
        close(fd);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_file_param_t *param = (pgp_dest_file_param_t *) dst->param;
    param->fd = fd;
    param->overwrite = overwrite;
    param->staged = staged;
    // For a staged file this is the temporary name, from which file_dst_finish later derives the
    // target.
    snprintf(param->path, sizeof(param->path), "%s", path);
    dst->write = file_dst_write;
    dst->close = file_dst_close;
    dst->type = PGP_STREAM_FILE;
    return VYK_SUCCESS;
}

// Makes the rename of a file into the folder of path durable.
static void
sync_parent_dir(const char *path)
{
    char dir[PGP_PATH_MAX + TMPFILE_SUFFIX_LEN];
    snprintf(dir, sizeof(dir), "%s", path);
    char *slash = strrchr(dir, '/');
    if (!slash) {
        snprintf(dir, sizeof(dir), ".");
    } else {
        // "/a/b" becomes "/a", while "/b" keeps its slash and becomes "/"; a bare name uses the
        // current folder. Failures below are ignored, since the rename has already taken place.
        slash[slash == dir ? 1 : 0] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void) fsync(fd);
        close(fd);
    }
}

// Moves the finished temporary file tmp to target. Without overwrite nothing that appeared at
// target meanwhile is replaced; with it an empty directory there is removed first.
static vyk_result_t
file_dst_move(const char *tmp, const char *target, bool overwrite)
{
    struct stat st;
    if (!overwrite) {
        if (renameat2(AT_FDCWD, tmp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
            return VYK_SUCCESS;
        }
        // file systems without the no-replace rename get the check and the plain rename
        if ((errno == EEXIST) || (((errno == EINVAL) || (errno == ENOSYS)) && !lstat(target, &st))) {
            VYK_LOG("target path already exists");
            return VYK_ERROR_BAD_STATE;
        }
        // ENOENT passes because the lstat above leaves that value in errno when the target is
        // absent, which is just the case where the plain rename should go ahead. If tmp itself is
        // missing, that rename fails and reports it.
        if ((errno != EINVAL) && (errno != ENOSYS) && (errno != ENOENT)) {
            VYK_LOG("failed to rename temporary path to target file: %s", strerror(errno));
            return VYK_ERROR_BAD_STATE;
        }
    } else if (!lstat(target, &st) && S_ISDIR(st.st_mode) && (rmdir(target) != 0)) {
        // rename cannot put a file over a directory, and rmdir refuses one that has entries, so a
        // filled directory stops the move. lstat does not follow links, so a link to a directory
        // is not treated as one.
        VYK_LOG("failed to remove directory");
        return VYK_ERROR_BAD_STATE;
    }
    // an existing file or symbolic link is replaced as a whole; a link's target is not written
    if (rename(tmp, target) != 0) {
        VYK_LOG("failed to rename temporary path to target file: %s", strerror(errno));
        return VYK_ERROR_BAD_STATE;
    }
    return VYK_SUCCESS;
}

// Completes a staged file: sync, close, move to the target name, then sync the folder. Any failure
// on the way removes the temporary file and leaves the target name unclaimed by it.
static vyk_result_t
file_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_file_param_t *param = (pgp_dest_file_param_t *) dst->param;
    if (!param) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    size_t plen = strlen(param->path);
    // An empty target name would give a path of exactly 15 characters, with nothing left once the
    // suffix is cut, so it is refused.
    if (!param->staged || (plen <= TMPFILE_SUFFIX_LEN) || (param->fd < 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    char target[PGP_PATH_MAX + TMPFILE_SUFFIX_LEN];
    // "out.gpg" plus the suffix is 22 characters, and copying the first 7 restores the target
    // name.
    memcpy(target, param->path, plen - TMPFILE_SUFFIX_LEN);
    target[plen - TMPFILE_SUFFIX_LEN] = '\0';

    // the data is on the disk before the target name points at it
    vyk_result_t ret = VYK_SUCCESS;
    // EINVAL means that the descriptor does not support syncing, which is not a loss of data.
    if ((fsync(param->fd) != 0) && (errno != EINVAL)) {
        VYK_LOG("failed to sync '%s': error %d", param->path, errno);
        ret = VYK_ERROR_WRITE;
    }
    // close can report a write error that was delayed until now, so the file is not moved into
    // place when it fails.
    if ((close(param->fd) != 0) && !ret) {
        VYK_LOG("failed to close '%s': error %d", param->path, errno);
        ret = VYK_ERROR_WRITE;
    }
    param->fd = -1;
    if (!ret) {
        ret = file_dst_move(param->path, target, param->overwrite);
    }
    if (ret) {
        unlink(param->path);
    } else {
        sync_parent_dir(target);
    }
    // The temporary name is gone by now, renamed or unlinked, and the empty path tells
    // file_dst_close to leave it alone.
    param->path[0] = '\0';
    return ret;
}

// A device, pipe or socket is written as it is: it cannot be replaced by a file.
static bool
is_special_file(const char *path)
{
    struct stat st;
    // stat follows links, so a link to a device counts as a device. A missing path or a dangling
    // link gives false and takes the staged route.
    return !stat(path, &st) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Opens a device, pipe or socket at path for writing straight into it.
static vyk_result_t
file_dst_open_special(pgp_dest_t *dst, const char *path, bool overwrite)
{
    // Without O_CREAT this cannot create a regular file if the device has gone. O_NOCTTY keeps a
    // terminal from becoming the controlling one. Opening a pipe waits until it has a reader.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        VYK_LOG("failed to create file '%s'. Error %d.", path, errno);
        return VYK_ERROR_WRITE;
    }
    return file_dst_setup(dst, fd, path, overwrite, false);
}

// Creates the temporary file beside path that is moved over it when the output is finished:
// until then path is not touched, so a failure leaves the old file as it was.
static vyk_result_t
file_dst_open_staged(pgp_dest_t *dst, const char *path, bool overwrite)
{
    size_t plen = strlen(path);
    // Callers allow at most PGP_PATH_MAX - 1 characters of path; with the 15 of the suffix and the
    // terminating zero that fills the array exactly. A looser check there would overrun it.
    char   tmp[PGP_PATH_MAX + TMPFILE_SUFFIX_LEN];
    memcpy(tmp, path, plen);
    memcpy(tmp + plen, TMPFILE_SUFFIX, TMPFILE_SUFFIX_LEN + 1);
    // mkstemp picks the unique name and creates the file exclusively, mode 0600
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        VYK_LOG("failed to create file '%s'. Error %d.", path, errno);
        return VYK_ERROR_WRITE;
    }
    // The setup closes fd when it fails but does not remove the file, so that is left to the code
    // below.
    vyk_result_t ret = file_dst_setup(dst, fd, tmp, overwrite, true);
    if (ret) {
        unlink(tmp);
        return ret;
    }
    dst->finish = file_dst_finish;
    return VYK_SUCCESS;
}

// Chooses between writing straight into a device and staging a file. Without overwrite an existing
// path is refused here, and file_dst_move checks again at the end, since a file may appear while
// the output is written.
vyk_result_t
init_file_dest(pgp_dest_t *dst, const char *path, bool overwrite)
{
    if (strlen(path) > PGP_PATH_MAX - 1) {
        VYK_LOG("path too long");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    struct stat st;
    // lstat sees the link itself, so even a dangling link counts as existing.
    bool        exists = !lstat(path, &st);
    if (exists && !overwrite) {
        VYK_LOG("file already exists: '%s'", path);
        return VYK_ERROR_WRITE;
    }
    if (exists && is_special_file(path)) {
        return file_dst_open_special(dst, path, overwrite);
    }
    return file_dst_open_staged(dst, path, overwrite);
}

// Unlike init_file_dest it does not look for an existing target up front: without overwrite the
// conflict comes up only as the result of dst_finish. The length check here includes the suffix.
vyk_result_t
init_tmpfile_dest(pgp_dest_t *dst, const char *path, bool overwrite)
{
    if (strlen(path) + TMPFILE_SUFFIX_LEN > PGP_PATH_MAX - 1) {
        VYK_LOG("failed to build file path");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // an existing target is refused only when the file is moved into place
    if (overwrite && is_special_file(path)) {
        return file_dst_open_special(dst, path, overwrite);
    }
    return file_dst_open_staged(dst, path, overwrite);
}

// Output passes through the write cache, so the last bytes appear only after dst_flush, dst_finish
// or a close without discard.
vyk_result_t
init_stdout_dest(pgp_dest_t *dst)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_file_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_file_param_t *param = (pgp_dest_file_param_t *) dst->param;
    param->fd = 1;
    dst->write = file_dst_write;
    dst->close = file_dst_close;
    dst->type = PGP_STREAM_STDOUT;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Memory and null destinations
 * ------------------------------------------------------------------------- */

// Bytes of the buffer that hold written data.
static size_t
mem_dst_used(const pgp_dest_t *dst, const pgp_dest_mem_param_t *param)
{
    // writeb can exceed the buffer when overflow is discarded: 150 bytes written to a 100-byte
    // buffer give writeb 150, but only 100 are stored.
    return VYK_MIN(dst->writeb, (size_t) param->allocated);
}

static vyk_result_t
mem_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    if (!param) {
        VYK_LOG("null param");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    // Dropped bytes still report success, so dst_write counts them. With 100 bytes allocated, 98
    // written and 5 more arriving, 2 are stored and writeb becomes 103; the next write returns at
    // the first check.
    if (param->discard_overflow) {
        if (dst->writeb >= param->allocated) {
            return VYK_SUCCESS;
        }
        if (dst->writeb + len > param->allocated) {
            len = param->allocated - dst->writeb;
        }
    }

    // The sum is made in 64 bits so that it cannot wrap where size_t has 32. The UINT_MAX limit
    // below exists because allocated is an unsigned int.
    uint64_t need = (uint64_t) dst->writeb + len;
    if (need > param->allocated) {
        // a caller's buffer is never reallocated
        bool fixed = param->memory && !param->free;
        if ((param->maxalloc && (need > param->maxalloc)) || fixed || (need > UINT_MAX)) {
            VYK_LOG("attempt to alloc more then allowed");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // twice the need, in whole pages, so that appending stays amortised linear
        uint64_t newsize = (need * 2 + 4095) & ~(uint64_t) 4095;
        // A need of 3000 gives 8192 bytes, or 7000 if maxalloc is 7000. The cap cannot fall below
        // need, which was checked against maxalloc above.
        if (param->maxalloc && (newsize > param->maxalloc)) {
            newsize = param->maxalloc;
        }
        if (newsize > UINT_MAX) {
            newsize = need;
        }
        // a fresh buffer rather than realloc, so the old bytes can be wiped
        void *newmem = malloc((size_t) newsize);
        if (!newmem) {
            VYK_LOG("allocation failed");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if (param->memory) {
            size_t used = mem_dst_used(dst, param);
            memcpy(newmem, param->memory, used);
            pgp_forget(param->memory, used);
            free(param->memory);
        }
        param->memory = newmem;
        param->allocated = (unsigned) newsize;
        param->free = true;
    }

    // dst_write has not yet added len to writeb, so writeb is still the offset where these bytes
    // belong.
    memcpy((uint8_t *) param->memory + dst->writeb, buf, len);
    return VYK_SUCCESS;
}

static void
mem_dst_close(pgp_dest_t *dst, bool)
{
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    if (!param) {
        return;
    }
    // A buffer supplied by the caller is neither wiped nor freed.
    if (param->free && param->memory) {
        // memory destinations also carry serialised secret keys and plaintext
        pgp_forget(param->memory, mem_dst_used(dst, param));
        free(param->memory);
    }
    free(param);
    dst->param = NULL;
}

// With mem the destination fills that buffer and fails beyond len bytes. Without it the buffer
// grows on demand, up to len, or up to UINT_MAX when len is 0.
vyk_result_t
init_mem_dest(pgp_dest_t *dst, void *mem, unsigned len)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_mem_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    param->maxalloc = len;
    param->memory = mem;
    param->allocated = mem ? len : 0;
    param->free = !mem;
    param->discard_overflow = false;
    dst->write = mem_dst_write;
    dst->close = mem_dst_close;
    dst->type = PGP_STREAM_MEMORY;
    // Bytes go straight to the buffer, so its contents and writeb are current after each write,
    // without a flush.
    dst->no_cache = true;
    return VYK_SUCCESS;
}

void
mem_dest_discard_overflow(pgp_dest_t *dst, bool discard)
{
    if (dst->type != PGP_STREAM_MEMORY) {
        VYK_LOG("wrong function call");
        return;
    }
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    if (!param) {
        VYK_LOG("null param");
        return;
    }
    param->discard_overflow = discard;
}

void *
mem_dest_get_memory(pgp_dest_t *dst)
{
    if (dst->type != PGP_STREAM_MEMORY) {
        VYK_LOG("wrong function call");
        return NULL;
    }
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    if (!param) {
        VYK_LOG("null param");
        return NULL;
    }
    // The pointer stays owned by the destination and goes stale when a later write grows the
    // buffer or the destination is closed. It is null while a growing destination has stored
    // nothing.
    return param->memory;
}

// Finishes the destination and hands its data to the caller, who must free it. A growing
// destination gives up its own buffer, or null if nothing was stored; one over a caller's buffer
// returns a copy.
void *
mem_dest_own_memory(pgp_dest_t *dst)
{
    if (dst->type != PGP_STREAM_MEMORY) {
        VYK_LOG("wrong function call");
        return NULL;
    }
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) dst->param;
    if (!param) {
        VYK_LOG("null param");
        return NULL;
    }
    dst_finish(dst);
    size_t used = mem_dst_used(dst, param);

    if (param->free) {
        void *mem = param->memory;
        if (!mem) {
            return NULL;
        }
        // With nothing stored realloc is avoided, because a size of 0 may free the block.
        if (used) {
            // shrinking in place; if it fails the larger buffer is still valid
            void *shrunk = realloc(mem, used);
            if (shrunk) {
                mem = shrunk;
            }
        }
        // Clearing these fields keeps mem_dst_close from wiping and freeing memory that now
        // belongs to the caller.
        param->memory = NULL;
        param->allocated = 0;
        param->free = false;
        return mem;
    }

    // the caller's buffer stays theirs: hand out a copy
    void *copy = malloc(used ? used : 1);
    if (!copy) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    if (used) {
        memcpy(copy, param->memory, used);
    }
    return copy;
}

static vyk_result_t
null_dst_write(pgp_dest_t *, const void *, size_t)
{
    return VYK_SUCCESS;
}

// Tells whether written data stays out of outside view until dst_finish, so that it can still be
// discarded. True for memory, null and staged files; false for devices opened directly, standard
// output and other kinds.
bool
dst_holds_until_finished(const pgp_dest_t *dst)
{
    if (!dst->write || (dst->write == null_dst_write)) {
        return true;
    }
    if (dst->type == PGP_STREAM_MEMORY) {
        return true;
    }
    if ((dst->type == PGP_STREAM_FILE) && dst->param) {
        return ((const pgp_dest_file_param_t *) dst->param)->staged;
    }
    return false;
}

// Data is dropped, but dst_write still adds it to writeb, so this destination can measure the
// length of an output.
vyk_result_t
init_null_dest(pgp_dest_t *dst)
{
    if (!init_dst_common(dst, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    dst->write = null_dst_write;
    dst->type = PGP_STREAM_NULL;
    dst->no_cache = true;
    return VYK_SUCCESS;
}

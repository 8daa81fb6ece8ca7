// Sources and destinations: the byte streams every layer reads from and writes to.
// A layer wraps another by keeping a pointer to it in its parameter block.
#ifndef VYK_PACKET_STREAM_H_
#define VYK_PACKET_STREAM_H_

#include <stdint.h>
#include <stddef.h>
#include <sys/types.h>
#include "vyk/vyk.h"

#define PGP_INPUT_CACHE_SIZE 32768
#define PGP_OUTPUT_CACHE_SIZE 32768
// Longest path a file destination accepts, terminating zero included.
#define PGP_PATH_MAX 260

typedef enum {
    PGP_STREAM_NULL = 0,
    PGP_STREAM_FILE = 1,
    PGP_STREAM_MEMORY = 2,
    PGP_STREAM_STDIN = 3,
    PGP_STREAM_STDOUT = 4,
    PGP_STREAM_PACKET = 5,
    PGP_STREAM_PARLEN_PACKET = 6,
    PGP_STREAM_LITERAL = 7,
    PGP_STREAM_COMPRESSED = 8,
    PGP_STREAM_ENCRYPTED = 9,
    PGP_STREAM_SIGNED = 10,
    PGP_STREAM_ARMORED = 11,
    PGP_STREAM_CLEARTEXT = 12
} pgp_stream_type_t;

typedef struct pgp_source_t pgp_source_t;
typedef struct pgp_dest_t   pgp_dest_t;

typedef ssize_t      pgp_source_read_func_t(pgp_source_t *src, void *buf, size_t len);
typedef vyk_result_t pgp_source_finish_func_t(pgp_source_t *src);
typedef void         pgp_source_close_func_t(pgp_source_t *src);

typedef vyk_result_t pgp_dest_write_func_t(pgp_dest_t *dst, const void *buf, size_t len);
typedef vyk_result_t pgp_dest_finish_func_t(pgp_dest_t *dst);
typedef void         pgp_dest_close_func_t(pgp_dest_t *dst, bool discard);

// Look-ahead cache: bytes pos..len of buf were read from the layer but not handed out yet.
typedef struct pgp_source_cache_t {
    uint8_t  buf[PGP_INPUT_CACHE_SIZE];
    unsigned pos;
    unsigned len;
    bool     readahead;
} pgp_source_cache_t;

struct pgp_source_t {
    pgp_source_read_func_t *  read;
    pgp_source_finish_func_t *finish;
    pgp_source_close_func_t * close;
    pgp_stream_type_t         type;

    uint64_t            size;  // total bytes, valid when knownsize is set
    uint64_t            readb; // bytes handed to callers (peeks do not count)
    pgp_source_cache_t *cache; // owned, may be null
    void *              param; // the layer's parameter block, owned by the layer

    unsigned eof : 1;
    unsigned knownsize : 1;
    unsigned error : 1;
};

struct pgp_dest_t {
    pgp_dest_write_func_t * write; // null: writes are ignored
    pgp_dest_finish_func_t *finish;
    pgp_dest_close_func_t * close;
    pgp_stream_type_t       type;
    vyk_result_t            werr;   // first write error; later writes are refused with it
    size_t                  writeb; // bytes passed to write (cached bytes do not count)
    void *                  param;
    bool                    no_cache; // write straight through
    unsigned                clen;
    unsigned                cdirty; // bytes of cache that ever held data: wiped on close
    bool                    finished;
    uint8_t                 cache[PGP_OUTPUT_CACHE_SIZE]; // last: left unset until written
};

typedef struct pgp_source_file_param_t {
    int fd;
} pgp_source_file_param_t;

typedef struct pgp_source_mem_param_t {
    const void *memory;
    bool        free;
    size_t      len;
    size_t      pos;
} pgp_source_mem_param_t;

typedef struct pgp_dest_file_param_t {
    int  fd;
    int  errcode;
    bool overwrite;
    bool staged; // path is a temporary file, moved over the target when finished
    char path[PGP_PATH_MAX + 15]; // a target path, or a temporary one with its 15-character suffix
} pgp_dest_file_param_t;

typedef struct pgp_dest_mem_param_t {
    unsigned maxalloc; // 0: no limit
    unsigned allocated;
    void *   memory;
    bool     free;
    bool     discard_overflow;
} pgp_dest_mem_param_t;

// Generic source operations
ssize_t      src_read(pgp_source_t *src, void *buf, size_t len);
bool         src_read_eq(pgp_source_t *src, void *buf, size_t len);
ssize_t      src_peek(pgp_source_t *src, void *buf, size_t len);
ssize_t      src_skip(pgp_source_t *src, size_t len);
vyk_result_t src_finish(pgp_source_t *src);
bool         src_error(const pgp_source_t *src);
bool         src_eof(pgp_source_t *src);
void         src_close(pgp_source_t *src);
bool         src_skip_eol(pgp_source_t *src);
// Copies the next line (without its line ending) into buf, zero-terminated, without consuming
// it; returns its length, or -1 when no '\n' lies within len - 1 bytes.
ssize_t src_peek_line(pgp_source_t *src, char *buf, size_t len);
bool    init_src_common(pgp_source_t *src, size_t paramsize);

// Basic sources
vyk_result_t init_file_src(pgp_source_t *src, const char *path);
vyk_result_t init_stdin_src(pgp_source_t *src);
vyk_result_t init_mem_src(pgp_source_t *src, const void *mem, size_t len, bool free);
vyk_result_t init_null_src(pgp_source_t *src);
vyk_result_t read_mem_src(pgp_source_t *src, pgp_source_t *readsrc);
vyk_result_t file_to_mem_src(pgp_source_t *src, const char *path);
const void * mem_src_get_memory(pgp_source_t *src);

// Generic destination operations
bool         init_dst_common(pgp_dest_t *dst, size_t paramsize);
void         dst_write(pgp_dest_t *dst, const void *buf, size_t len);
void         dst_printf(pgp_dest_t *dst, const char *format, ...)
  __attribute__((format(printf, 2, 3)));
void         dst_flush(pgp_dest_t *dst);
vyk_result_t dst_finish(pgp_dest_t *dst);
void         dst_close(pgp_dest_t *dst, bool discard);

// Whether dst passes nothing on before it is finished and throws everything away when it is
// discarded: a memory destination (its owner wipes it after a failure), a temporary-file
// destination, or one that drops what it gets.
bool dst_holds_until_finished(const pgp_dest_t *dst);

// Basic destinations
// Writes to a temporary file beside path ("<path>.vyk-tmp.XXXXXX", mode 0600), fsynced and moved
// over path only when finished; discarding removes it and leaves path untouched. A device, pipe
// or socket at path is written directly. Without overwrite an existing path is refused here.
vyk_result_t init_file_dest(pgp_dest_t *dst, const char *path, bool overwrite);
// As init_file_dest, but path with the suffix must fit in 259 characters, and without
// overwrite an existing path is refused only when finishing.
vyk_result_t init_tmpfile_dest(pgp_dest_t *dst, const char *path, bool overwrite);
vyk_result_t init_stdout_dest(pgp_dest_t *dst);
vyk_result_t init_mem_dest(pgp_dest_t *dst, void *mem, unsigned len);
void         mem_dest_discard_overflow(pgp_dest_t *dst, bool discard);
void *       mem_dest_get_memory(pgp_dest_t *dst);
void *       mem_dest_own_memory(pgp_dest_t *dst);
vyk_result_t init_null_dest(pgp_dest_t *dst);

#endif

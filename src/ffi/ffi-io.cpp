// Exported inputs and outputs: files, directories, memory, callbacks and null.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "packet/stream.h"
#include "base/utils.h"

// A path that cannot be examined counts as no directory, so the file routines get it and their
// result reaches the caller. stat follows symbolic links, so a link to a directory counts as one.
static bool
is_directory(const char *path)
{
    struct stat st;
    return (stat(path, &st) == 0) && S_ISDIR(st.st_mode);
}

/* ---------------------------------------------------------------------------
 * Inputs
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_input_from_path(vyk_input_t *input, const char *path)
try {
    if (!input || !path) {
        return VYK_ERROR_NULL_POINTER;
    }
    *input = NULL;
    return ffi_new_object(input, [path](vyk_input_t obj) -> vyk_result_t {
        if (!is_directory(path)) {
            return init_file_src(&obj->src, path);
        }
        // key loading lists the directory itself; reading the input fails
        obj->src_directory = strdup(path);
        // The object keeps its own copy of the path, released in vyk_input_destroy, so the
        // caller's string need not outlive this call.
        if (!obj->src_directory) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // The source is set up even for a directory, because vyk_input_destroy closes it whatever
        // kind of input this is.
        init_null_src(&obj->src);
        return VYK_SUCCESS;
    });
}
FFI_GUARD

vyk_result_t
vyk_input_from_memory(vyk_input_t *input, const uint8_t buf[], size_t buf_len, bool do_copy)
try {
    if (!input || !buf) {
        return VYK_ERROR_NULL_POINTER;
    }
    *input = NULL;
    // A zero length is refused with a code of its own, after the null checks and with *input
    // already cleared.
    if (!buf_len) {
        return VYK_ERROR_SHORT_BUFFER;
    }
    return ffi_new_object(input, [=](vyk_input_t obj) -> vyk_result_t {
        const uint8_t *data = buf;
        // Without do_copy the source reads the caller's buffer directly, so that buffer must stay
        // valid and unchanged for as long as the input is used.
        if (do_copy) {
            uint8_t *copy = (uint8_t *) malloc(buf_len);
            if (!copy) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            memcpy(copy, buf, buf_len);
            data = copy;
        }
        vyk_result_t ret = init_mem_src(&obj->src, data, buf_len, do_copy);
        // When the source could not be set up, the copy still belongs to this function. A caller's
        // buffer is never freed here.
        if (ret && do_copy) {
            free((void *) data);
        }
        return ret;
    });
}
FFI_GUARD

static ssize_t
input_reader_bounce(pgp_source_t *src, void *buf, size_t len)
{
    vyk_input_t input = (vyk_input_t) src->param;
    // src->param is the input object stored by vyk_input_from_callback; through it the stream
    // layer's call finds the application's function and context.
    if (!input || !input->reader) {
        return -1;
    }
    ssize_t res = input->reader(input->app_ctx, buf, len);
    // a count above len cannot be true: believing it would make the layers above read past buf
    if ((res > 0) && ((size_t) res > len)) {
        VYK_LOG("input reader returned %zd bytes, more than the %zu asked", res, len);
        return -1;
    }
    // Zero, negative results and counts up to len go through unchanged: of 100 bytes asked, an
    // answer of 40 stays 40, while 101 has already become -1.
    return res;
}

static void
input_closer_bounce(pgp_source_t *src)
{
    vyk_input_t input = (vyk_input_t) src->param;
    // The closer is optional; without one, closing the source does nothing on the application's
    // side.
    if (input && input->closer) {
        input->closer(input->app_ctx);
    }
}

vyk_result_t
vyk_input_from_callback(vyk_input_t *       input,
                        vyk_input_reader_t *reader,
                        vyk_input_closer_t *closer,
                        void *              app_ctx)
try {
    // Only the reader is required; app_ctx is handed back to the callbacks as it is and may be
    // null.
    if (!input || !reader) {
        return VYK_ERROR_NULL_POINTER;
    }
    *input = NULL;
    return ffi_new_object(input, [=](vyk_input_t obj) -> vyk_result_t {
        if (!init_src_common(&obj->src, 0)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // the parameter block is the input object itself: it is not freed by the source
        obj->src.param = obj;
        obj->src.read = input_reader_bounce;
        obj->src.close = input_closer_bounce;
        obj->reader = reader;
        obj->closer = closer;
        obj->app_ctx = app_ctx;
        return VYK_SUCCESS;
    });
}
FFI_GUARD

vyk_result_t
vyk_input_destroy(vyk_input_t input)
try {
    if (input) {
        // The source is closed while the object still exists, since input_closer_bounce reaches
        // the closer and its context through it. Freeing first would leave src.param dangling.
        src_close(&input->src);
        free(input->src_directory);
        free(input);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Outputs
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_output_to_path(vyk_output_t *output, const char *path)
try {
    if (!output || !path) {
        return VYK_ERROR_NULL_POINTER;
    }
    *output = NULL;
    return ffi_new_object(output, [path](vyk_output_t obj) -> vyk_result_t {
        if (!is_directory(path)) {
            // The last argument allows an existing file to be overwritten; vyk_output_to_file lets
            // the caller decide this.
            return init_file_dest(&obj->dst, path, true);
        }
        // key saving writes files into the directory; the output itself takes no bytes
        obj->dst_directory = strdup(path);
        // One branch serves both failures: if strdup failed, the second call is skipped and
        // freeing the null pointer has no effect.
        if (!obj->dst_directory || !init_dst_common(&obj->dst, 0)) {
            free(obj->dst_directory);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        return VYK_SUCCESS;
    });
}
FFI_GUARD

vyk_result_t
vyk_output_to_file(vyk_output_t *output, const char *path, uint32_t flags)
try {
    if (!output || !path) {
        return VYK_ERROR_NULL_POINTER;
    }
    *output = NULL;
    uint32_t known = VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE;
    // Bits outside the known set are refused, so a caller learns that a flag has no meaning here
    // instead of having it silently ignored.
    if (flags & ~known) {
        VYK_LOG("unknown flags: %#x", (unsigned) (flags & ~known));
        return VYK_ERROR_BAD_PARAMETERS;
    }
    bool overwrite = flags & VYK_OUTPUT_OVERWRITE;
    return ffi_new_object(output, [=](vyk_output_t obj) {
        return (flags & VYK_OUTPUT_TEMPFILE) ? init_tmpfile_dest(&obj->dst, path, overwrite) :
                                               init_file_dest(&obj->dst, path, overwrite);
    });
}
FFI_GUARD

vyk_result_t
vyk_output_to_memory(vyk_output_t *output, size_t max_alloc)
try {
    if (!output) {
        return VYK_ERROR_NULL_POINTER;
    }
    *output = NULL;
    // memory buffers are limited to UINT_MAX bytes anyway
    unsigned limit = max_alloc > UINT_MAX ? UINT_MAX : (unsigned) max_alloc;
    // Clamping comes before the narrowing cast: with a 64-bit size_t, a max_alloc of 4294967297
    // would otherwise turn into 1. A value of 0 is passed on as 0.
    return ffi_new_object(output,
                          [limit](vyk_output_t obj) { return init_mem_dest(&obj->dst, NULL, limit); });
}
FFI_GUARD

vyk_result_t
vyk_output_memory_get_buf(vyk_output_t output, uint8_t **buf, size_t *len, bool do_copy)
try {
    if (!output || !buf || !len) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The type is checked before dst.param is cast, because other outputs keep something else
    // there; a callback output stores the output object itself.
    if (output->dst.type != PGP_STREAM_MEMORY || !output->dst.param) {
        VYK_LOG("not a memory output");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Content left by a failed operation may be incomplete, so it is not handed out even though
    // the buffer exists.
    if (output->failed) {
        VYK_LOG("the operation writing to this output failed");
        return VYK_ERROR_BAD_STATE;
    }
    pgp_dest_mem_param_t *param = (pgp_dest_mem_param_t *) output->dst.param;
    if (!param->memory) {
        VYK_LOG("nothing written to the memory output");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The length is held to the allocated size, so the result never reaches past the buffer.
    size_t used = VYK_MIN(output->dst.writeb, (size_t) param->allocated);
    // Without a copy the caller only borrows the output's own memory: it must not free it, and
    // destroying the output ends its validity.
    if (!do_copy) {
        *buf = (uint8_t *) param->memory;
        *len = used;
        return VYK_SUCCESS;
    }
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested. The caller owns the copy.
    uint8_t *copy = (uint8_t *) malloc(used ? used : 1);
    if (!copy) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    memcpy(copy, param->memory, used);
    *buf = copy;
    *len = used;
    return VYK_SUCCESS;
}
FFI_GUARD

static vyk_result_t
output_writer_bounce(pgp_dest_t *dst, const void *buf, size_t len)
{
    vyk_output_t output = (vyk_output_t) dst->param;
    if (!output || !output->writer) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The application's writer answers yes or no; a no becomes a write error for the stream layer.
    return output->writer(output->app_ctx, buf, len) ? VYK_SUCCESS : VYK_ERROR_WRITE;
}

static void
output_closer_bounce(pgp_dest_t *dst, bool discard)
{
    vyk_output_t output = (vyk_output_t) dst->param;
    if (output && output->closer) {
        // discard tells the application whether to throw away what it received. When the output is
        // destroyed it is the opposite of output->keep.
        output->closer(output->app_ctx, discard);
    }
}

vyk_result_t
vyk_output_to_callback(vyk_output_t *       output,
                       vyk_output_writer_t *writer,
                       vyk_output_closer_t *closer,
                       void *               app_ctx)
try {
    if (!output || !writer) {
        return VYK_ERROR_NULL_POINTER;
    }
    *output = NULL;
    return ffi_new_object(output, [=](vyk_output_t obj) -> vyk_result_t {
        if (!init_dst_common(&obj->dst, 0)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // the parameter block is the output object itself: it is not freed by the destination
        obj->dst.param = obj;
        obj->dst.write = output_writer_bounce;
        obj->dst.close = output_closer_bounce;
        obj->writer = writer;
        obj->closer = closer;
        obj->app_ctx = app_ctx;
        return VYK_SUCCESS;
    });
}
FFI_GUARD

vyk_result_t
vyk_output_to_null(vyk_output_t *output)
try {
    if (!output) {
        return VYK_ERROR_NULL_POINTER;
    }
    *output = NULL;
    return ffi_new_object(output, [](vyk_output_t obj) { return init_null_dest(&obj->dst); });
}
FFI_GUARD

vyk_result_t
vyk_output_write(vyk_output_t output, const void *data, size_t size, size_t *written)
try {
    // Null data is accepted only with a size of 0, which then succeeds below without touching the
    // destination.
    if (!output || (!data && size)) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (written) {
        *written = 0;
    }
    if (!data) {
        return VYK_SUCCESS;
    }
    // Both counters are summed, so bytes moving from one to the other during the write do not
    // distort the difference. With 1000 and 20 before and 1070 and 0 after, 50 bytes were taken.
    size_t before = output->dst.writeb + output->dst.clen;
    dst_write(&output->dst, data, size);
    if (!output->dst.werr && written) {
        *written = output->dst.writeb + output->dst.clen - before;
    }
    // The outcome of the latest write decides what destroying the output does: its content is kept
    // after a success and discarded after an error.
    output->keep = !output->dst.werr;
    return output->dst.werr;
}
FFI_GUARD

vyk_result_t
vyk_output_finish(vyk_output_t output)
try {
    if (!output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // This ends the writing and reports its result but releases nothing; the output must still be
    // destroyed.
    return dst_finish(&output->dst);
}
FFI_GUARD

vyk_result_t
vyk_output_destroy(vyk_output_t output)
try {
    if (output) {
        // an armored output decides for the output it wraps
        if ((output->dst.type == PGP_STREAM_ARMORED) && output->app_ctx) {
            ((vyk_output_t) output->app_ctx)->keep = output->keep;
        }
        // Closing comes before freeing because a callback output's closer is reached through this
        // object. The discard argument is read from keep, so every operation that wants its result
        // to survive has to set keep before this point.
        dst_close(&output->dst, !output->keep);
        free(output->dst_directory);
        free(output);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

// The objects behind the exported handles.
#ifndef VYK_FFI_TYPES_H_
#define VYK_FFI_TYPES_H_

#include <stdlib.h>
#include "vyk/vyk.h"
#include "pgp/stream-common.h"

struct vyk_input_st {
    pgp_source_t        src; // first, so an input is used directly as a source
    char *              src_directory;
    vyk_input_reader_t *reader;
    vyk_input_closer_t *closer;
    void *              app_ctx;
};

struct vyk_output_st {
    pgp_dest_t           dst; // first, so an output is used directly as a destination
    char *               dst_directory;
    vyk_output_writer_t *writer;
    vyk_output_closer_t *closer;
    void *               app_ctx; // for an armored output: the output it wraps
    bool                 keep;    // the content is wanted
};

// Allocates a zeroed input or output object, has init set up its stream and hands it to *out.
// When init fails the object is freed (init releases what it took itself) and *out is left.
template <typename T, typename F>
vyk_result_t
ffi_new_object(T **out, F init)
{
    T *obj = (T *) calloc(1, sizeof(T));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    vyk_result_t ret = init(obj);
    if (ret) {
        free(obj);
        return ret;
    }
    *out = obj;
    return VYK_SUCCESS;
}

#endif

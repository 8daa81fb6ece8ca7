// The objects behind the exported handles.
#ifndef VYK_FFI_TYPES_H_
#define VYK_FFI_TYPES_H_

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

#endif

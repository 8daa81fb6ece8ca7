// The compressed data layer of the message reader: ZIP, ZLIB, BZip2 and uncompressed bodies.
#ifndef VYK_MESSAGE_COMPRESSED_SRC_H_
#define VYK_MESSAGE_COMPRESSED_SRC_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"

// Input buffer of the decompressor.
#define PGP_DECOMPRESS_INPUT_SIZE 16384

// Reads the packet header and the algorithm from readsrc; src then yields the decompressed
// data. On failure src is left closed.
vyk_result_t init_compressed_src(pgp_source_t *src, pgp_source_t *readsrc);
bool         get_compressed_src_alg(pgp_source_t *src, uint8_t *alg);
// Reads the rest of the compressed packet under src without decompressing it, so that the
// source below stands after the packet. VYK_ERROR_READ when the packet ends early.
vyk_result_t compressed_src_skip_rest(pgp_source_t *src);

#endif

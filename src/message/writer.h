// The message writer: a stack of destination layers (literal data, signing, compression,
// encryption, armor), a pump that feeds a source through them, and the three entry points.
#ifndef VYK_MESSAGE_WRITER_H_
#define VYK_MESSAGE_WRITER_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "message/op-context.h"

// Bytes read from the source per step of the pump.
#define PGP_WRITER_BLOCK_SIZE (256 * 1024)
// Compressed output collected before it is written.
#define PGP_ZBUF_SIZE 16384
// Longest unfinished cleartext line held between writes.
#define PGP_CLEARTEXT_LINE_SIZE 4096

// Layer constructors: dst becomes a layer that writes into writedst (borrowed). A constructor
// that fails leaves nothing to close. The encryption layer is in message/encrypt.h.
vyk_result_t init_literal_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
vyk_result_t init_compressed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
// Unlocks every protected signing key through the handler's password provider before anything
// is written, so a wrong password leaves the output untouched.
vyk_result_t init_signed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
// Pumps src through count layers, ordered outermost first, then finishes them innermost first.
vyk_result_t process_stream_sequence(pgp_source_t *src, pgp_dest_t *streams, unsigned count);

// Entry points. dst is borrowed and neither finished nor closed; on an error the caller discards
// it. Layers are built, pumped, finished and closed inside the call.
vyk_result_t pgp_encrypt_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);
vyk_result_t pgp_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);
vyk_result_t pgp_encrypt_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);

#endif

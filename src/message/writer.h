// The message writer: a stack of destination layers (literal data, signing, compression,
// encryption, armor), a pump that feeds a source through them, and the three entry points.
#ifndef VYK_MESSAGE_WRITER_H_
#define VYK_MESSAGE_WRITER_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "message/op-context.h"

// Size of one full chunk of a partial-length packet body.
#define PGP_PARTIAL_PKT_BLOCK_SIZE 8192
// Bytes read from the source per step of the pump.
#define PGP_WRITER_BLOCK_SIZE (256 * 1024)
// Compressed output collected before it is written.
#define PGP_ZBUF_SIZE 16384
// Longest unfinished cleartext line held between writes.
#define PGP_CLEARTEXT_LINE_SIZE 4096

// Common head of a streamed packet: the header byte goes to origdst, the body through writedst.
typedef struct pgp_dest_packet_param_t {
    pgp_dest_t *   writedst; // partial-length body writer, owned
    pgp_dest_t *   origdst;  // the destination outside the packet, borrowed
    bool           partial;
    bool           indeterminate;
    pgp_pkt_type_t tag;
    uint8_t        hdr[PGP_MAX_HEADER_SIZE];
    size_t         hdrlen;
} pgp_dest_packet_param_t;

// Makes dst a partial-length body writer over writedst (borrowed).
vyk_result_t init_partial_pkt_dst(pgp_dest_t *dst, pgp_dest_t *writedst);

// Writes the header byte of param->tag to param->origdst and opens the body writer.
bool init_streamed_packet(pgp_dest_packet_param_t *param, pgp_dest_t *dst);
// Writes the final chunk; the outer destination's error state is returned.
vyk_result_t finish_streamed_packet(pgp_dest_packet_param_t *param);
// Releases the body writer.
void close_streamed_packet(pgp_dest_packet_param_t *param, bool discard);

// Layer constructors: dst becomes a layer that writes into writedst (borrowed). A constructor
// that fails leaves nothing to close.
vyk_result_t init_literal_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
vyk_result_t init_compressed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
// Unlocks every protected signing key through the handler's password provider before anything
// is written, so a wrong password leaves the output untouched.
vyk_result_t init_signed_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst);
// The encryption layer (stream-encrypt.cpp). With behind, what lies below writedst runs
// nothing of the caller's (no callback), so a long message may be written there from a second
// thread.
vyk_result_t init_encrypted_dst(pgp_write_handler_t *handler,
                                pgp_dest_t *         dst,
                                pgp_dest_t *         writedst,
                                bool                 behind = false);

// Writes out what an encryption layer still holds on its writing thread and ends the thread,
// so that a failure there is the layer's write error now, as if it had been written directly.
// Nothing for other layers.
vyk_result_t encrypted_dst_settle(pgp_dest_t *dst);

// Pumps src through count layers, ordered outermost first, then finishes them innermost first.
vyk_result_t process_stream_sequence(pgp_source_t *src, pgp_dest_t *streams, unsigned count);

// Whether long messages are written with helper threads (the pump reading ahead, the MDC hash);
// on unless switched off. The bytes written are the same either way. Returns the previous choice.
bool pgp_writer_use_threads(bool use);
bool pgp_writer_threads();

// Entry points. dst is borrowed and neither finished nor closed; on an error the caller discards
// it. Layers are built, pumped, finished and closed inside the call.
vyk_result_t vyk_encrypt_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);
vyk_result_t vyk_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);
vyk_result_t vyk_encrypt_sign_src(pgp_write_handler_t *handler, pgp_source_t *src, pgp_dest_t *dst);

#endif

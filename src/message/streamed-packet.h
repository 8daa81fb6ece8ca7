// Streamed packets of the message writer: the header byte, then the body in partial-length
// chunks of 8192 bytes and a final chunk with a normal length.
#ifndef VYK_MESSAGE_STREAMED_PACKET_H_
#define VYK_MESSAGE_STREAMED_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "packet/framing.h"

// Size of one full chunk of a partial-length packet body.
#define PGP_PARTIAL_PKT_BLOCK_SIZE 8192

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

// Writes the header byte of param->tag to dst and opens the body writer over it.
bool init_streamed_packet(pgp_dest_packet_param_t *param, pgp_dest_t *dst);
// Writes the final chunk; the outer destination's error state is returned.
vyk_result_t finish_streamed_packet(pgp_dest_packet_param_t *param);
// Releases the body writer.
void close_streamed_packet(pgp_dest_packet_param_t *param, bool discard);

#endif

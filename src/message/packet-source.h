// Reading the body of the packet a layer of the message reader stands on: fixed, partial and
// indeterminate lengths, with the partial-length reader that joins the chunks of a body.
#ifndef VYK_MESSAGE_PACKET_SOURCE_H_
#define VYK_MESSAGE_PACKET_SOURCE_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "packet/framing.h"

// Padding packet (RFC 9580): ignored wherever a packet may stand.
#define PGP_PKT_PADDING_TAG 21

// Common head of every packet-based layer's parameters: how the packet body is read.
typedef struct pgp_source_packet_param_t {
    pgp_source_t *readsrc; // the body: the source below, or the partial-length reader
    pgp_source_t *origsrc; // the source below the partial-length reader, or null
    bool          partial;
    bool          indeterminate; // read to the end of the source
    uint8_t       hdr[PGP_MAX_HEADER_SIZE];
    size_t        hdrlen;
    uint64_t      len;  // body length of a fixed-length packet
    uint64_t      left; // bytes of a fixed-length body not read yet
} pgp_source_packet_param_t;

// Consumes a packet header from param->readsrc and sets up reading its body.
vyk_result_t init_packet_params(pgp_source_packet_param_t *param);
// Whether the body has a length given in its header (neither partial nor indeterminate).
bool packet_body_fixed(const pgp_source_packet_param_t *param);
// Body reads bounded by the packet: -1 on a read error or when the data ends inside the body.
ssize_t packet_body_read(pgp_source_packet_param_t *param, void *buf, size_t len);
ssize_t packet_body_peek(pgp_source_packet_param_t *param, void *buf, size_t len);
// Whether the whole body was read.
bool packet_body_eof(pgp_source_packet_param_t *param);
// Closes and frees the partial-length reader, if any.
void packet_params_close(pgp_source_packet_param_t *param);

// Makes src read the chunks of the partial-length packet that starts in readsrc as one body.
vyk_result_t init_partial_pkt_src(pgp_source_t *src, pgp_source_t *readsrc);

#endif

// The message reader: recognises binary, armored and cleartext input, stacks one source layer
// per packet layer (decryption, signed data, decompression, literal data, partial-length
// bodies), pumps the plaintext to the handler's destination and finishes every layer.
#ifndef VYK_MESSAGE_READER_H_
#define VYK_MESSAGE_READER_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "message/op-context.h"

// Padding packet (RFC 9580): ignored wherever a packet may stand.
#define PGP_PKT_PADDING_TAG 21
// Deepest stack of packet layers a message may build (as gpg allows).
#define PGP_MAX_NESTING_DEPTH 32
// Block in which plaintext moves through the stack.
#define PGP_READER_BLOCK_SIZE 32768
// Input buffer of the decompressor.
#define PGP_DECOMPRESS_INPUT_SIZE 16384

typedef enum {
    PGP_MESSAGE_UNKNOWN = 0,
    PGP_MESSAGE_NORMAL = 1,   // ends in literal data
    PGP_MESSAGE_DETACHED = 2, // signatures only; the data comes from elsewhere
    PGP_MESSAGE_CLEARTEXT = 3
} pgp_message_t;

// State of one run of the reader.
typedef struct pgp_processing_ctx_t {
    pgp_parse_handler_t handler;
    pgp_source_t *      signed_src;  // not owned
    pgp_source_t *      literal_src; // not owned
    pgp_message_t       msg_type;
    list                sources;  // pgp_source_t, outermost first; owned
    unsigned            depth;    // packet layers built so far
    bool                integrity_failed; // a decryption layer found tampered data
    struct pgp_decrypt_memo_t *decrypt_memo; // owned: derived and unlocked keys of this run
} pgp_processing_ctx_t;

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

typedef struct pgp_literal_hdr_t {
    uint8_t  format;
    char     fname[256];
    uint8_t  fname_len;
    uint32_t timestamp;
} pgp_literal_hdr_t;

vyk_result_t process_pgp_source(pgp_parse_handler_t *handler, pgp_source_t *src);
// Skips padding and marker packets; true when src then holds nothing more.
bool src_at_message_end(pgp_source_t *src);
// Whether the next byte is the header of a packet a message may start with.
bool is_pgp_source(pgp_source_t *src);

void init_processing_ctx(pgp_processing_ctx_t *ctx);
void free_processing_ctx(pgp_processing_ctx_t *ctx);

// Consumes a packet header from param->readsrc and sets up reading its body.
vyk_result_t init_packet_params(pgp_source_packet_param_t *param);
// Body reads bounded by the packet: -1 on a read error or when the data ends inside the body.
ssize_t packet_body_read(pgp_source_packet_param_t *param, void *buf, size_t len);
ssize_t packet_body_peek(pgp_source_packet_param_t *param, void *buf, size_t len);
// Whether the whole body was read.
bool packet_body_eof(pgp_source_packet_param_t *param);
// Closes and frees the partial-length reader, if any.
void packet_params_close(pgp_source_packet_param_t *param);

vyk_result_t init_partial_pkt_src(pgp_source_t *src, pgp_source_t *readsrc);
vyk_result_t init_literal_src(pgp_source_t *src, pgp_source_t *readsrc);
bool         get_literal_src_hdr(pgp_source_t *src, pgp_literal_hdr_t *hdr);
vyk_result_t init_compressed_src(pgp_source_t *src, pgp_source_t *readsrc);
bool         get_compressed_src_alg(pgp_source_t *src, uint8_t *alg);
// Reads the rest of the compressed packet under src without decompressing it, so that the
// source below stands after the packet. VYK_ERROR_READ when the packet ends early.
vyk_result_t compressed_src_skip_rest(pgp_source_t *src);

#endif

// Packet dump: walks any OpenPGP data (binary, armored or cleartext-signed) packet by packet,
// without keys and without decrypting, and describes every packet as indented text or as a
// JSON array. Compressed packets are opened and dumped in place, literal data is counted,
// encrypted data is described by its header and skipped.
#ifndef VYK_MESSAGE_DUMP_H_
#define VYK_MESSAGE_DUMP_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"

struct json_object;
class json_secrets;

// Deepest nesting of compressed packets and embedded signatures the dump follows; deeper data
// (compression quines, crafted signatures) ends the dump with VYK_ERROR_BAD_FORMAT.
#define PGP_DUMP_MAX_DEPTH 32

// Largest part of a packet body shown with dump_packets: in text, and in JSON.
#define PGP_DUMP_RAW_TEXT_MAX 1024
#define PGP_DUMP_RAW_JSON_MAX 2048

typedef struct vyk_dump_ctx_t {
    bool dump_mpi;     // MPI values in hex, not only their bit counts
    bool dump_packets; // raw bytes of every packet and subpacket
    bool dump_grips;   // fingerprint and key grip of every key packet
    // With dump_packets: show the secret part of secret key packets too. Without it those
    // bytes are left out of raw dumps, as they may be an unprotected secret key.
    bool dump_secrets;
    // JSON form: where secret bytes shown with dump_secrets are kept instead of json-c (see
    // json-secret.h); without it they are left out of JSON dumps whatever dump_secrets says.
    json_secrets *secrets;
} vyk_dump_ctx_t;

// Destination that puts level * 4 spaces in front of every line written through it.
typedef struct pgp_dest_indent_param_t {
    int         level;
    bool        lstart; // the next byte written starts a line
    pgp_dest_t *writedst;
} pgp_dest_indent_param_t;

// dst writes into origdst (not owned) through an indenting layer without cache, at level 0.
vyk_result_t init_indent_dest(pgp_dest_t *dst, pgp_dest_t *origdst);
void         indent_dest_increase(pgp_dest_t *dst);
// Never goes below 0.
void indent_dest_decrease(pgp_dest_t *dst);
void indent_dest_set(pgp_dest_t *dst, int level);

// Text dump of src into dst. On failure everything written so far stays in dst.
vyk_result_t stream_dump_packets(vyk_dump_ctx_t *ctx, pgp_source_t *src, pgp_dest_t *dst);

// JSON dump of src: *jso receives the array, owned by the caller; left untouched on failure.
vyk_result_t stream_dump_packets_json(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object **jso);

#endif

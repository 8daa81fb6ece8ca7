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
#include "message/dump-options.h"

struct json_object;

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

namespace pgp_dump {
// The packets of one source through the walker: into the indenting destination dst
// (dump-text.cpp), or appended to the array pkts (dump-json.cpp).
vyk_result_t dump_text_block(vyk_dump_ctx_t *ctx, pgp_dest_t *dst, pgp_source_t *src);
vyk_result_t dump_json_block(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object *pkts);
} // namespace pgp_dump

#endif

// One-pass signature packet (tag 4): its record, reader and writer.
#ifndef VYK_PACKET_ONEPASS_PACKET_H_
#define VYK_PACKET_ONEPASS_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"

// Body length of a one-pass signature packet.
#define PGP_ONE_PASS_SIG_LEN 13

typedef struct pgp_one_pass_sig_t {
    uint8_t          version; // always 3
    pgp_sig_type_t   type;
    pgp_hash_alg_t   halg;
    pgp_pubkey_alg_t palg;
    uint8_t          keyid[PGP_KEY_ID_SIZE];
    unsigned         nested; // 0: another one-pass signature over the same data follows
} pgp_one_pass_sig_t;

// Reads one whole packet into onepass (zeroed first): VYK_ERROR_BAD_FORMAT for a malformed
// body, the packet layer's code when the body cannot be read.
vyk_result_t stream_parse_one_pass(pgp_source_t *src, pgp_one_pass_sig_t *onepass);
// Writes one new-format packet; false, with nothing written, when it cannot be encoded, and
// false when the destination reports a write error (now or from before).
bool stream_write_one_pass(pgp_one_pass_sig_t *onepass, pgp_dest_t *dst);

#endif

// The literal data layer of the message reader: the header of a literal data packet, then its
// data as the layer's content.
#ifndef VYK_MESSAGE_LITERAL_SRC_H_
#define VYK_MESSAGE_LITERAL_SRC_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"

typedef struct pgp_literal_hdr_t {
    uint8_t  format;
    char     fname[256];
    uint8_t  fname_len;
    uint32_t timestamp;
} pgp_literal_hdr_t;

// Reads the packet header and the literal header from readsrc; src then yields the data. On
// failure src is left closed.
vyk_result_t init_literal_src(pgp_source_t *src, pgp_source_t *readsrc);
bool         get_literal_src_hdr(pgp_source_t *src, pgp_literal_hdr_t *hdr);

#endif

// Holding back plaintext whose integrity is known only at the end of its message, so that a
// destination that would pass it on at once gets it only after the check passed.
#ifndef VYK_MESSAGE_HOLDBACK_H_
#define VYK_MESSAGE_HOLDBACK_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"

// Zero it before use; set limit, stream and active, then write through it.
typedef struct pgp_holdback_t {
    uint8_t *buf;
    size_t   len;
    size_t   cap;
    size_t   limit;
    bool     stream; // past the limit: release what is held and pass the rest on
    bool     active; // holding
} pgp_holdback_t;

// Wipes and frees what is held.
void holdback_free(pgp_holdback_t *hb);
// Holds len more bytes, or passes them on to dst when nothing is held back. Past the limit the
// data is refused (VYK_ERROR_NOT_SUPPORTED), or with stream released and passed on.
vyk_result_t holdback_write(pgp_holdback_t *hb, pgp_dest_t *dst, const uint8_t *data, size_t len);
// Passes what is held on to dst; holding ends.
vyk_result_t holdback_release(pgp_holdback_t *hb, pgp_dest_t *dst);

#endif

// Signed data and cleartext verification: the reader layer that collects one-pass and leading
// signatures, keeps the running hashes over the signed data, reads the trailing signatures or
// the cleartext signature block, and checks every signature against its signer.
#ifndef VYK_MESSAGE_VERIFY_H_
#define VYK_MESSAGE_VERIFY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"
#include "message/processing-ctx.h"

// Makes src a signed-data layer over readsrc, or a cleartext layer when readsrc holds a
// cleartext signed message. On failure src is left closed.
vyk_result_t init_signed_src(pgp_processing_ctx_t *ctx, pgp_source_t *src, pgp_source_t *readsrc);
// Feeds signed data to the running hashes.
void signed_src_update(pgp_source_t *src, const void *buf, size_t len);
// Only signatures were found, up to the end of the input.
bool signed_src_is_detached(pgp_source_t *src);
// Hands the per-signature results to the handler's on_signatures; with invalidate every result
// is reported invalid (the data around the signatures failed its integrity check).
void signed_src_report(pgp_source_t *src, bool invalidate);

#endif

// The state of one run of the message reader.
#include "message/processing-ctx.h"

#include <string.h>
#include "message/decrypt-memo.h"

// Zeroes a run's state before use and afterwards releases the layers and remembered keys it owns.
void
init_processing_ctx(pgp_processing_ctx_t *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
}

void
free_processing_ctx(pgp_processing_ctx_t *ctx)
{
    for (list_item *it = list_front(ctx->sources); it; it = list_next(it)) {
        src_close((pgp_source_t *) it);
    }
    list_destroy(&ctx->sources);
    // Both pointers refer to elements of the list just destroyed, so they must not outlive it.
    ctx->signed_src = NULL;
    ctx->literal_src = NULL;
    decrypt_memo_free(ctx->decrypt_memo);
    ctx->decrypt_memo = NULL;
}

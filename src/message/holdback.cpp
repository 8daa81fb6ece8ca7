// Holding back plaintext until its integrity check.
#include "message/holdback.h"

#include <stdlib.h>
#include <string.h>
#include "base/logging.h"
#include "base/utils.h"

// Buffers decrypted plaintext while active is set and hands it on in order once its integrity is
// known. The caller feeds holdback_write, then calls holdback_release after a passed check, or
// holdback_free to drop the data unseen. Once holding has ended, holdback_write goes straight to
// the destination.
void
holdback_free(pgp_holdback_t *hb)
{
    if (hb->buf) {
        pgp_forget(hb->buf, hb->cap);
        free(hb->buf);
    }
    hb->buf = NULL;
    hb->len = 0;
    hb->cap = 0;
}

static vyk_result_t
holdback_pass_on(pgp_dest_t *dst, const uint8_t *data, size_t len)
{
    dst_write(dst, data, len);
    if (dst->werr) {
        VYK_LOG("failed to output data");
        return VYK_ERROR_WRITE;
    }
    return VYK_SUCCESS;
}

vyk_result_t
holdback_release(pgp_holdback_t *hb, pgp_dest_t *dst)
{
    vyk_result_t ret = hb->len ? holdback_pass_on(dst, hb->buf, hb->len) : VYK_SUCCESS;
    holdback_free(hb);
    hb->active = false;
    return ret;
}

vyk_result_t
holdback_write(pgp_holdback_t *hb, pgp_dest_t *dst, const uint8_t *data, size_t len)
{
    if (!hb->active) {
        return holdback_pass_on(dst, data, len);
    }
    // len never exceeds limit, so the subtraction cannot wrap, whereas adding the two lengths
    // could. Data that fills the bound exactly is still held.
    if (len > hb->limit - hb->len) {
        if (!hb->stream) {
            VYK_LOG("plaintext longer than the hold-back bound of %zu bytes: refused before its "
                    "integrity check",
                    hb->limit);
            holdback_free(hb);
            return VYK_ERROR_NOT_SUPPORTED;
        }
        VYK_LOG("warning: plaintext longer than the hold-back bound of %zu bytes is released "
                "before its integrity check",
                hb->limit);
        // Held bytes must go out before the new ones. The release also clears active, so later
        // writes skip the buffer.
        vyk_result_t ret = holdback_release(hb, dst);
        return ret ? ret : holdback_pass_on(dst, data, len);
    }
    if (len > hb->cap - hb->len) {
        // grown by doubling, up to the bound; the old buffer is wiped
        size_t need = hb->len + len;
        size_t cap = hb->cap ? hb->cap : 65536;
        while (cap < need) {
            cap = (cap > SIZE_MAX / 2) ? need : cap * 2;
        }
        // A first write of 100000 bytes doubles 65536 to 131072; a limit of 120000 trims that to
        // 120000.
        cap = VYK_MAX(VYK_MIN(cap, hb->limit), need);
        uint8_t *nbuf = (uint8_t *) malloc(cap);
        if (!nbuf) {
            VYK_LOG("allocation failure");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // holdback_free zeroes the length, so it is saved first.
        size_t held = hb->len;
        if (held) {
            memcpy(nbuf, hb->buf, held);
        }
        holdback_free(hb);
        hb->buf = nbuf;
        hb->cap = cap;
        hb->len = held;
    }
    memcpy(hb->buf + hb->len, data, len);
    hb->len += len;
    return VYK_SUCCESS;
}

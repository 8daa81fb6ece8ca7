// Reader and writer of the one-pass signature packet.
#include <string.h>
#include "packet/onepass-packet.h"
#include "packet/framing.h"
#include "base/logging.h"

// Converts between a one-pass signature packet and pgp_one_pass_sig_t, with reader and writer
// using the same field order. The reader fills its zeroed result only after the length and version
// tests, so a failed parse leaves it zero. The writer collects the body in memory and flushes it
// to dst only if all fields were added.
vyk_result_t
stream_parse_one_pass(pgp_source_t *src, pgp_one_pass_sig_t *onepass)
{
    memset(onepass, 0, sizeof(*onepass));
    packet_body_holder holder;
    vyk_result_t       ret = stream_read_packet_body(src, &holder.body);
    if (ret) {
        return ret;
    }
    pgp_packet_body_t *pkt = &holder.body;
    // The exact length covers the fixed offsets used below, up to the flag at 12.
    if (pkt->len != PGP_ONE_PASS_SIG_LEN) {
        return VYK_ERROR_BAD_FORMAT;
    }
    const uint8_t *buf = pkt->data;
    if (buf[0] != 3) {
        VYK_LOG("wrong packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    onepass->version = buf[0];
    onepass->type = (pgp_sig_type_t) buf[1];
    onepass->halg = (pgp_hash_alg_t) buf[2];
    onepass->palg = (pgp_pubkey_alg_t) buf[3];
    memcpy(onepass->keyid, &buf[4], PGP_KEY_ID_SIZE);
    // Any non-zero byte becomes 1, so a 5 read here is written back as 1.
    onepass->nested = buf[12] ? 1 : 0;
    return VYK_SUCCESS;
}

bool
stream_write_one_pass(pgp_one_pass_sig_t *onepass, pgp_dest_t *dst)
{
    pgp_packet_body_t pkt;
    if (!init_packet_body(&pkt, PGP_PKT_ONE_PASS_SIG)) {
        return false;
    }
    bool ok = add_packet_body_byte(&pkt, onepass->version) &&
              add_packet_body_byte(&pkt, (uint8_t) onepass->type) &&
              add_packet_body_byte(&pkt, (uint8_t) onepass->halg) &&
              add_packet_body_byte(&pkt, (uint8_t) onepass->palg) &&
              add_packet_body(&pkt, onepass->keyid, sizeof(onepass->keyid)) &&
              add_packet_body_byte(&pkt, (uint8_t)(onepass->nested & 0xFF));
    if (!ok) {
        free_packet_body(&pkt);
        return false;
    }
    stream_flush_packet_body(&pkt, dst);
    return dst->werr == VYK_SUCCESS;
}

// Signature packets: reading, writing, copying, comparing and freeing.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "packet/framing.h"
#include "packet/onepass-packet.h"
#include "crypto/signatures.h"
#include "base/logging.h"
#include "base/utils.h"
#include "base/list.h"

// Versions 2 and 3: hashed length byte (always 5), type, creation time, signer key ID and the two
// algorithm bytes.
static vyk_result_t
signature_read_v3(pgp_packet_body_t *pkt, pgp_signature_t *sig)
{
    // The 16 bytes are the length byte, type at 1, time at 2 to 5, key ID at 6 to 13, then public
    // key and hash algorithm at 14 and 15; the version byte was already taken by the caller.
    uint8_t buf[16];
    if (!get_packet_body_buf(pkt, buf, sizeof(buf))) {
        VYK_LOG("cannot get enough bytes");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (buf[0] != 5) {
        VYK_LOG("wrong length of hashed data");
        return VYK_ERROR_BAD_FORMAT;
    }
    // The hashed data is the type and the four time bytes, buf[1] to buf[5]. It gets its own copy
    // in the block because buf lives only for this call.
    if (!signature_subpkts_pack(sig, &buf[1], 5)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    sig->type = (pgp_sig_type_t) buf[1];
    sig->creation_time = read_uint32(&buf[2]);
    memcpy(sig->signer, &buf[6], PGP_KEY_ID_SIZE);
    sig->palg = (pgp_pubkey_alg_t) buf[14];
    sig->halg = (pgp_hash_alg_t) buf[15];
    return VYK_SUCCESS;
}

// Version 4: type, algorithms, then the hashed and the unhashed subpacket areas.
static vyk_result_t
signature_read_v4(pgp_packet_body_t *pkt, pgp_signature_t *sig, unsigned depth)
{
    // Type, the two algorithm bytes and the 16-bit length of the hashed area.
    uint8_t buf[5];
    if (!get_packet_body_buf(pkt, buf, sizeof(buf))) {
        VYK_LOG("cannot get first 5 bytes");
        return VYK_ERROR_BAD_FORMAT;
    }
    sig->type = (pgp_sig_type_t) buf[0];
    sig->palg = (pgp_pubkey_alg_t) buf[1];
    sig->halg = (pgp_hash_alg_t) buf[2];
    size_t splen = read_uint16(&buf[3]);

    // The hashed area and the 16-bit unhashed length must still be there.
    if (pkt->len - pkt->pos < splen + 2) {
        VYK_LOG("wrong packet or hashed subpackets length");
        return VYK_ERROR_BAD_FORMAT;
    }
    // One block for the hashed data, the unhashed area and every subpacket record: sized by
    // counting first (an unhashed area too long for the packet is refused below).
    const uint8_t *harea = pkt->data + pkt->pos;
    // Peeks at the unhashed length without moving pos; the check above ensures both bytes are
    // there. It is read again, for real, after the hashed area.
    size_t         ulen = read_uint16(&harea[splen]);
    // Zero here affects only the sizing.
    if (pkt->len - pkt->pos - splen - 2 < ulen) {
        ulen = 0;
    }
    // Reserving for both areas at once spares the block from growing midway. With splen 10 and
    // ulen 12 it needs 28 data bytes: 6 for the fixed fields, 10 hashed and 12 unhashed.
    size_t nrec = signature_count_subpkts(harea, splen) +
                  signature_count_subpkts(&harea[splen + 2], ulen);
    if (!signature_subpkts_reserve(sig, nrec, splen + 6 + ulen)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // The reservation above already covers these bytes, so the block need not grow and the result
    // is used without a null test.
    uint8_t *hashed = signature_subpkts_add_data(sig, splen + 6);
    // Version, then the five bytes of buf, length included: the hashed area therefore starts at
    // offset 6. sig->version must be set before this reader runs.
    hashed[0] = (uint8_t) sig->version;
    memcpy(&hashed[1], buf, sizeof(buf));
    if (!get_packet_body_buf(pkt, &hashed[6], splen)) {
        VYK_LOG("cannot get hashed subpackets data");
        return VYK_ERROR_BAD_FORMAT;
    }
    sig->hashed_data = hashed;
    sig->hashed_len = splen + 6;

    // The area is parsed inside the block, so the records point into hashed_data rather than at
    // the packet's buffer.
    vyk_result_t ret = signature_parse_subpackets(sig, &sig->hashed_data[6], splen, true, depth);
    if (ret) {
        VYK_LOG("failed to parse hashed subpackets");
        return ret;
    }

    // This read does advance pos, past the length peeked at earlier.
    uint16_t uplen = 0;
    if (!get_packet_body_uint16(pkt, &uplen)) {
        VYK_LOG("cannot get unhashed len");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (pkt->len - pkt->pos < uplen) {
        VYK_LOG("not enough data for unhashed subpackets");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!uplen) {
        return VYK_SUCCESS;
    }
    // Copied into the block first, so that the unhashed records do not depend on the packet body,
    // which the caller may free.
    uint8_t *spbuf = signature_subpkts_add_data(sig, uplen);
    if (!spbuf) {
        VYK_LOG("allocation of unhashed subpackets failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (!get_packet_body_buf(pkt, spbuf, uplen)) {
        VYK_LOG("read of unhashed subpackets failed");
        return VYK_ERROR_BAD_FORMAT;
    }
    // On failure the records stored so far stay in sig; signature_parse_body_at releases them.
    ret = signature_parse_subpackets(sig, spbuf, uplen, false, depth);
    if (ret) {
        VYK_LOG("failed to parse unhashed subpackets");
    }
    return ret;
}

// Reading, writing and comparing all choose the number of values through this lookup. An algorithm
// without an entry gives PGP_SIG_LAYOUT_NONE, which each of them refuses.
static pgp_sig_layout_t
signature_layout(pgp_pubkey_alg_t palg)
{
    const pgp_pk_alg_info_t *info = pgp_pk_alg_info(palg);
    return info ? info->sig_layout : PGP_SIG_LAYOUT_NONE;
}

// Signature values: one MPI for RSA, two for the others.
static vyk_result_t
signature_read_material(pgp_packet_body_t *pkt, pgp_signature_t *sig)
{
    bool ok;
    switch (signature_layout(sig->palg)) {
    case PGP_SIG_LAYOUT_ONE_MPI:
        ok = get_packet_body_mpi(pkt, &sig->material.s);
        break;
    case PGP_SIG_LAYOUT_TWO_MPIS:
        // Only a warning: the values are still read.
        if ((sig->palg == PGP_PKA_EDDSA) && (sig->version < PGP_V4)) {
            VYK_LOG("Warning! v3 EdDSA signature.");
        }
        // The order r, then s is the order in the packet, and stream_write_signature keeps it.
        ok = get_packet_body_mpi(pkt, &sig->material.r) &&
             get_packet_body_mpi(pkt, &sig->material.s);
        break;
    default:
        VYK_LOG("Unknown pk algorithm : %d", (int) sig->palg);
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!ok) {
        VYK_LOG("failed to read signature material");
        return VYK_ERROR_BAD_FORMAT;
    }
    return VYK_SUCCESS;
}

// Reads the version, lets the version's reader fill the header and hashed data, then reads the
// part common to all versions: left bits and signature values. Only version 4 has subpackets, so
// only its reader takes depth; an embedded signature comes back here with depth + 1. sig is
// overwritten without being freed, so it must not own a block on entry.
vyk_result_t
signature_parse_body_at(pgp_packet_body_t *pkt, pgp_signature_t *sig, unsigned depth)
{
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Done before pkt is tested, so that even a null pkt leaves sig zeroed.
    pgp_reset(sig);
    if (!pkt) {
        return VYK_ERROR_NULL_POINTER;
    }

    vyk_result_t ret;
    uint8_t      ver = 0;
    // Nothing is allocated yet, so this failure can return without going through finish.
    if (!get_packet_body_byte(pkt, &ver)) {
        VYK_LOG("cannot get signature version");
        return VYK_ERROR_BAD_FORMAT;
    }
    // Stored before the readers run: the version 4 reader copies it into the hashed data, and
    // signature_read_material tests it.
    sig->version = (pgp_version_t) ver;
    switch (ver) {
    case PGP_V2:
    case PGP_V3:
        ret = signature_read_v3(pkt, sig);
        break;
    case PGP_V4:
        ret = signature_read_v4(pkt, sig, depth);
        break;
    default:
        VYK_LOG("unknown signature version: %d", (int) ver);
        ret = VYK_ERROR_BAD_FORMAT;
        break;
    }
    if (ret) {
        goto finish;
    }

    if (!get_packet_body_buf(pkt, sig->lbits, 2)) {
        VYK_LOG("not enough data for hash left bits");
        ret = VYK_ERROR_BAD_FORMAT;
        goto finish;
    }
    if ((ret = signature_read_material(pkt, sig))) {
        goto finish;
    }
    // The values must end exactly where the body ends. For an embedded signature this means the
    // subpacket holds one signature body and nothing after it.
    if (pkt->pos < pkt->len) {
        VYK_LOG("extra %d bytes in signature packet", (int) (pkt->len - pkt->pos));
        ret = VYK_ERROR_BAD_FORMAT;
    }
finish:
    // Every failure after the version byte ends here, releasing a partly filled block and zeroing
    // sig. That is why parse_embedded_signature needs only to free the struct itself.
    if (ret) {
        free_signature(sig);
    }
    return ret;
}

vyk_result_t
stream_parse_signature_body(pgp_packet_body_t *pkt, pgp_signature_t *sig)
{
    return signature_parse_body_at(pkt, sig, 0);
}

// Checks the packet type, loads the whole body into memory, then parses it as a top-level
// signature at depth 0.
vyk_result_t
stream_parse_signature(pgp_source_t *src, pgp_signature_t *sig)
{
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(sig);
    if (!src) {
        return VYK_ERROR_NULL_POINTER;
    }
    int ptag = stream_pkt_type(src);
    if (ptag != PGP_PKT_SIGNATURE) {
        VYK_LOG("wrong signature ptag: %d", ptag);
        return VYK_ERROR_BAD_FORMAT;
    }

    pgp_packet_body_t pkt;
    vyk_result_t      ret = stream_read_packet_body(src, &pkt);
    if (ret) {
        return ret;
    }
    ret = signature_parse_body_at(&pkt, sig, 0);
    // Freed whether or not parsing succeeded. The hashed data and subpackets remain valid because
    // they were copied into sig's block.
    free_packet_body(&pkt);
    return ret;
}

// Whether the signature's algorithm has a value layout this library writes.
static bool
signature_material_writable(pgp_pubkey_alg_t palg)
{
    return signature_layout(palg) != PGP_SIG_LAYOUT_NONE;
}

// Builds the whole body in memory before touching dst, so a signature that cannot be written
// leaves no partial packet there. Hashed data is not rebuilt here: after changing a field or
// hashed subpacket, call signature_fill_hashed_data first, or the old bytes are written.
bool
stream_write_signature(const pgp_signature_t *sig, pgp_dest_t *dst)
{
    if (!sig || !dst) {
        return false;
    }
    if ((sig->version < PGP_V2) || (sig->version > PGP_V4)) {
        VYK_LOG("don't know version %d", (int) sig->version);
        return false;
    }
    if (!signature_material_writable(sig->palg)) {
        VYK_LOG("Unknown pk algorithm : %d", (int) sig->palg);
        return false;
    }
    // The stored hashed data is written verbatim, so it must have the version's layout.
    if (!sig->hashed_data || ((sig->version == PGP_V4) ? (sig->hashed_len < 6) :
                                                          (sig->hashed_len != 5))) {
        VYK_LOG("wrong or missing hashed data");
        return false;
    }

    pgp_packet_body_t body;
    if (!init_packet_body(&body, PGP_PKT_SIGNATURE)) {
        VYK_LOG("allocation failed");
        return false;
    }
    bool res;
    // Version 4 hashed data already begins with the version and includes the hashed area with its
    // length, so only the unhashed area has to follow.
    if (sig->version == PGP_V4) {
        res = add_packet_body(&body, sig->hashed_data, sig->hashed_len) &&
              add_packet_body_subpackets(&body, sig, false);
    } else {
        // Hashed data here is just type and time, so the other fields are added around it: 1 + 1 +
        // 5 + 8 + 1 + 1 = 17 bytes, matching the version byte and the 16 that signature_read_v3
        // takes. The time comes from hashed_data, not from creation_time.
        res = add_packet_body_byte(&body, (uint8_t) sig->version) &&
              add_packet_body_byte(&body, (uint8_t) sig->hashed_len) &&
              add_packet_body(&body, sig->hashed_data, sig->hashed_len) &&
              add_packet_body(&body, sig->signer, PGP_KEY_ID_SIZE) &&
              add_packet_body_byte(&body, (uint8_t) sig->palg) &&
              add_packet_body_byte(&body, (uint8_t) sig->halg);
    }
    res = res && add_packet_body(&body, sig->lbits, 2);
    if (res) {
        const pgp_signature_material_t *m = &sig->material;
        // Algorithms without a layout were refused above, so the other branch writes two values.
        if (signature_layout(sig->palg) == PGP_SIG_LAYOUT_ONE_MPI) {
            res = add_packet_body_mpi(&body, &m->s);
        } else {
            res = add_packet_body_mpi(&body, &m->r) &&
                  add_packet_body_mpi(&body, &m->s);
        }
    }
    if (!res) {
        VYK_LOG("failed to build signature packet");
        free_packet_body(&body);
        return false;
    }
    stream_flush_packet_body(&body, dst);
    // The flush reports nothing itself; a write error shows up in dst->werr.
    return !dst->werr;
}

// The struct assignment makes dst share src's block for a moment, until signature_subpkts_copy
// gives it one of its own. dst must own nothing on entry, since its old pointers are lost.
bool
copy_signature_packet(pgp_signature_t *dst, const pgp_signature_t *src)
{
    if (!dst) {
        return false;
    }
    pgp_reset(dst);
    if (!src) {
        return false;
    }
    *dst = *src;
    // Pointers into the block (and embedded signatures) must belong to the copy.
    if (!signature_subpkts_copy(dst, src)) {
        free_signature(dst);
        return false;
    }
    return true;
}

// For version 4 the hashed bytes also cover version, type and both algorithms, so these need no
// separate test.
bool
signature_pkt_equal(const pgp_signature_t *sig1, const pgp_signature_t *sig2)
{
    if (!sig1 || !sig2) {
        return false;
    }
    if (memcmp(sig1->lbits, sig2->lbits, 2) || (sig1->hashed_len != sig2->hashed_len)) {
        return false;
    }
    // The length test keeps null pointers away from memcmp when neither signature has hashed data.
    if (sig1->hashed_len && memcmp(sig1->hashed_data, sig2->hashed_data, sig1->hashed_len)) {
        return false;
    }
    const pgp_signature_material_t *m1 = &sig1->material;
    const pgp_signature_material_t *m2 = &sig2->material;
    switch (signature_layout(sig1->palg)) {
    case PGP_SIG_LAYOUT_ONE_MPI:
        return mpi_equal(&m1->s, &m2->s);
    case PGP_SIG_LAYOUT_TWO_MPIS:
        return mpi_equal(&m1->r, &m2->r) &&
               mpi_equal(&m1->s, &m2->s);
    default:
        // Without a layout the values cannot be compared, so such a signature is unequal even to
        // itself.
        VYK_LOG("Unknown pk algorithm : %d", (int) sig1->palg);
        return false;
    }
}

// Releases what the signature owns, not the struct, which may be a local, a list item or a
// separate allocation. It also runs on a signature that never got a block, as after an unknown
// version.
void
free_signature(pgp_signature_t *sig)
{
    if (!sig) {
        return;
    }
    // Must come before the reset, which would lose the pointer to the block.
    signature_subpkts_free(sig);
    pgp_reset(sig);
}

void
signature_list_destroy(list *sigs)
{
    if (!sigs) {
        return;
    }
    // The list items are the signatures themselves, so their contents are freed here and the items
    // by list_destroy afterwards.
    for (list_item *li = list_front(*sigs); li; li = list_next(li)) {
        free_signature((pgp_signature_t *) li);
    }
    list_destroy(sigs);
}

// Pairs a signature with the one-pass packet that announced it: key ID, both algorithms and type
// must all agree. A signature from which no key ID can be obtained matches none.
bool
signature_matches_onepass(const pgp_signature_t *sig, const pgp_one_pass_sig_t *onepass)
{
    if (!sig || !onepass) {
        return false;
    }
    uint8_t keyid[PGP_KEY_ID_SIZE];
    if (!signature_get_keyid(sig, keyid)) {
        return false;
    }
    return !memcmp(keyid, onepass->keyid, PGP_KEY_ID_SIZE) && (sig->halg == onepass->halg) &&
           (sig->palg == onepass->palg) && (sig->type == onepass->type);
}

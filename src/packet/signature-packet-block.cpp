// The subpacket block of a signature: records and data in one allocation, grown, copied,
// packed and freed as a whole; subpacket areas read into it and written from it; finding,
// adding and removing records.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "packet/framing.h"
#include "base/logging.h"
#include "base/utils.h"
#include <algorithm>

// Stores subpackets as records whose data pointers lead into the same heap block, so replacing the
// block means recomputing addresses. Parsing and adding both reserve first, then take the slot at
// count and the bytes at used. Growth and copying go through block_copy_into, which moves each
// record's data pointer and then the pointers in its parsed fields. sig->hashed_data may point
// into the block or be its own allocation, and block_holds tells which before anything is moved or
// freed. Packing lays the block out afresh. Record pointers held by a caller go stale whenever the
// block is replaced.
static_assert(sizeof(pgp_sig_subpkt_t) <= 40, "subpacket records stay small");

// The subpacket block: header, cap records, room data bytes.
static pgp_sig_subpkt_t *
block_items(const pgp_sig_subpkts_t *b)
{
    return (pgp_sig_subpkt_t *) (b + 1);
}

static uint8_t *
block_data(const pgp_sig_subpkts_t *b)
{
    // The data start depends on cap, not count, so two blocks with the same records but different
    // caps have their data at different distances from the header.
    return (uint8_t *) (block_items(b) + b->cap);
}

// Whether p points into the data part of b.
static bool
block_holds(const pgp_sig_subpkts_t *b, const void *p)
{
    if (!b || !p) {
        return false;
    }
    // Compared as integers, because p may belong to another allocation and ordering unrelated
    // pointers is not defined by the language.
    uintptr_t lo = (uintptr_t) block_data(b);
    uintptr_t x = (uintptr_t) p;
    // Tests against room, not used, and excludes the end: with room 10, offsets 0 to 9 are inside
    // and 10 is not.
    return (x >= lo) && (x < lo + b->room);
}

// Only the header is set up; records and data bytes are left uninitialised, so a caller must fill
// a slot before raising count over it.
static pgp_sig_subpkts_t *
block_new(size_t cap, size_t room)
{
    // cap and room must fit the 32-bit header fields. The last test divides instead of
    // multiplying, since cap * sizeof could wrap before it was compared.
    if ((cap > UINT32_MAX) || (room > UINT32_MAX) ||
        (cap > (SIZE_MAX - sizeof(pgp_sig_subpkts_t) - room) / sizeof(pgp_sig_subpkt_t))) {
        VYK_LOG("subpackets too large");
        return NULL;
    }
    pgp_sig_subpkts_t *b = (pgp_sig_subpkts_t *) malloc(
      sizeof(pgp_sig_subpkts_t) + cap * sizeof(pgp_sig_subpkt_t) + room);
    if (!b) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    b->count = 0;
    b->cap = (uint32_t) cap;
    b->used = 0;
    b->room = (uint32_t) room;
    return b;
}

// Keeps the pointer's offset while changing its base: with from at 0x1000 and to at 0x2000, 0x1004
// becomes 0x2004. A null pointer stays null, so an absent field does not turn into an address.
template <typename T>
static void
rebase_ptr(T *&p, const uint8_t *from, const uint8_t *to)
{
    if (p) {
        p = (T *) (to + ((uintptr_t) p - (uintptr_t) from));
    }
}

// Points the fields of a parsed record, which pointed into from (its former data), into its
// data. Embedded signatures are separate allocations and stay where they are.
static void
fields_rebase(pgp_sig_subpkt_t *s, const uint8_t *from)
{
    // Without parsed set there are no field pointers to move. s->data must already hold the new
    // address, since it is the target of the move.
    if (!s->parsed || (s->data == from)) {
        return;
    }
    const uint8_t *to = s->data;
    // A type whose fields point into its data needs a case here, or those pointers would still
    // lead into the former block after it is freed.
    switch (s->type) {
    case PGP_SIG_SUBPKT_REGEXP:
        rebase_ptr(s->fields.regexp.str, from, to);
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        rebase_ptr(s->fields.preferred.arr, from, to);
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        rebase_ptr(s->fields.revocation_key.fp, from, to);
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        rebase_ptr(s->fields.issuer, from, to);
        break;
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        rebase_ptr(s->fields.notation.name, from, to);
        rebase_ptr(s->fields.notation.value, from, to);
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        rebase_ptr(s->fields.preferred_ks.uri, from, to);
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        rebase_ptr(s->fields.policy.uri, from, to);
        break;
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        rebase_ptr(s->fields.signer.uid, from, to);
        break;
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        rebase_ptr(s->fields.revocation_reason.str, from, to);
        break;
    case PGP_SIG_SUBPKT_SIGNATURE_TARGET:
        rebase_ptr(s->fields.sig_target.hash, from, to);
        break;
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        rebase_ptr(s->fields.issuer_fp.fp, from, to);
        break;
    default:
        break;
    }
}

// Copies the records and the used data of from into to (which has room for both), pointing
// every record into to. Embedded signatures are shared, not copied.
static void
block_copy_into(pgp_sig_subpkts_t *to, const pgp_sig_subpkts_t *from)
{
    pgp_sig_subpkt_t *items = block_items(to);
    if (from->count) {
        memcpy(items, block_items(from), from->count * sizeof(pgp_sig_subpkt_t));
    }
    if (from->used) {
        memcpy(block_data(to), block_data(from), from->used);
    }
    to->count = from->count;
    to->used = from->used;
    for (uint32_t i = 0; i < to->count; i++) {
        pgp_sig_subpkt_t *rec = &items[i];
        // The records were copied byte for byte, so data still holds the address in from, which
        // gives the offset.
        const uint8_t *   old = rec->data;
        if (block_holds(from, old)) {
            // The offset within the data part is kept: a record 12 bytes into the old data lands
            // 12 bytes into the new, even though a larger cap has pushed the data part further
            // from the header.
            rec->data = block_data(to) + (old - block_data(from));
            fields_rebase(rec, old);
        }
    }
}

// Ensures space for the given numbers of further records and bytes without changing count or used.
// When it has to grow, the old block is freed, so pointers taken earlier to records or data must
// be fetched again. On failure the signature keeps its old block unchanged.
bool
signature_subpkts_reserve(pgp_signature_t *sig, size_t records, size_t bytes)
{
    if (!sig) {
        return false;
    }
    pgp_sig_subpkts_t *old = sig->subpkts;
    size_t             count = old ? old->count : 0;
    size_t             cap = old ? old->cap : 0;
    size_t             used = old ? old->used : 0;
    size_t             room = old ? old->room : 0;
    // Written as subtractions because count never exceeds cap nor used room, while count + records
    // could wrap.
    bool               more_recs = records > cap - count;
    bool               more_data = bytes > room - used;
    if (!more_recs && !more_data) {
        return true;
    }
    // Has to come before the sums below, and keeps both totals within the 32-bit header fields.
    if ((records > UINT32_MAX - count) || (bytes > UINT32_MAX - used)) {
        VYK_LOG("subpackets too large");
        return false;
    }
    // Doubling keeps building linear; a first reservation gets exactly what it asks for.
    size_t ncap = more_recs ? std::min<size_t>(std::max(count + records, cap * 2), UINT32_MAX) : cap;
    // With used 100, room 120 and a request for 50 bytes, this picks max(150, 240) = 240. With no
    // block yet, a request for 50 gives exactly 50. The part that is not short keeps its size.
    size_t nroom = more_data ? std::min<size_t>(std::max(used + bytes, room * 2), UINT32_MAX) : room;
    pgp_sig_subpkts_t *b = block_new(ncap, nroom);
    if (!b) {
        return false;
    }
    if (old) {
        block_copy_into(b, old);
        // hashed_data is moved along while old is still allocated, because block_data(old) reads
        // its cap. Hashed data held outside the block stays where it is.
        if (block_holds(old, sig->hashed_data)) {
            sig->hashed_data = block_data(b) + (sig->hashed_data - block_data(old));
        }
        free(old);
    }
    sig->subpkts = b;
    return true;
}

uint8_t *
signature_subpkts_add_data(pgp_signature_t *sig, size_t len)
{
    if (!signature_subpkts_reserve(sig, 0, len)) {
        return NULL;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    // The bytes are handed out uninitialised and belong to no record. Their address holds until
    // the block is next replaced.
    uint8_t *          res = block_data(b) + b->used;
    b->used += (uint32_t) len;
    return res;
}

// Gives dst its own block, embedded signatures and hashed data. The three members of dst are
// overwritten without being freed, so dst may start as a plain byte copy of src but must not own a
// block that nobody else refers to. On failure dst is left without any of the three.
bool
signature_subpkts_copy(pgp_signature_t *dst, const pgp_signature_t *src)
{
    if (!dst || !src) {
        return false;
    }
    dst->subpkts = NULL;
    dst->hashed_data = NULL;
    dst->hashed_len = 0;
    const pgp_sig_subpkts_t *sb = src->subpkts;
    if (sb) {
        // A copy gets exactly what is in use.
        pgp_sig_subpkts_t *b = block_new(sb->count, sb->used);
        if (!b) {
            return false;
        }
        block_copy_into(b, sb);
        dst->subpkts = b;
        // The copy owns embedded signatures of its own: none until each is copied.
        pgp_sig_subpkt_t *items = block_items(b);
        for (uint32_t i = 0; i < b->count; i++) {
            if (items[i].type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE) {
                items[i].fields.sig = NULL;
            }
        }
        // Runs after the loop above has cleared every embedded pointer. If the second of three
        // copies fails, signature_subpkts_free then releases the first copy and finds null in the
        // others, instead of freeing signatures that src owns.
        for (uint32_t i = 0; i < b->count; i++) {
            const pgp_sig_subpkt_t *ssub = &block_items(sb)[i];
            if ((ssub->type != PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE) || !ssub->parsed ||
                !ssub->fields.sig) {
                continue;
            }
            pgp_signature_t *esig = (pgp_signature_t *) calloc(1, sizeof(*esig));
            if (!esig || !copy_signature_packet(esig, ssub->fields.sig)) {
                VYK_LOG("allocation failed");
                free(esig);
                signature_subpkts_free(dst);
                return false;
            }
            items[i].fields.sig = esig;
        }
        // The new data part has the same layout up to used, so the hashed area is found at the
        // same offset and needs no allocation.
        if (block_holds(sb, src->hashed_data)) {
            dst->hashed_data = block_data(b) + (src->hashed_data - block_data(sb));
            dst->hashed_len = src->hashed_len;
        }
    }
    if (src->hashed_data && !dst->hashed_data && src->hashed_len) {
        // Hashed data a caller put outside the block is copied on its own.
        dst->hashed_data = (uint8_t *) malloc(src->hashed_len);
        if (!dst->hashed_data) {
            VYK_LOG("allocation failed");
            signature_subpkts_free(dst);
            return false;
        }
        memcpy(dst->hashed_data, src->hashed_data, src->hashed_len);
        dst->hashed_len = src->hashed_len;
    }
    return true;
}

// Releases the block, the embedded signatures its records own and any separate hashed data. The
// members are cleared at the end, so a second call finds nothing to free.
void
signature_subpkts_free(pgp_signature_t *sig)
{
    if (!sig) {
        return;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    // Must be asked before the block is freed, as block_holds reads its header. Hashed data inside
    // the block goes with the block and must not be freed by itself.
    if (sig->hashed_data && !block_holds(b, sig->hashed_data)) {
        free(sig->hashed_data);
    }
    if (b) {
        pgp_sig_subpkt_t *items = block_items(b);
        for (uint32_t i = 0; i < b->count; i++) {
            free_signature_subpkt(&items[i]);
        }
        free(b);
    }
    sig->subpkts = NULL;
    sig->hashed_data = NULL;
    sig->hashed_len = 0;
}

// Replaces the block with one of exact size that begins with a copy of hashed, which becomes
// sig->hashed_data. For version 4, hashed records point into that copy and the others' data
// follows it. Take a hashed record of 4 bytes and an unhashed one of 8: hlen is 6 + 1 + 1 + 4 =
// 12, room is 20, the first record's data is at offset 8 and the second's at 12. The signature is
// changed only once everything has succeeded.
bool
signature_subpkts_pack(pgp_signature_t *sig, const uint8_t *hashed, size_t hlen)
{
    if (!sig || (!hashed && hlen)) {
        return false;
    }
    pgp_sig_subpkts_t *old = sig->subpkts;
    size_t             count = old ? old->count : 0;
    pgp_sig_subpkt_t * items = old ? block_items(old) : NULL;
    // The hashed area of a version 4 signature holds its hashed subpackets' data as written.
    bool   shared = sig->version == PGP_V4;
    size_t room = hlen;
    for (size_t i = 0; i < count; i++) {
        if (!shared || !items[i].hashed) {
            room += items[i].len;
        }
    }
    pgp_sig_subpkts_t *b = block_new(count, room);
    if (!b) {
        return false;
    }
    uint8_t *data = block_data(b);
    // Copied before anything old is released, so hashed may itself be the signature's current
    // hashed data.
    if (hlen) {
        memcpy(data, hashed, hlen);
    }
    size_t hpos = 6; // version, type, algorithms and the area length come first
    size_t used = hlen;
    for (size_t i = 0; i < count; i++) {
        pgp_sig_subpkt_t *rec = &block_items(b)[i];
        *rec = items[i];
        uint8_t *to = NULL;
        if (shared && rec->hashed) {
            uint8_t lenbuf[6];
            // Steps over the length bytes and the type byte to reach the data. The written length
            // counts the type byte, hence the + 1 inside the call.
            hpos += write_packet_len(lenbuf, (size_t) rec->len + 1) + 1;
            to = data + hpos;
            hpos += rec->len;
            // The bound is tested first, so memcmp stays inside the hashed area. The records must
            // follow one another there in block order, with lengths encoded as write_packet_len
            // does it; otherwise the computed offsets miss the data.
            if ((hpos > hlen) || (rec->len && memcmp(to, items[i].data, rec->len))) {
                VYK_LOG("hashed data does not match the subpackets");
                // A plain free is enough: embedded signatures in the copied records still belong
                // to the old block.
                free(b);
                return false;
            }
        } else if (rec->len) {
            to = data + used;
            memcpy(to, items[i].data, rec->len);
            used += rec->len;
        }
        rec->data = rec->len ? to : NULL;
        // Comes after rec->data is set, as that is the new base; the old record's data is the
        // former one.
        fields_rebase(rec, items[i].data);
    }
    b->count = (uint32_t) count;
    b->used = (uint32_t) used;
    if (sig->hashed_data && !block_holds(old, sig->hashed_data)) {
        free(sig->hashed_data);
    }
    // Freed without visiting its records, because their embedded signatures now belong to the
    // records in b.
    free(old);
    sig->subpkts = b;
    sig->hashed_data = hlen ? data : NULL;
    sig->hashed_len = hlen;
    return true;
}

size_t
signature_subpkt_count(const pgp_signature_t *sig)
{
    return (sig && sig->subpkts) ? sig->subpkts->count : 0;
}

// Returns null past the last record. The pointer leads into the block, so it holds only until the
// block is replaced or a removal shifts the records.
pgp_sig_subpkt_t *
signature_subpkt_at(const pgp_signature_t *sig, size_t idx)
{
    if (idx >= signature_subpkt_count(sig)) {
        return NULL;
    }
    return &block_items(sig->subpkts)[idx];
}

// Counts the subpackets for which the parser would store a record, without storing anything.
// Zero-length ones are left out, and a truncated area yields the count reached so far, not an
// error.
size_t
signature_count_subpkts(const uint8_t *buf, size_t len)
{
    size_t n = 0;
    while (len >= 2) {
        size_t splen;
        size_t lenlen;
        if (buf[0] < 192) {
            splen = buf[0];
            lenlen = 1;
        } else if (buf[0] == 255) {
            if (len <= 4) {
                break;
            }
            splen = read_uint32(&buf[1]);
            lenlen = 5;
        } else {
            // Two-byte lengths run from 192 (bytes 192, 0) to 16319 (bytes 254, 255). For example,
            // 193 and 10 give 256 + 10 + 192 = 458.
            splen = ((size_t)(buf[0] - 192) << 8) + buf[1] + 192;
            lenlen = 2;
        }
        buf += lenlen;
        len -= lenlen;
        if (splen > len) {
            break;
        }
        n += splen != 0;
        buf += splen;
        len -= splen;
    }
    return n;
}

// Appends a record for each subpacket of the area to those already present. Bad framing ends the
// parse at once, while a subpacket that fails to be interpreted lets storing go on and is reported
// at the end. In either case the records stored so far remain in sig. If buf lies in the
// signature's own block, records point straight at it; otherwise their data is copied in.
vyk_result_t
signature_parse_subpackets(
  pgp_signature_t *sig, const uint8_t *buf, size_t len, bool hashed, unsigned depth)
{
    if (!sig) {
        return VYK_ERROR_NULL_POINTER;
    }
    // An area inside the block is addressed by its offset, since reserving may move the block.
    bool   inplace = block_holds(sig->subpkts, buf);
    size_t base = inplace ? (size_t)(buf - block_data(sig->subpkts)) : 0;
    size_t pos = 0;
    bool   res = true;

    while (pos < len) {
        const uint8_t *p = (inplace ? block_data(sig->subpkts) + base : buf) + pos;
        size_t         left = len - pos;
        // The shortest subpacket that yields a record is two bytes, a length and a type.
        if (left < 2) {
            VYK_LOG("got single byte %d", (int) *p);
            return VYK_ERROR_BAD_FORMAT;
        }
        size_t splen;
        size_t lenlen;
        if (p[0] < 192) {
            splen = p[0];
            lenlen = 1;
        } else if (p[0] == 255) {
            if (left <= 4) {
                VYK_LOG("got 4-byte len but only %d bytes in buffer", (int) left);
                return VYK_ERROR_BAD_FORMAT;
            }
            splen = read_uint32(&p[1]);
            lenlen = 5;
        } else {
            splen = ((size_t)(p[0] - 192) << 8) + p[1] + 192;
            lenlen = 2;
        }
        pos += lenlen;
        left -= lenlen;

        // Such a subpacket lacks even a type byte. pos has already passed the length bytes, so the
        // loop still advances.
        if (!splen) {
            VYK_LOG("got subpacket with 0 length, skipping");
            continue;
        }
        // Checked before reserving, so a length larger than the area never leads to an allocation.
        if (splen > left) {
            VYK_LOG("got subpacket len %d, while only %d bytes left", (int) splen, (int) left);
            return VYK_ERROR_BAD_FORMAT;
        }
        // The type byte is kept in the record, so the data takes one byte less than splen; an area
        // in place needs no data bytes at all.
        if (!signature_subpkts_reserve(sig, 1, inplace ? 0 : splen - 1)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        pgp_sig_subpkts_t *blk = sig->subpkts;
        // The reservation may have replaced the block, so the address is worked out again for an
        // area in place.
        p = (inplace ? block_data(blk) + base : buf) + pos;

        pgp_sig_subpkt_t *subpkt = &block_items(blk)[blk->count];
        memset(subpkt, 0, sizeof(*subpkt));
        // The top bit marks a critical subpacket and the low seven are the type: 0x90 gives type
        // 16 with critical set.
        subpkt->type = (pgp_sig_subpacket_type_t)(p[0] & 0x7F);
        subpkt->critical = (p[0] & 0x80) ? 1 : 0;
        subpkt->hashed = hashed ? 1 : 0;
        subpkt->len = (uint32_t)(splen - 1);
        if (subpkt->len) {
            if (inplace) {
                subpkt->data = (uint8_t *) p + 1;
            } else {
                subpkt->data = block_data(blk) + blk->used;
                memcpy(subpkt->data, p + 1, subpkt->len);
                blk->used += subpkt->len;
            }
        }
        // Counted before it is interpreted, so the record is released with the block even if that
        // step fails.
        blk->count++;
        // After a failure the rest is still stored, but no longer interpreted.
        if (res) {
            res = signature_parse_subpacket_at(subpkt, depth);
        }
        pos += splen;
    }
    return res ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT;
}

// Writes the two-byte area length and then the subpackets whose hashed flag matches, in block
// order. With no match the area is just a zero length.
bool
add_packet_body_subpackets(pgp_packet_body_t *body, const pgp_signature_t *sig, bool hashed)
{
    if (!body || !sig) {
        return false;
    }
    // Measure first: the area length is a 16-bit field.
    size_t total = 0;
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((bool) subpkt->hashed != hashed) {
            continue;
        }
        uint8_t lenbuf[6];
        // A record with 4 data bytes adds 1 length byte, 1 type byte and 4 data bytes, 6 in all.
        total += write_packet_len(lenbuf, subpkt->len + 1) + 1 + subpkt->len;
        if (total > 0xFFFF) {
            VYK_LOG("subpackets area too large");
            return false;
        }
    }

    // Taken before the area length is written, so cutting the body back to it also removes that
    // length.
    size_t start = body->len;
    if (!add_packet_body_uint16(body, (uint16_t) total)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((bool) subpkt->hashed != hashed) {
            continue;
        }
        uint8_t hdr[6];
        size_t  hlen = write_packet_len(hdr, subpkt->len + 1);
        hdr[hlen++] = (uint8_t)((subpkt->type & 0x7F) | (subpkt->critical ? 0x80 : 0x00));
        if (!add_packet_body(body, hdr, hlen) || !add_packet_body(body, subpkt->data, subpkt->len)) {
            body->len = start;
            return false;
        }
    }
    return true;
}

// Frees an embedded signature and clears the record. The data bytes belong to the block and the
// slot stays counted, so removing it from the list is the caller's task.
void
free_signature_subpkt(pgp_sig_subpkt_t *subpkt)
{
    if (!subpkt) {
        return;
    }
    if (subpkt->parsed && (subpkt->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE) &&
        subpkt->fields.sig) {
        free_signature(subpkt->fields.sig);
        free(subpkt->fields.sig);
    }
    memset(subpkt, 0, sizeof(*subpkt));
}

// Returns the first record of the type in block order, hashed or not, so a caller that depends on
// the hashed flag has to look at it. Versions below 4 give null.
pgp_sig_subpkt_t *
signature_get_subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    if (!sig || (sig->version < PGP_V4)) {
        return NULL;
    }
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if (subpkt->type == type) {
            return subpkt;
        }
    }
    return NULL;
}

// Returns a record with datalen zeroed bytes, and with its hashed, critical and parsed members
// zero for the caller to set. A reused record keeps its position. sig->hashed_data is not rebuilt
// here.
pgp_sig_subpkt_t *
signature_add_subpkt(pgp_signature_t *sig, pgp_sig_subpacket_type_t type, size_t datalen, bool reuse)
{
    if (!sig) {
        return NULL;
    }
    if (sig->version < PGP_V4) {
        VYK_LOG("wrong signature version");
        return NULL;
    }
    // The block may move while growing: the reused record is found again by its index.
    pgp_sig_subpkt_t *found = reuse ? signature_get_subpkt(sig, type) : NULL;
    size_t            idx = found ? (size_t)(found - block_items(sig->subpkts)) :
                                    signature_subpkt_count(sig);
    // Done before the reused record is cleared, so a failed reservation leaves it intact.
    if (!signature_subpkts_reserve(sig, found ? 0 : 1, datalen)) {
        return NULL;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    pgp_sig_subpkt_t * subpkt = &block_items(b)[idx];
    if (found) {
        // Its former bytes stay unused in the block until it is packed again.
        free_signature_subpkt(subpkt);
    } else {
        memset(subpkt, 0, sizeof(*subpkt));
        b->count++;
    }
    if (datalen) {
        subpkt->data = block_data(b) + b->used;
        memset(subpkt->data, 0, datalen);
        b->used += (uint32_t) datalen;
    }
    subpkt->type = type;
    subpkt->len = (uint32_t) datalen;
    return subpkt;
}

// Closes the gap by shifting later records down, so a pointer to one of them now names its
// successor. The removed data bytes stay in the block until it is packed.
void
signature_remove_subpkt(pgp_signature_t *sig, pgp_sig_subpkt_t *subpkt)
{
    if (!sig || !subpkt || !sig->subpkts) {
        return;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    uintptr_t          lo = (uintptr_t) block_items(b);
    uintptr_t          x = (uintptr_t) subpkt;
    // Accepts only the exact start of a counted record; other pointers are ignored.
    if ((x < lo) || (x >= lo + b->count * sizeof(pgp_sig_subpkt_t)) ||
        ((x - lo) % sizeof(pgp_sig_subpkt_t))) {
        return;
    }
    size_t idx = (x - lo) / sizeof(pgp_sig_subpkt_t);
    free_signature_subpkt(subpkt);
    pgp_sig_subpkt_t *items = block_items(b);
    // With 4 records and idx 1, the last 2 move down. The old last slot keeps a stale duplicate,
    // which lowering count puts out of reach.
    memmove(&items[idx], &items[idx + 1], (b->count - idx - 1) * sizeof(pgp_sig_subpkt_t));
    b->count--;
}

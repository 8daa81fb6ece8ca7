// Signature subpackets: parsing of subpacket areas and single subpackets, building of areas,
// and the typed accessors over them.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "packet/framing.h"
#include "base/logging.h"
#include "base/utils.h"
#include <algorithm>

// Keeps a signature's subpackets in one heap block behind sig->subpkts: a header, an array of
// records, then the raw bytes that records and their parsed fields point into. Reading goes from
// signature_parse_subpackets, which cuts an area into records, to signature_parse_subpacket_at,
// which checks lengths and fills fields; setters go through signature_add_subpkt, and
// add_packet_body_subpackets writes an area out. Growing or packing replaces the block, so earlier
// record and data pointers end there. Embedded signatures are separate allocations owned by their
// record. Typed getters read parsed records of the hashed area, while the key ID lookup accepts
// either area.
static_assert(sizeof(pgp_sig_subpkt_t) <= 40, "subpacket records stay small");

// The subpacket block: header, cap records, room data bytes.
static pgp_sig_subpkt_t *
block_items(const pgp_sig_subpkts_t *b)
{
    // The records begin right behind the header, which is where b + 1 points. The cast also drops
    // const, so a mutable record can be reached through a const signature, as signature_subpkt_at
    // does.
    return (pgp_sig_subpkt_t *) (b + 1);
}

// The data begins after cap records, not after count, so appending a record within the capacity
// leaves all data pointers valid. Changing cap would shift the data, which is why growth goes
// through a new block.
static uint8_t *
block_data(const pgp_sig_subpkts_t *b)
{
    return (uint8_t *) (block_items(b) + b->cap);
}

// Whether p points into the data part of b.
static bool
block_holds(const pgp_sig_subpkts_t *b, const void *p)
{
    if (!b || !p) {
        return false;
    }
    // Compared as integers, because p may belong to an unrelated allocation and ordering such
    // pointers directly is not defined.
    uintptr_t lo = (uintptr_t) block_data(b);
    uintptr_t x = (uintptr_t) p;
    // The range is half open: with room 16, offsets 0 to 15 are inside and 16 is not. A block
    // without room therefore holds no pointer.
    return (x >= lo) && (x < lo + b->room);
}

// Allocates a block with no records and no used bytes. Records and data stay uninitialised, so
// count and used are the only guide to what may be read. Both sizes are kept in 32-bit fields,
// hence the limits on cap and room.
static pgp_sig_subpkts_t *
block_new(size_t cap, size_t room)
{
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

// Keeps the offset and swaps the base: a pointer 8 bytes past from becomes one 8 bytes past to.
// NULL stays NULL, so fields that were never set survive the move.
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
    // The caller must have set s->data to the new address already, since it is the target of the
    // move. Unparsed records are skipped because their fields carry no meaning.
    if (!s->parsed || (s->data == from)) {
        return;
    }
    const uint8_t *to = s->data;
    // A type whose parsed fields point into the data needs a case here, or those fields keep
    // pointing into the old block after it is freed. Types that hold only numbers or flags fall to
    // the default.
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
        const uint8_t *   old = rec->data;
        // A record without data has a NULL pointer and is left as copied. For the rest the offset
        // within the data part is kept, even if the two blocks differ in cap.
        if (block_holds(from, old)) {
            rec->data = block_data(to) + (old - block_data(from));
            fields_rebase(rec, old);
        }
    }
}

// Makes sure that the given numbers of further records and data bytes fit, replacing the block
// when they don't. Pointers to records or data obtained before the call must be fetched again
// after it. On failure the old block stays in place unchanged.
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
    // count never exceeds cap and used never exceeds room, so these differences can't wrap, while
    // adding the request to count or used first could.
    bool               more_recs = records > cap - count;
    bool               more_data = bytes > room - used;
    if (!more_recs && !more_data) {
        return true;
    }
    // Checked before the sums below are formed, so that count + records and used + bytes stay
    // within the 32-bit fields of the block.
    if ((records > UINT32_MAX - count) || (bytes > UINT32_MAX - used)) {
        VYK_LOG("subpackets too large");
        return false;
    }
    // Doubling keeps building linear; a first reservation gets exactly what it asks for.
    size_t ncap = more_recs ? std::min<size_t>(std::max(count + records, cap * 2), UINT32_MAX) : cap;
    // Only the part that ran short grows. With used 100, room 120 and 50 more bytes wanted, the
    // new room is max(150, 240) = 240; with no block yet, it is exactly the bytes asked for.
    size_t nroom = more_data ? std::min<size_t>(std::max(used + bytes, room * 2), UINT32_MAX) : room;
    pgp_sig_subpkts_t *b = block_new(ncap, nroom);
    if (!b) {
        return false;
    }
    if (old) {
        block_copy_into(b, old);
        // The hashed area may itself live in the block and has to move along. This must happen
        // before the old block is freed, because the offset is taken from it.
        if (block_holds(old, sig->hashed_data)) {
            sig->hashed_data = block_data(b) + (sig->hashed_data - block_data(old));
        }
        // Only the block goes. Embedded signatures now belong to the copied records, so freeing
        // the old records one by one would destroy them.
        free(old);
    }
    sig->subpkts = b;
    return true;
}

// Hands out len uninitialised bytes at the end of the used data for the caller to fill. An area
// written there can then be parsed in place by signature_parse_subpackets. The pointer holds until
// the block is replaced.
uint8_t *
signature_subpkts_add_data(pgp_signature_t *sig, size_t len)
{
    if (!signature_subpkts_reserve(sig, 0, len)) {
        return NULL;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    uint8_t *          res = block_data(b) + b->used;
    b->used += (uint32_t) len;
    return res;
}

// Gives dst its own block, embedded signatures and hashed data. The former pointers in dst are
// overwritten without being freed, so dst must not be the sole owner of anything there, and must
// not be src itself.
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
        // Until this loop has run, both blocks name the same embedded signatures, and freeing dst
        // would also destroy those of src.
        for (uint32_t i = 0; i < b->count; i++) {
            if (items[i].type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE) {
                items[i].fields.sig = NULL;
            }
        }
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
                // Releases the copies made so far along with the block. Embedded records not
                // reached yet hold NULL and are passed over.
                signature_subpkts_free(dst);
                return false;
            }
            items[i].fields.sig = esig;
        }
        // Hashed data inside the source block was already copied with the used bytes, so only its
        // offset is carried over and no separate allocation is made.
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

// Releases the block, the embedded signatures and any hashed data outside the block, but not sig
// itself. The pointers are cleared afterwards, so a second call finds nothing to free.
void
signature_subpkts_free(pgp_signature_t *sig)
{
    if (!sig) {
        return;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    // Must be decided while the block still exists. Hashed data inside the block is no allocation
    // of its own and goes away with it.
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

// Rebuilds the block at its exact size with the hashed data at the front. In version 4 signatures
// the hashed records then point into that data instead of keeping a second copy. The new block is
// completed before the old one is touched, so a failure leaves sig as it was.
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
    // For example, a version 4 hashed area of 12 bytes with one 4-byte creation time, plus an
    // unhashed 8-byte key ID, needs 12 + 8 = 20 bytes. Bytes left behind by replaced or removed
    // subpackets are not counted and so disappear.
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
    if (hlen) {
        memcpy(data, hashed, hlen);
    }
    size_t hpos = 6; // version, type, algorithms and the area length come first
    // Data that is not shared is appended behind the hashed data.
    size_t used = hlen;
    for (size_t i = 0; i < count; i++) {
        pgp_sig_subpkt_t *rec = &block_items(b)[i];
        *rec = items[i];
        uint8_t *to = NULL;
        if (shared && rec->hashed) {
            uint8_t lenbuf[6];
            // Skips the length field and the type byte; the length on the wire includes the type,
            // hence len + 1. For a 4-byte creation time that comes first, hpos goes from 6 to 8,
            // its data starts there, and hpos ends at 12. The records must therefore be in the
            // order in which they were written.
            hpos += write_packet_len(lenbuf, (size_t) rec->len + 1) + 1;
            to = data + hpos;
            hpos += rec->len;
            // The bounds test comes first, so that memcmp doesn't read past the hashed data. The
            // comparison catches records that were changed, reordered or written with another
            // length form since hashed was built.
            if ((hpos > hlen) || (rec->len && memcmp(to, items[i].data, rec->len))) {
                VYK_LOG("hashed data does not match the subpackets");
                free(b);
                return false;
            }
        } else if (rec->len) {
            to = data + used;
            memcpy(to, items[i].data, rec->len);
            used += rec->len;
        }
        // Empty records carry NULL rather than an address, the same convention that parsing and
        // adding follow.
        rec->data = rec->len ? to : NULL;
        fields_rebase(rec, items[i].data);
    }
    b->count = (uint32_t) count;
    b->used = (uint32_t) used;
    // hashed may be this very buffer, so it can only be freed now that its bytes have been copied.
    if (sig->hashed_data && !block_holds(old, sig->hashed_data)) {
        free(sig->hashed_data);
    }
    // The records were copied with their embedded signature pointers, so ownership passes to the
    // new block and only the memory of the old one is released.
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

// The result points into the block, and is NULL when idx is out of range. Adding, reserving or
// packing can invalidate it, and removing an earlier record shifts what it refers to.
pgp_sig_subpkt_t *
signature_subpkt_at(const pgp_signature_t *sig, size_t idx)
{
    if (idx >= signature_subpkt_count(sig)) {
        return NULL;
    }
    return &block_items(sig->subpkts)[idx];
}

// Counts the subpackets of a raw area without storing anything. It follows the same length rules
// as signature_parse_subpackets, and the two must stay in step. Where the parser would report a
// malformed length, this stops and returns the count so far.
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
            splen = ((size_t)(buf[0] - 192) << 8) + buf[1] + 192;
            lenlen = 2;
        }
        buf += lenlen;
        len -= lenlen;
        if (splen > len) {
            break;
        }
        // Zero-length entries are stepped over and not counted, as the parser makes no record for
        // them.
        n += splen != 0;
        buf += splen;
        len -= splen;
    }
    return n;
}

// Length rules of the known types: exact size, or a minimum when `at_least` is set.
static bool
subpkt_len_is(const pgp_sig_subpkt_t *subpkt, size_t len)
{
    return subpkt->len == len;
}

static bool
subpkt_len_min(const pgp_sig_subpkt_t *subpkt, size_t len)
{
    return subpkt->len >= len;
}

// Interprets the bytes of one record into its fields and sets parsed only when all checks pass.
// type, len, data and hashed must be set beforehand. The pointer fields refer to subpkt->data and
// are not copies. depth is the nesting level of the signature that holds the record.
bool
signature_parse_subpacket_at(pgp_sig_subpkt_t *subpkt, unsigned depth)
{
    if (!subpkt) {
        return false;
    }
    // A re-parse must not leak an embedded signature parsed before.
    if (subpkt->parsed && (subpkt->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE)) {
        free_signature(subpkt->fields.sig);
        free(subpkt->fields.sig);
    }
    // Cleared before anything is checked, so that every failure leaves a record the typed getters
    // will ignore.
    subpkt->parsed = 0;
    memset(&subpkt->fields, 0, sizeof(subpkt->fields));

    const uint8_t *data = subpkt->data;
    bool           oklen = true;
    bool           ok = true;

    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_CREATION_TIME:
        // Fails the record without skipping the length check, so both problems get logged. parsed
        // stays 0 even though the time may have been read.
        if (!subpkt->hashed) {
            VYK_LOG("creation time subpacket must be hashed");
            ok = false;
        }
        // The assignment inside the condition is intended: it guards the read, since an empty
        // record has no data to read from, and it keeps the outcome for the common check after the
        // switch.
        if ((oklen = subpkt_len_is(subpkt, 4))) {
            subpkt->fields.create = read_uint32(data);
        }
        break;
    case PGP_SIG_SUBPKT_EXPIRATION_TIME:
    case PGP_SIG_SUBPKT_KEY_EXPIRY:
        if ((oklen = subpkt_len_is(subpkt, 4))) {
            subpkt->fields.expiry = read_uint32(data);
        }
        break;
    case PGP_SIG_SUBPKT_EXPORT_CERT:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.exportable = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_TRUST:
        if ((oklen = subpkt_len_is(subpkt, 2))) {
            subpkt->fields.trust.level = data[0];
            subpkt->fields.trust.amount = data[1];
        }
        break;
    case PGP_SIG_SUBPKT_REGEXP:
        // Any length is accepted here, including none. The text has no terminating NUL, so it must
        // be used together with its length.
        subpkt->fields.regexp.str = (const char *) data;
        subpkt->fields.regexp.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCABLE:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.revocable = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        subpkt->fields.preferred.arr = data;
        subpkt->fields.preferred.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        // One class byte, one algorithm byte and a 20-byte fingerprint make 22.
        if ((oklen = subpkt_len_is(subpkt, 22))) {
            subpkt->fields.revocation_key.klass = data[0];
            subpkt->fields.revocation_key.pkalg = (pgp_pubkey_alg_t) data[1];
            subpkt->fields.revocation_key.fp = &data[2];
        }
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        if ((oklen = subpkt_len_is(subpkt, PGP_KEY_ID_SIZE))) {
            subpkt->fields.issuer = data;
        }
        break;
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        // The fixed part is 8 bytes: 4 of flags and two 16-bit lengths. It must be present before
        // the lengths can be read, and then the total must match exactly: a 3-byte name and a
        // 2-byte value need 8 + 3 + 2 = 13 bytes.
        if ((oklen = subpkt_len_min(subpkt, 8))) {
            size_t nlen = read_uint16(&data[4]);
            size_t vlen = read_uint16(&data[6]);
            if ((oklen = subpkt_len_is(subpkt, 8 + nlen + vlen))) {
                subpkt->fields.notation.nlen = nlen;
                subpkt->fields.notation.vlen = vlen;
                subpkt->fields.notation.name = &data[8];
                subpkt->fields.notation.value = &data[8 + nlen];
            }
        }
        break;
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.ks_prefs.no_modify = (data[0] & PGP_KEY_SERVER_NO_MODIFY) != 0;
        }
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        subpkt->fields.preferred_ks.uri = (const char *) data;
        subpkt->fields.preferred_ks.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.primary_uid = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        subpkt->fields.policy.uri = (const char *) data;
        subpkt->fields.policy.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_KEY_FLAGS:
        // Further flag bytes are accepted, but only the first is interpreted; the others remain in
        // data and are written back.
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.key_flags = data[0];
        }
        break;
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        subpkt->fields.signer.uid = (const char *) data;
        subpkt->fields.signer.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.revocation_reason.code = data[0];
            subpkt->fields.revocation_reason.str = (const char *) &data[1];
            subpkt->fields.revocation_reason.len = subpkt->len - 1;
        }
        break;
    case PGP_SIG_SUBPKT_FEATURES:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.features.mdc = (data[0] & 0x01) != 0;
            subpkt->fields.features.aead = (data[0] & 0x02) != 0;
            subpkt->fields.features.key_v5 = (data[0] & 0x04) != 0;
        }
        break;
    case PGP_SIG_SUBPKT_SIGNATURE_TARGET:
        // Two algorithm bytes and at least 16 bytes of hash. The hash length is not compared with
        // the algorithm named in data[1].
        if ((oklen = subpkt_len_min(subpkt, 18))) {
            subpkt->fields.sig_target.pkalg = (pgp_pubkey_alg_t) data[0];
            subpkt->fields.sig_target.halg = (pgp_hash_alg_t) data[1];
            subpkt->fields.sig_target.hash = &data[2];
            subpkt->fields.sig_target.hlen = subpkt->len - 2;
        }
        break;
    case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
        // Nested signatures come back to this method through their own subpackets, so the limit
        // bounds the recursion that input can cause. Going over it also ends in the common length
        // failure below.
        if (depth >= PGP_MAX_EMBEDDED_SIG_DEPTH) {
            VYK_LOG("embedded signatures nested too deeply");
            oklen = false;
            break;
        }
        pgp_signature_t *esig = (pgp_signature_t *) calloc(1, sizeof(*esig));
        if (!esig) {
            VYK_LOG("allocation failed");
            return false;
        }
        pgp_packet_body_t pkt;
        packet_body_part_from_mem(&pkt, data, subpkt->len);
        // A nonzero result means failure. The new signature is attached to the record only once it
        // has been parsed, so a failed record never refers to it.
        if (signature_parse_body_at(&pkt, esig, depth + 1)) {
            free(esig);
            oklen = false;
            break;
        }
        subpkt->fields.sig = esig;
        break;
    }
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        // One version byte followed by a fingerprint of at least 20 bytes. Longer ones are
        // accepted here, and signature_get_keyfp checks that they fit its buffer.
        if ((oklen = subpkt_len_min(subpkt, 21))) {
            subpkt->fields.issuer_fp.version = data[0];
            subpkt->fields.issuer_fp.fp = &data[1];
            subpkt->fields.issuer_fp.len = subpkt->len - 1;
        }
        break;
    default:
        // Unknown (or reserved) types keep their bytes and are written back unchanged. A critical
        // one in the hashed area makes the signature invalid when it is checked (sig-policy.h),
        // but the signature still reads, so that a key keeps it and a message reports it.
        if (subpkt->critical) {
            VYK_LOG("unknown subpacket : %d", (int) subpkt->type);
        } else {
            VYK_DLOG("unknown subpacket : %d", (int) subpkt->type);
        }
        // Success with parsed still 0: the record is kept, but typed getters don't return it.
        return true;
    }

    if (!oklen) {
        VYK_LOG("wrong len %d of subpacket type %d", (int) subpkt->len, (int) subpkt->type);
        return false;
    }
    if (!ok) {
        return false;
    }
    subpkt->parsed = 1;
    return true;
}

// Entry for records that belong to a top-level signature, so nesting is counted from 0.
bool
signature_parse_subpacket(pgp_sig_subpkt_t *subpkt)
{
    return signature_parse_subpacket_at(subpkt, 0);
}

// Appends a record for each subpacket in buf and interprets it. Bytes from outside the block are
// copied in, while an area already inside it is only pointed at. Records are added to those
// already present and stay there on failure, still owned by sig. An empty area succeeds without
// allocating.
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
        // Computed anew on each pass, since the previous one may have replaced the block.
        const uint8_t *p = (inplace ? block_data(sig->subpkts) + base : buf) + pos;
        size_t         left = len - pos;
        // The smallest subpacket takes two bytes, a length of 1 and the type, so a lone byte at
        // the end can't be valid.
        if (left < 2) {
            VYK_LOG("got single byte %d", (int) *p);
            return VYK_ERROR_BAD_FORMAT;
        }
        size_t splen;
        size_t lenlen;
        // The first byte selects the form of the length: below 192 it is the length itself, 255
        // announces four more bytes, and anything between combines with the next byte. 193
        // followed by 10 gives (1 << 8) + 10 + 192 = 458.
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

        if (!splen) {
            VYK_LOG("got subpacket with 0 length, skipping");
            continue;
        }
        if (splen > left) {
            VYK_LOG("got subpacket len %d, while only %d bytes left", (int) splen, (int) left);
            return VYK_ERROR_BAD_FORMAT;
        }
        // The type byte goes into the record, so only splen - 1 data bytes are needed. An area in
        // the block needs none, as its bytes are already there.
        if (!signature_subpkts_reserve(sig, 1, inplace ? 0 : splen - 1)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        pgp_sig_subpkts_t *blk = sig->subpkts;
        // The reservation may have moved the block, so p has to be derived again before it is
        // read.
        p = (inplace ? block_data(blk) + base : buf) + pos;

        pgp_sig_subpkt_t *subpkt = &block_items(blk)[blk->count];
        memset(subpkt, 0, sizeof(*subpkt));
        // The top bit is the critical flag and the lower seven are the type: 0x90 is type 16,
        // marked critical.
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
        // Counted before it is interpreted, so the block owns the record, and whatever parsing
        // attaches to it, even when parsing fails.
        blk->count++;
        // After a failure the rest is still stored, but no longer interpreted.
        if (res) {
            res = signature_parse_subpacket_at(subpkt, depth);
        }
        pos += splen;
    }
    return res ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT;
}

// Writes either the hashed or the unhashed area: a 16-bit length followed by the matching
// subpackets in record order. Data is written as stored, so records that were never parsed are
// included too.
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
        // Length field, type byte and data. With a one-byte length field, a 4-byte creation time
        // takes 1 + 1 + 4 = 6 bytes.
        total += write_packet_len(lenbuf, subpkt->len + 1) + 1 + subpkt->len;
        if (total > 0xFFFF) {
            VYK_LOG("subpackets area too large");
            return false;
        }
    }

    size_t start = body->len;
    if (!add_packet_body_uint16(body, (uint16_t) total)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((bool) subpkt->hashed != hashed) {
            continue;
        }
        // Room for a length field of up to five bytes and the type byte.
        uint8_t hdr[6];
        size_t  hlen = write_packet_len(hdr, subpkt->len + 1);
        hdr[hlen++] = (uint8_t)((subpkt->type & 0x7F) | (subpkt->critical ? 0x80 : 0x00));
        if (!add_packet_body(body, hdr, hlen) || !add_packet_body(body, subpkt->data, subpkt->len)) {
            // Drops the partly written area together with its length field, leaving the body as it
            // was on entry.
            body->len = start;
            return false;
        }
    }
    return true;
}

// Frees an embedded signature if there is one, then zeroes the record. Neither the record nor its
// data is released, since both are part of the block. An embedded signature is found only while
// parsed is set.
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

// Returns the first record of the type from either area, parsed or not. Callers that need
// interpreted fields must check parsed or use signature_get_parsed.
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

// Provides a record with datalen zeroed bytes for the caller to fill, mark as hashed and parse.
// With reuse, the first record of the type is replaced at its position and later ones are left
// alone. The result is valid until the block is replaced.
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
    // Reserved before the old record is cleared, so a failure leaves it intact. A reused record
    // gets fresh bytes too, even if the new value would fit into the old ones.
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
    // hashed, critical and parsed are all 0 at this point, whether the record is new or reused.
    subpkt->type = type;
    subpkt->len = (uint32_t) datalen;
    return subpkt;
}

// Drops one record and closes the gap. Pointers to later records then refer to their successors.
// The data bytes stay in the block until it is copied or packed.
void
signature_remove_subpkt(pgp_signature_t *sig, pgp_sig_subpkt_t *subpkt)
{
    if (!sig || !subpkt || !sig->subpkts) {
        return;
    }
    pgp_sig_subpkts_t *b = sig->subpkts;
    uintptr_t          lo = (uintptr_t) block_items(b);
    uintptr_t          x = (uintptr_t) subpkt;
    // Accepts only the exact address of a record in use. Capacity beyond count, pointers into the
    // middle of a record and records outside the block, such as one on the stack, are ignored.
    if ((x < lo) || (x >= lo + b->count * sizeof(pgp_sig_subpkt_t)) ||
        ((x - lo) % sizeof(pgp_sig_subpkt_t))) {
        return;
    }
    size_t idx = (x - lo) / sizeof(pgp_sig_subpkt_t);
    free_signature_subpkt(subpkt);
    pgp_sig_subpkt_t *items = block_items(b);
    // For index 1 of 4 records, 4 - 1 - 1 = 2 records move down; for the last one, nothing moves.
    memmove(&items[idx], &items[idx + 1], (b->count - idx - 1) * sizeof(pgp_sig_subpkt_t));
    b->count--;
}

// Typed accessors

// Replaces (or, without reuse, appends) a subpacket with the given bytes and parses it. The
// bytes are checked first, so that a refused value leaves a subpacket already there untouched.
// Not for embedded signatures, whose parse allocates.
static pgp_sig_subpkt_t *
signature_put_subpkt(pgp_signature_t *        sig,
                     pgp_sig_subpacket_type_t type,
                     const void *             data,
                     size_t                   len,
                     bool                     hashed,
                     bool                     reuse = true)
{
    // A trial record that points straight at the caller's bytes. It needs the hashed flag as well,
    // because a creation time is refused without it. Nothing has to be freed afterwards, as its
    // fields only point into data.
    pgp_sig_subpkt_t probe = {};
    probe.type = type;
    probe.len = len;
    probe.data = (uint8_t *) data;
    probe.hashed = hashed ? 1 : 0;
    if (!sig || !signature_parse_subpacket(&probe)) {
        return NULL;
    }
    // The block may be replaced here before the bytes are copied, so data must not point into the
    // signature's own block.
    pgp_sig_subpkt_t *subpkt = signature_add_subpkt(sig, type, len, reuse);
    if (!subpkt) {
        return NULL;
    }
    if (len) {
        memcpy(subpkt->data, data, len);
    }
    subpkt->hashed = hashed ? 1 : 0;
    // Parsed again, because the fields must point into the block and not at the caller's bytes.
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return NULL;
    }
    return subpkt;
}

// The lookup behind the typed getters. Only the hashed area counts, since the signature does not
// cover unhashed subpackets. Signatures before version 4 have no subpackets and give NULL.
const pgp_sig_subpkt_t *
signature_get_parsed(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    if (!sig || (sig->version < PGP_V4)) {
        return NULL;
    }
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((subpkt->type == type) && subpkt->hashed) {
            // The first hashed record decides. If it could not be parsed, the search ends with
            // NULL and does not fall back to a later duplicate.
            return subpkt->parsed ? subpkt : NULL;
        }
    }
    return NULL;
}

// The first subpacket of a type in either area, when it was parsed: for the issuer key ID,
// which is only a hint for finding the signer.
static const pgp_sig_subpkt_t *
signature_get_hint(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_subpkt(sig, type);
    return (subpkt && subpkt->parsed) ? subpkt : NULL;
}

// Without a signature the result is PGP_SIG_BINARY, so it can't be used to detect a missing one.
pgp_sig_type_t
signature_get_type(const pgp_signature_t *sig)
{
    return sig ? sig->type : PGP_SIG_BINARY;
}

bool
signature_has_keyfp(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_ISSUER_FPR) != NULL;
}

// Copies the issuer fingerprint out, so the result does not depend on the block. It fails, leaving
// fp unchanged, if there is no parsed hashed subpacket or the fingerprint is larger than the
// buffer.
bool
signature_get_keyfp(const pgp_signature_t *sig, pgp_fingerprint_t *fp)
{
    if (!fp) {
        return false;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
    if (!subpkt || (subpkt->fields.issuer_fp.len > sizeof(fp->fingerprint))) {
        return false;
    }
    memcpy(fp->fingerprint, subpkt->fields.issuer_fp.fp, subpkt->fields.issuer_fp.len);
    fp->length = (unsigned) subpkt->fields.issuer_fp.len;
    return true;
}

bool
signature_set_keyfp(pgp_signature_t *sig, const pgp_fingerprint_t *fp)
{
    if (!sig || !fp || (fp->length > sizeof(fp->fingerprint))) {
        return false;
    }
    uint8_t buf[1 + PGP_FINGERPRINT_SIZE];
    buf[0] = 4;
    memcpy(&buf[1], fp->fingerprint, fp->length);
    // The extra byte is the version in front. Parsing demands 21 bytes in all, so a fingerprint
    // shorter than 20 bytes is refused.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_FPR, buf, fp->length + 1, true);
}

// Before version 4 the key ID is a fixed field of the signature and so is always present. Later
// versions need a key ID or fingerprint subpacket, in either area.
bool
signature_has_keyid(const pgp_signature_t *sig)
{
    if (!sig) {
        return false;
    }
    if (sig->version < PGP_V4) {
        return true;
    }
    return signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID) ||
           signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
}

// Prefers the key ID subpacket and otherwise derives the ID from the fingerprint. id must have
// room for PGP_KEY_ID_SIZE bytes and is written only on success.
bool
signature_get_keyid(const pgp_signature_t *sig, uint8_t *id)
{
    if (!sig || !id) {
        return false;
    }
    if (sig->version < PGP_V4) {
        memcpy(id, sig->signer, PGP_KEY_ID_SIZE);
        return true;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID);
    if (subpkt) {
        memcpy(id, subpkt->fields.issuer, PGP_KEY_ID_SIZE);
        return true;
    }
    subpkt = signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
    // The ID is the tail of the fingerprint: with 20 bytes and an 8-byte ID, bytes 12 to 19 are
    // taken.
    if (subpkt && (subpkt->fields.issuer_fp.len >= PGP_KEY_ID_SIZE)) {
        memcpy(id,
               subpkt->fields.issuer_fp.fp + subpkt->fields.issuer_fp.len - PGP_KEY_ID_SIZE,
               PGP_KEY_ID_SIZE);
        return true;
    }
    return false;
}

bool
signature_set_keyid(pgp_signature_t *sig, const uint8_t *id)
{
    if (!sig || !id) {
        return false;
    }
    if (sig->version < PGP_V4) {
        memcpy(sig->signer, id, PGP_KEY_ID_SIZE);
        return true;
    }
    // Stored unhashed, which suffices because signature_get_keyid searches both areas.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID, id, PGP_KEY_ID_SIZE, false);
}

// Returns 0 when no usable time exists, which can't be told apart from a stored time of 0.
uint32_t
signature_get_creation(const pgp_signature_t *sig)
{
    if (!sig) {
        return 0;
    }
    if (sig->version < PGP_V4) {
        return sig->creation_time;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_CREATION_TIME);
    return subpkt ? subpkt->fields.create : 0;
}

// Stores a number as four big-endian bytes in the hashed area, the form the parser reads back:
// 86400 becomes 00 01 51 80. A NULL sig or an old version is refused further down, so callers need
// no checks of their own.
static bool
signature_put_uint32(pgp_signature_t *sig, pgp_sig_subpacket_type_t type, uint32_t val)
{
    uint8_t buf[4];
    STORE32BE(buf, val);
    return signature_put_subpkt(sig, type, buf, 4, true);
}

bool
signature_set_creation(pgp_signature_t *sig, uint32_t ctime)
{
    if (!sig) {
        return false;
    }
    if (sig->version < PGP_V4) {
        sig->creation_time = ctime;
        return true;
    }
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_CREATION_TIME, ctime);
}

// A period in seconds counted from the creation time, not a date. 0 stands for no expiration,
// whether stored as such or absent.
uint32_t
signature_get_expiration(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_EXPIRATION_TIME);
    return subpkt ? subpkt->fields.expiry : 0;
}

bool
signature_set_expiration(pgp_signature_t *sig, uint32_t etime)
{
    if (!sig || (sig->version < PGP_V4)) {
        return false;
    }
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_EXPIRATION_TIME, etime);
}

// Tells a missing subpacket from a stored 0, which signature_get_key_expiration reports alike.
bool
signature_has_key_expiration(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_EXPIRY) != NULL;
}

uint32_t
signature_get_key_expiration(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_EXPIRY);
    return subpkt ? subpkt->fields.expiry : 0;
}

bool
signature_set_key_expiration(pgp_signature_t *sig, uint32_t etime)
{
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_KEY_EXPIRY, etime);
}

bool
signature_has_key_flags(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_FLAGS) != NULL;
}

uint8_t
signature_get_key_flags(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_FLAGS);
    return subpkt ? subpkt->fields.key_flags : 0;
}

bool
signature_set_key_flags(pgp_signature_t *sig, uint8_t flags)
{
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS, &flags, 1, true);
}

// Absent and explicitly false give the same answer.
bool
signature_get_primary_uid(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_PRIMARY_USER_ID);
    return subpkt ? subpkt->fields.primary_uid : false;
}

bool
signature_set_primary_uid(pgp_signature_t *sig, bool primary)
{
    uint8_t val = primary ? 1 : 0;
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_PRIMARY_USER_ID, &val, 1, true);
}

// Shared by the algorithm preference getters. The list is not copied: *algs points into the block,
// must not be freed, and is valid only until the block is replaced or released. *count may be 0
// for an empty list. The outputs are untouched on failure.
static bool
signature_get_preferred(const pgp_signature_t *  sig,
                        pgp_sig_subpacket_type_t type,
                        uint8_t **               algs,
                        size_t *                 count)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, type);
    if (!subpkt || !algs || !count) {
        return false;
    }
    *algs = (uint8_t *) subpkt->fields.preferred.arr;
    *count = subpkt->fields.preferred.len;
    return true;
}

bool
signature_has_preferred_symm_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREFERRED_SKA) != NULL;
}

bool
signature_get_preferred_symm_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREFERRED_SKA, algs, count);
}

bool
signature_set_preferred_symm_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    // NULL is accepted only together with length 0, which stores an empty list. That still counts
    // as present for the matching getters.
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREFERRED_SKA, algs, len, true);
}

bool
signature_has_preferred_hash_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREFERRED_HASH) != NULL;
}

bool
signature_get_preferred_hash_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREFERRED_HASH, algs, count);
}

bool
signature_set_preferred_hash_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREFERRED_HASH, algs, len, true);
}

bool
signature_has_preferred_z_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_COMPRESS) != NULL;
}

bool
signature_get_preferred_z_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREF_COMPRESS, algs, count);
}

bool
signature_set_preferred_z_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREF_COMPRESS, algs, len, true);
}

bool
signature_has_key_server_prefs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS) != NULL;
}

uint8_t
signature_get_key_server_prefs(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS);
    // Returns the whole first byte, as the parsed fields keep just the no-modify flag. A parsed
    // record of this type has at least one byte, so the access is within bounds.
    return subpkt ? subpkt->data[0] : 0;
}

bool
signature_set_key_server_prefs(pgp_signature_t *sig, uint8_t prefs)
{
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS, &prefs, 1, true);
}

// A malloc'd NUL-terminated copy of len bytes.
static char *
dup_text(const char *str, size_t len)
{
    char *res = (char *) malloc(len + 1);
    if (!res) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    // An empty subpacket has a NULL text pointer, which must not reach memcpy. The result is then
    // an empty string.
    if (len) {
        memcpy(res, str, len);
    }
    res[len] = '\0';
    return res;
}

bool
signature_has_key_server(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_KEYSERV) != NULL;
}

// The caller frees the returned string. NULL means either that there is no such subpacket or that
// memory ran out; signature_has_key_server tells which.
char *
signature_get_key_server(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_KEYSERV);
    if (!subpkt) {
        return NULL;
    }
    return dup_text(subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len);
}

bool
signature_set_preferred_key_server(pgp_signature_t *sig, const char *uri)
{
    if (!uri) {
        return false;
    }
    // Stored without the terminating NUL, which dup_text adds again on reading.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREF_KEYSERV, uri, strlen(uri), true);
}

bool
signature_has_trust(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_TRUST) != NULL;
}

bool
signature_get_trust(const pgp_signature_t *sig, uint8_t *level, uint8_t *amount)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_TRUST);
    if (!subpkt) {
        return false;
    }
    // Either output may be NULL if the caller doesn't want it.
    if (level) {
        *level = subpkt->fields.trust.level;
    }
    if (amount) {
        *amount = subpkt->fields.trust.amount;
    }
    return true;
}

bool
signature_set_trust(pgp_signature_t *sig, uint8_t level, uint8_t amount)
{
    uint8_t buf[2] = {level, amount};
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_TRUST, buf, 2, true);
}

bool
signature_get_revocable(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCABLE);
    // A signature without this subpacket counts as revocable, so the default is true, unlike that
    // of the other boolean getter.
    return subpkt ? subpkt->fields.revocable : true;
}

bool
signature_set_revocable(pgp_signature_t *sig, bool revocable)
{
    uint8_t val = revocable ? 1 : 0;
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_REVOCABLE, &val, 1, true);
}

bool
signature_set_features(pgp_signature_t *sig, uint8_t features)
{
    // The byte is stored whole, though parsing interprets only its lowest three bits.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_FEATURES, &features, 1, true);
}

bool
signature_set_signer_uid(pgp_signature_t *sig, const uint8_t *uid, size_t len)
{
    return (uid || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_SIGNERS_USER_ID, uid, len, true);
}

// Stores esig as an unhashed subpacket, both as serialized bytes and as a parsed copy. The caller
// keeps ownership of esig. It builds the record by hand, since signature_put_subpkt is not meant
// for types whose parse allocates.
bool
signature_set_embedded_sig(pgp_signature_t *sig, pgp_signature_t *esig)
{
    if (!sig || !esig) {
        return false;
    }
    // Declared ahead of the first goto, which may not jump over an initialisation in C++. The
    // zeroed memsrc also matters, because finish closes it even if it was never opened.
    pgp_sig_subpkt_t *subpkt = NULL;
    pgp_dest_t        memdst = {};
    pgp_source_t      memsrc = {};
    ssize_t           len = 0;
    bool              res = false;

    if (init_mem_dest(&memdst, NULL, 0)) {
        VYK_LOG("alloc failed");
        return false;
    }
    if (!stream_write_signature(esig, &memdst)) {
        VYK_LOG("failed to write signature");
        goto finish;
    }
    if (init_mem_src(&memsrc, mem_dest_get_memory(&memdst), memdst.writeb, false)) {
        VYK_LOG("failed to init mem src");
        goto finish;
    }
    // Reads past the packet header, because the subpacket holds only the signature body. What is
    // left in the source is len bytes to copy.
    len = stream_read_pkt_len(&memsrc);
    if (len < 0) {
        VYK_LOG("wrong pkt len");
        goto finish;
    }
    // From here on an earlier embedded signature is gone, so a later failure removes the record
    // instead of restoring it.
    subpkt = signature_add_subpkt(sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, (size_t) len, true);
    if (!subpkt) {
        VYK_LOG("failed to add subpkt");
        goto finish;
    }
    subpkt->hashed = 0;
    if (!src_read_eq(&memsrc, subpkt->data, (size_t) len)) {
        VYK_LOG("failed to read back signature");
        goto finish;
    }
    subpkt->fields.sig = (pgp_signature_t *) calloc(1, sizeof(pgp_signature_t));
    if (!subpkt->fields.sig || !copy_signature_packet(subpkt->fields.sig, esig)) {
        VYK_LOG("failed to copy signature");
        // parsed is still 0, so removing the record would not free this allocation; it has to be
        // released here.
        free(subpkt->fields.sig);
        subpkt->fields.sig = NULL;
        goto finish;
    }
    // Set last, since it is what makes the record the owner of fields.sig.
    subpkt->parsed = 1;
    res = true;
finish:
    // subpkt is NULL when the failure came before the record was added, and then sig is left as it
    // was.
    if (!res && subpkt) {
        signature_remove_subpkt(sig, subpkt);
    }
    src_close(&memsrc);
    dst_close(&memdst, true);
    return res;
}

// Appends a hashed notation without looking for an existing one, so a signature can carry several,
// even with equal names.
bool
signature_add_notation_data(pgp_signature_t *sig,
                            bool             readable,
                            const char *     name,
                            const char *     value)
{
    if (!sig || !name || !value) {
        return false;
    }
    size_t nlen = strlen(name);
    size_t vlen = strlen(value);
    // Both lengths are stored in 16-bit fields, and a longer string would be cut to a wrong length
    // there.
    if ((nlen > 0xFFFF) || (vlen > 0xFFFF)) {
        VYK_LOG("wrong length");
        return false;
    }
    pgp_sig_subpkt_t *subpkt =
      signature_add_subpkt(sig, PGP_SIG_SUBPKT_NOTATION_DATA, 8 + nlen + vlen, false);
    if (!subpkt) {
        return false;
    }
    subpkt->hashed = 1;
    // The top bit of the first flag byte marks the value as readable text. The other three flag
    // bytes remain zero from signature_add_subpkt.
    subpkt->data[0] = readable ? 0x80 : 0x00;
    write_uint16(&subpkt->data[4], (uint16_t) nlen);
    write_uint16(&subpkt->data[6], (uint16_t) vlen);
    memcpy(&subpkt->data[8], name, nlen);
    memcpy(&subpkt->data[8 + nlen], value, vlen);
    // Fills the fields from the bytes just written. Without it the notation would be written out
    // but never show up as parsed.
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return false;
    }
    return true;
}

bool
signature_has_revocation_reason(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCATION_REASON) != NULL;
}

// Both outputs are optional. *reason receives a string of its own that the caller frees, and it is
// empty when only a code was stored.
bool
signature_get_revocation_reason(const pgp_signature_t *sig,
                                pgp_revocation_type_t *code,
                                char **                reason)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCATION_REASON);
    if (!subpkt) {
        return false;
    }
    if (reason) {
        *reason = dup_text(subpkt->fields.revocation_reason.str,
                           subpkt->fields.revocation_reason.len);
        // The code is written only after this point, so running out of memory leaves it unchanged.
        if (!*reason) {
            return false;
        }
    }
    if (code) {
        *code = (pgp_revocation_type_t) subpkt->fields.revocation_reason.code;
    }
    return true;
}

// Stores the code byte followed by the text, without a NUL, in the hashed area. A NULL reason is
// stored like an empty one, leaving a single byte of data, which is the minimum the parser
// accepts.
bool
signature_set_revocation_reason(pgp_signature_t *     sig,
                                pgp_revocation_type_t code,
                                const char *          reason)
{
    size_t            rlen = reason ? strlen(reason) : 0;
    pgp_sig_subpkt_t *subpkt =
      signature_add_subpkt(sig, PGP_SIG_SUBPKT_REVOCATION_REASON, rlen + 1, true);
    if (!subpkt) {
        return false;
    }
    subpkt->hashed = 1;
    subpkt->data[0] = (uint8_t) code;
    if (rlen) {
        memcpy(&subpkt->data[1], reason, rlen);
    }
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return false;
    }
    return true;
}

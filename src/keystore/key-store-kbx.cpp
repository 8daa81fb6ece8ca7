// The GnuPG keybox: reading blobs into the key store and writing the store back as gpg 2.2 lays
// a keybox out, keeping what the store did not change as it was.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <map>
#include <set>
#include <new>
#include "keystore/key-store-kbx.h"
#include "keystore/keyring-pgp.h"
#include "crypto/hash.h"
#include "packet/framing.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// Reads a GnuPG keybox into the key store and writes it back, changing as few bytes as it can.
// Reading cuts the input into length-prefixed blobs, keeps the full image of each in store->blobs,
// and passes the key block of every OpenPGP blob that parses to the keyring reader. A digest of
// the key's packets, taken right after loading, later tells the writer whether the image can go
// back untouched or must be rebuilt. Blobs that cannot be parsed or loaded stay in the list as raw
// images and are written as they came. The lock functions at the end stand apart from this path:
// the lock file path that taking the lock fills in is what releasing it needs.
uint32_t
be32(const uint8_t *p)
{
    // Each byte is widened to uint32_t before the shift. Without the cast it would be promoted to
    // int, and a first byte of 0x80 or more shifted by 24 would run into the sign bit.
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
}

uint16_t
be16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

// Appends the value high byte first, the order be32 reads, so 0x00000120 goes out as 00 00 01 20.
void
put32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t) v);
}

void
put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t) v);
}

// Bounded reader over one blob: every read checks that the bytes are there.
struct blob_reader {
    // The reader does not own the bytes, so the blob image must outlive it. pos must never exceed
    // len: the checks subtract pos from len as unsigned values, and a larger pos would wrap to a
    // huge remainder and let every read pass.
    const uint8_t *data;
    size_t         len;
    size_t         pos;
    bool           u8(uint8_t &v)
    {
        if (len - pos < 1) {
            return false;
        }
        v = data[pos++];
        return true;
    }
    bool u16(uint16_t &v)
    {
        if (len - pos < 2) {
            return false;
        }
        v = be16(data + pos);
        pos += 2;
        return true;
    }
    bool u32(uint32_t &v)
    {
        if (len - pos < 4) {
            return false;
        }
        v = be32(data + pos);
        pos += 4;
        return true;
    }
    // Moves to a record area of count records of size bytes; false when it runs past the end.
    bool area(size_t count, size_t size)
    {
        // Only tests for room and leaves pos to the caller's loop. Dividing the remainder avoids a
        // count * size product that could overflow: with 80 bytes left and records of 28, 80 / 28
        // is 2, so a count of 3 is refused. size must not be zero, which the callers ensure by
        // checking the minimum record size first.
        return (size_t)(len - pos) / size >= count;
    }
};

// One packet of a key block: tag, start, header length and body length.
struct pkt_span {
    // off counts from the start of the key block, so the body begins at off + hdr and the next
    // packet at off + hdr + len.
    int    tag;
    size_t off;
    size_t hdr;
    size_t len;
};

// Splits a key block into packets; false on a malformed or partial-length header or truncation.
bool
split_packets(const uint8_t *d, size_t n, std::vector<pkt_span> &out)
{
    size_t pos = 0;
    while (pos < n) {
        uint8_t b = d[pos];
        // Bit 7 is set in every OpenPGP packet header. Two bytes are the least a header with a
        // length can take, so d[pos + 1] may be read after this test.
        if (!(b & 0x80) || (n - pos < 2)) {
            return false;
        }
        pkt_span span = {0, pos, 0, 0};
        // Bit 6 selects the new header format, with the tag in the low six bits. The old format
        // keeps the tag in bits 2 to 5 and the kind of length in bits 0 and 1: 0x99 gives tag 6
        // and kind 1, a two-byte length.
        if (b & 0x40) {
            span.tag = b & 0x3f;
            uint8_t l0 = d[pos + 1];
            if (l0 < 192) {
                span.hdr = 2;
                span.len = l0;
            } else if (l0 < 224) {
                if (n - pos < 3) {
                    return false;
                }
                span.hdr = 3;
                // Two-byte lengths start where one-byte lengths end. The bytes 193 and 5 give (1
                // << 8) + 5 + 192 = 453, and the smallest pair, 192 and 0, gives 192.
                span.len = ((size_t)(l0 - 192) << 8) + d[pos + 2] + 192;
            } else if (l0 == 255) {
                if (n - pos < 6) {
                    return false;
                }
                span.hdr = 6;
                span.len = be32(d + pos + 2);
            } else {
                // First length bytes 224 to 254 announce partial bodies, whose total length is not
                // known from the header, so the block cannot be indexed by simple spans.
                return false;
            }
        } else {
            span.tag = (b >> 2) & 0xf;
            switch (b & 3) {
            case 0:
                span.hdr = 2;
                span.len = d[pos + 1];
                break;
            case 1:
                if (n - pos < 3) {
                    return false;
                }
                span.hdr = 3;
                span.len = be16(d + pos + 1);
                break;
            case 2:
                if (n - pos < 5) {
                    return false;
                }
                span.hdr = 5;
                span.len = be32(d + pos + 1);
                break;
            default:
                // Kind 3 is the old format's indeterminate length, which gives no end for the
                // packet.
                return false;
            }
        }
        // The header is checked first so that the second subtraction cannot wrap. Comparing len
        // with what remains, instead of adding it to pos, also keeps a four-byte length near the
        // maximum from overflowing where size_t has 32 bits.
        if ((n - pos < span.hdr) || (n - pos - span.hdr < span.len)) {
            return false;
        }
        out.push_back(span);
        pos += span.hdr + span.len;
    }
    return true;
}

// The first packet of a key block alone.
bool
split_first_packet(const uint8_t *d, size_t n, std::vector<pkt_span> &out)
{
    // The whole block is split even though one span is wanted, so a malformed packet further on
    // makes this fail too. load_pgp_blob then falls back to the fingerprint in the index.
    std::vector<pkt_span> all;
    if (!split_packets(d, n, all) || all.empty()) {
        return false;
    }
    out.push_back(all[0]);
    return true;
}

// out must have room for the 20 bytes of a SHA-1 digest. A false result means its content must not
// be used.
bool
sha1_of(const uint8_t *data, size_t len, uint8_t *out)
{
    pgp_hash_holder hash;
    if (!pgp_hash_create(&hash.h, PGP_HASH_SHA1)) {
        VYK_LOG("bad sha1 alloc");
        return false;
    }
    pgp_hash_add(&hash.h, data, len);
    size_t res = pgp_hash_finish(&hash.h, out);
    if (res != KBX_CHECKSUM_SIZE) {
        VYK_LOG("wrong hash size %zu, should be 20 bytes", res);
        return false;
    }
    return true;
}

// The keys a primary key is written with: itself, then its subkeys found in the store.
std::vector<pgp_key_t *>
key_with_subkeys(vyk_key_store_t *store, pgp_key_t *key)
{
    std::vector<pgp_key_t *> keys = {key};
    for (list_item *gi = list_front(key->subkey_grips); gi; gi = list_next(gi)) {
        // The list item itself holds the grip bytes, hence the cast. A grip that leads to no key,
        // to the primary key itself or to a key that is not a subkey is logged and passed over, so
        // the remaining keys are still digested and written.
        pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) gi);
        if (!subkey || (subkey == key) || !pgp_key_is_subkey(subkey)) {
            VYK_LOG("Missing subkey");
            continue;
        }
        keys.push_back(subkey);
    }
    return keys;
}

// Digest of the packets the store holds for a primary key and its subkeys.
bool
key_digest(vyk_key_store_t *store, pgp_key_t *key, std::vector<uint8_t> &out)
{
    // The digest exists only in memory, to compare the store at load time with the store at write
    // time. It covers the keys in the order key_with_subkeys gives them, so a subkey added,
    // removed or moved changes it as much as a changed packet does.
    pgp_hash_holder hash;
    if (!pgp_hash_create(&hash.h, PGP_HASH_SHA256)) {
        return false;
    }
    for (pgp_key_t *k : key_with_subkeys(store, key)) {
        // The secret flag is hashed ahead of each key's packets, so a key that turns from public
        // to secret form counts as changed.
        uint8_t secret = pgp_key_is_secret(k);
        pgp_hash_add(&hash.h, &secret, 1);
        for (list_item *li = list_front(k->packets); li; li = list_next(li)) {
            const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
            // The length goes in before the packet bytes to fix where each packet ends. Without it
            // the packets "ab", "c" and the packets "a", "bc" would feed the hash the same bytes.
            uint8_t                len[4] = {(uint8_t)(pkt->length >> 24), (uint8_t)(pkt->length >> 16),
                              (uint8_t)(pkt->length >> 8), (uint8_t) pkt->length};
            pgp_hash_add(&hash.h, len, 4);
            pgp_hash_add(&hash.h, pkt->raw, pkt->length);
        }
    }
    out.resize(32);
    return pgp_hash_finish(&hash.h, out.data()) == 32;
}

// Finds the store's current key for a blob, or NULL when the blob was not loaded, the key has
// since left the store, or the fingerprint leads to a key that is not primary. The loaded test
// comes first because primary_fp is meaningful only once load_pgp_blob has set it.
pgp_key_t *
blob_primary_key(vyk_key_store_t *store, const kbx_blob_t *blob)
{
    if (!blob->loaded) {
        return NULL;
    }
    pgp_key_t *key = vyk_key_store_get_key_by_fpr(store, &blob->primary_fp);
    return key && pgp_key_is_primary_key(key) ? key : NULL;
}

// Loads the key block of a parsed OpenPGP blob into the store. A key block that cannot be read
// leaves the blob unloaded: it is then written back as it is. False when nothing was loaded.
bool
load_pgp_blob(vyk_key_store_t *store, kbx_blob_t *blob, size_t idx)
{
    const kbx_pgp_blob_t &pgp = blob->pgp;
    if (!pgp.keyblock_length) {
        VYK_LOG("PGP blob have zero size");
        return false;
    }
    // The checksum is tested before the keyring reader sees the block, so damaged bytes add no
    // keys. The blob stays in the list with loaded unset.
    if (!vyk_key_store_kbx_check_sha1(blob)) {
        VYK_LOG("blob %zu: SHA-1 checksum mismatch, its keys are not loaded", idx);
        return false;
    }
    // The parser has already confirmed that the block lies inside the image, and the length test
    // above ensures that there is a first byte for the next check to look at.
    const uint8_t *kb = blob->image.data() + pgp.keyblock_offset;
    if (!is_public_key_pkt(get_packet_type(kb[0])) || !is_primary_key_pkt(get_packet_type(kb[0]))) {
        // gpg itself refuses such a blob; it is kept, not read
        VYK_LOG("blob %zu: the key block does not start with a public key packet", idx);
        return false;
    }
    pgp_source_t src = {};
    if (init_mem_src(&src, kb, pgp.keyblock_length, false)) {
        VYK_LOG("memory src allocation failed");
        return false;
    }
    // The keyring reader appends what it cannot read to store->skipped. The size is noted here so
    // that just the entries of this block are dropped afterwards and earlier ones survive; the
    // image of the blob already holds those bytes.
    size_t       skipped = store->skipped.size();
    vyk_result_t ret = vyk_key_store_pgp_read_from_src(store, &src);
    src_close(&src);
    // what the key block reader could not read stays with the blob
    store->skipped.resize(skipped);
    for (auto it = store->skipped_index.begin(); it != store->skipped_index.end();) {
        // skipped_index maps to positions in skipped, so an entry at or past the old size would
        // point beyond the shortened list. The iterator is taken from erase, since the erased one
        // is no longer valid.
        it = it->second >= skipped ? store->skipped_index.erase(it) : std::next(it);
    }
    if (ret) {
        VYK_LOG("blob %zu: skipping a key block that cannot be read (error 0x%x)", idx, (unsigned) ret);
        return false;
    }
    // the key is found again by the fingerprint of its key packet, not by what the index says
    std::vector<pkt_span> first;
    const uint8_t *       body = NULL;
    if (split_first_packet(kb, pgp.keyblock_length, first)) {
        body = kb + first[0].hdr;
    }
    blob->primary_fp.length = PGP_FINGERPRINT_SIZE;
    // The computed fingerprint is for version 4 key packets, whose hash has a two-byte length
    // field; a body longer than 0xffff cannot be expressed there and takes the index value
    // instead.
    if (body && first[0].len && (body[0] == 4) && (first[0].len <= 0xffff)) {
        // A version 4 fingerprint is the SHA-1 of 0x99, the body length in two bytes and the body.
        // A 269-byte body is hashed behind 99 01 0D, whatever header form the packet has in the
        // file.
        std::vector<uint8_t> hashed = {0x99, (uint8_t)(first[0].len >> 8), (uint8_t) first[0].len};
        hashed.insert(hashed.end(), body, body + first[0].len);
        if (!sha1_of(hashed.data(), hashed.size(), blob->primary_fp.fingerprint)) {
            return true;
        }
    } else {
        // version 3 fingerprints are 16 bytes, padded with zeros in the index
        memcpy(blob->primary_fp.fingerprint, pgp.keys[0].fp, PGP_FINGERPRINT_SIZE);
        if (body && first[0].len && (body[0] < 4)) {
            // The length is cut to the 16 bytes in use so that the zero padding does not count as
            // part of the fingerprint in the lookup.
            blob->primary_fp.length = 16;
        }
    }
    blob->loaded = true;
    pgp_key_t *key = blob_primary_key(store, blob);
    // The digest is taken after loading, so it describes the key as the store holds it and not the
    // bytes of the file. An empty digest makes the writer rebuild the blob instead of reusing the
    // image.
    if (!key || !key_digest(store, key, blob->digest)) {
        blob->digest.clear();
    }
    return true;
}

bool
write_bytes(pgp_dest_t *dst, const std::vector<uint8_t> &data)
{
    dst_write(dst, data.data(), data.size());
    return !dst->werr;
}

// Trust packets that followed each packet of an old key block, by the packet body.
std::map<std::string, std::string>
old_trust_packets(const kbx_blob_t *old)
{
    std::map<std::string, std::string> trust;
    // An absent, unparsed or non-OpenPGP blob yields an empty map, which the caller takes as
    // nothing to insert.
    if (!old || !old->parsed || (old->type != KBX_PGP_BLOB)) {
        return trust;
    }
    const uint8_t *       kb = old->image.data() + old->pgp.keyblock_offset;
    std::vector<pkt_span> spans;
    if (!split_packets(kb, old->pgp.keyblock_length, spans)) {
        return trust;
    }
    for (size_t i = 0; i < spans.size(); i++) {
        if (spans[i].tag == PGP_PKT_TRUST) {
            continue;
        }
        // The key is the tag and body without the header, because the same packet may be stored
        // with a different length encoding. The tag is prefixed so that packets of different kinds
        // with equal bodies stay apart.
        std::string body((const char *) kb + spans[i].off + spans[i].hdr, spans[i].len);
        std::string after;
        for (size_t j = i + 1; (j < spans.size()) && (spans[j].tag == PGP_PKT_TRUST); j++) {
            // Trust packets are kept whole, header included, and a run of several is joined, so
            // they can be inserted as they stand.
            after.append((const char *) kb + spans[j].off, spans[j].hdr + spans[j].len);
        }
        if (!after.empty()) {
            // emplace keeps the first entry, so when a packet occurs twice in the block, the trust
            // packets after its first occurrence are the ones used.
            trust.emplace(std::to_string(spans[i].tag) + ":" + body, after);
        }
    }
    return trust;
}

std::string
fp_hex(const pgp_key_t *key)
{
    std::string out;
    char        buf[3];
    for (unsigned i = 0; i < key->fingerprint.length && i < PGP_FINGERPRINT_SIZE; i++) {
        snprintf(buf, sizeof(buf), "%02X", key->fingerprint.fingerprint[i]);
        out += buf;
    }
    return out;
}

} // namespace

// Returns a new blob that the caller must delete, or NULL when the type is unknown, parsing fails
// or memory runs out. The image is copied, so the input buffer may go away afterwards. image_len
// is taken as the blob's length; the length field in the first four bytes is not compared with it
// here.
kbx_blob_t *
vyk_key_store_kbx_parse_blob(const uint8_t *image, size_t image_len)
{
    if (image_len < 5) {
        VYK_LOG("Blob size is %u but it shouldn't be less of header", (unsigned) image_len);
        return NULL;
    }
    uint8_t type = image[4];
    if (type > KBX_X509_BLOB) {
        VYK_LOG("Unsupported blob type: %d", (int) type);
        return NULL;
    }
    kbx_blob_t *blob = new (std::nothrow) kbx_blob_t();
    if (!blob) {
        VYK_LOG("Can't allocate memory");
        return NULL;
    }
    try {
        blob->image.assign(image, image + image_len);
    } catch (...) {
        VYK_LOG("Can't allocate memory");
        delete blob;
        return NULL;
    }
    blob->length = (uint32_t) image_len;
    blob->type = type;
    bool ok = true;
    if (type == KBX_HEADER_BLOB) {
        ok = vyk_key_store_kbx_parse_header_blob(blob);
    } else if (type == KBX_PGP_BLOB) {
        ok = vyk_key_store_kbx_parse_pgp_blob(blob);
    }
    if (!ok) {
        delete blob;
        return NULL;
    }
    // Set only after the parser for the type has succeeded. The writer and old_trust_packets rely
    // on it before they use any parsed field, while blobs of other accepted types are marked
    // parsed with nothing but their image filled in.
    blob->parsed = true;
    return blob;
}

bool
vyk_key_store_kbx_parse_header_blob(kbx_blob_t *blob)
{
    const std::vector<uint8_t> &img = blob->image;
    // The exact size is required first, which is what lets the fixed offsets below be read without
    // further checks.
    if (img.size() != KBX_HEADER_BLOB_SIZE) {
        VYK_LOG("The first blob has wrong length: %u but expected %u", (unsigned) img.size(),
                (unsigned) KBX_HEADER_BLOB_SIZE);
        return false;
    }
    blob->header.version = img[5];
    if (blob->header.version != 1) {
        VYK_LOG("Wrong version, expect 1 but has %u", (unsigned) blob->header.version);
        return false;
    }
    blob->header.flags = be16(&img[6]);
    if (strncasecmp((const char *) &img[8], "KBXf", 4)) {
        VYK_LOG("The first blob hasn't got a KBXf magic string");
        return false;
    }
    blob->header.file_created_at = be32(&img[16]);
    blob->header.last_maintenance_run = be32(&img[20]);
    return true;
}

namespace {

// The key records of a PGP blob: their count and size, then each fingerprint, key ID offset and
// flags.
bool
kbx_read_key_records(blob_reader &r, kbx_pgp_blob_t &pgp, size_t len)
{
    r.u16(pgp.nkeys);
    if (pgp.nkeys < 1) {
        VYK_LOG("PGP blob should contains at least 1 key, it contains: %u keys", (unsigned) pgp.nkeys);
        return false;
    }
    r.u16(pgp.keys_len);
    if (pgp.keys_len < KBX_KEY_RECORD_SIZE) {
        VYK_LOG("PGP blob should contains keys structure at least 28 bytes, it contains: %u bytes",
                (unsigned) pgp.keys_len);
        return false;
    }
    // The minimum record size checked above and this test together cover every fixed offset read
    // in the loop. Records may be longer than the fields known here.
    if (!r.area(pgp.nkeys, pgp.keys_len)) {
        VYK_LOG("%u key records of %u bytes do not fit in the blob of %u bytes", (unsigned) pgp.nkeys,
                (unsigned) pgp.keys_len, (unsigned) len);
        return false;
    }
    for (unsigned i = 0; i < pgp.nkeys; i++) {
        kbx_pgp_key_t key = {};
        memcpy(key.fp, r.data + r.pos, PGP_FINGERPRINT_SIZE);
        key.keyid_offset = be32(r.data + r.pos + 20);
        key.flags = be16(r.data + r.pos + 24);
        // The offset counts from the start of the blob. It is compared with len before the
        // subtraction, so that an offset past the end cannot wrap into a large remainder.
        if ((key.keyid_offset > len) || (len - key.keyid_offset < PGP_KEY_ID_SIZE)) {
            VYK_LOG("key ID offset %u of key %u is outside the blob of %u bytes", (unsigned) key.keyid_offset, i,
                    (unsigned) len);
            return false;
        }
        pgp.keys.push_back(key);
        // Steps by the size the blob states, not by the known one, so extra bytes at the end of
        // longer records are passed over.
        r.pos += pgp.keys_len;
    }
    return true;
}

// The user ID records: count and size, then each offset, length, flags and validity.
bool
kbx_read_uid_records(blob_reader &r, kbx_pgp_blob_t &pgp, size_t len)
{
    if (!r.u16(pgp.nuids) || !r.u16(pgp.uids_len)) {
        VYK_LOG("PGP blob is truncated before its user ID records");
        return false;
    }
    if (pgp.uids_len < KBX_UID_RECORD_SIZE) {
        VYK_LOG("PGP blob should contains UID structure at least 12 bytes, it contains: %u bytes",
                (unsigned) pgp.uids_len);
        return false;
    }
    if (!r.area(pgp.nuids, pgp.uids_len)) {
        VYK_LOG("%u user ID records of %u bytes do not fit in the blob of %u bytes", (unsigned) pgp.nuids,
                (unsigned) pgp.uids_len, (unsigned) len);
        return false;
    }
    for (unsigned i = 0; i < pgp.nuids; i++) {
        kbx_pgp_uid_t uid = {};
        uid.offset = be32(r.data + r.pos);
        uid.length = be32(r.data + r.pos + 4);
        uid.flags = be16(r.data + r.pos + 8);
        uid.validity = r.data[r.pos + 10];
        // Testing offset + length against len could overflow in 32 bits: offset 16 with length
        // 0xfffffff8 would add up to 8. Checking the offset first and then the length against the
        // rest avoids that.
        if ((uid.offset > len) || (uid.length > len - uid.offset)) {
            VYK_LOG("user ID %u (offset %u, length %u) is outside the blob of %u bytes", i, (unsigned) uid.offset,
                    (unsigned) uid.length, (unsigned) len);
            return false;
        }
        pgp.uids.push_back(uid);
        r.pos += pgp.uids_len;
    }
    return true;
}

// The signature records: count and size, then each expiry.
bool
kbx_read_sig_records(blob_reader &r, kbx_pgp_blob_t &pgp, size_t len)
{
    if (!r.u16(pgp.nsigs) || !r.u16(pgp.sigs_len)) {
        VYK_LOG("PGP blob is truncated before its signature records");
        return false;
    }
    if (pgp.sigs_len < KBX_SIG_RECORD_SIZE) {
        VYK_LOG("PGP blob should contains SIGN structure at least 4 bytes, it contains: %u bytes",
                (unsigned) pgp.sigs_len);
        return false;
    }
    if (!r.area(pgp.nsigs, pgp.sigs_len)) {
        VYK_LOG("%u signature records of %u bytes do not fit in the blob of %u bytes", (unsigned) pgp.nsigs,
                (unsigned) pgp.sigs_len, (unsigned) len);
        return false;
    }
    for (unsigned i = 0; i < pgp.nsigs; i++) {
        pgp.sigs.push_back({be32(r.data + r.pos)});
        r.pos += pgp.sigs_len;
    }
    return true;
}

} // namespace

// Fills blob->pgp from the image, in file order: fixed start, key records, serial number, user
// IDs, signatures, trailer. Each step leaves the reader at the start of the next, so the calls
// cannot be reordered. On false some fields and vectors may already be filled.
bool
vyk_key_store_kbx_parse_pgp_blob(kbx_blob_t *blob)
{
    kbx_pgp_blob_t &pgp = blob->pgp;
    size_t          len = blob->image.size();
    // the checksum is not part of the records
    if (len < 20 + KBX_CHECKSUM_SIZE) {
        VYK_LOG("PGP blob is too short: %zu bytes", len);
        return false;
    }
    // Reading starts at 5, after the length and type. The size test above leaves at least 20 bytes
    // before the checksum, which covers the fields up to offset 19, including the key count and
    // record size, so those reads cannot fail even though their results are not tested.
    blob_reader r = {blob->image.data(), len - KBX_CHECKSUM_SIZE, 5};
    uint8_t     version = 0;
    r.u8(version);
    pgp.version = version;
    if (version != 1) {
        VYK_LOG("Wrong version, expect 1 but has %u", (unsigned) version);
        return false;
    }
    r.u16(pgp.flags);
    r.u32(pgp.keyblock_offset);
    r.u32(pgp.keyblock_length);
    // The block must end before the checksum. The offset is tested first, so the subtraction in
    // the second half cannot go below zero.
    if ((pgp.keyblock_offset > len - KBX_CHECKSUM_SIZE) ||
        (pgp.keyblock_length > len - KBX_CHECKSUM_SIZE - pgp.keyblock_offset)) {
        VYK_LOG("Wrong keyblock offset/length, blob size: %u, keyblock offset: %u, length: %u", (unsigned) len,
                (unsigned) pgp.keyblock_offset, (unsigned) pgp.keyblock_length);
        return false;
    }
    if (!kbx_read_key_records(r, pgp, len)) {
        return false;
    }
    if (!r.u16(pgp.sn_size)) {
        VYK_LOG("PGP blob is truncated after its key records");
        return false;
    }
    if (pgp.sn_size) {
        if (pgp.sn_size > r.len - r.pos) {
            VYK_LOG("Serial number is %u and it's bigger that blob size it can use: %u", (unsigned) pgp.sn_size,
                    (unsigned) (r.len - r.pos));
            return false;
        }
        pgp.sn.assign(r.data + r.pos, r.data + r.pos + pgp.sn_size);
        r.pos += pgp.sn_size;
    }
    if (!kbx_read_uid_records(r, pgp, len)) {
        return false;
    }
    if (!kbx_read_sig_records(r, pgp, len)) {
        return false;
    }
    uint16_t reserved = 0;
    // The || chain reads the fields in their file order and stops at the first that does not fit.
    // The two reserved bytes are read only to move past them.
    if (!r.u8(pgp.ownertrust) || !r.u8(pgp.all_Validity) || !r.u16(reserved) || !r.u32(pgp.recheck_after) ||
        !r.u32(pgp.latest_timestamp) || !r.u32(pgp.blob_created_at)) {
        VYK_LOG("PGP blob is truncated in its trailer");
        return false;
    }
    return true;
}

// The last 20 bytes are the checksum of everything before them, the length field included, so a
// change to any byte of the blob shows.
bool
vyk_key_store_kbx_check_sha1(const kbx_blob_t *blob)
{
    if (blob->image.size() < KBX_CHECKSUM_SIZE) {
        return false;
    }
    uint8_t digest[KBX_CHECKSUM_SIZE];
    size_t  body = blob->image.size() - KBX_CHECKSUM_SIZE;
    return sha1_of(blob->image.data(), body, digest) &&
           !memcmp(digest, blob->image.data() + body, KBX_CHECKSUM_SIZE);
}

// Empties the parsed fields and their vectors; the struct itself stays with its owner, and NULL is
// ignored.
void
free_kbx_pgp_blob(kbx_pgp_blob_t *blob)
{
    if (blob) {
        *blob = kbx_pgp_blob_t();
    }
}

void
vyk_key_store_kbx_free_blobs(list *blobs)
{
    // The list items hold pointers to blobs. The blobs are deleted first, as destroying the list
    // alone would lose the only way to reach them.
    for (list_item *li = list_front(*blobs); li; li = list_next(li)) {
        delete *(kbx_blob_t **) li;
    }
    list_destroy(blobs);
}

// Appends deep copies of src to dst, so both lists can be freed independently. Header blobs from
// src are left out when dst had one on entry. On false, the copies made so far stay in dst and
// belong to it.
bool
vyk_key_store_kbx_copy_blobs(list *dst, list src)
{
    bool has_header = false;
    for (list_item *li = list_front(*dst); li; li = list_next(li)) {
        has_header = has_header || ((*(kbx_blob_t **) li)->type == KBX_HEADER_BLOB);
    }
    for (list_item *li = list_front(src); li; li = list_next(li)) {
        const kbx_blob_t *blob = *(const kbx_blob_t **) li;
        if (has_header && (blob->type == KBX_HEADER_BLOB)) {
            continue;
        }
        kbx_blob_t *copy = new (std::nothrow) kbx_blob_t();
        if (!copy) {
            return false;
        }
        try {
            *copy = *blob;
        } catch (...) {
            delete copy;
            return false;
        }
        if (!list_append(dst, &copy, sizeof(copy))) {
            delete copy;
            return false;
        }
    }
    return true;
}

// Reads the whole source into memory and walks it blob by blob. A bad length ends the walk with
// false, since the start of the next blob is then unknown, while a blob with bad content is kept
// and passed over. Blobs and keys taken in before a failure stay in the store.
bool
vyk_key_store_kbx_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    (void) key_provider;
    pgp_source_t mem = {};
    if (read_mem_src(&mem, src)) {
        VYK_LOG("failed to get data to memory source");
        return false;
    }
    const uint8_t *image = (const uint8_t *) mem_src_get_memory(&mem);
    size_t         left = mem.size;
    bool           ok = true;
    size_t         idx = 0;
    size_t         unread = 0; // blobs kept as they are, their keys not loaded
    while (left) {
        if (left < 4) {
            VYK_LOG("Blob size is %u but it shouldn't be less of header", (unsigned) left);
            ok = false;
            break;
        }
        uint32_t blen = be32(image);
        if (blen > KBX_BLOB_MAX_SIZE) {
            VYK_LOG("Blob size is %d bytes but limit is %d bytes", (int) blen, (int) KBX_BLOB_MAX_SIZE);
            ok = false;
            break;
        }
        if (blen > left) {
            VYK_LOG("Blob have size %d bytes but file contains only %zu bytes", (int) blen, left);
            ok = false;
            break;
        }
        // Every blob needs its length and type byte. This also guarantees progress: a length of 0
        // would otherwise leave image and left as they are and the loop would not end.
        if (blen < 5) {
            VYK_LOG("Blob size is %u but it shouldn't be less of header", (unsigned) blen);
            ok = false;
            break;
        }
        kbx_blob_t *blob = vyk_key_store_kbx_parse_blob(image, blen);
        if (!blob) {
            // a blob that cannot be read is kept as it is, and the next one is read
            VYK_LOG("blob %zu (type %u, %u bytes) cannot be read, it is kept unchanged", idx, (unsigned) image[4],
                    (unsigned) blen);
            unread++;
            // The length has been validated, so the raw image can still be kept. parsed stays
            // false, which makes the writer copy the image out and keeps others from using the
            // parsed fields.
            blob = new (std::nothrow) kbx_blob_t();
            if (blob) {
                try {
                    blob->image.assign(image, image + blen);
                    blob->length = blen;
                    blob->type = image[4];
                } catch (...) {
                    delete blob;
                    blob = NULL;
                }
            }
            if (!blob) {
                VYK_LOG("alloc failed");
                ok = false;
                break;
            }
        }
        // The blob joins the list before its keys are loaded, so from here on the store owns it
        // and a failed load needs no cleanup. If appending fails, it is still owned here and is
        // deleted.
        if (!list_append(&store->blobs, &blob, sizeof(blob))) {
            VYK_LOG("alloc failed");
            delete blob;
            ok = false;
            break;
        }
        // A blob that parsed but whose keys could not be loaded counts as unread without making
        // the call fail.
        if (blob->parsed && (blob->type == KBX_PGP_BLOB) && !load_pgp_blob(store, blob, idx)) {
            unread++;
        }
        image += blen;
        left -= blen;
        idx++;
    }
    if (unread) {
        VYK_LOG("%zu of %zu keybox blobs could not be read and were skipped (kept unchanged)", unread, idx);
    }
    src_close(&mem);
    return ok;
}

bool
vyk_key_store_kbx_write_header(vyk_key_store_t *store, pgp_dest_t *dst)
{
    // the header read from the file, times and flags included, goes back as it was
    for (list_item *li = list_front(store->blobs); li; li = list_next(li)) {
        // The first parsed header wins; vyk_key_store_kbx_to_dst drops all header blobs from its
        // own pass, so the file gets exactly one.
        const kbx_blob_t *blob = *(const kbx_blob_t **) li;
        if (blob->parsed && (blob->type == KBX_HEADER_BLOB)) {
            return write_bytes(dst, blob->image);
        }
    }
    uint32_t             now = (uint32_t) time(NULL);
    std::vector<uint8_t> hdr;
    put32(hdr, KBX_HEADER_BLOB_SIZE);
    hdr.push_back(KBX_HEADER_BLOB);
    hdr.push_back(1);
    put16(hdr, KBX_HEADER_FLAG_OPENPGP);
    hdr.insert(hdr.end(), {'K', 'B', 'X', 'f'});
    // These four bytes fill offsets 12 to 15, which puts the two times at offsets 16 and 20, where
    // the header parser reads them.
    put32(hdr, 0);
    put32(hdr, now); // file creation
    put32(hdr, now); // last maintenance
    put32(hdr, 0);
    put32(hdr, 0);
    return write_bytes(dst, hdr);
}

namespace {

// The key block of a blob: the raw packets of the keys in src, each followed by the ring-trust
// packets the old blob had after the same packet; spans index it.
bool
kbx_key_block(const std::vector<const pgp_key_t *> &src,
              const kbx_blob_t *                    old,
              std::vector<uint8_t> &                kb,
              std::vector<pkt_span> &               spans)
{
    // Trust packets are collected from the old blob up front. kb and spans must be empty on entry,
    // since both are appended to and the spans count from the start of kb.
    std::map<std::string, std::string> trust = old_trust_packets(old);
    for (const pgp_key_t *k : src) {
        for (list_item *li = list_front(k->packets); li; li = list_next(li)) {
            const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
            if (!pkt->raw || !pkt->length) {
                VYK_LOG("empty key packet");
                return false;
            }
            kb.insert(kb.end(), pkt->raw, pkt->raw + pkt->length);
        }
    }
    // The joined bytes are split again instead of trusting the store's packet list, because the
    // blob's index needs the body offset and length of each user ID. A packet with a partial
    // length therefore makes the whole key unwritable here.
    if (!split_packets(kb.data(), kb.size(), spans)) {
        VYK_LOG("the key's packets cannot be indexed");
        return false;
    }
    // ring-trust packets of the blob the key came from follow the packets that are still there
    if (!trust.empty()) {
        std::vector<uint8_t> with_trust;
        for (const auto &span : spans) {
            with_trust.insert(with_trust.end(), kb.begin() + span.off, kb.begin() + span.off + span.hdr + span.len);
            std::string body((const char *) kb.data() + span.off + span.hdr, span.len);
            auto        it = trust.find(std::to_string(span.tag) + ":" + body);
            if (it != trust.end()) {
                with_trust.insert(with_trust.end(), it->second.begin(), it->second.end());
            }
        }
        kb.swap(with_trust);
        spans.clear();
        // The inserted packets move everything after them: a 14-byte trust packet behind the first
        // packet shifts all later offsets by 14. The old spans are dropped and the block is
        // indexed anew.
        if (!split_packets(kb.data(), kb.size(), spans)) {
            return false;
        }
    }
    return true;
}

// The whole OpenPGP blob of key (src: it and its subkeys, public forms) around its key block:
// the fixed part (keys, user IDs, signatures, the old blob's trust values), the block, the
// SHA-1 checksum.
bool
kbx_pgp_blob(const pgp_key_t *                     key,
             const std::vector<const pgp_key_t *> &src,
             const std::vector<uint8_t> &          kb,
             const std::vector<pkt_span> &         spans,
             const kbx_blob_t *                    old,
             std::vector<uint8_t> &                blob)
{
    size_t nuids = 0, nsigs = 0;
    for (const auto &span : spans) {
        nuids += span.tag == PGP_PKT_USER_ID;
        nsigs += span.tag == PGP_PKT_SIGNATURE;
    }
    // The three counts are stored in 16-bit fields, so a larger number would be cut silently by
    // the casts below.
    if ((src.size() > 0xffff) || (nuids > 0xffff) || (nsigs > 0xffff)) {
        VYK_LOG("key %s has too many subkeys, user IDs or signatures for a keybox (%zu, %zu, %zu)",
                fp_hex(key).c_str(), src.size(), nuids,
                nsigs);
        return false;
    }
    // 20 bytes up to and including the key count and record size, the key records, 2 for the
    // serial number size, 4 and the user ID records, 4 and the signature records, then a 20-byte
    // trailer. A key with one subkey, one user ID and two signatures gives 20 + 56 + 2 + 4 + 12 +
    // 4 + 8 + 20 = 126.
    size_t fixed = 20 + KBX_KEY_RECORD_SIZE * src.size() + 2 + 4 + KBX_UID_RECORD_SIZE * nuids + 4 +
                   KBX_SIG_RECORD_SIZE * nsigs + 20;
    size_t total = fixed + kb.size() + KBX_CHECKSUM_SIZE;
    // The limit matches the one the reader applies; a larger blob would make reading stop at it
    // and lose everything behind it.
    if (total > KBX_BLOB_MAX_SIZE) {
        VYK_LOG("key %s needs a blob of %zu bytes, more than a keybox allows (%d)",
                fp_hex(key).c_str(), total,
                (int) KBX_BLOB_MAX_SIZE);
        return false;
    }
    bool     reuse = old && old->parsed && (old->type == KBX_PGP_BLOB);
    uint32_t now = (uint32_t) time(NULL);

    blob.reserve(total);
    put32(blob, (uint32_t) total);
    blob.push_back(KBX_PGP_BLOB);
    blob.push_back(1);
    // Flags of the old blob are carried over except the secret one, because the block written here
    // holds public keys only.
    put16(blob, reuse ? (uint16_t)(old->pgp.flags & ~KBX_PGP_FLAG_SECRET) : 0);
    // The key block directly follows the fixed part, so the size of that part is also the block's
    // offset.
    put32(blob, (uint32_t) fixed);
    put32(blob, (uint32_t) kb.size());
    put16(blob, (uint16_t) src.size());
    put16(blob, KBX_KEY_RECORD_SIZE);
    for (const pgp_key_t *k : src) {
        size_t  start = blob.size();
        uint8_t fp[PGP_FINGERPRINT_SIZE] = {};
        // Shorter fingerprints are padded with zeros by the initializer, and longer ones are cut
        // to the field.
        memcpy(fp, k->fingerprint.fingerprint, VYK_MIN(k->fingerprint.length, (unsigned) PGP_FINGERPRINT_SIZE));
        blob.insert(blob.end(), fp, fp + PGP_FINGERPRINT_SIZE);
        // the last 8 fingerprint bytes, where a version 4 key ID lies
        put32(blob, (uint32_t)(start + 12));
        put16(blob, 0);
        put16(blob, 0);
    }
    put16(blob, 0); // no serial number
    put16(blob, (uint16_t) nuids);
    put16(blob, KBX_UID_RECORD_SIZE);
    for (const auto &span : spans) {
        if (span.tag != PGP_PKT_USER_ID) {
            continue;
        }
        // Span offsets count from the key block, while the index counts from the blob, so fixed is
        // added. With fixed 126, a user ID packet at 272 with a 2-byte header has its text at 126
        // + 272 + 2 = 400.
        put32(blob, (uint32_t)(fixed + span.off + span.hdr));
        put32(blob, (uint32_t) span.len);
        put16(blob, 0);
        blob.push_back(0);
        blob.push_back(0);
    }
    put16(blob, (uint16_t) nsigs);
    put16(blob, KBX_SIG_RECORD_SIZE);
    for (size_t i = 0; i < nsigs; i++) {
        put32(blob, 0); // not checked
    }
    blob.push_back(reuse ? old->pgp.ownertrust : 0);
    blob.push_back(reuse ? old->pgp.all_Validity : 0);
    put16(blob, 0);
    put32(blob, reuse ? old->pgp.recheck_after : 0);
    put32(blob, reuse ? old->pgp.latest_timestamp : 0);
    put32(blob, reuse ? old->pgp.blob_created_at : now);
    put32(blob, 0); // no reserved space
    // fixed has already been written as the block's offset and used for the user ID offsets. If
    // the bytes put out do not add up to it, all of these would point to the wrong place, so the
    // blob is refused.
    if (blob.size() != fixed) {
        VYK_LOG("blob layout mismatch");
        return false;
    }
    blob.insert(blob.end(), kb.begin(), kb.end());
    uint8_t digest[KBX_CHECKSUM_SIZE];
    // The checksum must come last, as it covers the finished index and the key block, including
    // the total length that already counts the checksum's own bytes.
    if (!sha1_of(blob.data(), blob.size(), digest)) {
        return false;
    }
    blob.insert(blob.end(), digest, digest + KBX_CHECKSUM_SIZE);
    return true;
}

} // namespace

// Writes one primary key with its subkeys as a new blob; old, which may be NULL, supplies trust
// values and trust packets. False with dst->werr unset means that the key was refused before any
// byte was written, and callers use that to go on with the next key.
bool
vyk_key_store_kbx_write_pgp(vyk_key_store_t *store, pgp_key_t *key, const kbx_blob_t *old, pgp_dest_t *dst)
{
    if (!pgp_key_is_primary_key(key)) {
        return false;
    }
    if (key->format != PGP_KEY_STORE_GPG) {
        VYK_LOG("incorrect format (conversions not supported): %d", (int) key->format);
        return false;
    }
    std::vector<pgp_key_t *> keys = key_with_subkeys(store, key);
    // A keybox holds public keys only: secret keys are written in their public form.
    std::vector<pgp_key_t> pubs(keys.size());
    // Frees the public copies on every way out, including the early returns. Elements that got no
    // copy are passed to pgp_key_free_data in their initial state.
    struct pubs_guard {
        std::vector<pgp_key_t> &v;
        ~pubs_guard()
        {
            for (auto &k : v) {
                pgp_key_free_data(&k);
            }
        }
    } guard{pubs};
    std::vector<const pgp_key_t *> src;
    for (size_t i = 0; i < keys.size(); i++) {
        if (!pgp_key_is_secret(keys[i])) {
            src.push_back(keys[i]);
            continue;
        }
        if (pgp_key_copy(&pubs[i], keys[i], true)) {
            VYK_LOG("failed to get the public form of a secret key");
            return false;
        }
        // src points into pubs, which got its full size beforehand; growing it now would move the
        // elements and leave these pointers dangling.
        src.push_back(&pubs[i]);
    }

    std::vector<uint8_t>  kb;
    std::vector<pkt_span> spans;
    std::vector<uint8_t>  blob;
    // The && chain builds the complete blob in memory before anything goes to dst, so a key that
    // fails halfway leaves no partial blob in the file.
    return kbx_key_block(src, old, kb, spans) && kbx_pgp_blob(key, src, kb, spans, old, blob) &&
           write_bytes(dst, blob);
}

// Writes the header, then the blobs in list order, then the primary keys that no blob accounted
// for. written links the last two passes, so a key present in both is put out once.
bool
vyk_key_store_kbx_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    if (!vyk_key_store_kbx_write_header(store, dst)) {
        VYK_LOG("Can't write KBX header");
        return false;
    }
    std::set<const pgp_key_t *> written;
    bool                        header = false;
    // Blobs in the order they were read: kept blobs as they are, each key where it was. The
    // header, wherever it was read, leads the file.
    for (list_item *li = list_front(store->blobs); li; li = list_next(li)) {
        const kbx_blob_t *blob = *(const kbx_blob_t **) li;
        if (blob->parsed && (blob->type == KBX_HEADER_BLOB)) {
            if (header) {
                VYK_LOG("dropping a second header blob");
            }
            header = true;
            continue;
        }
        // Non-OpenPGP blobs and those that were not parsed or loaded cannot be matched to a key in
        // the store, so their image is the only form to write.
        if (!blob->parsed || (blob->type != KBX_PGP_BLOB) || !blob->loaded) {
            if (!write_bytes(dst, blob->image)) {
                VYK_LOG("Can't write X509 blobs");
                return false;
            }
            continue;
        }
        pgp_key_t *key = blob_primary_key(store, blob);
        if (!key || written.count(key)) {
            // the key left the store, or is written already
            continue;
        }
        // The key is marked before the attempt to write it, so one that is refused here is not
        // tried a second time in the pass over store->keys.
        written.insert(key);
        std::vector<uint8_t> digest;
        // An equal digest means the store's packets are as they were after loading, and the image
        // goes back byte for byte with its trust data and checksum. An empty digest cannot prove
        // that and leads to a rebuild.
        if (!blob->digest.empty() && key_digest(store, key, digest) && (digest == blob->digest)) {
            if (!write_bytes(dst, blob->image)) {
                VYK_LOG("Can't write PGP blobs for key %p", (void *) key);
                return false;
            }
            continue;
        }
        if (!vyk_key_store_kbx_write_pgp(store, key, blob, dst)) {
            // Only an output error ends the whole write, since the file is then incomplete. Any
            // other failure concerns this key alone.
            if (dst->werr) {
                VYK_LOG("Can't write PGP blobs for key %p", (void *) key);
                return false;
            }
            VYK_LOG("key %p is left out of the keybox", (void *) key);
        }
    }
    for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
        pgp_key_t *key = (pgp_key_t *) li;
        if (!pgp_key_is_primary_key(key) || written.count(key)) {
            continue;
        }
        written.insert(key);
        if (!vyk_key_store_kbx_write_pgp(store, key, NULL, dst)) {
            // For keys that came from no blob, a key of another store format also fails the whole
            // call, unlike in the pass over the blobs.
            if (dst->werr || (key->format != PGP_KEY_STORE_GPG)) {
                VYK_LOG("Can't write PGP blobs for key %p", (void *) key);
                return false;
            }
            // a key the format cannot hold is refused alone
            VYK_LOG("key %p is left out of the keybox", (void *) key);
        }
    }
    return !dst->werr;
}

/* Dot-lock compatible with gpg's */

namespace {

std::string
host_name()
{
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero that ends the name stays in place even
    // when a long name is cut.
    if (gethostname(name, sizeof(name) - 1)) {
        return "unknown";
    }
    return name;
}

// Whether the lock file names a process of this host that no longer runs.
bool
lock_is_stale(const std::string &lockpath)
{
    int fd = open(lockpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char    buf[300] = {};
    ssize_t got = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    // The process ID fills ten columns, padded with spaces, so the newline sits at index 10:
    // process 4321 is written as six spaces, 4321, a newline and the host name. Any other layout
    // counts as not stale, and the lock is left alone.
    if ((got < 11) || (buf[10] != '\n')) {
        return false;
    }
    char *end = NULL;
    long  pid = strtol(buf, &end, 10);
    // The number must end exactly at the newline. IDs of zero or less are refused because kill
    // would take them as process groups.
    if ((end != buf + 10) || (pid <= 0)) {
        return false;
    }
    std::string host(buf + 11);
    if (!host.empty() && (host.back() == '\n')) {
        host.pop_back();
    }
    // A process ID says something only on its own host, so a lock from another machine, for
    // example on a shared directory, is not judged stale.
    if (host != host_name()) {
        return false;
    }
    // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone counts as
    // gone; EPERM means that it runs under another user, so the lock is still held.
    return (kill((pid_t) pid, 0) < 0) && (errno == ESRCH);
}

} // namespace

// Creates the lock file for path and puts its name in lockpath, which is set even when the lock is
// not obtained. Up to 20 attempts with 50 ms between them make the wait about one second before
// VYK_ERROR_ACCESS is returned.
vyk_result_t
kbx_lock_take(const char *path, std::string &lockpath)
{
    lockpath = std::string(path) + ".lock";
    char content[300];
    int  clen = snprintf(content, sizeof(content), "%10d\n%s\n", (int) getpid(), host_name().c_str());
    if ((clen < 0) || ((size_t) clen >= sizeof(content))) {
        return VYK_ERROR_GENERIC;
    }
    // gpg holds the lock only while it writes: wait a little for it
    for (int attempt = 0; attempt < 20; attempt++) {
        // O_EXCL makes creation fail if the file exists, so testing for the lock and taking it are
        // a single step and two processes cannot both succeed.
        int fd = open(lockpath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool ok = write(fd, content, clen) == clen;
            // close is called even after a failed write, and its own error counts too, since a
            // delayed write error may show up only there. The incomplete file is then removed so
            // that it does not block others.
            ok = !close(fd) && ok;
            if (!ok) {
                unlink(lockpath.c_str());
                VYK_LOG("failed to write lock file %s", lockpath.c_str());
                return VYK_ERROR_WRITE;
            }
            return VYK_SUCCESS;
        }
        // Only an existing file is worth waiting for; errors such as a missing directory or lack
        // of permission are reported at once.
        if (errno != EEXIST) {
            VYK_LOG("failed to create lock file %s: %s", lockpath.c_str(), strerror(errno));
            return VYK_ERROR_ACCESS;
        }
        if (lock_is_stale(lockpath)) {
            VYK_LOG("removing stale lock file %s", lockpath.c_str());
            unlink(lockpath.c_str());
            // Tries again without the pause, though the round still counts as one of the 20
            // attempts. Creation can fail again if another process takes the lock first.
            continue;
        }
        struct timespec ts = {0, 50 * 1000 * 1000};
        nanosleep(&ts, NULL);
    }
    VYK_LOG("keybox %s is locked by another process (%s)", path, lockpath.c_str());
    return VYK_ERROR_ACCESS;
}

void
kbx_lock_release(const std::string &lockpath)
{
    // only a lock of this process is removed
    int fd = open(lockpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char    buf[16] = {};
    ssize_t got = read(fd, buf, 11);
    close(fd);
    // Eleven bytes are the ten-column process ID and its newline, so a shorter file is not taken
    // for a lock of this process and stays in place.
    if ((got == 11) && (strtol(buf, NULL, 10) == (long) getpid())) {
        unlink(lockpath.c_str());
    }
}

// Transferable keys: reading sequences of them leniently (what cannot be read is kept as raw
// bytes), writing and copying them. Merging and freeing are in transferable-key-merge.cpp.
#include <string.h>
#include <stdlib.h>
#include <new>
#include <unordered_map>
#include <vector>
#include "key/transferable-key.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/armor.h"
#include "packet/framing.h"

namespace {

// Growing byte buffer, wiped when freed: it may hold unprotected secret key packets.
struct byte_buf {
    uint8_t *data = nullptr;
    size_t   len = 0;
    size_t   cap = 0;

    byte_buf() = default;
    byte_buf(const byte_buf &) = delete;
    byte_buf &operator=(const byte_buf &) = delete;
    ~byte_buf() { clear(); }

    void
    clear()
    {
        if (data) {
            pgp_forget(data, cap);
            free(data);
        }
        data = nullptr;
        len = cap = 0;
    }

    bool
    reserve(size_t extra)
    {
        if (cap - len >= extra) {
            return true;
        }
        if (extra > SIZE_MAX / 2 - len) {
            return false;
        }
        size_t newcap = VYK_MAX(cap * 2, len + extra);
        // a fresh buffer rather than realloc, so that the old bytes can be wiped
        uint8_t *newdata = (uint8_t *) malloc(newcap);
        if (!newdata) {
            return false;
        }
        if (data) {
            memcpy(newdata, data, len);
            pgp_forget(data, cap);
            free(data);
        }
        data = newdata;
        cap = newcap;
        return true;
    }

    bool
    append(const void *buf, size_t size)
    {
        if (!size) {
            return true;
        }
        if (!reserve(size)) {
            return false;
        }
        memcpy(data + len, buf, size);
        len += size;
        return true;
    }
};

// Outcome of reading one packet as raw bytes.
enum raw_status_t {
    RAW_OK,
    RAW_EOF,       // no more data
    RAW_GARBAGE,   // no packet header ahead, or a length form keys never use; nothing consumed
    RAW_TRUNCATED, // the data ended inside the packet; what there was is in the buffer
    RAW_ERROR,     // the source failed
    RAW_NOMEM
};

// peek_tag at the end of the data; kept apart from tag 0, which is a (reserved) packet tag.
const int TAG_EOF = -2;

// Tag of the packet ahead, from its first byte alone (so that a header cut by the end of the
// data still tells what it begins); TAG_EOF at the end of data, -1 for a byte that begins no
// packet.
int
peek_tag(pgp_source_t *src)
{
    uint8_t first = 0;
    ssize_t read = src_peek(src, &first, 1);
    if (read <= 0) {
        return read ? -1 : TAG_EOF;
    }
    return get_packet_type(first);
}

// Chunk in which packet bodies are read, so that a stated length never sizes an allocation.
const size_t RAW_READ_CHUNK = 65536;

// Appends everything left in src to out.
raw_status_t
read_rest(pgp_source_t *src, byte_buf &out)
{
    while (!src_eof(src)) {
        if (src_error(src)) {
            return RAW_ERROR;
        }
        if (!out.reserve(RAW_READ_CHUNK)) {
            return RAW_NOMEM;
        }
        ssize_t read = src_read(src, out.data + out.len, RAW_READ_CHUNK);
        if (read < 0) {
            return RAW_ERROR;
        }
        out.len += (size_t) read;
    }
    return src_error(src) ? RAW_ERROR : RAW_OK;
}

// Appends the next packet (header and body, definite length only) to out.
raw_status_t
read_raw_packet(pgp_source_t *src, byte_buf &out, int *tag)
{
    if (src_error(src)) {
        return RAW_ERROR;
    }
    if (src_eof(src)) {
        return src_error(src) ? RAW_ERROR : RAW_EOF;
    }
    pgp_packet_hdr_t hdr = {};
    if ((stream_pkt_hdr_len(src) < 0) || stream_peek_packet_hdr(src, &hdr)) {
        if (src_error(src)) {
            return RAW_ERROR;
        }
        // a header byte whose length the data ends in is a truncated packet, not garbage
        uint8_t first = 0;
        if ((src_peek(src, &first, 1) == 1) && (first & PGP_PTAG_ALWAYS_SET)) {
            raw_status_t st = read_rest(src, out);
            return (st == RAW_OK) ? RAW_TRUNCATED : st;
        }
        return RAW_GARBAGE;
    }
    if (hdr.partial || hdr.indeterminate) {
        return RAW_GARBAGE;
    }
    if (tag) {
        *tag = hdr.tag;
    }
    uint64_t left = (uint64_t) hdr.hdr_len + hdr.pkt_len;
    while (left) {
        size_t chunk = (size_t) VYK_MIN(left, (uint64_t) RAW_READ_CHUNK);
        if (!out.reserve(chunk)) {
            return RAW_NOMEM;
        }
        ssize_t read = src_read(src, out.data + out.len, chunk);
        if (read < 0) {
            return RAW_ERROR;
        }
        out.len += (size_t) read;
        left -= (uint64_t) read;
        if ((size_t) read < chunk) {
            return src_error(src) ? RAW_ERROR : RAW_TRUNCATED;
        }
    }
    return RAW_OK;
}

vyk_result_t
raw_status_result(raw_status_t st)
{
    switch (st) {
    case RAW_OK:
    case RAW_EOF:
        return VYK_SUCCESS;
    case RAW_NOMEM:
        return VYK_ERROR_OUT_OF_MEMORY;
    case RAW_ERROR:
    case RAW_TRUNCATED:
        return VYK_ERROR_READ;
    default:
        return VYK_ERROR_BAD_FORMAT;
    }
}

// Reads the next packet and hands its bytes, as a memory source, to parse.
template <typename F>
vyk_result_t
parse_next_packet(pgp_source_t *src, F parse)
{
    byte_buf     raw;
    raw_status_t st = read_raw_packet(src, raw, NULL);
    if (st != RAW_OK) {
        if (st == RAW_TRUNCATED) {
            VYK_LOG("packet truncated");
        }
        return (st == RAW_EOF) ? VYK_ERROR_READ : raw_status_result(st);
    }
    pgp_source_t mem = {};
    vyk_result_t ret = init_mem_src(&mem, raw.data, raw.len, false);
    if (ret) {
        return ret;
    }
    ret = parse(&mem);
    src_close(&mem);
    return ret;
}

bool
is_uid_tag(int tag)
{
    return (tag == PGP_PKT_USER_ID) || (tag == PGP_PKT_USER_ATTR);
}

// Frees every signature a list item range holds and the items, from the back of the list.
void
drop_appended_signatures(list *sigs, size_t count)
{
    while (count--) {
        list_item *li = list_back(*sigs);
        free_signature((pgp_signature_t *) li);
        list_remove(li);
    }
}

} // namespace

/* ---------------------------------------------------------------------------
 * Reading
 * ------------------------------------------------------------------------- */

vyk_result_t
process_pgp_key_trusts(pgp_source_t *src)
{
    while (stream_pkt_type(src) == PGP_PKT_TRUST) {
        if (stream_skip_packet(src)) {
            VYK_LOG("failed to skip trust packet");
            return src_error(src) ? VYK_ERROR_READ : VYK_ERROR_BAD_FORMAT;
        }
    }
    return src_error(src) ? VYK_ERROR_READ : VYK_SUCCESS;
}

vyk_result_t
process_pgp_key_signatures(pgp_source_t *src, list *sigs)
{
    while (stream_pkt_type(src) == PGP_PKT_SIGNATURE) {
        pgp_signature_t sig = {};
        bool            parsed = false;
        vyk_result_t    ret = parse_next_packet(src, [&](pgp_source_t *mem) {
            parsed = !stream_parse_signature(mem, &sig);
            return VYK_SUCCESS;
        });
        if (ret) {
            return ret;
        }
        if (!parsed) {
            // one bad signature does not cost the key: it is dropped
            VYK_LOG("dropping signature that cannot be parsed");
        } else if (!list_append_moved(sigs, &sig)) {
            VYK_LOG("sig alloc failed");
            free_signature(&sig);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if ((ret = process_pgp_key_trusts(src))) {
            return ret;
        }
    }
    return src_error(src) ? VYK_ERROR_READ : VYK_SUCCESS;
}

// Reads the packet at src with parse (logging failed when it does not parse), then the trust
// packets and the signatures that follow it into sigs.
template <typename P>
static vyk_result_t
read_packet_with_signatures(pgp_source_t *src, P parse, list *sigs, const char *failed)
{
    vyk_result_t ret = parse_next_packet(src, parse);
    if (ret) {
        VYK_LOG("%s", failed);
        return ret;
    }
    if ((ret = process_pgp_key_trusts(src))) {
        return ret;
    }
    return process_pgp_key_signatures(src, sigs);
}

vyk_result_t
process_pgp_userid(pgp_source_t *src, pgp_transferable_userid_t *uid)
{
    memset(uid, 0, sizeof(*uid));
    int ptag = stream_pkt_type(src);
    if (!is_uid_tag(ptag)) {
        VYK_LOG("wrong uid ptag: %d", ptag);
        return src_error(src) ? VYK_ERROR_READ : VYK_ERROR_BAD_FORMAT;
    }
    vyk_result_t ret = read_packet_with_signatures(
      src, [&](pgp_source_t *mem) { return stream_parse_userid(mem, &uid->uid); }, &uid->signatures,
      "failed to parse userid");
    if (ret) {
        transferable_userid_destroy(uid);
    }
    return ret;
}

vyk_result_t
process_pgp_subkey(pgp_source_t *src, pgp_transferable_subkey_t *subkey)
{
    pgp_reset(subkey);
    int ptag = stream_pkt_type(src);
    if (!is_subkey_pkt(ptag)) {
        VYK_LOG("wrong subkey ptag: %d", ptag);
        return src_error(src) ? VYK_ERROR_READ : VYK_ERROR_BAD_FORMAT;
    }
    vyk_result_t ret = read_packet_with_signatures(
      src, [&](pgp_source_t *mem) { return stream_parse_key(mem, &subkey->subkey); }, &subkey->signatures,
      "failed to parse subkey");
    if (ret) {
        transferable_subkey_destroy(subkey);
    }
    return ret;
}

// Reads one key from src, which is not armored.
static vyk_result_t
process_pgp_key_plain(pgp_source_t *src, pgp_transferable_key_t *key)
{
    pgp_reset(key);
    int          ptag = stream_pkt_type(src);
    vyk_result_t ret = VYK_SUCCESS;
    if (!is_primary_key_pkt(ptag)) {
        VYK_LOG("wrong key packet tag: %d", ptag);
        return src_error(src) ? VYK_ERROR_READ : VYK_ERROR_BAD_FORMAT;
    }
    ret = parse_next_packet(src, [&](pgp_source_t *mem) { return stream_parse_key(mem, &key->key); });
    if (ret) {
        VYK_LOG("failed to parse key pkt");
        goto done;
    }
    if ((ret = process_pgp_key_trusts(src))) {
        goto done;
    }
    if ((ret = process_pgp_key_signatures(src, &key->signatures))) {
        VYK_LOG("failed to parse key sigs");
        goto done;
    }
    while (is_uid_tag(ptag = stream_pkt_type(src))) {
        pgp_transferable_userid_t *uid = (pgp_transferable_userid_t *) list_append(
          &key->userids, NULL, sizeof(pgp_transferable_userid_t));
        if (!uid) {
            VYK_LOG("uid alloc failed");
            ret = VYK_ERROR_OUT_OF_MEMORY;
            goto done;
        }
        if ((ret = process_pgp_userid(src, uid))) {
            goto done;
        }
    }
    while (is_subkey_pkt(ptag = stream_pkt_type(src))) {
        pgp_transferable_subkey_t *subkey = (pgp_transferable_subkey_t *) list_append(
          &key->subkeys, NULL, sizeof(pgp_transferable_subkey_t));
        if (!subkey) {
            VYK_LOG("subkey alloc failed");
            ret = VYK_ERROR_OUT_OF_MEMORY;
            goto done;
        }
        if ((ret = process_pgp_subkey(src, subkey))) {
            VYK_LOG("failed to parse subkey");
            goto done;
        }
    }
    if (ptag < 0) {
        // neither the end of data nor a packet header
        VYK_LOG("failed to read packet header");
        ret = src_error(src) ? VYK_ERROR_READ : VYK_ERROR_BAD_FORMAT;
    }
done:
    if (ret) {
        transferable_key_destroy(key);
    }
    return ret;
}

vyk_result_t
process_pgp_key(pgp_source_t *src, pgp_transferable_key_t *key)
{
    if (!src || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(key);
    if (!is_armored_source(src)) {
        return process_pgp_key_plain(src, key);
    }
    pgp_source_t armorsrc = {};
    vyk_result_t ret = init_armored_src(&armorsrc, src);
    if (ret) {
        VYK_LOG("failed to parse armored data");
        return ret;
    }
    ret = process_pgp_key_plain(&armorsrc, key);
    src_close(&armorsrc);
    return ret;
}

namespace {

// Keeps bytes that could not be read as a key. Neighbouring pieces stay separate items (joining
// them would copy the bytes again for every piece).
vyk_result_t
keep_skipped(pgp_key_sequence_t *keys, byte_buf &raw)
{
    if (!raw.len) {
        return VYK_SUCCESS;
    }
    pgp_skipped_data_t skipped = {};
    skipped.position = list_length(keys->keys);
    skipped.len = raw.len;
    skipped.raw = (uint8_t *) malloc(raw.len);
    if (!skipped.raw) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    memcpy(skipped.raw, raw.data, raw.len);
    if (!list_append(&keys->skipped, &skipped, sizeof(skipped))) {
        free(skipped.raw);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    raw.clear();
    return VYK_SUCCESS;
}

// Whether a packet with this tag continues a key whose last packet was of kind *state
// (0: the key or its direct signatures, 1: user IDs, 2: subkeys); advances the state.
bool
packet_fits_key(int tag, int *state)
{
    if ((tag == PGP_PKT_SIGNATURE) || (tag == PGP_PKT_TRUST)) {
        return true;
    }
    if (is_uid_tag(tag) && (*state < 2)) {
        *state = 1;
        return true;
    }
    if (is_subkey_pkt(tag)) {
        *state = 2;
        return true;
    }
    return false;
}

// Reads the raw packets of the key ahead (its primary packet and what fits after it) into out.
raw_status_t
collect_key_packets(pgp_source_t *src, byte_buf &out)
{
    raw_status_t st = read_raw_packet(src, out, NULL);
    int          state = 0;
    while (st == RAW_OK) {
        int tag = peek_tag(src);
        if (src_error(src)) {
            return RAW_ERROR;
        }
        if ((tag < 0) || !packet_fits_key(tag, &state)) {
            return RAW_OK;
        }
        st = read_raw_packet(src, out, NULL);
        if (st == RAW_GARBAGE) {
            // a length form keys never use: the rest is read as data that belongs to no key
            return RAW_OK;
        }
    }
    return st;
}

// Reads packets up to the next primary key packet (or, after bytes that are no packet, to the
// end of the data) into out.
raw_status_t
collect_foreign_packets(pgp_source_t *src, byte_buf &out)
{
    while (true) {
        int tag = peek_tag(src);
        if (src_error(src)) {
            return RAW_ERROR;
        }
        if ((tag == TAG_EOF) || is_primary_key_pkt(tag)) {
            return RAW_OK;
        }
        raw_status_t st = read_raw_packet(src, out, NULL);
        if (st == RAW_GARBAGE) {
            VYK_LOG("data that is not a packet: keeping the rest of the input as it is");
            return read_rest(src, out);
        }
        if (st != RAW_OK) {
            return st;
        }
    }
}

// Reads keys from src (not armored) to its end, appending to keys.
vyk_result_t
process_key_run(pgp_source_t *src, pgp_key_sequence_t *keys)
{
    while (true) {
        if (src_eof(src)) {
            return src_error(src) ? VYK_ERROR_READ : VYK_SUCCESS;
        }
        int          ptag = peek_tag(src);
        byte_buf     raw;
        raw_status_t st;
        if (src_error(src)) {
            return VYK_ERROR_READ;
        }
        if (!is_primary_key_pkt(ptag)) {
            if (ptag >= 0) {
                VYK_LOG("wrong key tag: %d", ptag);
            }
            uint64_t before = src->readb;
            st = collect_foreign_packets(src, raw);
            if ((st != RAW_OK) && (st != RAW_TRUNCATED)) {
                return raw_status_result(st);
            }
            if ((src->readb == before) && !src_eof(src)) {
                // every pass must consume something, or the loop would never end
                VYK_LOG("no progress reading keys");
                return VYK_ERROR_BAD_FORMAT;
            }
            vyk_result_t ret = keep_skipped(keys, raw);
            if (ret) {
                return ret;
            }
            continue;
        }

        st = collect_key_packets(src, raw);
        if (st == RAW_GARBAGE) {
            VYK_LOG("key packet of unusable length: keeping the rest of the input as it is");
            st = read_rest(src, raw);
        }
        if ((st == RAW_ERROR) || (st == RAW_NOMEM)) {
            return raw_status_result(st);
        }
        pgp_transferable_key_t key = {};
        vyk_result_t           ret = VYK_ERROR_READ;
        if (st == RAW_TRUNCATED) {
            VYK_LOG("key truncated by the end of data");
        } else {
            pgp_source_t mem = {};
            if ((ret = init_mem_src(&mem, raw.data, raw.len, false))) {
                return ret;
            }
            ret = process_pgp_key_plain(&mem, &key);
            if (!ret && !src_eof(&mem)) {
                ret = VYK_ERROR_BAD_FORMAT;
                transferable_key_destroy(&key);
            }
            src_close(&mem);
        }
        if (ret == VYK_ERROR_OUT_OF_MEMORY) {
            return ret;
        }
        if (ret) {
            VYK_LOG("skipping key that cannot be read, its bytes are kept as they are");
            if ((ret = keep_skipped(keys, raw))) {
                return ret;
            }
            continue;
        }
        if (!list_append_moved(&keys->keys, &key)) {
            VYK_LOG("key alloc failed");
            transferable_key_destroy(&key);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
}

} // namespace

vyk_result_t
process_pgp_keys(pgp_source_t *src, pgp_key_sequence_t *keys)
{
    if (!src || !keys) {
        return VYK_ERROR_NULL_POINTER;
    }
    memset(keys, 0, sizeof(*keys));
    vyk_result_t ret = VYK_SUCCESS;
    bool         armored = is_armored_source(src);
    // an armored key block is meant to hold keys: one that holds none is not an empty keyring
    const bool any_armor = armored;
    if (!armored) {
        ret = process_key_run(src, keys);
    }
    // several armored blocks in a row form one sequence; other data after them is not read
    while (armored && !ret) {
        pgp_source_t armorsrc = {};
        if ((ret = init_armored_src(&armorsrc, src))) {
            VYK_LOG("failed to parse armored data");
            break;
        }
        ret = process_key_run(&armorsrc, keys);
        src_close(&armorsrc);
        armored = !ret && is_armored_source(src);
    }
    if (!ret && src_error(src)) {
        ret = VYK_ERROR_READ;
    }
    if (!ret && !list_length(keys->keys) && (list_length(keys->skipped) || any_armor)) {
        VYK_LOG("no key could be read");
        ret = VYK_ERROR_BAD_FORMAT;
    }
    if (ret) {
        key_sequence_destroy(keys);
        return ret;
    }
    bool has_secret = false;
    bool has_public = false;
    for (list_item *li = list_front(keys->keys); li; li = list_next(li)) {
        bool secret = is_secret_key_pkt(((pgp_transferable_key_t *) li)->key.tag);
        has_secret |= secret;
        has_public |= !secret;
    }
    if (has_secret && has_public) {
        VYK_LOG("warning! public keys are mixed together with secret ones!");
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Writing
 * ------------------------------------------------------------------------- */

static bool
write_signatures(list sigs, pgp_dest_t *dst)
{
    for (list_item *li = list_front(sigs); li; li = list_next(li)) {
        if (!stream_write_signature((pgp_signature_t *) li, dst)) {
            return false;
        }
    }
    return true;
}

static bool
write_key_packets(const pgp_transferable_key_t *key, pgp_dest_t *dst)
{
    // the writer only builds hashed_data when it is missing, which read keys never lack
    if (!stream_write_key(const_cast<pgp_key_pkt_t *>(&key->key), dst) ||
        !write_signatures(key->signatures, dst)) {
        return false;
    }
    for (list_item *li = list_front(key->userids); li; li = list_next(li)) {
        pgp_transferable_userid_t *uid = (pgp_transferable_userid_t *) li;
        if (!stream_write_userid(&uid->uid, dst) || !write_signatures(uid->signatures, dst)) {
            return false;
        }
    }
    for (list_item *li = list_front(key->subkeys); li; li = list_next(li)) {
        pgp_transferable_subkey_t *subkey = (pgp_transferable_subkey_t *) li;
        if (!stream_write_key(&subkey->subkey, dst) || !write_signatures(subkey->signatures, dst)) {
            return false;
        }
    }
    return !dst->werr;
}

// Writes the given keys (and skipped bytes, when given) to dst, armored on request.
static vyk_result_t
write_keys(const pgp_transferable_key_t *const *keys,
           size_t                               count,
           list                                 skipped,
           pgp_dest_t *                         dst,
           bool                                 armor)
{
    pgp_dest_t   armordst = {};
    pgp_dest_t * out = dst;
    vyk_result_t ret = VYK_SUCCESS;
    if (armor) {
        pgp_armored_msg_t type = PGP_ARMORED_PUBLIC_KEY;
        if (count && is_secret_key_pkt(keys[0]->key.tag)) {
            type = PGP_ARMORED_SECRET_KEY;
        }
        if ((ret = init_armored_dst(&armordst, dst, type))) {
            return ret;
        }
        out = &armordst;
    }
    list_item *skip = list_front(skipped);
    bool       ok = true;
    for (size_t i = 0; ok && (i <= count); i++) {
        while (ok && skip && ((((pgp_skipped_data_t *) skip)->position <= i) || (i == count))) {
            pgp_skipped_data_t *data = (pgp_skipped_data_t *) skip;
            dst_write(out, data->raw, data->len);
            ok = !out->werr;
            skip = list_next(skip);
        }
        if (ok && (i < count)) {
            ok = write_key_packets(keys[i], out);
        }
    }
    if (armor) {
        if (ok) {
            ok = !dst_finish(&armordst);
        }
        dst_close(&armordst, !ok);
    }
    if (ok) {
        dst_flush(dst);
        ok = !dst->werr;
    }
    if (!ok) {
        VYK_LOG("failed to write keys");
        return VYK_ERROR_WRITE;
    }
    return VYK_SUCCESS;
}

vyk_result_t
write_pgp_keys(const pgp_key_sequence_t *keys, pgp_dest_t *dst, bool armor)
{
    if (!keys || !dst) {
        return VYK_ERROR_NULL_POINTER;
    }
    try {
        std::vector<const pgp_transferable_key_t *> all;
        all.reserve(list_length(keys->keys));
        for (list_item *li = list_front(keys->keys); li; li = list_next(li)) {
            all.push_back((const pgp_transferable_key_t *) li);
        }
        return write_keys(all.data(), all.size(), keys->skipped, dst, armor);
    } catch (const std::bad_alloc &) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
}

vyk_result_t
write_pgp_key(const pgp_transferable_key_t *key, pgp_dest_t *dst, bool armor)
{
    if (!key || !dst) {
        return VYK_ERROR_NULL_POINTER;
    }
    return write_keys(&key, 1, NULL, dst, armor);
}

/* ---------------------------------------------------------------------------
 * Copying and conversion
 * ------------------------------------------------------------------------- */

bool
copy_signatures(list *dst, const list *src)
{
    size_t added = 0;
    for (list_item *li = list_front(*src); li; li = list_next(li)) {
        pgp_signature_t copy = {};
        if (!copy_signature_packet(&copy, (const pgp_signature_t *) li)) {
            drop_appended_signatures(dst, added);
            return false;
        }
        if (!list_append_moved(dst, &copy)) {
            free_signature(&copy);
            drop_appended_signatures(dst, added);
            return false;
        }
        added++;
    }
    return true;
}

bool
transferable_userid_copy(pgp_transferable_userid_t *dst, const pgp_transferable_userid_t *src)
{
    memset(dst, 0, sizeof(*dst));
    if (!copy_userid_pkt(&dst->uid, &src->uid)) {
        VYK_LOG("failed to copy uid");
        memset(dst, 0, sizeof(*dst));
        return false;
    }
    if (!copy_signatures(&dst->signatures, &src->signatures)) {
        VYK_LOG("failed to copy uid signatures");
        transferable_userid_destroy(dst);
        return false;
    }
    return true;
}

bool
transferable_subkey_copy(pgp_transferable_subkey_t *      dst,
                         const pgp_transferable_subkey_t *src,
                         bool                             pubonly)
{
    pgp_reset(dst);
    if (!copy_key_pkt(&dst->subkey, &src->subkey, pubonly)) {
        VYK_LOG("failed to copy subkey pkt");
        pgp_reset(dst);
        return false;
    }
    if (!copy_signatures(&dst->signatures, &src->signatures)) {
        VYK_LOG("failed to copy subkey signatures");
        transferable_subkey_destroy(dst);
        return false;
    }
    return true;
}

bool
transferable_key_copy(pgp_transferable_key_t *      dst,
                      const pgp_transferable_key_t *src,
                      bool                          pubonly)
{
    pgp_reset(dst);
    if (!copy_key_pkt(&dst->key, &src->key, pubonly)) {
        VYK_LOG("failed to copy key pkt");
        pgp_reset(dst);
        return false;
    }
    for (list_item *li = list_front(src->userids); li; li = list_next(li)) {
        pgp_transferable_userid_t *uid = (pgp_transferable_userid_t *) list_append(
          &dst->userids, NULL, sizeof(pgp_transferable_userid_t));
        if (!uid || !transferable_userid_copy(uid, (pgp_transferable_userid_t *) li)) {
            VYK_LOG("failed to copy uid");
            goto error;
        }
    }
    for (list_item *li = list_front(src->subkeys); li; li = list_next(li)) {
        pgp_transferable_subkey_t *subkey = (pgp_transferable_subkey_t *) list_append(
          &dst->subkeys, NULL, sizeof(pgp_transferable_subkey_t));
        if (!subkey ||
            !transferable_subkey_copy(subkey, (pgp_transferable_subkey_t *) li, pubonly)) {
            VYK_LOG("failed to copy subkey");
            goto error;
        }
    }
    if (!copy_signatures(&dst->signatures, &src->signatures)) {
        VYK_LOG("failed to copy key signatures");
        goto error;
    }
    return true;
error:
    transferable_key_destroy(dst);
    return false;
}

// The raw packets of a key object, one after another, as a memory source over buf.
static vyk_result_t
key_packets_source(const pgp_key_t *key, byte_buf &buf, pgp_source_t *src)
{
    if (!list_length(key->packets)) {
        VYK_LOG("key has no packets");
        return VYK_ERROR_BAD_STATE;
    }
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        pgp_rawpacket_t *pkt = (pgp_rawpacket_t *) li;
        if (!pkt->raw || !pkt->length) {
            VYK_LOG("empty key packet");
            return VYK_ERROR_BAD_STATE;
        }
        if (!buf.append(pkt->raw, pkt->length)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return init_mem_src(src, buf.data, buf.len, false);
}

vyk_result_t
transferable_key_from_key(pgp_transferable_key_t *dst, const pgp_key_t *key)
{
    if (!dst || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(dst);
    byte_buf     buf;
    pgp_source_t src = {};
    vyk_result_t ret = key_packets_source(key, buf, &src);
    if (ret) {
        return ret;
    }
    ret = process_pgp_key_plain(&src, dst);
    src_close(&src);
    return ret;
}

vyk_result_t
transferable_subkey_from_key(pgp_transferable_subkey_t *dst, const pgp_key_t *key)
{
    if (!dst || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(dst);
    byte_buf     buf;
    pgp_source_t src = {};
    vyk_result_t ret = key_packets_source(key, buf, &src);
    if (ret) {
        return ret;
    }
    ret = process_pgp_subkey(&src, dst);
    src_close(&src);
    return ret;
}

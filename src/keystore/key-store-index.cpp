// Lookup tables of a key store: flat multimaps of 32-bit values to entry numbers.
#include <string.h>
#include <functional>
#include <new>
#include <string_view>
#include "keystore/key-store-index.h"
#include "key/pgp-key.h"

// Maps hashed key identifiers to entry numbers, so that candidates for a lookup are found without
// scanning the entries. Adding a key takes a free entry, stores its digests there, then inserts
// the entry's number into one open-addressing table per kind of identifier. Removal finds the
// entry by the key's address and erases exactly the values stored in it, so the key itself need
// not be read. The tables share one scheme: a mixed value masked to a power-of-two size, then
// linear probing up to an empty slot. Pointers into the entries last only until the vector grows.
size_t
vyk_index_table::position(uint32_t value)
{
    // the finaliser of splitmix64: every input bit reaches every output bit
    uint64_t x = value;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return (size_t) x;
}

// Capacity must be a power of two, for the mask, and larger than the number of live pairs, or the
// probe for an empty slot would not end. The old slots stay in place until the swap, so a failed
// allocation loses nothing.
bool
vyk_index_table::rebuild(size_t capacity)
{
    std::vector<slot> fresh;
    try {
        fresh.assign(capacity, slot{0, EMPTY});
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t mask = capacity - 1;
    for (const slot &s : slots_) {
        if ((s.entry == EMPTY) || (s.entry == REMOVED)) {
            continue;
        }
        size_t pos = position(s.value) & mask;
        while (fresh[pos].entry != EMPTY) {
            pos = (pos + 1) & mask;
        }
        fresh[pos] = s;
    }
    slots_.swap(fresh);
    used_ = live_;
    return true;
}

bool
vyk_index_table::insert(uint32_t value, uint32_t entry)
{
    // at most 3/4 of the slots in use, so every probe ends on an empty slot soon; a rebuild
    // drops the removal marks and leaves at most half of the slots held
    if (4 * (used_ + 1) > 3 * slots_.size()) {
        size_t capacity = slots_.empty() ? 16 : slots_.size();
        // With 16 slots and 12 in use, the next insert comes here. If all 12 are live, 2 * 13
        // exceeds 16 and the size doubles to 32; if only 5 are live, 2 * 6 fits and the rebuild at
        // 16 just clears the marks.
        while (2 * (live_ + 1) > capacity) {
            capacity *= 2;
        }
        if (!rebuild(capacity)) {
            return false;
        }
    }
    size_t mask = slots_.size() - 1;
    size_t pos = position(value) & mask;
    while ((slots_[pos].entry != EMPTY) && (slots_[pos].entry != REMOVED)) {
        pos = (pos + 1) & mask;
    }
    // A reused removal mark is already counted in used_, so only a fresh slot raises it.
    if (slots_[pos].entry == EMPTY) {
        used_++;
    }
    slots_[pos] = slot{value, entry};
    live_++;
    return true;
}

bool
vyk_index_table::erase(uint32_t value, uint32_t entry)
{
    if (slots_.empty()) {
        return false;
    }
    size_t mask = slots_.size() - 1;
    for (size_t pos = position(value) & mask; slots_[pos].entry != EMPTY; pos = (pos + 1) & mask) {
        slot &s = slots_[pos];
        if ((s.entry == entry) && (s.value == value)) {
            // the mark keeps the probe chains through this slot intact
            s.entry = REMOVED;
            // used_ stays as it is, because the mark still lengthens probes and must count towards
            // the next rebuild.
            live_--;
            return true;
        }
    }
    return false;
}

void
vyk_index_table::clear()
{
    std::vector<slot>().swap(slots_);
    live_ = 0;
    used_ = 0;
}

namespace {

uint32_t
fold(uint64_t v)
{
    return (uint32_t)(v ^ (v >> 32));
}

} // namespace

// std::hash promises equal results only within one run of the program, so these values must not be
// written to disk or compared across processes.
uint32_t
vyk_key_store_index_t::digest(const void *data, size_t len)
{
    return fold((uint64_t) std::hash<std::string_view>()(std::string_view((const char *) data, len)));
}

uint32_t
vyk_key_store_index_t::key_value(const pgp_key_t *key)
{
    return fold((uint64_t)(uintptr_t) key);
}

// The low half equals short_keyid_value of the last four bytes: 01 02 03 04 05 06 07 08 gives
// 0x0102030405060708, whose cast to 32 bits is 0x05060708. The short key ID table relies on this.
uint64_t
vyk_key_store_index_t::keyid_number(const uint8_t *keyid)
{
    uint64_t v = 0;
    for (size_t i = 0; i < PGP_KEY_ID_SIZE; i++) {
        v = (v << 8) | keyid[i];
    }
    return v;
}

uint32_t
vyk_key_store_index_t::keyid_value(uint64_t keyid)
{
    return fold(keyid);
}

uint32_t
vyk_key_store_index_t::short_keyid_value(const uint8_t *bytes)
{
    return ((uint32_t) bytes[0] << 24) | ((uint32_t) bytes[1] << 16) | ((uint32_t) bytes[2] << 8) | bytes[3];
}

uint32_t
vyk_key_store_index_t::fp_digest(const pgp_fingerprint_t *fp)
{
    return digest(fp->fingerprint, fp->length < PGP_FINGERPRINT_SIZE ? fp->length : PGP_FINGERPRINT_SIZE);
}

uint32_t
vyk_key_store_index_t::uid_digest(const char *uid)
{
    return digest(uid, strlen(uid));
}

const vyk_key_store_index_t::entry *
vyk_key_store_index_t::find(const pgp_key_t *key) const
{
    const entry *found = nullptr;
    by_key.for_each(key_value(key), [&](uint32_t e) {
        // Different addresses can fold to the same value, so the pointer itself decides; it is
        // compared but not dereferenced.
        if (entries[e].key == key) {
            found = &entries[e];
        }
    });
    return found;
}

vyk_key_store_index_t::entry *
vyk_key_store_index_t::find(const pgp_key_t *key)
{
    return const_cast<entry *>(static_cast<const vyk_key_store_index_t *>(this)->find(key));
}

// The entry must be an element of entries, since its number comes from its address. Old digests
// are erased from the stored copies because the key's user ID strings may have changed since.
bool
vyk_key_store_index_t::reindex_uids(entry &e)
{
    uint32_t num = (uint32_t)(&e - entries.data());
    for (uint32_t i = 0; i < e.uid_count; i++) {
        by_uid.erase(e.uids[i], num);
    }
    e.uid_count = 0;
    size_t count = 0;
    for (list_item *li = list_front(e.key->uids); li; li = list_next(li)) {
        count += ((const pgp_userid_t *) li)->str != NULL;
    }
    e.uids.reset();
    if (!count) {
        return true;
    }
    e.uids.reset(new (std::nothrow) uint32_t[count]);
    if (!e.uids) {
        return false;
    }
    for (list_item *li = list_front(e.key->uids); li; li = list_next(li)) {
        const pgp_userid_t *uid = (const pgp_userid_t *) li;
        if (!uid->str) {
            continue;
        }
        uint32_t d = uid_digest(uid->str);
        if (!by_uid.insert(d, num)) {
            return false;
        }
        // Counted only after the insert succeeds, so a later release erases just the digests that
        // reached the table.
        e.uids[e.uid_count++] = d;
    }
    return true;
}

void
vyk_key_store_index_t::release(uint32_t num)
{
    entry &e = entries[num];
    by_key.erase(key_value(e.key), num);
    by_grip.erase(e.grip, num);
    by_keyid.erase(keyid_value(e.keyid), num);
    by_short_keyid.erase((uint32_t) e.keyid, num);
    by_fp.erase(e.fp, num);
    for (uint32_t i = 0; i < e.uid_count; i++) {
        by_uid.erase(e.uids[i], num);
    }
    auto orphan = orphans.find(e.seq);
    if ((orphan != orphans.end()) && (orphan->second == e.key)) {
        orphans.erase(orphan);
    }
    // Resetting comes last, as the erasures above need the stored values; it also frees the digest
    // array and nulls the key.
    e = entry();
    // free_entries has room for every entry, so this takes no allocation
    free_entries.push_back(num);
}

bool
vyk_key_store_index_t::add(pgp_key_t *key)
{
    uint32_t num;
    if (free_entries.empty()) {
        // The limit keeps entry numbers clear of the two top values, which the tables use as their
        // empty and removed marks.
        if (entries.size() >= VYK_INDEX_MAX_ENTRIES) {
            return false;
        }
        try {
            entries.emplace_back();
        } catch (const std::bad_alloc &) {
            return false;
        }
        try {
            // Reserving here, while failure can still be undone by dropping the new entry, is what
            // lets release push a number without allocating.
            free_entries.reserve(entries.capacity());
        } catch (const std::bad_alloc &) {
            entries.pop_back();
            return false;
        }
        num = (uint32_t)(entries.size() - 1);
    } else {
        num = free_entries.back();
        free_entries.pop_back();
    }
    entry &e = entries[num];
    e.key = key;
    e.seq = next_seq;
    // The digests are all stored before the first insert, so that release can undo a partial add
    // from them.
    e.grip = digest(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE);
    e.keyid = keyid_number(pgp_key_get_keyid(key));
    e.fp = fp_digest(pgp_key_get_fp(key));
    bool ok = by_key.insert(key_value(key), num);
    ok = ok && by_grip.insert(e.grip, num);
    ok = ok && by_keyid.insert(keyid_value(e.keyid), num);
    ok = ok && by_short_keyid.insert((uint32_t) e.keyid, num);
    ok = ok && by_fp.insert(e.fp, num);
    ok = ok && reindex_uids(e);
    if (ok && pgp_key_is_subkey(key) && !key->primary_grip) {
        try {
            orphans[e.seq] = key;
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    if (!ok) {
        // erasing pairs that were not added is harmless
        release(num);
        return false;
    }
    // Advanced only on success, so a failed add leaves no gap in the order.
    next_seq++;
    return true;
}

// The address is the key's identity here: a key object moved elsewhere in memory is no longer
// found under its new address.
bool
vyk_key_store_index_t::remove(const pgp_key_t *key)
{
    const entry *e = find(key);
    if (!e) {
        return false;
    }
    release((uint32_t)(e - entries.data()));
    return true;
}

// Numbering restarts too: next_seq returns to 0 and entry numbers begin again from 0.
void
vyk_key_store_index_t::clear()
{
    *this = vyk_key_store_index_t();
}

// Lookup tables of a key store: grips, key IDs (whole and short), fingerprints and user IDs of
// the stored keys, each to the keys that have it, and the order in which keys were stored.
// Identifiers are held as 32-bit values (a digest, or a fold of the key ID) in flat
// open-addressing tables of entry numbers, so that indexing a key takes no allocation of its
// own; a value only narrows the candidates, each of which is checked against the key (or the
// whole key ID kept in its entry).
#ifndef VYK_KEYSTORE_KEY_STORE_INDEX_H_
#define VYK_KEYSTORE_KEY_STORE_INDEX_H_

#include <stdint.h>
#include <stddef.h>
#include <map>
#include <memory>
#include <vector>
#include "base/types.h"

typedef struct pgp_key_t pgp_key_t;

// A multimap from 32-bit values to entry numbers (a pair added twice is held twice). Linear
// probing over a power-of-two table, positions from a mix of the value, so values that differ
// only in some bits spread; removed pairs leave a mark until the table is rebuilt.
class vyk_index_table {
  public:
    // Adds the pair; false when memory runs out (the table is then unchanged).
    bool insert(uint32_t value, uint32_t entry);
    // Removes the pair; false when it is not there.
    bool erase(uint32_t value, uint32_t entry);
    // Calls fn(entry) for each entry held under value, in no particular order.
    template <typename Fn>
    void
    for_each(uint32_t value, Fn fn) const
    {
        if (slots_.empty()) {
            return;
        }
        size_t mask = slots_.size() - 1;
        for (size_t pos = position(value) & mask;; pos = (pos + 1) & mask) {
            const slot &s = slots_[pos];
            if (s.entry == EMPTY) {
                return;
            }
            if ((s.entry != REMOVED) && (s.value == value)) {
                fn(s.entry);
            }
        }
    }
    size_t size() const { return live_; }
    void   clear();

  private:
    static const uint32_t EMPTY = UINT32_MAX;
    static const uint32_t REMOVED = UINT32_MAX - 1;
    struct slot {
        uint32_t value;
        uint32_t entry;
    };
    static size_t position(uint32_t value);
    bool          rebuild(size_t capacity);

    std::vector<slot> slots_;
    size_t            live_ = 0; // pairs held
    size_t            used_ = 0; // slots not empty: pairs held and removal marks
};

// Entry numbers are below this; a store holds fewer keys.
#define VYK_INDEX_MAX_ENTRIES (UINT32_MAX - 2)

struct vyk_key_store_index_t {
    struct entry {
        pgp_key_t *                 key = nullptr; // null for a free entry
        uint64_t                    seq = 0;       // position in the store's order
        uint64_t                    keyid = 0;     // the key ID, big-endian
        uint32_t                    grip = 0;      // digest of the grip
        uint32_t                    fp = 0;        // digest of the fingerprint
        uint32_t                    uid_count = 0;
        std::unique_ptr<uint32_t[]> uids;          // digests of the user IDs indexed
    };
    uint64_t              next_seq = 0;
    std::vector<entry>    entries;
    std::vector<uint32_t> free_entries;
    vyk_index_table       by_key; // the key's address
    vyk_index_table       by_grip;
    vyk_index_table       by_keyid;
    vyk_index_table       by_short_keyid; // last 4 bytes of the key ID
    vyk_index_table       by_fp;
    vyk_index_table       by_uid;
    std::map<uint64_t, pgp_key_t *> orphans; // subkeys without a primary, by seq
    // free_entries always has room for every entry, so that freeing one cannot fail.

    // The entry of a stored key, or null.
    const entry *find(const pgp_key_t *key) const;
    entry *      find(const pgp_key_t *key);
    // Indexes key (its grip, key ID, fingerprint and user IDs) as the last in store order; false
    // when memory runs out, with nothing of it left indexed.
    bool add(pgp_key_t *key);
    // Forgets key without reading it (its data may already be freed); false if not indexed.
    bool remove(const pgp_key_t *key);
    // Indexes the user IDs key has now in place of those it had; false when memory runs out
    // (the key is then found through the index by the user IDs indexed before the failure only).
    bool reindex_uids(entry &e);
    void clear();

    static uint32_t key_value(const pgp_key_t *key);
    static uint32_t digest(const void *data, size_t len);
    static uint64_t keyid_number(const uint8_t *keyid); // 8 bytes
    static uint32_t keyid_value(uint64_t keyid);        // its table value
    static uint32_t short_keyid_value(const uint8_t *bytes); // 4 bytes, also the table value
    static uint32_t fp_digest(const pgp_fingerprint_t *fp);
    static uint32_t uid_digest(const char *uid);

  private:
    // Drops entry num from every table and frees it.
    void release(uint32_t num);
};

#endif

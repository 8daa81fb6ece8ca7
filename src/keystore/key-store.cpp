// The key store: ordered key objects with lookup tables, merging by grip, subkey linking,
// validation on arrival and imports.
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <algorithm>
#include <new>
#include <utility>
#include "keystore/key-store.h"
#include "key/transferable-key.h"
#include "key/key-transfer.h"
#include "key/key-signatures.h"
#include "crypto/key-material.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/framing.h"
#include "key/key-validate.h"

namespace {

// The tables map a 32-bit value to entry numbers, and an entry holds the key, its place in store
// order (seq) and its key ID. Different keys can share a table value, so each lookup below also
// compares the full grip, fingerprint, key ID or user ID.
typedef vyk_key_store_index_t key_index;

// A key without an index entry gets UINT64_MAX, so it sorts behind the stored keys, and
// first_after can tell it from a real position.
uint64_t
seq_of(const vyk_key_store_t *store, const pgp_key_t *key)
{
    const key_index::entry *e = store->index.find(key);
    return e ? e->seq : UINT64_MAX;
}

// Of the keys held in table under value that pass pred, the first in store order after `after`;
// null if none.
template <typename Pred>
pgp_key_t *
first_after(const vyk_key_store_t *store,
            const vyk_index_table & table,
            uint32_t                value,
            const pgp_key_t *       after,
            Pred                    pred)
{
    // Positions from `from` upwards qualify, so 0 admits every key. An `after` that is not in the
    // store ends the search with null instead of starting it over, which would send a caller's
    // loop round again.
    uint64_t from = 0;
    if (after) {
        from = seq_of(store, after);
        if (from == UINT64_MAX) {
            return NULL;
        }
        // Steps past `after` itself. With matches at positions 3, 7 and 9 and `after` at 3, from
        // becomes 4 and the key at 7 is returned; passing that one back gives 9, then null.
        from++;
    }
    pgp_key_t *best = NULL;
    uint64_t   best_seq = UINT64_MAX;
    // Nothing here relies on the order in which the table hands out its entries: the whole bucket
    // is walked and the lowest qualifying position kept. The cheap position tests come before
    // pred, which may compare whole fingerprints or user IDs.
    table.for_each(value, [&](uint32_t num) {
        const key_index::entry &e = store->index.entries[num];
        if ((e.seq >= from) && (e.seq < best_seq) && pred(e)) {
            best = e.key;
            best_seq = e.seq;
        }
    });
    return best;
}

// Key IDs are compared whole: the table holds a 32-bit fold of each.
pgp_key_t *
first_by_keyid(const vyk_key_store_t *store, const uint8_t *keyid, const pgp_key_t *after)
{
    uint64_t number = key_index::keyid_number(keyid);
    return first_after(store, store->index.by_keyid, key_index::keyid_value(number), after,
                       [number](const key_index::entry &e) { return e.keyid == number; });
}

// Copies the plain secret numbers of an unlocked from into to, when to is the same secret key.
void
keep_unlocked(pgp_key_t *to, const pgp_key_t *dst, const pgp_key_t *src)
{
    // The stored key is asked first and the incoming one only if the stored key has no unlocked
    // secret to give.
    const pgp_key_t *from = NULL;
    if (pgp_key_is_secret(dst) && !pgp_key_is_locked(dst)) {
        from = dst;
    } else if (pgp_key_is_secret(src) && !pgp_key_is_locked(src)) {
        from = src;
    }
    // A target that is public or already unlocked is left as it is, so secret numbers are not put
    // into a public key.
    if (!from || !pgp_key_is_secret(to) || !pgp_key_is_locked(to)) {
        return;
    }
    to->pkt.material = from->pkt.material;
}

// The primary comes first because its subkeys are checked against the state this leaves it in.
// Grips in its list that match no stored key are passed over.
void
validate_with_subkeys(vyk_key_store_t *store, pgp_key_t *key)
{
    pgp_key_validate(key, store);
    if (!pgp_key_is_primary_key(key)) {
        return;
    }
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) li);
        if (subkey && pgp_key_is_subkey(subkey)) {
            pgp_key_validate(subkey, store);
        }
    }
}

// Validates the subkeys of key not validated yet (those just linked to it).
void
validate_pending_subkeys(vyk_key_store_t *store, pgp_key_t *key)
{
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) li);
        if (subkey && pgp_key_is_subkey(subkey) && !subkey->validated) {
            pgp_key_validate(subkey, store);
        }
    }
}

// Goes only by the issuer a binding names, by fingerprint or by key ID; no signature is verified.
// It is a cheap filter for picking orphans, and vyk_key_store_settle_subkey then weighs the
// candidates.
bool
binding_issued_by(const pgp_key_t *subkey, const pgp_key_t *key)
{
    for (list_item *li = list_front(subkey->subsigs); li; li = list_next(li)) {
        const pgp_subsig_t *subsig = (const pgp_subsig_t *) li;
        if (signature_get_type(&subsig->sig) != PGP_SIG_SUBKEY) {
            continue;
        }
        pgp_fingerprint_t fp = {};
        if (signature_get_keyfp(&subsig->sig, &fp) && fingerprint_equal(&fp, pgp_key_get_fp(key))) {
            return true;
        }
        uint8_t keyid[PGP_KEY_ID_SIZE];
        if (signature_get_keyid(&subsig->sig, keyid) && !memcmp(keyid, pgp_key_get_keyid(key), PGP_KEY_ID_SIZE)) {
            return true;
        }
    }
    return false;
}

// How firmly primary holds subkey: 2 when a binding by it verifies and carries the subkey's own
// consent (a valid embedded primary-key binding), 1 when one verifies without it, else 0.
int
binding_strength(const pgp_key_t *primary, const pgp_key_t *subkey)
{
    // The signature_validate functions return zero for success, so a nonzero result from the
    // binding check skips that signature, and a zero from the primary binding check gives the full
    // 2.
    int strength = 0;
    for (list_item *li = list_front(subkey->subsigs); li; li = list_next(li)) {
        const pgp_signature_t *sig = &((const pgp_subsig_t *) li)->sig;
        if ((signature_get_type(sig) != PGP_SIG_SUBKEY) || !pgp_sig_may_be_by(sig, primary) ||
            signature_validate_binding(sig, &primary->pkt, &subkey->pkt)) {
            continue;
        }
        if (!signature_validate_primary_binding(sig, &primary->pkt, &subkey->pkt)) {
            return 2;
        }
        // The loop goes on after a binding without consent, since a later one may still carry it
        // and raise the result to 2.
        strength = 1;
    }
    return strength;
}

// Removes the first match and returns at once, so the loop does not step on from a removed item. A
// grip that is not listed changes nothing.
void
drop_subkey_grip(pgp_key_t *key, const uint8_t *grip)
{
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        if (!memcmp(li, grip, PGP_KEY_GRIP_SIZE)) {
            list_remove(li);
            return;
        }
    }
}

// The primary keys of the store that may own subkey: the one it is linked to, the one it was just
// read under (grip, may be null), and the issuers its bindings name; in store order.
std::vector<pgp_key_t *>
owner_candidates(vyk_key_store_t *store, const pgp_key_t *subkey, const uint8_t *grip)
{
    std::vector<pgp_key_t *> found;
    // Filters each candidate in one place: null lookups, keys that are not primary and keys
    // already found are dropped, so a primary named by several bindings counts once and the size
    // of the list can be relied on.
    auto                     add = [&](pgp_key_t *key) {
        if (key && pgp_key_is_primary_key(key) && (std::find(found.begin(), found.end(), key) == found.end())) {
            found.push_back(key);
        }
    };
    if (subkey->primary_grip) {
        add(vyk_key_store_get_key_by_grip(store, subkey->primary_grip));
    }
    if (grip) {
        add(vyk_key_store_get_key_by_grip(store, grip));
    }
    for (list_item *li = list_front(subkey->subsigs); li; li = list_next(li)) {
        const pgp_signature_t *sig = &((const pgp_subsig_t *) li)->sig;
        if (signature_get_type(sig) != PGP_SIG_SUBKEY) {
            continue;
        }
        pgp_fingerprint_t fp = {};
        uint8_t           keyid[PGP_KEY_ID_SIZE];
        // The key ID is used only when the signature carries no issuer fingerprint. Several stored
        // keys can share a key ID, so all of them are gathered by passing each hit back as the
        // starting point.
        if (signature_get_keyfp(sig, &fp)) {
            add(vyk_key_store_get_key_by_fpr(store, &fp));
        } else if (signature_get_keyid(sig, keyid)) {
            for (pgp_key_t *key = first_by_keyid(store, keyid, NULL); key; key = first_by_keyid(store, keyid, key)) {
                add(key);
            }
        }
    }
    // The keys were gathered by source (link, read under, bindings), but settling a tie in favour
    // of the first stored primary needs them in store order.
    std::sort(found.begin(), found.end(),
              [store](const pgp_key_t *a, const pgp_key_t *b) { return seq_of(store, a) < seq_of(store, b); });
    return found;
}

} // namespace

// Picks the one primary that owns subkey and links the two. True also covers the cases where there
// is nothing to link yet; false means a wrong argument or a failed link. The caller validates
// afterwards, as a changed link clears the subkey's validated flag.
bool
vyk_key_store_settle_subkey(vyk_key_store_t *store, pgp_key_t *subkey, const uint8_t *read_under)
{
    if (!store || !subkey || !pgp_key_is_subkey(subkey)) {
        return false;
    }
    // A subkey linked to a primary not stored yet (copied from a store where that was settled)
    // waits for it.
    if (subkey->primary_grip && !vyk_key_store_get_key_by_grip(store, subkey->primary_grip)) {
        return true;
    }
    std::vector<pgp_key_t *> cands = owner_candidates(store, subkey, read_under);
    // With no candidate the subkey stays unlinked, and vyk_key_store_refresh_subkey_grips picks it
    // up when a primary that its bindings name is added.
    if (cands.empty()) {
        return true;
    }
    pgp_key_t *owner = NULL;
    int        owner_strength = 0;
    // A lone candidate is linked without verifying any signature here. Whether the subkey is valid
    // under it is left to validation, so the costly checks run only when there is a choice to
    // make.
    if (cands.size() == 1) {
        owner = cands[0];
    } else {
        // The one whose binding verifies with the subkey's consent, else one whose binding
        // verifies; of equals the first stored. A binding anyone can make (no consent) never
        // takes a subkey from a primary the subkey itself agreed to.
        std::vector<int> strength(cands.size());
        for (size_t i = 0; i < cands.size(); i++) {
            strength[i] = binding_strength(cands[i], subkey);
            // The strict comparison keeps the earlier primary on a tie. With strengths 1, 2, 2 the
            // second candidate becomes owner; below, the first loses the grip, while the third,
            // being as strong as the owner, keeps it listed.
            if (!owner || (strength[i] > owner_strength)) {
                owner = cands[i];
                owner_strength = strength[i];
            }
        }
        // When every strength is 0 the loop above leaves the first stored candidate as owner,
        // which would move the subkey for no reason. The removal loop below then drops nothing,
        // since no strength is under 0.
        if (!owner_strength && subkey->primary_grip) {
            // nobody's binding holds: the link stays as it was
            pgp_key_t *linked = vyk_key_store_get_key_by_grip(store, subkey->primary_grip);
            owner = (linked && pgp_key_is_primary_key(linked)) ? linked : owner;
        }
        // primaries holding it less firmly than its owner do not list it as theirs
        for (size_t i = 0; i < cands.size(); i++) {
            if ((cands[i] != owner) && (strength[i] < owner_strength)) {
                drop_subkey_grip(cands[i], subkey->grip);
            }
        }
    }
    // Must be worked out before the link call, because it compares the owner with the link the
    // subkey had until now.
    bool relinked = !subkey->primary_grip || memcmp(subkey->primary_grip, owner->grip, PGP_KEY_GRIP_SIZE);
    if (!pgp_key_link_subkey_grip(owner, subkey)) {
        return false;
    }
    // An earlier verdict was reached against another primary or none, so it is cleared. Reindexing
    // takes the subkey out of the orphans now that it has a primary grip.
    if (relinked) {
        subkey->validated = false;
        subkey->valid = false;
        vyk_key_store_reindex_key(store, subkey);
    }
    return true;
}

// Gives an empty store that the caller releases with vyk_key_store_free, or null for another
// format or when memory runs out. Nothing is read from path here.
vyk_key_store_t *
vyk_key_store_new(pgp_key_store_format_t format, const char *path)
{
    if ((format != PGP_KEY_STORE_GPG) && (format != PGP_KEY_STORE_KBX) && (format != PGP_KEY_STORE_G10)) {
        VYK_LOG("Invalid key store format");
        return NULL;
    }
    vyk_key_store_t *store = new (std::nothrow) vyk_key_store_t();
    if (!store) {
        VYK_LOG("Can't allocate memory");
        return NULL;
    }
    // A null path is stored as an empty string, so store->path is a terminated string in every
    // store this returns.
    size_t len = path ? strlen(path) : 0;
    store->path = (char *) malloc(len + 1);
    if (!store->path) {
        VYK_LOG("Can't allocate memory");
        delete store;
        return NULL;
    }
    if (len) {
        memcpy(store->path, path, len);
    }
    store->path[len] = '\0';
    store->format = format;
    // in place before the store holds or generates any G10 key
    g10_register_codec();
    return store;
}

// Empties the store but keeps its path, format and settings, so it can be filled again. Pointers
// to its keys are invalid afterwards.
void
vyk_key_store_clear(vyk_key_store_t *store)
{
    if (!store) {
        return;
    }
    // The list items are the key objects themselves, so what each key owns has to be released
    // before list_destroy takes the items away.
    for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
        pgp_key_free_data((pgp_key_t *) li);
    }
    list_destroy(&store->keys);
    vyk_key_store_kbx_free_blobs(&store->blobs);
    store->skipped.clear();
    store->skipped_index.clear();
    // The cursor points at a list item that is now gone; left in place, the next
    // vyk_key_store_get_key for the remembered index would return it.
    store->cursor = NULL;
    store->index.clear();
}

// The path came from malloc and the store from new, so each is released by its own counterpart,
// after the keys.
void
vyk_key_store_free(vyk_key_store_t *store)
{
    if (!store) {
        return;
    }
    vyk_key_store_clear(store);
    free(store->path);
    delete store;
}

size_t
vyk_key_store_get_key_count(const vyk_key_store_t *store)
{
    return store ? list_length(store->keys) : 0;
}

// The cursor remembers the last item handed out, which makes a loop over rising indexes linear:
// after index 4, index 5 takes one list_next, while index 2 goes through list_at. The cursor is
// written even though the store is const, so a call counts as a write where threads are concerned.
pgp_key_t *
vyk_key_store_get_key(const vyk_key_store_t *store, size_t idx)
{
    if (!store) {
        return NULL;
    }
    if (store->cursor && (idx == store->cursor_idx)) {
        return (pgp_key_t *) store->cursor;
    }
    list_item *item = (store->cursor && (idx == store->cursor_idx + 1)) ? list_next(store->cursor) :
                                                                          list_at(store->keys, idx);
    // An index past the end returns null and leaves the cursor on the last item found.
    if (item) {
        store->cursor = item;
        store->cursor_idx = idx;
    }
    return (pgp_key_t *) item;
}

// Keeps its own copy of the bytes, so data stays with the caller. True means the bytes are held,
// whether they were just added or already there.
bool
vyk_key_store_add_skipped(vyk_key_store_t *store, const uint8_t *data, size_t len)
{
    if (!store || (!data && len)) {
        return false;
    }
    try {
        // the same bytes read again are kept once, as keys are
        size_t h = std::hash<std::string>()(std::string((const char *) data, len));
        // The hash only narrows the search: chunks with equal hashes are still compared by length
        // and content, so two different chunks that collide are both kept.
        auto   range = store->skipped_index.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            const auto &kept = store->skipped[it->second];
            if ((kept.size() == len) && !memcmp(kept.data(), data, len)) {
                return true;
            }
        }
        store->skipped.emplace_back(data, data + len);
        // The index holds positions in skipped, which stay right because chunks are only appended
        // here and both containers are cleared together.
        store->skipped_index.emplace(h, store->skipped.size() - 1);
    } catch (...) {
        VYK_LOG("allocation failed");
        return false;
    }
    return true;
}

bool
vyk_key_store_copy_skipped(vyk_key_store_t *dst, const vyk_key_store_t *src, bool secret)
{
    if (!dst || !src) {
        return false;
    }
    // Copies one kind per call: secret chunks when secret is true, the others when it is false. An
    // empty chunk has no packet tag and counts as not secret.
    for (const auto &chunk : src->skipped) {
        // the kind of the first packet tells: a secret key's bytes never go to a public keyring
        int  tag = chunk.empty() ? -1 : get_packet_type(chunk[0]);
        bool is_secret = (tag == PGP_PKT_SECRET_KEY) || (tag == PGP_PKT_SECRET_SUBKEY);
        if ((is_secret == secret) && !vyk_key_store_add_skipped(dst, chunk.data(), chunk.size())) {
            return false;
        }
    }
    return true;
}

list
vyk_key_store_get_keys(const vyk_key_store_t *store)
{
    return store ? store->keys : NULL;
}

// Rebuilds dst from the packets of both keys. The contents of dst are replaced only after the
// conversions and the merge have succeeded, and src stays with the caller in either case.
bool
vyk_key_store_merge_key(pgp_key_t *dst, const pgp_key_t *src)
{
    if (!dst || !src || pgp_key_is_subkey(dst) || pgp_key_is_subkey(src)) {
        VYK_LOG("wrong key merge call");
        return false;
    }
    // All four variables are declared and cleared before the first goto, since C++ does not allow
    // a jump over an initialised declaration and the code at done destroys both transferable keys
    // however far the work got.
    pgp_transferable_key_t dstkey = {};
    pgp_transferable_key_t srckey = {};
    pgp_key_t              merged = {};
    bool                   ok = false;
    if (transferable_key_from_key(&dstkey, dst)) {
        VYK_LOG("failed to get transferable key from dstkey");
        goto done;
    }
    if (transferable_key_from_key(&srckey, src)) {
        VYK_LOG("failed to get transferable key from srckey");
        goto done;
    }
    // the merged key carries the secret packet when either has it
    if (is_secret_key_pkt(srckey.key.tag) && is_public_key_pkt(dstkey.key.tag)) {
        // Only the key packets change places; the user IDs and signatures stay on their own sides
        // and are combined by the merge that follows.
        std::swap(dstkey.key, srckey.key);
    }
    if (transferable_key_merge(&dstkey, &srckey)) {
        VYK_LOG("failed to merge transferable keys");
        goto done;
    }
    if (!vyk_key_take_transferable_key(&merged, &dstkey)) {
        VYK_LOG("failed to process key");
        goto done;
    }
    // Links to subkeys are kept as grips in the key object, so both lists are carried over by
    // hand, those of dst first. A grip that cannot be added is logged and does not fail the merge.
    for (list_item *li = list_front(dst->subkey_grips); li; li = list_next(li)) {
        if (!pgp_key_add_subkey_grip(&merged, (const uint8_t *) li)) {
            VYK_LOG("failed to add subkey grip");
        }
    }
    for (list_item *li = list_front(src->subkey_grips); li; li = list_next(li)) {
        if (!pgp_key_add_subkey_grip(&merged, (const uint8_t *) li)) {
            VYK_LOG("failed to add subkey grip");
        }
    }
    // Has to run before dst is released, because dst may be the key whose unlocked numbers are
    // taken.
    keep_unlocked(&merged, dst, src);
    // The struct assignment that follows passes the contents of merged to dst, so merged must not
    // be released after it.
    pgp_key_free_data(dst);
    *dst = merged;
    ok = true;
done:
    transferable_key_destroy(&dstkey);
    transferable_key_destroy(&srckey);
    return ok;
}

// The subkey counterpart of vyk_key_store_merge_key. primary may be null, in which case the link
// is taken over from dst.
bool
vyk_key_store_merge_subkey(pgp_key_t *dst, const pgp_key_t *src, pgp_key_t *primary)
{
    if (!dst || !src || !pgp_key_is_subkey(dst) || !pgp_key_is_subkey(src)) {
        VYK_LOG("wrong subkey merge call");
        return false;
    }
    pgp_transferable_subkey_t dstkey = {};
    pgp_transferable_subkey_t srckey = {};
    pgp_key_t                 merged = {};
    bool                      ok = false;
    if (transferable_subkey_from_key(&dstkey, dst)) {
        VYK_LOG("failed to get transferable key from dstkey");
        goto done;
    }
    if (transferable_subkey_from_key(&srckey, src)) {
        VYK_LOG("failed to get transferable key from srckey");
        goto done;
    }
    if (is_secret_key_pkt(srckey.subkey.tag) && is_public_key_pkt(dstkey.subkey.tag)) {
        std::swap(dstkey.subkey, srckey.subkey);
    }
    if (transferable_subkey_merge(&dstkey, &srckey)) {
        VYK_LOG("failed to merge transferable subkeys");
        goto done;
    }
    if (!vyk_key_take_transferable_subkey(&merged, &dstkey, primary)) {
        VYK_LOG("failed to process subkey");
        goto done;
    }
    // With no primary given, the grip dst was linked by is copied, as the merged subkey would
    // otherwise lose its owner. At this point merged already has contents of its own, so a failure
    // must release them.
    if (!primary && dst->primary_grip && !pgp_key_set_primary_grip(&merged, dst->primary_grip)) {
        pgp_key_free_data(&merged);
        goto done;
    }
    keep_unlocked(&merged, dst, src);
    pgp_key_free_data(dst);
    *dst = merged;
    ok = true;
done:
    transferable_subkey_destroy(&dstkey);
    transferable_subkey_destroy(&srckey);
    return ok;
}

// Called once key is in the index, so that settling can find it by grip. It adopts the waiting
// subkeys whose bindings name key.
bool
vyk_key_store_refresh_subkey_grips(vyk_key_store_t *store, pgp_key_t *key)
{
    if (!store || !key || !pgp_key_is_primary_key(key)) {
        VYK_LOG("wrong argument");
        return false;
    }
    // Positions are collected first and erased later, because erasing from orphans during the loop
    // over it would upset the iteration.
    std::vector<uint64_t> linked;
    for (auto &orphan : store->index.orphans) {
        pgp_key_t *subkey = orphan.second;
        if (!binding_issued_by(subkey, key)) {
            continue;
        }
        if (!pgp_key_link_subkey_grip(key, subkey)) {
            return false;
        }
        linked.push_back(orphan.first);
    }
    // The pointers are taken out before any subkey is settled, as settling may reindex a subkey
    // and so change orphans itself.
    std::vector<pgp_key_t *> subkeys;
    for (uint64_t seq : linked) {
        subkeys.push_back(store->index.orphans[seq]);
        store->index.orphans.erase(seq);
    }
    // an orphan whose bindings name other stored primaries too goes to the firmest of them
    for (pgp_key_t *subkey : subkeys) {
        // Cleared here because settling does so only when the link changes, and these subkeys have
        // just been linked to key. If key stays the owner, a verdict reached without a primary
        // would otherwise stand.
        subkey->validated = false;
        if (!vyk_key_store_settle_subkey(store, subkey, NULL)) {
            return false;
        }
    }
    return true;
}

// To be called after a stored key's user IDs or primary link change. A key that is not in the
// index is ignored. The grip, fingerprint and key ID are not looked at here.
void
vyk_key_store_reindex_key(vyk_key_store_t *store, pgp_key_t *key)
{
    if (!store || !key) {
        return;
    }
    key_index::entry *e = store->index.find(key);
    if (!e) {
        return;
    }
    if (!store->index.reindex_uids(*e)) {
        VYK_LOG("allocation failed");
    }
    try {
        // Keeps the rule that orphans holds exactly the stored subkeys with no primary grip, by
        // position. Both branches may repeat without harm: one overwrites the same entry, the
        // other erases nothing.
        if (pgp_key_is_subkey(key) && !key->primary_grip) {
            store->index.orphans[e->seq] = key;
        } else {
            store->index.orphans.erase(e->seq);
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("allocation failed");
    }
}

// A stored public key keeps its packet body once, in its first raw packet (the key packet as
// written), rather than beside it too. Secret keys, whose first raw packet is rewritten when
// their protection changes, keep their own copy.
static void
share_key_body(pgp_key_t *key)
{
    if ((key->format != PGP_KEY_STORE_GPG) && (key->format != PGP_KEY_STORE_KBX)) {
        return;
    }
    // Raw packet 0 is the key packet itself. The tag is checked before sharing, so a key whose
    // first raw packet is something else keeps its separate body.
    const pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    if (packet && packet->raw && is_key_pkt(packet->tag)) {
        key_pkt_borrow_hashed(&key->pkt, packet->raw, packet->length);
    }
}

// Takes over the contents of srckey on success, leaving it emptied or released; on null they still
// belong to the caller, who must release them. Passing a key that is already stored returns it
// unchanged. The result is the stored object, which may be an older key that srckey was merged
// into.
pgp_key_t *
vyk_key_store_add_key(vyk_key_store_t *store, pgp_key_t *srckey)
{
    if (!store || !srckey || !srckey->pkt.tag || !srckey->pkt.version) {
        VYK_LOG("invalid key");
        return NULL;
    }
    VYK_DLOG("adding key to the key store");
    pgp_key_t *added = vyk_key_store_get_key_by_grip(store, srckey->grip);
    if (added == srckey) {
        // already the stored key: nothing to merge
        return added;
    }
    // the primary a subkey was read under, one of those that may own it
    uint8_t read_under[PGP_KEY_GRIP_SIZE];
    bool    has_read_under = pgp_key_is_subkey(srckey) && srckey->primary_grip;
    if (has_read_under) {
        // Copied out because srckey is released or reset before the subkey is settled.
        memcpy(read_under, srckey->primary_grip, PGP_KEY_GRIP_SIZE);
    }
    if (added) {
        // A G10 key whose grip is already stored is not merged: the stored key stays as it is and
        // the incoming one is released.
        if (srckey->format == PGP_KEY_STORE_G10) {
            pgp_key_free_data(srckey);
            return added;
        }
        bool ok;
        if (pgp_key_is_subkey(added)) {
            // The stored subkey's own link comes first, then that of the incoming one. Finding
            // neither is logged but is no error, since the merge accepts a null primary.
            pgp_key_t *primary = vyk_key_store_get_primary_key(store, added);
            if (!primary) {
                primary = vyk_key_store_get_primary_key(store, srckey);
            }
            if (!primary) {
                VYK_LOG("no primary key for subkey");
            }
            ok = vyk_key_store_merge_subkey(added, srckey, primary);
        } else {
            ok = vyk_key_store_merge_key(added, srckey);
        }
        if (!ok) {
            VYK_LOG("failed to merge key or subkey");
            return NULL;
        }
        pgp_key_free_data(srckey);
        vyk_key_store_reindex_key(store, added);
        // Repeated after a merge because dst was rebuilt, with raw packets of its own.
        share_key_body(added);
    } else {
        // Reached only when no stored key has this grip, so a stored key with the same fingerprint
        // and other material would make fingerprint lookups ambiguous.
        if (vyk_key_store_fingerprint_clash(store, srckey)) {
            vyk_key_store_log_fingerprint_clash(srckey);
            return NULL;
        }
        // The item is a bytewise copy of the struct, so for a moment it and srckey refer to the
        // same contents.
        added = (pgp_key_t *) list_append(&store->keys, srckey, sizeof(*srckey));
        if (!added) {
            VYK_LOG("allocation failed");
            return NULL;
        }
        // If indexing fails only the list item is removed. The contents are not released, as
        // srckey still holds them and goes back to the caller.
        if (!store->index.add(added)) {
            list_remove((list_item *) added);
            store->cursor = NULL;
            VYK_LOG("allocation failed");
            return NULL;
        }
        // the contents now belong to the store: forget them here without releasing them
        new (srckey) pgp_key_t();
        share_key_body(added);
        if (pgp_key_is_primary_key(added) && !vyk_key_store_refresh_subkey_grips(store, added)) {
            VYK_LOG("failed to refresh subkey grips");
        }
    }
    // a subkey belongs to one primary: the one that holds it firmest, else the first stored
    if (pgp_key_is_subkey(added) && !vyk_key_store_settle_subkey(store, added, has_read_under ? read_under : NULL)) {
        VYK_LOG("failed to link subkey");
    }
    VYK_DLOG("keyc %lu", (unsigned long) vyk_key_store_get_key_count(store));
    // With validation deferred the key stays unvalidated, to be picked up later by
    // vyk_key_store_validate_pending in one pass.
    if (!store->disable_validation && !store->defer_validation) {
        if (!added->validated) {
            validate_with_subkeys(store, added);
        } else if (pgp_key_is_primary_key(added)) {
            // subkeys that were waiting for this primary are checked against it now
            validate_pending_subkeys(store, added);
        }
    }
    return added;
}

// Adds the key held by contents (released when it cannot be added) and tells whether that
// brought something new.
static pgp_key_t *
import_contents(vyk_key_store_t *store, pgp_key_t *contents, pgp_key_import_status_t *status)
{
    // Both values are taken before the add, because a merge changes the existing key in place. Raw
    // packets going from 5 to 7 mean updated, 5 to 5 unchanged, and a key that was not there
    // counts from 0 and is new.
    pgp_key_t *existing = vyk_key_store_get_key_by_grip(store, contents->grip);
    size_t     before = existing ? pgp_key_get_rawpacket_count(existing) : 0;
    pgp_key_t *added = vyk_key_store_add_key(store, contents);
    if (!added) {
        VYK_LOG("failed to add key to the keyring");
        pgp_key_free_data(contents);
        return NULL;
    }
    if (status) {
        if (pgp_key_get_rawpacket_count(added) <= before) {
            *status = PGP_KEY_IMPORT_STATUS_UNCHANGED;
        } else {
            *status = existing ? PGP_KEY_IMPORT_STATUS_UPDATED : PGP_KEY_IMPORT_STATUS_NEW;
        }
    }
    return added;
}

// Works on a copy, so srckey is left alone; pubkey is passed on to the copy to ask for the public
// part only. After a failure status stays unknown.
pgp_key_t *
vyk_key_store_import_key(vyk_key_store_t *store, const pgp_key_t *srckey, bool pubkey, pgp_key_import_status_t *status)
{
    if (status) {
        *status = PGP_KEY_IMPORT_STATUS_UNKNOWN;
    }
    if (!store || !srckey) {
        return NULL;
    }
    pgp_key_t copy = {};
    if (pgp_key_copy(&copy, srckey, pubkey)) {
        VYK_LOG("failed to create key copy");
        return NULL;
    }
    return import_contents(store, &copy, status);
}

// Spares the copy by moving the contents out of key. Once they are handed over they are not given
// back: if the import fails, import_contents releases them.
pgp_key_t *
vyk_key_store_import_moved_key(vyk_key_store_t *store, pgp_key_t *key, pgp_key_import_status_t *status)
{
    if (status) {
        *status = PGP_KEY_IMPORT_STATUS_UNKNOWN;
    }
    if (!store || !key) {
        return NULL;
    }
    pgp_key_t contents = {};
    if (!pgp_key_hand_over(&contents, key)) {
        VYK_LOG("failed to create key copy");
        return NULL;
    }
    return import_contents(store, &contents, status);
}

pgp_key_t *
vyk_key_store_get_signer_key(vyk_key_store_t *store, const pgp_signature_t *sig)
{
    if (!store || !sig) {
        return NULL;
    }
    pgp_key_search_t search = {};
    // A fingerprint settles the matter: if no stored key has it the result is null, without trying
    // the key ID.
    if (signature_get_keyfp(sig, &search.by.fingerprint)) {
        search.type = PGP_KEY_SEARCH_FINGERPRINT;
        return vyk_key_store_search(store, &search, NULL);
    }
    if (signature_get_keyid(sig, search.by.keyid)) {
        // several keys may have the key ID: a key's own signature over itself tells its maker
        search.type = PGP_KEY_SEARCH_KEYID;
        pgp_key_t *first = vyk_key_store_search(store, &search, NULL);
        bool       self = (signature_get_type(sig) == PGP_SIG_DIRECT) ||
                    (signature_get_type(sig) == PGP_SIG_REV_KEY);
        // Runs only for signatures a key makes over itself. Each key with the ID is tried, the
        // algorithm first because it is cheap to compare, and a zero from
        // signature_validate_direct means the signature verifies.
        for (pgp_key_t *key = first; self && key; key = vyk_key_store_search(store, &search, key)) {
            if ((pgp_key_get_alg(key) == sig->palg) &&
                !signature_validate_direct(sig, &key->pkt, pgp_key_get_material(key))) {
                return key;
            }
        }
        // The fallback for other signature types, and for a self-signature that none of the keys
        // verifies: the first stored key with the ID.
        return first;
    }
    return NULL;
}

// Takes only direct-key and key revocation signatures. The signature is put on a temporary key
// made from the signer's key packet and added like any other key, so the usual merge attaches it
// and deals with repeats.
pgp_key_t *
vyk_key_store_import_signature(vyk_key_store_t *store, const pgp_signature_t *sig, pgp_sig_import_status_t *status)
{
    if (status) {
        *status = PGP_SIG_IMPORT_STATUS_UNKNOWN;
    }
    if (!store || !sig) {
        return NULL;
    }
    pgp_sig_type_t type = signature_get_type(sig);
    if ((type != PGP_SIG_DIRECT) && (type != PGP_SIG_REV_KEY)) {
        VYK_LOG("wrong signature type: %d", (int) type);
        return NULL;
    }
    pgp_key_t *signer = vyk_key_store_get_signer_key(store, sig);
    if (!signer) {
        if (status) {
            *status = PGP_SIG_IMPORT_STATUS_UNKNOWN_KEY;
        }
        return NULL;
    }
    pgp_key_t tmp = {};
    if (!pgp_key_from_pkt(&tmp, &signer->pkt)) {
        VYK_LOG("failed to add key with imported sig to the keyring");
        return NULL;
    }
    if (!pgp_key_add_signature(&tmp, sig)) {
        VYK_LOG("failed to add key with imported sig to the keyring");
        pgp_key_free_data(&tmp);
        return NULL;
    }
    // Counted before the add, since tmp merges into the signer itself and the old number would be
    // lost. A count that does not grow means the signature was already there.
    size_t     before = pgp_key_get_rawpacket_count(signer);
    pgp_key_t *added = vyk_key_store_add_key(store, &tmp);
    if (!added) {
        VYK_LOG("failed to add key with imported sig to the keyring");
        pgp_key_free_data(&tmp);
        return NULL;
    }
    if (status) {
        *status = pgp_key_get_rawpacket_count(added) > before ? PGP_SIG_IMPORT_STATUS_NEW :
                                                                PGP_SIG_IMPORT_STATUS_UNCHANGED;
    }
    return added;
}

bool
vyk_key_store_remove_key(vyk_key_store_t *store, const pgp_key_t *key)
{
    if (!store || !key) {
        return false;
    }
    // The index goes first: it refuses a key that is not in this store, which keeps list_remove
    // from being called on a foreign pointer, and it needs the key while the item still exists.
    if (!store->index.remove(key)) {
        return false;
    }
    list_remove((list_item *) key);
    store->cursor = NULL;
    return true;
}

// Accepts a full key ID or a short one padded with zeros. To go through several matches, pass each
// result back as after.
pgp_key_t *
vyk_key_store_get_key_by_id(vyk_key_store_t *store, const uint8_t *keyid, pgp_key_t *after)
{
    if (!store || !keyid) {
        return NULL;
    }
    VYK_DHEX("keyid", keyid, PGP_KEY_ID_SIZE);
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    pgp_key_t *exact = first_by_keyid(store, keyid, after);
    // Nonzero trailing bytes mean a full key ID. If they are zero, as in 01 02 03 04 00 00 00 00,
    // it may be either kind, so both readings are looked up and the short one is compared with the
    // low 32 bits of stored IDs.
    if (memcmp(keyid + 4, zeros, 4)) {
        return exact;
    }
    // a short key ID: its 4 bytes first, zeros after
    uint32_t   value = key_index::short_keyid_value(keyid);
    pgp_key_t *shortid = first_after(store, store->index.by_short_keyid, value, after,
                                     [value](const key_index::entry &e) { return (uint32_t) e.keyid == value; });
    if (!exact || !shortid) {
        return exact ? exact : shortid;
    }
    // Returning the earlier of the two keeps repeated calls in store order. With an exact match at
    // position 8 and a short one at 5, the first call gives 5 and the next, continuing from it,
    // gives 8.
    return seq_of(store, exact) < seq_of(store, shortid) ? exact : shortid;
}

pgp_key_t *
vyk_key_store_t::key_by_grip(const uint8_t *grip)
{
    return vyk_key_store_get_key_by_grip(this, grip);
}

pgp_key_t *
vyk_key_store_get_key_by_grip(vyk_key_store_t *store, const uint8_t *grip)
{
    if (!store || !grip) {
        return NULL;
    }
    VYK_DHEX("looking for grip", grip, PGP_KEY_GRIP_SIZE);
    // one key per grip (adding merges); should there be more, the last stored
    pgp_key_t *found = NULL;
    uint64_t   found_seq = 0;
    store->index.by_grip.for_each(key_index::digest(grip, PGP_KEY_GRIP_SIZE), [&](uint32_t num) {
        const key_index::entry &e = store->index.entries[num];
        // The !found test lets the first match through even at position 0, which is not greater
        // than the starting found_seq.
        if ((!found || (e.seq > found_seq)) && !memcmp(pgp_key_get_grip(e.key), grip, PGP_KEY_GRIP_SIZE)) {
            found = e.key;
            found_seq = e.seq;
        }
    });
    return found;
}

pgp_key_t *
vyk_key_store_get_key_by_fpr(vyk_key_store_t *store, const pgp_fingerprint_t *fpr)
{
    if (!store || !fpr) {
        return NULL;
    }
    return first_after(store, store->index.by_fp, key_index::fp_digest(fpr), NULL,
                       [fpr](const key_index::entry &e) { return fingerprint_equal(pgp_key_get_fp(e.key), fpr); });
}

// Returns the stored key that has the same fingerprint but different key material, or null when
// there is no conflict. The key itself, or a stored key with equal material, is no conflict.
pgp_key_t *
vyk_key_store_fingerprint_clash(vyk_key_store_t *store, const pgp_key_t *key)
{
    if (!store || !key) {
        return NULL;
    }
    pgp_key_t *same = vyk_key_store_get_key_by_fpr(store, pgp_key_get_fp(key));
    if (!same || (same == key) ||
        key_material_equal(pgp_key_get_material(same), pgp_key_get_material(key))) {
        return NULL;
    }
    return same;
}

void
vyk_key_store_log_fingerprint_clash(const pgp_key_t *key)
{
    const pgp_fingerprint_t *fp = pgp_key_get_fp(key);
    char                     hex[2 * PGP_FINGERPRINT_SIZE + 1] = "";
    // Bounded by the array as well as by the stated length, so hex cannot overflow. Each byte
    // takes two digits, 0x0A giving 0A, and the size of 3 leaves room for the terminator that the
    // next byte overwrites.
    for (unsigned i = 0; (i < fp->length) && (i < PGP_FINGERPRINT_SIZE); i++) {
        snprintf(hex + 2 * i, 3, "%02X", fp->fingerprint[i]);
    }
    VYK_LOG("refused key %s: a stored key has this fingerprint with other key material", hex);
}

pgp_key_t *
vyk_key_store_get_primary_key(vyk_key_store_t *store, const pgp_key_t *subkey)
{
    if (!store || !subkey || !pgp_key_is_subkey(subkey)) {
        return NULL;
    }
    // An existing link decides alone: if the primary it names is not stored the result is null,
    // and the signatures are not consulted.
    if (subkey->primary_grip) {
        return vyk_key_store_get_key_by_grip(store, subkey->primary_grip);
    }
    for (list_item *li = list_front(subkey->subsigs); li; li = list_next(li)) {
        const pgp_subsig_t *subsig = (const pgp_subsig_t *) li;
        if (signature_get_type(&subsig->sig) != PGP_SIG_SUBKEY) {
            continue;
        }
        pgp_fingerprint_t fp = {};
        // The first binding that names an issuer decides, even when that key is not stored; later
        // bindings are not tried.
        if (signature_get_keyfp(&subsig->sig, &fp)) {
            return vyk_key_store_get_key_by_fpr(store, &fp);
        }
        uint8_t keyid[PGP_KEY_ID_SIZE];
        if (signature_get_keyid(&subsig->sig, keyid)) {
            return vyk_key_store_get_key_by_id(store, keyid, NULL);
        }
    }
    return NULL;
}

// Returns the first match after `after` in store order, or from the start when it is null, so a
// caller can loop by passing back each result.
pgp_key_t *
vyk_key_store_search(vyk_key_store_t *store, const pgp_key_search_t *search, pgp_key_t *after)
{
    if (!store || !search) {
        return NULL;
    }
    switch (search->type) {
    case PGP_KEY_SEARCH_KEYID:
        return first_by_keyid(store, search->by.keyid, after);
    case PGP_KEY_SEARCH_FINGERPRINT:
        return first_after(store, store->index.by_fp, key_index::fp_digest(&search->by.fingerprint), after,
                           [search](const key_index::entry &e) {
                               return fingerprint_equal(pgp_key_get_fp(e.key), &search->by.fingerprint);
                           });
    case PGP_KEY_SEARCH_GRIP: {
        pgp_key_t *key = vyk_key_store_get_key_by_grip(store, search->by.grip);
        // A grip finds one key at most, so a search continuing from that key or a later one has to
        // end here, or a caller's loop would get the same key for ever.
        if (key && after && (seq_of(store, key) <= seq_of(store, after))) {
            return NULL;
        }
        return key;
    }
    case PGP_KEY_SEARCH_USERID: {
        char uid[MAX_ID_LENGTH + 1];
        // The user ID in the search may fill its whole field without a terminator, so it is copied
        // at full length and terminated here.
        memcpy(uid, search->by.userid, MAX_ID_LENGTH);
        uid[MAX_ID_LENGTH] = '\0';
        pgp_key_t *key = first_after(store, store->index.by_uid, key_index::uid_digest(uid), after,
                                     [&uid](const key_index::entry &e) { return pgp_key_has_userid(e.key, uid); });
        if (key) {
            return key;
        }
        // a user ID given to a stored key from outside the store is found by scanning
        bool past = !after;
        // Walks the list, skipping up to and including after. A lookup that the table cannot
        // answer therefore costs a pass over the keys.
        for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
            pgp_key_t *cand = (pgp_key_t *) li;
            if (!past) {
                past = cand == after;
                continue;
            }
            if (pgp_key_has_userid(cand, uid)) {
                // Brings the table up to date, so the next search for this user ID finds the key
                // without a scan.
                vyk_key_store_reindex_key(store, cand);
                return cand;
            }
        }
        return NULL;
    }
    case PGP_KEY_SEARCH_ANY: {
        // Steps straight from the list item, so after must be a key stored in this list and not a
        // copy of one.
        list_item *li = after ? list_next((list_item *) after) : list_front(store->keys);
        return (pgp_key_t *) li;
    }
    default:
        return NULL;
    }
}

// A key provider whose userdata is the store. A key that matches the search may still be
// unsuitable for the request, so the search continues until pgp_key_request_takes accepts one.
pgp_key_t *
vyk_key_provider_store(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    vyk_key_store_t *store = (vyk_key_store_t *) userdata;
    if (!ctx || !store) {
        return NULL;
    }
    for (pgp_key_t *key = vyk_key_store_search(store, &ctx->search, NULL); key;
         key = vyk_key_store_search(store, &ctx->search, key)) {
        if (pgp_key_request_takes(ctx, key)) {
            return key;
        }
    }
    return NULL;
}

// Transferable keys: merging with indexed de-duplication, and freeing.
#include <string.h>
#include <stdlib.h>
#include <new>
#include <unordered_map>
#include <vector>
#include "key/transferable-key.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// Continues a 64-bit FNV-1a hash from h, so several fields are chained by passing the previous
// result in. With len 0 it returns h unchanged. The digest only narrows a search: equal digests
// must still be confirmed by a real comparison.
uint64_t
fnv1a(uint64_t h, const uint8_t *data, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        h ^= data[i];
        // The product is meant to wrap modulo 2^64, which is well defined for unsigned types.
        h *= 1099511628211ULL;
    }
    return h;
}

// The standard 64-bit FNV offset basis, the start value of each digest here.
const uint64_t FNV_BASIS = 14695981039346656037ULL;

// What signature_pkt_equal compares that is cheap to hash: lbits and the hashed data.
uint64_t
signature_digest(const pgp_signature_t *sig)
{
    uint64_t h = fnv1a(FNV_BASIS, sig->lbits, sizeof(sig->lbits));
    // Without hashed data the digest rests on lbits alone. That only makes more candidates share a
    // digest; signature_pkt_equal still tells them apart.
    return sig->hashed_data ? fnv1a(h, sig->hashed_data, sig->hashed_len) : h;
}

// The tag goes in first, so the same bytes under a different packet type normally give another
// digest. A packet with no bytes is identified by its tag alone.
uint64_t
userid_digest(const pgp_userid_pkt_t *uid)
{
    uint8_t  tag = (uint8_t) uid->tag;
    uint64_t h = fnv1a(FNV_BASIS, &tag, 1);
    return uid->uid ? fnv1a(h, uid->uid, uid->uid_len) : h;
}

// The public key body identifies a key whatever its secret part.
uint64_t
key_digest(const pgp_key_pkt_t *key)
{
    // Keys without a stored body are grouped by creation time. Different keys made in the same
    // second then share a digest, and key_pkt_equal separates them.
    return key->hashed_data ? fnv1a(FNV_BASIS, key->hashed_data, key->hashed_len) :
                              fnv1a(FNV_BASIS, (const uint8_t *) &key->creation_time, 4);
}

} // namespace

/* ---------------------------------------------------------------------------
 * Merging and lookups
 * ------------------------------------------------------------------------- */

vyk_result_t
merge_signatures(list *dst, const list *src)
{
    if (!dst || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    // New signatures are first gathered here while dst stays untouched, so a failure during
    // comparison or copying needs only this list destroyed.
    list added = NULL;
    try {
        // signatures by a digest of what signature_pkt_equal compares, so that merging stays
        // linear in the number of signatures
        std::unordered_multimap<uint64_t, const pgp_signature_t *> index;
        index.reserve(list_length(*dst) + list_length(*src));
        // The index holds pointers to the list items themselves, so the items must stay in place
        // while it is in use.
        for (list_item *li = list_front(*dst); li; li = list_next(li)) {
            const pgp_signature_t *sig = (const pgp_signature_t *) li;
            index.emplace(signature_digest(sig), sig);
        }
        for (list_item *li = list_front(*src); li; li = list_next(li)) {
            const pgp_signature_t *sig = (const pgp_signature_t *) li;
            uint64_t               digest = signature_digest(sig);
            auto                   range = index.equal_range(digest);
            bool                   found = false;
            // Different signatures may share a digest, so each candidate is compared in full until
            // one matches.
            for (auto it = range.first; !found && (it != range.second); ++it) {
                found = signature_pkt_equal(it->second, sig);
            }
            if (found) {
                continue;
            }
            // A copy with its own buffers, since src keeps its signatures and may be destroyed
            // independently of dst.
            pgp_signature_t copy = {};
            if (!copy_signature_packet(&copy, sig)) {
                signature_list_destroy(&added);
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            list_item *item = (list_item *) list_append_moved(&added, &copy);
            if (!item) {
                // After a failed append the copy belongs to no list and has to be freed on its
                // own, besides those already gathered.
                free_signature(&copy);
                signature_list_destroy(&added);
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            // The new signature is indexed too, so repeats within src are dropped as well: with A
            // in dst and A, B, B in src, only one B is added.
            index.emplace(digest, (const pgp_signature_t *) item);
        }
    } catch (const std::bad_alloc &) {
        signature_list_destroy(&added);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // move the new signatures over; their contents change owner only when all items exist
    size_t moved = 0;
    for (list_item *li = list_front(added); li; li = list_next(li)) {
        // Copies just the structure, so the items in dst and added share buffers until one of the
        // two lists is dropped.
        if (!list_append(dst, li, sizeof(pgp_signature_t))) {
            // Takes back exactly the items appended so far, from the end: after two successful
            // appends and a failed third, two are removed. Their buffers still belong to added and
            // are freed once, with it.
            while (moved--) {
                list_remove(list_back(*dst));
            }
            signature_list_destroy(&added);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        moved++;
    }
    // Only the items are released here. signature_list_destroy would also free the buffers that
    // the signatures in dst now use.
    list_destroy(&added);
    return VYK_SUCCESS;
}

// Adds to dst the signatures of src that it lacks. Both must carry the same user ID, otherwise the
// certifications of one identity would end up under another.
vyk_result_t
transferable_userid_merge(pgp_transferable_userid_t *dst, const pgp_transferable_userid_t *src)
{
    if (!dst || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!userid_pkt_equal(&dst->uid, &src->uid)) {
        VYK_LOG("wrong userid merge attempt");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return merge_signatures(&dst->signatures, &src->signatures);
}

// Takes over missing signatures only: the key packet in dst stays as it is, whatever src holds for
// the same subkey. A different subkey is refused, since its bindings would not verify here.
vyk_result_t
transferable_subkey_merge(pgp_transferable_subkey_t *dst, const pgp_transferable_subkey_t *src)
{
    if (!dst || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!key_pkt_equal(&dst->subkey, &src->subkey, true)) {
        VYK_LOG("wrong subkey merge call");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = merge_signatures(&dst->signatures, &src->signatures);
    if (ret) {
        VYK_LOG("failed to merge signatures");
    }
    return ret;
}

// Merges src into res, a private copy of the destination.
static vyk_result_t
merge_into_copy(pgp_transferable_key_t *res, const pgp_transferable_key_t *src)
{
    // An error at this or a later step can leave res partly merged. That is acceptable because the
    // caller then throws the copy away. The maps below may also throw std::bad_alloc, which the
    // caller catches.
    vyk_result_t ret = merge_signatures(&res->signatures, &src->signatures);
    if (ret) {
        VYK_LOG("failed to merge signatures");
        return ret;
    }
    // Maps digests to the items of res, so each user ID of src is compared with the few that share
    // its digest and not with the whole list.
    std::unordered_multimap<uint64_t, pgp_transferable_userid_t *> uids;
    for (list_item *li = list_front(res->userids); li; li = list_next(li)) {
        pgp_transferable_userid_t *uid = (pgp_transferable_userid_t *) li;
        uids.emplace(userid_digest(&uid->uid), uid);
    }
    for (list_item *li = list_front(src->userids); li; li = list_next(li)) {
        const pgp_transferable_userid_t *uid = (const pgp_transferable_userid_t *) li;
        uint64_t                         digest = userid_digest(&uid->uid);
        pgp_transferable_userid_t *      found = NULL;
        auto                             range = uids.equal_range(digest);
        for (auto it = range.first; !found && (it != range.second); ++it) {
            if (userid_pkt_equal(&it->second->uid, &uid->uid)) {
                found = it->second;
            }
        }
        if (found) {
            if ((ret = transferable_userid_merge(found, uid))) {
                VYK_LOG("failed to merge userid");
                return ret;
            }
            continue;
        }
        // The item is appended first and filled in place, so its address is final and can be put
        // into the index. If the copy fails, the item is removed again.
        pgp_transferable_userid_t *copy = (pgp_transferable_userid_t *) list_append(
          &res->userids, NULL, sizeof(pgp_transferable_userid_t));
        if (!copy || !transferable_userid_copy(copy, uid)) {
            if (copy) {
                list_remove((list_item *) copy);
            }
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // Lets a user ID that occurs twice in src merge into this new item the second time,
        // instead of being added twice.
        uids.emplace(digest, copy);
    }
    std::unordered_multimap<uint64_t, pgp_transferable_subkey_t *> subkeys;
    for (list_item *li = list_front(res->subkeys); li; li = list_next(li)) {
        pgp_transferable_subkey_t *subkey = (pgp_transferable_subkey_t *) li;
        subkeys.emplace(key_digest(&subkey->subkey), subkey);
    }
    for (list_item *li = list_front(src->subkeys); li; li = list_next(li)) {
        const pgp_transferable_subkey_t *subkey = (const pgp_transferable_subkey_t *) li;
        uint64_t                         digest = key_digest(&subkey->subkey);
        pgp_transferable_subkey_t *      found = NULL;
        auto                             range = subkeys.equal_range(digest);
        for (auto it = range.first; !found && (it != range.second); ++it) {
            if (key_pkt_equal(&it->second->subkey, &subkey->subkey, true)) {
                found = it->second;
            }
        }
        // A known subkey only gains signatures; an unknown one is copied whole, together with its
        // bindings.
        if (found) {
            if ((ret = transferable_subkey_merge(found, subkey))) {
                VYK_LOG("failed to merge subkey");
                return ret;
            }
            continue;
        }
        // Mixing secret and public packets is only logged, and the subkey is added all the same.
        if (is_secret_key_pkt(subkey->subkey.tag) != is_secret_key_pkt(res->key.tag)) {
            VYK_LOG("warning: adding public/secret subkey to secret/public key");
        }
        pgp_transferable_subkey_t *copy = (pgp_transferable_subkey_t *) list_append(
          &res->subkeys, NULL, sizeof(pgp_transferable_subkey_t));
        if (!copy || !transferable_subkey_copy(copy, subkey, false)) {
            if (copy) {
                list_remove((list_item *) copy);
            }
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // As with user IDs, a later repeat of this subkey in src then finds the new item.
        subkeys.emplace(digest, copy);
    }
    return VYK_SUCCESS;
}

// Merges src into dst all or nothing: on an error dst keeps its old contents. On success its old
// lists are destroyed, so pointers to user IDs, subkeys or signatures taken from dst before the
// call are no longer valid. The primary key packet is always that of dst.
vyk_result_t
transferable_key_merge(pgp_transferable_key_t *dst, const pgp_transferable_key_t *src)
{
    if (!dst || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!key_pkt_equal(&dst->key, &src->key, true)) {
        VYK_LOG("wrong key merge call");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // merged into a copy that replaces dst only once everything succeeded
    pgp_transferable_key_t res = {};
    if (!transferable_key_copy(&res, dst, false)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    vyk_result_t ret;
    // Turns an allocation failure of the maps into an error code, so that no exception reaches the
    // caller and res is still destroyed below.
    try {
        ret = merge_into_copy(&res, src);
    } catch (const std::bad_alloc &) {
        VYK_LOG("allocation failed");
        ret = VYK_ERROR_OUT_OF_MEMORY;
    }
    if (ret) {
        transferable_key_destroy(&res);
        return ret;
    }
    // dst must release its old contents before it is overwritten. The plain assignment then hands
    // over the buffers of res, which is why res is not destroyed on this path.
    transferable_key_destroy(dst);
    *dst = res;
    return VYK_SUCCESS;
}

// Searches the list in order and returns the first match, or null. The result is the item inside
// key, not a copy: it must not be freed and lives as long as that item does.
pgp_transferable_userid_t *
transferable_key_has_userid(const pgp_transferable_key_t *key, const pgp_userid_pkt_t *uid)
{
    if (!key || !uid) {
        return NULL;
    }
    for (list_item *li = list_front(key->userids); li; li = list_next(li)) {
        pgp_transferable_userid_t *tuid = (pgp_transferable_userid_t *) li;
        if (userid_pkt_equal(&tuid->uid, uid)) {
            return tuid;
        }
    }
    return NULL;
}

// Works like transferable_key_has_userid, for subkeys: the result belongs to key, and null means a
// null argument or no match.
pgp_transferable_subkey_t *
transferable_key_has_subkey(const pgp_transferable_key_t *key, const pgp_key_pkt_t *subkey)
{
    if (!key || !subkey) {
        return NULL;
    }
    for (list_item *li = list_front(key->subkeys); li; li = list_next(li)) {
        pgp_transferable_subkey_t *tskey = (pgp_transferable_subkey_t *) li;
        if (key_pkt_equal(&tskey->subkey, subkey, true)) {
            return tskey;
        }
    }
    return NULL;
}

/* ---------------------------------------------------------------------------
 * Destroying
 * ------------------------------------------------------------------------- */

void
transferable_userid_destroy(pgp_transferable_userid_t *userid)
{
    // Null is accepted, so cleanup code need not check. Only the contents are released, not the
    // structure, which is usually an item of a list that frees it itself.
    if (!userid) {
        return;
    }
    free_userid_pkt(&userid->uid);
    signature_list_destroy(&userid->signatures);
    // Leaves null pointers and an empty list behind in place of freed ones.
    memset(userid, 0, sizeof(*userid));
}

void
transferable_subkey_destroy(pgp_transferable_subkey_t *subkey)
{
    if (!subkey) {
        return;
    }
    free_key_pkt(&subkey->subkey);
    signature_list_destroy(&subkey->signatures);
    // The structure is left empty but not freed; transferable_key_destroy relies on that when it
    // goes on to the next item.
    pgp_reset(subkey);
}

void
transferable_key_destroy(pgp_transferable_key_t *key)
{
    if (!key) {
        return;
    }
    // Each item's contents go first, while the items still exist and list_next can follow them;
    // list_destroy then frees the items. The reverse order would lose the only pointers to the
    // contents.
    for (list_item *li = list_front(key->userids); li; li = list_next(li)) {
        transferable_userid_destroy((pgp_transferable_userid_t *) li);
    }
    list_destroy(&key->userids);
    for (list_item *li = list_front(key->subkeys); li; li = list_next(li)) {
        transferable_subkey_destroy((pgp_transferable_subkey_t *) li);
    }
    list_destroy(&key->subkeys);
    signature_list_destroy(&key->signatures);
    free_key_pkt(&key->key);
    // An emptied key can be filled again, as transferable_key_merge does with dst right after this
    // call.
    pgp_reset(key);
}

// Releases the keys and also the raw data kept for skipped input. The sequence structure itself
// belongs to the caller and is left zeroed.
void
key_sequence_destroy(pgp_key_sequence_t *keys)
{
    if (!keys) {
        return;
    }
    for (list_item *li = list_front(keys->keys); li; li = list_next(li)) {
        transferable_key_destroy((pgp_transferable_key_t *) li);
    }
    list_destroy(&keys->keys);
    for (list_item *li = list_front(keys->skipped); li; li = list_next(li)) {
        pgp_skipped_data_t *data = (pgp_skipped_data_t *) li;
        // the bytes may hold unprotected secret keys
        pgp_forget(data->raw, data->len);
        // Freed only after being wiped, because free leaves the old contents in memory.
        free(data->raw);
    }
    list_destroy(&keys->skipped);
    memset(keys, 0, sizeof(*keys));
}

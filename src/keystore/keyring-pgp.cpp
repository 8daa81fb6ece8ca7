// The OpenPGP keyring format: transferable keys become key objects of a store, and a store is
// written back as a packet sequence.
#include <stdlib.h>
#include <string.h>
#include <utility>
#include <vector>
#include "keystore/keyring-pgp.h"
#include "key/transferable-key.h"
#include "key/key-transfer.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/framing.h"

namespace {

// A key that reads well but cannot join the store (a subkey that is another stored primary key,
// say) must not stop the load, nor be lost when the store is saved: its packets are kept as
// unreadable bytes are.
bool
keep_unadded(vyk_key_store_t *store, const pgp_transferable_key_t *tkey)
{
    VYK_LOG("key could not be added to the store: its packets are kept as they are");
    pgp_dest_t dst = {};
    if (init_mem_dest(&dst, NULL, 0)) {
        return false;
    }
    // The key is serialized into memory and the store keeps its own copy of those bytes, so the
    // buffer can be discarded whether or not this worked. False means the packets were not kept,
    // which makes read_keys abandon the load.
    bool ok = !write_pgp_key(tkey, &dst, false) &&
              vyk_key_store_add_skipped(store, (const uint8_t *) mem_dest_get_memory(&dst), dst.writeb);
    dst_close(&dst, true);
    return ok;
}

} // namespace

namespace {

// Makes the subkey's key object (taking tskey's signatures with take) and adds it; on failure
// tskey is whole again.
pgp_key_t *
add_subkey(vyk_key_store_t *store, pgp_transferable_subkey_t *tskey, pgp_key_t *primary, bool take)
{
    pgp_key_t subkey = {};
    if (!(take ? vyk_key_take_transferable_subkey(&subkey, tskey, primary) :
                 pgp_key_from_transferable_subkey(&subkey, tskey, primary))) {
        VYK_LOG("failed to create subkey");
        return NULL;
    }
    pgp_key_t *added = vyk_key_store_add_key(store, &subkey);
    if (!added) {
        VYK_LOG("Failed to add subkey to key store.");
        if (take) {
            vyk_key_give_back_subkey(&subkey, tskey);
        }
        pgp_key_free_data(&subkey);
    }
    return added;
}

// A key new to the store takes the signatures read instead of copying them, and so do its
// subkeys new to it; when the key fails after all, they are given back, so that tkey is whole
// for whoever keeps its packets. A key merged into a stored one copies them.
bool
add_transferable_key(vyk_key_store_t *store, pgp_transferable_key_t *tkey, bool may_take)
{
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    bool    take = may_take && pgp_key_material_grip(&tkey->key.material, grip) &&
                !vyk_key_store_get_key_by_grip(store, grip);
    pgp_key_t key = {};
    if (!(take ? vyk_key_take_transferable_key(&key, tkey) : pgp_key_from_transferable_key(&key, tkey))) {
        VYK_LOG("failed to create key");
        return false;
    }
    bool existed = vyk_key_store_get_key_by_grip(store, key.grip) != NULL;
    if (take && existed) {
        // the grips disagree: merge a copy instead
        bool back = vyk_key_give_back(&key, tkey);
        pgp_key_free_data(&key);
        take = false;
        if (!back || !pgp_key_from_transferable_key(&key, tkey)) {
            VYK_LOG("failed to create key");
            return false;
        }
    }
    pgp_key_t *added = vyk_key_store_add_key(store, &key);
    if (!added) {
        VYK_LOG("Failed to add key to key store.");
        if (take) {
            vyk_key_give_back(&key, tkey);
        }
        pgp_key_free_data(&key);
        return false;
    }
    // subkeys this call brings into the store, to be taken out again if the key fails
    std::vector<std::pair<pgp_key_t *, pgp_transferable_subkey_t *>> new_subkeys;
    for (list_item *li = list_front(tkey->subkeys); li; li = list_next(li)) {
        pgp_transferable_subkey_t *tskey = (pgp_transferable_subkey_t *) li;
        uint8_t                    grip[PGP_KEY_GRIP_SIZE];
        bool sub_existed = pgp_key_material_grip(&tskey->subkey.material, grip) &&
                           vyk_key_store_get_key_by_grip(store, grip);
        bool       take_sub = take && !sub_existed;
        pgp_key_t *subkey = add_subkey(store, tskey, added, take_sub);
        if (subkey && !sub_existed) {
            new_subkeys.emplace_back(subkey, take_sub ? tskey : NULL);
        }
        if (!subkey) {
            // a key the store held before stays; a new one is taken out again with its new subkeys
            if (!existed) {
                for (auto &sub : new_subkeys) {
                    if (sub.second) {
                        vyk_key_give_back_subkey(sub.first, sub.second);
                    }
                    pgp_key_free_data(sub.first);
                    vyk_key_store_remove_key(store, sub.first);
                }
                if (take) {
                    vyk_key_give_back(added, tkey);
                }
                pgp_key_free_data(added);
                vyk_key_store_remove_key(store, added);
            }
            return false;
        }
    }
    return true;
}

} // namespace

bool
vyk_key_store_add_transferable_subkey(vyk_key_store_t *store, const pgp_transferable_subkey_t *tskey, pgp_key_t *primary)
{
    return add_subkey(store, (pgp_transferable_subkey_t *) tskey, primary, false) != NULL;
}

bool
vyk_key_store_add_transferable_key(vyk_key_store_t *store, const pgp_transferable_key_t *tkey)
{
    return add_transferable_key(store, (pgp_transferable_key_t *) tkey, false);
}

namespace {

vyk_result_t
read_keys(vyk_key_store_t *store, pgp_source_t *src)
{
    int tag = stream_pkt_type(src);
    if (is_subkey_pkt(tag)) {
        pgp_transferable_subkey_t tskey = {};
        vyk_result_t              ret = process_pgp_subkey(src, &tskey);
        if (ret) {
            return ret;
        }
        ret = vyk_key_store_add_transferable_subkey(store, &tskey, NULL) ? VYK_SUCCESS : VYK_ERROR_BAD_STATE;
        transferable_subkey_destroy(&tskey);
        return ret;
    }

    pgp_key_sequence_t keys = {};
    vyk_result_t       ret = process_pgp_keys(src, &keys);
    if (ret) {
        return ret;
    }
    for (list_item *li = list_front(keys.skipped); li; li = list_next(li)) {
        const pgp_skipped_data_t *skipped = (const pgp_skipped_data_t *) li;
        if (!vyk_key_store_add_skipped(store, skipped->raw, skipped->len)) {
            key_sequence_destroy(&keys);
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    // each key read is released once it is in the store, so that the sequence and the store are
    // not both held whole
    while (list_item *li = list_front(keys.keys)) {
        pgp_transferable_key_t *tkey = (pgp_transferable_key_t *) li;
        bool                    ok = add_transferable_key(store, tkey, true) || keep_unadded(store, tkey);
        transferable_key_destroy(tkey);
        list_remove(li);
        if (!ok) {
            ret = VYK_ERROR_BAD_STATE;
            break;
        }
    }
    key_sequence_destroy(&keys);
    return ret;
}

} // namespace

vyk_result_t
vyk_key_store_pgp_read_from_src(vyk_key_store_t *store, pgp_source_t *src)
{
    if (!store || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    // the keys read are validated together once all are in
    vyk_key_store_deferred_validation deferred(store);
    vyk_result_t                      ret = read_keys(store, src);
    // Runs even when read_keys failed, because keys added before the failure stay in the store and
    // still need validating.
    deferred.finish();
    return ret;
}

bool
vyk_key_store_pgp_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    if (!store || !dst) {
        return false;
    }
    for (int pass = 0; pass < 2; pass++) {
        bool secret = pass == 1;
        for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
            const pgp_key_t *key = (const pgp_key_t *) li;
            if (!pgp_key_is_primary_key(key) || (pgp_key_is_secret(key) != secret)) {
                continue;
            }
            if (key->format != PGP_KEY_STORE_GPG) {
                VYK_LOG("incorrect format (conversions not supported): %d", (int) key->format);
                return false;
            }
            if (!pgp_key_write_packets_stream(key, dst)) {
                return false;
            }
            for (list_item *gi = list_front(key->subkey_grips); gi; gi = list_next(gi)) {
                // a grip names one key of the store; it is written only with a primary of its kind
                const pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) gi);
                if (subkey && (pgp_key_is_secret(subkey) != secret)) {
                    subkey = NULL;
                }
                if (!subkey) {
                    VYK_LOG("Missing subkey");
                    continue;
                }
                if (!pgp_key_write_packets_stream(subkey, dst)) {
                    return false;
                }
            }
        }
    }
    // what could not be read goes back as it came
    for (const auto &skipped : store->skipped) {
        dst_write(dst, skipped.data(), skipped.size());
    }
    return !dst->werr;
}

// The OpenPGP keyring format: transferable keys become key objects of a store, and a store is
// written back as a packet sequence.
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "keystore/keyring-pgp.h"
#include "key/transferable-key.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/framing.h"

namespace {

// A parsed subpacket of the hashed area, or null: only what the signer signed is taken.
const pgp_sig_subpkt_t *
hashed_subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((subpkt->type == type) && subpkt->hashed && subpkt->parsed) {
            return subpkt;
        }
    }
    return NULL;
}

bool
set_pref_list(const pgp_signature_t *sig,
              pgp_sig_subpacket_type_t type,
              bool (*set)(pgp_user_prefs_t *, const uint8_t *, size_t),
              pgp_user_prefs_t *prefs,
              const char *      errmsg)
{
    const pgp_sig_subpkt_t *subpkt = hashed_subpkt(sig, type);
    if (!subpkt) {
        return true;
    }
    if (!set(prefs, subpkt->fields.preferred.arr, subpkt->fields.preferred.len)) {
        VYK_LOG("%s", errmsg);
        return false;
    }
    return true;
}

// What one signature says about itself: trust, flags and preferences of its hashed area.
bool
fill_subsig(pgp_subsig_t *subsig)
{
    const pgp_signature_t * sig = &subsig->sig;
    const pgp_sig_subpkt_t *subpkt = hashed_subpkt(sig, PGP_SIG_SUBPKT_TRUST);
    if (subpkt) {
        subsig->trustlevel = subpkt->fields.trust.level;
        subsig->trustamount = subpkt->fields.trust.amount;
    }
    if ((subpkt = hashed_subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS))) {
        subsig->key_flags = subpkt->fields.key_flags;
    }
    // preferences are held only by signatures that state some
    pgp_user_prefs_t prefs = {};
    if (!set_pref_list(sig, PGP_SIG_SUBPKT_PREFERRED_SKA, pgp_user_prefs_set_symm_algs, &prefs,
                       "failed to alloc symm algs") ||
        !set_pref_list(sig, PGP_SIG_SUBPKT_PREFERRED_HASH, pgp_user_prefs_set_hash_algs, &prefs,
                       "failed to alloc hash algs") ||
        !set_pref_list(sig, PGP_SIG_SUBPKT_PREF_COMPRESS, pgp_user_prefs_set_z_algs, &prefs,
                       "failed to alloc z algs")) {
        pgp_free_user_prefs(&prefs);
        return false;
    }
    if ((subpkt = hashed_subpkt(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS)) && subpkt->len) {
        if (!pgp_user_prefs_set_ks_prefs(&prefs, subpkt->data, 1)) {
            VYK_LOG("failed to alloc ks prefs");
            pgp_free_user_prefs(&prefs);
            return false;
        }
    }
    if ((subpkt = hashed_subpkt(sig, PGP_SIG_SUBPKT_PREF_KEYSERV))) {
        char *ks = (char *) malloc(subpkt->fields.preferred_ks.len + 1);
        if (!ks) {
            VYK_LOG("failed to alloc key server");
            pgp_free_user_prefs(&prefs);
            return false;
        }
        memcpy(ks, subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len);
        ks[subpkt->fields.preferred_ks.len] = '\0';
        free(prefs.key_server);
        prefs.key_server = ks;
    }
    if (!pgp_user_prefs_empty(&prefs)) {
        subsig->prefs = (pgp_user_prefs_t *) malloc(sizeof(prefs));
        if (!subsig->prefs) {
            VYK_LOG("failed to alloc preferences");
            pgp_free_user_prefs(&prefs);
            return false;
        }
        *subsig->prefs = prefs;
    }
    return true;
}

// Removes the last raw packet and the last subsig, undoing a failed attachment.
void
drop_last_subsig(pgp_key_t *key)
{
    list_item *li = list_back(key->subsigs);
    if (li) {
        pgp_subsig_free_data((pgp_subsig_t *) li);
        list_remove(li);
    }
}

void
drop_last_rawpacket(pgp_key_t *key)
{
    list_item *li = list_back(key->packets);
    if (li) {
        pgp_rawpacket_free_bytes((pgp_rawpacket_t *) li);
        list_remove(li);
    }
}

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
    bool ok = !write_pgp_key(tkey, &dst, false) &&
              vyk_key_store_add_skipped(store, (const uint8_t *) mem_dest_get_memory(&dst), dst.writeb);
    dst_close(&dst, true);
    return ok;
}

} // namespace

bool
vyk_key_add_signature(pgp_key_t *key, const pgp_signature_t *sig)
{
    if (!key || !sig) {
        return false;
    }
    pgp_subsig_t *subsig = pgp_key_add_subsig(key);
    if (!subsig) {
        VYK_LOG("Failed to add subsig");
        return false;
    }
    if (!pgp_key_add_sig_rawpacket(key, sig)) {
        drop_last_subsig(key);
        return false;
    }
    size_t uids = pgp_key_get_userid_count(key);
    subsig->uid = uids ? (uint32_t)(uids - 1) : PGP_UID_NONE;
    if (!copy_signature_packet(&subsig->sig, sig) || !fill_subsig(subsig)) {
        drop_last_subsig(key);
        drop_last_rawpacket(key);
        return false;
    }
    // the integers just copied are the last bytes of the raw packet: they are not held twice
    pgp_subsig_borrow_material(subsig, (const pgp_rawpacket_t *) list_back(key->packets));
    return true;
}

bool
vyk_key_add_signatures(pgp_key_t *key, list sigs)
{
    for (list_item *li = list_front(sigs); li; li = list_next(li)) {
        if (!vyk_key_add_signature(key, (const pgp_signature_t *) li)) {
            return false;
        }
    }
    return true;
}

bool
vyk_key_add_transferable_userid(pgp_key_t *key, const pgp_transferable_userid_t *uid)
{
    if (!key || !uid) {
        return false;
    }
    if (!pgp_key_add_uid_rawpacket(key, &uid->uid)) {
        return false;
    }
    pgp_userid_t *userid = pgp_key_add_userid(key);
    if (!userid) {
        VYK_LOG("Failed to add userid");
        return false;
    }
    if (uid->uid.tag == PGP_PKT_USER_ID) {
        userid->str = (char *) malloc(uid->uid.uid_len + 1);
        if (!userid->str) {
            VYK_LOG("uid alloc failed");
            return false;
        }
        if (uid->uid.uid_len) {
            memcpy(userid->str, uid->uid.uid, uid->uid.uid_len);
        }
        userid->str[uid->uid.uid_len] = '\0';
    } else {
        userid->str = (char *) malloc(sizeof("(photo)"));
        if (!userid->str) {
            VYK_LOG("uattr alloc failed");
            return false;
        }
        memcpy(userid->str, "(photo)", sizeof("(photo)"));
    }
    if (!copy_userid_pkt(&userid->pkt, &uid->uid)) {
        VYK_LOG("failed to copy user id pkt");
        return false;
    }
    return vyk_key_add_signatures(key, uid->signatures);
}

bool
vyk_key_from_transferable_key(pgp_key_t *key, const pgp_transferable_key_t *tkey, bool material_checked)
{
    if (!key || !tkey) {
        return false;
    }
    if (!pgp_key_from_pkt(key, &tkey->key, material_checked)) {
        return false;
    }
    bool ok = vyk_key_add_signatures(key, tkey->signatures);
    for (list_item *li = list_front(tkey->userids); ok && li; li = list_next(li)) {
        ok = vyk_key_add_transferable_userid(key, (const pgp_transferable_userid_t *) li);
    }
    if (!ok) {
        pgp_key_free_data(key);
    }
    return ok;
}

bool
vyk_key_from_transferable_subkey(pgp_key_t *                      subkey,
                                 const pgp_transferable_subkey_t *tskey,
                                 pgp_key_t *                      primary,
                                 bool                             material_checked)
{
    if (!subkey || !tskey) {
        return false;
    }
    if (!pgp_key_from_pkt(subkey, &tskey->subkey, material_checked)) {
        return false;
    }
    if (!vyk_key_add_signatures(subkey, tskey->signatures)) {
        VYK_LOG("failed to add subkey signatures");
        pgp_key_free_data(subkey);
        return false;
    }
    if (primary && !pgp_key_link_subkey_grip(primary, subkey)) {
        pgp_key_free_data(subkey);
        return false;
    }
    return true;
}

bool
vyk_key_store_add_transferable_subkey(vyk_key_store_t *store, const pgp_transferable_subkey_t *tskey, pgp_key_t *primary)
{
    pgp_key_t subkey = {};
    if (!vyk_key_from_transferable_subkey(&subkey, tskey, primary)) {
        VYK_LOG("failed to create subkey");
        return false;
    }
    if (!vyk_key_store_add_key(store, &subkey)) {
        VYK_LOG("Failed to add subkey to key store.");
        pgp_key_free_data(&subkey);
        return false;
    }
    return true;
}

bool
vyk_key_store_add_transferable_key(vyk_key_store_t *store, const pgp_transferable_key_t *tkey)
{
    pgp_key_t key = {};
    if (!vyk_key_from_transferable_key(&key, tkey)) {
        VYK_LOG("failed to create key");
        return false;
    }
    bool       existed = vyk_key_store_get_key_by_grip(store, key.grip) != NULL;
    pgp_key_t *added = vyk_key_store_add_key(store, &key);
    if (!added) {
        VYK_LOG("Failed to add key to key store.");
        pgp_key_free_data(&key);
        return false;
    }
    // subkeys this call brings into the store, to be taken out again if the key fails
    std::vector<pgp_key_t *> new_subkeys;
    for (list_item *li = list_front(tkey->subkeys); li; li = list_next(li)) {
        const pgp_transferable_subkey_t *tskey = (const pgp_transferable_subkey_t *) li;
        uint8_t                          grip[PGP_KEY_GRIP_SIZE];
        bool sub_existed = vyk_key_store_get_key_grip(&tskey->subkey.material, grip) &&
                           vyk_key_store_get_key_by_grip(store, grip);
        bool ok = vyk_key_store_add_transferable_subkey(store, tskey, added);
        if (ok && !sub_existed) {
            pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, grip);
            if (subkey) {
                new_subkeys.push_back(subkey);
            }
        }
        if (!ok) {
            // a key the store held before stays; a new one is taken out again with its new subkeys
            if (!existed) {
                for (pgp_key_t *subkey : new_subkeys) {
                    pgp_key_free_data(subkey);
                    vyk_key_store_remove_key(store, subkey);
                }
                pgp_key_free_data(added);
                vyk_key_store_remove_key(store, added);
            }
            return false;
        }
    }
    return true;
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
        bool                    ok = vyk_key_store_add_transferable_key(store, tkey) || keep_unadded(store, tkey);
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
    deferred.finish();
    return ret;
}

bool
vyk_key_write_packets_stream(const pgp_key_t *key, pgp_dest_t *dst)
{
    return key && dst && pgp_key_write_packets(key, dst);
}

bool
vyk_key_to_src(const pgp_key_t *key, pgp_source_t *src)
{
    pgp_dest_t dst = {};
    if (!key || !src || init_mem_dest(&dst, NULL, 0)) {
        return false;
    }
    if (!vyk_key_write_packets_stream(key, &dst)) {
        dst_close(&dst, true);
        return false;
    }
    size_t len = dst.writeb;
    void * mem = mem_dest_own_memory(&dst);
    dst_close(&dst, true);
    if (!mem) {
        return false;
    }
    if (init_mem_src(src, mem, len, true)) {
        pgp_forget(mem, len);
        free(mem);
        return false;
    }
    return true;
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
            if (!vyk_key_write_packets_stream(key, dst)) {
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
                if (!vyk_key_write_packets_stream(subkey, dst)) {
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

// Key objects from transferable keys: attaching signatures and user IDs, building primary keys
// and subkeys, and a key's raw packets as a stream.
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "key/key-transfer.h"
#include "key/transferable-key.h"
#include "key/key-validate.h"
#include "base/logging.h"
#include "base/utils.h"
#include "packet/framing.h"
#include "key/policy.h"

namespace {


bool
set_pref_list(const pgp_signature_t *sig,
              pgp_sig_subpacket_type_t type,
              bool (*set)(pgp_user_prefs_t *, const uint8_t *, size_t),
              pgp_user_prefs_t *prefs,
              const char *      errmsg)
{
    const pgp_sig_subpkt_t *subpkt = pgp_sig_hashed_subpkt(sig, type);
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
    const pgp_sig_subpkt_t *subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_TRUST);
    if (subpkt) {
        subsig->trustlevel = subpkt->fields.trust.level;
        subsig->trustamount = subpkt->fields.trust.amount;
    }
    if ((subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS))) {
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
    if ((subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS)) && subpkt->len) {
        if (!pgp_user_prefs_set_ks_prefs(&prefs, subpkt->data, 1)) {
            VYK_LOG("failed to alloc ks prefs");
            pgp_free_user_prefs(&prefs);
            return false;
        }
    }
    if ((subpkt = pgp_sig_hashed_subpkt(sig, PGP_SIG_SUBPKT_PREF_KEYSERV))) {
        char *ks = (char *) malloc(subpkt->fields.preferred_ks.len + 1);
        if (!ks) {
            VYK_LOG("failed to alloc key server");
            pgp_free_user_prefs(&prefs);
            return false;
        }
        if (subpkt->fields.preferred_ks.len) { // an empty subpacket has no text to copy
            memcpy(ks, subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len);
        }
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
pgp_key_add_userid_certified(pgp_key_t *                    key,
                             const pgp_key_pkt_t *          seckey,
                             pgp_hash_alg_t                 hash_alg,
                             const vyk_selfsig_cert_info_t *cert,
                             pgp_key_lookup_t *              store)
{
    if (!key || !seckey || !cert || !cert->userid[0]) {
        VYK_LOG("wrong parameters");
        return false;
    }
    if (!pgp_key_is_primary_key(key)) {
        VYK_LOG("cannot add a userid to a subkey");
        return false;
    }
    char text[sizeof(cert->userid) + 1] = {};
    memcpy(text, cert->userid, sizeof(cert->userid));
    if (pgp_key_has_userid(key, text)) {
        VYK_LOG("key already has this userid");
        return false;
    }
    if (key->format == PGP_KEY_STORE_G10) {
        VYK_LOG("Unsupported key store type");
        return false;
    }
    if (pgp_key_get_version(key) != PGP_V4) {
        VYK_LOG("adding a userid to V2/V3 key is not supported");
        return false;
    }
    if (cert->primary && key->uid0_set) {
        VYK_LOG("changing the primary userid is not supported");
        return false;
    }
    pgp_transferable_userid_t uid = {};
    uid.uid.tag = PGP_PKT_USER_ID;
    uid.uid.uid_len = strlen(text);
    uid.uid.uid = (uint8_t *) malloc(uid.uid.uid_len);
    if (!uid.uid.uid) {
        VYK_LOG("allocation failed");
        return false;
    }
    memcpy(uid.uid.uid, text, uid.uid.uid_len);
    bool ok = transferable_userid_certify(&key->pkt, &uid, seckey, hash_alg, cert);
    if (!ok) {
        VYK_LOG("failed to add userid certification");
    } else {
        ok = vyk_key_add_transferable_userid(key, &uid);
    }
    // what the new certification states counts once it is checked
    if (ok && key->validated) {
        pgp_key_validate(key, store);
    }
    transferable_userid_destroy(&uid);
    return ok;
}

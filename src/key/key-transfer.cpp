// Key objects from transferable keys: attaching signatures and user IDs, building primary keys
// and subkeys, and a key's raw packets as a stream.
#include <stdlib.h>
#include <string.h>
#include <utility>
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

namespace {

// Moves sig into dst (empty), leaving sig empty: its subpacket block, hashed data and integers
// change holder. A borrowed integer is made owned first, so that the move copies nothing; false
// when memory is short for that, with nothing moved.
bool
take_signature(pgp_signature_t *dst, pgp_signature_t *sig) noexcept
{
    if (!sig->material.r.own() || !sig->material.s.own()) {
        return false;
    }
    *dst = std::move(*sig);
    sig->subpkts = NULL;
    sig->hashed_data = NULL;
    sig->hashed_len = 0;
    return true;
}

// The attachment of pgp_key_add_signature; with take the signature is moved instead of copied
// (and given back when it cannot be attached).
bool
add_signature(pgp_key_t *key, pgp_signature_t *sig, bool take)
{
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
    if (take ? !take_signature(&subsig->sig, sig) : !copy_signature_packet(&subsig->sig, sig)) {
        drop_last_subsig(key);
        drop_last_rawpacket(key);
        return false;
    }
    if (!fill_subsig(subsig)) {
        if (take) {
            take_signature(sig, &subsig->sig);
        }
        drop_last_subsig(key);
        drop_last_rawpacket(key);
        return false;
    }
    // the integers are the last bytes of the raw packet: they are not held twice
    pgp_subsig_borrow_material(subsig, (const pgp_rawpacket_t *) list_back(key->packets));
    return true;
}

// With take each signature is moved and its emptied record dropped from sigs as it goes.
bool
add_signatures(pgp_key_t *key, list sigs, bool take)
{
    for (list_item *li = list_front(sigs); li;) {
        list_item *next = list_next(li);
        if (!add_signature(key, (pgp_signature_t *) li, take)) {
            return false;
        }
        if (take) {
            list_remove(li);
        }
        li = next;
    }
    return true;
}

// With take the user ID's body is moved into the key object and its signatures are taken.
bool
add_transferable_userid(pgp_key_t *key, pgp_transferable_userid_t *uid, bool take)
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
    if (take) {
        userid->pkt = uid->uid;
        uid->uid.uid = NULL;
        uid->uid.uid_len = 0;
    }
    const pgp_userid_pkt_t &pkt = take ? userid->pkt : uid->uid;
    if (pkt.tag == PGP_PKT_USER_ID) {
        userid->str = (char *) malloc(pkt.uid_len + 1);
        if (!userid->str) {
            VYK_LOG("uid alloc failed");
            return false;
        }
        if (pkt.uid_len) {
            memcpy(userid->str, pkt.uid, pkt.uid_len);
        }
        userid->str[pkt.uid_len] = '\0';
    } else {
        userid->str = (char *) malloc(sizeof("(photo)"));
        if (!userid->str) {
            VYK_LOG("uattr alloc failed");
            return false;
        }
        memcpy(userid->str, "(photo)", sizeof("(photo)"));
    }
    if (!take && !copy_userid_pkt(&userid->pkt, &uid->uid)) {
        VYK_LOG("failed to copy user id pkt");
        return false;
    }
    return add_signatures(key, uid->signatures, take);
}

// Where a conversion that takes found what it took: the signature list of each subsig (those
// before all user IDs first, then each user ID's), and the user IDs whose bodies it took.
struct taken_from {
    std::vector<list *> sigs;
    list                userids;
};

// Moves back what key took, in the order it was attached: a subsig of user ID index u came
// from sigs[u + 1], one before all user IDs from sigs[0], and goes back ahead of what was not
// taken; the user ID bodies go back in order. False when memory is short for that (what is
// not given back is then lost).
bool
give_back(pgp_key_t *key, const taken_from &from)
{
    std::vector<list_item *> rest;
    for (list *sigs : from.sigs) {
        rest.push_back(list_front(*sigs));
    }
    bool ok = true;
    for (list_item *si = list_front(key->subsigs); si; si = list_next(si)) {
        pgp_subsig_t *subsig = (pgp_subsig_t *) si;
        size_t        idx = subsig->uid == PGP_UID_NONE ? 0 : (size_t) subsig->uid + 1;
        if (idx >= from.sigs.size()) {
            ok = false;
            continue;
        }
        pgp_signature_t empty = {};
        list_item *     item = rest[idx] ? list_insert_before(rest[idx], &empty, sizeof(empty)) :
                                      list_append(from.sigs[idx], &empty, sizeof(empty));
        ok = item && take_signature((pgp_signature_t *) item, &subsig->sig) && ok;
    }
    list_item *ti = list_front(from.userids);
    for (list_item *ui = list_front(key->uids); ui && ti; ui = list_next(ui), ti = list_next(ti)) {
        pgp_userid_t *userid = (pgp_userid_t *) ui;
        ((pgp_transferable_userid_t *) ti)->uid = userid->pkt;
        userid->pkt.uid = NULL;
        userid->pkt.uid_len = 0;
    }
    return ok;
}

taken_from
taken_from_key(pgp_transferable_key_t *tkey)
{
    taken_from from = {{&tkey->signatures}, tkey->userids};
    for (list_item *li = list_front(tkey->userids); li; li = list_next(li)) {
        from.sigs.push_back(&((pgp_transferable_userid_t *) li)->signatures);
    }
    return from;
}

taken_from
taken_from_subkey(pgp_transferable_subkey_t *tskey)
{
    return {{&tskey->signatures}, NULL};
}

bool
from_transferable_key(pgp_key_t *key, pgp_transferable_key_t *tkey, bool material_checked, bool take)
{
    if (!key || !tkey) {
        return false;
    }
    if (!pgp_key_from_pkt(key, &tkey->key, material_checked)) {
        return false;
    }
    bool ok = add_signatures(key, tkey->signatures, take);
    for (list_item *li = list_front(tkey->userids); ok && li; li = list_next(li)) {
        ok = add_transferable_userid(key, (pgp_transferable_userid_t *) li, take);
    }
    if (!ok) {
        if (take) {
            give_back(key, taken_from_key(tkey));
        }
        pgp_key_free_data(key);
    }
    return ok;
}

bool
from_transferable_subkey(pgp_key_t *                subkey,
                         pgp_transferable_subkey_t *tskey,
                         pgp_key_t *                primary,
                         bool                       material_checked,
                         bool                       take)
{
    if (!subkey || !tskey) {
        return false;
    }
    if (!pgp_key_from_pkt(subkey, &tskey->subkey, material_checked)) {
        return false;
    }
    if (!add_signatures(subkey, tskey->signatures, take)) {
        VYK_LOG("failed to add subkey signatures");
        if (take) {
            give_back(subkey, taken_from_subkey(tskey));
        }
        pgp_key_free_data(subkey);
        return false;
    }
    if (primary && !pgp_key_link_subkey_grip(primary, subkey)) {
        if (take) {
            give_back(subkey, taken_from_subkey(tskey));
        }
        pgp_key_free_data(subkey);
        return false;
    }
    return true;
}

} // namespace

bool
pgp_key_add_signature(pgp_key_t *key, const pgp_signature_t *sig)
{
    if (!key || !sig) {
        return false;
    }
    return add_signature(key, (pgp_signature_t *) sig, false);
}

bool
pgp_key_add_signatures(pgp_key_t *key, list sigs)
{
    return add_signatures(key, sigs, false);
}

bool
pgp_key_add_transferable_userid(pgp_key_t *key, const pgp_transferable_userid_t *uid)
{
    return add_transferable_userid(key, (pgp_transferable_userid_t *) uid, false);
}

bool
pgp_key_from_transferable_key(pgp_key_t *key, const pgp_transferable_key_t *tkey, bool material_checked)
{
    return from_transferable_key(key, (pgp_transferable_key_t *) tkey, material_checked, false);
}

bool
pgp_key_from_transferable_subkey(pgp_key_t *                      subkey,
                                 const pgp_transferable_subkey_t *tskey,
                                 pgp_key_t *                      primary,
                                 bool                             material_checked)
{
    return from_transferable_subkey(subkey, (pgp_transferable_subkey_t *) tskey, primary, material_checked, false);
}

bool
vyk_key_take_transferable_key(pgp_key_t *key, pgp_transferable_key_t *tkey, bool material_checked)
{
    return from_transferable_key(key, tkey, material_checked, true);
}

bool
vyk_key_take_transferable_subkey(pgp_key_t *                subkey,
                                 pgp_transferable_subkey_t *tskey,
                                 pgp_key_t *                primary,
                                 bool                       material_checked)
{
    return from_transferable_subkey(subkey, tskey, primary, material_checked, true);
}

bool
vyk_key_give_back(pgp_key_t *key, pgp_transferable_key_t *tkey)
{
    return key && tkey && give_back(key, taken_from_key(tkey));
}

bool
vyk_key_give_back_subkey(pgp_key_t *subkey, pgp_transferable_subkey_t *tskey)
{
    return subkey && tskey && give_back(subkey, taken_from_subkey(tskey));
}

bool
pgp_key_write_packets_stream(const pgp_key_t *key, pgp_dest_t *dst)
{
    return key && dst && pgp_key_write_packets(key, dst);
}

bool
pgp_key_to_src(const pgp_key_t *key, pgp_source_t *src)
{
    pgp_dest_t dst = {};
    if (!key || !src || init_mem_dest(&dst, NULL, 0)) {
        return false;
    }
    if (!pgp_key_write_packets_stream(key, &dst)) {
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
        ok = pgp_key_add_transferable_userid(key, &uid);
    }
    // what the new certification states counts once it is checked
    if (ok && key->validated) {
        pgp_key_validate(key, store);
    }
    transferable_userid_destroy(&uid);
    return ok;
}

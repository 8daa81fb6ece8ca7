/*
 * Holds the life cycle of a key record and the lists hanging from it: user IDs, signatures,
 * revocations, subkey grips and raw packets. A key is built from a parsed packet, copied or handed
 * over, and finally released. The parsed fields answer queries, while the raw packets are the
 * bytes that get written out, so both have to describe the same key. Signature integers may point
 * into those raw packets, which fixes the order of release. Primary keys and subkeys refer to each
 * other by grip, and a key store turns a grip back into a key.
 */
#include <time.h>
#include "base/clock.h"
#include "key/pgp-key.h"

#include <stdlib.h>
#include <string.h>
#include <utility>
#include "crypto/key-material.h"
#include "crypto/dsa.h"
#include "crypto/ecdsa.h"
#include "crypto/hash.h"
#include "base/logging.h"
#include "base/utils.h"

const pgp_key_pkt_t *
pgp_key_get_pkt(const pgp_key_t *key)
{
    return &key->pkt;
}

const pgp_key_material_t *
pgp_key_get_material(const pgp_key_t *key)
{
    return &key->pkt.material;
}

pgp_pubkey_alg_t
pgp_key_get_alg(const pgp_key_t *key)
{
    return key->pkt.alg;
}

// Zero means that the key is not DSA, so material.dsa is read only when it applies.
size_t
pgp_key_get_dsa_qbits(const pgp_key_t *key)
{
    if (pgp_key_get_alg(key) != PGP_PKA_DSA) {
        return 0;
    }
    return dsa_qbits(&key->pkt.material.dsa);
}

size_t
pgp_key_get_bits(const pgp_key_t *key)
{
    return key_bitlength(pgp_key_get_material(key));
}

// The curve is read only for the elliptic curve algorithms; anything else gives PGP_CURVE_UNKNOWN.
pgp_curve_t
pgp_key_get_curve(const pgp_key_t *key)
{
    switch (pgp_key_get_alg(key)) {
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        return key->pkt.material.ec.curve;
    default:
        return PGP_CURVE_UNKNOWN;
    }
}

pgp_version_t
pgp_key_get_version(const pgp_key_t *key)
{
    return key->pkt.version;
}

// The tag records both whether the key is public or secret and whether it is a primary key or a
// subkey; the predicates below all read it.
pgp_pkt_type_t
pgp_key_get_type(const pgp_key_t *key)
{
    return key->pkt.tag;
}

bool
pgp_key_is_public(const pgp_key_t *key)
{
    return is_public_key_pkt(key->pkt.tag);
}

bool
pgp_key_is_secret(const pgp_key_t *key)
{
    return is_secret_key_pkt(key->pkt.tag);
}

bool
pgp_key_is_stub(const pgp_key_t *key)
{
    return key_pkt_is_stub(&key->pkt);
}

bool
pgp_key_is_primary_key(const pgp_key_t *key)
{
    return is_primary_key_pkt(key->pkt.tag);
}

bool
pgp_key_is_subkey(const pgp_key_t *key)
{
    return is_subkey_pkt(key->pkt.tag);
}

// True while the plain secret numbers are absent from memory. It says nothing about a password: an
// unprotected key whose numbers have been forgotten counts as encrypted too.
bool
pgp_key_is_encrypted(const pgp_key_t *key)
{
    return pgp_key_is_secret(key) && !key->pkt.material.secret;
}

// pgp_key_from_pkt sets these to everything the algorithm can do; they are a plain field that may
// be changed later.
uint8_t
pgp_key_get_flags(const pgp_key_t *key)
{
    return key->key_flags;
}

bool
pgp_key_can_sign(const pgp_key_t *key)
{
    return key->key_flags & PGP_KF_SIGN;
}

bool
pgp_key_can_certify(const pgp_key_t *key)
{
    return key->key_flags & PGP_KF_CERTIFY;
}

bool
pgp_key_can_encrypt(const pgp_key_t *key)
{
    return key->key_flags & PGP_KF_ENCRYPT;
}

uint32_t
pgp_key_get_creation(const pgp_key_t *key)
{
    return key->pkt.creation_time;
}

// A period in seconds, not a date. Keys older than version 4 store days in the packet itself, so
// 30 days give 2592000; newer ones use the expiration field.
uint32_t
pgp_key_get_expiration(const pgp_key_t *key)
{
    if (key->pkt.version < PGP_V4) {
        // 65535 days do not fit in 32 bits of seconds: such a period is held as the longest one.
        uint64_t secs = (uint64_t) key->pkt.v3_days * 86400U;
        // The product is formed in 64 bits so it cannot wrap. 49710 days give 4294944000 and still
        // fit, while 49711 give 4295030400 and are capped.
        return secs > UINT32_MAX ? UINT32_MAX : (uint32_t) secs;
    }
    return key->expiration;
}

const uint8_t *
pgp_key_get_keyid(const pgp_key_t *key)
{
    return key->keyid;
}

const pgp_fingerprint_t *
pgp_key_get_fp(const pgp_key_t *key)
{
    return &key->fingerprint;
}

const uint8_t *
pgp_key_get_grip(const pgp_key_t *key)
{
    return key->grip;
}

// NULL until pgp_key_set_primary_grip has been called.
const uint8_t *
pgp_key_get_primary_grip(const pgp_key_t *key)
{
    return key->primary_grip;
}

// Life cycle

namespace {

// Frees what the record owns but not the record, which is a list item and goes with list_destroy.
void
free_userid(pgp_userid_t *uid)
{
    free_userid_pkt(&uid->pkt);
    free(uid->str);
    uid->str = NULL;
}

void
free_revoke(pgp_revoke_t *revoke)
{
    free(revoke->reason);
    revoke->reason = NULL;
}

// NULL comes back both for a NULL string and for a failed allocation, so a caller for whom NULL is
// legal has to test the source first.
char *
dup_str(const char *str)
{
    if (!str) {
        return NULL;
    }
    size_t len = strlen(str);
    char * res = (char *) malloc(len + 1);
    if (res) {
        memcpy(res, str, len + 1);
    }
    return res;
}

// An empty source succeeds with NULL and zero. On failure the outputs are NULL and zero as well,
// so they can be passed to free in every case.
bool
dup_bytes(uint8_t **dst, size_t *dst_len, const uint8_t *src, size_t len)
{
    *dst = NULL;
    *dst_len = 0;
    if (!len) {
        return true;
    }
    *dst = (uint8_t *) malloc(len);
    if (!*dst) {
        return false;
    }
    memcpy(*dst, src, len);
    *dst_len = len;
    return true;
}

} // namespace

// The record starts zeroed, which the rest of the code treats as an empty key. Release it with
// pgp_key_free.
pgp_key_t *
pgp_key_new(void)
{
    return (pgp_key_t *) calloc(1, sizeof(pgp_key_t));
}

// Releases everything the key owns but not the record itself, so it suits keys embedded in other
// objects or on the stack. The closing reset leaves an empty key that can be filled again.
void
pgp_key_free_data(pgp_key_t *key)
{
    if (!key) {
        return;
    }
    for (list_item *li = list_front(key->uids); li; li = list_next(li)) {
        free_userid((pgp_userid_t *) li);
    }
    list_destroy(&key->uids);
    // subsigs first: their integers may borrow the bytes of the raw packets
    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        pgp_subsig_free_data((pgp_subsig_t *) li);
    }
    list_destroy(&key->subsigs);
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        pgp_rawpacket_free_bytes((pgp_rawpacket_t *) li);
    }
    list_destroy(&key->packets);
    for (list_item *li = list_front(key->revokes); li; li = list_next(li)) {
        free_revoke((pgp_revoke_t *) li);
    }
    list_destroy(&key->revokes);
    // The key's own revocation is stored inside the record, not in the revokes list, so its reason
    // is freed separately.
    free_revoke(&key->revocation);
    free(key->primary_grip);
    list_destroy(&key->subkey_grips);
    pubkey_cache_free(key->pub_cache);
    seckey_cache_free(key->sec_cache);
    free_key_pkt(&key->pkt);
    pgp_reset(key);
}

void
pgp_key_free(pgp_key_t *key)
{
    if (!key) {
        return;
    }
    pgp_key_free_data(key);
    free(key);
}

// Gives the uses an algorithm allows in principle, as a mask of key flags. Unknown algorithms and
// the combined Elgamal type allow none.
uint8_t
pgp_pk_alg_capabilities(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_SM2:
        return PGP_KF_CERTIFY | PGP_KF_SIGN | PGP_KF_ENCRYPT | PGP_KF_AUTH;
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ECDH:
        return PGP_KF_ENCRYPT;
    case PGP_PKA_RSA_SIGN_ONLY:
        return PGP_KF_SIGN;
    case PGP_PKA_DSA:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
        return PGP_KF_CERTIFY | PGP_KF_SIGN | PGP_KF_AUTH;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        return PGP_KF_NONE;
    default:
        VYK_LOG("unknown pk alg: %d\n", (int) alg);
        return PGP_KF_NONE;
    }
}

// Fills key from a copy of pkt; the caller keeps pkt. Anything key held before is reset without
// being freed, so it must be empty or already released. On failure key is left empty.
// material_checked tells that already parsed secret numbers have been validated, which skips doing
// it again.
bool
pgp_key_from_pkt(pgp_key_t *key, const pgp_key_pkt_t *pkt, bool material_checked)
{
    if (!key || !pkt) {
        return false;
    }
    pgp_reset(key);
    pgp_key_pkt_t keypkt = {};
    if (!copy_key_pkt(&keypkt, pkt, false)) {
        VYK_LOG("failed to copy key packet");
        return false;
    }

    // An unprotected secret key is held unlocked, once its numbers are known to fit its public
    // part: parsing them checks that, numbers given already parsed are checked here.
    if (is_secret_key_pkt(keypkt.tag) && (keypkt.sec_protection.s2k.usage == PGP_S2KU_NONE)) {
        if (!keypkt.material.secret) {
            if (decrypt_secret_key(&keypkt, NULL)) {
                VYK_LOG("failed to setup key fields");
                free_key_pkt(&keypkt);
                return false;
            }
        } else if (!material_checked && validate_pgp_key_material(&keypkt.material, NULL)) {
            // Bad numbers do not fail the call: the key is still loaded, with its secret
            // forgotten, so its public part stays usable.
            VYK_LOG("secret key does not fit its public key: kept locked");
            forget_secret_key_fields(&keypkt.material);
        }
    }

    if (pgp_keyid(key->keyid, PGP_KEY_ID_SIZE, &keypkt) || pgp_fingerprint(&key->fingerprint, &keypkt) ||
        !pgp_key_material_grip(&keypkt.material, key->grip)) {
        VYK_LOG("failed to setup key fields");
        free_key_pkt(&keypkt);
        // An ID or fingerprint may already have been written, so the record is cleared again.
        pgp_reset(key);
        return false;
    }
    key->pkt = std::move(keypkt); // the local keeps no share: its raw buffers went along
    if (!pgp_key_add_key_rawpacket(key, &key->pkt)) {
        // The packet belongs to key by now, so releasing the key also releases it; keypkt must not
        // be freed here.
        pgp_key_free_data(key);
        return false;
    }
    key->format = PGP_KEY_STORE_GPG;
    key->key_flags = pgp_pk_alg_capabilities(pgp_key_get_alg(key));
    // without a cache signature checks load the key each time
    key->pub_cache = pubkey_cache_new();
    return true;
}

// Builds an independent copy in dst, whose earlier contents are reset without being freed. With
// pubonly the secret part is left out. The private key cache is not copied, and the public one is
// created anew. On failure dst is left empty.
vyk_result_t
pgp_key_copy(pgp_key_t *dst, const pgp_key_t *src, bool pubonly)
{
    if (!dst || !src) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(dst);
    // A G10 key must have exactly one packet and cannot be reduced to its public part here, so
    // both cases are refused before anything is copied.
    if (src->format == PGP_KEY_STORE_G10) {
        if (pubonly) {
            VYK_LOG("attempt to copy public part from g10 key");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (pgp_key_get_rawpacket_count(src) != 1) {
            VYK_LOG("wrong g10 key packets");
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    if (!copy_key_pkt(&dst->pkt, &src->pkt, pubonly)) {
        VYK_LOG("failed to copy key pkt");
        pgp_reset(dst);
        return VYK_ERROR_GENERIC;
    }

    // The failures that jump to fail are mainly allocation failures; a branch with another cause
    // sets its own code first.
    vyk_result_t ret = VYK_ERROR_OUT_OF_MEMORY;
    for (list_item *li = list_front(src->uids); li; li = list_next(li)) {
        const pgp_userid_t *suid = (const pgp_userid_t *) li;
        pgp_userid_t *      duid = pgp_key_add_userid(dst);
        if (!duid) {
            goto fail;
        }
        if (!copy_userid_pkt(&duid->pkt, &suid->pkt) || !(duid->str = dup_str(suid->str))) {
            goto fail;
        }
    }
    for (list_item *li = list_front(src->subsigs); li; li = list_next(li)) {
        const pgp_subsig_t *ssig = (const pgp_subsig_t *) li;
        pgp_subsig_t *      dsig = pgp_key_add_subsig(dst);
        if (!dsig) {
            goto fail;
        }
        // The uid numbers can be taken over unchanged because the user IDs were copied in the same
        // order.
        dsig->uid = ssig->uid;
        dsig->trustlevel = ssig->trustlevel;
        dsig->trustamount = ssig->trustamount;
        dsig->key_flags = ssig->key_flags;
        if (!copy_signature_packet(&dsig->sig, &ssig->sig)) {
            goto fail;
        }
        if (ssig->prefs) {
            dsig->prefs = (pgp_user_prefs_t *) calloc(1, sizeof(pgp_user_prefs_t));
            if (!dsig->prefs || !pgp_user_prefs_copy(dsig->prefs, ssig->prefs)) {
                goto fail;
            }
        }
    }
    for (list_item *li = list_front(src->revokes); li; li = list_next(li)) {
        const pgp_revoke_t *srev = (const pgp_revoke_t *) li;
        pgp_revoke_t *      drev = pgp_key_add_revoke(dst);
        if (!drev) {
            goto fail;
        }
        drev->uid = srev->uid;
        drev->code = srev->code;
        // The source is tested first, since a revocation without a reason is normal and must not
        // look like a failed copy.
        if (srev->reason && !(drev->reason = dup_str(srev->reason))) {
            goto fail;
        }
    }
    for (list_item *li = list_front(src->subkey_grips); li; li = list_next(li)) {
        if (!pgp_key_add_subkey_grip(dst, (const uint8_t *) li)) {
            goto fail;
        }
    }
    if (src->primary_grip && !pgp_key_set_primary_grip(dst, src->primary_grip)) {
        goto fail;
    }
    dst->expiration = src->expiration;
    dst->key_flags = src->key_flags;
    memcpy(dst->keyid, src->keyid, sizeof(dst->keyid));
    dst->fingerprint = src->fingerprint;
    memcpy(dst->grip, src->grip, sizeof(dst->grip));
    dst->uid0 = src->uid0;
    dst->uid0_set = src->uid0_set;
    dst->revoked = src->revoked;
    dst->revocation.uid = src->revocation.uid;
    dst->revocation.code = src->revocation.code;
    if (src->revocation.reason && !(dst->revocation.reason = dup_str(src->revocation.reason))) {
        goto fail;
    }
    dst->format = src->format;
    dst->valid = src->valid;
    dst->validated = src->validated;
    dst->pub_cache = pubkey_cache_new();

    for (list_item *li = list_front(src->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        // The first raw packet is the key packet and may contain the secret part. For a public
        // copy it is therefore written afresh from dst->pkt, and only the packets after it are
        // copied byte for byte.
        if (pubonly && (li == list_front(src->packets))) {
            if (!pgp_key_add_key_rawpacket(dst, &dst->pkt)) {
                ret = VYK_ERROR_GENERIC;
                goto fail;
            }
            continue;
        }
        if (!pgp_key_add_rawpacket(dst, pkt->raw, pkt->length, pkt->tag)) {
            goto fail;
        }
    }
    // the copied integers give way to views of the copied packets, as they do in the source
    {
        // The block ends the scope of pi before the fail label, as C++ does not let the earlier
        // goto statements jump over an initialised variable.
        list_item *pi = list_front(dst->packets);
        // Pairs the signatures with the signature packets in order. With packets key, user ID,
        // signature, user ID, signature, the first signature takes the third packet and the second
        // takes the fifth.
        for (list_item *li = list_front(dst->subsigs); li; li = list_next(li)) {
            while (pi && (((pgp_rawpacket_t *) pi)->tag != PGP_PKT_SIGNATURE)) {
                pi = list_next(pi);
            }
            if (!pi) {
                break;
            }
            // The result can be ignored: where the bytes do not match, the signature keeps the
            // integers it already owns.
            pgp_subsig_borrow_material((pgp_subsig_t *) li, (pgp_rawpacket_t *) pi);
            pi = list_next(pi);
        }
    }
    return VYK_SUCCESS;
fail:
    // Everything allocated so far hangs from dst, so one call releases a copy abandoned at any
    // point.
    pgp_key_free_data(dst);
    return ret;
}

// Moves all contents from src to dst without duplicating packets or integers. src stays behind as
// a short record with its IDs, grips, flags, dates and validity but without packets, user IDs,
// signatures or subkey grips. dst is overwritten without being freed, so it must be empty. False
// means that neither key was changed.
bool
pgp_key_hand_over(pgp_key_t *dst, pgp_key_t *src)
{
    if (!dst || !src || (dst == src)) {
        return false;
    }
    // The one allocation comes before anything moves, which is why a failure can leave both keys
    // as they were.
    uint8_t *primary_grip = NULL;
    if (src->primary_grip) {
        if (!(primary_grip = (uint8_t *) malloc(PGP_KEY_GRIP_SIZE))) {
            VYK_LOG("allocation failed");
            return false;
        }
        memcpy(primary_grip, src->primary_grip, PGP_KEY_GRIP_SIZE);
    }
    pgp_reset(dst);
    // Owned blocks change holder as they are: integers, raw packets and the views into them
    // (signature integers, the key body) live on the heap, not in the record itself.
    memcpy((void *) dst, (const void *) src, sizeof(*dst));
    // src is cleared without freeing, because its blocks now belong to dst; running a normal
    // release here would destroy them.
    memset((void *) src, 0, sizeof(*src));
    new (src) pgp_key_t();
    src->pkt.tag = dst->pkt.tag;
    src->pkt.version = dst->pkt.version;
    src->pkt.creation_time = dst->pkt.creation_time;
    src->pkt.alg = dst->pkt.alg;
    src->pkt.v3_days = dst->pkt.v3_days;
    src->pkt.material.alg = dst->pkt.material.alg;
    // src gets the duplicate, since the original block went to dst and may have only one owner.
    src->primary_grip = primary_grip;
    src->expiration = dst->expiration;
    src->key_flags = dst->key_flags;
    memcpy(src->keyid, dst->keyid, sizeof(src->keyid));
    src->fingerprint = dst->fingerprint;
    memcpy(src->grip, dst->grip, sizeof(src->grip));
    src->revoked = dst->revoked;
    src->format = dst->format;
    src->valid = dst->valid;
    src->validated = dst->validated;
    return true;
}

// User IDs, revocations, signatures

size_t
pgp_key_get_userid_count(const pgp_key_t *key)
{
    return list_length(key->uids);
}

pgp_userid_t *
pgp_key_get_userid(const pgp_key_t *key, size_t idx)
{
    return (pgp_userid_t *) list_at(key->uids, idx);
}

// Appends an empty record for the caller to fill in place. NULL means that the list could not
// grow.
pgp_userid_t *
pgp_key_add_userid(pgp_key_t *key)
{
    pgp_userid_t uid = {};
    return (pgp_userid_t *) list_append(&key->uids, &uid, sizeof(uid));
}

// An exact, case-sensitive comparison of the whole string. Records without a string are passed
// over.
bool
pgp_key_has_userid(const pgp_key_t *key, const char *uid)
{
    if (!key || !uid) {
        return false;
    }
    for (list_item *li = list_front(key->uids); li; li = list_next(li)) {
        const pgp_userid_t *userid = (const pgp_userid_t *) li;
        if (userid->str && !strcmp(userid->str, uid)) {
            return true;
        }
    }
    return false;
}

// Finds the first revocation recorded for this user ID; NULL means there is none.
pgp_revoke_t *
pgp_key_get_userid_revoke(const pgp_key_t *key, size_t uid)
{
    for (list_item *li = list_front(key->revokes); li; li = list_next(li)) {
        pgp_revoke_t *revoke = (pgp_revoke_t *) li;
        if (revoke->uid == uid) {
            return revoke;
        }
    }
    return NULL;
}

pgp_revoke_t *
pgp_key_add_revoke(pgp_key_t *key)
{
    pgp_revoke_t revoke = {};
    return (pgp_revoke_t *) list_append(&key->revokes, &revoke, sizeof(revoke));
}

size_t
pgp_key_get_revoke_count(const pgp_key_t *key)
{
    return list_length(key->revokes);
}

pgp_revoke_t *
pgp_key_get_revoke(const pgp_key_t *key, size_t idx)
{
    return (pgp_revoke_t *) list_at(key->revokes, idx);
}

pgp_subsig_t *
pgp_key_add_subsig(pgp_key_t *key)
{
    pgp_subsig_t subsig = {};
    return (pgp_subsig_t *) list_append(&key->subsigs, &subsig, sizeof(subsig));
}

size_t
pgp_key_get_subsig_count(const pgp_key_t *key)
{
    return list_length(key->subsigs);
}

pgp_subsig_t *
pgp_key_get_subsig(const pgp_key_t *key, size_t idx)
{
    return (pgp_subsig_t *) list_at(key->subsigs, idx);
}

// Releases the contents and resets the record, but leaves the record in its list.
void
pgp_subsig_free_data(pgp_subsig_t *subsig)
{
    if (!subsig) {
        return;
    }
    free_signature(&subsig->sig);
    // The preferences are a separate heap block with arrays of its own, so the arrays go first and
    // the block after them.
    if (subsig->prefs) {
        pgp_free_user_prefs(subsig->prefs);
        free(subsig->prefs);
    }
    pgp_reset(subsig);
}

// Replaces the signature's own integers with views into the raw packet, which saves holding them
// twice. The packet's bytes must then outlive the signature or be replaced only after
// pgp_key_own_subsig_material. False leaves the signature as it was.
bool
pgp_subsig_borrow_material(pgp_subsig_t *subsig, const pgp_rawpacket_t *packet)
{
    if (!subsig || !packet || (packet->tag != PGP_PKT_SIGNATURE) || !packet->raw) {
        return false;
    }
    // The packet ends with the integers as written: r (when the algorithm has it), the 16-bit
    // bit count of s, then s. Only byte-equal values are taken, whatever way they were written.
    pgp_signature_material_t &      m = subsig->sig.material;
    const pgp_signature_material_t &cm = m; // read without making borrowed values owned
    size_t                          slen = m.s.len();
    size_t                          rlen = m.r.len();
    // Checked before the pointers are formed, so they cannot land ahead of the packet. With r and
    // s of 32 bytes each, 32 + 2 + 32 = 66 bytes are required.
    if (!slen || (packet->length < slen + (rlen ? rlen + 2 : 0))) {
        return false;
    }
    const uint8_t *s = packet->raw + packet->length - slen;
    // Steps back over the bit count of s as well: with 32-byte values s starts 32 bytes before the
    // end and r starts 66 before it.
    const uint8_t *r = rlen ? s - 2 - rlen : NULL;
    if (memcmp(s, cm.s.data(), slen) || (rlen && memcmp(r, cm.r.data(), rlen))) {
        return false;
    }
    // Both values have been compared by now, so the signature never borrows one of them from a
    // packet that does not match the other.
    if (rlen) {
        m.r.borrow(r, rlen);
    }
    m.s.borrow(s, slen);
    return true;
}

// Turns borrowed signature integers back into owned ones, for use before the raw packets they
// point into are changed or released. If it returns false, some signatures may still be borrowing,
// so the packets have to stay.
bool
pgp_key_own_subsig_material(pgp_key_t *key)
{
    for (list_item *li = list_front(key->subsigs); li; li = list_next(li)) {
        pgp_signature_material_t &m = ((pgp_subsig_t *) li)->sig.material;
        if (!m.r.own() || !m.s.own()) {
            return false;
        }
    }
    return true;
}

// Raw packets

size_t
pgp_key_get_rawpacket_count(const pgp_key_t *key)
{
    return list_length(key->packets);
}

pgp_rawpacket_t *
pgp_key_get_rawpacket(const pgp_key_t *key, size_t idx)
{
    return (pgp_rawpacket_t *) list_at(key->packets, idx);
}

pgp_rawpacket_t *
pgp_key_add_rawpacket(pgp_key_t *key, const void *data, size_t len, pgp_pkt_type_t tag)
{
    // Refuses a length without data, and a length so large that adding the record size would wrap
    // and allocate too little.
    if ((len && !data) || (len > SIZE_MAX - sizeof(pgp_rawpacket_t))) {
        return NULL;
    }
    // one allocation: the bytes follow the record in its list item
    pgp_rawpacket_t *res =
      (pgp_rawpacket_t *) list_append(&key->packets, NULL, sizeof(pgp_rawpacket_t) + len);
    if (!res) {
        VYK_LOG("alloc failed");
        return NULL;
    }
    res->tag = tag;
    if (len) {
        // The bytes start right behind the record. pgp_rawpacket_free_bytes recognises them by
        // this address, so the layout must not change in one place alone.
        res->raw = (uint8_t *) (res + 1);
        res->length = len;
        memcpy(res->raw, data, len);
    }
    return res;
}

// Wipes and releases the bytes but keeps the record in its list, ready to receive others.
void
pgp_rawpacket_free_bytes(pgp_rawpacket_t *packet)
{
    if (!packet) {
        return;
    }
    // a secret key packet may be stored plain
    if (packet->raw) {
        pgp_forget(packet->raw, packet->length);
        // Only a block allocated separately, as replace_rawpacket does, may be passed to free.
        // Bytes placed behind the record are part of the list item and go with it.
        if (packet->raw != (uint8_t *) (packet + 1)) {
            free(packet->raw);
        }
    }
    packet->raw = NULL;
    packet->length = 0;
}

namespace {

// Serialises a packet with write into memory and appends it as a raw packet of tag.
template <typename W>
bool
add_written_rawpacket(pgp_key_t *key, pgp_pkt_type_t tag, W write)
{
    pgp_dest_t dst = {};
    if (init_mem_dest(&dst, NULL, 0)) {
        VYK_LOG("Failed to add packet");
        return false;
    }
    // The checks run left to right, so a packet is appended only after it was written in full
    // without a destination error.
    bool ok = write(&dst) && !dst.werr &&
              pgp_key_add_rawpacket(key, mem_dest_get_memory(&dst), dst.writeb, tag);
    // Closed after the append, which has made its own copy of the bytes.
    dst_close(&dst, true);
    if (!ok) {
        VYK_LOG("Failed to add packet");
    }
    return ok;
}

} // namespace

// The tag comes from the packet, so primary keys, subkeys, public and secret keys all pass through
// here.
bool
pgp_key_add_key_rawpacket(pgp_key_t *key, pgp_key_pkt_t *pkt)
{
    return add_written_rawpacket(key, pkt->tag, [pkt](pgp_dest_t *dst) { return stream_write_key(pkt, dst); });
}

bool
pgp_key_add_sig_rawpacket(pgp_key_t *key, const pgp_signature_t *pkt)
{
    return add_written_rawpacket(
      key, PGP_PKT_SIGNATURE, [pkt](pgp_dest_t *dst) { return stream_write_signature(pkt, dst); });
}

bool
pgp_key_add_uid_rawpacket(pgp_key_t *key, const pgp_userid_pkt_t *pkt)
{
    return add_written_rawpacket(key, pkt->tag, [pkt](pgp_dest_t *dst) { return stream_write_userid(pkt, dst); });
}

// Preferences

namespace {

// Replaces a whole list; a length of zero clears it.
bool
prefs_set(uint8_t **arr, size_t *count, const uint8_t *vals, size_t len)
{
    uint8_t *copy = NULL;
    size_t   copy_len = 0;
    if (len && !vals) {
        return false;
    }
    // The copy is made before the old array is freed. A failure therefore keeps the old list, and
    // vals may even point into it.
    if (!dup_bytes(&copy, &copy_len, vals, len)) {
        return false;
    }
    free(*arr);
    *arr = copy;
    *count = copy_len;
    return true;
}

// Appends val unless it is already present, keeping the existing order, which in OpenPGP
// preferences expresses priority. Adding 8 to 9, 8 changes nothing, while adding 7 gives 9, 8, 7.
bool
prefs_add(uint8_t **arr, size_t *count, uint8_t val)
{
    for (size_t i = 0; i < *count; i++) {
        if ((*arr)[i] == val) {
            return true;
        }
    }
    // The result goes into its own variable, because a failed realloc leaves the old array valid
    // and overwriting the pointer would lose it.
    uint8_t *grown = (uint8_t *) realloc(*arr, *count + 1);
    if (!grown) {
        return false;
    }
    grown[*count] = val;
    *arr = grown;
    (*count)++;
    return true;
}

} // namespace

bool
pgp_user_prefs_set_symm_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    return prefs_set(&prefs->symm_algs, &prefs->symm_alg_count, algs, len);
}

bool
pgp_user_prefs_set_hash_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    return prefs_set(&prefs->hash_algs, &prefs->hash_alg_count, algs, len);
}

bool
pgp_user_prefs_set_z_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    return prefs_set(&prefs->z_algs, &prefs->z_alg_count, algs, len);
}

bool
pgp_user_prefs_set_ks_prefs(pgp_user_prefs_t *prefs, const uint8_t *vals, size_t len)
{
    return prefs_set(&prefs->ks_prefs, &prefs->ks_pref_count, vals, len);
}

bool
pgp_user_prefs_add_symm_alg(pgp_user_prefs_t *prefs, pgp_symm_alg_t alg)
{
    return prefs_add(&prefs->symm_algs, &prefs->symm_alg_count, alg);
}

bool
pgp_user_prefs_add_hash_alg(pgp_user_prefs_t *prefs, pgp_hash_alg_t alg)
{
    return prefs_add(&prefs->hash_algs, &prefs->hash_alg_count, alg);
}

bool
pgp_user_prefs_add_z_alg(pgp_user_prefs_t *prefs, pgp_compression_type_t alg)
{
    return prefs_add(&prefs->z_algs, &prefs->z_alg_count, alg);
}

bool
pgp_user_prefs_add_ks_pref(pgp_user_prefs_t *prefs, pgp_key_server_prefs_t pref)
{
    return prefs_add(&prefs->ks_prefs, &prefs->ks_pref_count, (uint8_t) pref);
}

// Makes a deep copy, built aside and assigned only when complete, so a failure leaves dst
// unchanged. What dst held before is not freed.
bool
pgp_user_prefs_copy(pgp_user_prefs_t *dst, const pgp_user_prefs_t *src)
{
    pgp_user_prefs_t res = {};
    if (!dup_bytes(&res.symm_algs, &res.symm_alg_count, src->symm_algs, src->symm_alg_count) ||
        !dup_bytes(&res.hash_algs, &res.hash_alg_count, src->hash_algs, src->hash_alg_count) ||
        !dup_bytes(&res.z_algs, &res.z_alg_count, src->z_algs, src->z_alg_count) ||
        !dup_bytes(&res.ks_prefs, &res.ks_pref_count, src->ks_prefs, src->ks_pref_count) ||
        (src->key_server && !(res.key_server = dup_str(src->key_server)))) {
        pgp_free_user_prefs(&res);
        return false;
    }
    *dst = res;
    return true;
}

bool
pgp_user_prefs_empty(const pgp_user_prefs_t *prefs)
{
    return !prefs->symm_alg_count && !prefs->hash_alg_count && !prefs->z_alg_count && !prefs->ks_pref_count &&
           !prefs->key_server;
}

// Frees the arrays and the key server but not the structure itself. Zeroing it afterwards makes a
// second call harmless.
void
pgp_free_user_prefs(pgp_user_prefs_t *prefs)
{
    if (!prefs) {
        return;
    }
    free(prefs->symm_algs);
    free(prefs->hash_algs);
    free(prefs->z_algs);
    free(prefs->ks_prefs);
    free(prefs->key_server);
    memset(prefs, 0, sizeof(*prefs));
}

// Subkey links

bool
pgp_key_set_primary_grip(pgp_key_t *key, const uint8_t *grip)
{
    // The block is allocated once and reused, so setting another grip later overwrites it and
    // cannot fail.
    if (!key->primary_grip) {
        key->primary_grip = (uint8_t *) malloc(PGP_KEY_GRIP_SIZE);
        if (!key->primary_grip) {
            VYK_LOG("alloc failed");
            return false;
        }
    }
    memcpy(key->primary_grip, grip, PGP_KEY_GRIP_SIZE);
    return true;
}

// Each list item is the bare grip, PGP_KEY_GRIP_SIZE bytes without a record around it, which is
// why items are compared and cast directly. A grip already present counts as success.
bool
pgp_key_add_subkey_grip(pgp_key_t *key, const uint8_t *grip)
{
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        if (!memcmp(li, grip, PGP_KEY_GRIP_SIZE)) {
            return true;
        }
    }
    return list_append(&key->subkey_grips, grip, PGP_KEY_GRIP_SIZE);
}

// Records the link in both directions: the subkey holds one primary grip, and the primary holds a
// list of subkey grips. Linking the same pair again changes nothing, because the first is
// overwritten with the same value and the second skips duplicates.
bool
pgp_key_link_subkey_grip(pgp_key_t *primary, pgp_key_t *subkey)
{
    if (!primary || !subkey) {
        return false;
    }
    if (!pgp_key_set_primary_grip(subkey, primary->grip)) {
        VYK_LOG("failed to set primary grip");
        return false;
    }
    if (!pgp_key_add_subkey_grip(primary, subkey->grip)) {
        VYK_LOG("failed to add subkey grip");
        return false;
    }
    return true;
}

size_t
pgp_key_get_subkey_count(const pgp_key_t *key)
{
    return list_length(key->subkey_grips);
}

const uint8_t *
pgp_key_get_subkey_grip(const pgp_key_t *key, size_t idx)
{
    return (const uint8_t *) list_at(key->subkey_grips, idx);
}

// NULL has two causes: no grip at this index, or a grip whose key the store does not hold. A loop
// over pgp_key_get_subkey_count must therefore expect gaps.
pgp_key_t *
pgp_key_get_subkey(const pgp_key_t *key, pgp_key_lookup_t *store, size_t idx)
{
    const uint8_t *grip = pgp_key_get_subkey_grip(key, idx);
    return grip ? pgp_lookup_key_by_grip(store, grip) : NULL;
}

// Writing

bool
pgp_key_write_packets(const pgp_key_t *key, pgp_dest_t *dst)
{
    // A key without packets is an error, not an empty success. The same holds for a packet without
    // bytes, though packets before it may already have been written.
    if (!pgp_key_get_rawpacket_count(key)) {
        return false;
    }
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        if (!pkt->raw || !pkt->length) {
            return false;
        }
        dst_write(dst, pkt->raw, pkt->length);
        if (dst->werr) {
            return false;
        }
    }
    return !dst->werr;
}

// Signatures, user IDs and user attributes go with either kind of key. A key packet must match the
// kind of the key itself, so a secret key packet is not written for a public key. Other tags are
// left out.
bool
pgp_key_rawpacket_is_transferred(const pgp_key_t *key, int tag)
{
    switch (tag) {
    case PGP_PKT_SIGNATURE:
    case PGP_PKT_USER_ID:
    case PGP_PKT_USER_ATTR:
        return true;
    case PGP_PKT_SECRET_KEY:
    case PGP_PKT_SECRET_SUBKEY:
        return pgp_key_is_secret(key);
    case PGP_PKT_PUBLIC_KEY:
    case PGP_PKT_PUBLIC_SUBKEY:
        return pgp_key_is_public(key);
    default:
        return false;
    }
}

namespace {

// Unlike pgp_key_write_packets it filters by tag and skips what does not belong, and it looks at
// the destination's error state once, after the loop.
bool
write_xfer_packets(pgp_dest_t *dst, const pgp_key_t *key)
{
    if (!pgp_key_get_rawpacket_count(key)) {
        return false;
    }
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        if (!pgp_key_rawpacket_is_transferred(key, pkt->tag)) {
            VYK_LOG("skipping packet with tag: %d", (int) pkt->tag);
            continue;
        }
        dst_write(dst, pkt->raw, pkt->length);
    }
    return !dst->werr;
}

} // namespace

// Writes the primary key first and then its subkeys in the order of their grips. Without a store
// only the key itself is written. On false, part of the output may already be in dst.
bool
pgp_key_write_xfer(pgp_dest_t *dst, const pgp_key_t *key, pgp_key_lookup_t *store)
{
    if (!dst || !key || !write_xfer_packets(dst, key)) {
        return false;
    }
    if (!store) {
        return true;
    }
    // A subkey the store does not hold cannot be written: it is left out, as gpg does for
    // subkeys it does not have.
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        const pgp_key_t *subkey = pgp_lookup_key_by_grip(store, (const uint8_t *) li);
        if (!subkey) {
            VYK_LOG("subkey is missing from the key store: skipped");
            continue;
        }
        // a public key is never exported with a secret subkey, nor a secret one with a public
        if (pgp_key_is_secret(subkey) != pgp_key_is_secret(key)) {
            VYK_LOG("subkey of another kind than its primary: skipped");
            continue;
        }
        // Skipped subkeys do not fail the export, but one that was chosen and could not be written
        // does.
        if (!write_xfer_packets(dst, subkey)) {
            VYK_LOG("Error occured when exporting a subkey");
            return false;
        }
    }
    return !dst->werr;
}

// Raises a hash that is too short for a DSA or ECDSA key to the minimum for its size or curve, and
// never lowers one. Other algorithms, and a missing key, keep the caller's choice.
pgp_hash_alg_t
pgp_hash_adjust_alg_to_key(pgp_hash_alg_t hash, const pgp_key_pkt_t *pubkey)
{
    if (!pubkey) {
        return hash;
    }
    pgp_hash_alg_t min_hash;
    switch (pubkey->alg) {
    case PGP_PKA_DSA:
        min_hash = dsa_get_min_hash(dsa_qbits(&pubkey->material.dsa));
        break;
    case PGP_PKA_ECDSA:
        min_hash = ecdsa_get_min_hash(pubkey->material.ec.curve);
        break;
    default:
        return hash;
    }
    // Compared by digest length. If the minimum is SHA-256 with 32 bytes, SHA-1 with 20 is
    // replaced, SHA-512 with 64 is kept, and another hash of 32 bytes is kept too.
    if (pgp_digest_length(hash) < pgp_digest_length(min_hash)) {
        return min_hash;
    }
    return hash;
}

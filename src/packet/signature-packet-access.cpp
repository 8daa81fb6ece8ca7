// Typed getters and setters over a signature's subpackets. Getters read the hashed area only
// (the issuer key ID excepted); setters check a value before they replace what is there.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "base/logging.h"
#include "base/utils.h"

// Replaces (or, without reuse, appends) a subpacket with the given bytes and parses it. The
// bytes are checked first, so that a refused value leaves a subpacket already there untouched.
// Not for embedded signatures, whose parse allocates.
static pgp_sig_subpkt_t *
signature_put_subpkt(pgp_signature_t *        sig,
                     pgp_sig_subpacket_type_t type,
                     const void *             data,
                     size_t                   len,
                     bool                     hashed,
                     bool                     reuse = true)
{
    // The probe only borrows the caller's bytes, which is why the const is cast away. It lives on
    // the stack and nothing in it is freed.
    pgp_sig_subpkt_t probe = {};
    probe.type = type;
    probe.len = len;
    probe.data = (uint8_t *) data;
    probe.hashed = hashed ? 1 : 0;
    // The null test on sig sits here, so setters that go straight to this function need none of
    // their own.
    if (!sig || !signature_parse_subpacket(&probe)) {
        return NULL;
    }
    pgp_sig_subpkt_t *subpkt = signature_add_subpkt(sig, type, len, reuse);
    if (!subpkt) {
        return NULL;
    }
    // An empty value may come with a null data pointer, which must not reach memcpy().
    if (len) {
        memcpy(subpkt->data, data, len);
    }
    subpkt->hashed = hashed ? 1 : 0;
    // The first parse filled only the probe's fields; this one fills those of the stored subpacket
    // from its own bytes. On failure the subpacket is removed, so none is left half set.
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return NULL;
    }
    return subpkt;
}

// The first hashed subpacket of the type decides: if it was not parsed the result is NULL, even
// when a later one of the same type was. Unhashed ones are passed over because the signature does
// not cover them. A null sig or a version below 4 gives NULL, so getters built on this need no
// such test.
const pgp_sig_subpkt_t *
signature_get_parsed(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    if (!sig || (sig->version < PGP_V4)) {
        return NULL;
    }
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
        if ((subpkt->type == type) && subpkt->hashed) {
            return subpkt->parsed ? subpkt : NULL;
        }
    }
    return NULL;
}

// The first subpacket of a type in either area, when it was parsed: for the issuer key ID,
// which is only a hint for finding the signer.
static const pgp_sig_subpkt_t *
signature_get_hint(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_subpkt(sig, type);
    return (subpkt && subpkt->parsed) ? subpkt : NULL;
}

// A null sig gives the same answer as a real binary signature, so a caller that must tell them
// apart tests the pointer first.
pgp_sig_type_t
signature_get_type(const pgp_signature_t *sig)
{
    return sig ? sig->type : PGP_SIG_BINARY;
}

// Looks at the hashed area only, whereas signature_has_keyid() also counts an unhashed issuer
// fingerprint.
bool
signature_has_keyfp(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_ISSUER_FPR) != NULL;
}

bool
signature_get_keyfp(const pgp_signature_t *sig, pgp_fingerprint_t *fp)
{
    if (!fp) {
        return false;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
    // Tested before the copy, since the length comes from the subpacket. On failure fp is left as
    // it was.
    if (!subpkt || (subpkt->fields.issuer_fp.len > sizeof(fp->fingerprint))) {
        return false;
    }
    memcpy(fp->fingerprint, subpkt->fields.issuer_fp.fp, subpkt->fields.issuer_fp.len);
    fp->length = (unsigned) subpkt->fields.issuer_fp.len;
    return true;
}

bool
signature_set_keyfp(pgp_signature_t *sig, const pgp_fingerprint_t *fp)
{
    if (!sig || !fp || (fp->length > sizeof(fp->fingerprint))) {
        return false;
    }
    uint8_t buf[1 + PGP_FINGERPRINT_SIZE];
    // The issuer fingerprint subpacket starts with the key version. A 20-byte fingerprint thus
    // becomes a 21-byte subpacket.
    buf[0] = 4;
    memcpy(&buf[1], fp->fingerprint, fp->length);
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_FPR, buf, fp->length + 1, true);
}

bool
signature_has_keyid(const pgp_signature_t *sig)
{
    if (!sig) {
        return false;
    }
    // Older versions keep the issuer in a fixed field, so there is an ID to return in any case.
    if (sig->version < PGP_V4) {
        return true;
    }
    return signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID) ||
           signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
}

// Tries three places in order: the fixed field of versions below 4, the issuer key ID subpacket,
// then the issuer fingerprint. The ID is a hint for finding the key, so unhashed subpackets are
// accepted; it does not prove who signed.
bool
signature_get_keyid(const pgp_signature_t *sig, uint8_t *id)
{
    if (!sig || !id) {
        return false;
    }
    if (sig->version < PGP_V4) {
        memcpy(id, sig->signer, PGP_KEY_ID_SIZE);
        return true;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID);
    if (subpkt) {
        memcpy(id, subpkt->fields.issuer, PGP_KEY_ID_SIZE);
        return true;
    }
    subpkt = signature_get_hint(sig, PGP_SIG_SUBPKT_ISSUER_FPR);
    // The key ID of a version 4 key is the tail of its fingerprint: with 20 bytes and an 8-byte
    // ID, the copy starts at byte 12. A shorter fingerprint would put the start before the array.
    if (subpkt && (subpkt->fields.issuer_fp.len >= PGP_KEY_ID_SIZE)) {
        memcpy(id,
               subpkt->fields.issuer_fp.fp + subpkt->fields.issuer_fp.len - PGP_KEY_ID_SIZE,
               PGP_KEY_ID_SIZE);
        return true;
    }
    return false;
}

bool
signature_set_keyid(pgp_signature_t *sig, const uint8_t *id)
{
    if (!sig || !id) {
        return false;
    }
    if (sig->version < PGP_V4) {
        memcpy(sig->signer, id, PGP_KEY_ID_SIZE);
        return true;
    }
    // Stored unhashed, unlike the fingerprint, so signature_get_parsed() does not find it;
    // signature_get_keyid() looks in both areas.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_ISSUER_KEY_ID, id, PGP_KEY_ID_SIZE, false);
}

// Returns 0 for a null sig and for a version 4 signature without a hashed, parsed creation time;
// neither can be told from a stored 0.
uint32_t
signature_get_creation(const pgp_signature_t *sig)
{
    if (!sig) {
        return 0;
    }
    if (sig->version < PGP_V4) {
        return sig->creation_time;
    }
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_CREATION_TIME);
    return subpkt ? subpkt->fields.create : 0;
}

// Stores the value as four big-endian bytes, hashed, replacing an earlier one: 86400 becomes 00 01
// 51 80.
static bool
signature_put_uint32(pgp_signature_t *sig, pgp_sig_subpacket_type_t type, uint32_t val)
{
    uint8_t buf[4];
    STORE32BE(buf, val);
    return signature_put_subpkt(sig, type, buf, 4, true);
}

// Versions below 4 have no subpackets, so the time goes into the record itself, where
// signature_get_creation() looks for it.
bool
signature_set_creation(pgp_signature_t *sig, uint32_t ctime)
{
    if (!sig) {
        return false;
    }
    if (sig->version < PGP_V4) {
        sig->creation_time = ctime;
        return true;
    }
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_CREATION_TIME, ctime);
}

// The value counts seconds from the signature's creation and is not a date. 0 means no expiration,
// which is also the result when the subpacket is absent.
uint32_t
signature_get_expiration(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_EXPIRATION_TIME);
    return subpkt ? subpkt->fields.expiry : 0;
}

bool
signature_set_expiration(pgp_signature_t *sig, uint32_t etime)
{
    // There is no fixed field to fall back on here, so older versions are refused.
    if (!sig || (sig->version < PGP_V4)) {
        return false;
    }
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_EXPIRATION_TIME, etime);
}

// Tells a missing subpacket from one that stores 0, which signature_get_key_expiration() reports
// alike.
bool
signature_has_key_expiration(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_EXPIRY) != NULL;
}

uint32_t
signature_get_key_expiration(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_EXPIRY);
    return subpkt ? subpkt->fields.expiry : 0;
}

bool
signature_set_key_expiration(pgp_signature_t *sig, uint32_t etime)
{
    return signature_put_uint32(sig, PGP_SIG_SUBPKT_KEY_EXPIRY, etime);
}

bool
signature_has_key_flags(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_FLAGS) != NULL;
}

// 0 stands both for a missing subpacket and for one with no flag set; signature_has_key_flags()
// tells them apart.
uint8_t
signature_get_key_flags(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEY_FLAGS);
    return subpkt ? subpkt->fields.key_flags : 0;
}

bool
signature_set_key_flags(pgp_signature_t *sig, uint8_t flags)
{
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS, &flags, 1, true);
}

// A missing subpacket, or one in the unhashed area, counts as not primary.
bool
signature_get_primary_uid(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_PRIMARY_USER_ID);
    return subpkt ? subpkt->fields.primary_uid : false;
}

bool
signature_set_primary_uid(pgp_signature_t *sig, bool primary)
{
    uint8_t val = primary ? 1 : 0;
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_PRIMARY_USER_ID, &val, 1, true);
}

// Shared by the three preference getters. *algs is the signature's own array, not a copy: the
// caller must not free it, nor use it after the subpacket was replaced or the signature released.
// The outputs are untouched when false is returned.
static bool
signature_get_preferred(const pgp_signature_t *  sig,
                        pgp_sig_subpacket_type_t type,
                        uint8_t **               algs,
                        size_t *                 count)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, type);
    if (!subpkt || !algs || !count) {
        return false;
    }
    *algs = (uint8_t *) subpkt->fields.preferred.arr;
    *count = subpkt->fields.preferred.len;
    return true;
}

bool
signature_has_preferred_symm_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREFERRED_SKA) != NULL;
}

bool
signature_get_preferred_symm_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREFERRED_SKA, algs, count);
}

bool
signature_set_preferred_symm_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    // A null list is accepted only together with length 0; with any other length its bytes would
    // be read. The same rule holds in the other list setters and in signature_set_signer_uid().
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREFERRED_SKA, algs, len, true);
}

bool
signature_has_preferred_hash_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREFERRED_HASH) != NULL;
}

bool
signature_get_preferred_hash_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREFERRED_HASH, algs, count);
}

bool
signature_set_preferred_hash_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREFERRED_HASH, algs, len, true);
}

bool
signature_has_preferred_z_algs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_COMPRESS) != NULL;
}

bool
signature_get_preferred_z_algs(const pgp_signature_t *sig, uint8_t **algs, size_t *count)
{
    return signature_get_preferred(sig, PGP_SIG_SUBPKT_PREF_COMPRESS, algs, count);
}

bool
signature_set_preferred_z_algs(pgp_signature_t *sig, const uint8_t *algs, size_t len)
{
    return (algs || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREF_COMPRESS, algs, len, true);
}

bool
signature_has_key_server_prefs(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS) != NULL;
}

// Returns just the first byte of the subpacket's raw data, or 0 when there is none.
uint8_t
signature_get_key_server_prefs(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS);
    return subpkt ? subpkt->data[0] : 0;
}

bool
signature_set_key_server_prefs(pgp_signature_t *sig, uint8_t prefs)
{
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_KEYSERV_PREFS, &prefs, 1, true);
}

// A malloc'd NUL-terminated copy of len bytes.
static char *
dup_text(const char *str, size_t len)
{
    // One byte more than the text, because subpacket text carries a length and no terminator.
    // Length 0 still gives an allocated empty string, so NULL means a failed allocation.
    char *res = (char *) malloc(len + 1);
    if (!res) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    if (len) {
        memcpy(res, str, len);
    }
    res[len] = '\0';
    return res;
}

bool
signature_has_key_server(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_KEYSERV) != NULL;
}

// The caller owns the result and frees it with free(). NULL means no subpacket or no memory;
// signature_has_key_server() tells which.
char *
signature_get_key_server(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_PREF_KEYSERV);
    if (!subpkt) {
        return NULL;
    }
    return dup_text(subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len);
}

bool
signature_set_preferred_key_server(pgp_signature_t *sig, const char *uri)
{
    if (!uri) {
        return false;
    }
    // strlen() leaves the terminator out of the subpacket; dup_text() adds one again on reading.
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_PREF_KEYSERV, uri, strlen(uri), true);
}

bool
signature_has_trust(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_TRUST) != NULL;
}

bool
signature_get_trust(const pgp_signature_t *sig, uint8_t *level, uint8_t *amount)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_TRUST);
    if (!subpkt) {
        return false;
    }
    // Either output may be null when the caller wants only the other value.
    if (level) {
        *level = subpkt->fields.trust.level;
    }
    if (amount) {
        *amount = subpkt->fields.trust.amount;
    }
    return true;
}

bool
signature_set_trust(pgp_signature_t *sig, uint8_t level, uint8_t amount)
{
    // The order is fixed by the subpacket format: level first, then amount.
    uint8_t buf[2] = {level, amount};
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_TRUST, buf, 2, true);
}

bool
signature_get_revocable(const pgp_signature_t *sig)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCABLE);
    // Without the subpacket a signature counts as revocable, so the default is true here, unlike
    // in signature_get_primary_uid(). A null sig gives true as well.
    return subpkt ? subpkt->fields.revocable : true;
}

bool
signature_set_revocable(pgp_signature_t *sig, bool revocable)
{
    uint8_t val = revocable ? 1 : 0;
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_REVOCABLE, &val, 1, true);
}

bool
signature_set_features(pgp_signature_t *sig, uint8_t features)
{
    return signature_put_subpkt(sig, PGP_SIG_SUBPKT_FEATURES, &features, 1, true);
}

bool
signature_set_signer_uid(pgp_signature_t *sig, const uint8_t *uid, size_t len)
{
    return (uid || !len) &&
           signature_put_subpkt(sig, PGP_SIG_SUBPKT_SIGNERS_USER_ID, uid, len, true);
}

// Writes esig out as a packet in memory, reads that back without its header as the subpacket's
// data, and keeps a separate copy of the record in fields.sig. The caller therefore still owns
// esig.
bool
signature_set_embedded_sig(pgp_signature_t *sig, pgp_signature_t *esig)
{
    if (!sig || !esig) {
        return false;
    }
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation.
    // memsrc is zeroed since the cleanup closes it even when it was never opened.
    pgp_sig_subpkt_t *subpkt = NULL;
    pgp_dest_t        memdst = {};
    pgp_source_t      memsrc = {};
    ssize_t           len = 0;
    bool              res = false;

    if (init_mem_dest(&memdst, NULL, 0)) {
        VYK_LOG("alloc failed");
        return false;
    }
    if (!stream_write_signature(esig, &memdst)) {
        VYK_LOG("failed to write signature");
        goto finish;
    }
    if (init_mem_src(&memsrc, mem_dest_get_memory(&memdst), memdst.writeb, false)) {
        VYK_LOG("failed to init mem src");
        goto finish;
    }
    // Takes the packet header off the source and leaves it at the body. A subpacket holds only the
    // body, so len is also the size to allocate.
    len = stream_read_pkt_len(&memsrc);
    if (len < 0) {
        VYK_LOG("wrong pkt len");
        goto finish;
    }
    // Comes after writing and measuring, so a failure up to here leaves an embedded signature
    // already in sig untouched.
    subpkt = signature_add_subpkt(sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, (size_t) len, true);
    if (!subpkt) {
        VYK_LOG("failed to add subpkt");
        goto finish;
    }
    // Stays out of the hashed area, so signature_get_parsed() does not return this subpacket.
    subpkt->hashed = 0;
    if (!src_read_eq(&memsrc, subpkt->data, (size_t) len)) {
        VYK_LOG("failed to read back signature");
        goto finish;
    }
    subpkt->fields.sig = (pgp_signature_t *) calloc(1, sizeof(pgp_signature_t));
    if (!subpkt->fields.sig || !copy_signature_packet(subpkt->fields.sig, esig)) {
        VYK_LOG("failed to copy signature");
        // free() accepts the null of a failed calloc(). The pointer is cleared so that
        // signature_remove_subpkt() below does not meet freed memory.
        free(subpkt->fields.sig);
        subpkt->fields.sig = NULL;
        goto finish;
    }
    // Set by hand, because fields.sig was filled here and signature_parse_subpacket() was not run.
    subpkt->parsed = 1;
    res = true;
finish:
    // Success and failure both pass here; only a subpacket that was added but not completed is
    // taken out again.
    if (!res && subpkt) {
        signature_remove_subpkt(sig, subpkt);
    }
    // The source goes first because it reads from the memory that memdst holds.
    src_close(&memsrc);
    dst_close(&memdst, true);
    return res;
}

bool
signature_add_notation_data(pgp_signature_t *sig,
                            bool             readable,
                            const char *     name,
                            const char *     value)
{
    if (!sig || !name || !value) {
        return false;
    }
    size_t nlen = strlen(name);
    size_t vlen = strlen(value);
    // Each length is stored in a two-byte field, so 65535 is the largest that fits.
    if ((nlen > 0xFFFF) || (vlen > 0xFFFF)) {
        VYK_LOG("wrong length");
        return false;
    }
    // The data is 4 flag bytes, two 2-byte lengths, then name and value without terminators. A
    // 5-byte name and a 3-byte value take 16 bytes, with the name at 8 and the value at 13. It is
    // appended, not replaced, so a signature can carry several notations.
    pgp_sig_subpkt_t *subpkt =
      signature_add_subpkt(sig, PGP_SIG_SUBPKT_NOTATION_DATA, 8 + nlen + vlen, false);
    if (!subpkt) {
        return false;
    }
    subpkt->hashed = 1;
    // The top bit of the first flag byte marks the value as human-readable text.
    subpkt->data[0] = readable ? 0x80 : 0x00;
    write_uint16(&subpkt->data[4], (uint16_t) nlen);
    write_uint16(&subpkt->data[6], (uint16_t) vlen);
    memcpy(&subpkt->data[8], name, nlen);
    memcpy(&subpkt->data[8 + nlen], value, vlen);
    // The bytes were built in place, so they are parsed only now; a refused notation is removed
    // again.
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return false;
    }
    return true;
}

bool
signature_has_revocation_reason(const pgp_signature_t *sig)
{
    return signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCATION_REASON) != NULL;
}

bool
signature_get_revocation_reason(const pgp_signature_t *sig,
                                pgp_revocation_type_t *code,
                                char **                reason)
{
    const pgp_sig_subpkt_t *subpkt = signature_get_parsed(sig, PGP_SIG_SUBPKT_REVOCATION_REASON);
    if (!subpkt) {
        return false;
    }
    // The text is copied before code is set, so a failed allocation returns false with *reason
    // null and *code unchanged. On success the caller frees *reason, which is an empty string when
    // no text was stored.
    if (reason) {
        *reason = dup_text(subpkt->fields.revocation_reason.str,
                           subpkt->fields.revocation_reason.len);
        if (!*reason) {
            return false;
        }
    }
    if (code) {
        *code = (pgp_revocation_type_t) subpkt->fields.revocation_reason.code;
    }
    return true;
}

bool
signature_set_revocation_reason(pgp_signature_t *     sig,
                                pgp_revocation_type_t code,
                                const char *          reason)
{
    // A null reason counts as an empty one. The data is the code byte followed by the text without
    // a terminator: "retired" takes 8 bytes, and no text takes 1.
    size_t            rlen = reason ? strlen(reason) : 0;
    pgp_sig_subpkt_t *subpkt =
      signature_add_subpkt(sig, PGP_SIG_SUBPKT_REVOCATION_REASON, rlen + 1, true);
    if (!subpkt) {
        return false;
    }
    subpkt->hashed = 1;
    subpkt->data[0] = (uint8_t) code;
    if (rlen) {
        memcpy(&subpkt->data[1], reason, rlen);
    }
    // Fills the fields that signature_get_revocation_reason() reads; without a successful parse
    // that getter would not see the subpacket.
    if (!signature_parse_subpacket(subpkt)) {
        signature_remove_subpkt(sig, subpkt);
        return false;
    }
    return true;
}

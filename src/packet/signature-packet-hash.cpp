// The hashed data of a signature, rebuilt from its fields and hashed subpackets, and the bytes
// keys and user IDs contribute to the hash of a key signature.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "packet/framing.h"
#include "packet/key-packet.h"
#include "crypto/signatures.h"
#include "base/logging.h"
#include "base/utils.h"

// Produces the bytes that a signature is computed over. The hashed data is serialised into a
// temporary body and packed into the signature's block, which replaces that block, so it has to be
// run again after hashed subpackets change. The certification, binding and direct functions start
// a hash from the signer's key, feed the primary key and then the signed object, and leave the
// hash open for the caller to continue. If feeding fails, they finish the hash themselves.
bool
signature_fill_hashed_data(pgp_signature_t *sig)
{
    if (!sig) {
        VYK_LOG("null signature");
        return false;
    }
    if ((sig->version < PGP_V2) || (sig->version > PGP_V4)) {
        VYK_LOG("don't know version %d", (int) sig->version);
        return false;
    }

    pgp_packet_body_t body;
    if (!init_packet_body(&body, PGP_PKT_SIGNATURE)) {
        VYK_LOG("allocation failed");
        return false;
    }
    bool res;
    if (sig->version < PGP_V4) {
        // Before version 4 the hashed data is 5 bytes: the type and the four-byte creation time.
        res = add_packet_body_byte(&body, (uint8_t) sig->type) &&
              add_packet_body_uint32(&body, sig->creation_time);
    } else {
        // These four bytes and the two-byte area length make up the 6 bytes that
        // signature_subpkts_pack skips before the first subpacket.
        res = add_packet_body_byte(&body, (uint8_t) sig->version) &&
              add_packet_body_byte(&body, (uint8_t) sig->type) &&
              add_packet_body_byte(&body, (uint8_t) sig->palg) &&
              add_packet_body_byte(&body, (uint8_t) sig->halg) &&
              add_packet_body_subpackets(&body, sig, true);
    }
    if (!res) {
        VYK_LOG("allocation failed");
        free_packet_body(&body);
        return false;
    }
    // The block is packed to its size again, the hashed subpackets sharing the new bytes.
    res = signature_subpkts_pack(sig, body.data, body.len);
    // Packing has copied the bytes, so the body is released whether or not it succeeded.
    free_packet_body(&body);
    return res;
}

// Feeds 0x99, a two-byte length and the public key body. A body of 269 bytes is preceded by 99 01
// 0D.
bool
signature_hash_key(const pgp_key_pkt_t *key, pgp_hash_t *hash)
{
    if (!key || !hash) {
        VYK_LOG("null key or hash");
        return false;
    }
    if (!key->hashed_data) {
        // A key built in memory (or a secret key) gets its public body from a public copy.
        pgp_key_pkt_t keycp = {};
        if (!copy_key_pkt(&keycp, key, true)) {
            VYK_LOG("alloc failed");
            return false;
        }
        // The nested call takes the direct path because the copy now has hashed_data; key itself
        // is left unchanged.
        bool res = key_fill_hashed_data(&keycp) && signature_hash_key(&keycp, hash);
        free_key_pkt(&keycp);
        return res;
    }
    // The length must fit two bytes, or the cast below would drop its upper part.
    if (key->hashed_len > 0xFFFF) {
        VYK_LOG("key packet too large");
        return false;
    }
    uint8_t hdr[3] = {0x99, 0, 0};
    write_uint16(&hdr[1], (uint16_t) key->hashed_len);
    // pgp_hash_add returns zero on success, hence the negations.
    return !pgp_hash_add(hash, hdr, sizeof(hdr)) &&
           !pgp_hash_add(hash, key->hashed_data, key->hashed_len);
}

// Before version 4 the bare user ID bytes are hashed. Version 4 puts a tag byte and a four-byte
// length in front, so a user ID of 20 bytes is preceded by B4 00 00 00 14.
bool
signature_hash_userid(const pgp_userid_pkt_t *uid, pgp_hash_t *hash, pgp_version_t sigver)
{
    if (!uid || !hash) {
        VYK_LOG("null uid or hash");
        return false;
    }
    if (sigver < PGP_V4) {
        return !pgp_hash_add(hash, uid->uid, uid->uid_len);
    }
    uint8_t hdr[5];
    switch (uid->tag) {
    case PGP_PKT_USER_ID:
        hdr[0] = 0xB4;
        break;
    case PGP_PKT_USER_ATTR:
        hdr[0] = 0xD1;
        break;
    default:
        VYK_LOG("wrong uid");
        return false;
    }
    STORE32BE(&hdr[1], (uint32_t) uid->uid_len);
    return !pgp_hash_add(hash, hdr, sizeof(hdr)) && !pgp_hash_add(hash, uid->uid, uid->uid_len);
}

// Creates the hash of a key signature over the signer's primary key (an SM2 key first feeds
// its ZA value).
static bool
signature_hash_start(const pgp_signature_t *sig, const pgp_key_pkt_t *key, pgp_hash_t *hash)
{
    if (!sig || !key || !hash) {
        VYK_LOG("null key or hash");
        return false;
    }
    // Callers finish the hash only if this step succeeded.
    return signature_init(&key->material, sig->halg, hash) == VYK_SUCCESS;
}

bool
signature_hash_certification(const pgp_signature_t * sig,
                             const pgp_key_pkt_t *   key,
                             const pgp_userid_pkt_t *userid,
                             pgp_hash_t *            hash)
{
    // Checked before the hash is started, so this return has nothing to finish.
    if (!userid) {
        VYK_LOG("null uid or hash");
        return false;
    }
    if (!signature_hash_start(sig, key, hash)) {
        return false;
    }
    // The order is part of the signature format: the primary key first, then the user ID.
    if (!signature_hash_key(key, hash) || !signature_hash_userid(userid, hash, sig->version)) {
        pgp_hash_finish(hash, NULL);
        return false;
    }
    return true;
}

bool
signature_hash_binding(const pgp_signature_t *sig,
                       const pgp_key_pkt_t *  key,
                       const pgp_key_pkt_t *  subkey,
                       pgp_hash_t *           hash)
{
    if (!subkey) {
        VYK_LOG("null key or hash");
        return false;
    }
    if (!signature_hash_start(sig, key, hash)) {
        return false;
    }
    // Primary key before subkey; swapping them would give a different digest.
    if (!signature_hash_key(key, hash) || !signature_hash_key(subkey, hash)) {
        pgp_hash_finish(hash, NULL);
        return false;
    }
    return true;
}

bool
signature_hash_direct(const pgp_signature_t *sig, const pgp_key_pkt_t *key, pgp_hash_t *hash)
{
    if (!signature_hash_start(sig, key, hash)) {
        return false;
    }
    if (!signature_hash_key(key, hash)) {
        // Closes the hash started above, as the caller is not expected to after a false return.
        pgp_hash_finish(hash, NULL);
        return false;
    }
    return true;
}

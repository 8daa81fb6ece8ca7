// One signature subpacket's fields: a table of per-type parsers, each with the length rule of
// its type, looked up by the type byte.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "base/logging.h"
#include "base/utils.h"

// Length rules of the known types: exact size, or a minimum when `at_least` is set.
static bool
subpkt_len_is(const pgp_sig_subpkt_t *subpkt, size_t len)
{
    return subpkt->len == len;
}

static bool
subpkt_len_min(const pgp_sig_subpkt_t *subpkt, size_t len)
{
    return subpkt->len >= len;
}

bool
signature_parse_subpacket_at(pgp_sig_subpkt_t *subpkt, unsigned depth)
{
    if (!subpkt) {
        return false;
    }
    // A re-parse must not leak an embedded signature parsed before.
    if (subpkt->parsed && (subpkt->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE)) {
        free_signature(subpkt->fields.sig);
        free(subpkt->fields.sig);
    }
    subpkt->parsed = 0;
    memset(&subpkt->fields, 0, sizeof(subpkt->fields));

    const uint8_t *data = subpkt->data;
    bool           oklen = true;
    bool           ok = true;

    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_CREATION_TIME:
        if (!subpkt->hashed) {
            VYK_LOG("creation time subpacket must be hashed");
            ok = false;
        }
        if ((oklen = subpkt_len_is(subpkt, 4))) {
            subpkt->fields.create = read_uint32(data);
        }
        break;
    case PGP_SIG_SUBPKT_EXPIRATION_TIME:
    case PGP_SIG_SUBPKT_KEY_EXPIRY:
        if ((oklen = subpkt_len_is(subpkt, 4))) {
            subpkt->fields.expiry = read_uint32(data);
        }
        break;
    case PGP_SIG_SUBPKT_EXPORT_CERT:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.exportable = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_TRUST:
        if ((oklen = subpkt_len_is(subpkt, 2))) {
            subpkt->fields.trust.level = data[0];
            subpkt->fields.trust.amount = data[1];
        }
        break;
    case PGP_SIG_SUBPKT_REGEXP:
        subpkt->fields.regexp.str = (const char *) data;
        subpkt->fields.regexp.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCABLE:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.revocable = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        subpkt->fields.preferred.arr = data;
        subpkt->fields.preferred.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        if ((oklen = subpkt_len_is(subpkt, 22))) {
            subpkt->fields.revocation_key.klass = data[0];
            subpkt->fields.revocation_key.pkalg = (pgp_pubkey_alg_t) data[1];
            subpkt->fields.revocation_key.fp = &data[2];
        }
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        if ((oklen = subpkt_len_is(subpkt, PGP_KEY_ID_SIZE))) {
            subpkt->fields.issuer = data;
        }
        break;
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        if ((oklen = subpkt_len_min(subpkt, 8))) {
            size_t nlen = read_uint16(&data[4]);
            size_t vlen = read_uint16(&data[6]);
            if ((oklen = subpkt_len_is(subpkt, 8 + nlen + vlen))) {
                subpkt->fields.notation.nlen = nlen;
                subpkt->fields.notation.vlen = vlen;
                subpkt->fields.notation.name = &data[8];
                subpkt->fields.notation.value = &data[8 + nlen];
            }
        }
        break;
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.ks_prefs.no_modify = (data[0] & PGP_KEY_SERVER_NO_MODIFY) != 0;
        }
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        subpkt->fields.preferred_ks.uri = (const char *) data;
        subpkt->fields.preferred_ks.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
        if ((oklen = subpkt_len_is(subpkt, 1))) {
            subpkt->fields.primary_uid = data[0] != 0;
        }
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        subpkt->fields.policy.uri = (const char *) data;
        subpkt->fields.policy.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_KEY_FLAGS:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.key_flags = data[0];
        }
        break;
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        subpkt->fields.signer.uid = (const char *) data;
        subpkt->fields.signer.len = subpkt->len;
        break;
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.revocation_reason.code = data[0];
            subpkt->fields.revocation_reason.str = (const char *) &data[1];
            subpkt->fields.revocation_reason.len = subpkt->len - 1;
        }
        break;
    case PGP_SIG_SUBPKT_FEATURES:
        if ((oklen = subpkt_len_min(subpkt, 1))) {
            subpkt->fields.features.mdc = (data[0] & 0x01) != 0;
            subpkt->fields.features.aead = (data[0] & 0x02) != 0;
            subpkt->fields.features.key_v5 = (data[0] & 0x04) != 0;
        }
        break;
    case PGP_SIG_SUBPKT_SIGNATURE_TARGET:
        if ((oklen = subpkt_len_min(subpkt, 18))) {
            subpkt->fields.sig_target.pkalg = (pgp_pubkey_alg_t) data[0];
            subpkt->fields.sig_target.halg = (pgp_hash_alg_t) data[1];
            subpkt->fields.sig_target.hash = &data[2];
            subpkt->fields.sig_target.hlen = subpkt->len - 2;
        }
        break;
    case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
        if (depth >= PGP_MAX_EMBEDDED_SIG_DEPTH) {
            VYK_LOG("embedded signatures nested too deeply");
            oklen = false;
            break;
        }
        pgp_signature_t *esig = (pgp_signature_t *) calloc(1, sizeof(*esig));
        if (!esig) {
            VYK_LOG("allocation failed");
            return false;
        }
        pgp_packet_body_t pkt;
        packet_body_part_from_mem(&pkt, data, subpkt->len);
        if (signature_parse_body_at(&pkt, esig, depth + 1)) {
            free(esig);
            oklen = false;
            break;
        }
        subpkt->fields.sig = esig;
        break;
    }
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        if ((oklen = subpkt_len_min(subpkt, 21))) {
            subpkt->fields.issuer_fp.version = data[0];
            subpkt->fields.issuer_fp.fp = &data[1];
            subpkt->fields.issuer_fp.len = subpkt->len - 1;
        }
        break;
    default:
        // Unknown (or reserved) types keep their bytes and are written back unchanged. A critical
        // one in the hashed area makes the signature invalid when it is checked (sig-policy.h),
        // but the signature still reads, so that a key keeps it and a message reports it.
        if (subpkt->critical) {
            VYK_LOG("unknown subpacket : %d", (int) subpkt->type);
        } else {
            VYK_DLOG("unknown subpacket : %d", (int) subpkt->type);
        }
        return true;
    }

    if (!oklen) {
        VYK_LOG("wrong len %d of subpacket type %d", (int) subpkt->len, (int) subpkt->type);
        return false;
    }
    if (!ok) {
        return false;
    }
    subpkt->parsed = 1;
    return true;
}

bool
signature_parse_subpacket(pgp_sig_subpkt_t *subpkt)
{
    return signature_parse_subpacket_at(subpkt, 0);
}

// Readers and writers of the session-key packets.
#include <string.h>
#include "packet/sesskey-packet.h"
#include "packet/framing.h"
#include "crypto/key-material.h"
#include "base/logging.h"

namespace {

// The algorithm when session keys are encrypted with it, else PGP_PKA_NOTHING: reader and
// writer take the same set from the algorithm table.
pgp_pubkey_alg_t
pk_sesskey_alg(pgp_pubkey_alg_t alg)
{
    const pgp_pk_alg_info_t *info = pgp_pk_alg_info(alg);
    return (info && info->encrypt) ? alg : PGP_PKA_NOTHING;
}

size_t
body_left(const pgp_packet_body_t *body)
{
    // The subtraction is unsigned, so it relies on pos not passing len.
    return body->len - body->pos;
}

// Takes the fields in wire order: version, cipher, AEAD algorithm (version 5), S2K, then nonce and
// encrypted key. Fields stored before an error stay in skey; parse_session_key_packet() zeroes
// them.
vyk_result_t
parse_sk_sesskey_body(pgp_packet_body_t *pkt, pgp_sk_sesskey_t *skey)
{
    uint8_t bt = 0;
    if (!get_packet_body_byte(pkt, &bt) || ((bt != 4) && (bt != 5))) {
        VYK_LOG("wrong packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    skey->version = bt;
    if (!get_packet_body_byte(pkt, &bt)) {
        VYK_LOG("failed to get symm alg");
        return VYK_ERROR_BAD_FORMAT;
    }
    skey->alg = (pgp_symm_alg_t) bt;

    if (skey->version == 5) {
        if (!get_packet_body_byte(pkt, &bt)) {
            VYK_LOG("failed to get aead alg");
            return VYK_ERROR_BAD_FORMAT;
        }
        skey->aalg = (pgp_aead_alg_t) bt;
        // Checked before going on, because the nonce and tag lengths below are derived from this
        // algorithm.
        if ((skey->aalg != PGP_AEAD_EAX) && (skey->aalg != PGP_AEAD_OCB)) {
            VYK_LOG("unsupported AEAD algorithm : %d", (int) bt);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }

    if (!get_packet_body_s2k(pkt, &skey->s2k)) {
        VYK_LOG("failed to parse s2k");
        return VYK_ERROR_BAD_FORMAT;
    }

    if (skey->version == 5) {
        size_t noncelen = pgp_cipher_aead_nonce_len(skey->aalg);
        size_t taglen = pgp_cipher_aead_tag_len(skey->aalg);
        // at most a 256-bit key and its tag after the nonce
        if (pkt->len > pkt->pos + noncelen + taglen + 32) {
            VYK_LOG("too long esk");
            return VYK_ERROR_BAD_FORMAT;
        }
        if (pkt->len < noncelen + taglen + 8) {
            VYK_LOG("too short esk");
            return VYK_ERROR_BAD_FORMAT;
        }
        if (!get_packet_body_buf(pkt, skey->iv, noncelen)) {
            VYK_LOG("failed to get iv");
            return VYK_ERROR_BAD_FORMAT;
        }
        skey->ivlen = (unsigned) noncelen;
        size_t keylen = body_left(pkt);
        if (!get_packet_body_buf(pkt, skey->enckey, keylen)) {
            VYK_LOG("failed to get key");
            return VYK_ERROR_BAD_FORMAT;
        }
        skey->enckeylen = (unsigned) keylen;
        return VYK_SUCCESS;
    }

    // Version 4 has no length field for the key: whatever follows the S2K is the encrypted key.
    size_t keylen = body_left(pkt);
    if (!keylen) {
        // the S2K output is the session key itself
        skey->enckeylen = 0;
        return VYK_SUCCESS;
    }
    // Must come before the copy, since keylen comes from the packet and enckey has a fixed size.
    if (keylen > PGP_SK_SESSKEY_V4_MAX_ENCKEY) {
        VYK_LOG("too long esk");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!get_packet_body_buf(pkt, skey->enckey, keylen)) {
        VYK_LOG("failed to get key");
        return VYK_ERROR_BAD_FORMAT;
    }
    skey->enckeylen = (unsigned) keylen;
    return VYK_SUCCESS;
}

// Reads version, key ID and algorithm, then the values of that one algorithm, and accepts the body
// only if nothing is left over. Only the matching member of material is filled; the others keep
// the zeroes set by parse_session_key_packet().
vyk_result_t
parse_pk_sesskey_body(pgp_packet_body_t *pkt, pgp_pk_sesskey_t *pkey)
{
    uint8_t bt = 0;
    if (!get_packet_body_byte(pkt, &bt) || (bt != 3)) {
        VYK_LOG("wrong packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    pkey->version = bt;
    if (!get_packet_body_buf(pkt, pkey->key_id, sizeof(pkey->key_id))) {
        VYK_LOG("failed to get key id");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!get_packet_body_byte(pkt, &bt)) {
        VYK_LOG("failed to get palg");
        return VYK_ERROR_BAD_FORMAT;
    }
    pkey->alg = (pgp_pubkey_alg_t) bt;

    pgp_encrypted_material_t *mat = &pkey->material;
    // Switching on the filtered algorithm sends one that is known but cannot encrypt session keys
    // to the default case, just like an unknown number. The log there prints the number from the
    // packet.
    switch (pk_sesskey_alg(pkey->alg)) {
    case PGP_PKA_RSA:
        if (!get_packet_body_mpi(pkt, &mat->rsa.m)) {
            VYK_LOG("failed to get rsa m");
            return VYK_ERROR_BAD_FORMAT;
        }
        break;
    case PGP_PKA_ELGAMAL:
        if (!get_packet_body_mpi(pkt, &mat->eg.g) || !get_packet_body_mpi(pkt, &mat->eg.m)) {
            VYK_LOG("failed to get elgamal mpis");
            return VYK_ERROR_BAD_FORMAT;
        }
        break;
    case PGP_PKA_SM2:
        if (!get_packet_body_mpi(pkt, &mat->sm2.m)) {
            VYK_LOG("failed to get sm2 m");
            return VYK_ERROR_BAD_FORMAT;
        }
        break;
    case PGP_PKA_ECDH: {
        if (!get_packet_body_mpi(pkt, &mat->ecdh.p)) {
            VYK_LOG("failed to get ecdh p");
            return VYK_ERROR_BAD_FORMAT;
        }
        uint8_t mlen = 0;
        if (!get_packet_body_byte(pkt, &mlen)) {
            VYK_LOG("failed to get ecdh m len");
            return VYK_ERROR_BAD_FORMAT;
        }
        // The length byte can say up to 255, so it is checked before that many bytes are copied
        // into the record.
        if (mlen > ECDH_WRAPPED_KEY_SIZE) {
            VYK_LOG("wrong ecdh m len");
            return VYK_ERROR_BAD_FORMAT;
        }
        if (!get_packet_body_buf(pkt, mat->ecdh.m, mlen)) {
            VYK_LOG("failed to get ecdh m");
            return VYK_ERROR_BAD_FORMAT;
        }
        mat->ecdh.mlen = mlen;
        break;
    }
    default:
        VYK_LOG("unknown pk alg %d", (int) pkey->alg);
        return VYK_ERROR_BAD_FORMAT;
    }

    if (body_left(pkt)) {
        VYK_LOG("extra %d bytes in pk packet", (int) body_left(pkt));
        return VYK_ERROR_BAD_FORMAT;
    }
    return VYK_SUCCESS;
}

// Reads one packet, which must have the given tag, and parses its body into out; out is zeroed
// on every failure. A wrong tag is logged as "wrong <name> ptag: <tag>" under caller's name.
template <typename T>
vyk_result_t
parse_session_key_packet(pgp_source_t *src,
                         pgp_pkt_type_t tag,
                         const char *   name,
                         const char *   caller,
                         T *            out,
                         vyk_result_t (*parse_body)(pgp_packet_body_t *, T *))
{
    // Done before reading, so that a failed read or a wrong tag also leaves out zeroed.
    pgp_reset(out);
    packet_body_holder holder;
    vyk_result_t       ret = stream_read_packet_body(src, &holder.body);
    if (ret) {
        return ret;
    }
    // The tag is tested after the body was read, so a packet of another tag is consumed from src
    // as well.
    if (holder.body.tag != tag) {
        // Logged through vyk_log_line() with the caller's name, since __func__ here would name
        // this template instead of the public reader.
        vyk_log_line(
          stderr, caller, __FILE__, __LINE__, "wrong %s ptag: %d", name, (int) holder.body.tag);
        return VYK_ERROR_BAD_FORMAT;
    }
    ret = parse_body(&holder.body, out);
    if (ret) {
        // A parser may have stored some fields before it failed; they must not be taken for a
        // usable session key.
        pgp_reset(out);
    }
    return ret;
}

} // namespace

vyk_result_t
stream_parse_sk_sesskey(pgp_source_t *src, pgp_sk_sesskey_t *skey)
{
    // __func__ is evaluated here, which puts this function's name into the wrong-tag message.
    return parse_session_key_packet(
      src, PGP_PKT_SK_SESSION_KEY, "sk", __func__, skey, parse_sk_sesskey_body);
}

vyk_result_t
stream_parse_pk_sesskey(pgp_source_t *src, pgp_pk_sesskey_t *pkey)
{
    return parse_session_key_packet(
      src, PGP_PKT_PK_SESSION_KEY, "pk", __func__, pkey, parse_pk_sesskey_body);
}

// Builds the body in memory in the order parse_sk_sesskey_body() reads it, and passes it to dst
// only when complete. Any failure before that frees the body and leaves dst untouched.
bool
stream_write_sk_sesskey(pgp_sk_sesskey_t *skey, pgp_dest_t *dst)
{
    // the lengths index fixed arrays: never read past them
    if ((skey->enckeylen > sizeof(skey->enckey)) ||
        ((skey->version == 5) && (skey->ivlen > sizeof(skey->iv)))) {
        VYK_LOG("wrong sk sesskey field lengths");
        return false;
    }
    pgp_packet_body_t pkt;
    if (!init_packet_body(&pkt, PGP_PKT_SK_SESSION_KEY)) {
        return false;
    }
    // ok carries the first failure through the steps below: once it is false, nothing more is
    // added.
    bool ok = add_packet_body_byte(&pkt, (uint8_t) skey->version) &&
              add_packet_body_byte(&pkt, (uint8_t) skey->alg);
    if (ok && (skey->version == 5)) {
        ok = add_packet_body_byte(&pkt, (uint8_t) skey->aalg);
    }
    ok = ok && add_packet_body_s2k(&pkt, &skey->s2k);
    if (ok && (skey->version == 5)) {
        ok = add_packet_body(&pkt, skey->iv, skey->ivlen);
    }
    // An empty key adds no bytes, and the reader takes a version 4 packet that ends after its S2K
    // as one whose S2K output is the session key.
    if (ok && skey->enckeylen) {
        ok = add_packet_body(&pkt, skey->enckey, skey->enckeylen);
    }
    if (!ok) {
        free_packet_body(&pkt);
        return false;
    }
    stream_flush_packet_body(&pkt, dst);
    return dst->werr == VYK_SUCCESS;
}

// Mirrors parse_pk_sesskey_body(): fixed fields first, then the values of the packet's algorithm.
// As in the symmetric-key writer, dst receives nothing until the whole body was built.
bool
stream_write_pk_sesskey(pgp_pk_sesskey_t *pkey, pgp_dest_t *dst)
{
    pgp_packet_body_t pkt;
    if (!init_packet_body(&pkt, PGP_PKT_PK_SESSION_KEY)) {
        return false;
    }
    bool ok = add_packet_body_byte(&pkt, (uint8_t) pkey->version) &&
              add_packet_body(&pkt, pkey->key_id, sizeof(pkey->key_id)) &&
              add_packet_body_byte(&pkt, (uint8_t) pkey->alg);
    const pgp_encrypted_material_t *mat = &pkey->material;
    if (ok) {
        // The same filter as in the reader, so an algorithm the reader would refuse is not written
        // either.
        switch (pk_sesskey_alg(pkey->alg)) {
        case PGP_PKA_RSA:
            ok = add_packet_body_mpi(&pkt, &mat->rsa.m);
            break;
        case PGP_PKA_SM2:
            ok = add_packet_body_mpi(&pkt, &mat->sm2.m);
            break;
        case PGP_PKA_ELGAMAL:
            ok = add_packet_body_mpi(&pkt, &mat->eg.g) && add_packet_body_mpi(&pkt, &mat->eg.m);
            break;
        case PGP_PKA_ECDH:
            // The length is tested first because it is then narrowed to one byte and used to read
            // from the array m.
            ok = (mat->ecdh.mlen <= ECDH_WRAPPED_KEY_SIZE) &&
                 add_packet_body_mpi(&pkt, &mat->ecdh.p) &&
                 add_packet_body_byte(&pkt, (uint8_t) mat->ecdh.mlen) &&
                 add_packet_body(&pkt, mat->ecdh.m, mat->ecdh.mlen);
            break;
        default:
            VYK_LOG("unknown pk alg %d", (int) pkey->alg);
            // Clearing ok leads to the common cleanup below, which frees the body already holding
            // the fixed fields.
            ok = false;
            break;
        }
    }
    if (!ok) {
        free_packet_body(&pkt);
        return false;
    }
    stream_flush_packet_body(&pkt, dst);
    return dst->werr == VYK_SUCCESS;
}

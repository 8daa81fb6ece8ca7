// Key and user ID packets. The password protection of secret keys is in key-packet-secret.cpp.
#include <stdlib.h>
#include <string.h>
#include <new>
#include <utility>
#include "packet/key-packet.h"
#include "packet/key-packet-private.h"
#include "packet/framing.h"
#include "crypto/hash.h"
#include "crypto/key-material.h"
#include "base/utils.h"
#include "base/logging.h"

namespace {

// Turns OpenPGP key and user ID packets into structs and back, and copies, compares and frees
// them. Reading a key goes through parse_key_body, which takes the public fields, keeps the bytes
// read so far as hashed_data, and for secret tags passes the same cursor, pkt->pos, on to
// parse_secret_part. Writing sends out hashed_data and sec_data as stored, so edited fields reach
// the output only after key_fill_hashed_data has rebuilt the bytes. Parsing and copying overwrite
// their target, so buffers it still owns must be freed first.
bool
parse_pubkey_material(pgp_packet_body_t *pkt, pgp_pubkey_alg_t alg, pgp_key_material_t *mat)
{
    // The && chains run left to right over the shared cursor, so the order of the calls is the
    // order of the integers in the packet. A failed read stops the chain and may leave earlier
    // integers in mat for the caller to release.
    switch (pgp_pk_alg_family(alg)) {
    case PGP_PK_FAMILY_RSA:
        return get_packet_body_mpi(pkt, &mat->rsa.n) && get_packet_body_mpi(pkt, &mat->rsa.e);
    case PGP_PK_FAMILY_ELGAMAL:
        return get_packet_body_mpi(pkt, &mat->eg.p) && get_packet_body_mpi(pkt, &mat->eg.g) &&
               get_packet_body_mpi(pkt, &mat->eg.y);
    case PGP_PK_FAMILY_DSA:
        return get_packet_body_mpi(pkt, &mat->dsa.p) && get_packet_body_mpi(pkt, &mat->dsa.q) &&
               get_packet_body_mpi(pkt, &mat->dsa.g) && get_packet_body_mpi(pkt, &mat->dsa.y);
    case PGP_PK_FAMILY_EC: {
        if (!get_packet_body_key_curve(pkt, &mat->ec.curve) ||
            !get_packet_body_mpi(pkt, &mat->ec.p)) {
            return false;
        }
        // Only ECDH has KDF parameters after ec.p; for the rest of the family the public material,
        // and with it hashed_data, ends here.
        if (alg != PGP_PKA_ECDH) {
            return true;
        }
        // KDF parameters: length 3, reserved 1, hash, key-wrap cipher
        uint8_t kdf[4];
        // The length byte 3 counts the three bytes after it. Other values of the first two bytes
        // are refused, so write_pubkey_material can emit 3 and 1 as constants and lose nothing.
        if (!get_packet_body_buf(pkt, kdf, sizeof(kdf)) || (kdf[0] != 3) || (kdf[1] != 1)) {
            return false;
        }
        mat->ec.kdf_hash_alg = (pgp_hash_alg_t) kdf[2];
        mat->ec.key_wrap_alg = (pgp_symm_alg_t) kdf[3];
        return true;
    }
    default:
        VYK_LOG("unknown key algorithm: %d", (int) alg);
        return false;
    }
}

// Must emit the fields in the order parse_pubkey_material reads them, because key_fill_hashed_data
// turns the result into hashed_data. On false the body may be half filled, and the caller discards
// it.
bool
write_pubkey_material(pgp_packet_body_t *body, pgp_pubkey_alg_t alg, const pgp_key_material_t *mat)
{
    switch (pgp_pk_alg_family(alg)) {
    case PGP_PK_FAMILY_RSA:
        return add_packet_body_mpi(body, &mat->rsa.n) && add_packet_body_mpi(body, &mat->rsa.e);
    case PGP_PK_FAMILY_ELGAMAL:
        return add_packet_body_mpi(body, &mat->eg.p) && add_packet_body_mpi(body, &mat->eg.g) &&
               add_packet_body_mpi(body, &mat->eg.y);
    case PGP_PK_FAMILY_DSA:
        return add_packet_body_mpi(body, &mat->dsa.p) && add_packet_body_mpi(body, &mat->dsa.q) &&
               add_packet_body_mpi(body, &mat->dsa.g) && add_packet_body_mpi(body, &mat->dsa.y);
    case PGP_PK_FAMILY_EC:
        if (!add_packet_body_key_curve(body, mat->ec.curve) ||
            !add_packet_body_mpi(body, &mat->ec.p)) {
            return false;
        }
        // For other EC algorithms the first test is already true and nothing more is written.
        return (alg != PGP_PKA_ECDH) ||
               (add_packet_body_byte(body, 3) && add_packet_body_byte(body, 1) &&
                add_packet_body_byte(body, (uint8_t) mat->ec.kdf_hash_alg) &&
                add_packet_body_byte(body, (uint8_t) mat->ec.key_wrap_alg));
    default:
        VYK_LOG("unknown key algorithm: %d", (int) alg);
        return false;
    }
}

// Modes of GnuPG's S2K extension: "GNU", then the mode byte.
const uint8_t GNU_STUB_DUMMY = 1;
const uint8_t GNU_STUB_CARD = 2; // followed by a length byte and the card's serial number
const size_t  GNU_STUB_MAX_SERIAL = 16;

// The rest of a secret key body whose S2K is GnuPG's extension (after the usage byte): cipher,
// specifier and hash bytes, then "GNU" and a mode. Everything from "GNU" on is kept as
// sec_data, so the stub is written back byte for byte; there is no IV and no secret.
vyk_result_t
parse_gnu_stub(pgp_packet_body_t *pkt, pgp_key_pkt_t *key, uint8_t usage)
{
    pgp_key_protection_t *prot = &key->sec_protection;
    uint8_t               cipher = 0, specifier = 0, halg = 0, mode = 0;
    uint8_t               marker[3] = {};
    if (!get_packet_body_byte(pkt, &cipher) || !get_packet_body_byte(pkt, &specifier) ||
        !get_packet_body_byte(pkt, &halg)) {
        VYK_LOG("failed to read key protection");
        return VYK_ERROR_BAD_FORMAT;
    }
    // Remembers where "GNU" begins: the marker and mode are read below to be checked, yet must
    // also be part of sec_data.
    size_t start = pkt->pos;
    if (!get_packet_body_buf(pkt, marker, 3) || memcmp(marker, "GNU", 3) ||
        !get_packet_body_byte(pkt, &mode)) {
        VYK_LOG("unknown s2k specifier");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (mode == GNU_STUB_CARD) {
        uint8_t len = 0;
        // The serial number is only measured here, and the copy from start picks it up later. With
        // 10 bytes left after the length byte, a length of 10 passes and one of 16 fails.
        if (!get_packet_body_byte(pkt, &len) || (len > GNU_STUB_MAX_SERIAL) || (pkt->len - pkt->pos < len)) {
            VYK_LOG("wrong card serial number in key stub");
            return VYK_ERROR_BAD_FORMAT;
        }
    } else if (mode != GNU_STUB_DUMMY) {
        VYK_LOG("unsupported gnu s2k extension: %d", (int) mode);
        return VYK_ERROR_BAD_FORMAT;
    }
    prot->cipher_mode = PGP_CIPHER_MODE_CFB;
    prot->s2k.usage = (pgp_s2k_usage_t) usage;
    prot->s2k.specifier = PGP_S2KS_GNU_EXTENSION;
    prot->s2k.hash_alg = (pgp_hash_alg_t) halg;
    prot->symm_alg = (pgp_symm_alg_t) cipher;
    // Runs to the end of the body. A dummy stub ending at its mode byte gives 3 + 1 = 4 bytes, a
    // card stub with a 16-byte serial 3 + 1 + 1 + 16 = 21. The size is at least 4, so
    // stream_write_key finds sec_data populated.
    size_t stored = pkt->len - start;
    key->sec_data = (uint8_t *) malloc(stored);
    if (!key->sec_data) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    memcpy(key->sec_data, pkt->data + start, stored);
    key->sec_len = stored;
    // The copy bypassed the cursor, so it is moved by hand to mark the body as consumed.
    pkt->pos = pkt->len;
    return VYK_SUCCESS;
}

// Protection header and secret data of a secret key body, from the usage byte on.
vyk_result_t
parse_secret_part(pgp_packet_body_t *pkt, pgp_key_pkt_t *key)
{
    pgp_key_protection_t *prot = &key->sec_protection;
    uint8_t               usage = 0;
    if (!get_packet_body_byte(pkt, &usage)) {
        VYK_LOG("failed to read key protection");
        return VYK_ERROR_BAD_FORMAT;
    }
    prot->cipher_mode = PGP_CIPHER_MODE_CFB;
    switch (usage) {
    case PGP_S2KU_NONE:
        prot->s2k.usage = PGP_S2KU_NONE;
        break;
    case PGP_S2KU_ENCRYPTED_AND_HASHED:
    case PGP_S2KU_ENCRYPTED: {
        uint8_t cipher = 0;
        // Peeks at the specifier, one byte past the cipher, without moving the cursor, because
        // parse_gnu_stub reads both bytes itself. The length test keeps pos + 1 inside the body.
        if ((pkt->len - pkt->pos >= 2) && (pkt->data[pkt->pos + 1] == PGP_S2KS_GNU_EXTENSION)) {
            return parse_gnu_stub(pkt, key, usage);
        }
        if (!get_packet_body_byte(pkt, &cipher) || !get_packet_body_s2k(pkt, &prot->s2k)) {
            VYK_LOG("failed to read key protection");
            return VYK_ERROR_BAD_FORMAT;
        }
        prot->s2k.usage = (pgp_s2k_usage_t) usage;
        prot->symm_alg = (pgp_symm_alg_t) cipher;
        break;
    }
    default:
        // legacy form: the usage byte is the cipher, the key is the MD5 of the password
        prot->s2k.usage = PGP_S2KU_ENCRYPTED;
        prot->s2k.specifier = PGP_S2KS_SIMPLE;
        prot->s2k.hash_alg = PGP_HASH_MD5;
        // A usage byte of 7, for example, becomes cipher 7 with usage 255. stream_write_key then
        // writes an explicit cipher byte and S2K, so such a key does not go out in its legacy
        // form.
        prot->symm_alg = (pgp_symm_alg_t) usage;
        break;
    }

    if (prot->s2k.usage != PGP_S2KU_NONE) {
        // The packet stores no length for the IV: it is one cipher block, 16 bytes for AES. A size
        // of 0 has to stop the parse, since the start of the secret data would be unknown.
        size_t bs = pgp_block_size(prot->symm_alg);
        if (!bs || (bs > sizeof(prot->iv)) || !get_packet_body_buf(pkt, prot->iv, bs)) {
            VYK_LOG("failed to read iv");
            return VYK_ERROR_BAD_FORMAT;
        }
    }

    // Everything left is secret data, and its check value is not tested here. An empty rest is no
    // error at this point: sec_data stays null, and stream_write_key later refuses the key.
    size_t left = pkt->len - pkt->pos;
    if (left) {
        key->sec_data = (uint8_t *) calloc(1, left);
        if (!key->sec_data) {
            VYK_LOG("allocation failed");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if (!get_packet_body_buf(pkt, key->sec_data, left)) {
            return VYK_ERROR_BAD_FORMAT;
        }
        key->sec_len = left;
    }
    return VYK_SUCCESS;
}

vyk_result_t
parse_key_body(pgp_packet_body_t *pkt, pgp_key_pkt_t *key)
{
    uint8_t ver = 0;
    if (!get_packet_body_byte(pkt, &ver) || (ver < PGP_V2) || (ver > PGP_V4)) {
        VYK_LOG("wrong key packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->version = (pgp_version_t) ver;
    if (!get_packet_body_uint32(pkt, &key->creation_time)) {
        VYK_LOG("failed to read key creation time");
        return VYK_ERROR_BAD_FORMAT;
    }
    // Versions 2 and 3 carry this field between creation time and algorithm; for version 4 v3_days
    // keeps the zero set by pgp_reset.
    if ((ver < PGP_V4) && !get_packet_body_uint16(pkt, &key->v3_days)) {
        VYK_LOG("failed to read key validity days");
        return VYK_ERROR_BAD_FORMAT;
    }
    uint8_t alg = 0;
    if (!get_packet_body_byte(pkt, &alg)) {
        VYK_LOG("failed to read key algorithm");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->alg = (pgp_pubkey_alg_t) alg;
    // Keep the two copies of the algorithm in step: helpers such as key_material_equal receive the
    // material without the packet.
    key->material.alg = key->alg;
    if ((ver < PGP_V4) && !is_rsa_key_alg(key->alg)) {
        VYK_LOG("wrong v3 pk algorithm");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!parse_pubkey_material(pkt, key->alg, &key->material)) {
        return VYK_ERROR_BAD_FORMAT;
    }

    // At this moment pkt->pos is the length of the public part, so the copy must be taken before
    // parse_secret_part moves the cursor. For a version 4 RSA key with a 2048-bit modulus and
    // exponent 65537 that is 1 + 4 + 1 + 258 + 5 = 269 bytes; version 3 adds two for the validity
    // days.
    key->hashed_data = (uint8_t *) malloc(pkt->pos);
    if (!key->hashed_data) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    memcpy(key->hashed_data, pkt->data, pkt->pos);
    key->hashed_len = pkt->pos;

    if (is_secret_key_pkt(key->tag)) {
        return parse_secret_part(pkt, key);
    }
    // A public key must end with its public material; further bytes would be outside hashed_data
    // and lost on writing.
    if (pkt->pos < pkt->len) {
        VYK_LOG("extra %d bytes in key packet", (int) (pkt->len - pkt->pos));
        return VYK_ERROR_BAD_FORMAT;
    }
    return VYK_SUCCESS;
}

} // namespace

// The predicates take an int, so the result of stream_pkt_type can be tested before it is cast to
// a tag type.
bool
is_key_pkt(int tag)
{
    return is_primary_key_pkt(tag) || is_subkey_pkt(tag);
}

bool
is_primary_key_pkt(int tag)
{
    return (tag == PGP_PKT_SECRET_KEY) || (tag == PGP_PKT_PUBLIC_KEY);
}

bool
is_subkey_pkt(int tag)
{
    return (tag == PGP_PKT_SECRET_SUBKEY) || (tag == PGP_PKT_PUBLIC_SUBKEY);
}

bool
is_public_key_pkt(int tag)
{
    return (tag == PGP_PKT_PUBLIC_KEY) || (tag == PGP_PKT_PUBLIC_SUBKEY);
}

bool
is_secret_key_pkt(int tag)
{
    return (tag == PGP_PKT_SECRET_KEY) || (tag == PGP_PKT_SECRET_SUBKEY);
}

bool
is_rsa_key_alg(pgp_pubkey_alg_t alg)
{
    return pgp_pk_alg_family(alg) == PGP_PK_FAMILY_RSA;
}

vyk_result_t
stream_parse_key(pgp_source_t *src, pgp_key_pkt_t *key)
{
    if (!src || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Runs before the tag check, so key is already empty on the error returns that follow.
    pgp_reset(key);
    int ptag = stream_pkt_type(src);
    if (!is_key_pkt(ptag)) {
        VYK_LOG("wrong key packet tag: %d", ptag);
        return VYK_ERROR_BAD_FORMAT;
    }
    // the body of an unprotected secret key holds the plain secret integers
    packet_body_holder pkt;
    vyk_result_t       ret = stream_read_packet_body(src, &pkt.body);
    if (ret) {
        return ret;
    }
    // Must be set before parse_key_body, which uses the tag to decide whether a secret part
    // follows.
    key->tag = (pgp_pkt_type_t) ptag;
    ret = parse_key_body(&pkt.body, key);
    // parse_key_body returns at the point of failure and may leave buffers or integers in key;
    // they are released here.
    if (ret) {
        free_key_pkt(key);
    }
    return ret;
}

// Builds the new bytes in a separate body and swaps them in at the end, so on failure key keeps
// the hashed_data it had.
bool
key_fill_hashed_data(pgp_key_pkt_t *key)
{
    if (!key) {
        return false;
    }
    // The validity days of versions 2 and 3 are not written below, so those keys depend on the
    // bytes saved by parse_key_body.
    if (key->version != PGP_V4) {
        VYK_LOG("unknown key version %d", (int) key->version);
        return false;
    }
    pgp_packet_body_t body;
    if (!init_packet_body(&body, PGP_PKT_PUBLIC_KEY)) {
        VYK_LOG("allocation failed");
        return false;
    }
    if (!add_packet_body_byte(&body, (uint8_t) key->version) ||
        !add_packet_body_uint32(&body, key->creation_time) ||
        !add_packet_body_byte(&body, (uint8_t) key->alg) ||
        !write_pubkey_material(&body, key->alg, &key->material)) {
        free_packet_body(&body);
        return false;
    }
    if (!key->hashed_borrowed) {
        free(key->hashed_data);
    }
    // The key takes over body.data, so body must not be freed after this.
    key->hashed_data = body.data;
    key->hashed_len = body.len;
    key->hashed_borrowed = false;
    return true;
}

bool
key_pkt_borrow_hashed(pgp_key_pkt_t *key, const uint8_t *packet, size_t len)
{
    // A whole packet also has a header and must be longer than hashed_len. The test also keeps the
    // subtraction below from landing before packet.
    if (!key || !packet || !is_public_key_pkt(key->tag) || !key->hashed_data || !key->hashed_len ||
        (len <= key->hashed_len)) {
        return false;
    }
    // The body is found by counting back from the end, whatever the header size. With a 272-byte
    // packet and hashed_len 269 it starts at offset 3.
    const uint8_t *body = packet + len - key->hashed_len;
    // A repeated call with the same packet ends here and changes nothing.
    if (body == key->hashed_data) {
        return true;
    }
    if (memcmp(body, key->hashed_data, key->hashed_len)) {
        return false;
    }
    if (!key->hashed_borrowed) {
        free(key->hashed_data);
    }
    // The cast only fits the field type; the bytes must not be written through it. Pointer and
    // flag change together, since free_key_pkt and key_fill_hashed_data decide by the flag whether
    // to free.
    key->hashed_data = (uint8_t *) body;
    key->hashed_borrowed = true;
    return true;
}

bool
stream_write_key(pgp_key_pkt_t *key, pgp_dest_t *dst)
{
    if (!key || !dst) {
        return false;
    }
    if (!is_key_pkt(key->tag)) {
        VYK_LOG("wrong key tag");
        return false;
    }
    // Building works for version 4 only, so an older key without its saved bytes cannot be
    // written.
    if (!key->hashed_data && !key_fill_hashed_data(key)) {
        return false;
    }
    bool secret = is_secret_key_pkt(key->tag);
    // This holds for unprotected keys too: the secret numbers are taken from sec_data, not from
    // material, so encrypt_secret_key has to rebuild it after they change.
    if (secret && (!key->sec_data || !key->sec_len)) {
        VYK_LOG("secret key data is not populated");
        return false;
    }

    // usage, cipher, longest S2K (11 bytes) and IV ahead of the secret data
    size_t total = key->hashed_len + (secret ? 2 + 11 + PGP_MAX_BLOCK_SIZE + key->sec_len : 0);
    packet_body_holder pkt;
    // The size is an upper bound; an iterated S2K takes 1 + 1 + 8 + 1 = 11 bytes, other forms
    // less. The header below uses pkt.body.len, not total.
    if (!init_sized_body(&pkt.body, key->tag, total) ||
        !add_packet_body(&pkt.body, key->hashed_data, key->hashed_len)) {
        return false;
    }
    if (secret) {
        const pgp_key_protection_t *prot = &key->sec_protection;
        if (!add_packet_body_byte(&pkt.body, (uint8_t) prot->s2k.usage)) {
            return false;
        }
        switch (prot->s2k.usage) {
        case PGP_S2KU_NONE:
            break;
        case PGP_S2KU_ENCRYPTED_AND_HASHED:
        case PGP_S2KU_ENCRYPTED: {
            if (prot->s2k.specifier == PGP_S2KS_GNU_EXTENSION) {
                // a stub: the bytes from "GNU" on were kept as they came
                if (!add_packet_body_byte(&pkt.body, (uint8_t) prot->symm_alg) ||
                    !add_packet_body_byte(&pkt.body, PGP_S2KS_GNU_EXTENSION) ||
                    !add_packet_body_byte(&pkt.body, (uint8_t) prot->s2k.hash_alg)) {
                    return false;
                }
                // A stub has no IV. The common step after the switch appends sec_data, which
                // begins with "GNU".
                break;
            }
            // Same size rule as in parse_secret_part, so the reader will take exactly the IV bytes
            // written here.
            size_t bs = pgp_block_size(prot->symm_alg);
            if (!bs || (bs > sizeof(prot->iv))) {
                VYK_LOG("unknown block size of cipher %d", (int) prot->symm_alg);
                return false;
            }
            if (!add_packet_body_byte(&pkt.body, (uint8_t) prot->symm_alg) ||
                !add_packet_body_s2k(&pkt.body, &prot->s2k) ||
                !add_packet_body(&pkt.body, prot->iv, bs)) {
                return false;
            }
            break;
        }
        default:
            VYK_LOG("wrong s2k usage");
            return false;
        }
        if (!add_packet_body(&pkt.body, key->sec_data, key->sec_len)) {
            return false;
        }
    }

    // The header comes last because it needs the final body length. The failures above return
    // before the first dst_write, so they leave no partial packet in dst.
    uint8_t hdr[PGP_MAX_HEADER_SIZE];
    // Tag 6, for example, gives 0x80 | 0x40 | 6 = 0xC6.
    hdr[0] = (uint8_t)((key->tag & PGP_PTAG_NF_CONTENT_TAG_MASK) | PGP_PTAG_ALWAYS_SET |
                       PGP_PTAG_NEW_FORMAT);
    size_t hlen = 1 + write_packet_len(&hdr[1], pkt.body.len);
    dst_write(dst, hdr, hlen);
    dst_write(dst, pkt.body.data, pkt.body.len);
    return dst->werr == VYK_SUCCESS;
}

bool
copy_key_pkt(pgp_key_pkt_t *dst, const pgp_key_pkt_t *src, bool pubonly)
{
    if (!dst || !src || !is_key_pkt(src->tag)) {
        return false;
    }
    // Both buffers are allocated before dst is touched, so a failed malloc leaves dst as it was. A
    // failure while constructing the copy leaves it an empty key instead.
    uint8_t *hashed = NULL;
    uint8_t *sec = NULL;
    if (src->hashed_data && src->hashed_len) {
        hashed = (uint8_t *) malloc(src->hashed_len);
        if (!hashed) {
            return false;
        }
        memcpy(hashed, src->hashed_data, src->hashed_len);
    }
    if (!pubonly && src->sec_data && src->sec_len) {
        sec = (uint8_t *) malloc(src->sec_len);
        if (!sec) {
            free(hashed);
            return false;
        }
        memcpy(sec, src->sec_data, src->sec_len);
    }
    // dst is overwritten, not released: construct the copy in place (integers copied deeply)
    try {
        new (dst) pgp_key_pkt_t(*src);
    } catch (const std::bad_alloc &) {
        free(hashed);
        secure_free(sec, src->sec_len);
        // The failed constructor left no object in dst, so an empty one is built that free_key_pkt
        // can handle.
        new (dst) pgp_key_pkt_t();
        return false;
    }
    // The copy constructor duplicated the raw pointers of src. They must be replaced, or both keys
    // would free the same memory. The new buffer is owned even when src only borrows its bytes.
    dst->hashed_data = hashed;
    dst->hashed_len = hashed ? src->hashed_len : 0;
    dst->hashed_borrowed = false;
    dst->sec_data = sec;
    dst->sec_len = sec ? src->sec_len : 0;
    if (pubonly) {
        if (dst->tag == PGP_PKT_SECRET_KEY) {
            dst->tag = PGP_PKT_PUBLIC_KEY;
        } else if (dst->tag == PGP_PKT_SECRET_SUBKEY) {
            dst->tag = PGP_PKT_PUBLIC_SUBKEY;
        }
        // The construction above also copied any secret integers src held, so they are wiped from
        // the copy; src keeps its own.
        wipe_secret_mpis(&dst->material);
        pgp_forget(&dst->sec_protection, sizeof(dst->sec_protection));
    }
    return true;
}

bool
key_pkt_equal(const pgp_key_pkt_t *key1, const pgp_key_pkt_t *key2, bool pubonly)
{
    if (!key1 || !key2) {
        return false;
    }
    if (!pubonly) {
        if (key1->tag != key2->tag) {
            return false;
        }
    } else {
        // With pubonly a secret key matches its public form, tag 5 with 6 and 7 with 14, but a
        // primary key does not match a subkey.
        if (is_subkey_pkt(key1->tag) && !is_subkey_pkt(key2->tag)) {
            return false;
        }
        if (is_primary_key_pkt(key1->tag) && !is_primary_key_pkt(key2->tag)) {
            return false;
        }
    }
    // sec_data, the protection and v3_days play no part, so a key stays equal to itself after a
    // password change.
    return (key1->version == key2->version) && (key1->alg == key2->alg) &&
           (key1->creation_time == key2->creation_time) &&
           key_material_equal(&key1->material, &key2->material);
}

void
free_key_pkt(pgp_key_pkt_t *key)
{
    if (!key) {
        return;
    }
    // The buffers go before pgp_reset, which clears the pointers and lengths needed here. A second
    // call then finds null pointers.
    if (!key->hashed_borrowed) {
        free(key->hashed_data);
    }
    secure_free(key->sec_data, key->sec_len);
    pgp_forget(&key->sec_protection, sizeof(key->sec_protection));
    // releasing the integers wipes them, whatever the secret flag says
    pgp_reset(key);
}

bool
key_pkt_is_stub(const pgp_key_pkt_t *key)
{
    // Usage is tested as well, because the specifier has a meaning only when the secret part is
    // protected.
    return key && is_secret_key_pkt(key->tag) && (key->sec_protection.s2k.usage != PGP_S2KU_NONE) &&
           (key->sec_protection.s2k.specifier == PGP_S2KS_GNU_EXTENSION);
}

vyk_result_t
stream_parse_userid(pgp_source_t *src, pgp_userid_pkt_t *userid)
{
    if (!src || !userid) {
        return VYK_ERROR_NULL_POINTER;
    }
    memset(userid, 0, sizeof(*userid));
    int ptag = stream_pkt_type(src);
    if ((ptag != PGP_PKT_USER_ID) && (ptag != PGP_PKT_USER_ATTR)) {
        VYK_LOG("wrong userid tag: %d", ptag);
        return VYK_ERROR_BAD_FORMAT;
    }
    pgp_packet_hdr_t hdr = {};
    vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
    if (ret) {
        return ret;
    }
    // Only a definite length of 0 takes this path; partial and indeterminate lengths go to the
    // body reader.
    if (!hdr.partial && !hdr.indeterminate && !hdr.pkt_len) {
        // an empty user ID is allowed; it is held as a one-byte buffer of length 0
        userid->uid = (uint8_t *) calloc(1, 1);
        if (!userid->uid) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        // The header was only peeked at. An empty packet has nothing else, so skipping hdr_len
        // bytes puts src at the next packet.
        if (src_skip(src, hdr.hdr_len) != (ssize_t) hdr.hdr_len) {
            free(userid->uid);
            userid->uid = NULL;
            return VYK_ERROR_READ;
        }
        userid->tag = (pgp_pkt_type_t) ptag;
        return VYK_SUCCESS;
    }
    pgp_packet_body_t body;
    ret = stream_read_packet_body(src, &body);
    if (ret) {
        return ret;
    }
    userid->tag = (pgp_pkt_type_t) ptag;
    // userid takes over the body's buffer, so there is no free_packet_body here; free_userid_pkt
    // releases it.
    userid->uid = body.data;
    userid->uid_len = body.len;
    return VYK_SUCCESS;
}

bool
stream_write_userid(const pgp_userid_pkt_t *userid, pgp_dest_t *dst)
{
    if (!userid || !dst) {
        return false;
    }
    if ((userid->tag != PGP_PKT_USER_ID) && (userid->tag != PGP_PKT_USER_ATTR)) {
        VYK_LOG("wrong userid tag");
        return false;
    }
    // an empty user ID (length 0) is written as the empty packet it was read from
    if (!userid->uid) {
        VYK_LOG("empty or null userid");
        return false;
    }
    pgp_packet_body_t body;
    if (!init_packet_body(&body, userid->tag)) {
        return false;
    }
    if (!add_packet_body(&body, userid->uid, userid->uid_len)) {
        free_packet_body(&body);
        return false;
    }
    stream_flush_packet_body(&body, dst);
    return dst->werr == VYK_SUCCESS;
}

bool
copy_userid_pkt(pgp_userid_pkt_t *dst, const pgp_userid_pkt_t *src)
{
    if (!dst || !src) {
        return false;
    }
    uint8_t *uid = NULL;
    if (src->uid) {
        // malloc(0) may return null, which would look like a failed allocation, so an empty user
        // ID gets one byte. Its non-null uid also keeps the copy acceptable to
        // stream_write_userid.
        uid = (uint8_t *) malloc(src->uid_len ? src->uid_len : 1);
        if (!uid) {
            return false;
        }
        memcpy(uid, src->uid, src->uid_len);
    }
    dst->tag = src->tag;
    dst->uid = uid;
    dst->uid_len = uid ? src->uid_len : 0;
    return true;
}

bool
userid_pkt_equal(const pgp_userid_pkt_t *uid1, const pgp_userid_pkt_t *uid2)
{
    if (!uid1 || !uid2) {
        return false;
    }
    if ((uid1->tag != uid2->tag) || (uid1->uid_len != uid2->uid_len)) {
        return false;
    }
    // Two packets of length 0 are equal even if one uid is null, and memcmp is not called on them.
    return !uid1->uid_len || !memcmp(uid1->uid, uid2->uid, uid1->uid_len);
}

void
free_userid_pkt(pgp_userid_pkt_t *userid)
{
    if (!userid) {
        return;
    }
    // The pointer is cleared after the free, so a repeated call does no harm; the tag stays set.
    free(userid->uid);
    userid->uid = NULL;
    userid->uid_len = 0;
}

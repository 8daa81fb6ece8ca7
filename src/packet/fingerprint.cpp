#include "packet/fingerprint.h"

#include <stdio.h>
#include <string.h>
#include "base/logging.h"
#include "base/utils.h"
#include "crypto/hash.h"
#include "crypto/ec.h"
#include "crypto/ec-curves.h"
#include "packet/signature-packet.h"

namespace {

// Drops leading zero bytes of a big-endian value.
void
strip_zeros(const uint8_t *&val, size_t &len)
{
    while (len && !val[0]) {
        val++;
        len--;
    }
}

// Magnitude of an mpi without leading zero bytes.
void
mpi_magnitude(const pgp_mpi_t &mpi, const uint8_t *&val, size_t &len)
{
    val = mpi.data();
    len = mpi.len();
    strip_zeros(val, len);
}

bool
hash_add(pgp_hash_t *hash, const void *buf, size_t len)
{
    return !len || !pgp_hash_add(hash, buf, len);
}

// The value's bytes, with a 0x00 byte before them when the top bit is set.
bool
grip_add_bare(pgp_hash_t *hash, const uint8_t *val, size_t len)
{
    strip_zeros(val, len);
    static const uint8_t zero = 0;
    if (len && (val[0] & 0x80) && !hash_add(hash, &zero, 1)) {
        return false;
    }
    return hash_add(hash, val, len);
}

// "(1:" name length ":" bytes ")", the value's leading zeros dropped, with a sign byte when
// signpad is set and the top bit is. strip is false for values whose bytes count as they are.
bool
grip_add_element(
  pgp_hash_t *hash, char name, const uint8_t *val, size_t len, bool signpad, bool strip = true)
{
    if (strip) {
        strip_zeros(val, len);
    }
    bool pad = signpad && len && (val[0] & 0x80);
    char head[40];
    int  hlen = snprintf(head, sizeof(head), "(1:%c%zu:", name, len + (pad ? 1 : 0));
    if (hlen < 0 || (size_t) hlen >= sizeof(head)) {
        return false;
    }
    static const uint8_t zero = 0;
    return hash_add(hash, head, (size_t) hlen) && (!pad || hash_add(hash, &zero, 1)) &&
           hash_add(hash, val, len) && hash_add(hash, ")", 1);
}

bool
grip_add_mpi(pgp_hash_t *hash, char name, const pgp_mpi_t &mpi, bool signpad)
{
    return grip_add_element(hash, name, mpi.data(), mpi.len(), signpad);
}

// Curve parameter text as big-endian bytes; false when it is not hex or does not fit.
bool
curve_hex(const char *hex, uint8_t *buf, size_t size, size_t *len)
{
    *len = 0;
    if (!hex) {
        return false;
    }
    size_t out = 0;
    if (!hex2bin(hex, strlen(hex), buf, size, &out) || out > size) {
        return false;
    }
    *len = out;
    return true;
}

// Curve coordinate text right-aligned in exactly width bytes.
bool
curve_coord(const char *hex, uint8_t *out, size_t width)
{
    uint8_t buf[MAX_CURVE_BYTELEN + 1];
    size_t  len = 0;
    if (!curve_hex(hex, buf, sizeof(buf), &len)) {
        return false;
    }
    const uint8_t *val = buf;
    strip_zeros(val, len);
    if (len > width) {
        return false;
    }
    memset(out, 0, width - len);
    memcpy(out + width - len, val, len);
    return true;
}

bool
grip_add_ec(pgp_hash_t *hash, const pgp_ec_key_t &key)
{
    const ec_curve_desc_t *desc = get_curve_desc(key.curve);
    if (!desc) {
        VYK_LOG("unknown curve %d", (int) key.curve);
        return false;
    }
    const size_t fsize = ec_field_size(desc);
    if (!fsize || fsize > MAX_CURVE_BYTELEN) {
        VYK_LOG("unknown curve %d", (int) key.curve);
        return false;
    }

    const struct {
        char        name;
        const char *hex;
    } params[] = {{'p', desc->p}, {'a', desc->a}, {'b', desc->b}};
    uint8_t buf[MAX_CURVE_POINT_LEN];
    size_t  len = 0;
    for (const auto &param : params) {
        if (!curve_hex(param.hex, buf, sizeof(buf), &len)) {
            VYK_LOG("wrong hex mpi");
            return false;
        }
        if (!grip_add_element(hash, param.name, buf, len, false)) {
            return false;
        }
    }

    // Base point, uncompressed at the full field width.
    buf[0] = 0x04;
    if (!curve_coord(desc->gx, buf + 1, fsize)) {
        VYK_LOG("wrong x mpi");
        return false;
    }
    if (!curve_coord(desc->gy, buf + 1 + fsize, fsize)) {
        VYK_LOG("wrong y mpi");
        return false;
    }
    if (!grip_add_element(hash, 'g', buf, 2 * fsize + 1, false)) {
        return false;
    }

    if (!curve_hex(desc->n, buf, sizeof(buf), &len)) {
        VYK_LOG("wrong hex mpi");
        return false;
    }
    if (!grip_add_element(hash, 'n', buf, len, false)) {
        return false;
    }

    // Public point. The 25519 curves store it with a 0x40 prefix that is not part of the
    // native encoding; the native bytes count as they are, leading zeros included, as GnuPG
    // hashes them.
    if ((key.curve == PGP_CURVE_ED25519) || (key.curve == PGP_CURVE_25519)) {
        if (!key.p.len()) {
            VYK_LOG("wrong 25519 p");
            return false;
        }
        return grip_add_element(hash, 'q', key.p.data() + 1, key.p.len() - 1, false, false);
    }
    return grip_add_mpi(hash, 'q', key.p, false);
}

} // namespace

vyk_result_t
pgp_fingerprint(pgp_fingerprint_t *fp, const pgp_key_pkt_t *key)
{
    if (!fp || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    memset(fp, 0, sizeof(*fp));

    if ((key->version == PGP_V2) || (key->version == PGP_V3)) {
        if (!is_rsa_key_alg(key->alg)) {
            VYK_LOG("bad algorithm");
            return VYK_ERROR_NOT_SUPPORTED;
        }
        pgp_hash_holder md5;
        if (!pgp_hash_create(&md5.h, PGP_HASH_MD5)) {
            VYK_LOG("bad md5 alloc");
            return VYK_ERROR_NOT_SUPPORTED;
        }
        const uint8_t *val = NULL;
        size_t         len = 0;
        mpi_magnitude(key->material.rsa.n, val, len);
        bool ok = hash_add(&md5.h, val, len);
        mpi_magnitude(key->material.rsa.e, val, len);
        ok = ok && hash_add(&md5.h, val, len);
        if (!ok || (pgp_hash_finish(&md5.h, fp->fingerprint) != 16)) {
            memset(fp, 0, sizeof(*fp));
            return VYK_ERROR_GENERIC;
        }
        fp->length = 16;
        VYK_DHEX("v2/v3 fingerprint", fp->fingerprint, fp->length);
        return VYK_SUCCESS;
    }

    if (key->version != PGP_V4) {
        VYK_LOG("unsupported key version");
        return VYK_ERROR_NOT_SUPPORTED;
    }
    pgp_hash_holder sha1;
    if (!pgp_hash_create(&sha1.h, PGP_HASH_SHA1)) {
        VYK_LOG("bad sha1 alloc");
        return VYK_ERROR_NOT_SUPPORTED;
    }
    // 0x99, the body length and the body; a key without its body gets one built on a copy.
    if (!signature_hash_key(key, &sha1.h)) {
        return VYK_ERROR_GENERIC;
    }
    if (pgp_hash_finish(&sha1.h, fp->fingerprint) != PGP_FINGERPRINT_SIZE) {
        memset(fp, 0, sizeof(*fp));
        return VYK_ERROR_GENERIC;
    }
    fp->length = PGP_FINGERPRINT_SIZE;
    VYK_DHEX("sha1 fingerprint", fp->fingerprint, fp->length);
    return VYK_SUCCESS;
}

vyk_result_t
pgp_keyid(uint8_t *keyid, size_t idlen, const pgp_key_pkt_t *key)
{
    if (!keyid || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (idlen > PGP_FINGERPRINT_SIZE) {
        return VYK_ERROR_BAD_PARAMETERS;
    }

    if ((key->version == PGP_V2) || (key->version == PGP_V3)) {
        if (!is_rsa_key_alg(key->alg)) {
            VYK_LOG("bad algorithm");
            return VYK_ERROR_NOT_SUPPORTED;
        }
        // The low bytes of the modulus as stored, zero-filled on the left if it is shorter.
        const pgp_mpi_t &n = key->material.rsa.n;
        size_t           take = n.len() < idlen ? n.len() : idlen;
        memset(keyid, 0, idlen - take);
        memcpy(keyid + idlen - take, n.data() + n.len() - take, take);
        return VYK_SUCCESS;
    }

    pgp_fingerprint_t fp;
    vyk_result_t      ret = pgp_fingerprint(&fp, key);
    if (ret) {
        return ret;
    }
    if (idlen > fp.length) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    memcpy(keyid, fp.fingerprint + fp.length - idlen, idlen);
    return VYK_SUCCESS;
}

bool
fingerprint_equal(const pgp_fingerprint_t *fp1, const pgp_fingerprint_t *fp2)
{
    if (!fp1 || !fp2 || (fp1->length != fp2->length) ||
        (fp1->length > PGP_FINGERPRINT_SIZE)) {
        return false;
    }
    return !memcmp(fp1->fingerprint, fp2->fingerprint, fp1->length);
}

bool
pgp_key_material_grip(const pgp_key_material_t *key, uint8_t *grip)
{
    if (!key || !grip) {
        return false;
    }
    pgp_hash_holder sha1;
    if (!pgp_hash_create(&sha1.h, PGP_HASH_SHA1)) {
        VYK_LOG("bad sha1 alloc");
        return false;
    }

    bool ok = false;
    switch (key->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        ok = grip_add_bare(&sha1.h, key->rsa.n.data(), key->rsa.n.len());
        break;
    case PGP_PKA_ELGAMAL:
        ok = grip_add_mpi(&sha1.h, 'p', key->eg.p, true) &&
             grip_add_mpi(&sha1.h, 'g', key->eg.g, true) &&
             grip_add_mpi(&sha1.h, 'y', key->eg.y, true);
        break;
    case PGP_PKA_DSA:
        ok = grip_add_mpi(&sha1.h, 'p', key->dsa.p, true) &&
             grip_add_mpi(&sha1.h, 'q', key->dsa.q, true) &&
             grip_add_mpi(&sha1.h, 'g', key->dsa.g, true) &&
             grip_add_mpi(&sha1.h, 'y', key->dsa.y, true);
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        ok = grip_add_ec(&sha1.h, key->ec);
        break;
    default:
        VYK_LOG("unsupported public-key algorithm %d", (int) key->alg);
        break;
    }
    // Whatever was added is still finished into grip, as callers may expect the buffer written.
    size_t len = pgp_hash_finish(&sha1.h, grip);
    return ok && (len == PGP_KEY_GRIP_SIZE);
}

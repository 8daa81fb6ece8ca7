/*
 * Reads single facts out of a key object without changing it. Most answers come straight from the
 * key packet or from fields stored beside it, while a few depend on the algorithm, packet tag or
 * version. Returned pointers refer to storage the key holds, so they must not be freed and do not
 * outlive it.
 */
#include "pgp-key.h"

#include "crypto/key-material.h"
#include "crypto/dsa.h"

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

size_t
pgp_key_get_dsa_qbits(const pgp_key_t *key)
{
    // Checked first because the DSA member of the material has meaning only for a DSA key.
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

pgp_curve_t
pgp_key_get_curve(const pgp_key_t *key)
{
    // Only these algorithms use the ec member, so the curve is not read for the others.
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
pgp_key_is_primary_key(const pgp_key_t *key)
{
    return is_primary_key_pkt(key->pkt.tag);
}

bool
pgp_key_is_subkey(const pgp_key_t *key)
{
    return is_subkey_pkt(key->pkt.tag);
}

bool
pgp_key_is_encrypted(const pgp_key_t *key)
{
    // Tests whether the secret material is loaded, not how the packet is protected, so the answer
    // changes once it is loaded. A public key gives false.
    return pgp_key_is_secret(key) && !key->pkt.material.secret;
}

uint8_t
pgp_key_get_flags(const pgp_key_t *key)
{
    return key->key_flags;
}

bool
pgp_key_can_sign(const pgp_key_t *key)
{
    // The mask leaves either zero or the flag's bit, which turns into false or true. Validity,
    // revocation and expiration are not considered.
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

uint32_t
pgp_key_get_expiration(const pgp_key_t *key)
{
    // Old keys carry the period in days: 30 gives 2592000 seconds, 49710 is the last count that
    // fits in 32 bits, and 0 stays 0, meaning none.
    if (key->pkt.version < PGP_V4) {
        // 65535 days do not fit in 32 bits of seconds: such a period is held as the longest one.
        uint64_t secs = (uint64_t) key->pkt.v3_days * 86400U;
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

const uint8_t *
pgp_key_get_primary_grip(const pgp_key_t *key)
{
    return key->primary_grip;
}

// Signature values by public-key algorithm: hashing setup (the SM2 ZA prefix), signing and
// verifying a finished digest.
#include "crypto/signatures.h"

#include <string.h>
#include "base/logging.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/ecdsa.h"
#include "crypto/eddsa.h"
#include "crypto/sm2.h"
#include "crypto/ec-curves.h"

// Call this before adding any message data. On success the caller owns a running hash; on an error
// return there is none left to release.
vyk_result_t
signature_init(const pgp_key_material_t *key, pgp_hash_alg_t hash_alg, pgp_hash_t *hash)
{
    if (!key || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!pgp_hash_create(hash, hash_alg)) {
        return VYK_ERROR_GENERIC;
    }
    if (key->alg == PGP_PKA_SM2) {
        // SM2 signs the digest of ZA followed by the message, so ZA has to be the first thing
        // hashed. The null identifier selects the default one.
        vyk_result_t ret = sm2_compute_za(&key->ec, hash, NULL);
        if (ret) {
            // sm2_compute_za leaves the context alive when it fails, so it is released here, where
            // it was created.
            pgp_hash_release(hash);
            VYK_LOG("failed to compute SM2 ZA field");
            return ret;
        }
    }
    return VYK_SUCCESS;
}

namespace {

// The algorithm when signatures are made and checked with it, else PGP_PKA_NOTHING: signing
// and checking take the same set from the algorithm table.
pgp_pubkey_alg_t
signing_alg(pgp_pubkey_alg_t alg)
{
    const pgp_pk_alg_info_t *info = pgp_pk_alg_info(alg);
    // An algorithm without a table entry is treated like one that cannot sign; both end in the
    // default branch of the switches below.
    return (info && info->sign) ? alg : PGP_PKA_NOTHING;
}

} // namespace

// Which member of seckey is read depends on palg alone, so the caller must pass a key of that
// algorithm. The hash is checked before any key is touched, and failures of the algorithm's own
// signing function are logged here and returned unchanged.
vyk_result_t
signature_material_sign(pgp_signature_material_t *material,
                        pgp_pubkey_alg_t          palg,
                        pgp_hash_alg_t            halg,
                        const uint8_t *           hval,
                        size_t                    hlen,
                        const pgp_key_material_t *seckey,
                        rng_t *                   rng)
{
    if (!material || !hval || !seckey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        return VYK_ERROR_NOT_SUPPORTED;
    }
    vyk_result_t ret = VYK_SUCCESS;
    switch (signing_alg(palg)) {
    case PGP_PKA_RSA:
        ret = rsa_sign_pkcs1(rng, material, halg, hval, hlen, &seckey->rsa);
        if (ret) {
            VYK_LOG("rsa signing failed");
        }
        break;
    case PGP_PKA_DSA:
        ret = dsa_sign(rng, material, hval, hlen, &seckey->dsa);
        if (ret) {
            VYK_LOG("DSA signing failed");
        }
        break;
    case PGP_PKA_EDDSA:
        ret = eddsa_sign(rng, material, hval, hlen, &seckey->ec);
        if (ret) {
            VYK_LOG("eddsa signing failed");
        }
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_SM2: {
        // The curve is looked up before signing because its order decides how short a digest may
        // be.
        const ec_curve_desc_t *curve = get_curve_desc(seckey->ec.curve);
        if (!curve) {
            VYK_LOG("Unknown curve");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // The digest must cover the curve order, give or take two bytes.
        if (hlen + 2 < (curve->bitlen + 7) / 8) {
            // A 256-bit curve needs 32 bytes, so 30 pass and 29 are refused. The two bytes of
            // slack let a 64-byte digest such as SHA-512 serve a 521-bit curve, which needs 66.
            VYK_LOG("Message hash to small");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // SM2 is stricter than the check above: sm2_sign also demands that hlen be exactly the
        // digest length of halg.
        if (palg == PGP_PKA_SM2) {
            ret = sm2_sign(rng, material, halg, hval, hlen, &seckey->ec);
            if (ret) {
                VYK_LOG("SM2 signing failed");
            }
        } else {
            ret = ecdsa_sign(rng, material, halg, hval, hlen, &seckey->ec);
            if (ret) {
                VYK_LOG("ECDSA signing failed");
            }
        }
        break;
    }
    default:
        // The log shows palg, not the switch value, which is PGP_PKA_NOTHING for an algorithm that
        // signing_alg turned down.
        VYK_LOG("Unsupported algorithm %d", (int) palg);
        ret = VYK_ERROR_GENERIC;
        break;
    }
    return ret;
}

// Mirrors signature_material_sign: the same hash rule and the same algorithm filter, with palg
// again choosing the key member. The result of the algorithm's verify function is returned as it
// is, so callers must treat every code other than VYK_SUCCESS as not verified.
vyk_result_t
signature_material_verify(const pgp_signature_material_t *material,
                          pgp_pubkey_alg_t                palg,
                          pgp_hash_alg_t                  halg,
                          const uint8_t *                 hval,
                          size_t                          hlen,
                          const pgp_key_material_t *      key)
{
    if (!material || !hval || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        // Signing reports a refused hash as unsupported; here it makes the signature itself
        // invalid, however correct its numbers are.
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    switch (signing_alg(palg)) {
    case PGP_PKA_RSA:
        return rsa_verify_pkcs1(material, halg, hval, hlen, &key->rsa);
    case PGP_PKA_DSA:
        return dsa_verify(material, hval, hlen, &key->dsa);
    case PGP_PKA_ECDSA:
        return ecdsa_verify(material, halg, hval, hlen, &key->ec);
    case PGP_PKA_EDDSA:
        return eddsa_verify(material, hval, hlen, &key->ec);
    case PGP_PKA_SM2:
        return sm2_verify(material, halg, hval, hlen, &key->ec);
    default:
        VYK_LOG("Unknown algorithm");
        // Reached for algorithms the table does not mark as signing, and reported as a bad
        // parameter, not as an invalid signature.
        return VYK_ERROR_BAD_PARAMETERS;
    }
}


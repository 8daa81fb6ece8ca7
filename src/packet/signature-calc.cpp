// Signature packets over their hashed data: finishing the hash with the trailer, computing and
// checking the signature values.
#include "packet/signature-calc.h"

#include <string.h>
#include "base/logging.h"
#include "base/utils.h"

// Turns a running hash over signed data into a signature value, or checks one against a key.
// Signing and checking both pass the hash to signature_hash_finish(), which appends the
// signature's own hashed bytes and a trailer, and then give the digest to the public-key code. The
// hash is used up on success and on failure, so a caller must not touch it afterwards. The plain
// functions are the cached ones with a null cache.
vyk_result_t
signature_hash_finish(const pgp_signature_t *sig, pgp_hash_t *hash, uint8_t *hbuf, size_t *hlen)
{
    if (!sig || !hash || !hbuf || !hlen) {
        pgp_hash_release(hash);
        return VYK_ERROR_NULL_POINTER;
    }
    *hlen = 0;
    if (sig->hashed_len && pgp_hash_add(hash, sig->hashed_data, sig->hashed_len)) {
        VYK_LOG("failed to hash sig");
        pgp_hash_release(hash);
        return VYK_ERROR_GENERIC;
    }
    if ((sig->version != PGP_V2) && (sig->version != PGP_V3)) {
        uint8_t trailer[6] = {0x04, 0xFF};
        // The length counts the hashed data without this trailer: 26 bytes give 04 FF 00 00 00 1A.
        STORE32BE(&trailer[2], sig->hashed_len);
        if (pgp_hash_add(hash, trailer, sizeof(trailer))) {
            VYK_LOG("failed to add sig trailer");
            pgp_hash_release(hash);
            return VYK_ERROR_GENERIC;
        }
    }
    *hlen = pgp_hash_finish(hash, hbuf);
    return *hlen ? VYK_SUCCESS : VYK_ERROR_GENERIC;
}

namespace {

// Whether signatures may be made or checked with the signature's hash algorithm and with the
// one hash was created for (normally the same): MD5 and the armor checksum are refused.
bool
hash_allowed(const pgp_signature_t *sig, const pgp_hash_t *hash)
{
    const pgp_hash_alg_t halg = pgp_hash_alg_type(hash);
    if ((pgp_hash_signature_use(sig->halg) == PGP_HASH_SIG_REFUSED) ||
        (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED)) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) sig->halg);
        return false;
    }
    return true;
}

} // namespace

vyk_result_t
signature_calculate(pgp_signature_t *sig, const pgp_key_material_t *seckey, pgp_hash_t *hash, rng_t *rng)
{
    return signature_calculate_cached(sig, seckey, NULL, hash, rng);
}

vyk_result_t
signature_calculate_cached(pgp_signature_t *         sig,
                           const pgp_key_material_t *seckey,
                           pgp_seckey_cache_t *      cache,
                           pgp_hash_t *              hash,
                           rng_t *                   rng)
{
    // Read now because signature_hash_finish() uses up the hash, while the signing call below
    // still needs its algorithm.
    const pgp_hash_alg_t halg = pgp_hash_alg_type(hash);
    if (sig && hash && !hash_allowed(sig, hash)) {
        pgp_hash_release(hash);
        return VYK_ERROR_NOT_SUPPORTED;
    }
    uint8_t      hval[PGP_MAX_HASH_SIZE];
    size_t       hlen = 0;
    vyk_result_t ret = signature_hash_finish(sig, hash, hval, &hlen);
    if (ret) {
        return ret;
    }
    // The key is checked only after the hash was finished, so these error returns have nothing
    // left to release.
    if (!seckey) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!seckey->secret) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (sig->palg != seckey->alg) {
        VYK_LOG("Signature and secret key do not agree on algorithm type");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    // The first two digest bytes are stored in the signature, where signature_validate_cached()
    // compares them. They stay set even if the signing below fails.
    sig->lbits[0] = hval[0];
    sig->lbits[1] = hval[1];

    return signature_material_sign_cached(&sig->material, sig->palg, halg, hval, hlen, seckey, rng,
                                          cache);
}

vyk_result_t
signature_validate(const pgp_signature_t *sig, const pgp_key_material_t *key, pgp_hash_t *hash)
{
    return signature_validate_cached(sig, key, NULL, hash);
}

vyk_result_t
signature_validate_cached(const pgp_signature_t *   sig,
                          const pgp_key_material_t *key,
                          pgp_pubkey_cache_t *      cache,
                          pgp_hash_t *              hash)
{
    if (!sig || !key) {
        pgp_hash_release(hash);
        return VYK_ERROR_NULL_POINTER;
    }
    if (sig->palg != key->alg) {
        VYK_LOG("Signature and public key do not agree on algorithm type");
        pgp_hash_release(hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // A refused algorithm makes the signature invalid here, where signing reports it as not
    // supported. A null hash skips this test and gets VYK_ERROR_NULL_POINTER from
    // signature_hash_finish().
    if (hash && !hash_allowed(sig, hash)) {
        pgp_hash_release(hash);
        return VYK_ERROR_SIGNATURE_INVALID;
    }

    const pgp_hash_alg_t halg = pgp_hash_alg_type(hash);
    uint8_t              hval[PGP_MAX_HASH_SIZE];
    size_t               hlen = 0;
    vyk_result_t         ret = signature_hash_finish(sig, hash, hval, &hlen);
    if (ret) {
        return ret;
    }
    // A cheap test before the public-key operation: a digest starting 3A 7F needs lbits 3A 7F.
    // Matching bytes prove nothing yet; the verification below decides. The length test keeps
    // memcmp() off unset bytes of hval.
    if ((hlen < 2) || memcmp(hval, sig->lbits, 2)) {
        VYK_LOG("wrong lbits");
        return VYK_ERROR_SIGNATURE_INVALID;
    }

    return signature_material_verify_cached(&sig->material, sig->palg, halg, hval, hlen, key, cache);
}

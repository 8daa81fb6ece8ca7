// ECDSA signing and verification: the digest is given, Botan only checks its length.
#include <string.h>
#include <stdio.h>
#include "crypto/ecdsa.h"
#include "crypto/hash.h"
#include "base/logging.h"

// Signs and verifies finished digests with ECDSA and picks a hash suited to a curve. Key
// validation and loading go through the shared ec_ helpers, with the ECDSA algorithm id passed
// along. Signing and verification both take the padding string from ecdsa_padding, so a digest is
// held to the same length rule on either side. The curve's field size fixes the width of r and s,
// which Botan handles as one concatenated value.
vyk_result_t ecdsa_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    return ec_validate_key(rng, key, secret, PGP_PKA_ECDSA);
}

// "Raw(<hash>)" makes Botan insist on a digest of that hash's length; "Raw" takes any bytes.
static void ecdsa_padding(char (&buf)[32], pgp_hash_alg_t hash_alg)
{
    const char *name = (hash_alg == PGP_HASH_CRC24) ? nullptr : pgp_hash_name_botan(hash_alg);
    // A name such as SHA-256 gives "Raw(SHA-256)". With no usable name, or one that would be
    // truncated, the buffer is rewritten as plain "Raw", so it ends up holding a complete string
    // in either case.
    if (!name || (snprintf(buf, sizeof(buf), "Raw(%s)", name) >= (int) sizeof(buf))) {
        snprintf(buf, sizeof(buf), "Raw");
    }
}

vyk_result_t ecdsa_sign(rng_t *             rng,
                        pgp_ec_signature_t *sig,
                        pgp_hash_alg_t      hash_alg,
                        const uint8_t *     hash,
                        size_t              hash_len,
                        const pgp_ec_key_t *key)
{
    // Cleared first, so a failure to find the curve or load the key cannot leave an earlier
    // signature in sig.
    sig->r.clear();
    sig->s.clear();
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const size_t   fsize = ec_field_size(curve);
    privkey_holder sec;
    if (!ec_load_secret_key(sec.put(), key, PGP_PKA_ECDSA)) {
        VYK_LOG("Can't load private key");
        return VYK_ERROR_GENERIC;
    }
    char padding[32];
    ecdsa_padding(padding, hash_alg);
    if (!ec_sign_rs(rng, sec.get(), padding, hash, hash_len, fsize, sig)) {
        VYK_LOG("Signing failed");
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

vyk_result_t ecdsa_verify(const pgp_ec_signature_t *sig,
                          pgp_hash_alg_t            hash_alg,
                          const uint8_t *           hash,
                          size_t                    hash_len,
                          const pgp_ec_key_t *      key)
{
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const size_t    fsize = ec_field_size(curve);
    pubkey_holder   pub;
    verifier_holder verifier;
    char            padding[32];
    ecdsa_padding(padding, hash_alg);
    if (!ec_load_public_key(pub.put(), key, PGP_PKA_ECDSA) ||
        botan_pk_op_verify_create(verifier.put(), pub.get(), padding, 0) ||
        botan_pk_op_verify_update(verifier.get(), hash, hash_len)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    // mpi_to_fixed is given fsize bytes per value, so longer ones are refused first; the last test
    // keeps both halves inside rs.
    if ((sig->r.len() > fsize) || (sig->s.len() > fsize) || (fsize > MAX_CURVE_BYTELEN)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint8_t rs[2 * MAX_CURVE_BYTELEN];
    // Stored integers may lack leading zero bytes, but Botan expects both halves at full width. On
    // P-521 fsize is 66, so a 65-byte r gets one zero in front and s starts at offset 66.
    mpi_to_fixed(&sig->r, rs, fsize);
    mpi_to_fixed(&sig->s, rs + fsize, fsize);
    return botan_pk_op_verify_finish(verifier.get(), rs, 2 * fsize) ? VYK_ERROR_SIGNATURE_INVALID :
                                                                      VYK_SUCCESS;
}

pgp_hash_alg_t ecdsa_get_min_hash(pgp_curve_t curve)
{
    // Matches digest size to curve size; the 521-bit curve is paired with SHA-512, the longest
    // hash used here.
    switch (curve) {
    case PGP_CURVE_NIST_P_256:
    case PGP_CURVE_BP256:
    case PGP_CURVE_P256K1:
        return PGP_HASH_SHA256;
    case PGP_CURVE_NIST_P_384:
    case PGP_CURVE_BP384:
        return PGP_HASH_SHA384;
    case PGP_CURVE_NIST_P_521:
    case PGP_CURVE_BP512:
        return PGP_HASH_SHA512;
    default:
        return PGP_HASH_UNKNOWN;
    }
}

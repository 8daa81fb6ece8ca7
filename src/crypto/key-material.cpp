// Dispatch of key-material comparison, validation and bit length by algorithm.
#include <string.h>
#include "crypto/key-material.h"
#include "crypto/rsa.h"
#include "crypto/dsa.h"
#include "crypto/elgamal.h"
#include "crypto/ec.h"
#include "crypto/ecdsa.h"
#include "crypto/eddsa.h"
#include "crypto/ecdh.h"
#include "crypto/sm2.h"
#include "base/logging.h"

namespace {

// RSA encrypt-only and sign-only (2, 3) and ElGamal encrypt-or-sign (20) are deprecated: their
// keys are read, compared and written, but they neither sign nor encrypt here; identifier 20
// has no secret layout, and its signature values are only carried.
const pgp_pk_alg_info_t pk_algs[] = {
  {PGP_PKA_RSA, PGP_PK_FAMILY_RSA, true, PGP_SIG_LAYOUT_ONE_MPI, true, true},
  {PGP_PKA_RSA_ENCRYPT_ONLY, PGP_PK_FAMILY_RSA, true, PGP_SIG_LAYOUT_NONE, false, false},
  {PGP_PKA_RSA_SIGN_ONLY, PGP_PK_FAMILY_RSA, true, PGP_SIG_LAYOUT_NONE, false, false},
  {PGP_PKA_ELGAMAL, PGP_PK_FAMILY_ELGAMAL, true, PGP_SIG_LAYOUT_NONE, false, true},
  {PGP_PKA_DSA, PGP_PK_FAMILY_DSA, true, PGP_SIG_LAYOUT_TWO_MPIS, true, false},
  // ECDH signature values are carried as gpg once wrote them, never made or checked
  {PGP_PKA_ECDH, PGP_PK_FAMILY_EC, true, PGP_SIG_LAYOUT_TWO_MPIS, false, true},
  {PGP_PKA_ECDSA, PGP_PK_FAMILY_EC, true, PGP_SIG_LAYOUT_TWO_MPIS, true, false},
  {PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, PGP_PK_FAMILY_ELGAMAL, false, PGP_SIG_LAYOUT_TWO_MPIS, false, false},
  {PGP_PKA_EDDSA, PGP_PK_FAMILY_EC, true, PGP_SIG_LAYOUT_TWO_MPIS, true, false},
  {PGP_PKA_SM2, PGP_PK_FAMILY_EC, true, PGP_SIG_LAYOUT_TWO_MPIS, true, true},
};

} // namespace

// Searches the static table, so the returned row stays valid for the whole run and is not to be
// freed. NULL means the algorithm has no row.
const pgp_pk_alg_info_t *
pgp_pk_alg_info(pgp_pubkey_alg_t alg)
{
    for (const auto &row : pk_algs) {
        if (row.alg == alg) {
            return &row;
        }
    }
    return NULL;
}

// Turns a missing row into PGP_PK_FAMILY_NONE, so the switches below send unlisted algorithms to
// their default branch.
pgp_pk_family_t
pgp_pk_alg_family(pgp_pubkey_alg_t alg)
{
    const pgp_pk_alg_info_t *info = pgp_pk_alg_info(alg);
    return info ? info->family : PGP_PK_FAMILY_NONE;
}

// Compares public values only, so a secret key equals its public half. The algorithm identifiers
// must match too: the same n and e under PGP_PKA_RSA and PGP_PKA_RSA_SIGN_ONLY count as different
// keys, although both are in the RSA family. Two null pointers are not equal.
bool
key_material_equal(const pgp_key_material_t *key1, const pgp_key_material_t *key2)
{
    if (!key1 || !key2 || (key1->alg != key2->alg)) {
        return false;
    }
    switch (pgp_pk_alg_family(key1->alg)) {
    case PGP_PK_FAMILY_RSA:
        return mpi_equal(&key1->rsa.n, &key2->rsa.n) && mpi_equal(&key1->rsa.e, &key2->rsa.e);
    case PGP_PK_FAMILY_ELGAMAL:
        return mpi_equal(&key1->eg.p, &key2->eg.p) && mpi_equal(&key1->eg.g, &key2->eg.g) &&
               mpi_equal(&key1->eg.y, &key2->eg.y);
    case PGP_PK_FAMILY_DSA:
        return mpi_equal(&key1->dsa.p, &key2->dsa.p) && mpi_equal(&key1->dsa.q, &key2->dsa.q) &&
               mpi_equal(&key1->dsa.g, &key2->dsa.g) && mpi_equal(&key1->dsa.y, &key2->dsa.y);
    case PGP_PK_FAMILY_EC:
        // The point only has a meaning on its curve, so both must agree.
        return (key1->ec.curve == key2->ec.curve) && mpi_equal(&key1->ec.p, &key2->ec.p);
    default:
        VYK_LOG("unknown public key algorithm: %d", (int) key1->alg);
        return false;
    }
}

// Picks the checker by family and passes its result on. material->secret asks for the secret
// numbers to be checked as well as the public ones, so they must be filled in when it is set.
vyk_result_t
validate_pgp_key_material(const pgp_key_material_t *material, rng_t *rng)
{
    if (!material) {
        return VYK_ERROR_NULL_POINTER;
    }
    switch (pgp_pk_alg_family(material->alg)) {
    case PGP_PK_FAMILY_RSA:
        return rsa_validate_key(rng, &material->rsa, material->secret);
    case PGP_PK_FAMILY_ELGAMAL:
        return elgamal_validate_key(rng, &material->eg, material->secret);
    case PGP_PK_FAMILY_DSA:
        return dsa_validate_key(rng, &material->dsa, material->secret);
    case PGP_PK_FAMILY_EC:
        // one layout, but each algorithm checks its own curves and key form
        switch (material->alg) {
        case PGP_PKA_ECDH:
            return ecdh_validate_key(rng, &material->ec, material->secret);
        case PGP_PKA_EDDSA:
            return eddsa_validate_key(rng, &material->ec, material->secret);
        case PGP_PKA_SM2:
            return sm2_validate_key(rng, &material->ec, material->secret);
        // Of the EC rows in the table only ECDSA gets here; a new EC algorithm without its own
        // case would be checked as ECDSA.
        default:
            return ecdsa_validate_key(rng, &material->ec, material->secret);
        }
    default:
        VYK_LOG("unknown public key algorithm: %d", (int) material->alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
}

// For RSA, DSA and ElGamal counts whole bytes, so the result is a multiple of 8: a 2047-bit
// modulus held in 256 bytes gives 2048. 0 means no material, an unknown algorithm or an unknown
// curve.
size_t
key_bitlength(const pgp_key_material_t *material)
{
    if (!material) {
        return 0;
    }
    switch (pgp_pk_alg_family(material->alg)) {
    case PGP_PK_FAMILY_RSA:
        return 8 * material->rsa.n.len();
    case PGP_PK_FAMILY_DSA:
        return 8 * material->dsa.p.len();
    case PGP_PK_FAMILY_ELGAMAL:
        // y is measured, not p, so a short y lowers the result: under a 2048-bit p, a y of 255
        // bytes gives 2040. elgamal_generate redraws x until y has its full byte length for this
        // reason.
        return 8 * material->eg.y.len();
    case PGP_PK_FAMILY_EC: {
        const ec_curve_desc_t *curve = get_curve_desc(material->ec.curve);
        // The size comes from the curve's descriptor, not from the stored point, whose encoding is
        // longer than one coordinate.
        return curve ? curve->bitlen : 0;
    }
    default:
        VYK_LOG("Unknown public key alg in key_bitlength");
        return 0;
    }
}

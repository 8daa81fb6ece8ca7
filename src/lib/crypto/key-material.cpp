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
#include "logging.h"

bool
key_material_equal(const pgp_key_material_t *key1, const pgp_key_material_t *key2)
{
    // Equal algorithms also ensure that both unions are read through the same member below.
    if (!key1 || !key2 || (key1->alg != key2->alg)) {
        return false;
    }
    switch (key1->alg) {
    case PGP_PKA_RSA:
        return mpi_equal(&key1->rsa.n, &key2->rsa.n) && mpi_equal(&key1->rsa.e, &key2->rsa.e);
    case PGP_PKA_ELGAMAL:
        return mpi_equal(&key1->eg.p, &key2->eg.p) && mpi_equal(&key1->eg.g, &key2->eg.g) &&
               mpi_equal(&key1->eg.y, &key2->eg.y);
    case PGP_PKA_DSA:
        // The domain parameters count as well as y: the same y in another group is a different
        // key.
        return mpi_equal(&key1->dsa.p, &key2->dsa.p) && mpi_equal(&key1->dsa.q, &key2->dsa.q) &&
               mpi_equal(&key1->dsa.g, &key2->dsa.g) && mpi_equal(&key1->dsa.y, &key2->dsa.y);
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        // The curve is compared along with the point. For ECDH the KDF hash and key wrap algorithm
        // take no part, so two keys that differ only in those are equal.
        return (key1->ec.curve == key2->ec.curve) && mpi_equal(&key1->ec.p, &key2->ec.p);
    default:
        VYK_LOG("unknown public key algorithm: %d", (int) key1->alg);
        return false;
    }
}

vyk_result_t
validate_pgp_key_material(const pgp_key_material_t *material, rng_t *rng)
{
    if (!material) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Each validator receives the secret flag and checks the secret numbers only when it is set,
    // as they hold no valid values otherwise. The generator is passed on as given.
    switch (material->alg) {
    case PGP_PKA_RSA:
        return rsa_validate_key(rng, &material->rsa, material->secret);
    case PGP_PKA_ELGAMAL:
        return elgamal_validate_key(rng, &material->eg, material->secret);
    case PGP_PKA_DSA:
        return dsa_validate_key(rng, &material->dsa, material->secret);
    case PGP_PKA_ECDH:
        return ecdh_validate_key(rng, &material->ec, material->secret);
    case PGP_PKA_ECDSA:
        return ecdsa_validate_key(rng, &material->ec, material->secret);
    case PGP_PKA_EDDSA:
        return eddsa_validate_key(rng, &material->ec, material->secret);
    case PGP_PKA_SM2:
        return sm2_validate_key(rng, &material->ec, material->secret);
    default:
        VYK_LOG("unknown public key algorithm: %d", (int) material->alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
}

size_t
key_bitlength(const pgp_key_material_t *material)
{
    if (!material) {
        return 0;
    }
    switch (material->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        // Whole stored bytes are counted: a 2047-bit modulus held in 256 bytes gives 2048. Use
        // mpi_bits() where the exact bit count matters.
        return 8 * material->rsa.n.len;
    case PGP_PKA_DSA:
        return 8 * material->dsa.p.len;
    case PGP_PKA_ELGAMAL:
        return 8 * material->eg.y.len;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2: {
        const ec_curve_desc_t *curve = get_curve_desc(material->ec.curve);
        // The size comes from the curve table and not from the stored point, which holds a prefix
        // and, on Weierstrass curves, two coordinates. P-521 thus gives 521, although its point
        // takes 133 bytes. A curve without a table row gives 0.
        return curve ? curve->bitlen : 0;
    }
    default:
        VYK_LOG("Unknown public key alg in key_bitlength");
        return 0;
    }
}

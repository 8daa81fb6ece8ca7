// Generation of a fresh secret key packet: the algorithm's generator, then the packet fields
// and its unprotected secret part.
#include <string.h>
#include <time.h>
#include "base/clock.h"
#include "key/generate-secret-packet.h"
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

// Runs the algorithm's generator into seckey->material; false (logged) on failure.
bool
generate_material(const vyk_keygen_crypto_params_t *crypto, pgp_key_pkt_t *seckey)
{
    pgp_key_material_t *mat = &seckey->material;
    // The size and curve parameters share a union, so key_alg decides which member is read. With
    // PGP_PKA_RSA and a modulus_bit_len of 2048, only the rsa member is used. Filling a member
    // that doesn't belong to key_alg would make the generator read another member's bytes.
    switch (crypto->key_alg) {
    case PGP_PKA_RSA:
        if (rsa_generate(crypto->rng, &mat->rsa, crypto->rsa.modulus_bit_len)) {
            VYK_LOG("failed to generate RSA key");
            return false;
        }
        return true;
    case PGP_PKA_EDDSA:
        // The size is fixed, so the caller's ecc.curve is not consulted for this algorithm.
        if (eddsa_generate(crypto->rng, &mat->ec, 255)) {
            VYK_LOG("failed to generate EDDSA key");
            return false;
        }
        return true;
    case PGP_PKA_DSA:
        if (dsa_generate(crypto->rng, &mat->dsa, crypto->dsa.p_bitlen, crypto->dsa.q_bitlen)) {
            VYK_LOG("failed to generate DSA key");
            return false;
        }
        return true;
    case PGP_PKA_ECDH:
        // This helper returns true on success, while the generators return nonzero on failure,
        // hence the opposite tests. Running it first refuses an unsupported curve before any key
        // is generated.
        if (!ecdh_set_params(&mat->ec, crypto->ecc.curve)) {
            VYK_LOG("Unsupported curve [ID=%d]", (int) crypto->ecc.curve);
            return false;
        }
        // Curve 25519 has its own generator; the other ECDH curves share ec_generate with ECDSA
        // and SM2.
        if (crypto->ecc.curve == PGP_CURVE_25519) {
            if (x25519_generate(crypto->rng, &mat->ec)) {
                VYK_LOG("failed to generate x25519 key");
                return false;
            }
        } else if (ec_generate(crypto->rng, &mat->ec, PGP_PKA_ECDH, crypto->ecc.curve)) {
            VYK_LOG("failed to generate EC key");
            return false;
        }
        mat->ec.curve = crypto->ecc.curve;
        return true;
    case PGP_PKA_ECDSA:
    case PGP_PKA_SM2:
        if (ec_generate(crypto->rng, &mat->ec, crypto->key_alg, crypto->ecc.curve)) {
            VYK_LOG("failed to generate EC key");
            return false;
        }
        mat->ec.curve = crypto->ecc.curve;
        return true;
    case PGP_PKA_ELGAMAL:
        if (elgamal_generate(crypto->rng, &mat->eg, crypto->elgamal.key_bitlen)) {
            VYK_LOG("failed to generate ElGamal key");
            return false;
        }
        return true;
    default:
        VYK_LOG("key generation not implemented for PK alg: %d", (int) crypto->key_alg);
        return false;
    }
}

} // namespace

bool
pgp_generate_seckey(const vyk_keygen_crypto_params_t *crypto, pgp_key_pkt_t *seckey, bool primary)
{
    if (!crypto || !seckey) {
        VYK_LOG("NULL args");
        return false;
    }
    // Null arguments return before this point, so a refused call leaves the packet untouched.
    pgp_reset(seckey);
    seckey->version = PGP_V4;
    seckey->creation_time = pgp_time_now();
    seckey->alg = crypto->key_alg;
    // The algorithm is kept both in the packet and in its material, and the two must agree.
    seckey->material.alg = crypto->key_alg;
    seckey->tag = primary ? PGP_PKT_SECRET_KEY : PGP_PKT_SECRET_SUBKEY;

    bool ok = generate_material(crypto, seckey);
    if (ok) {
        // The usage is set before encrypt_secret_key runs, because no protection is what allows
        // the null key and password below.
        seckey->sec_protection.s2k.usage = PGP_S2KU_NONE;
        seckey->material.secret = true;
        // Nonzero means failure here, so the result is negated. A failure takes the same cleanup
        // path as a failed generator.
        ok = !encrypt_secret_key(seckey, NULL, NULL);
    }
    if (!ok) {
        VYK_LOG("failed, freeing internal seckey data");
        // wipes whatever secret numbers a generator that failed half-way left behind
        free_key_pkt(seckey);
        return false;
    }
    return true;
}


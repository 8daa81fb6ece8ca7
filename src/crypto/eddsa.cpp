// Ed25519 keys and signatures.
#include <string.h>
#include "crypto/eddsa.h"
#include "base/logging.h"

// Creates, loads and checks Ed25519 keys, and signs and verifies with them. The stored form is a
// 32-byte seed in x and 0x40 followed by the 32-byte public key in p. Validation and verification
// load the public key through one function that also refuses points of small order, so neither can
// bypass that test. Signatures travel as two 32-byte halves, r and s, which are widened to full
// length again before Botan sees them.
#define ED25519_KEY_LEN 32
#define ED25519_SIG_LEN 64

// Whether the encoded point has order 1, 2, 4 or 8. A signature (R = identity, s = 0) then
// verifies for every message (for every one, or one in two, four or eight), so such a key is
// worth nothing. These points are those with y = 0, 1, -1 or +-y8 (y8 below), whatever the
// sign bit of x; y may be written non-reduced, as y + p.
static bool eddsa_small_order(const uint8_t *enc)
{
    // The rows hold reduced values only, which is why y is reduced before the comparison. Bytes
    // not listed in a row are zero by the rules of aggregate initialization.
    static const uint8_t ys[5][ED25519_KEY_LEN] = {
      {0x00},
      {0x01},
      {0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
      {0x26, 0xE8, 0x95, 0x8F, 0xC2, 0xB2, 0x27, 0xB0, 0x45, 0xC3, 0xF4, 0x89, 0xF2, 0xEF, 0x98, 0xF0,
       0xD5, 0xDF, 0xAC, 0x05, 0xD3, 0xC6, 0x33, 0x39, 0xB1, 0x38, 0x02, 0x88, 0x6D, 0x53, 0xFC, 0x05},
      {0xC7, 0x17, 0x6A, 0x70, 0x3D, 0x4D, 0xD8, 0x4F, 0xBA, 0x3C, 0x0B, 0x76, 0x0D, 0x10, 0x67, 0x0F,
       0x2A, 0x20, 0x53, 0xFA, 0x2C, 0x39, 0xCC, 0xC6, 0x4E, 0xC7, 0xFD, 0x77, 0x92, 0xAC, 0x03, 0x7A},
    };
    // y, little-endian, without the sign bit; values from p = 2^255 - 19 on are reduced
    uint8_t y[ED25519_KEY_LEN];
    memcpy(y, enc, sizeof(y));
    // The top bit holds the sign of x, and both signs are equally unwanted, so dropping it lets
    // one row cover two encodings.
    y[31] &= 0x7F;
    // In little-endian form p is 0xED, thirty bytes of 0xFF, then 0x7F. So y is at least p only
    // when the last byte is 0x7F, the middle ones are 0xFF and the first is 0xED or more.
    bool top = (y[31] == 0x7F) && (y[0] >= 0xED);
    for (size_t i = 1; top && (i < 31); i++) {
        top = y[i] == 0xFF;
    }
    if (top) {
        // Subtracting p leaves only this byte, between 0 and 18. For a first byte of 0xEE, y is p
        // + 1 and becomes 1, which the table catches.
        uint8_t low = (uint8_t)(y[0] - 0xED);
        memset(y, 0, sizeof(y));
        y[0] = low;
    }
    for (const auto &small : ys) {
        if (!memcmp(y, small, sizeof(y))) {
            return true;
        }
    }
    return false;
}

static bool eddsa_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key)
{
    *pubkey = nullptr;
    // The length test comes first: the prefix read here and the 32-byte reads in eddsa_small_order
    // and Botan depend on it.
    if ((key->curve != PGP_CURVE_ED25519) || (key->p.len() != 1 + ED25519_KEY_LEN) ||
        (key->p.data()[0] != 0x40)) {
        return false;
    }
    // Done here and not only in validation, so eddsa_verify refuses such a key even if the caller
    // never validated it.
    if (eddsa_small_order(key->p.data() + 1)) {
        VYK_LOG("EdDSA public key of small order");
        return false;
    }
    if (botan_pubkey_load_ed25519(pubkey, key->p.data() + 1)) {
        *pubkey = nullptr;
        return false;
    }
    return true;
}

bool eddsa_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key)
{
    *seckey = nullptr;
    // An empty x means there is no secret, and more than 32 bytes would not fit the seed buffer.
    // Shorter values are allowed, unlike for X25519 secrets.
    if ((key->curve != PGP_CURVE_ED25519) || !key->x.len() || (key->x.len() > ED25519_KEY_LEN)) {
        return false;
    }
    // A stored seed may have lost its leading zero bytes: restore them.
    secure_buf<ED25519_KEY_LEN> seed;
    // A 31-byte x gets one zero byte in front; without it the seed would be shifted and yield a
    // different key.
    mpi_to_fixed(&key->x, seed.data, ED25519_KEY_LEN);
    if (botan_privkey_load_ed25519(seckey, seed.data)) {
        *seckey = nullptr;
        return false;
    }
    return true;
}

vyk_result_t eddsa_generate(rng_t *rng, pgp_ec_key_t *key, size_t numbits)
{
    if (numbits != 255) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    privkey_holder sec;
    // Seed followed by the public key.
    secure_buf<2 * ED25519_KEY_LEN> both;
    // Botan writes 64 bytes here, so the buffer must hold both halves even though only the first
    // is secret.
    if (botan_privkey_create(sec.put(), "Ed25519", NULL, rng_handle(rng)) ||
        botan_privkey_ed25519_get_privkey(sec.get(), both.data)) {
        return VYK_ERROR_GENERIC;
    }
    if (!key->x.assign(both.data, ED25519_KEY_LEN) || !key->p.resize(1 + ED25519_KEY_LEN)) {
        mpi_forget(&key->x);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    key->p.data()[0] = 0x40;
    memcpy(key->p.data() + 1, both.data + ED25519_KEY_LEN, ED25519_KEY_LEN);
    // Set last, so a failed call leaves the curve as it was. The loaders test this field and
    // reject the key without it.
    key->curve = PGP_CURVE_ED25519;
    return VYK_SUCCESS;
}

vyk_result_t eddsa_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    check_rng_t   check_rng(rng);
    pubkey_holder pub;
    // Succeeding here guarantees that p has 33 bytes, which the comparison at the end relies on.
    if (!eddsa_load_public_key(pub.put(), key) ||
        botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!secret) {
        return VYK_SUCCESS;
    }
    privkey_holder sec;
    if (!eddsa_load_secret_key(sec.put(), key) ||
        botan_privkey_check_key(sec.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The public key derived from the seed must be the stored one.
    secure_buf<2 * ED25519_KEY_LEN> both;
    // Botan recomputes the public half from the seed, so its own check passes even when p belongs
    // to another key; only this comparison notices. It is reached only if the export has filled
    // the buffer.
    if (botan_privkey_ed25519_get_privkey(sec.get(), both.data) ||
        memcmp(both.data + ED25519_KEY_LEN, key->p.data() + 1, ED25519_KEY_LEN)) {
        VYK_LOG("secret key does not match public key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t eddsa_sign(rng_t *             rng,
                        pgp_ec_signature_t *sig,
                        const uint8_t *     hash,
                        size_t              hash_len,
                        const pgp_ec_key_t *key)
{
    sig->r.clear();
    sig->s.clear();
    privkey_holder sec;
    if (!eddsa_load_secret_key(sec.put(), key)) {
        VYK_LOG("Can't load private key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // "Pure" signs the given bytes as the message itself, with Ed25519 doing its own hashing
    // inside, so the digest's length is not checked against a hash. eddsa_verify must use the same
    // mode.
    if (!ec_sign_rs(rng, sec.get(), "Pure", hash, hash_len, ED25519_SIG_LEN / 2, sig)) {
        return VYK_ERROR_SIGNING_FAILED;
    }
    return VYK_SUCCESS;
}

vyk_result_t eddsa_sign_op(rng_t *             rng,
                           pgp_ec_signature_t *sig,
                           const uint8_t *     hash,
                           size_t              hash_len,
                           botan_pk_op_sign_t  signer)
{
    // The key and mode were fixed when the caller created signer, so it has to be an Ed25519
    // signer whose mode agrees with the "Pure" used in eddsa_verify.
    if (!ec_sign_rs_op(rng, signer, hash, hash_len, ED25519_SIG_LEN / 2, sig)) {
        return VYK_ERROR_SIGNING_FAILED;
    }
    return VYK_SUCCESS;
}

vyk_result_t eddsa_verify(const pgp_ec_signature_t *sig,
                          const uint8_t *           hash,
                          size_t                    hash_len,
                          const pgp_ec_key_t *      key)
{
    pubkey_holder pub;
    if (!eddsa_load_public_key(pub.put(), key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    verifier_holder verifier;
    if (botan_pk_op_verify_create(verifier.put(), pub.get(), "Pure", 0) ||
        botan_pk_op_verify_update(verifier.get(), hash, hash_len)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    // Shorter halves are fine, but a longer one cannot be a valid half and would not fit its
    // 32-byte slot in rs.
    if ((sig->r.len() > 32) || (sig->s.len() > 32)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    uint8_t rs[ED25519_SIG_LEN];
    // Puts back leading zero bytes lost in integer form: a 31-byte r is written as one zero and
    // its 31 bytes, so s still begins at offset 32.
    mpi_to_fixed(&sig->r, rs, 32);
    mpi_to_fixed(&sig->s, rs + 32, 32);
    return botan_pk_op_verify_finish(verifier.get(), rs, sizeof(rs)) ? VYK_ERROR_SIGNATURE_INVALID :
                                                                       VYK_SUCCESS;
}

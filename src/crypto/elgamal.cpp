// ElGamal encryption over Botan's C interface. The two ciphertext components travel to and from
// Botan as one buffer, each half as long as p.
#include "crypto/elgamal.h"

#include <string.h>
#include <botan/ffi.h>
#include "crypto/botan-utils.h"
#include "crypto/dl-group.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// Size of the prime subgroup for a generated key: DSA's q sizes up to 3072 bits, then in step
// with the strength of larger p.
size_t
elgamal_subgroup_bits(size_t pbits)
{
    if (pbits <= 1024) {
        return 160;
    }
    if (pbits < 2048) {
        return 224;
    }
    if (pbits <= 3072) {
        return 256;
    }
    if (pbits <= 7680) {
        return 384;
    }
    return 512;
}

bool
load_public(const pgp_eg_key_t *key, pubkey_holder &out)
{
    if (mpi_bytes(&key->p) > ELGAMAL_MAX_P_BYTES) {
        return false;
    }
    bn_ptr p(mpi2bn(&key->p));
    bn_ptr g(mpi2bn(&key->g));
    bn_ptr y(mpi2bn(&key->y));
    if (!p || !g || !y || !dl_element_usable(g->mp, p->mp) || !dl_element_usable(y->mp, p->mp)) {
        return false;
    }
    return !botan_pubkey_load_elgamal(out.put(), p->mp, g->mp, y->mp);
}

bool
load_private(const pgp_eg_key_t *key, privkey_holder &out)
{
    // Botan would draw a fresh x for a zero one; an absent secret is a load failure.
    if ((mpi_bytes(&key->p) > ELGAMAL_MAX_P_BYTES) || !mpi_bits(&key->x)) {
        return false;
    }
    bn_ptr p(mpi2bn(&key->p));
    bn_ptr g(mpi2bn(&key->g));
    bn_ptr x(mpi2bn(&key->x));
    if (!p || !g || !x) {
        return false;
    }
    return !botan_privkey_load_elgamal(out.put(), p->mp, g->mp, x->mp);
}

} // namespace

vyk_result_t
elgamal_validate_key(rng_t *rng, const pgp_eg_key_t *key, bool secret)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!secret) {
        // a public key gets the checks every valid group passes, whatever its size up to the
        // integer capacity (gpg makes 4096-bit ElGamal keys with groups of its own)
        bn_ptr p(mpi2bn(&key->p));
        bn_ptr g(mpi2bn(&key->g));
        bn_ptr y(mpi2bn(&key->y));
        if (!p || !g || !y || !dl_public_values_valid(p->mp, NULL, g->mp, y->mp)) {
            VYK_DLOG("public key check failed");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        return VYK_SUCCESS;
    }
    check_rng_t check_rng(rng);
    pubkey_holder pub;
    if (!load_public(key, pub) || botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        VYK_DLOG("public key check failed");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    privkey_holder priv;
    if (!load_private(key, priv) || botan_privkey_check_key(priv.get(), check_rng.handle(), 0)) {
        VYK_DLOG("private key check failed");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Botan computes y from x when loading the private key, so its check cannot see a stored y
    // that does not belong to x.
    bn_ptr y_priv(bn_new());
    bn_ptr y_pub(mpi2bn(&key->y));
    if (!y_priv || !y_pub || botan_privkey_get_field(y_priv->mp, priv.get(), "y") ||
        (botan_mp_equal(y_priv->mp, y_pub->mp) != 1)) {
        VYK_DLOG("public value does not match the secret");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t
elgamal_encrypt_pkcs1(
  rng_t *rng, pgp_eg_encrypted_t *out, const uint8_t *in, size_t in_len, const pgp_eg_key_t *key)
{
    if (!out || !key || (!in && in_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    out->g.clear();
    out->m.clear();
    pubkey_holder pub;
    if (!load_public(key, pub)) {
        VYK_LOG("Failed to load public key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint8_t enc_buf[2 * ELGAMAL_MAX_P_BYTES];
    size_t  enc_len = 2 * mpi_bytes(&key->p);

    encryptor_holder op;
    if (botan_pk_op_encrypt_create(op.put(), pub.get(), "PKCS1v15", 0) ||
        botan_pk_op_encrypt(op.get(), rng_handle(rng), enc_buf, &enc_len, in, in_len) ||
        !enc_len || (enc_len % 2)) {
        VYK_LOG("Failed to create operation context");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Botan pads both components to the length of p and puts them one after the other.
    if (!split_halves(enc_buf, enc_len, &out->g, &out->m)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t
elgamal_decrypt_pkcs1(rng_t *                   rng,
                      uint8_t *                 out,
                      size_t *                  out_len,
                      const pgp_eg_encrypted_t *in,
                      const pgp_eg_key_t *      key)
{
    (void) rng; // Botan blinds ElGamal private operations with its own generator
    if (!out || !out_len || !in || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!mpi_bytes(&key->x)) {
        VYK_LOG("empty secret key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    size_t p_len = mpi_bytes(&key->p);
    size_t g_len = mpi_bytes(&in->g);
    size_t m_len = mpi_bytes(&in->m);
    if ((2 * p_len > 2 * ELGAMAL_MAX_P_BYTES) || (g_len > p_len) || (m_len > p_len)) {
        VYK_LOG("Unsupported/wrong public key or encrypted data");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    privkey_holder priv;
    if (!load_private(key, priv)) {
        VYK_LOG("Failed to load private key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Both components right-aligned in halves as long as p.
    uint8_t enc_buf[2 * ELGAMAL_MAX_P_BYTES];
    mpi_to_fixed(&in->g, enc_buf, p_len);
    mpi_to_fixed(&in->m, enc_buf + p_len, p_len);

    *out_len = p_len;
    decryptor_holder op;
    if (botan_pk_op_decrypt_create(op.put(), priv.get(), "PKCS1v15", 0) ||
        botan_pk_op_decrypt(op.get(), out, out_len, enc_buf, 2 * p_len)) {
        *out_len = 0;
        VYK_LOG("Decryption failed");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t
elgamal_generate(rng_t *rng, pgp_eg_key_t *key, size_t keybits)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if ((keybits < ELGAMAL_MIN_P_BITLEN) || (keybits > ELGAMAL_MAX_P_BITLEN)) {
        VYK_LOG("wrong ElGamal key size: %zu", keybits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    bn_ptr p(bn_new()), q(bn_new()), g(bn_new()), y(bn_new()), x(bn_new()), one(bn_new());
    if (!p || !q || !g || !y || !x || !one || botan_mp_set_from_int(one->mp, 1)) {
        VYK_LOG("Botan FFI call failed");
        return VYK_ERROR_GENERIC;
    }
    // A group with a prime subgroup of DSA's sizes, found with a sieve: a safe prime takes
    // from seconds to minutes to find, and the subgroup is what the key's strength rests on.
    vyk_result_t ret = dl_group_generate(rng, keybits, elgamal_subgroup_bits(keybits), p->mp, q->mp, g->mp);
    if (ret) {
        if (ret == VYK_ERROR_BAD_PARAMETERS) {
            VYK_LOG("Wrong parameters");
        }
        return ret;
    }
    // The key bit length of ElGamal is counted from y, so y must have the full byte length; a
    // shorter y comes once in 256 draws, so 64 short ones in a row mean a broken generator.
    for (int tries = 0;; tries++) {
        if (tries == 64) {
            VYK_LOG("no ElGamal key of full length found: the random generator is broken");
            return VYK_ERROR_KEY_GENERATION;
        }
        size_t y_bytes = 0;
        if (botan_mp_rand_range(x->mp, rng_handle(rng), one->mp, q->mp) ||
            botan_mp_powmod(y->mp, g->mp, x->mp, p->mp) || !bn_num_bytes(y.get(), &y_bytes)) {
            VYK_LOG("Failed to obtain public key");
            return VYK_ERROR_GENERIC;
        }
        if (y_bytes >= (keybits + 7) / 8) {
            break;
        }
        VYK_DLOG("Generated ElGamal key has too few bits - retrying");
    }
    if (!bn2mpi(p.get(), &key->p) || !bn2mpi(g.get(), &key->g) || !bn2mpi(y.get(), &key->y) ||
        !bn2mpi(x.get(), &key->x)) {
        pgp_reset(key);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

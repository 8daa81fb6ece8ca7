// Ed25519 keys and signatures.
#include <string.h>
#include "crypto/eddsa.h"
#include "logging.h"

#define ED25519_KEY_LEN 32
#define ED25519_SIG_LEN 64

// Accepts only the 33-byte form, 0x40 followed by the 32 native bytes. The output is null after
// every failure, so a holder passed in through put() has nothing to destroy.
static bool eddsa_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key)
{
    *pubkey = nullptr;
    // The length is tested before the prefix, so the first byte of an empty point is not read as
    // if it were stored.
    if ((key->curve != PGP_CURVE_ED25519) || (key->p.len != 1 + ED25519_KEY_LEN) ||
        (key->p.mpi[0] != 0x40)) {
        return false;
    }
    if (botan_pubkey_load_ed25519(pubkey, key->p.mpi + 1)) {
        *pubkey = nullptr;
        return false;
    }
    return true;
}

static bool eddsa_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key)
{
    *seckey = nullptr;
    // The upper bound guarantees that the seed fits the 32-byte buffer below, so the copy cannot
    // fail for length. An empty secret is refused here, since padding would otherwise turn it into
    // an all-zero seed.
    if ((key->curve != PGP_CURVE_ED25519) || !key->x.len || (key->x.len > ED25519_KEY_LEN)) {
        return false;
    }
    // A stored seed may have lost its leading zero bytes: restore them.
    ec_secure_buf<ED25519_KEY_LEN> seed;
    // Right-aligning a 31-byte value, for example, puts one zero byte in front of it.
    ec_mpi_to_fixed(&key->x, seed.data, ED25519_KEY_LEN);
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
    ec_botan_privkey sec;
    // Seed followed by the public key.
    ec_secure_buf<2 * ED25519_KEY_LEN> both;
    // The export runs only when creation succeeded, and key is written only after both, so a
    // failure leaves the caller's key as it was.
    if (botan_privkey_create(sec.put(), "Ed25519", NULL, rng_handle(rng)) ||
        botan_privkey_ed25519_get_privkey(sec.get(), both.data)) {
        return VYK_ERROR_GENERIC;
    }
    // Bytes 0 to 31 become the secret; bytes 32 to 63 go behind the 0x40 prefix, which makes the
    // point 33 bytes long.
    memcpy(key->x.mpi, both.data, ED25519_KEY_LEN);
    key->x.len = ED25519_KEY_LEN;
    key->p.mpi[0] = 0x40;
    memcpy(key->p.mpi + 1, both.data + ED25519_KEY_LEN, ED25519_KEY_LEN);
    key->p.len = 1 + ED25519_KEY_LEN;
    key->curve = PGP_CURVE_ED25519;
    return VYK_SUCCESS;
}

vyk_result_t eddsa_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    ec_check_rng check_rng(rng);
    ec_botan_pubkey pub;
    // The public half is checked even when the secret is wanted too, and the comparison further
    // down relies on the point length established here.
    if (!eddsa_load_public_key(pub.put(), key) ||
        botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!secret) {
        return VYK_SUCCESS;
    }
    ec_botan_privkey sec;
    if (!eddsa_load_secret_key(sec.put(), key) ||
        botan_privkey_check_key(sec.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The public key derived from the seed must be the stored one.
    ec_secure_buf<2 * ED25519_KEY_LEN> both;
    // The secret was loaded from the seed alone, so the second half of this export is computed
    // from it and not taken from key->p.
    if (botan_privkey_ed25519_get_privkey(sec.get(), both.data) ||
        memcmp(both.data + ED25519_KEY_LEN, key->p.mpi + 1, ED25519_KEY_LEN)) {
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
    // Emptied first, so that a failed call leaves no earlier signature behind.
    sig->r.len = 0;
    sig->s.len = 0;
    ec_botan_privkey sec;
    if (!eddsa_load_secret_key(sec.put(), key)) {
        VYK_LOG("Can't load private key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    ec_botan_signer signer;
    uint8_t         out[ED25519_SIG_LEN];
    size_t          out_len = sizeof(out);
    // "Pure" makes Botan sign the given bytes as the message itself, with no prehash; verification
    // has to name the same scheme. out_len goes in as the capacity and comes back as the length
    // written.
    if (botan_pk_op_sign_create(signer.put(), sec.get(), "Pure", 0) ||
        botan_pk_op_sign_update(signer.get(), hash, hash_len) ||
        botan_pk_op_sign_finish(signer.get(), rng_handle(rng), out, &out_len) ||
        (out_len != ED25519_SIG_LEN)) {
        return VYK_ERROR_SIGNING_FAILED;
    }
    // Both halves keep their full 32 bytes, leading zeros included.
    memcpy(sig->r.mpi, out, 32);
    sig->r.len = 32;
    memcpy(sig->s.mpi, out + 32, 32);
    sig->s.len = 32;
    return VYK_SUCCESS;
}

vyk_result_t eddsa_verify(const pgp_ec_signature_t *sig,
                          const uint8_t *           hash,
                          size_t                    hash_len,
                          const pgp_ec_key_t *      key)
{
    ec_botan_pubkey pub;
    // A key that cannot be loaded is reported as a bad parameter, which callers can tell apart
    // from a signature that does not match.
    if (!eddsa_load_public_key(pub.put(), key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    ec_botan_verifier verifier;
    if (botan_pk_op_verify_create(verifier.put(), pub.get(), "Pure", 0) ||
        botan_pk_op_verify_update(verifier.get(), hash, hash_len)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    // Each half must fit its 32-byte slot before it is copied. A shorter one, such as an r of 31
    // bytes, is padded on the left so that s still starts at offset 32.
    if ((sig->r.len > 32) || (sig->s.len > 32)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    uint8_t rs[ED25519_SIG_LEN];
    ec_mpi_to_fixed(&sig->r, rs, 32);
    ec_mpi_to_fixed(&sig->s, rs + 32, 32);
    // Botan returns a positive code for a mismatch and a negative one for an error; testing for
    // non-zero rejects both.
    return botan_pk_op_verify_finish(verifier.get(), rs, sizeof(rs)) ? VYK_ERROR_SIGNATURE_INVALID :
                                                                       VYK_SUCCESS;
}

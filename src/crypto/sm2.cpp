// SM2 signatures and encryption over Botan.
#include <stdlib.h>
#include <string.h>
#include "crypto/sm2.h"
#include "base/logging.h"

// Botan's C interface gained SM2 signing parameters in this version (Botan 2.8).
#define SM2_MIN_FFI_API 20180713
// GM/T 0003 default user identifier.
#define SM2_DEFAULT_IDENT "1234567812345678"

// Gates signing and verification, which depend on the \",Raw\" parameter string.
// botan_ffi_supports_api returns 0 when the version is supported, so a nonzero result is the
// failure case.
static bool sm2_supported()
{
    if (botan_ffi_supports_api(SM2_MIN_FFI_API)) {
        VYK_LOG("SM2 signatures requires Botan 2.8 or higher");
        return false;
    }
    return true;
}

// Botan name of a hash usable by SM2 (the armor checksum is not one).
static const char *sm2_hash_name(pgp_hash_alg_t alg)
{
    // Null means the hash is refused. ZA, signing, verification, encryption and decryption all go
    // through this test, so a change here affects each of them.
    return (alg == PGP_HASH_CRC24) ? nullptr : pgp_hash_name_botan(alg);
}

vyk_result_t sm2_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    return ec_validate_key(rng, key, secret, PGP_PKA_SM2);
}

// The hash must already be created, and nothing else may have been added to it, since ZA has to
// precede the message. On failure the context stays with the caller, who releases it, as
// signature_init does.
vyk_result_t sm2_compute_za(const pgp_ec_key_t *key, pgp_hash_t *hash, const char *ident_field)
{
    pubkey_holder pub;
    if (!ec_load_public_key(pub.put(), key, PGP_PKA_SM2)) {
        VYK_LOG("Failed to load SM2 key");
        return VYK_ERROR_GENERIC;
    }
    const pgp_hash_alg_t alg = pgp_hash_alg_type(hash);
    const char *         hash_name = sm2_hash_name(alg);
    // Serves first as the size of the buffer and then, through the pointer given to Botan, as the
    // number of bytes written.
    size_t               za_len = pgp_digest_length(alg);
    if (!hash_name || !za_len) {
        VYK_LOG("compute_za failed %d", -1);
        return VYK_ERROR_GENERIC;
    }
    uint8_t *za = (uint8_t *) malloc(za_len);
    if (!za) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    const char * ident = ident_field ? ident_field : SM2_DEFAULT_IDENT;
    // ZA is computed in a separate buffer by Botan, using the same algorithm as the running hash,
    // and only then fed into that hash.
    int          ret = botan_pubkey_sm2_compute_za(za, &za_len, ident, hash_name, pub.get());
    vyk_result_t res = VYK_SUCCESS;
    if (ret) {
        // A library must not write to the caller's standard output, which may carry its data:
        // this diagnostic goes to standard error like every other one.
        VYK_LOG("compute_za failed %d", ret);
        res = VYK_ERROR_GENERIC;
    } else if (pgp_hash_add(hash, za, za_len)) {
        res = VYK_ERROR_GENERIC;
    }
    // Both outcomes of the Botan call come through here, so the buffer is freed once on either
    // path; a new early return above would leak it.
    free(za);
    return res;
}

// Common preconditions of signing and verification; the field size on success, 0 otherwise.
static size_t sm2_sig_field_size(pgp_hash_alg_t alg, size_t hash_len, const pgp_ec_key_t *key)
{
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    // The digest length has to match exactly: with a 32-byte hash, 31 or 33 bytes give 0. The
    // callers turn 0 into VYK_ERROR_BAD_PARAMETERS.
    if (!curve || !sm2_hash_name(alg) || (hash_len != pgp_digest_length(alg))) {
        return 0;
    }
    return ec_field_size(curve);
}

vyk_result_t sm2_sign(rng_t *             rng,
                      pgp_ec_signature_t *sig,
                      pgp_hash_alg_t      hash_alg,
                      const uint8_t *     hash,
                      size_t              hash_len,
                      const pgp_ec_key_t *key)
{
    // Cleared before the first check, so that a failed call does not leave an earlier signature's
    // values in sig.
    sig->r.clear();
    sig->s.clear();
    if (!sm2_supported()) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    const size_t fsize = sm2_sig_field_size(hash_alg, hash_len, key);
    if (!fsize || (fsize > MAX_CURVE_BYTELEN)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    privkey_holder sec;
    if (!ec_load_secret_key(sec.put(), key, PGP_PKA_SM2)) {
        VYK_LOG("Can't load private key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Empty identifier and "Raw": the digest, ZA included, is signed as given.
    if (!ec_sign_rs(rng, sec.get(), ",Raw", hash, hash_len, fsize, sig)) {
        VYK_LOG("Signing failed");
        return VYK_ERROR_SIGNING_FAILED;
    }
    return VYK_SUCCESS;
}

// The digest must be built as for signing, with ZA hashed in first. Unusable parameters and an old
// Botan have their own codes; a key that does not load, malformed values and a mismatch all count
// as an invalid signature.
vyk_result_t sm2_verify(const pgp_ec_signature_t *sig,
                        pgp_hash_alg_t            hash_alg,
                        const uint8_t *           hash,
                        size_t                    hash_len,
                        const pgp_ec_key_t *      key)
{
    if (!sm2_supported()) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    const size_t fsize = sm2_sig_field_size(hash_alg, hash_len, key);
    if (!fsize) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pubkey_holder pub;
    if (!ec_load_public_key(pub.put(), key, PGP_PKA_SM2)) {
        VYK_LOG("Failed to load public key");
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    verifier_holder verifier;
    // The string must equal the one used in sm2_sign; a hash name in place of Raw would make Botan
    // hash the digest again.
    if (botan_pk_op_verify_create(verifier.put(), pub.get(), ",Raw", 0) ||
        botan_pk_op_verify_update(verifier.get(), hash, hash_len)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    // These limits must hold before the copies below: rs has room for two values of
    // MAX_CURVE_BYTELEN, and each value has to fit its fsize slot. Shorter values are accepted, as
    // an MPI drops leading zero bytes.
    if (!sig->r.len() || !sig->s.len() || (sig->r.len() > fsize) || (sig->s.len() > fsize) ||
        (fsize > MAX_CURVE_BYTELEN)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    uint8_t rs[2 * MAX_CURVE_BYTELEN];
    // Botan expects r and s joined at fixed width. With a 32-byte field, r fills bytes 0 to 31, s
    // fills bytes 32 to 63, and 64 bytes are passed on.
    mpi_to_fixed(&sig->r, rs, fsize);
    mpi_to_fixed(&sig->s, rs + fsize, fsize);
    return botan_pk_op_verify_finish(verifier.get(), rs, 2 * fsize) ? VYK_ERROR_SIGNATURE_INVALID :
                                                                      VYK_SUCCESS;
}

// Writes Botan's ciphertext and then the hash identifier into out->m, the layout sm2_decrypt takes
// apart. The output is cleared first and again if encryption fails.
vyk_result_t sm2_encrypt(rng_t *              rng,
                         pgp_sm2_encrypted_t *out,
                         const uint8_t *      in,
                         size_t               in_len,
                         pgp_hash_alg_t       hash_alg,
                         const pgp_ec_key_t * key)
{
    out->m.clear();
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        return VYK_ERROR_GENERIC;
    }
    const char * hash_name = sm2_hash_name(hash_alg);
    const size_t hash_len = pgp_digest_length(hash_alg);
    // C3 is a digest, so a hash without a known length cannot be used even if it has a name.
    if (!hash_name || !hash_len) {
        VYK_LOG("Unknown hash algorithm for SM2 encryption");
        return VYK_ERROR_GENERIC;
    }
    // Point, C3, C2 and the trailing hash byte, before the DER framing.
    if (in_len + 2 * ec_field_size(curve) + hash_len + 1 >= PGP_MPINT_SIZE + 1) {
        // With a 32-byte field and a 32-byte hash the fixed part is 97 bytes, so up to
        // PGP_MPINT_SIZE - 97 input bytes pass this check. The DER framing is not counted, so
        // Botan can still reject an input close to the limit for lack of room.
        VYK_LOG("too large output for SM2 encryption");
        return VYK_ERROR_GENERIC;
    }
    pubkey_holder pub;
    if (!ec_load_public_key(pub.put(), key, PGP_PKA_SM2)) {
        VYK_LOG("Failed to load public key");
        return VYK_ERROR_GENERIC;
    }
    encryptor_holder enc;
    // Room is kept for the hash byte appended below.
    size_t out_len = PGP_MPINT_SIZE - 1;
    // Opened to full size so Botan can write into it, then cut to the real length once that is
    // known.
    if (!out->m.resize(PGP_MPINT_SIZE)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (botan_pk_op_encrypt_create(enc.put(), pub.get(), hash_name, 0) ||
        botan_pk_op_encrypt(enc.get(), rng_handle(rng), out->m.data(), &out_len, in, in_len)) {
        out->m.clear();
        return VYK_ERROR_GENERIC;
    }
    // out_len now holds the length Botan wrote, at most PGP_MPINT_SIZE - 1, so this index stays
    // inside the buffer.
    out->m.data()[out_len] = (uint8_t) hash_alg;
    if (!out->m.resize(out_len + 1)) {
        out->m.clear();
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// The hash is taken from the ciphertext's last byte, so the caller does not supply it. On entry
// *out_len must be the capacity of out.
vyk_result_t sm2_decrypt(uint8_t *                  out,
                         size_t *                   out_len,
                         const pgp_sm2_encrypted_t *in,
                         const pgp_ec_key_t *       key)
{
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    // The minimum length also guarantees that the last byte read below exists.
    if (!curve || (in->m.len() < 64)) {
        return VYK_ERROR_GENERIC;
    }
    privkey_holder sec;
    if (!ec_load_secret_key(sec.put(), key, PGP_PKA_SM2)) {
        VYK_LOG("Can't load private key");
        return VYK_ERROR_GENERIC;
    }
    // This byte comes from the message and may hold any value; it is used only if sm2_hash_name
    // has a name for it.
    const pgp_hash_alg_t hash_alg = (pgp_hash_alg_t) in->m.data()[in->m.len() - 1];
    const char *         hash_name = sm2_hash_name(hash_alg);
    if (!hash_name) {
        VYK_LOG("Unknown hash used in SM2 ciphertext");
        return VYK_ERROR_GENERIC;
    }
    decryptor_holder dec;
    // The length is one less than stored because the trailing identifier is not part of the DER
    // data.
    if (botan_pk_op_decrypt_create(dec.put(), sec.get(), hash_name, 0) ||
        botan_pk_op_decrypt(dec.get(), out, out_len, in->m.data(), in->m.len() - 1)) {
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

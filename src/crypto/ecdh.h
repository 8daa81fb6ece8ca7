// ECDH session-key encryption of RFC 6637: key agreement, the SP 800-56A KDF over the RFC 6637
// parameter block, RFC 3394 AES key wrap and PKCS#5 padding; X25519 keys on Curve25519.
#ifndef VYK_CRYPTO_ECDH_H_
#define VYK_CRYPTO_ECDH_H_

#include "crypto/ec.h"

// Largest wrapped session key (39 padded to 40, plus 8) and its unwrapped form.
#define ECDH_WRAPPED_KEY_SIZE 48
#define ECDH_UNWRAPPED_KEY_SIZE 40
// Longest KDF parameter block: the longest curve OID plus 46 bytes.
#define ECDH_OTHER_INFO_MAX (MAX_CURVE_OID_HEX_LEN + 46)

// Default KDF parameters of an ECDH curve.
typedef struct ecdh_params_t {
    pgp_curve_t    curve;
    pgp_hash_alg_t hash;
    pgp_symm_alg_t wrap_alg;
} ecdh_params_t;

// Encrypted session key: the ephemeral public point (encoded like a key's p) and the wrapped key.
typedef struct pgp_ecdh_encrypted_t {
    pgp_mpi_t p;
    uint8_t   m[ECDH_WRAPPED_KEY_SIZE];
    size_t    mlen;
} pgp_ecdh_encrypted_t;

// Sets key->kdf_hash_alg and key->key_wrap_alg to the curve's defaults; false for a curve that
// cannot do ECDH (Ed25519, SM2 P-256, unknown).
bool ecdh_set_params(pgp_ec_key_t *key, pgp_curve_t curve);

// Generates an X25519 key: x = the native private key byte-reversed (32 bytes), p = 0x40 || the
// public key. Any failure gives VYK_ERROR_KEY_GENERATION.
vyk_result_t x25519_generate(rng_t *rng, pgp_ec_key_t *key);

// Botan's checks of the public point, and of the secret when secret is set. VYK_SUCCESS,
// VYK_ERROR_BAD_PARAMETERS, or VYK_ERROR_NOT_SUPPORTED for a curve that cannot do ECDH.
// A null rng means a system generator made for the call.
vyk_result_t ecdh_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret);

// Writes the RFC 6637 section 8 KDF parameter block for curve, KDF hash, wrap algorithm and the
// first 20 bytes of the recipient fingerprint into buf (ECDH_OTHER_INFO_MAX bytes). Returns its
// length (OID length + 46), or 0 on failure (fingerprint shorter than 20 bytes, unknown curve).
size_t kdf_other_info_serialize(uint8_t                  buf[ECDH_OTHER_INFO_MAX],
                                const ec_curve_desc_t *  curve,
                                const pgp_fingerprint_t *fingerprint,
                                pgp_hash_alg_t           kdf_hash,
                                pgp_symm_alg_t           wrap_alg);

// Encrypts the session key in[0..in_len) (at most 39 bytes) to the recipient key whose
// fingerprint is given. VYK_SUCCESS, VYK_ERROR_BAD_PARAMETERS (null, too long),
// VYK_ERROR_NOT_SUPPORTED (curve or wrap algorithm), VYK_ERROR_GENERIC (Botan failure).
vyk_result_t ecdh_encrypt_pkcs5(rng_t *                  rng,
                                pgp_ecdh_encrypted_t *   out,
                                const uint8_t *          in,
                                size_t                   in_len,
                                const pgp_ec_key_t *     key,
                                const pgp_fingerprint_t *fingerprint);

// Decrypts a session key with the secret key; *out_len gives the space in out and receives the
// key length. VYK_SUCCESS, VYK_ERROR_BAD_PARAMETERS, VYK_ERROR_NOT_SUPPORTED,
// VYK_ERROR_SHORT_BUFFER, or VYK_ERROR_GENERIC (agreement, unwrap or padding failure).
vyk_result_t ecdh_decrypt_pkcs5(uint8_t *                   out,
                                size_t *                    out_len,
                                const pgp_ecdh_encrypted_t *in,
                                const pgp_ec_key_t *        key,
                                const pgp_fingerprint_t *   fingerprint);

#endif

// SM2 signatures (GM/T 0003.2) and SM2 encryption (GM/T 0003.4) over the SM2 P-256 curve.
#ifndef VYK_CRYPTO_SM2_H_
#define VYK_CRYPTO_SM2_H_

#include "crypto/ec.h"
#include "crypto/hash.h"

// SM2 ciphertext as Botan writes it (DER: x, y, C3, C2) followed by one byte, the OpenPGP
// identifier of the hash used.
typedef struct pgp_sm2_encrypted_t {
    pgp_mpi_t m;
} pgp_sm2_encrypted_t;

// Botan's checks of the public point, and of the secret scalar when secret is set.
// VYK_SUCCESS or VYK_ERROR_BAD_PARAMETERS. A null rng means a system generator made for the call.
vyk_result_t sm2_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret);

// Adds the user-information hash ZA of the key's public point to hash, computed with the hash
// context's own algorithm; ident_field null means the default "1234567812345678".
vyk_result_t sm2_compute_za(const pgp_ec_key_t *key, pgp_hash_t *hash, const char *ident_field);

// Signs the finished digest (ZA already hashed in) into r and s of field-size bytes each.
// hash_len must be the digest length of hash_alg. VYK_SUCCESS, VYK_ERROR_BAD_PARAMETERS,
// VYK_ERROR_NOT_SUPPORTED (Botan too old) or VYK_ERROR_SIGNING_FAILED.
vyk_result_t sm2_sign(rng_t *             rng,
                      pgp_ec_signature_t *sig,
                      pgp_hash_alg_t      hash_alg,
                      const uint8_t *     hash,
                      size_t              hash_len,
                      const pgp_ec_key_t *key);

// VYK_SUCCESS, VYK_ERROR_SIGNATURE_INVALID, VYK_ERROR_BAD_PARAMETERS or VYK_ERROR_NOT_SUPPORTED.
vyk_result_t sm2_verify(const pgp_ec_signature_t *sig,
                        pgp_hash_alg_t            hash_alg,
                        const uint8_t *           hash,
                        size_t                    hash_len,
                        const pgp_ec_key_t *      key);

// Encrypts in[0..in_len) to the key, with hash_alg for the KDF and C3. VYK_SUCCESS or
// VYK_ERROR_GENERIC.
vyk_result_t sm2_encrypt(rng_t *              rng,
                         pgp_sm2_encrypted_t *out,
                         const uint8_t *      in,
                         size_t               in_len,
                         pgp_hash_alg_t       hash_alg,
                         const pgp_ec_key_t * key);

// Decrypts in with the secret key; *out_len gives the space in out and receives the plaintext
// length. VYK_SUCCESS or VYK_ERROR_GENERIC.
vyk_result_t sm2_decrypt(uint8_t *                  out,
                         size_t *                   out_len,
                         const pgp_sm2_encrypted_t *in,
                         const pgp_ec_key_t *       key);

#endif

// ECDSA over the Weierstrass curves of the curve table.
#ifndef VYK_CRYPTO_ECDSA_H_
#define VYK_CRYPTO_ECDSA_H_

#include "crypto/ec.h"

// Botan's checks of the public point, and of the secret scalar when secret is set.
// VYK_SUCCESS or VYK_ERROR_BAD_PARAMETERS. A null rng means a system generator made for the call.
vyk_result_t ecdsa_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret);

// Signs the finished digest hash[0..hash_len) of hash_alg; r and s each get field-size bytes
// (leading zeros kept). VYK_SUCCESS, VYK_ERROR_BAD_PARAMETERS (unknown curve) or VYK_ERROR_GENERIC.
vyk_result_t ecdsa_sign(rng_t *             rng,
                        pgp_ec_signature_t *sig,
                        pgp_hash_alg_t      hash_alg,
                        const uint8_t *     hash,
                        size_t              hash_len,
                        const pgp_ec_key_t *key);

// Verifies sig over the finished digest. VYK_SUCCESS, VYK_ERROR_SIGNATURE_INVALID, or
// VYK_ERROR_BAD_PARAMETERS for an unknown curve or an r or s longer than the field.
vyk_result_t ecdsa_verify(const pgp_ec_signature_t *sig,
                          pgp_hash_alg_t            hash_alg,
                          const uint8_t *           hash,
                          size_t                    hash_len,
                          const pgp_ec_key_t *      key);

// Weakest hash whose digest matches the curve's size; PGP_HASH_UNKNOWN for other curves.
pgp_hash_alg_t ecdsa_get_min_hash(pgp_curve_t curve);

#endif

// EdDSA over Ed25519 (pure Ed25519 applied to the finished digest).
#ifndef VYK_CRYPTO_EDDSA_H_
#define VYK_CRYPTO_EDDSA_H_

#include "crypto/ec.h"

// Generates an Ed25519 key: x = the 32-byte seed, p = 0x40 || public key, curve = Ed25519.
// numbits must be 255 (else VYK_ERROR_BAD_PARAMETERS); Botan failure gives VYK_ERROR_GENERIC.
vyk_result_t eddsa_generate(rng_t *rng, pgp_ec_key_t *key, size_t numbits);

// Botan's checks of the public key, and of the secret seed when secret is set.
// VYK_SUCCESS or VYK_ERROR_BAD_PARAMETERS. A null rng means a system generator made for the call.
vyk_result_t eddsa_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret);

// Signs hash[0..hash_len) into r (first 32 bytes) and s (last 32). VYK_ERROR_BAD_PARAMETERS when
// the secret key cannot be loaded, VYK_ERROR_SIGNING_FAILED on other failures.
vyk_result_t eddsa_sign(rng_t *             rng,
                        pgp_ec_signature_t *sig,
                        const uint8_t *     hash,
                        size_t              hash_len,
                        const pgp_ec_key_t *key);
// The same in two steps, so that a key signing many digests is loaded once: the Botan key of the
// seed (false when it does not load; the caller destroys it), and signing with a kept "Pure"
// signing operation of it.
bool         eddsa_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key);
vyk_result_t eddsa_sign_op(rng_t *             rng,
                           pgp_ec_signature_t *sig,
                           const uint8_t *     hash,
                           size_t              hash_len,
                           botan_pk_op_sign_t  signer);

// VYK_SUCCESS, VYK_ERROR_SIGNATURE_INVALID, or VYK_ERROR_BAD_PARAMETERS when the public key
// cannot be loaded. r and s may have lost leading zero bytes.
vyk_result_t eddsa_verify(const pgp_ec_signature_t *sig,
                          const uint8_t *           hash,
                          size_t                    hash_len,
                          const pgp_ec_key_t *      key);

#endif

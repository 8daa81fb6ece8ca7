// RSA over Botan: PKCS#1 v1.5 signatures and encryption, key checks and generation.
#ifndef VYK_CRYPTO_RSA_H_
#define VYK_CRYPTO_RSA_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "crypto/mpi.h"
#include "crypto/rsa-key.h"
#include "crypto/rng.h"
#include <botan/ffi.h>


// Botan's public checks on (n, e); with secret also the private checks on (p, q, e), and the
// modulus derived from p and q must equal n. VYK_SUCCESS, VYK_ERROR_GENERIC, or
// VYK_ERROR_OUT_OF_MEMORY when a number cannot be converted.
// A null rng means a system generator made for the call.
vyk_result_t rsa_validate_key(rng_t *rng, const pgp_rsa_key_t *key, bool secret);

// PKCS#1 v1.5 encryption of in[0..in_len) into out->m (as long as the modulus).
vyk_result_t rsa_encrypt_pkcs1(
  rng_t *rng, pgp_rsa_encrypted_t *out, const uint8_t *in, size_t in_len, const pgp_rsa_key_t *key);

// Length of the random message a bad padding gives: as long as a cipher byte, a 256-bit key
// and a 2-byte checksum.
#define RSA_PKCS1_FALLBACK_LEN 35

// PKCS#1 v1.5 decryption of in->m. out must hold PGP_MPINT_SIZE (2048) bytes; *out_len receives
// the plaintext length. The padding is checked in constant time and a bad padding is not
// reported: out then receives RSA_PKCS1_FALLBACK_LEN random bytes (from rng, or the system
// generator when rng is null) and the call succeeds, so that the caller's session-key checksum
// fails on the same path as for a wrong key, with no timing or result to tell them apart.
// VYK_ERROR_GENERIC only for what is public: no private key, an empty ciphertext or one not
// below the modulus.
vyk_result_t rsa_decrypt_pkcs1(rng_t *                    rng,
                               uint8_t *                  out,
                               size_t *                   out_len,
                               const pgp_rsa_encrypted_t *in,
                               const pgp_rsa_key_t *      key);

// PKCS#1 v1.5 signature (DigestInfo of hash_alg + padding) over a finished digest.
vyk_result_t rsa_sign_pkcs1(rng_t *              rng,
                            pgp_rsa_signature_t *sig,
                            pgp_hash_alg_t       hash_alg,
                            const uint8_t *      hash,
                            size_t               hash_len,
                            const pgp_rsa_key_t *key);
// The same in two steps, so that a key signing many digests is loaded once: the Botan private
// key (into *out, which the caller destroys; only the checks when out is null) with the padding
// name for hash_alg, and signing with a kept signing operation of that padding.
vyk_result_t rsa_load_signing_key(const pgp_rsa_key_t *key,
                                  pgp_hash_alg_t       hash_alg,
                                  botan_privkey_t *    out,
                                  char *               padding,
                                  size_t               padding_size);
vyk_result_t rsa_sign_pkcs1_op(rng_t *              rng,
                               pgp_rsa_signature_t *sig,
                               const uint8_t *      hash,
                               size_t               hash_len,
                               botan_pk_op_sign_t   op);

// VYK_SUCCESS or VYK_ERROR_SIGNATURE_INVALID; VYK_ERROR_OUT_OF_MEMORY when the key cannot be
// loaded (Botan refuses its numbers, or e is 0 or 1: then any signature could be made without
// the secret, and encryption would hide nothing).
vyk_result_t rsa_verify_pkcs1(const pgp_rsa_signature_t *sig,
                              pgp_hash_alg_t             hash_alg,
                              const uint8_t *            hash,
                              size_t                     hash_len,
                              const pgp_rsa_key_t *      key);
// The same in two steps, so that a key checking many signatures is loaded once: the Botan
// public key of n and e (the caller destroys it), and the check against it.
vyk_result_t rsa_load_public_key(const pgp_rsa_key_t *key, botan_pubkey_t *out);
vyk_result_t rsa_verify_pkcs1_loaded(const pgp_rsa_signature_t *sig,
                                     pgp_hash_alg_t             hash_alg,
                                     const uint8_t *            hash,
                                     size_t                     hash_len,
                                     botan_pubkey_t             pub);

// Fresh key of numbits (1024 to 16384) bits with Botan's default public exponent.
vyk_result_t rsa_generate(rng_t *rng, pgp_rsa_key_t *key, size_t numbits);

#endif

// ElGamal over Botan: PKCS#1 v1.5 encryption and decryption, key checks and generation.
#ifndef VYK_CRYPTO_ELGAMAL_H_
#define VYK_CRYPTO_ELGAMAL_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "crypto/mpi.h"
#include "crypto/rng.h"

#define ELGAMAL_MIN_P_BITLEN 1024
#define ELGAMAL_MAX_P_BITLEN 16384
// Largest p in bytes (3072 bits) accepted for loading, checking, encryption and decryption.
#define ELGAMAL_MAX_P_BYTES 384

// ElGamal key numbers; x is filled only for secret keys.
typedef struct pgp_eg_key_t {
    pgp_mpi_t p;
    pgp_mpi_t g;
    pgp_mpi_t y;
    pgp_mpi_t x;
} pgp_eg_key_t;

// Parsed only: no ElGamal signing or verification is offered.
typedef pgp_signature_material_t pgp_eg_signature_t;

// g = g^k mod p, m = M * y^k mod p.
typedef struct pgp_eg_encrypted_t {
    pgp_mpi_t g;
    pgp_mpi_t m;
} pgp_eg_encrypted_t;

// Botan's public checks on (p, g, y); with secret also the private checks on (p, g, x), and y
// must be g^x. VYK_SUCCESS or VYK_ERROR_BAD_PARAMETERS for every failure.
// A null rng means a system generator made for the call.
vyk_result_t elgamal_validate_key(rng_t *rng, const pgp_eg_key_t *key, bool secret);

// PKCS#1 v1.5 padded encryption of in[0..in_len); both components as long as p.
vyk_result_t elgamal_encrypt_pkcs1(
  rng_t *rng, pgp_eg_encrypted_t *out, const uint8_t *in, size_t in_len, const pgp_eg_key_t *key);

// Decrypts in into out, which must hold as many bytes as p; *out_len receives the plaintext
// length. Every failure gives VYK_ERROR_BAD_PARAMETERS.
vyk_result_t elgamal_decrypt_pkcs1(rng_t *                   rng,
                                   uint8_t *                 out,
                                   size_t *                  out_len,
                                   const pgp_eg_encrypted_t *in,
                                   const pgp_eg_key_t *      key);

// Fresh key: a prime p of keybits (1024 to 16384) bits whose g generates a subgroup of prime
// order (160 to 512 bits by the size of p), x below that order, and a full-length y.
vyk_result_t elgamal_generate(rng_t *rng, pgp_eg_key_t *key, size_t keybits);

#endif

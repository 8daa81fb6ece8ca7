// Generation of finished keys: a self-certified primary key with one user ID, or a subkey bound to
// an existing primary key, each as a public and a secret key object; defaults and checks.
#ifndef VYK_KEY_GENERATE_KEY_H_
#define VYK_KEY_GENERATE_KEY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "key/generate-secret-packet.h"
#include "key/pgp-key.h"
#include "key/pass-provider.h"
#include "key/transferable-key.h"

typedef struct vyk_keygen_primary_desc_t {
    vyk_keygen_crypto_params_t crypto;
    vyk_selfsig_cert_info_t    cert;
} vyk_keygen_primary_desc_t;

typedef struct vyk_keygen_subkey_desc_t {
    vyk_keygen_crypto_params_t crypto;
    vyk_selfsig_binding_info_t binding;
} vyk_keygen_subkey_desc_t;

// Sizes in bits accepted for RSA, DSA (p) and ElGamal keys (what the packet layer can hold).
#define PGP_KEYGEN_MIN_RSA_BITS 1024
#define PGP_KEYGEN_MAX_RSA_BITS 16384
#define PGP_KEYGEN_MIN_DSA_BITS 1024
#define PGP_KEYGEN_MAX_DSA_BITS 3072
#define PGP_KEYGEN_MIN_ELGAMAL_BITS 1024
#define PGP_KEYGEN_MAX_ELGAMAL_BITS 3072

// Key flags a subkey of alg may carry: the algorithm's capabilities without certify.
uint8_t pgp_pk_alg_subkey_capabilities(pgp_pubkey_alg_t alg);
// Key flags given at creation when none are asked for.
uint8_t pgp_default_key_flags(pgp_pubkey_alg_t alg, bool subkey);
// Whether bits is an allowed size for alg (RSA, DSA p, ElGamal); other algorithms take none.
bool pgp_keygen_bits_allowed(pgp_pubkey_alg_t alg, size_t bits);

// Default-filling, as generation does with merge_defaults.
void keygen_merge_crypto_defaults(vyk_keygen_crypto_params_t *crypto);
bool keygen_primary_merge_defaults(vyk_keygen_primary_desc_t *desc);
void keygen_subkey_merge_defaults(vyk_keygen_subkey_desc_t *desc);
// Checks (each refusal logged).
bool validate_keygen_primary(const vyk_keygen_primary_desc_t *desc);
bool validate_keygen_subkey(const vyk_keygen_subkey_desc_t *desc);

// A primary key with its self-certified user ID, as a public and a secret object (both zeroed by
// the caller). The secret object is unprotected and unlocked, in secformat's form. The
// description's preference lists are consumed. On failure both objects are left empty.
bool pgp_generate_primary_key(vyk_keygen_primary_desc_t *desc,
                              bool                       merge_defaults,
                              pgp_key_t *                primary_sec,
                              pgp_key_t *                primary_pub,
                              pgp_key_store_format_t     secformat);

// A subkey bound to the primary key (a signing subkey also gets the embedded primary-key
// binding). An encrypted primary is decrypted through password_provider (may be null). The
// subkey objects are zeroed by the caller and left empty on failure.
bool pgp_generate_subkey(vyk_keygen_subkey_desc_t *     desc,
                         bool                           merge_defaults,
                         pgp_key_t *                    primary_sec,
                         pgp_key_t *                    primary_pub,
                         pgp_key_t *                    subkey_sec,
                         pgp_key_t *                    subkey_pub,
                         const pgp_password_provider_t *password_provider,
                         pgp_key_store_format_t         secformat);

// A primary key and one subkey in one call; both descriptions get rng.
bool pgp_generate_keypair(rng_t *                    rng,
                          vyk_keygen_primary_desc_t *primary_desc,
                          vyk_keygen_subkey_desc_t * subkey_desc,
                          bool                       merge_defaults,
                          pgp_key_t *                primary_sec,
                          pgp_key_t *                primary_pub,
                          pgp_key_t *                subkey_sec,
                          pgp_key_t *                subkey_pub,
                          pgp_key_store_format_t     secformat);

#endif

// Signature values by public-key algorithm: the values a signature carries, the hash setup of
// a signing key (the SM2 ZA prefix), and signing and verifying a finished digest.
#ifndef VYK_CRYPTO_SIGNATURES_H_
#define VYK_CRYPTO_SIGNATURES_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/key-material.h"

// Creates hash for hash_alg; for SM2 keys it then adds the key's ZA value (default identity).
// VYK_ERROR_GENERIC when the hash cannot be created, or the ZA failure code.
vyk_result_t signature_init(const pgp_key_material_t *key, pgp_hash_alg_t hash_alg, pgp_hash_t *hash);

// Signs the digest hval (hlen bytes, made with halg) with seckey, the signature values going to
// material by palg. The digest must cover an EC key's curve order, give or take two bytes.
// Hashes refused for signatures (MD5, CRC-24) give VYK_ERROR_NOT_SUPPORTED.
vyk_result_t signature_material_sign(pgp_signature_material_t *material,
                                     pgp_pubkey_alg_t          palg,
                                     pgp_hash_alg_t            halg,
                                     const uint8_t *           hval,
                                     size_t                    hlen,
                                     const pgp_key_material_t *seckey,
                                     rng_t *                   rng);

// VYK_SUCCESS when material is a correct palg signature by key over the digest hval; a hash
// refused for signatures gives VYK_ERROR_SIGNATURE_INVALID.
vyk_result_t signature_material_verify(const pgp_signature_material_t *material,
                                       pgp_pubkey_alg_t                palg,
                                       pgp_hash_alg_t                  halg,
                                       const uint8_t *                 hval,
                                       size_t                          hlen,
                                       const pgp_key_material_t *      key);

#endif

// Signature packets over their hashed data: finishing the hash with the signature's own data
// and trailer, computing the signature values, and checking them against a key.
#ifndef VYK_PACKET_SIGNATURE_CALC_H_
#define VYK_PACKET_SIGNATURE_CALC_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/key-material.h"
#include "crypto/signatures.h"
#include "crypto/pubkey-cache.h"
#include "crypto/seckey-cache.h"
#include "packet/signature-packet.h"

// Adds the signature's hashed data and (version 4) trailer, and finishes hash into hbuf
// (PGP_MAX_HASH_SIZE bytes); *hlen receives the digest size. The hash is released in any case.
vyk_result_t signature_hash_finish(const pgp_signature_t *sig,
                                   pgp_hash_t *           hash,
                                   uint8_t *              hbuf,
                                   size_t *               hlen);

// Signatures over MD5 or the armor checksum (CRC-24) are neither made nor accepted: signing
// gives VYK_ERROR_NOT_SUPPORTED and checking VYK_ERROR_SIGNATURE_INVALID. SHA-1 is still
// accepted; signature_check reports it as weak.

// Signs: hash holds the signed data and sig its final hashed_data. Sets sig->lbits and
// sig->material. The hash is released in any case.
vyk_result_t signature_calculate(pgp_signature_t *         sig,
                                 const pgp_key_material_t *seckey,
                                 pgp_hash_t *              hash,
                                 rng_t *                   rng);
// The same, signing through a kept Botan key in cache (see crypto/seckey-cache.h); null signs
// as signature_calculate does.
vyk_result_t signature_calculate_cached(pgp_signature_t *         sig,
                                        const pgp_key_material_t *seckey,
                                        pgp_seckey_cache_t *      cache,
                                        pgp_hash_t *              hash,
                                        rng_t *                   rng);

// VYK_SUCCESS when the signature value is correct for key over hash. The hash is released in
// any case.
vyk_result_t signature_validate(const pgp_signature_t *sig, const pgp_key_material_t *key, pgp_hash_t *hash);
// The same, with the key's Botan public key kept in cache between checks (null: not kept).
vyk_result_t signature_validate_cached(const pgp_signature_t *   sig,
                                       const pgp_key_material_t *key,
                                       pgp_pubkey_cache_t *      cache,
                                       pgp_hash_t *              hash);

#endif

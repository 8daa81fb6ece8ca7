// A Botan public key loaded once from a key's public numbers and kept beside the key, so that
// checking many signatures of one key does not load it again for each. Only public values are
// ever held here.
#ifndef VYK_CRYPTO_PUBKEY_CACHE_H_
#define VYK_CRYPTO_PUBKEY_CACHE_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/key-material.h"
#include "crypto/signatures.h"

typedef struct pgp_pubkey_cache_t pgp_pubkey_cache_t;

// An empty cache, or null when memory runs out.
pgp_pubkey_cache_t *pubkey_cache_new(void);
// Accepts null.
void pubkey_cache_free(pgp_pubkey_cache_t *cache);

// signature_material_verify, with RSA keys loaded into Botan once and kept in cache (reloaded
// when key's numbers differ from the kept ones). A null cache checks as usual.
vyk_result_t signature_material_verify_cached(const pgp_signature_material_t *material,
                                              pgp_pubkey_alg_t                palg,
                                              pgp_hash_alg_t                  halg,
                                              const uint8_t *                 hval,
                                              size_t                          hlen,
                                              const pgp_key_material_t *      key,
                                              pgp_pubkey_cache_t *            cache);

#endif

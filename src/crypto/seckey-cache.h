// A Botan private key and its signing operation, loaded once from an unlocked key's numbers and
// kept beside the key, so that signing many messages with one key does not load it (RSA: derive
// and check the CRT values, Ed25519: derive the public point) and set up blinding each time.
// Botan keeps the secret values in memory it wipes on release; the owner drops the cache when
// the key is locked, changed or freed. Like the key object, a cache is used by one thread at a
// time.
#ifndef VYK_CRYPTO_SECKEY_CACHE_H_
#define VYK_CRYPTO_SECKEY_CACHE_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/key-material.h"
#include "crypto/rng.h"
#include "crypto/signatures.h"

typedef struct pgp_seckey_cache_t pgp_seckey_cache_t;

// An empty cache, or null when memory runs out.
pgp_seckey_cache_t *seckey_cache_new(void);
// Releases (and so wipes) what the cache holds. Accepts null.
void seckey_cache_free(pgp_seckey_cache_t *cache);
// Whether the cache holds a Botan key.
bool seckey_cache_holds_key(const pgp_seckey_cache_t *cache);

// signature_material_sign, with RSA and EdDSA keys loaded into Botan once and kept in cache with
// their signing operation (loaded again when the key's public numbers differ from the kept
// ones). A null cache signs as usual.
vyk_result_t signature_material_sign_cached(pgp_signature_material_t *material,
                                            pgp_pubkey_alg_t          palg,
                                            pgp_hash_alg_t            halg,
                                            const uint8_t *           hval,
                                            size_t                    hlen,
                                            const pgp_key_material_t *seckey,
                                            rng_t *                   rng,
                                            pgp_seckey_cache_t *      cache);

#endif

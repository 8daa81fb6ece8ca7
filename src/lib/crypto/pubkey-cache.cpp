/*
 * Verifies RSA signatures with a Botan key kept from an earlier call, loading a new one only when
 * the modulus or exponent differs. Other algorithms, and calls that lack a cache or another needed
 * argument, go to signature_material_verify. A cache holds one key, so alternating between two
 * keys reloads each time. It has no lock, so threads must not use the same cache at once.
 */
#include <string.h>
#include <new>
#include <vector>
#include "crypto/pubkey-cache.h"
#include "crypto/rsa.h"
#include "crypto/hash.h"
#include "logging.h"

// Loading an RSA key makes Botan precompute its Montgomery values, which costs far more than
// one check: that is what the cache saves.
struct pgp_pubkey_cache_t {
    // Owned by the cache; n and e describe it only while it is set.
    botan_pubkey_t       pub = NULL;
    std::vector<uint8_t> n;
    std::vector<uint8_t> e;
    ~pgp_pubkey_cache_t()
    {
        if (pub) {
            botan_pubkey_destroy(pub);
        }
    }
};

pgp_pubkey_cache_t *
pubkey_cache_new(void)
{
    return new (std::nothrow) pgp_pubkey_cache_t();
}

void
pubkey_cache_free(pgp_pubkey_cache_t *cache)
{
    delete cache;
}

namespace {

bool
same_mpi(const std::vector<uint8_t> &kept, const pgp_mpi_t &val)
{
    // Stored bytes are compared, so an extra leading zero merely causes a reload.
    return (kept.size() == val.len()) && !memcmp(kept.data(), val.data(), val.len());
}

// The cached Botan key of an RSA public key, loaded when missing or different.
botan_pubkey_t
cached_rsa(pgp_pubkey_cache_t *cache, const pgp_rsa_key_t *key)
{
    if (cache->pub && same_mpi(cache->n, key->n) && same_mpi(cache->e, key->e)) {
        return cache->pub;
    }
    // Dropped before loading, so a failed load leaves the cache empty.
    if (cache->pub) {
        botan_pubkey_destroy(cache->pub);
        cache->pub = NULL;
    }
    botan_pubkey_t pub = NULL;
    if (rsa_load_public_key(key, &pub)) {
        return NULL;
    }
    try {
        cache->n.assign(key->n.data(), key->n.data() + key->n.len());
        cache->e.assign(key->e.data(), key->e.data() + key->e.len());
    } catch (...) {
        botan_pubkey_destroy(pub);
        return NULL;
    }
    // Stored last: if copying e fails after n was replaced, pub is still null and the next call
    // reloads.
    cache->pub = pub;
    return pub;
}

} // namespace

vyk_result_t
signature_material_verify_cached(const pgp_signature_material_t *material,
                                 pgp_pubkey_alg_t                palg,
                                 pgp_hash_alg_t                  halg,
                                 const uint8_t *                 hval,
                                 size_t                          hlen,
                                 const pgp_key_material_t *      key,
                                 pgp_pubkey_cache_t *            cache)
{
    if (!cache || !material || !hval || !key || (palg != PGP_PKA_RSA) || (key->alg != PGP_PKA_RSA)) {
        return signature_material_verify(material, palg, halg, hval, hlen, key);
    }
    // This path does not pass through signature_material_verify, so the hash policy is applied
    // here.
    if (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    // The handle stays with the cache and must not be destroyed here.
    botan_pubkey_t pub = cached_rsa(cache, &key->rsa);
    if (!pub) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return rsa_verify_pkcs1_loaded(&material->rsa, halg, hval, hlen, pub);
}

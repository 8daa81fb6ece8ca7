#include <string.h>
#include <new>
#include <vector>
#include "crypto/pubkey-cache.h"
#include "crypto/rsa.h"
#include "crypto/rsa-public.h"
#include "crypto/hash.h"
#include "base/logging.h"

// Loading an RSA key into Botan makes it precompute its Montgomery values, which costs far more
// than one check: RSA keys are checked through a small context of their own (made once, kept
// here), and through a Botan key loaded once only where that context does not apply.
// Every key object has a cache: it holds two pointers, and what it keeps is made on first use.
struct pgp_pubkey_cache_botan_t {
    botan_pubkey_t       pub = NULL;
    std::vector<uint8_t> n; // the numbers pub was loaded from
    std::vector<uint8_t> e;
    ~pgp_pubkey_cache_botan_t()
    {
        if (pub) {
            botan_pubkey_destroy(pub);
        }
    }
};

struct pgp_pubkey_cache_t {
    pgp_rsa_public_t *        rsa = NULL;
    pgp_pubkey_cache_botan_t *botan = NULL;
    ~pgp_pubkey_cache_t()
    {
        rsa_public_free(rsa);
        delete botan;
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
    size_t len = mpi_bytes(&val);
    if (kept.size() != len) {
        return false;
    }
    std::vector<uint8_t> bytes(len);
    if (len) {
        mpi2mem(&val, bytes.data());
    }
    return bytes == kept;
}

bool
keep_mpi(std::vector<uint8_t> &kept, const pgp_mpi_t &val)
{
    kept.resize(mpi_bytes(&val));
    if (!kept.empty()) {
        mpi2mem(&val, kept.data());
    }
    return true;
}

// The context of an RSA public key, made when missing or different; null when the key does not
// fit it.
const pgp_rsa_public_t *
cached_rsa_public(pgp_pubkey_cache_t *cache, const pgp_rsa_key_t *key)
{
    if (cache->rsa && rsa_public_matches(cache->rsa, key)) {
        return cache->rsa;
    }
    rsa_public_free(cache->rsa);
    cache->rsa = rsa_public_new(key);
    return cache->rsa;
}

// The cached Botan key of an RSA public key, loaded when missing or different.
botan_pubkey_t
cached_rsa(pgp_pubkey_cache_t *cache, const pgp_rsa_key_t *key)
{
    pgp_pubkey_cache_botan_t *botan = cache->botan;
    try {
        if (botan && botan->pub && same_mpi(botan->n, key->n) && same_mpi(botan->e, key->e)) {
            return botan->pub;
        }
    } catch (...) {
        return NULL;
    }
    if (!botan) {
        botan = cache->botan = new (std::nothrow) pgp_pubkey_cache_botan_t();
        if (!botan) {
            return NULL;
        }
    }
    if (botan->pub) {
        botan_pubkey_destroy(botan->pub);
        botan->pub = NULL;
    }
    botan_pubkey_t pub = NULL;
    if (rsa_load_public_key(key, &pub)) {
        return NULL;
    }
    try {
        keep_mpi(botan->n, key->n);
        keep_mpi(botan->e, key->e);
    } catch (...) {
        botan_pubkey_destroy(pub);
        return NULL;
    }
    botan->pub = pub;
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
    if (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (rsa_public_hash_known(halg)) {
        const pgp_rsa_public_t *rsa = cached_rsa_public(cache, &key->rsa);
        if (rsa) {
            return rsa_public_verify_pkcs1(rsa, material, halg, hval, hlen);
        }
    }
    botan_pubkey_t pub = cached_rsa(cache, &key->rsa);
    if (!pub) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return rsa_verify_pkcs1_loaded(material, halg, hval, hlen, pub);
}

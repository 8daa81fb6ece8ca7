#include <string.h>
#include <new>
#include <string>
#include <vector>
#include "crypto/seckey-cache.h"
#include "crypto/botan-utils.h"
#include "crypto/eddsa.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "base/logging.h"

// What is kept: one Botan private key and one signing operation of it (RSA: for the padding of
// the hash last used; EdDSA: "Pure"). The key is recognised by its public numbers, which fix
// the secret ones, so a cache never signs with a key other than the one asked for.
struct pgp_seckey_cache_t {
    pgp_pubkey_alg_t     alg = PGP_PKA_NOTHING;
    std::vector<uint8_t> pub; // public numbers priv was loaded from
    privkey_holder       priv;
    std::string          padding; // of signer
    signer_holder        signer;

    void
    clear()
    {
        signer.reset();
        priv.reset();
        padding.clear();
        pub.clear();
        alg = PGP_PKA_NOTHING;
    }
};

pgp_seckey_cache_t *
seckey_cache_new(void)
{
    return new (std::nothrow) pgp_seckey_cache_t();
}

void
seckey_cache_free(pgp_seckey_cache_t *cache)
{
    delete cache;
}

bool
seckey_cache_holds_key(const pgp_seckey_cache_t *cache)
{
    return cache && cache->priv.get();
}

namespace {

void
append_mpi(std::vector<uint8_t> &out, const pgp_mpi_t &val)
{
    size_t len = mpi_bytes(&val);
    size_t at = out.size();
    out.resize(at + 4 + len);
    for (int i = 0; i < 4; i++) {
        out[at + i] = (uint8_t)(len >> (24 - 8 * i));
    }
    if (len) {
        mpi2mem(&val, &out[at + 4]);
    }
}

// The public numbers that identify key.
std::vector<uint8_t>
public_id(const pgp_key_material_t *key)
{
    std::vector<uint8_t> id;
    if (key->alg == PGP_PKA_RSA) {
        append_mpi(id, key->rsa.n);
        append_mpi(id, key->rsa.e);
    } else {
        id.push_back((uint8_t) key->ec.curve);
        append_mpi(id, key->ec.p);
    }
    return id;
}

// The kept signing operation for key under padding, made when missing or different; null (with
// the log lines of the uncached path) when the key does not load.
botan_pk_op_sign_t
cached_signer(pgp_seckey_cache_t *      cache,
              const pgp_key_material_t *key,
              pgp_hash_alg_t            halg,
              vyk_result_t &            ret)
{
    char padding[64] = "Pure";
    if ((key->alg == PGP_PKA_RSA) &&
        (ret = rsa_load_signing_key(&key->rsa, halg, NULL, padding, sizeof(padding)))) {
        return NULL;
    }
    std::vector<uint8_t> id = public_id(key);
    if (cache->priv.get() && (cache->alg == key->alg) && (cache->pub == id)) {
        if (cache->signer.get() && (cache->padding == padding)) {
            return cache->signer.get();
        }
    } else {
        cache->clear();
        if (key->alg == PGP_PKA_RSA) {
            ret = rsa_load_signing_key(&key->rsa, halg, cache->priv.put(), padding, sizeof(padding));
            if (ret) {
                return NULL;
            }
        } else if (!eddsa_load_secret_key(cache->priv.put(), &key->ec)) {
            VYK_LOG("Can't load private key");
            ret = VYK_ERROR_BAD_PARAMETERS;
            return NULL;
        }
        cache->alg = key->alg;
        cache->pub.swap(id);
    }
    cache->padding.clear();
    if (botan_pk_op_sign_create(cache->signer.put(), cache->priv.get(), padding, 0)) {
        ret = key->alg == PGP_PKA_RSA ? VYK_ERROR_GENERIC : VYK_ERROR_SIGNING_FAILED;
        return NULL;
    }
    cache->padding = padding;
    return cache->signer.get();
}

} // namespace

vyk_result_t
signature_material_sign_cached(pgp_signature_material_t *material,
                               pgp_pubkey_alg_t          palg,
                               pgp_hash_alg_t            halg,
                               const uint8_t *           hval,
                               size_t                    hlen,
                               const pgp_key_material_t *seckey,
                               rng_t *                   rng,
                               pgp_seckey_cache_t *      cache)
{
    if (!cache || !material || !hval || !seckey || (seckey->alg != palg) ||
        ((palg != PGP_PKA_RSA) && (palg != PGP_PKA_EDDSA))) {
        return signature_material_sign(material, palg, halg, hval, hlen, seckey, rng);
    }
    if (pgp_hash_signature_use(halg) == PGP_HASH_SIG_REFUSED) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) halg);
        return VYK_ERROR_NOT_SUPPORTED;
    }
    vyk_result_t ret = VYK_SUCCESS;
    try {
        if (palg != PGP_PKA_RSA) {
            material->r.clear();
        }
        material->s.clear();
        botan_pk_op_sign_t signer = cached_signer(cache, seckey, halg, ret);
        if (signer) {
            ret = palg == PGP_PKA_RSA ? rsa_sign_pkcs1_op(rng, material, hval, hlen, signer) :
                                        eddsa_sign_op(rng, material, hval, hlen, signer);
        }
    } catch (const std::bad_alloc &) {
        cache->clear();
        ret = VYK_ERROR_OUT_OF_MEMORY;
    }
    if (ret) {
        // a failed operation may have left Botan's state half-way: start afresh next time
        cache->clear();
        VYK_LOG(palg == PGP_PKA_RSA ? "rsa signing failed" : "eddsa signing failed");
    }
    return ret;
}

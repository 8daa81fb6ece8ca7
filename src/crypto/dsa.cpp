// DSA over Botan's C interface with the "Raw" scheme: the caller hashes, this code truncates the
// digest to q and packs r and s.
#include "crypto/dsa.h"

#include <string.h>
#include <botan/ffi.h>
#include "crypto/botan-utils.h"
#include "crypto/dl-group.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

load_result_t
load_public(const pgp_dsa_key_t *key, pubkey_holder &out)
{
    bn_ptr p(mpi2bn(&key->p));
    bn_ptr q(mpi2bn(&key->q));
    bn_ptr g(mpi2bn(&key->g));
    bn_ptr y(mpi2bn(&key->y));
    if (!p || !q || !g || !y) {
        return LOAD_NOMEM;
    }
    if (!dl_element_usable(g->mp, p->mp) || !dl_element_usable(y->mp, p->mp)) {
        return LOAD_FAILED;
    }
    if (botan_pubkey_load_dsa(out.put(), p->mp, q->mp, g->mp, y->mp)) {
        return LOAD_FAILED;
    }
    return LOAD_OK;
}

load_result_t
load_private(const pgp_dsa_key_t *key, privkey_holder &out)
{
    // Botan would draw a fresh x for a zero one; an absent secret is a load failure.
    if (!mpi_bits(&key->x)) {
        return LOAD_FAILED;
    }
    bn_ptr p(mpi2bn(&key->p));
    bn_ptr q(mpi2bn(&key->q));
    bn_ptr g(mpi2bn(&key->g));
    bn_ptr x(mpi2bn(&key->x));
    if (!p || !q || !g || !x) {
        return LOAD_NOMEM;
    }
    if (botan_privkey_load_dsa(out.put(), p->mp, q->mp, g->mp, x->mp)) {
        return LOAD_FAILED;
    }
    return LOAD_OK;
}

} // namespace

vyk_result_t
dsa_validate_key(rng_t *rng, const pgp_dsa_key_t *key, bool secret)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!secret) {
        // a public key gets the checks every valid group passes; the primality tests are left
        // to the full check of secret keys
        bn_ptr p(mpi2bn(&key->p));
        bn_ptr q(mpi2bn(&key->q));
        bn_ptr g(mpi2bn(&key->g));
        bn_ptr y(mpi2bn(&key->y));
        if (!p || !q || !g || !y) {
            VYK_LOG("out of memory");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if (!dl_public_values_valid(p->mp, q->mp, g->mp, y->mp)) {
            VYK_DLOG("public key check failed");
            return VYK_ERROR_GENERIC;
        }
        return VYK_SUCCESS;
    }
    // Botan computes y from x when loading the private key, so its check cannot see a stored y
    // that does not belong to x: y is compared explicitly.
    key_pair_check_t check = {[key](pubkey_holder &pub) { return load_public(key, pub); },
                              [key](privkey_holder &priv) { return load_private(key, priv); },
                              "y",
                              &key->y,
                              "public value does not match the secret"};
    return CHECK_KEY_PAIR(rng, true, check);
}

vyk_result_t
dsa_sign(
  rng_t *rng, pgp_dsa_signature_t *sig, const uint8_t *hash, size_t hash_len, const pgp_dsa_key_t *key)
{
    if (!sig || !key || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_reset(sig);
    size_t q_order = mpi_bytes(&key->q);
    if (2 * q_order > 2 * DSA_MAX_Q_BYTES) {
        VYK_LOG("wrong q order");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // FIPS 186-4 §4.6: only the leftmost bits of the digest, as many as q has, are signed.
    size_t z_len = VYK_MIN(hash_len, q_order);

    privkey_holder priv;
    switch (load_private(key, priv)) {
    case LOAD_NOMEM:
        VYK_LOG("out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    case LOAD_FAILED:
        VYK_LOG("Can't load key");
        return VYK_ERROR_SIGNING_FAILED;
    default:
        break;
    }
    signer_holder op;
    if (botan_pk_op_sign_create(op.put(), priv.get(), "Raw", 0)) {
        return VYK_ERROR_SIGNING_FAILED;
    }
    if (botan_pk_op_sign_update(op.get(), hash, z_len)) {
        return VYK_ERROR_SIGNING_FAILED;
    }
    uint8_t sign_buf[2 * DSA_MAX_Q_BYTES] = {0};
    size_t  sig_len = sizeof(sign_buf);
    // Botan emits r || s, each padded to the length of q.
    if (botan_pk_op_sign_finish(op.get(), rng_handle(rng), sign_buf, &sig_len) ||
        !split_halves(sign_buf, sig_len, &sig->r, &sig->s)) {
        VYK_LOG("Signing has failed");
        pgp_reset(sig);
        return VYK_ERROR_SIGNING_FAILED;
    }
    return VYK_SUCCESS;
}

vyk_result_t
dsa_verify(const pgp_dsa_signature_t *sig,
           const uint8_t *            hash,
           size_t                     hash_len,
           const pgp_dsa_key_t *      key)
{
    if (!sig || !key || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    size_t q_order = mpi_bytes(&key->q);
    if (2 * q_order > 2 * DSA_MAX_Q_BYTES) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    size_t z_len = VYK_MIN(hash_len, q_order);
    size_t r_blen = mpi_bytes(&sig->r);
    size_t s_blen = mpi_bytes(&sig->s);
    if ((r_blen > q_order) || (s_blen > q_order)) {
        VYK_LOG("Wrong signature");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    pubkey_holder pub;
    switch (load_public(key, pub)) {
    case LOAD_NOMEM:
        VYK_LOG("out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    case LOAD_FAILED:
        VYK_LOG("Wrong key");
        return VYK_ERROR_GENERIC;
    default:
        break;
    }
    // r and s right-aligned in q-sized halves, as the Raw scheme expects.
    uint8_t sign_buf[2 * DSA_MAX_Q_BYTES];
    mpi_to_fixed(&sig->r, sign_buf, q_order);
    mpi_to_fixed(&sig->s, sign_buf + q_order, q_order);

    verifier_holder op;
    if (botan_pk_op_verify_create(op.put(), pub.get(), "Raw", 0)) {
        VYK_LOG("Can't create verifier");
        return VYK_ERROR_GENERIC;
    }
    if (botan_pk_op_verify_update(op.get(), hash, z_len) ||
        (botan_pk_op_verify_finish(op.get(), sign_buf, 2 * q_order) != BOTAN_FFI_SUCCESS)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    return VYK_SUCCESS;
}

vyk_result_t
dsa_generate(rng_t *rng, pgp_dsa_key_t *key, size_t keylen, size_t qbits)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if ((keylen < DSA_MIN_P_BITLEN) || (keylen > DSA_MAX_P_BITLEN) || (qbits < DSA_MIN_Q_BITLEN) ||
        (qbits > DSA_MAX_Q_BITLEN)) {
        VYK_LOG("wrong DSA key size: p %zu bits, q %zu bits", keylen, qbits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The pairs of sizes DSA is defined for; others are refused as before.
    if (!(((keylen == 1024) && (qbits == 160)) || ((keylen == 2048) && (qbits == 224)) ||
          ((keylen == 2048) && (qbits == 256)) || ((keylen == 3072) && (qbits == 256)))) {
        VYK_LOG("Wrong parameters");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    bn_ptr p(bn_new()), q(bn_new()), g(bn_new()), y(bn_new()), x(bn_new());
    if (!p || !q || !g || !y || !x) {
        VYK_LOG("Botan FFI call failed");
        return VYK_ERROR_GENERIC;
    }
    // A group sought with a sieve (FIPS 186's seeded search tests candidates one by one and
    // takes seconds), then x uniform in [1, q - 1] and y = g^x.
    vyk_result_t ret = dl_group_generate(rng, keylen, qbits, p->mp, q->mp, g->mp);
    if (ret) {
        if (ret == VYK_ERROR_BAD_PARAMETERS) {
            VYK_LOG("Wrong parameters");
        }
        return ret;
    }
    if (botan_mp_set_from_int(y->mp, 1) || botan_mp_rand_range(x->mp, rng_handle(rng), y->mp, q->mp) ||
        botan_mp_powmod(y->mp, g->mp, x->mp, p->mp)) {
        VYK_LOG("Botan FFI call failed");
        return VYK_ERROR_GENERIC;
    }
    if (!bn2mpi(p.get(), &key->p) || !bn2mpi(q.get(), &key->q) || !bn2mpi(g.get(), &key->g) ||
        !bn2mpi(y.get(), &key->y) || !bn2mpi(x.get(), &key->x)) {
        VYK_LOG("failed to copy mpi");
        pgp_reset(key);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

pgp_hash_alg_t
dsa_get_min_hash(size_t qsize)
{
    if (qsize < 160) {
        return PGP_HASH_UNKNOWN;
    }
    if (qsize == 160) {
        return PGP_HASH_SHA1;
    }
    if (qsize <= 224) {
        return PGP_HASH_SHA224;
    }
    if (qsize <= 256) {
        return PGP_HASH_SHA256;
    }
    if (qsize <= 384) {
        return PGP_HASH_SHA384;
    }
    if (qsize <= 512) {
        return PGP_HASH_SHA512;
    }
    return PGP_HASH_UNKNOWN;
}

size_t
dsa_choose_qsize_by_psize(size_t psize)
{
    if (psize == 1024) {
        return 160;
    }
    if (psize < 2048) {
        return 224;
    }
    if (psize <= 3072) {
        return 256;
    }
    return 0;
}

size_t
dsa_qbits(const pgp_dsa_key_t *key)
{
    return key ? 8 * mpi_bytes(&key->q) : 0;
}

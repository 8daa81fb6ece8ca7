// RSA over Botan's C interface. Numbers travel as bignum_t; every Botan object sits in a holder
// so that each return path releases it.
#include "crypto/rsa.h"
#include "crypto/rsa-public.h"

#include <stdio.h>
#include <string.h>
#include <memory>
#include <new>
#include <botan/ffi.h>
#include "crypto/hash.h"
#include "crypto/botan-utils.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// Smallest modulus with room for the padding and a message, in bytes.
const size_t RSA_PKCS1_MIN_LEN = 12;

// Branch-free masks: all ones or all zeros.
size_t
ct_is_nonzero(size_t x)
{
    return (size_t) 0 - ((x | ((size_t) 0 - x)) >> (sizeof(size_t) * 8 - 1));
}

size_t
ct_is_zero(size_t x)
{
    return ~ct_is_nonzero(x);
}

// a < b, for values below half the range.
size_t
ct_less(size_t a, size_t b)
{
    return (size_t) 0 - ((a - b) >> (sizeof(size_t) * 8 - 1));
}

load_result_t
load_public(const pgp_rsa_key_t *key, pubkey_holder &out)
{
    // with e = 0 or 1 the public operation maps everything to 1 or to itself: any signature
    // could be made without a secret and encryption would hide nothing
    if (mpi_bits(&key->e) < 2) {
        return LOAD_FAILED;
    }
    // an empty or even modulus is no RSA modulus
    if (!mpi_bytes(&key->n) || !(key->n.data()[key->n.len() - 1] & 1)) {
        return LOAD_FAILED;
    }
    bn_ptr n(mpi2bn(&key->n));
    bn_ptr e(mpi2bn(&key->e));
    if (!n || !e) {
        return LOAD_NOMEM;
    }
    if (botan_pubkey_load_rsa(out.put(), n->mp, e->mp)) {
        return LOAD_FAILED;
    }
    return LOAD_OK;
}

// Result of a public key that did not load: out of memory, or (with a log line) a key that is
// refused for its numbers.
vyk_result_t
refused_public(load_result_t res)
{
    if (res == LOAD_NOMEM) {
        VYK_LOG("out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    VYK_LOG("failed to load key: refused RSA public key (empty or even modulus, or exponent below 2)");
    return VYK_ERROR_BAD_PARAMETERS;
}

// Botan takes its first prime from OpenPGP's q and its second from p; it derives d and the CRT
// values itself, so the stored d and u play no part here.
load_result_t
load_private(const pgp_rsa_key_t *key, privkey_holder &out)
{
    bn_ptr q(mpi2bn(&key->q));
    bn_ptr p(mpi2bn(&key->p));
    bn_ptr e(mpi2bn(&key->e));
    if (!q || !p || !e) {
        return LOAD_NOMEM;
    }
    if (botan_privkey_load_rsa(out.put(), q->mp, p->mp, e->mp)) {
        return LOAD_FAILED;
    }
    return LOAD_OK;
}

// Bytes of x as the content of a DER INTEGER: a leading zero when the top bit is set, one zero
// byte for zero. 0 when Botan cannot tell the size.
size_t
der_int_content(const bignum_t *x)
{
    size_t bits = 0;
    if (botan_mp_num_bits(x->mp, &bits)) {
        return 0;
    }
    return bits ? (bits + 8) / 8 : 1;
}

size_t
der_header_size(size_t content)
{
    return content < 0x80 ? 2 : (content <= 0xff ? 3 : 4);
}

uint8_t *
der_put_header(uint8_t *pos, uint8_t tag, size_t content)
{
    *pos++ = tag;
    if (content >= 0x100) {
        *pos++ = 0x82;
        *pos++ = (uint8_t)(content >> 8);
    } else if (content >= 0x80) {
        *pos++ = 0x81;
    }
    *pos++ = (uint8_t) content;
    return pos;
}

// Encoding buffer for key numbers: wiped before it is released.
struct secret_buf_t {
    explicit secret_buf_t(size_t size) : data(new (std::nothrow) uint8_t[size]), size(size) {}
    ~secret_buf_t()
    {
        if (data) {
            pgp_forget(data.get(), size);
        }
    }
    std::unique_ptr<uint8_t[]> data;
    size_t                     size;
};

// Private key built from the stored d and u, when they give exactly the CRT values Botan would
// derive from p, q and e: this spares its gcd and two constant-time modular inversions, the
// larger part of loading a key. Every condition is checked with Botan's constant-time modular
// reducer; false (and nothing loaded) on any mismatch or failure, and the caller then lets
// Botan derive everything, so wrong stored values never reach an operation.
// Botan's primes are P = q and Q = p as in load_private; its c = Q^-1 mod P is OpenPGP's u.
bool
load_private_stored(const pgp_rsa_key_t *key, privkey_holder &out)
{
    if (!mpi_bytes(&key->d) || !mpi_bytes(&key->u)) {
        return false;
    }
    bn_ptr P(mpi2bn(&key->q)), Q(mpi2bn(&key->p)), e(mpi2bn(&key->e)), d(mpi2bn(&key->d)),
      c(mpi2bn(&key->u));
    bn_ptr n(bn_new()), P1(bn_new()), Q1(bn_new()), d1(bn_new()), d2(bn_new()), t(bn_new()),
      one(bn_new());
    if (!P || !Q || !e || !d || !c || !n || !P1 || !Q1 || !d1 || !d2 || !t || !one) {
        return false;
    }
    int c_cmp = 0;
    if (botan_mp_set_from_int(one->mp, 1) || botan_mp_mul(n->mp, P->mp, Q->mp) ||
        botan_mp_sub_u32(P1->mp, P->mp, 1) || botan_mp_sub_u32(Q1->mp, Q->mp, 1) ||
        // d1 = d mod (P - 1), and it must invert e there; likewise d2 for Q
        botan_mp_mod_mul(d1->mp, d->mp, one->mp, P1->mp) ||
        botan_mp_mod_mul(t->mp, e->mp, d1->mp, P1->mp) || (botan_mp_equal(t->mp, one->mp) != 1) ||
        botan_mp_mod_mul(d2->mp, d->mp, one->mp, Q1->mp) ||
        botan_mp_mod_mul(t->mp, e->mp, d2->mp, Q1->mp) || (botan_mp_equal(t->mp, one->mp) != 1) ||
        // c * Q = 1 mod P, with c already reduced
        botan_mp_mod_mul(t->mp, c->mp, Q->mp, P->mp) || (botan_mp_equal(t->mp, one->mp) != 1) ||
        botan_mp_cmp(&c_cmp, c->mp, P->mp) || (c_cmp >= 0)) {
        return false;
    }

    // PKCS#1 RSAPrivateKey: version 0, n, e, d, P, Q, d1, d2, c
    const bignum_t *fields[] = {one.get(), n.get(), e.get(), d.get(), P.get(),
                                Q.get(),   d1.get(), d2.get(), c.get()};
    size_t          sizes[9] = {};
    size_t          body = 0;
    for (size_t i = 0; i < 9; i++) {
        sizes[i] = i ? der_int_content(fields[i]) : 1;
        if (!sizes[i] || (sizes[i] > 0xffff)) {
            return false;
        }
        body += der_header_size(sizes[i]) + sizes[i];
    }
    if (body > 0xffff) {
        return false;
    }
    secret_buf_t der(der_header_size(body) + body);
    if (!der.data) {
        return false;
    }
    uint8_t *pos = der_put_header(der.data.get(), 0x30, body);
    for (size_t i = 0; i < 9; i++) {
        pos = der_put_header(pos, 0x02, sizes[i]);
        if (!i) {
            *pos++ = 0; // version
            continue;
        }
        if (!mp_to_fixed(fields[i]->mp, pos, sizes[i])) {
            return false;
        }
        pos += sizes[i];
    }
    return !botan_privkey_load_rsa_pkcs1(out.put(), der.data.get(), der.size);
}

// Private key for an operation: from the stored values when they check out, else derived.
load_result_t
load_private_for_op(const pgp_rsa_key_t *key, privkey_holder &out)
{
    return load_private_stored(key, out) ? LOAD_OK : load_private(key, out);
}

// "EMSA-PKCS1-v1_5(Raw,<Botan hash name>)"; false for a hash outside the table.
bool
pkcs1_padding(pgp_hash_alg_t hash_alg, char *buf, size_t size)
{
    const char *name = pgp_hash_name_botan(hash_alg);
    if (!name) {
        return false;
    }
    int res = snprintf(buf, size, "EMSA-PKCS1-v1_5(Raw,%s)", name);
    return (res > 0) && ((size_t) res < size);
}

// Reads one named field of a private key into a fresh number.
bool
get_field(const botan_privkey_t key, const char *name, bn_ptr &out)
{
    out.reset(bn_new());
    return out && !botan_privkey_get_field(out->mp, key, name);
}

} // namespace

vyk_result_t
rsa_validate_key(rng_t *rng, const pgp_rsa_key_t *key, bool secret)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The private key is built from p, q and e alone, so its checks cannot see a stored n that
    // does not belong to them: the modulus is compared explicitly.
    key_pair_check_t check = {[key](pubkey_holder &pub) { return load_public(key, pub); },
                              [key](privkey_holder &priv) { return load_private(key, priv); },
                              "n",
                              &key->n,
                              "modulus is not p * q"};
    return CHECK_KEY_PAIR(rng, secret, check);
}

vyk_result_t
rsa_encrypt_pkcs1(
  rng_t *rng, pgp_rsa_encrypted_t *out, const uint8_t *in, size_t in_len, const pgp_rsa_key_t *key)
{
    if (!out || !key || (!in && in_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    out->m.clear();
    pubkey_holder pub;
    load_result_t loaded = load_public(key, pub);
    if (loaded != LOAD_OK) {
        return refused_public(loaded);
    }
    encryptor_holder op;
    if (botan_pk_op_encrypt_create(op.put(), pub.get(), "PKCS1v15", 0)) {
        return VYK_ERROR_GENERIC;
    }
    size_t len = PGP_MPINT_SIZE;
    if (!out->m.resize(len)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (botan_pk_op_encrypt(op.get(), rng_handle(rng), out->m.data(), &len, in, in_len)) {
        out->m.clear();
        return VYK_ERROR_GENERIC;
    }
    if (!out->m.resize(len)) {
        out->m.clear();
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

vyk_result_t
rsa_decrypt_pkcs1(rng_t *                    rng,
                  uint8_t *                  out,
                  size_t *                   out_len,
                  const pgp_rsa_encrypted_t *in,
                  const pgp_rsa_key_t *      key)
{
    if (!out || !out_len || !in || !key) {
        return VYK_ERROR_NULL_POINTER;
    }
    *out_len = 0;
    if (!mpi_bytes(&key->q)) {
        VYK_LOG("private key not set");
        return VYK_ERROR_GENERIC;
    }
    const size_t k = mpi_bytes(&key->n);
    if (!in->m.len() || (k < RSA_PKCS1_MIN_LEN) || (k > PGP_MPINT_SIZE)) {
        VYK_DLOG("decryption failed");
        return VYK_ERROR_GENERIC;
    }
    privkey_holder priv;
    if (load_private_for_op(key, priv) != LOAD_OK) {
        VYK_LOG("failed to load key");
        return VYK_ERROR_GENERIC;
    }
    // The fallback is drawn before the padding is looked at, so that both outcomes take the
    // same steps.
    secure_buf<PGP_MPINT_SIZE> fallback;
    if (!(rng ? rng_get_data(rng, fallback.data, RSA_PKCS1_FALLBACK_LEN) :
                rng_generate(fallback.data, RSA_PKCS1_FALLBACK_LEN))) {
        return VYK_ERROR_RNG;
    }
    // Raw RSA: the padding is checked here, without branches on its bytes.
    decryptor_holder op;
    if (botan_pk_op_decrypt_create(op.put(), priv.get(), "Raw", 0)) {
        return VYK_ERROR_GENERIC;
    }
    secure_buf<PGP_MPINT_SIZE> raw;
    size_t                     raw_len = sizeof(raw.data);
    if (botan_pk_op_decrypt(op.get(), raw.data, &raw_len, in->m.data(), in->m.len()) || (raw_len > k)) {
        // only a ciphertext not below the modulus fails here, which is public
        VYK_DLOG("decryption failed");
        return VYK_ERROR_GENERIC;
    }
    secure_buf<PGP_MPINT_SIZE> em; // the encoded message, k bytes with its leading zeros
    memcpy(em.data + (k - raw_len), raw.data, raw_len);

    // 00 02, at least 8 non-zero padding bytes, 00, the message
    size_t good = ct_is_zero(em.data[0]) & ct_is_zero(em.data[1] ^ 0x02);
    size_t sep = 0;      // index of the first zero after the type byte, 0 while none is seen
    size_t seen = 0;     // all ones once the separator was seen
    for (size_t i = 2; i < k; i++) {
        size_t is_zero = ct_is_zero(em.data[i]) & ~seen;
        sep |= i & is_zero;
        seen |= is_zero;
    }
    good &= seen & ~ct_less(sep, 10);
    // Message start moved to the front by a shift of sep + 1, in steps that do not depend on it.
    const size_t shift = (sep + 1) & good;
    for (size_t bit = 1; bit <= k; bit <<= 1) {
        const uint8_t take = (uint8_t) ct_is_nonzero(shift & bit);
        for (size_t i = 0; i < k; i++) {
            const uint8_t from = (i + bit < k) ? em.data[i + bit] : 0;
            em.data[i] = (uint8_t)((em.data[i] & ~take) | (from & take));
        }
    }
    const uint8_t goodbyte = (uint8_t) good;
    for (size_t i = 0; i < k; i++) {
        out[i] = (uint8_t)((em.data[i] & goodbyte) | (fallback.data[i] & ~goodbyte));
    }
    *out_len = ((k - shift) & good) | (RSA_PKCS1_FALLBACK_LEN & ~good);
    return VYK_SUCCESS;
}

vyk_result_t
rsa_sign_pkcs1(rng_t *              rng,
               pgp_rsa_signature_t *sig,
               pgp_hash_alg_t       hash_alg,
               const uint8_t *      hash,
               size_t               hash_len,
               const pgp_rsa_key_t *key)
{
    if (!sig || !key || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    sig->s.clear();
    privkey_holder priv;
    char           padding[64];
    vyk_result_t   ret = rsa_load_signing_key(key, hash_alg, priv.put(), padding, sizeof(padding));
    if (ret) {
        return ret;
    }
    signer_holder op;
    if (botan_pk_op_sign_create(op.put(), priv.get(), padding, 0)) {
        return VYK_ERROR_GENERIC;
    }
    return rsa_sign_pkcs1_op(rng, sig, hash, hash_len, op.get());
}

vyk_result_t
rsa_load_signing_key(const pgp_rsa_key_t *key,
                     pgp_hash_alg_t       hash_alg,
                     botan_privkey_t *    out,
                     char *               padding,
                     size_t               padding_size)
{
    if (!mpi_bytes(&key->q)) {
        VYK_LOG("private key not set");
        return VYK_ERROR_GENERIC;
    }
    if (!pkcs1_padding(hash_alg, padding, padding_size)) {
        VYK_LOG("unknown hash algorithm %d", (int) hash_alg);
        return VYK_ERROR_GENERIC;
    }
    if (!out) {
        return VYK_SUCCESS;
    }
    privkey_holder priv;
    if (load_private_for_op(key, priv) != LOAD_OK) {
        VYK_LOG("failed to load key");
        return VYK_ERROR_GENERIC;
    }
    *out = priv.release();
    return VYK_SUCCESS;
}

vyk_result_t
rsa_sign_pkcs1_op(rng_t *              rng,
                  pgp_rsa_signature_t *sig,
                  const uint8_t *      hash,
                  size_t               hash_len,
                  botan_pk_op_sign_t   op)
{
    sig->s.clear();
    size_t len = PGP_MPINT_SIZE;
    if (!sig->s.resize(len)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (botan_pk_op_sign_update(op, hash, hash_len) ||
        botan_pk_op_sign_finish(op, rng_handle(rng), sig->s.data(), &len)) {
        sig->s.clear();
        return VYK_ERROR_GENERIC;
    }
    if (!sig->s.resize(len)) {
        sig->s.clear();
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

vyk_result_t
rsa_load_public_key(const pgp_rsa_key_t *key, botan_pubkey_t *out)
{
    if (!key || !out) {
        return VYK_ERROR_NULL_POINTER;
    }
    *out = NULL;
    pubkey_holder pub;
    load_result_t loaded = load_public(key, pub);
    if (loaded != LOAD_OK) {
        return refused_public(loaded);
    }
    *out = pub.release();
    return VYK_SUCCESS;
}

vyk_result_t
rsa_verify_pkcs1_loaded(const pgp_rsa_signature_t *sig,
                        pgp_hash_alg_t             hash_alg,
                        const uint8_t *            hash,
                        size_t                     hash_len,
                        botan_pubkey_t             pub)
{
    if (!sig || !pub || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    char padding[64];
    if (!pkcs1_padding(hash_alg, padding, sizeof(padding))) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    verifier_holder op;
    if (botan_pk_op_verify_create(op.put(), pub, padding, 0)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    if (botan_pk_op_verify_update(op.get(), hash, hash_len) ||
        (botan_pk_op_verify_finish(op.get(), sig->s.data(), sig->s.len()) != BOTAN_FFI_SUCCESS)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    return VYK_SUCCESS;
}

vyk_result_t
rsa_verify_pkcs1(const pgp_rsa_signature_t *sig,
                 pgp_hash_alg_t             hash_alg,
                 const uint8_t *            hash,
                 size_t                     hash_len,
                 const pgp_rsa_key_t *      key)
{
    if (!sig || !key || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    // without Botan's key set-up where the key and hash allow it
    if (rsa_public_hash_known(hash_alg)) {
        std::unique_ptr<pgp_rsa_public_t, void (*)(pgp_rsa_public_t *)> fast(rsa_public_new(key), rsa_public_free);
        if (fast) {
            return rsa_public_verify_pkcs1(fast.get(), sig, hash_alg, hash, hash_len);
        }
    }
    pubkey_holder pub;
    load_result_t loaded = load_public(key, pub);
    if (loaded != LOAD_OK) {
        return refused_public(loaded);
    }
    return rsa_verify_pkcs1_loaded(sig, hash_alg, hash, hash_len, pub.get());
}

namespace {

// Checks that the numbers of a fresh key fit together: n = p·q of the asked size with p != q,
// and e·d = 1 modulo lcm(p - 1, q - 1), so that d undoes e. Botan's generator has already
// tested p and q as primes (Miller-Rabin to an error below 2^-128), so its key check would
// only test them again, costing more than the generation itself.
bool
generated_key_consistent(const bignum_t *n,
                         const bignum_t *e,
                         const bignum_t *d,
                         const bignum_t *p,
                         const bignum_t *q,
                         size_t          numbits)
{
    mp_holder t, p1, q1, gcd, lcm, rem;
    size_t    bits = 0;
    int       cmp = 0;
    if (botan_mp_init(t.put()) || botan_mp_init(p1.put()) || botan_mp_init(q1.put()) ||
        botan_mp_init(gcd.put()) || botan_mp_init(lcm.put()) || botan_mp_init(rem.put())) {
        return false;
    }
    if (botan_mp_num_bits(n->mp, &bits) || (bits != numbits) || botan_mp_cmp(&cmp, p->mp, q->mp) ||
        !cmp || (botan_mp_get_bit(e->mp, 0) != 1) || botan_mp_mul(t.get(), p->mp, q->mp) ||
        (botan_mp_equal(t.get(), n->mp) != 1)) {
        return false;
    }
    if (botan_mp_sub_u32(p1.get(), p->mp, 1) || botan_mp_sub_u32(q1.get(), q->mp, 1) ||
        botan_mp_gcd(gcd.get(), p1.get(), q1.get()) || botan_mp_mul(t.get(), p1.get(), q1.get()) ||
        botan_mp_div(lcm.get(), rem.get(), t.get(), gcd.get()) ||
        botan_mp_mod_mul(t.get(), e->mp, d->mp, lcm.get()) || botan_mp_set_from_int(rem.get(), 1)) {
        return false;
    }
    return botan_mp_equal(t.get(), rem.get()) == 1;
}

} // namespace

vyk_result_t
rsa_generate(rng_t *rng, pgp_rsa_key_t *key, size_t numbits)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if ((numbits < 1024) || (numbits > 16384)) {
        VYK_LOG("wrong RSA key size: %zu", numbits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    char bits[16];
    snprintf(bits, sizeof(bits), "%zu", numbits);
    privkey_holder priv;
    if (botan_privkey_create(priv.put(), "RSA", bits, rng_handle(rng))) {
        return VYK_ERROR_GENERIC;
    }
    bn_ptr n, e, d, p, q;
    if (!get_field(priv.get(), "n", n) || !get_field(priv.get(), "e", e) ||
        !get_field(priv.get(), "d", d) || !get_field(priv.get(), "p", p) ||
        !get_field(priv.get(), "q", q)) {
        return VYK_ERROR_GENERIC;
    }
    if (!generated_key_consistent(n.get(), e.get(), d.get(), p.get(), q.get(), numbits)) {
        VYK_LOG("generated RSA key is inconsistent");
        return VYK_ERROR_GENERIC;
    }
    int cmp = 0;
    if (botan_mp_cmp(&cmp, p->mp, q->mp)) {
        return VYK_ERROR_GENERIC;
    }
    if ((cmp > 0) && botan_mp_swap(p->mp, q->mp)) {
        return VYK_ERROR_GENERIC;
    }
    // OpenPGP's u is p^-1 mod q (not Botan's q^-1 mod p); a zero result means no inverse.
    bn_ptr u(bn_new());
    if (!u || botan_mp_mod_inverse(u->mp, p->mp, q->mp) || (botan_mp_is_zero(u->mp) != 0)) {
        VYK_LOG("Error computing RSA u param");
        return VYK_ERROR_BAD_STATE;
    }
    if (!bn2mpi(n.get(), &key->n) || !bn2mpi(e.get(), &key->e) || !bn2mpi(p.get(), &key->p) ||
        !bn2mpi(q.get(), &key->q) || !bn2mpi(d.get(), &key->d) || !bn2mpi(u.get(), &key->u)) {
        pgp_reset(key);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

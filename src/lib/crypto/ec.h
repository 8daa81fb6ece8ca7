// Elliptic-curve key material shared by ECDSA, EdDSA, ECDH and SM2, plus the helpers they share:
// curve/algorithm compatibility, Weierstrass key generation, loading and validation.
#ifndef VYK_CRYPTO_EC_H_
#define VYK_CRYPTO_EC_H_

#include <stdint.h>
#include <stddef.h>
#include <botan/ffi.h>
#include "types.h"
#include "utils.h"
#include "crypto/mpi.h"
#include "crypto/rng.h"
#include "crypto/ec-curves.h"

// Largest field of a supported curve (NIST P-521) and the buffers sized by it.
#define MAX_CURVE_BYTELEN 66
#define MAX_CURVE_POINT_LEN (2 * MAX_CURVE_BYTELEN + 1)

// Key material of every curve algorithm.
//   p: the public point. Weierstrass curves: 0x04 || X || Y, each left-padded to the field size.
//      Ed25519 and Curve25519: 0x40 || the 32-byte native encoding.
//   x: the secret. Weierstrass curves: the big-endian scalar. Ed25519: the 32-byte seed as Botan
//      gives it. Curve25519: the native little-endian X25519 key stored byte-reversed.
//   kdf_hash_alg, key_wrap_alg: ECDH only, the RFC 6637 KDF parameters.
typedef struct pgp_ec_key_t {
    pgp_curve_t    curve;
    pgp_mpi_t      p;
    pgp_mpi_t      x;
    pgp_hash_alg_t kdf_hash_alg;
    pgp_symm_alg_t key_wrap_alg;
} pgp_ec_key_t;

// Signature of ECDSA, EdDSA and SM2.
typedef struct pgp_ec_signature_t {
    pgp_mpi_t r;
    pgp_mpi_t s;
} pgp_ec_signature_t;

// Field size in bytes of a curve row: (bitlen + 7) / 8.
size_t ec_field_size(const ec_curve_desc_t *curve);

// Whether a key of algorithm alg may live on curve (SM2 only on SM2 P-256 and vice versa, EdDSA
// only on Ed25519 and vice versa, Curve25519 only for ECDH, the rest for ECDH or ECDSA).
bool alg_allows_curve(pgp_pubkey_alg_t alg, pgp_curve_t curve);

// Generates an ECDSA, SM2 or ECDH key on a Weierstrass curve into key->p and key->x (the caller
// sets key->curve and, for ECDH, the KDF parameters).
vyk_result_t ec_generate(rng_t *rng, pgp_ec_key_t *key, pgp_pubkey_alg_t alg, pgp_curve_t curve);

// Loads the public point of a Weierstrass-curve key as a Botan key of algorithm alg (ECDSA, ECDH
// or SM2). The point must be 0x04 || X || Y at exactly the field size. Logs on failure.
bool ec_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg);
// Loads the secret scalar of a Weierstrass-curve key as a Botan key of algorithm alg.
bool ec_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg);
// Botan's consistency checks of a Weierstrass key: the public point, and the secret when asked.
// A null rng means a system generator made for the call (as for every *_validate_key).
vyk_result_t ec_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret, pgp_pubkey_alg_t alg);

// Owner of one Botan handle, released with its destroy function when it goes out of scope.
template <typename H, int (*Destroy)(H)> class ec_botan_holder {
  public:
    ec_botan_holder() = default;
    ~ec_botan_holder() { reset(); }
    ec_botan_holder(const ec_botan_holder &) = delete;
    ec_botan_holder &operator=(const ec_botan_holder &) = delete;
    // Address to pass to a Botan create/load call; any held handle is released first.
    H *put()
    {
        reset();
        return &h_;
    }
    H    get() const { return h_; }
    void reset()
    {
        if (h_) {
            Destroy(h_);
            h_ = nullptr;
        }
    }

  private:
    H h_ = nullptr;
};

typedef ec_botan_holder<botan_privkey_t, botan_privkey_destroy>            ec_botan_privkey;
typedef ec_botan_holder<botan_pubkey_t, botan_pubkey_destroy>              ec_botan_pubkey;
typedef ec_botan_holder<botan_mp_t, botan_mp_destroy>                      ec_botan_mp;
typedef ec_botan_holder<botan_pk_op_sign_t, botan_pk_op_sign_destroy>      ec_botan_signer;
typedef ec_botan_holder<botan_pk_op_verify_t, botan_pk_op_verify_destroy>  ec_botan_verifier;
typedef ec_botan_holder<botan_pk_op_encrypt_t, botan_pk_op_encrypt_destroy> ec_botan_encryptor;
typedef ec_botan_holder<botan_pk_op_decrypt_t, botan_pk_op_decrypt_destroy> ec_botan_decryptor;
typedef ec_botan_holder<botan_pk_op_ka_t, botan_pk_op_key_agreement_destroy> ec_botan_ka;

// Generator for one key validation: the caller's, or a system generator made for the call when
// the caller has none at hand (keys checked while being parsed), so that a good key is not
// refused for want of a generator.
class ec_check_rng {
  public:
    explicit ec_check_rng(rng_t *rng) : rng_(rng)
    {
        if (!rng_ && rng_init(&own_, RNG_SYSTEM)) {
            rng_ = &own_;
        }
    }
    ~ec_check_rng() { rng_destroy(&own_); }
    ec_check_rng(const ec_check_rng &) = delete;
    ec_check_rng &operator=(const ec_check_rng &) = delete;
    botan_rng_t handle() const { return rng_ ? rng_handle(rng_) : nullptr; }

  private:
    rng_t  own_ = {};
    rng_t *rng_;
};

// Local buffer that is wiped when it goes out of scope.
template <size_t N> struct ec_secure_buf {
    uint8_t data[N] = {};
    ec_secure_buf() = default;
    ec_secure_buf(const ec_secure_buf &) = delete;
    ec_secure_buf &operator=(const ec_secure_buf &) = delete;
    ~ec_secure_buf() { pgp_forget(data, N); }
    static constexpr size_t size() { return N; }
};

// Copies bytes of a Botan integer, right-aligned in len bytes; false when it does not fit.
bool ec_mp_to_fixed(botan_mp_t mp, uint8_t *out, size_t len);
// Copies a Botan integer into an mpi in its minimal big-endian form.
bool ec_mp_to_mpi(botan_mp_t mp, pgp_mpi_t *val);
// Writes the stored bytes of an mpi right-aligned into len bytes; false when it has more.
bool ec_mpi_to_fixed(const pgp_mpi_t *val, uint8_t *out, size_t len);

#endif

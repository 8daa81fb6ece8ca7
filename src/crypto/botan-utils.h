// Pieces every wrapper over Botan's C interface needs: holders that release a Botan object on
// every return path, the generator used for key checks, and number transfers between Botan
// integers and pgp_mpi_t. (The wiped local buffer secure_buf is in utils.h.)
#ifndef VYK_CRYPTO_BOTAN_UTILS_H_
#define VYK_CRYPTO_BOTAN_UTILS_H_

#include <stdint.h>
#include <stddef.h>
#include <functional>
#include <memory>
#include <botan/ffi.h>
#include "base/types.h"
#include "base/utils.h"
#include "crypto/mpi.h"
#include "crypto/rng.h"

// Owner of one Botan handle, released with its destroy function when it goes out of scope.
template <typename H, int (*Destroy)(H)> class botan_holder {
  public:
    botan_holder() = default;
    ~botan_holder() { reset(); }
    botan_holder(const botan_holder &) = delete;
    botan_holder &operator=(const botan_holder &) = delete;
    // Address to pass to a Botan create/load call; any held handle is released first.
    H *put()
    {
        reset();
        return &h_;
    }
    H    get() const { return h_; }
    // Hands the handle over to a longer-lived owner.
    H release()
    {
        H h = h_;
        h_ = nullptr;
        return h;
    }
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

typedef botan_holder<botan_privkey_t, botan_privkey_destroy>              privkey_holder;
typedef botan_holder<botan_pubkey_t, botan_pubkey_destroy>                pubkey_holder;
typedef botan_holder<botan_mp_t, botan_mp_destroy>                        mp_holder;
typedef botan_holder<botan_pk_op_sign_t, botan_pk_op_sign_destroy>        signer_holder;
typedef botan_holder<botan_pk_op_verify_t, botan_pk_op_verify_destroy>    verifier_holder;
typedef botan_holder<botan_pk_op_encrypt_t, botan_pk_op_encrypt_destroy>  encryptor_holder;
typedef botan_holder<botan_pk_op_decrypt_t, botan_pk_op_decrypt_destroy>  decryptor_holder;
typedef botan_holder<botan_pk_op_ka_t, botan_pk_op_key_agreement_destroy> ka_holder;
typedef botan_holder<botan_hash_t, botan_hash_destroy>                    botan_hash_holder;
typedef botan_holder<botan_block_cipher_t, botan_block_cipher_destroy>    block_cipher_holder;
typedef botan_holder<botan_cipher_t, botan_cipher_destroy>                cipher_holder;
typedef botan_holder<botan_rng_t, botan_rng_destroy>                      botan_rng_holder;

// Owner of a bignum_t made by bn_new or mpi2bn.
struct bn_deleter {
    void operator()(bignum_t *bn) const { bn_free(bn); }
};
typedef std::unique_ptr<bignum_t, bn_deleter> bn_ptr;

// Outcome of loading key numbers into Botan: a failed allocation and a refused key are
// reported differently.
enum load_result_t { LOAD_OK, LOAD_NOMEM, LOAD_FAILED };

// Result code of a failed key load inside a key validation: VYK_ERROR_OUT_OF_MEMORY, logged as
// "out of memory", or VYK_ERROR_GENERIC with the debug trace "failed to load <what> key". Both
// lines carry the caller's function, file and line, and the trace follows the caller's file
// debug switch, as if the caller had written them itself.
vyk_result_t load_failure_at(
  load_result_t res, const char *what, const char *func, const char *file, int line);
#define LOAD_FAILURE(res, what) load_failure_at((res), (what), __func__, __FILE__, __LINE__)

// Generator for one key validation: the caller's, or a system generator made for the call when
// the caller has none at hand (keys checked while being parsed), so that a good key is not
// refused for want of a generator.
class check_rng_t {
  public:
    explicit check_rng_t(rng_t *rng) : rng_(rng)
    {
        if (!rng_ && rng_init(&own_, RNG_SYSTEM)) {
            rng_ = &own_;
        }
    }
    ~check_rng_t() { rng_destroy(&own_); }
    check_rng_t(const check_rng_t &) = delete;
    check_rng_t &operator=(const check_rng_t &) = delete;
    botan_rng_t handle() const { return rng_handle(rng_); }

  private:
    rng_t  own_ = {};
    rng_t *rng_;
};

// What a key check loads and compares: loaders of the Botan public and private keys, and the
// public number Botan derives when it loads the secret (its name, the value stored with the key,
// the trace when they differ). Botan builds a private key from the secret numbers alone, so its
// own check cannot see a stored public number that does not belong to them.
struct key_pair_check_t {
    std::function<load_result_t(pubkey_holder &)>  load_public;
    std::function<load_result_t(privkey_holder &)> load_private;
    const char *                                   derived_field; // "n", "y"
    const pgp_mpi_t *                              stored;
    const char *                                   mismatch;
};

// The key-validation body of the finite-field keys: load the public key and let Botan check it;
// for a secret key also load and check the private key and compare the derived number with the
// stored one. VYK_SUCCESS, VYK_ERROR_OUT_OF_MEMORY ("out of memory"), or VYK_ERROR_GENERIC with
// a debug trace (as LOAD_FAILURE for a key that does not load, "public key check failed",
// "private key check failed", or check.mismatch). The lines carry the caller's function, file
// and line and follow the caller's file debug switch, as LOAD_FAILURE's do.
vyk_result_t check_key_pair_at(rng_t *                 rng,
                               bool                    secret,
                               const key_pair_check_t &check,
                               const char *            func,
                               const char *            file,
                               int                     line);
#define CHECK_KEY_PAIR(rng, secret, check) \
    check_key_pair_at((rng), (secret), (check), __func__, __FILE__, __LINE__)

// Result code of a failed Botan call: VYK_ERROR_OUT_OF_MEMORY when memory ran out,
// VYK_ERROR_NOT_SUPPORTED for an algorithm this Botan lacks, VYK_ERROR_MAC_INVALID for a wrong
// tag, VYK_ERROR_BAD_PARAMETERS for a refused argument (key or nonce length, flag),
// VYK_ERROR_BAD_STATE for an object not ready for the call, VYK_ERROR_GENERIC for any other
// failure. VYK_SUCCESS for 0.
vyk_result_t botan_call_result(int rc);

// Copies the bytes of a Botan integer right-aligned into len bytes, zeros before them; false
// when it does not fit.
bool mp_to_fixed(botan_mp_t mp, uint8_t *out, size_t len);
// Copies a Botan integer into an mpi in its minimal big-endian form.
bool mp_to_mpi(botan_mp_t mp, pgp_mpi_t *val);
// Writes the stored bytes of an mpi right-aligned into len bytes, zeros before them; false when
// it has more.
bool mpi_to_fixed(const pgp_mpi_t *val, uint8_t *out, size_t len);
// Splits len bytes of Botan output, two equal halves a || b, into two mpis; false (both
// emptied) when len is zero or odd or a half does not fit.
bool split_halves(const uint8_t *buf, size_t len, pgp_mpi_t *a, pgp_mpi_t *b);
// Whether v lies in [2, p - 2]: a DSA or ElGamal generator or public value of 0, 1 or p - 1
// has order 1 or 2, so that signatures could be made and ciphertexts read without the secret.
// False when a Botan call fails.
bool dl_element_usable(botan_mp_t v, botan_mp_t p);

// Size bounds of the public DL checks below, in bits.
#define DL_CHECK_MIN_P_BITS 512
#define DL_CHECK_MAX_P_BITS 16384
#define DL_CHECK_MIN_Q_BITS 160
#define DL_CHECK_MAX_Q_BITS 512

// The checks that hold for the public numbers of every valid DSA or ElGamal key, whoever made
// the group (gpg's ElGamal primes are not safe primes): p odd and of DL_CHECK_*_P_BITS,
// 1 < g < p, 1 < y < p - 1; when q is given (DSA) also q of DL_CHECK_*_Q_BITS and shorter than
// p, q dividing p - 1, and g^q = y^q = 1 (mod p). No primality test: that is left to the full
// checks of secret keys. False when a check or a Botan call fails.
bool dl_public_values_valid(botan_mp_t p, botan_mp_t q, botan_mp_t g, botan_mp_t y);

#endif

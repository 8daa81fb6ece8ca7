// Key generation: the operation object behind vyk_op_generate_t and what the operation, its
// setters and the JSON generator share.
#ifndef VYK_FFI_FFI_GENERATE_H_
#define VYK_FFI_FFI_GENERATE_H_

#include <stdint.h>
#include <utility>
#include <vector>
#include "ffi/ffi-types.h"
#include "key/generate-key.h"

struct vyk_op_generate_st {
    vyk_ffi_t  ffi;
    bool       primary;
    // A subkey's primary and, after a successful execute, the new key: their key objects in the
    // keyrings (not owned), found again by grip before each use since the keyrings may have
    // changed meanwhile.
    pgp_key_t *primary_sec;
    pgp_key_t *primary_pub;
    uint8_t    primary_grip[PGP_KEY_GRIP_SIZE];
    pgp_key_t *gen_sec;
    pgp_key_t *gen_pub;
    uint8_t    gen_grip[PGP_KEY_GRIP_SIZE];
    char *     password; // owned, wiped when replaced, consumed or destroyed
    bool       request_password;
    vyk_keygen_crypto_params_t crypto;
    pgp_key_protection_t       protection;
    vyk_selfsig_cert_info_t    cert;    // primary key
    vyk_selfsig_binding_info_t binding; // subkey
};

// Wipes and frees *password and leaves it null.
void wipe_password(char **password);

// Whether the algorithm's keys have a size in bits, or a curve, that the caller may choose.
bool alg_takes_bits(pgp_pubkey_alg_t alg);
bool alg_takes_curve(pgp_pubkey_alg_t alg);
// Sets the key size in bits for crypto's algorithm (DSA, ElGamal, else RSA).
void set_crypto_bits(vyk_keygen_crypto_params_t *crypto, uint32_t bits);

// Key objects added to the keyrings by one generation; unless committed, they are taken out and
// freed again when the scope ends, so that a failure leaves the keyrings as they were.
struct keyring_additions {
    std::vector<std::pair<vyk_key_store_t *, pgp_key_t *>> added;
    bool                                                  committed = false;

    keyring_additions() = default;
    keyring_additions(const keyring_additions &) = delete;
    keyring_additions &operator=(const keyring_additions &) = delete;
    ~keyring_additions();
    // Moves key into store; null (key still the caller's) on failure.
    pgp_key_t *add(vyk_key_store_t *store, pgp_key_t *key);
};

// Key objects being generated, freed unless moved into a keyring.
struct key_object {
    pgp_key_t key = {};
    key_object() = default;
    ~key_object() { pgp_key_free_data(&key); }
    key_object(const key_object &) = delete;
    key_object &operator=(const key_object &) = delete;
};

// Drops the grip of a subkey that did not make it into the keyrings from its primary's list.
void unlink_subkey(pgp_key_t *primary, const uint8_t *grip);

// Protects a freshly generated secret key with a password from provider.
bool protect_generated(pgp_key_t *key, const pgp_key_protection_t *prot, const pgp_password_provider_t *provider);

#endif

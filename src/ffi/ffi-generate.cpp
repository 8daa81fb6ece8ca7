// Exported key generation: the operation object (create, execute, get the key, destroy) and
// what its setters and the JSON generator share. Generated keys enter the keyrings only as a
// whole.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-export.h"
#include "ffi/ffi-generate.h"
#include "keystore/key-store.h"
#include "base/names.h"
#include "base/utils.h"

// Runs key generation from an operation object: create checks the algorithm and fills in defaults,
// execute generates, protects and stores the key, and get-key turns the result into a handle.
// Execute relies on scope guards to take back keyring entries and subkey links if a later step
// fails. Keys are remembered by grip and looked up again when needed, so a key removed between two
// calls is noticed. The small helpers hold the rules on bits, curves and password wiping that the
// setters share.
void
wipe_password(char **password)
{
    if (*password) {
        // The bytes are overwritten before the memory is released; the pointer is then cleared, so
        // wiping again, as destroy does after execute, has no effect.
        pgp_forget(*password, strlen(*password));
        free(*password);
        *password = NULL;
    }
}

bool
alg_takes_bits(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_DSA:
        return true;
    default:
        return false;
    }
}

bool
alg_takes_curve(pgp_pubkey_alg_t alg)
{
    // EDDSA is left out, so setting a curve on such an operation is refused.
    return (alg == PGP_PKA_ECDH) || (alg == PGP_PKA_ECDSA) || (alg == PGP_PKA_SM2);
}

void
set_crypto_bits(vyk_keygen_crypto_params_t *crypto, uint32_t bits)
{
    switch (crypto->key_alg) {
    case PGP_PKA_DSA:
        crypto->dsa.p_bitlen = bits;
        break;
    case PGP_PKA_ELGAMAL:
        crypto->elgamal.key_bitlen = bits;
        break;
    // Catches the three RSA identifiers, but also any other algorithm, so callers must have
    // checked alg_takes_bits first.
    default:
        crypto->rsa.modulus_bit_len = bits;
        break;
    }
}

// Rolls back unless committed was set, taking keys out in the reverse order of their addition.
keyring_additions::~keyring_additions()
{
    if (committed) {
        return;
    }
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        ffi_remove_key_object(it->first, it->second);
    }
}

pgp_key_t *
keyring_additions::add(vyk_key_store_t *store, pgp_key_t *key)
{
    // Room is reserved before the store takes the key. Otherwise a failed allocation in
    // emplace_back could throw after the key was stored, leaving it there with no record for the
    // rollback.
    added.reserve(added.size() + 1);
    pgp_key_t *stored = vyk_key_store_add_key(store, key);
    if (stored) {
        added.emplace_back(store, stored);
    }
    return stored;
}

void
unlink_subkey(pgp_key_t *primary, const uint8_t *grip)
{
    if (!primary) {
        return;
    }
    // A list item is itself the grip's bytes, hence the direct comparison. The loop ends right
    // after the removal, since the removed item can no longer be used to step on.
    for (list_item *li = list_front(primary->subkey_grips); li; li = list_next(li)) {
        if (!memcmp(li, grip, PGP_KEY_GRIP_SIZE)) {
            list_remove(li);
            return;
        }
    }
}

bool
protect_generated(pgp_key_t *key, const pgp_key_protection_t *prot, const pgp_password_provider_t *provider)
{
    return pgp_key_add_protection(key, key->format, prot, provider);
}

/* ---------------------------------------------------------------------------
 * Operation object
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_op_generate_create(vyk_op_generate_t *op, vyk_ffi_t ffi, const char *alg)
try {
    if (!op || !ffi || !alg) {
        return VYK_ERROR_NULL_POINTER;
    }
    *op = NULL;
    pgp_pubkey_alg_t key_alg = PGP_PKA_NOTHING;
    // A primary must be able to sign, since it certifies its own user ID; an algorithm that only
    // encrypts, such as ELGAMAL, is refused.
    if (!ffi->pubring || !ffi->secring || !str_to_pubkey_alg(alg, &key_alg) ||
        !(pgp_pk_alg_capabilities(key_alg) & PGP_KF_SIGN)) {
        VYK_LOG_FD(ffi ? ffi->errs : stderr, "Invalid algorithm for a primary key: %s", alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Later calls rely on the zeroed memory: a null password means none was set, and null gen_pub
    // and gen_sec mean nothing has been generated.
    vyk_op_generate_t obj = (vyk_op_generate_t) calloc(1, sizeof(*obj));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    obj->primary = true;
    obj->crypto.key_alg = key_alg;
    obj->crypto.rng = &ffi->rng;
    obj->cert.key_flags = pgp_default_key_flags(key_alg, false);
    *op = obj;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_subkey_create(vyk_op_generate_t *op, vyk_ffi_t ffi, vyk_key_handle_t primary, const char *alg)
try {
    if (!op || !ffi || !primary || !alg) {
        return VYK_ERROR_NULL_POINTER;
    }
    *op = NULL;
    if (!ffi->pubring || !ffi->secring) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_t *sec = get_key_require_secret(primary);
    pgp_key_t *pub = sec ? get_key_require_public(primary) : NULL;
    // binding a subkey is a certification: a certify-only primary can do it
    if (!sec || !pub || !pgp_key_is_primary_key(sec) || !pgp_key_can_certify(sec)) {
        VYK_LOG_FD(ffi->errs, "primary key must be a secret primary key that can certify");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_pubkey_alg_t key_alg = PGP_PKA_NOTHING;
    // No signing ability is asked for here, unlike for a primary, so encryption algorithms are
    // accepted.
    if (!str_to_pubkey_alg(alg, &key_alg)) {
        VYK_LOG_FD(ffi->errs, "Unknown algorithm: %s", alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_op_generate_t obj = (vyk_op_generate_t) calloc(1, sizeof(*obj));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    obj->ffi = ffi;
    obj->primary = false;
    obj->crypto.key_alg = key_alg;
    obj->crypto.rng = &ffi->rng;
    obj->binding.key_flags = pgp_default_key_flags(key_alg, true);
    obj->primary_sec = sec;
    obj->primary_pub = pub;
    // The grip is what execute goes by; it replaces the two pointers above with fresh lookups.
    memcpy(obj->primary_grip, pgp_key_get_grip(sec), PGP_KEY_GRIP_SIZE);
    *op = obj;
    return VYK_SUCCESS;
}
FFI_GUARD

namespace {

vyk_result_t
generate_execute(vyk_op_generate_t op)
{
    vyk_ffi_t              ffi = op->ffi;
    pgp_key_store_format_t secformat = ffi->secring->format;
    key_object             sec, pub;
    // Results of an earlier run are forgotten first, so get-key fails after an unsuccessful
    // execute instead of returning the older key.
    op->gen_pub = NULL;
    op->gen_sec = NULL;
    if (op->primary) {
        vyk_keygen_primary_desc_t desc = {};
        desc.crypto = op->crypto;
        // A plain copy duplicates pointers such as key_server, so for a moment both structures
        // refer to the same memory. Zeroing the operation's side keeps destroy from freeing it
        // again; it also means that another execute starts with empty preferences.
        desc.cert = op->cert;
        // the lists move into the description, which generation consumes
        memset(&op->cert.prefs, 0, sizeof(op->cert.prefs));
        if (!pgp_generate_primary_key(&desc, true, &sec.key, &pub.key, secformat)) {
            return VYK_ERROR_KEY_GENERATION;
        }
    } else {
        // The keyrings may have changed since the operation was created, so the stored pointers
        // are not relied on.
        op->primary_pub = vyk_key_store_get_key_by_grip(ffi->pubring, op->primary_grip);
        op->primary_sec = vyk_key_store_get_key_by_grip(ffi->secring, op->primary_grip);
        if (!op->primary_pub || !op->primary_sec) {
            VYK_LOG_FD(ffi->errs, "primary key is not in the keyrings any more");
            return VYK_ERROR_KEY_NOT_FOUND;
        }
        vyk_keygen_subkey_desc_t desc = {};
        desc.crypto = op->crypto;
        desc.binding = op->binding;
        // The provider passed here is the context's and concerns the existing primary;
        // op->password is meant for the new subkey and is used further down.
        if (!pgp_generate_subkey(&desc, true, op->primary_sec, op->primary_pub, &sec.key, &pub.key,
                                 &ffi->pass_provider, secformat)) {
            return VYK_ERROR_KEY_GENERATION;
        }
    }
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    // Copied out now because the guard and gen_grip need it after the key objects have been handed
    // to the stores.
    memcpy(grip, pgp_key_get_grip(&pub.key), PGP_KEY_GRIP_SIZE);
    bool stored = false;
    // Generation has already entered the subkey's grip in both primary keys, so leaving with
    // stored still false must take it out again. The guard holds stored by reference and thus sees
    // its final value. It is declared before added, so the keyring entries are rolled back first
    // and the links after them.
    struct unlink_guard {
        vyk_op_generate_t op;
        const uint8_t *   grip;
        bool &            stored;
        ~unlink_guard()
        {
            if (!stored && !op->primary) {
                unlink_subkey(op->primary_pub, grip);
                unlink_subkey(op->primary_sec, grip);
            }
        }
    } unlink{op, grip, stored};

    pgp_password_provider_t fixed = {vyk_password_provider_string, op->password};
    // A password set on the operation comes first, then the context's provider if asking was
    // requested. With neither, provider is null and the secret key is stored without protection.
    const pgp_password_provider_t *provider =
      op->password ? &fixed : (op->request_password ? &ffi->pass_provider : NULL);
    // Done before the key is stored, so a failure here leaves the keyrings without the new key.
    if (provider && !protect_generated(&sec.key, &op->protection, provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    keyring_additions added;
    pgp_key_t *       gen_pub = added.add(ffi->pubring, &pub.key);
    // The secret half is tried only if the public one was stored. If it fails, added removes the
    // public half on return.
    pgp_key_t *       gen_sec = gen_pub ? added.add(ffi->secring, &sec.key) : NULL;
    if (!gen_sec) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Both guards are released together, after the last step that can fail.
    added.committed = true;
    stored = true;
    op->gen_pub = gen_pub;
    op->gen_sec = gen_sec;
    memcpy(op->gen_grip, grip, PGP_KEY_GRIP_SIZE);
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_op_generate_execute(vyk_op_generate_t op)
try {
    if (!op || !op->ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    // the password is used once, whatever happens
    struct password_wiper {
        char **password;
        // Runs on a normal return and also when an exception leaves the function.
        ~password_wiper() { wipe_password(password); }
    } wiper{&op->password};
    vyk_log_redirect to_context(&op->ffi->errs);
    return generate_execute(op);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_get_key(vyk_op_generate_t op, vyk_key_handle_t *handle)
try {
    if (!op || !handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    *handle = NULL;
    // These pointers only show that execute succeeded; the keys themselves are fetched by grip, as
    // they may have been removed meanwhile.
    if (!op->gen_pub || !op->gen_sec) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_t *pub = vyk_key_store_get_key_by_grip(op->ffi->pubring, op->gen_grip);
    pgp_key_t *sec = vyk_key_store_get_key_by_grip(op->ffi->secring, op->gen_grip);
    // One remaining half is enough for a handle; it is an error only if both are gone.
    if (!pub && !sec) {
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return ffi_key_handle_new(op->ffi, pub, sec, NULL, handle);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_destroy(vyk_op_generate_t op)
try {
    // Null is accepted, so a holder whose create call failed can be destroyed without a test. Keys
    // already generated belong to the keyrings and are not affected.
    if (op) {
        pgp_free_user_prefs(&op->cert.prefs);
        wipe_password(&op->password);
        free(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

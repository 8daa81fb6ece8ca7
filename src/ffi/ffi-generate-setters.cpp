// Setters of the exported key generation operation: algorithm parameters, protection, usage,
// user ID, expiration and the primary key's preferences.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-generate.h"
#include "crypto/dsa.h"
#include "crypto/ec-curves.h"
#include "base/names.h"

namespace {

// Sets an option of the operation from its name: a null operation or name is
// VYK_ERROR_NULL_POINTER; a name parse does not know is logged as "Invalid <what>: <name>" and
// VYK_ERROR_BAD_PARAMETERS. field gives the option's place in the operation.
template <typename T, typename F>
vyk_result_t
set_named(vyk_op_generate_t op, const char *name, bool (*parse)(const char *, T *), F field, const char *what)
{
    // Must come before field(op), since the callers' lambdas dereference the operation.
    if (!op || !name) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The parser writes straight into the operation's field, with no temporary in between.
    if (!parse(name, field(op))) {
        VYK_LOG_FD(op->ffi->errs, "Invalid %s: %s", what, name);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_op_generate_set_bits(vyk_op_generate_t op, uint32_t bits)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The algorithm test also guards set_crypto_bits, whose default case writes the RSA size:
    // without it, a size given for an ECDSA operation could end up there.
    if (!alg_takes_bits(op->crypto.key_alg) || !pgp_keygen_bits_allowed(op->crypto.key_alg, bits)) {
        VYK_LOG_FD(op->ffi->errs, "Invalid key size: %u", (unsigned) bits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    set_crypto_bits(&op->crypto, bits);
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_hash(vyk_op_generate_t op, const char *hash)
try {
    // This hash belongs to the key's generation parameters; the one used for password protection
    // is kept apart in protection.s2k.
    return set_named(
      op, hash, str_to_hash_alg, [](vyk_op_generate_t o) { return &o->crypto.hash_alg; }, "hash");
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_dsa_qbits(vyk_op_generate_t op, uint32_t qbits)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Both limits are themselves allowed. The algorithm is tested too, because q exists only for
    // DSA.
    if ((op->crypto.key_alg != PGP_PKA_DSA) || (qbits < DSA_MIN_Q_BITLEN) || (qbits > DSA_MAX_Q_BITLEN)) {
        VYK_LOG_FD(op->ffi->errs, "Invalid DSA q size: %u", (unsigned) qbits);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->crypto.dsa.q_bitlen = qbits;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_curve(vyk_op_generate_t op, const char *curve)
try {
    if (!op || !curve) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Parsed into a local, so a refused name leaves the curve set earlier in place.
    pgp_curve_t value = PGP_CURVE_UNKNOWN;
    // The order matters: alg_allows_curve needs the value that curve_str_to_type has just filled
    // in. An algorithm without a curve choice, such as EDDSA, fails at the first test whatever the
    // name.
    if (!alg_takes_curve(op->crypto.key_alg) || !curve_str_to_type(curve, &value) ||
        !alg_allows_curve(op->crypto.key_alg, value)) {
        VYK_LOG_FD(op->ffi->errs, "Invalid curve: %s", curve);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    op->crypto.ecc.curve = value;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_password(vyk_op_generate_t op, const char *password)
try {
    if (!op || !password) {
        return VYK_ERROR_NULL_POINTER;
    }
    // The copy is made before the old password is wiped, so running out of memory leaves the
    // operation as it was.
    char *copy = strdup(password);
    if (!copy) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    wipe_password(&op->password);
    // The operation owns this copy. It is wiped when replaced, at the end of execute, or on
    // destroy, so a second execute needs the password set again.
    op->password = copy;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_request_password(vyk_op_generate_t op, bool request)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Consulted by execute only when no password is set; a password given directly wins over
    // asking the context's provider.
    op->request_password = request;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_cipher(vyk_op_generate_t op, const char *cipher)
try {
    // The protection settings take effect only if execute has a password source; setting a cipher
    // alone does not get the key encrypted.
    return set_named(
      op, cipher, str_to_cipher, [](vyk_op_generate_t o) { return &o->protection.symm_alg; }, "cipher");
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_hash(vyk_op_generate_t op, const char *hash)
try {
    return set_named(
      op, hash, str_to_hash_alg, [](vyk_op_generate_t o) { return &o->protection.s2k.hash_alg; }, "hash");
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_mode(vyk_op_generate_t op, const char *mode)
try {
    return set_named(
      op, mode, str_to_cipher_mode, [](vyk_op_generate_t o) { return &o->protection.cipher_mode; }, "cipher mode");
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_iterations(vyk_op_generate_t op, uint32_t iterations)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Stored as given, with no range check at this point.
    op->protection.s2k.iterations = iterations;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_add_usage(vyk_op_generate_t op, const char *usage)
try {
    if (!op || !usage) {
        return VYK_ERROR_NULL_POINTER;
    }
    uint8_t flag = 0;
    // An unknown name and a known usage the algorithm cannot serve give different codes:
    // VYK_ERROR_BAD_PARAMETERS here, VYK_ERROR_NOT_SUPPORTED below.
    if (!str_to_key_flag(usage, &flag)) {
        VYK_LOG_FD(op->ffi->errs, "Unknown key usage: %s", usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // What an algorithm may do depends on the key's role, so primaries and subkeys are checked
    // against separate capability sets.
    uint8_t caps = op->primary ? pgp_pk_alg_capabilities(op->crypto.key_alg) :
                                 pgp_pk_alg_subkey_capabilities(op->crypto.key_alg);
    if (!(caps & flag)) {
        VYK_LOG_FD(op->ffi->errs, "usage not permitted for pk algorithm: %s", usage);
        return VYK_ERROR_NOT_SUPPORTED;
    }
    // Generation of a primary reads cert and that of a subkey reads binding, so the flag must go
    // to the matching one. Adding the same usage twice changes nothing.
    if (op->primary) {
        op->cert.key_flags |= flag;
    } else {
        op->binding.key_flags |= flag;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_clear_usage(vyk_op_generate_t op)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Drops the defaults from create as well, so usages added afterwards form the whole set. Both
    // fields are cleared, which spares a test of the key's role.
    op->cert.key_flags = 0;
    op->binding.key_flags = 0;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_userid(vyk_op_generate_t op, const char *userid)
try {
    if (!op || !userid) {
        return VYK_ERROR_NULL_POINTER;
    }
    size_t len = strlen(userid);
    // The length must leave room for the terminator: an array of 128 bytes would take at most 127
    // characters. A longer user ID is refused, not cut. Subkey operations are refused because a
    // user ID belongs to the primary.
    if (!op->primary || (len >= sizeof(op->cert.userid))) {
        VYK_LOG_FD(op->ffi->errs, "invalid userid");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The extra byte copies the terminator, so a shorter user ID correctly replaces a longer one.
    memcpy(op->cert.userid, userid, len + 1);
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_expiration(vyk_op_generate_t op, uint32_t expiration)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Follows the same split as the usage flags: cert for a primary, binding for a subkey.
    if (op->primary) {
        op->cert.key_expiration = expiration;
    } else {
        op->binding.key_expiration = expiration;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

namespace {

// Runs a change of the primary key's preferences; subkey operations have none.
template <typename F>
vyk_result_t
change_prefs(vyk_op_generate_t op, F fn)
{
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!op->primary) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // A false result from the change itself is reported as VYK_ERROR_BAD_STATE, apart from the
    // argument errors above.
    return fn(&op->cert.prefs) ? VYK_SUCCESS : VYK_ERROR_BAD_STATE;
}

// Empties one preference list of the primary key.
vyk_result_t
clear_pref(vyk_op_generate_t op, bool (*set)(pgp_user_prefs_t *, const uint8_t *, size_t))
{
    // Clearing is setting a list of length zero, so one helper serves all three lists through
    // their set functions.
    return change_prefs(op, [&](pgp_user_prefs_t *p) { return set(p, NULL, 0); });
}

// Appends the algorithm named name to one preference list of the primary key: a null operation
// or name is VYK_ERROR_NULL_POINTER, a subkey operation or an unknown name
// VYK_ERROR_BAD_PARAMETERS.
template <typename T>
vyk_result_t
add_pref(vyk_op_generate_t op, const char *name, bool (*parse)(const char *, T *), bool (*add)(pgp_user_prefs_t *, T))
{
    if (!op || !name) {
        return VYK_ERROR_NULL_POINTER;
    }
    T alg = T();
    // The name is parsed before the list is touched, so an unknown one leaves the preferences
    // unchanged. Unlike set_named, this logs nothing.
    if (!op->primary || !parse(name, &alg)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return change_prefs(op, [&](pgp_user_prefs_t *p) { return add(p, alg); });
}

} // namespace

vyk_result_t
vyk_op_generate_clear_pref_hashes(vyk_op_generate_t op)
try {
    return clear_pref(op, pgp_user_prefs_set_hash_algs);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_clear_pref_compression(vyk_op_generate_t op)
try {
    return clear_pref(op, pgp_user_prefs_set_z_algs);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_clear_pref_ciphers(vyk_op_generate_t op)
try {
    return clear_pref(op, pgp_user_prefs_set_symm_algs);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_add_pref_hash(vyk_op_generate_t op, const char *hash)
try {
    // T is deduced from both the parser and the add function, so a pair that disagrees on the type
    // does not compile.
    return add_pref(op, hash, str_to_hash_alg, pgp_user_prefs_add_hash_alg);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_add_pref_compression(vyk_op_generate_t op, const char *compression)
try {
    return add_pref(op, compression, str_to_compression_alg, pgp_user_prefs_add_z_alg);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_add_pref_cipher(vyk_op_generate_t op, const char *cipher)
try {
    return add_pref(op, cipher, str_to_cipher, pgp_user_prefs_add_symm_alg);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_pref_keyserver(vyk_op_generate_t op, const char *keyserver)
try {
    if (!op) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!op->primary) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    char *copy = NULL;
    // A null keyserver is valid and removes the preference: copy stays null and replaces the old
    // string.
    if (keyserver && !(copy = strdup(keyserver))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Freed only once the new copy exists, so a failed allocation keeps the old value. The string
    // is owned by the preferences and passes with them to the key description when a primary is
    // generated.
    free(op->cert.prefs.key_server);
    op->cert.prefs.key_server = copy;
    return VYK_SUCCESS;
}
FFI_GUARD

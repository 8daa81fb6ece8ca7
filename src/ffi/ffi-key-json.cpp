// Exported JSON description of a key: algorithm, identifiers, validity, usage, relations,
// public and secret parts, user IDs and, on request, signatures and key material numbers.
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <json.h>
#include "vyk/vyk.h"
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "base/json-secret.h"
#include "base/logging.h"
#include "base/names.h"
#include "crypto/ec-curves.h"
#include "base/utils.h"
#include "key/pgp-key.h"
#include "packet/signature-packet.h"

namespace {

// Owns json-c objects while they are being built: the deleter gives back one reference, which
// frees an object no one else holds together with its members. Each helper below fills an object
// in such a pointer and calls release() only in the call that attaches it to its parent, so an
// early return frees the unfinished part and nothing attached is put twice.
struct json_put {
    void
    operator()(json_object *obj) const
    {
        json_object_put(obj);
    }
};
typedef std::unique_ptr<json_object, json_put> json_ptr;

// False covers both failures, making the string and attaching it. The string is copied into the
// json-c object, so value need not outlive the call.
bool
add_json_string_field(json_object *jso, const char *key, const char *value)
{
    return obj_add_field_json(jso, key, json_object_new_string(value));
}

bool
add_json_int_field(json_object *jso, const char *key, int64_t value)
{
    return obj_add_field_json(jso, key, json_object_new_int64(value));
}

// A JSON null is a NULL pointer in json-c, so there is no value object to attach or to check.
bool
add_json_null_field(json_object *jso, const char *key)
{
    json_object_object_add(jso, key, NULL);
    // Looking the key up again is how a failed insertion is noticed. With a null value the lookup
    // still tells "present with null" from "absent", since it reports whether the key exists and
    // not what it holds.
    return json_object_object_get_ex(jso, key, NULL);
}

// Upper-case hex of an identifier.
bool
add_json_id_field(json_object *jso, const char *key, const uint8_t *id, size_t len)
{
    // Sized for the longest identifier accepted, two digits a byte plus the terminator. An 8-byte
    // key ID uses 17 of these chars. Grips pass through here too, so PGP_KEY_GRIP_SIZE must not
    // exceed PGP_FINGERPRINT_SIZE or every grip would be refused.
    char hex[2 * PGP_FINGERPRINT_SIZE + 1];
    if ((len > PGP_FINGERPRINT_SIZE) || !vyk_hex_encode(id, len, hex, sizeof(hex), VYK_HEX_UPPERCASE)) {
        return false;
    }
    return add_json_string_field(jso, key, hex);
}

// Names of the table rows whose bits intersect flags, as an array under key; added only when
// not empty.
bool
add_json_bits(json_object *jso, const char *key, uint8_t flags, const pgp_bit_map_t *map)
{
    json_ptr arr(json_object_new_array());
    if (!arr) {
        return false;
    }
    // The table ends at the row whose string is null. A row counts as soon as one bit of its mask
    // is set, so a mask of several bits needs just one of them, and bits that no row covers leave
    // no trace in the output.
    for (const pgp_bit_map_t *row = map; row->string; row++) {
        if ((flags & row->mask) &&
            !array_add_element_json(arr.get(), json_object_new_string(row->string))) {
            return false;
        }
    }
    // Nothing matched: the empty array is freed on return and the member is left out, which still
    // counts as success.
    if (!json_object_array_length(arr.get())) {
        return true;
    }
    return obj_add_field_json(jso, key, arr.release());
}

// Usage and flags are two readings of the same key flags byte. Each goes through its own table, so
// a bit named in just one of them shows up under that member alone.
bool
add_json_key_usage(json_object *jso, uint8_t key_flags)
{
    return add_json_bits(jso, "usage", key_flags, key_usage_names);
}

bool
add_json_key_flags(json_object *jso, uint8_t key_flags)
{
    return add_json_bits(jso, "flags", key_flags, key_flag_names);
}

// MPI members name -> lower-case hex of every stored byte. With secrets the values are kept out
// of json-c (see json-secret.h).
vyk_result_t
add_json_mpis(json_object *jso, json_secrets *secrets, std::initializer_list<std::pair<const char *, const pgp_mpi_t *>> mpis)
{
    // Members are added in list order. A failure midway leaves the earlier ones in jso, which is
    // harmless because the callers then give up the whole object.
    for (const auto &m : mpis) {
        if (!m.second) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // A non-null secrets collector takes the bytes itself, so no json-c string with the value
        // is made for this number.
        if (secrets) {
            if (!secrets->add_hex(jso, m.first, m.second->data(), m.second->len())) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            continue;
        }
        char *hex = mpi2hex(m.second);
        if (!hex) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        bool ok = add_json_string_field(jso, m.first, hex);
        // The JSON string holds its own copy, so the hex text can go before the outcome is looked
        // at; this way both outcomes free it.
        free(hex);
        if (!ok) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return VYK_SUCCESS;
}

// An algorithm without a case here gives VYK_ERROR_NOT_SUPPORTED, and that fails the whole key
// description. Signatures are treated more leniently, see add_json_sig_mpis. The lists must name
// public numbers only, as they are written with no secrets collector.
vyk_result_t
add_json_public_mpis(json_object *jso, const pgp_key_t *key)
{
    const pgp_key_material_t *km = pgp_key_get_material(key);
    switch (km->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        return add_json_mpis(jso, NULL, {{"n", &km->rsa.n}, {"e", &km->rsa.e}});
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        return add_json_mpis(jso, NULL, {{"p", &km->eg.p}, {"g", &km->eg.g}, {"y", &km->eg.y}});
    case PGP_PKA_DSA:
        return add_json_mpis(
          jso, NULL, {{"p", &km->dsa.p}, {"q", &km->dsa.q}, {"g", &km->dsa.g}, {"y", &km->dsa.y}});
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        // Elliptic curve keys of all four kinds have the one public point; the curve it lies on is
        // reported by add_json_key_alg.
        return add_json_mpis(jso, NULL, {{"point", &km->ec.p}});
    default:
        return VYK_ERROR_NOT_SUPPORTED;
    }
}

// Must be given an unlocked key, which add_json_secret_part checks first. Only the secret numbers
// are listed; the public ones belong to add_json_public_mpis. Any number added here has to go
// through secrets like the others.
vyk_result_t
add_json_secret_mpis(json_object *jso, json_secrets *secrets, const pgp_key_t *key)
{
    const pgp_key_material_t *km = pgp_key_get_material(key);
    switch (km->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        return add_json_mpis(
          jso, secrets, {{"d", &km->rsa.d}, {"p", &km->rsa.p}, {"q", &km->rsa.q}, {"u", &km->rsa.u}});
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        return add_json_mpis(jso, secrets, {{"x", &km->eg.x}});
    case PGP_PKA_DSA:
        return add_json_mpis(jso, secrets, {{"x", &km->dsa.x}});
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        return add_json_mpis(jso, secrets, {{"x", &km->ec.x}});
    default:
        return VYK_ERROR_NOT_SUPPORTED;
    }
}

// Signature values; false in *supported for an algorithm whose values are not described.
vyk_result_t
add_json_sig_mpis(json_object *jso, const pgp_signature_t *sig, bool *supported)
{
    *supported = true;
    const pgp_signature_material_t &m = sig->material;
    // The choice follows the algorithm recorded in the signature, not that of the key being
    // described: a certification may come from another key with another algorithm.
    switch (sig->palg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_SIGN_ONLY:
        // An RSA signature is a single number, kept in the s field and published as "sig"; the
        // other algorithms give an r and s pair.
        return add_json_mpis(jso, NULL, {{"sig", &m.s}});
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
    case PGP_PKA_DSA:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        return add_json_mpis(jso, NULL, {{"r", &m.r}, {"s", &m.s}});
    default:
        *supported = false;
        // Success with *supported false lets the caller tell an unknown algorithm from a real
        // failure.
        return VYK_SUCCESS;
    }
}

// Writes one name for each byte of vals, in the stored order and with duplicates kept. The order
// carries meaning, as OpenPGP preference lists put the most preferred algorithm first.
bool
add_json_names(json_object *jso, const char *key, const uint8_t *vals, size_t count, const pgp_map_t *map)
{
    json_ptr arr(json_object_new_array());
    if (!arr) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        if (!array_add_element_json(arr.get(), json_object_new_string(pgp_str_from_map(vals[i], map)))) {
            return false;
        }
    }
    return obj_add_field_json(jso, key, arr.release());
}

// Preferences of a signature; nothing is added when it states none.
bool
add_json_user_prefs(json_object *jso, const pgp_user_prefs_t *prefs)
{
    // Without this test a signature that states no preferences would get an empty "preferences"
    // object. Past it, each list gets a member only if it has entries.
    if (!prefs->symm_alg_count && !prefs->hash_alg_count && !prefs->z_alg_count &&
        !prefs->ks_pref_count && !prefs->key_server) {
        return true;
    }
    json_ptr obj(json_object_new_object());
    if (!obj) {
        return false;
    }
    if (prefs->symm_alg_count &&
        !add_json_names(obj.get(), "ciphers", prefs->symm_algs, prefs->symm_alg_count, symm_alg_names)) {
        return false;
    }
    if (prefs->hash_alg_count &&
        !add_json_names(obj.get(), "hashes", prefs->hash_algs, prefs->hash_alg_count, hash_alg_names)) {
        return false;
    }
    if (prefs->z_alg_count && !add_json_names(obj.get(), "compression", prefs->z_algs,
                                              prefs->z_alg_count, compress_alg_names)) {
        return false;
    }
    if (prefs->ks_pref_count) {
        // the no-modify bit of each byte, whatever other bits are set beside it
        json_ptr arr(json_object_new_array());
        if (!arr) {
            return false;
        }
        for (size_t i = 0; i < prefs->ks_pref_count; i++) {
            uint8_t byte = prefs->ks_prefs[i];
            // The two tests are independent: a byte with the no-modify bit and another bit gives
            // both strings, while a zero byte gives none. The array can therefore be longer or
            // shorter than the preference count, or empty.
            if ((byte & PGP_KEY_SERVER_NO_MODIFY) &&
                !array_add_element_json(arr.get(), json_object_new_string("no-modify"))) {
                return false;
            }
            if ((byte & ~PGP_KEY_SERVER_NO_MODIFY) &&
                !array_add_element_json(arr.get(), json_object_new_string("Unknown"))) {
                return false;
            }
        }
        if (!obj_add_field_json(obj.get(), "key server preferences", arr.release())) {
            return false;
        }
    }
    if (prefs->key_server && !add_json_string_field(obj.get(), "key server", prefs->key_server)) {
        return false;
    }
    return obj_add_field_json(jso, "preferences", obj.release());
}

// The name lookups may give null for a number they do not know. A signature made with an
// unfamiliar type or algorithm is still listed, under "unknown".
const char *
name_or_unknown(const char *name)
{
    return name ? name : "unknown";
}

// Fills jso with one signature's description. On an error jso may be partly filled, and
// add_json_signatures drops it. The flags are those of the whole request; only
// VYK_KEY_JSON_SIGNATURE_MPIS is looked at here.
vyk_result_t
add_json_subsig(json_object *jso, bool is_sub, uint32_t flags, const pgp_subsig_t *subsig)
{
    const pgp_signature_t *sig = &subsig->sig;
    // The index of the user ID the signature belongs to. It is left out for a subkey, whose
    // description has no "userids" array for it to point into.
    if (!is_sub && !add_json_int_field(jso, "userid", (int64_t) subsig->uid)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    json_ptr trust(json_object_new_object());
    if (!trust || !add_json_int_field(trust.get(), "level", subsig->trustlevel) ||
        !add_json_int_field(trust.get(), "amount", subsig->trustamount) ||
        !obj_add_field_json(jso, "trust", trust.release())) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Preferences are optional and may be null, hence the test ahead of the call. The usage and
    // flags members may be missing afterwards even on success, as add_json_bits leaves out empty
    // lists.
    if (!add_json_key_usage(jso, subsig->key_flags) || !add_json_key_flags(jso, subsig->key_flags) ||
        (subsig->prefs && !add_json_user_prefs(jso, subsig->prefs)) ||
        !add_json_int_field(jso, "version", sig->version) ||
        !add_json_string_field(jso, "type", name_or_unknown(sig_type_to_str(sig->type))) ||
        !add_json_string_field(jso, "key type", name_or_unknown(pubkey_alg_to_str(sig->palg))) ||
        !add_json_string_field(jso, "hash", name_or_unknown(hash_alg_to_str(sig->halg))) ||
        !add_json_int_field(jso, "creation time", signature_get_creation(sig)) ||
        !add_json_int_field(jso, "expiration", signature_get_expiration(sig))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }

    // the signer: its key ID, or the tail of its fingerprint when only that is given
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    pgp_fingerprint_t fp = {};
    bool              known = false;
    // The key ID is tried first. If the signature claims to have one but it cannot be read, the
    // call fails instead of falling back to the fingerprint.
    if (signature_has_keyid(sig)) {
        if (!signature_get_keyid(sig, keyid)) {
            return VYK_ERROR_GENERIC;
        }
        known = true;
    } else if (signature_get_keyfp(sig, &fp) && (fp.length >= PGP_KEY_ID_SIZE)) {
        // The key ID of a version 4 key is the last 8 bytes of its fingerprint: with 20 bytes the
        // copy starts at offset 12. The length test above keeps the start from falling before the
        // array.
        memcpy(keyid, fp.fingerprint + fp.length - PGP_KEY_ID_SIZE, PGP_KEY_ID_SIZE);
        known = true;
    }
    if (known) {
        json_ptr signer(json_object_new_object());
        if (!signer) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if (!add_json_id_field(signer.get(), "keyid", keyid, PGP_KEY_ID_SIZE)) {
            return VYK_ERROR_GENERIC;
        }
        if (!obj_add_field_json(jso, "signer", signer.release())) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    } else if (!add_json_null_field(jso, "signer")) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }

    // Numbers that were not asked for are shown as null, the same as numbers that cannot be
    // described further down.
    if (!(flags & VYK_KEY_JSON_SIGNATURE_MPIS)) {
        return add_json_null_field(jso, "mpis") ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
    }
    json_ptr     mpis(json_object_new_object());
    bool         supported = true;
    // A failed allocation is folded into ret, so the single check below covers it. In that case
    // supported keeps its initial true and is not consulted.
    vyk_result_t ret = mpis ? add_json_sig_mpis(mpis.get(), sig, &supported) : VYK_ERROR_OUT_OF_MEMORY;
    if (ret) {
        return ret;
    }
    // one signature of an algorithm without described values does not fail the document
    if (!supported) {
        return add_json_null_field(jso, "mpis") ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
    }
    return obj_add_field_json(jso, "mpis", mpis.release()) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

// Algorithm, size and, for elliptic curve keys, the curve (and the KDF of an ECDH key).
vyk_result_t
add_json_key_alg(json_object *jso, const pgp_key_t *key)
{
    // Unlike in a signature, an unnamed algorithm of the key itself is an error and ends the
    // description.
    const char *alg = pubkey_alg_to_str(pgp_key_get_alg(key));
    if (!alg) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!add_json_string_field(jso, "type", alg) ||
        !add_json_int_field(jso, "length", (int64_t) pgp_key_get_bits(key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    const pgp_key_material_t *km = pgp_key_get_material(key);
    // ECDH alone carries the KDF hash and key wrap cipher, so these are written before the curve
    // handling it shares with the other elliptic curve algorithms.
    if (km->alg == PGP_PKA_ECDH) {
        const char *hash = hash_alg_to_str(km->ec.kdf_hash_alg);
        const char *wrap = symm_alg_to_str(km->ec.key_wrap_alg);
        if (!hash || !wrap) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (!add_json_string_field(jso, "kdf hash", hash) ||
            !add_json_string_field(jso, "key wrap cipher", wrap)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    switch (km->alg) {
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2: {
        const char *curve = NULL;
        if (!curve_type_to_str(km->ec.curve, &curve)) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (!add_json_string_field(jso, "curve", curve)) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        break;
    }
    default:
        // Other algorithms have no curve, and their description simply lacks the member.
        break;
    }
    return VYK_SUCCESS;
}

// Identifiers, then validity, times and usage as the key object derived them.
vyk_result_t
add_json_key_state(json_object *jso, const pgp_key_t *key)
{
    const pgp_fingerprint_t *fp = pgp_key_get_fp(key);
    if (!add_json_id_field(jso, "keyid", pgp_key_get_keyid(key), PGP_KEY_ID_SIZE) ||
        !add_json_id_field(jso, "fingerprint", fp->fingerprint, fp->length) ||
        !add_json_id_field(jso, "grip", pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE)) {
        return VYK_ERROR_GENERIC;
    }
    // validity, usage and expiry as the key object derived them from verified self-signatures
    if (!obj_add_field_json(jso, "revoked", json_object_new_boolean(key->revoked)) ||
        !add_json_int_field(jso, "creation time", pgp_key_get_creation(key)) ||
        !add_json_int_field(jso, "expiration", pgp_key_get_expiration(key)) ||
        !add_json_key_usage(jso, pgp_key_get_flags(key)) ||
        !add_json_key_flags(jso, pgp_key_get_flags(key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// A primary key's subkey grips, or a subkey's primary grip when known.
vyk_result_t
add_json_key_relations(json_object *jso, const pgp_key_t *key)
{
    // The array is written even for a primary key without subkeys, and is then empty. A subkey
    // whose primary grip is not known gets no member at all, and that is not an error.
    if (pgp_key_is_primary_key(key)) {
        json_ptr grips(json_object_new_array());
        if (!grips) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        for (size_t i = 0; i < pgp_key_get_subkey_count(key); i++) {
            char hex[2 * PGP_KEY_GRIP_SIZE + 1];
            if (!vyk_hex_encode(pgp_key_get_subkey_grip(key, i), PGP_KEY_GRIP_SIZE, hex,
                                sizeof(hex), VYK_HEX_UPPERCASE)) {
                return VYK_ERROR_GENERIC;
            }
            if (!array_add_element_json(grips.get(), json_object_new_string(hex))) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        }
        if (!obj_add_field_json(jso, "subkey grips", grips.release())) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    } else if (pgp_key_get_primary_grip(key) &&
               !add_json_id_field(jso, "primary key grip", pgp_key_get_primary_grip(key),
                                  PGP_KEY_GRIP_SIZE)) {
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

// The "public key" object: present, and the numbers on request.
vyk_result_t
add_json_public_part(json_object *jso, const pgp_key_t *key, bool present, uint32_t flags)
{
    json_ptr pubobj(json_object_new_object());
    if (!pubobj || !obj_add_field_json(pubobj.get(), "present", json_object_new_boolean(present))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // The numbers come from key, which may be the secret object when no public one is loaded. So
    // "present" can be false while "mpis" is filled, because secret key material includes the
    // public numbers.
    if (flags & VYK_KEY_JSON_PUBLIC_MPIS) {
        json_ptr mpis(json_object_new_object());
        if (!mpis) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        vyk_result_t ret = add_json_public_mpis(mpis.get(), key);
        if (ret) {
            return ret;
        }
        if (!obj_add_field_json(pubobj.get(), "mpis", mpis.release())) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    if (!obj_add_field_json(jso, "public key", pubobj.release())) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// The "secret key" object: present, locked, protected, and the numbers of an unlocked key on
// request.
vyk_result_t
add_json_secret_part(json_object *jso, json_secrets *secrets, const pgp_key_t *sec, uint32_t flags)
{
    json_ptr secobj(json_object_new_object());
    if (!secobj || !obj_add_field_json(secobj.get(), "present", json_object_new_boolean(sec != NULL))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Without a secret object the result is just "present": false; "locked" and "protected" would
    // have nothing to describe.
    if (sec) {
        bool locked = pgp_key_is_locked(sec);
        if (flags & VYK_KEY_JSON_SECRET_MPIS) {
            // A locked key has no readable secret numbers. It gets a null instead of an error, and
            // no password is asked for, so the rest of the description still comes out.
            if (locked) {
                if (!add_json_null_field(secobj.get(), "mpis")) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
            } else {
                json_ptr mpis(json_object_new_object());
                if (!mpis) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
                // The tree receives this object, but the values themselves go to secrets, so the
                // text must later be made by the same collector.
                vyk_result_t ret = add_json_secret_mpis(mpis.get(), secrets, sec);
                if (ret) {
                    return ret;
                }
                if (!obj_add_field_json(secobj.get(), "mpis", mpis.release())) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
            }
        }
        if (!obj_add_field_json(secobj.get(), "locked", json_object_new_boolean(locked)) ||
            !obj_add_field_json(secobj.get(), "protected",
                                json_object_new_boolean(pgp_key_is_protected(sec)))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    if (!obj_add_field_json(jso, "secret key", secobj.release())) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// A primary key's user IDs.
vyk_result_t
add_json_userids(json_object *jso, const pgp_key_t *key)
{
    // A subkey has no user IDs of its own, so the member is left out; a primary key without any
    // gets an empty array.
    if (pgp_key_is_primary_key(key)) {
        json_ptr uids(json_object_new_array());
        if (!uids) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        for (size_t i = 0; i < pgp_key_get_userid_count(key); i++) {
            const pgp_userid_t *uid = pgp_key_get_userid(key, i);
            // A user ID without text becomes an empty string, which keeps array positions equal to
            // the indexes that signatures give under "userid".
            if (!array_add_element_json(uids.get(), json_object_new_string(uid->str ? uid->str : ""))) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        }
        if (!obj_add_field_json(jso, "userids", uids.release())) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return VYK_SUCCESS;
}

// The signatures of the key, on request.
vyk_result_t
add_json_signatures(json_object *jso, const pgp_key_t *key, uint32_t flags)
{
    // Without the flag the member is missing altogether, and VYK_KEY_JSON_SIGNATURE_MPIS on its
    // own then has no effect.
    if (flags & VYK_KEY_JSON_SIGNATURES) {
        json_ptr sigs(json_object_new_array());
        if (!sigs) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        bool is_sub = pgp_key_is_subkey(key);
        for (size_t i = 0; i < pgp_key_get_subsig_count(key); i++) {
            json_ptr jsig(json_object_new_object());
            if (!jsig) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            vyk_result_t ret = add_json_subsig(jsig.get(), is_sub, flags, pgp_key_get_subsig(key, i));
            // One signature that fails ends the whole description, so cases that should be
            // tolerated must be turned into success inside add_json_subsig.
            if (ret) {
                return ret;
            }
            if (!array_add_element_json(sigs.get(), jsig.release())) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        }
        if (!obj_add_field_json(jso, "signatures", sigs.release())) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return VYK_SUCCESS;
}

// Finds the key objects behind the handle, then runs the section writers one after another until
// one fails. Their order is also the order of the members in the text. On failure jso is
// incomplete and must not be handed out.
vyk_result_t
key_to_json(json_object *jso, json_secrets *secrets, vyk_key_handle_t handle, uint32_t flags)
{
    // This may ask the key provider for a missing public half, and the secret object is used if
    // there is still none.
    pgp_key_t *key = get_key_prefer_public(handle);
    if (!key) {
        // as every other query of a handle whose key is no longer loaded
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    // Looked up after the call above, since the provider may have loaded keys meanwhile. These
    // lookups ask no provider: when a public object was found, a secret half that is not loaded is
    // reported as absent.
    pgp_key_t *pub = handle_current_public(handle);
    pgp_key_t *sec = handle_current_secret(handle);

    vyk_result_t ret = add_json_key_alg(jso, key);
    if (!ret) {
        ret = add_json_key_state(jso, key);
    }
    if (!ret) {
        ret = add_json_key_relations(jso, key);
    }
    if (!ret) {
        ret = add_json_public_part(jso, key, pub != NULL, flags);
    }
    if (!ret) {
        ret = add_json_secret_part(jso, secrets, sec, flags);
    }
    if (!ret) {
        ret = add_json_userids(jso, key);
    }
    if (!ret) {
        ret = add_json_signatures(jso, key, flags);
    }
    return ret;
}

} // namespace

// Builds the tree, renders it and hands the text to the caller. *result is cleared first and set
// only once the text exists, so after a failure past the argument check it is null.
vyk_result_t
vyk_key_to_json(vyk_key_handle_t handle, uint32_t flags, char **result)
try {
    if (!handle || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    *result = NULL;
    json_ptr jso(json_object_new_object());
    if (!jso) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    json_secrets secrets;
    vyk_result_t ret = key_to_json(jso.get(), &secrets, handle, flags);
    if (ret) {
        return ret;
    }
    // Rendering goes through the collector and not json-c's own writer because secret numbers were
    // given to secrets and not stored as ordinary strings in the tree.
    char *text = secrets.render(jso.get());
    if (!text) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *result = text;
    return VYK_SUCCESS;
}
// The handler covers the whole body, including the argument check, so it must cope with a null
// handle when picking the log stream. The local objects are already destroyed when it runs; only
// the parameters can be used.
FFI_GUARD_FP(handle ? handle->ffi->errs : stderr)

// Exported key generation from a JSON description: a primary key, a subkey of a primary in the
// keyrings, or both, each with its algorithm, usage, expiration, preferences and protection.
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <errno.h>
#include <strings.h>
#include <json-c/json.h>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-locator.h"
#include "ffi/ffi-generate.h"
#include "keystore/key-store.h"
#include "crypto/ec-curves.h"
#include "base/names.h"
#include "base/utils.h"

namespace {

// Key flags of the usage member: a string sets them, an array ORs its members (each new).
bool
parse_usage(vyk_ffi_t ffi, json_object *val, uint8_t *flags)
{
    // A lone string replaces the flags, while the array branch below adds to them. An empty array
    // is accepted and adds nothing.
    if (json_object_is_type(val, json_type_string)) {
        uint8_t flag = 0;
        if (!str_to_key_flag(json_object_get_string(val), &flag)) {
            VYK_LOG_FD(ffi->errs, "Unknown key usage: %s", json_object_get_string(val));
            return false;
        }
        *flags = flag;
        return true;
    }
    if (!json_object_is_type(val, json_type_array)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of usage");
        return false;
    }
    size_t n = json_object_array_length(val);
    for (size_t i = 0; i < n; i++) {
        json_object *item = json_object_array_get_idx(val, i);
        uint8_t      flag = 0;
        // Checking the type first also catches a JSON null, which json-c hands out as a null
        // pointer.
        if (!json_object_is_type(item, json_type_string) ||
            !str_to_key_flag(json_object_get_string(item), &flag)) {
            VYK_LOG_FD(ffi->errs, "Unknown key usage in array");
            return false;
        }
        // Compares against what earlier members have set, so the same usage named twice fails at
        // its second appearance. This relies on the flags starting at zero, as they do in a new
        // json_keygen.
        if (*flags & flag) {
            VYK_LOG_FD(ffi->errs, "Duplicate key usage: %s", json_object_get_string(item));
            return false;
        }
        *flags |= flag;
    }
    return true;
}

// A JSON integer between min and max; doubles, strings and out-of-range values are refused.
bool
json_uint_in(vyk_ffi_t ffi, json_object *val, const char *name, int64_t min, int64_t max, uint32_t *out)
{
    // The value is read as 64 bits and compared before it is narrowed. With a range of 0 to
    // UINT32_MAX, 4294967295 passes, while 4294967296 would become 0 in the cast and is refused,
    // as is -1. The range given by the caller must itself fit in uint32_t.
    if (!json_object_is_type(val, json_type_int)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of %s", name);
        return false;
    }
    // A successful conversion need not clear errno, so a value left by some earlier call would
    // otherwise look like an overflow.
    errno = 0;
    int64_t v = json_object_get_int64(val);
    // json-c clamps numbers beyond int64 to its limits and says so in errno
    if (errno || (v < min) || (v > max)) {
        VYK_LOG_FD(ffi->errs, "%s out of range", name);
        return false;
    }
    *out = (uint32_t) v;
    return true;
}

// Takes (and removes) member name of obj when present; *val null when absent.
bool
take_member(json_object *obj, const char *name, json_type type, json_object **val, vyk_ffi_t ffi)
{
    *val = NULL;
    json_object *v = NULL;
    if (!json_object_object_get_ex(obj, name, &v)) {
        return true;
    }
    // Here json_type_null stands for "no check", used for members whose type the caller examines
    // itself. For those, a JSON null also comes back as a null *val, just like an absent member.
    if ((type != json_type_null) && !json_object_is_type(v, type)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of %s", name);
        return false;
    }
    *val = json_object_get(v);
    // The reference taken above must come first, since deleting the member drops the one that obj
    // holds. Removal is what lets the parsers spot unknown members: whatever is left in the object
    // at the end was not recognized.
    json_object_object_del(obj, name);
    return true;
}

// json_object reference released at the end of the scope.
struct json_ref {
    json_object *obj = NULL;
    json_ref() = default;
    explicit json_ref(json_object *o) : obj(o) {}
    ~json_ref() { json_object_put(obj); }
    json_ref(const json_ref &) = delete;
    json_ref &operator=(const json_ref &) = delete;
    // Gives the slot to take_member for the next value, releasing the previous one first so that a
    // single json_ref serves a whole parser. Strings obtained from the old value are invalid after
    // this call.
    json_object **
    out()
    {
        json_object_put(obj);
        obj = NULL;
        return &obj;
    }
};

// Reads the algorithm members of a key description. The type comes first because the curve and the
// length are checked against crypto->key_alg; without a type they are checked against the value
// that was there before, which is zero for a new json_keygen. Members that are absent leave their
// fields unchanged.
bool
parse_crypto(vyk_ffi_t ffi, json_object *obj, vyk_keygen_crypto_params_t *crypto)
{
    json_ref val;
    if (!take_member(obj, "type", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        const char *name = json_object_get_string(val.obj);
        if (!str_to_pubkey_alg(name, &crypto->key_alg)) {
            VYK_LOG_FD(ffi->errs, "Unknown algorithm: %s", name);
            return false;
        }
    }
    if (!take_member(obj, "curve", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        const char *name = json_object_get_string(val.obj);
        if (!alg_takes_curve(crypto->key_alg)) {
            VYK_LOG_FD(ffi->errs, "curve is not allowed for this algorithm");
            return false;
        }
        // The name must be a known curve and also fit the chosen algorithm; both failures give the
        // same message.
        if (!curve_str_to_type(name, &crypto->ecc.curve) || !alg_allows_curve(crypto->key_alg, crypto->ecc.curve)) {
            VYK_LOG_FD(ffi->errs, "Unknown curve: %s", name);
            return false;
        }
    }
    if (!take_member(obj, "length", json_type_null, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        uint32_t bits = 0;
        // Asked before the number is read, so a length given for an algorithm that takes none is
        // refused whatever its value.
        if (!alg_takes_bits(crypto->key_alg)) {
            VYK_LOG_FD(ffi->errs, "length is not allowed for this algorithm");
            return false;
        }
        // The range check only ensures that the number fits in 32 bits; which sizes are acceptable
        // for the algorithm, including whether 0 is, is decided by pgp_keygen_bits_allowed.
        if (!json_uint_in(ffi, val.obj, "length", 0, UINT32_MAX, &bits) ||
            !pgp_keygen_bits_allowed(crypto->key_alg, bits)) {
            VYK_LOG_FD(ffi->errs, "Invalid key length");
            return false;
        }
        set_crypto_bits(crypto, bits);
    }
    if (!take_member(obj, "hash", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        const char *name = json_object_get_string(val.obj);
        if (!str_to_hash_alg(name, &crypto->hash_alg)) {
            VYK_LOG_FD(ffi->errs, "Invalid hash: %s", name);
            return false;
        }
    }
    return true;
}

// The "protection" object; *wanted tells whether a cipher was named.
bool
parse_protection(vyk_ffi_t ffi, json_object *obj, pgp_key_protection_t *prot, bool *wanted)
{
    json_ref val;
    if (!take_member(obj, "cipher", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        if (!str_to_cipher(json_object_get_string(val.obj), &prot->symm_alg)) {
            VYK_LOG_FD(ffi->errs, "Invalid cipher: %s", json_object_get_string(val.obj));
            return false;
        }
        *wanted = true;
    }
    if (!take_member(obj, "mode", json_type_string, val.out(), ffi)) {
        return false;
    }
    // A mode, iteration count or hash is stored even when no cipher was given, but does not set
    // *wanted.
    if (val.obj && !str_to_cipher_mode(json_object_get_string(val.obj), &prot->cipher_mode)) {
        VYK_LOG_FD(ffi->errs, "Invalid cipher mode: %s", json_object_get_string(val.obj));
        return false;
    }
    if (!take_member(obj, "iterations", json_type_null, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        uint32_t iterations = 0;
        if (!json_uint_in(ffi, val.obj, "iterations", 0, UINT32_MAX, &iterations)) {
            return false;
        }
        prot->s2k.iterations = iterations;
    }
    if (!take_member(obj, "hash", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !str_to_hash_alg(json_object_get_string(val.obj), &prot->s2k.hash_alg)) {
        VYK_LOG_FD(ffi->errs, "Invalid hash: %s", json_object_get_string(val.obj));
        return false;
    }
    // The recognized members have been taken out by now, so anything left is a name this parser
    // does not know, such as a misspelled one. Refusing it keeps a typing error from silently
    // changing how the key is protected.
    if (json_object_object_length(obj)) {
        VYK_LOG_FD(ffi->errs, "Unexpected member in protection");
        return false;
    }
    return true;
}

// Appends the names of an array to a preference list through add.
template <typename T, typename P, typename A>
bool
parse_pref_array(vyk_ffi_t ffi, json_object *arr, P parse, A add)
{
    // T has to be named by the caller, since it cannot be deduced from the two callables. Names
    // are added in array order. A failure partway leaves the earlier ones in the list, to be
    // released with the preferences by json_keygen.
    if (!json_object_is_type(arr, json_type_array)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of preferences");
        return false;
    }
    size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; i++) {
        json_object *item = json_object_array_get_idx(arr, i);
        T            value{};
        // The type check guards the parser: a number in the array would otherwise be turned into
        // text by json_object_get_string and looked up as a name.
        if (!json_object_is_type(item, json_type_string) || !parse(json_object_get_string(item), &value)) {
            VYK_LOG_FD(ffi->errs, "Unknown name in preferences");
            return false;
        }
        if (!add(value)) {
            return false;
        }
    }
    return true;
}

// Fills the preference lists and the key server of a primary key's self-signature. The memory
// belongs to prefs even when parsing fails halfway, and is released by the destructor of
// json_keygen.
bool
parse_preferences(vyk_ffi_t ffi, json_object *obj, pgp_user_prefs_t *prefs)
{
    json_ref val;
    if (!take_member(obj, "hashes", json_type_array, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_pref_array<pgp_hash_alg_t>(ffi, val.obj, str_to_hash_alg, [&](pgp_hash_alg_t v) {
            return pgp_user_prefs_add_hash_alg(prefs, v);
        })) {
        return false;
    }
    if (!take_member(obj, "ciphers", json_type_array, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_pref_array<pgp_symm_alg_t>(ffi, val.obj, str_to_cipher, [&](pgp_symm_alg_t v) {
            return pgp_user_prefs_add_symm_alg(prefs, v);
        })) {
        return false;
    }
    if (!take_member(obj, "compression", json_type_array, val.out(), ffi)) {
        return false;
    }
    if (val.obj &&
        !parse_pref_array<pgp_compression_type_t>(ffi, val.obj, str_to_compression_alg, [&](pgp_compression_type_t v) {
            return pgp_user_prefs_add_z_alg(prefs, v);
        })) {
        return false;
    }
    if (!take_member(obj, "key server", json_type_string, val.out(), ffi)) {
        return false;
    }
    if (val.obj) {
        // Frees an earlier value before the copy; if strdup fails the field is null, so releasing
        // the preferences later does not free the old text twice. The copy is needed because the
        // JSON string goes away with val.
        free(prefs->key_server);
        if (!(prefs->key_server = strdup(json_object_get_string(val.obj)))) {
            return false;
        }
    }
    if (json_object_object_length(obj)) {
        VYK_LOG_FD(ffi->errs, "Unexpected member in preferences");
        return false;
    }
    return true;
}

// One "primary" (cert set) or "sub" (binding set) description.
bool
parse_key_desc(vyk_ffi_t                   ffi,
               json_object *               obj,
               vyk_keygen_crypto_params_t *crypto,
               vyk_selfsig_cert_info_t *   cert,
               vyk_selfsig_binding_info_t *binding,
               pgp_key_protection_t *      prot,
               bool *                      protect)
{
    // Exactly one of cert and binding is non-null, and cert decides between them: with it the user
    // ID and preferences are read too, while without it those two members stay in the object and
    // are refused as unexpected at the end.
    if (!json_object_is_type(obj, json_type_object)) {
        VYK_LOG_FD(ffi->errs, "key description must be an object");
        return false;
    }
    if (!parse_crypto(ffi, obj, crypto)) {
        return false;
    }
    json_ref val;
    if (cert) {
        if (!take_member(obj, "userid", json_type_string, val.out(), ffi)) {
            return false;
        }
        if (val.obj) {
            const char *uid = json_object_get_string(val.obj);
            size_t      len = strlen(uid);
            // Equality is refused as well, because the terminator needs a byte: a field of N bytes
            // takes at most N - 1 bytes of text, and the copy below moves len + 1.
            if (len >= sizeof(cert->userid)) {
                VYK_LOG_FD(ffi->errs, "userid too long");
                return false;
            }
            memcpy(cert->userid, uid, len + 1);
        }
    }
    // Taken without a type check because usage may be a string or an array; parse_usage tells them
    // apart.
    if (!take_member(obj, "usage", json_type_null, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_usage(ffi, val.obj, cert ? &cert->key_flags : &binding->key_flags)) {
        return false;
    }
    if (!take_member(obj, "expiration", json_type_null, val.out(), ffi)) {
        return false;
    }
    // The full 32-bit range is allowed, as the expiration is stored in a 32-bit field. The number
    // is written straight into the certification or the binding data.
    if (val.obj && !json_uint_in(ffi, val.obj, "expiration", 0, UINT32_MAX,
                                 cert ? &cert->key_expiration : &binding->key_expiration)) {
        return false;
    }
    if (cert) {
        if (!take_member(obj, "preferences", json_type_object, val.out(), ffi)) {
            return false;
        }
        if (val.obj && !parse_preferences(ffi, val.obj, &cert->prefs)) {
            return false;
        }
    }
    // The protection settings are only recorded here; the secret key is encrypted after
    // generation, in generate_json_keys.
    if (!take_member(obj, "protection", json_type_object, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_protection(ffi, val.obj, prot, protect)) {
        return false;
    }
    // The loop serves only to get at the name of one leftover member for the log, so it stops
    // after the first. The description is refused in any case.
    if (json_object_object_length(obj)) {
        json_object_object_foreach(obj, name, unused)
        {
            (void) unused;
            VYK_LOG_FD(ffi->errs, "Unexpected member in key description: %s", name);
            break;
        }
        return false;
    }
    return true;
}

// Adds an object such as "primary": { "grip": "..." } to the results. The same grip identifies the
// public and the secret half, so one entry covers both.
bool
add_grip_result(json_object *results, const char *name, const pgp_key_t *key)
{
    // Two hex digits for each byte plus the terminator: a grip of 20 bytes would need 41
    // characters.
    char hex[PGP_KEY_GRIP_SIZE * 2 + 1];
    if (!vyk_hex_encode(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE, hex, sizeof(hex), VYK_HEX_UPPERCASE)) {
        return false;
    }
    json_object *obj = json_object_new_object();
    if (!obj) {
        return false;
    }
    // json_object_object_add returns 0 on success, hence the negation. The new object is attached
    // before it is filled, so if adding the grip fails it is released together with the results.
    if (!json_object_object_add(results, name, obj) && obj_add_field_json(obj, "grip", json_object_new_string(hex))) {
        return true;
    }
    return false;
}

// The primary key named by the "primary" member of a lone "sub" description.
vyk_result_t
find_json_primary(vyk_ffi_t ffi, json_object *sub, pgp_key_t **pub, pgp_key_t **sec)
{
    json_object *primary = NULL;
    // Requiring exactly one identifier leaves no question of which of several should win, and
    // guarantees that the loop below runs once.
    if (!json_object_object_get_ex(sub, "primary", &primary) || !json_object_is_type(primary, json_type_object) ||
        (json_object_object_length(primary) != 1)) {
        VYK_LOG_FD(ffi->errs, "sub needs a primary object with one identifier");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_search_t locator = {};
    vyk_result_t     ret = VYK_ERROR_BAD_PARAMETERS;
    json_object_object_foreach(primary, name, val)
    {
        if (!json_object_is_type(val, json_type_string) || !identifier_type_from_str(name)) {
            VYK_LOG_FD(ffi->errs, "Invalid primary identifier");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        ret = str_to_locator(ffi, &locator, name, json_object_get_string(val));
    }
    // Has to wait until the loop is done, because name and val belong to the object being deleted.
    // It has to happen at all because parse_key_desc would refuse the member as unexpected.
    json_object_object_del(sub, "primary");
    if (ret) {
        return ret;
    }
    *pub = vyk_key_store_search(ffi->pubring, &locator, NULL);
    // Either ring may be the one where the identifier matches. The other half is then fetched by
    // grip rather than by a second search, so that both pointers belong to the same key.
    if (*pub) {
        *sec = vyk_key_store_get_key_by_grip(ffi->secring, pgp_key_get_grip(*pub));
    } else if ((*sec = vyk_key_store_search(ffi->secring, &locator, NULL))) {
        *pub = vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(*sec));
    }
    // Both halves are required even when one was found, since the subkey is generated with the
    // secret primary and linked to both.
    if (!*pub || !*sec) {
        VYK_LOG_FD(ffi->errs, "primary key not found");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return VYK_SUCCESS;
}

// The "primary" and "sub" members of the document (any case, each at most once); any other member
// or neither of them is refused.
vyk_result_t
json_key_members(vyk_ffi_t ffi, json_object *doc, json_object **jprimary, json_object **jsub)
{
    json_object_object_foreach(doc, name, val)
    {
        json_object **slot = NULL;
        if (!strcasecmp(name, "primary")) {
            slot = jprimary;
        } else if (!strcasecmp(name, "sub")) {
            slot = jsub;
        } else {
            VYK_LOG_FD(ffi->errs, "Unexpected key in JSON: %s", name);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // The JSON parser already merges members with identical names, but "sub" and "Sub" are
        // different names to it and reach this loop separately. The slots must be null on entry.
        if (*slot) {
            VYK_LOG_FD(ffi->errs, "Second %s description", name);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        *slot = val;
    }
    if (!*jprimary && !*jsub) {
        VYK_LOG_FD(ffi->errs, "no key description");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The pointers handed back are borrowed from doc, so the document has to outlive their use.
    return VYK_SUCCESS;
}

// What a JSON document asks for: a primary key, a subkey of a primary in the keyrings, or both.
struct json_keygen {
    json_object *             jprimary = NULL; // the descriptions in the document, or null
    // Presence of a description is also what selects the kind of generation later on.
    json_object *             jsub = NULL;
    vyk_keygen_primary_desc_t pdesc = {};
    vyk_keygen_subkey_desc_t  sdesc = {};
    pgp_key_protection_t      pprot = {};
    pgp_key_protection_t      sprot = {};
    // Set when the primary's protection names a cipher; generate_json_keys encrypts the secret
    // half only then. sprotect does the same for the subkey.
    bool                      pprotect = false;
    bool                      sprotect = false;
    // Both point into the context's keyrings and are not owned here. They stay null when the
    // document describes a primary itself.
    pgp_key_t *               primary_pub = NULL; // a lone subkey's primary
    pgp_key_t *               primary_sec = NULL;

    json_keygen() = default;
    // Covers the early returns of the parsers too. Copying is disabled because two copies would
    // release the same preference lists.
    ~json_keygen() { pgp_free_user_prefs(&pdesc.cert.prefs); }
    json_keygen(const json_keygen &) = delete;
    json_keygen &operator=(const json_keygen &) = delete;
};

// Reads the descriptions into gen; a lone subkey's primary is looked up first.
vyk_result_t
parse_json_keygen(vyk_ffi_t ffi, json_keygen *gen)
{
    // When both keys are described, the subkey belongs to the primary being generated, so nothing
    // is looked up. A "primary" member inside the sub description is then not consumed and makes
    // parse_key_desc refuse it.
    if (gen->jsub && !gen->jprimary) {
        if (!ffi->pubring) {
            return VYK_ERROR_NULL_POINTER;
        }
        // parse_key_desc makes the same check, but find_json_primary reads the description before
        // that.
        if (!json_object_is_type(gen->jsub, json_type_object)) {
            VYK_LOG_FD(ffi->errs, "key description must be an object");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        vyk_result_t ret = find_json_primary(ffi, gen->jsub, &gen->primary_pub, &gen->primary_sec);
        if (ret) {
            return ret;
        }
    }
    if (gen->jprimary &&
        !parse_key_desc(ffi, gen->jprimary, &gen->pdesc.crypto, &gen->pdesc.cert, NULL, &gen->pprot, &gen->pprotect)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (gen->jsub &&
        !parse_key_desc(ffi, gen->jsub, &gen->sdesc.crypto, NULL, &gen->sdesc.binding, &gen->sprot, &gen->sprotect)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Set on both descriptions whichever were given. The generator belongs to the context and is
    // shared, not copied.
    gen->pdesc.crypto.rng = &ffi->rng;
    gen->sdesc.crypto.rng = &ffi->rng;
    return VYK_SUCCESS;
}

// Generates and protects the described keys, then stores them all or none; *results (when
// results is given) names their grips.
vyk_result_t
generate_json_keys(vyk_ffi_t ffi, json_keygen *gen, char **results)
{
    // With neither description set the last branch below would be taken, so callers must have gone
    // through json_key_members, which guarantees at least one.
    bool                   jprimary = gen->jprimary != NULL;
    bool                   jsub = gen->jsub != NULL;
    pgp_key_store_format_t secformat = ffi->secring->format;

    // Holders for the new keys, filled through their key members, so that an early return does not
    // leave them to be cleaned up by hand.
    key_object psec, ppub, ssec, spub;
    if (jprimary && jsub) {
        if (!pgp_generate_keypair(
              &ffi->rng, &gen->pdesc, &gen->sdesc, true, &psec.key, &ppub.key, &ssec.key, &spub.key, secformat)) {
            return VYK_ERROR_GENERIC;
        }
    } else if (jprimary) {
        if (!pgp_generate_primary_key(&gen->pdesc, true, &psec.key, &ppub.key, secformat)) {
            return VYK_ERROR_GENERIC;
        }
    } else if (!pgp_generate_subkey(&gen->sdesc, true, gen->primary_sec, gen->primary_pub, &ssec.key, &spub.key,
                                    &ffi->pass_provider, secformat)) {
        return VYK_ERROR_GENERIC;
    }
    // A copy of the grip, so that the guard below does not depend on spub, whose key is handed to
    // the keyring before the guard runs.
    uint8_t sub_grip[PGP_KEY_GRIP_SIZE] = {};
    if (jsub) {
        memcpy(sub_grip, pgp_key_get_grip(&spub.key), PGP_KEY_GRIP_SIZE);
    }
    // a lone subkey is already listed by its primary: taken back unless it gets stored
    struct unlink_guard {
        pgp_key_t *pub, *sec;
        const uint8_t *grip;
        bool           keep;
        // Runs on each way out of the function. Until keep is set, it removes the new subkey's
        // grip from the lists of both primary halves, which would otherwise name a subkey that no
        // keyring holds.
        ~unlink_guard()
        {
            if (!keep) {
                unlink_subkey(pub, grip);
                unlink_subkey(sec, grip);
            }
        }
    } unlink{gen->primary_pub, gen->primary_sec, sub_grip, false};

    json_ref res;
    if (results) {
        res.obj = json_object_new_object();
        // The grips are collected while the keys are still in the local holders, before they are
        // added to the keyrings.
        if (!res.obj || (jprimary && !add_grip_result(res.obj, "primary", &ppub.key)) ||
            (jsub && !add_grip_result(res.obj, "sub", &spub.key))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    // the secret halves are protected before anything reaches the keyrings
    if (jprimary && gen->pprotect && !protect_generated(&psec.key, &gen->pprot, &ffi->pass_provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (jsub && gen->sprotect && !protect_generated(&ssec.key, &gen->sprot, &ffi->pass_provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Tracks what is added to the keyrings. Unless committed is set at the end, the additions do
    // not stand, which covers the case where the public half went in but the secret one did not.
    keyring_additions added;
    // The primary is added before its subkey, and the public half of each before the secret one.
    if (jprimary && (!added.add(ffi->pubring, &ppub.key) || !added.add(ffi->secring, &psec.key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (jsub && (!added.add(ffi->pubring, &spub.key) || !added.add(ffi->secring, &ssec.key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (res.obj) {
        const char *text = json_object_to_json_string_ext(res.obj, JSON_C_TO_STRING_PRETTY);
        // Copying the text is the last step that can fail, so it comes before the commit: the
        // caller never receives an error while the keys stay in the rings. If strdup fails,
        // *results is null.
        if (!text || !(*results = strdup(text))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    // From here nothing can fail, so both guards are released together: the keys remain in the
    // rings and the primary keeps its link to the subkey.
    added.committed = true;
    unlink.keep = true;
    return VYK_SUCCESS;
}

vyk_result_t
generate_key_json(vyk_ffi_t ffi, const char *json, char **results)
{
    // Receives the parser's reason for the log. The text null also parses to a null pointer and so
    // ends in the same branch as malformed input.
    json_tokener_error error = json_tokener_success;
    json_ref           doc(json_tokener_parse_verbose(json, &error));
    if (!doc.obj) {
        VYK_LOG_FD(ffi->errs, "Invalid JSON: %s", json_tokener_error_desc(error));
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!json_object_is_type(doc.obj, json_type_object)) {
        VYK_LOG_FD(ffi->errs, "Invalid JSON: not an object");
        return VYK_ERROR_BAD_FORMAT;
    }
    // Declared after doc and therefore destroyed first, which keeps the borrowed description
    // pointers valid for its whole life.
    json_keygen  gen;
    vyk_result_t ret = json_key_members(ffi, doc.obj, &gen.jprimary, &gen.jsub);
    if (!ret) {
        ret = parse_json_keygen(ffi, &gen);
    }
    return ret ? ret : generate_json_keys(ffi, &gen, results);
}

} // namespace

vyk_result_t
vyk_generate_key_json(vyk_ffi_t ffi, const char *json, char **results)
try {
    // The secret ring is checked here because generate_json_keys reads its format without a
    // further test.
    if (!ffi || !ffi->secring || !json) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Cleared before any parsing, so the caller finds null after a failure. results itself may be
    // null when the grips are not wanted.
    if (results) {
        *results = NULL;
    }
    // why generation failed (a refused key, a broken random generator) goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    return generate_key_json(ffi, json, results);
}
FFI_GUARD

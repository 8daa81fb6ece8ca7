// Exported key generation: the operation object and its setters, the convenience generators and
// the JSON description. Generated keys enter the keyrings only as a whole.
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <errno.h>
#include <strings.h>
#include <vector>
#include <utility>
#include <json-c/json.h>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-key-export.h"
#include "ffi/ffi-generate.h"
#include "keystore/key-store.h"
#include "crypto/ec.h"
#include "crypto/dsa.h"
#include "base/names.h"
#include "crypto/ec-curves.h"
#include "base/utils.h"

namespace {

void
wipe_password(char **password)
{
    if (*password) {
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
    default:
        crypto->rsa.modulus_bit_len = bits;
        break;
    }
}

// Key objects added to the keyrings by one generation; unless committed, they are taken out and
// freed again when the scope ends, so that a failure leaves the keyrings as they were.
struct keyring_additions {
    std::vector<std::pair<vyk_key_store_t *, pgp_key_t *>> added;
    bool                                                  committed = false;

    keyring_additions() = default;
    keyring_additions(const keyring_additions &) = delete;
    keyring_additions &operator=(const keyring_additions &) = delete;
    ~keyring_additions()
    {
        if (committed) {
            return;
        }
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
            ffi_remove_key_object(it->first, it->second);
        }
    }
    // Moves key into store; null (key still the caller's) on failure.
    pgp_key_t *
    add(vyk_key_store_t *store, pgp_key_t *key)
    {
        added.reserve(added.size() + 1);
        pgp_key_t *stored = vyk_key_store_add_key(store, key);
        if (stored) {
            added.emplace_back(store, stored);
        }
        return stored;
    }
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
void
unlink_subkey(pgp_key_t *primary, const uint8_t *grip)
{
    if (!primary) {
        return;
    }
    for (list_item *li = list_front(primary->subkey_grips); li; li = list_next(li)) {
        if (!memcmp(li, grip, PGP_KEY_GRIP_SIZE)) {
            list_remove(li);
            return;
        }
    }
}

// Protects a freshly generated secret key with a password from provider.
bool
protect_generated(pgp_key_t *key, const pgp_key_protection_t *prot, const pgp_password_provider_t *provider)
{
    return vyk_key_add_protection(key, key->format, prot, provider);
}

/* ---------------------------------------------------------------------------
 * JSON description
 * ------------------------------------------------------------------------- */

// Key flags of the usage member: a string sets them, an array ORs its members (each new).
bool
parse_usage(vyk_ffi_t ffi, json_object *val, uint8_t *flags)
{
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
        if (!json_object_is_type(item, json_type_string) ||
            !str_to_key_flag(json_object_get_string(item), &flag)) {
            VYK_LOG_FD(ffi->errs, "Unknown key usage in array");
            return false;
        }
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
    if (!json_object_is_type(val, json_type_int)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of %s", name);
        return false;
    }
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
    if ((type != json_type_null) && !json_object_is_type(v, type)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of %s", name);
        return false;
    }
    *val = json_object_get(v);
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
    json_object **
    out()
    {
        json_object_put(obj);
        obj = NULL;
        return &obj;
    }
};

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
        if (!alg_takes_bits(crypto->key_alg)) {
            VYK_LOG_FD(ffi->errs, "length is not allowed for this algorithm");
            return false;
        }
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
    if (!json_object_is_type(arr, json_type_array)) {
        VYK_LOG_FD(ffi->errs, "Wrong JSON type of preferences");
        return false;
    }
    size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; i++) {
        json_object *item = json_object_array_get_idx(arr, i);
        T            value{};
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
            if (len >= sizeof(cert->userid)) {
                VYK_LOG_FD(ffi->errs, "userid too long");
                return false;
            }
            memcpy(cert->userid, uid, len + 1);
        }
    }
    if (!take_member(obj, "usage", json_type_null, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_usage(ffi, val.obj, cert ? &cert->key_flags : &binding->key_flags)) {
        return false;
    }
    if (!take_member(obj, "expiration", json_type_null, val.out(), ffi)) {
        return false;
    }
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
    if (!take_member(obj, "protection", json_type_object, val.out(), ffi)) {
        return false;
    }
    if (val.obj && !parse_protection(ffi, val.obj, prot, protect)) {
        return false;
    }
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

bool
add_grip_result(json_object *results, const char *name, const pgp_key_t *key)
{
    char hex[PGP_KEY_GRIP_SIZE * 2 + 1];
    if (!vyk_hex_encode(pgp_key_get_grip(key), PGP_KEY_GRIP_SIZE, hex, sizeof(hex), VYK_HEX_UPPERCASE)) {
        return false;
    }
    json_object *obj = json_object_new_object();
    if (!obj) {
        return false;
    }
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
    json_object_object_del(sub, "primary");
    if (ret) {
        return ret;
    }
    *pub = vyk_key_store_search(ffi->pubring, &locator, NULL);
    if (*pub) {
        *sec = vyk_key_store_get_key_by_grip(ffi->secring, pgp_key_get_grip(*pub));
    } else if ((*sec = vyk_key_store_search(ffi->secring, &locator, NULL))) {
        *pub = vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(*sec));
    }
    if (!*pub || !*sec) {
        VYK_LOG_FD(ffi->errs, "primary key not found");
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return VYK_SUCCESS;
}

vyk_result_t
generate_key_json(vyk_ffi_t ffi, const char *json, char **results)
{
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
    json_object *jprimary = NULL;
    json_object *jsub = NULL;
    json_object_object_foreach(doc.obj, name, val)
    {
        json_object **slot = NULL;
        if (!strcasecmp(name, "primary")) {
            slot = &jprimary;
        } else if (!strcasecmp(name, "sub")) {
            slot = &jsub;
        } else {
            VYK_LOG_FD(ffi->errs, "Unexpected key in JSON: %s", name);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (*slot) {
            VYK_LOG_FD(ffi->errs, "Second %s description", name);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        *slot = val;
    }
    if (!jprimary && !jsub) {
        VYK_LOG_FD(ffi->errs, "no key description");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    vyk_keygen_primary_desc_t pdesc = {};
    vyk_keygen_subkey_desc_t  sdesc = {};
    pgp_key_protection_t      pprot = {};
    pgp_key_protection_t      sprot = {};
    bool                      pprotect = false;
    bool                      sprotect = false;
    pgp_key_t *               primary_pub = NULL;
    pgp_key_t *               primary_sec = NULL;
    struct prefs_guard {
        pgp_user_prefs_t *p;
        ~prefs_guard() { pgp_free_user_prefs(p); }
    } guard{&pdesc.cert.prefs};

    if (jsub && !jprimary) {
        if (!ffi->pubring) {
            return VYK_ERROR_NULL_POINTER;
        }
        if (!json_object_is_type(jsub, json_type_object)) {
            VYK_LOG_FD(ffi->errs, "key description must be an object");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        vyk_result_t ret = find_json_primary(ffi, jsub, &primary_pub, &primary_sec);
        if (ret) {
            return ret;
        }
    }
    if (jprimary && !parse_key_desc(ffi, jprimary, &pdesc.crypto, &pdesc.cert, NULL, &pprot, &pprotect)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (jsub && !parse_key_desc(ffi, jsub, &sdesc.crypto, NULL, &sdesc.binding, &sprot, &sprotect)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pdesc.crypto.rng = &ffi->rng;
    sdesc.crypto.rng = &ffi->rng;
    pgp_key_store_format_t secformat = ffi->secring->format;

    key_object psec, ppub, ssec, spub;
    if (jprimary && jsub) {
        if (!pgp_generate_keypair(&ffi->rng, &pdesc, &sdesc, true, &psec.key, &ppub.key, &ssec.key, &spub.key, secformat)) {
            return VYK_ERROR_GENERIC;
        }
    } else if (jprimary) {
        if (!pgp_generate_primary_key(&pdesc, true, &psec.key, &ppub.key, secformat)) {
            return VYK_ERROR_GENERIC;
        }
    } else if (!pgp_generate_subkey(&sdesc, true, primary_sec, primary_pub, &ssec.key, &spub.key, &ffi->pass_provider, secformat)) {
        return VYK_ERROR_GENERIC;
    }
    uint8_t sub_grip[PGP_KEY_GRIP_SIZE] = {};
    if (jsub) {
        memcpy(sub_grip, pgp_key_get_grip(&spub.key), PGP_KEY_GRIP_SIZE);
    }
    // a lone subkey is already listed by its primary: taken back unless it gets stored
    struct unlink_guard {
        pgp_key_t *pub, *sec;
        const uint8_t *grip;
        bool           keep;
        ~unlink_guard()
        {
            if (!keep) {
                unlink_subkey(pub, grip);
                unlink_subkey(sec, grip);
            }
        }
    } unlink{primary_pub, primary_sec, sub_grip, false};

    json_ref res;
    if (results) {
        res.obj = json_object_new_object();
        if (!res.obj || (jprimary && !add_grip_result(res.obj, "primary", &ppub.key)) ||
            (jsub && !add_grip_result(res.obj, "sub", &spub.key))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    // the secret halves are protected before anything reaches the keyrings
    if (jprimary && pprotect && !protect_generated(&psec.key, &pprot, &ffi->pass_provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (jsub && sprotect && !protect_generated(&ssec.key, &sprot, &ffi->pass_provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    keyring_additions added;
    if (jprimary && (!added.add(ffi->pubring, &ppub.key) || !added.add(ffi->secring, &psec.key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (jsub && (!added.add(ffi->pubring, &spub.key) || !added.add(ffi->secring, &ssec.key))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (res.obj) {
        const char *text = json_object_to_json_string_ext(res.obj, JSON_C_TO_STRING_PRETTY);
        if (!text || !(*results = strdup(text))) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    added.committed = true;
    unlink.keep = true;
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_generate_key_json(vyk_ffi_t ffi, const char *json, char **results)
try {
    if (!ffi || !ffi->secring || !json) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (results) {
        *results = NULL;
    }
    // why generation failed (a refused key, a broken random generator) goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    return generate_key_json(ffi, json, results);
}
FFI_GUARD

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
    if (!ffi->pubring || !ffi->secring || !str_to_pubkey_alg(alg, &key_alg) ||
        !(pgp_pk_alg_capabilities(key_alg) & PGP_KF_SIGN)) {
        VYK_LOG_FD(ffi ? ffi->errs : stderr, "Invalid algorithm for a primary key: %s", alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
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
    memcpy(obj->primary_grip, pgp_key_get_grip(sec), PGP_KEY_GRIP_SIZE);
    *op = obj;
    return VYK_SUCCESS;
}
FFI_GUARD

namespace {

// Sets an option of the operation from its name: a null operation or name is
// VYK_ERROR_NULL_POINTER; a name parse does not know is logged as "Invalid <what>: <name>" and
// VYK_ERROR_BAD_PARAMETERS. field gives the option's place in the operation.
template <typename T, typename F>
vyk_result_t
set_named(vyk_op_generate_t op, const char *name, bool (*parse)(const char *, T *), F field, const char *what)
{
    if (!op || !name) {
        return VYK_ERROR_NULL_POINTER;
    }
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
    pgp_curve_t value = PGP_CURVE_UNKNOWN;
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
    char *copy = strdup(password);
    if (!copy) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    wipe_password(&op->password);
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
    op->request_password = request;
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_op_generate_set_protection_cipher(vyk_op_generate_t op, const char *cipher)
try {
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
    if (!str_to_key_flag(usage, &flag)) {
        VYK_LOG_FD(op->ffi->errs, "Unknown key usage: %s", usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint8_t caps = op->primary ? pgp_pk_alg_capabilities(op->crypto.key_alg) :
                                 pgp_pk_alg_subkey_capabilities(op->crypto.key_alg);
    if (!(caps & flag)) {
        VYK_LOG_FD(op->ffi->errs, "usage not permitted for pk algorithm: %s", usage);
        return VYK_ERROR_NOT_SUPPORTED;
    }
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
    if (!op->primary || (len >= sizeof(op->cert.userid))) {
        VYK_LOG_FD(op->ffi->errs, "invalid userid");
        return VYK_ERROR_BAD_PARAMETERS;
    }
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
    return fn(&op->cert.prefs) ? VYK_SUCCESS : VYK_ERROR_BAD_STATE;
}

// Empties one preference list of the primary key.
vyk_result_t
clear_pref(vyk_op_generate_t op, bool (*set)(pgp_user_prefs_t *, const uint8_t *, size_t))
{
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
    if (keyserver && !(copy = strdup(keyserver))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    free(op->cert.prefs.key_server);
    op->cert.prefs.key_server = copy;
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
    op->gen_pub = NULL;
    op->gen_sec = NULL;
    if (op->primary) {
        vyk_keygen_primary_desc_t desc = {};
        desc.crypto = op->crypto;
        desc.cert = op->cert;
        // the lists move into the description, which generation consumes
        memset(&op->cert.prefs, 0, sizeof(op->cert.prefs));
        if (!pgp_generate_primary_key(&desc, true, &sec.key, &pub.key, secformat)) {
            return VYK_ERROR_KEY_GENERATION;
        }
    } else {
        op->primary_pub = vyk_key_store_get_key_by_grip(ffi->pubring, op->primary_grip);
        op->primary_sec = vyk_key_store_get_key_by_grip(ffi->secring, op->primary_grip);
        if (!op->primary_pub || !op->primary_sec) {
            VYK_LOG_FD(ffi->errs, "primary key is not in the keyrings any more");
            return VYK_ERROR_KEY_NOT_FOUND;
        }
        vyk_keygen_subkey_desc_t desc = {};
        desc.crypto = op->crypto;
        desc.binding = op->binding;
        if (!pgp_generate_subkey(&desc, true, op->primary_sec, op->primary_pub, &sec.key, &pub.key,
                                 &ffi->pass_provider, secformat)) {
            return VYK_ERROR_KEY_GENERATION;
        }
    }
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    memcpy(grip, pgp_key_get_grip(&pub.key), PGP_KEY_GRIP_SIZE);
    bool stored = false;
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
    const pgp_password_provider_t *provider =
      op->password ? &fixed : (op->request_password ? &ffi->pass_provider : NULL);
    if (provider && !protect_generated(&sec.key, &op->protection, provider)) {
        VYK_LOG_FD(ffi->errs, "failed to encrypt the key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    keyring_additions added;
    pgp_key_t *       gen_pub = added.add(ffi->pubring, &pub.key);
    pgp_key_t *       gen_sec = gen_pub ? added.add(ffi->secring, &sec.key) : NULL;
    if (!gen_sec) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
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
    if (!op->gen_pub || !op->gen_sec) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_t *pub = vyk_key_store_get_key_by_grip(op->ffi->pubring, op->gen_grip);
    pgp_key_t *sec = vyk_key_store_get_key_by_grip(op->ffi->secring, op->gen_grip);
    if (!pub && !sec) {
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    return ffi_key_handle_new(op->ffi, pub, sec, NULL, handle);
}
FFI_GUARD

vyk_result_t
vyk_op_generate_destroy(vyk_op_generate_t op)
try {
    if (op) {
        pgp_free_user_prefs(&op->cert.prefs);
        wipe_password(&op->password);
        free(op);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Convenience generators
 * ------------------------------------------------------------------------- */

namespace {

struct op_holder {
    vyk_op_generate_t op = NULL;
    op_holder() = default;
    ~op_holder() { vyk_op_generate_destroy(op); }
    op_holder(const op_holder &) = delete;
    op_holder &operator=(const op_holder &) = delete;
};

struct handle_holder {
    vyk_key_handle_t h = NULL;
    handle_holder() = default;
    ~handle_holder() { vyk_key_handle_destroy(h); }
    handle_holder(const handle_holder &) = delete;
    handle_holder &operator=(const handle_holder &) = delete;
};

vyk_result_t
generate_key_ex(vyk_ffi_t        ffi,
                const char *     key_alg,
                const char *     sub_alg,
                uint32_t         key_bits,
                uint32_t         sub_bits,
                const char *     key_curve,
                const char *     sub_curve,
                const char *     userid,
                const char *     password,
                vyk_key_handle_t *key)
{
    op_holder     pop, sop;
    handle_holder primary, subkey;
    vyk_result_t  ret = vyk_op_generate_create(&pop.op, ffi, key_alg);
    if (!ret && key_bits) {
        ret = vyk_op_generate_set_bits(pop.op, key_bits);
    }
    if (!ret && key_curve) {
        ret = vyk_op_generate_set_curve(pop.op, key_curve);
    }
    if (!ret) {
        ret = vyk_op_generate_set_userid(pop.op, userid);
    }
    if (!ret) {
        ret = vyk_op_generate_add_usage(pop.op, "sign");
    }
    if (!ret) {
        ret = vyk_op_generate_add_usage(pop.op, "certify");
    }
    if (!ret) {
        ret = vyk_op_generate_execute(pop.op);
    }
    if (!ret) {
        ret = vyk_op_generate_get_key(pop.op, &primary.h);
    }
    if (!ret && sub_alg) {
        ret = vyk_op_generate_subkey_create(&sop.op, ffi, primary.h, sub_alg);
        if (!ret && sub_bits) {
            ret = vyk_op_generate_set_bits(sop.op, sub_bits);
        }
        if (!ret && sub_curve) {
            ret = vyk_op_generate_set_curve(sop.op, sub_curve);
        }
        if (!ret && password) {
            ret = vyk_op_generate_set_protection_password(sop.op, password);
        }
        if (!ret) {
            ret = vyk_op_generate_add_usage(sop.op, "encrypt");
        }
        if (!ret) {
            ret = vyk_op_generate_execute(sop.op);
        }
        if (!ret) {
            ret = vyk_op_generate_get_key(sop.op, &subkey.h);
        }
    }
    if (!ret && password) {
        ret = vyk_key_protect(primary.h, password, NULL, NULL, NULL, 0);
    }
    if (ret) {
        if (subkey.h) {
            vyk_key_remove(subkey.h, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        }
        if (primary.h) {
            vyk_key_remove(primary.h, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        }
        return ret;
    }
    if (key) {
        *key = primary.h;
        primary.h = NULL;
    }
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_generate_key_ex(vyk_ffi_t        ffi,
                    const char *     key_alg,
                    const char *     sub_alg,
                    uint32_t         key_bits,
                    uint32_t         sub_bits,
                    const char *     key_curve,
                    const char *     sub_curve,
                    const char *     userid,
                    const char *     password,
                    vyk_key_handle_t *key)
try {
    if (key) {
        *key = NULL;
    }
    if (!ffi || !key_alg || !userid) {
        return VYK_ERROR_NULL_POINTER;
    }
    return generate_key_ex(ffi, key_alg, sub_alg, key_bits, sub_bits, key_curve, sub_curve, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_rsa(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "RSA", subbits ? "RSA" : NULL, bits, subbits, NULL, NULL, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_dsa_eg(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "DSA", subbits ? "ELGAMAL" : NULL, bits, subbits, NULL, NULL, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_ec(vyk_ffi_t ffi, const char *curve, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    if (!curve) {
        return VYK_ERROR_NULL_POINTER;
    }
    return vyk_generate_key_ex(ffi, "ECDSA", "ECDH", 0, 0, curve, curve, userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_25519(vyk_ffi_t ffi, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "EDDSA", "ECDH", 0, 0, NULL, "Curve25519", userid, password, key);
}
FFI_GUARD

vyk_result_t
vyk_generate_key_sm2(vyk_ffi_t ffi, const char *userid, const char *password, vyk_key_handle_t *key)
try {
    return vyk_generate_key_ex(ffi, "SM2", "SM2", 0, 0, NULL, NULL, userid, password, key);
}
FFI_GUARD

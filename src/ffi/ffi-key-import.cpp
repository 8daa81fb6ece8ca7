// Exported import of keys and signatures: what was read is merged into the keyrings, key by key
// and signature by signature, with a JSON report of what became of each.
#include <stdlib.h>
#include <string.h>
#include <json-c/json.h>
#include <algorithm>
#include <vector>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-key-load.h"
#include "keystore/key-store.h"
#include "key/key-signatures.h"
#include "key/transferable-key.h"
#include "base/utils.h"

static const char *
key_status_str(pgp_key_import_status_t status)
{
    switch (status) {
    case PGP_KEY_IMPORT_STATUS_UNCHANGED:
        return "unchanged";
    case PGP_KEY_IMPORT_STATUS_UPDATED:
        return "updated";
    case PGP_KEY_IMPORT_STATUS_NEW:
        return "new";
    default:
        return "none";
    }
}

static const char *
sig_status_str(pgp_sig_import_status_t status)
{
    switch (status) {
    case PGP_SIG_IMPORT_STATUS_UNKNOWN_KEY:
        return "unknown key";
    case PGP_SIG_IMPORT_STATUS_UNCHANGED:
        return "unchanged";
    case PGP_SIG_IMPORT_STATUS_NEW:
        return "new";
    default:
        return "none";
    }
}

struct json_holder {
    json_object *obj;
    explicit json_holder(json_object *o) : obj(o) {}
    json_holder(const json_holder &) = delete;
    json_holder &operator=(const json_holder &) = delete;
    ~json_holder() { json_object_put(obj); }
};

static bool
add_str(json_object *obj, const char *name, const char *value)
{
    return obj_add_field_json(obj, name, json_object_new_string(value));
}

static bool
add_fp_hex(json_object *obj, const char *name, const pgp_fingerprint_t *fp)
{
    return obj_add_hex_json(obj, name, fp->fingerprint, fp->length);
}

// The results document as a new text for the caller.
static vyk_result_t
hand_out_json(vyk_ffi_t ffi, json_object *doc, char **results)
{
    const char *text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    if (!text) {
        VYK_LOG_FD(ffi->errs, "failed to write the results");
        return VYK_ERROR_GENERIC;
    }
    *results = strdup(text);
    return *results ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

// Adds one key's entry to the "keys" array.
static vyk_result_t
add_key_entry(json_object *arr, const pgp_key_t *key, pgp_key_import_status_t pub, pgp_key_import_status_t sec)
{
    json_object *entry = json_object_new_object();
    if (!entry) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (!add_str(entry, "public", key_status_str(pub)) || !add_str(entry, "secret", key_status_str(sec)) ||
        !add_fp_hex(entry, "fingerprint", pgp_key_get_fp(key)) || !array_add_element_json(arr, entry)) {
        json_object_put(entry);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// Entry of a key that was not imported: both keyrings' status is "skipped" (the secret one only
// when secret keys were asked for and the key is one), with the reason; fp may be null when
// the key's bytes do not tell it.
static vyk_result_t
add_skipped_entry(json_object *arr, const pgp_fingerprint_t *fp, bool secret, uint32_t flags, const char *reason)
{
    json_object *entry = json_object_new_object();
    if (!entry) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    bool secret_asked = secret && (flags & VYK_KEYS_SECRET);
    if (!add_str(entry, "public", "skipped") || !add_str(entry, "secret", secret_asked ? "skipped" : "none") ||
        (fp && !add_fp_hex(entry, "fingerprint", fp)) || !add_str(entry, "reason", reason) ||
        !array_add_element_json(arr, entry)) {
        json_object_put(entry);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// Imports one key of the temporary store into the keyrings, handing its contents over rather
// than copying them: the temporary store keeps a shell that still names it. Key material that
// fails its check gives VYK_ERROR_BAD_PARAMETERS with *invalid set and nothing imported.
static vyk_result_t
import_one_key(vyk_ffi_t ffi, pgp_key_t *key, uint32_t flags, pgp_key_import_status_t *pub_status, pgp_key_import_status_t *sec_status, bool *invalid)
{
    *pub_status = *sec_status = PGP_KEY_IMPORT_STATUS_UNKNOWN;
    *invalid = false;
    if (clashes_with_keyrings(ffi, key)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Public numbers the public keyring already holds under this grip were checked when they
    // came in (the grip is a hash of them); plain secret numbers are checked every time.
    const pgp_key_material_t *material = pgp_key_get_material(key);
    const pgp_key_t *         known = vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(key));
    bool                      checked = known && !material->secret &&
                   key_material_equal(material, pgp_key_get_material(known));
    if (!checked && validate_pgp_key_material(material, &ffi->rng)) {
        VYK_LOG_FD(ffi->errs, "attempt to import key with invalid material");
        *invalid = true;
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // a public key goes over whole; a secret one leaves a copy of its public form
    bool to_secring = (flags & VYK_KEYS_SECRET) && pgp_key_is_secret(key);
    if (!(pgp_key_is_public(key) ? vyk_key_store_import_moved_key(ffi->pubring, key, pub_status) :
                                   vyk_key_store_import_key(ffi->pubring, key, true, pub_status))) {
        VYK_LOG_FD(ffi->errs, "failed to import key to the public keyring");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!to_secring) {
        return VYK_SUCCESS;
    }
    if (!vyk_key_store_import_moved_key(ffi->secring, key, sec_status)) {
        VYK_LOG_FD(ffi->errs, "failed to import key to the secret keyring");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // the secret key gains every signature and user ID the public keyring holds for it
    pgp_key_t *pub = vyk_key_store_get_key_by_grip(ffi->pubring, pgp_key_get_grip(key));
    if (!pub || !vyk_key_store_import_key(ffi->secring, pub, true, NULL)) {
        VYK_LOG_FD(ffi->errs, "failed to merge the public key into the secret keyring");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

// Why bytes the key reader kept aside were not taken as a key: what their first packet tells
// (fingerprint, secret or not) goes into the entry.
static vyk_result_t
add_unread_entry(vyk_ffi_t ffi, json_object *arr, const std::vector<uint8_t> &raw, uint32_t flags)
{
    pgp_fingerprint_t fp = {};
    bool              have_fp = false, secret = false;
    const char *      reason = "cannot be read";
    pgp_source_t      src = {};
    if (!raw.empty() && !init_mem_src(&src, raw.data(), raw.size(), false)) {
        pgp_transferable_key_t tkey = {};
        if (!process_pgp_key(&src, &tkey)) {
            secret = is_secret_key_pkt(tkey.key.tag);
            have_fp = !pgp_fingerprint(&fp, &tkey.key);
            reason = "the key is inconsistent";
            for (list_item *li = list_front(tkey.subkeys); li; li = list_next(li)) {
                const pgp_transferable_subkey_t *sub = (const pgp_transferable_subkey_t *) li;
                if (key_material_equal(&sub->subkey.material, &tkey.key.material)) {
                    reason = "a subkey has the primary key's own material";
                }
            }
            transferable_key_destroy(&tkey);
        } else {
            // at least the key packet ahead may be readable
            src_close(&src);
            init_mem_src(&src, raw.data(), raw.size(), false);
            pgp_key_pkt_t pkt = {};
            if (is_key_pkt(stream_pkt_type(&src)) && !stream_parse_key(&src, &pkt)) {
                secret = is_secret_key_pkt(pkt.tag);
                have_fp = !pgp_fingerprint(&fp, &pkt);
            }
            free_key_pkt(&pkt);
        }
        src_close(&src);
    }
    VYK_LOG_FD(ffi->errs, "skipping %zu bytes of key data: %s", raw.size(), reason);
    return add_skipped_entry(arr, have_fp ? &fp : NULL, secret, flags, reason);
}

vyk_result_t
vyk_import_keys(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags, char **results)
try {
    if (!ffi || !input) {
        return VYK_ERROR_NULL_POINTER;
    }
    // what the keyring readers and writers find on the way goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    if (results) {
        *results = NULL;
    }
    vyk_result_t ret = check_key_flags(ffi, flags, "bad flags: need to specify public and/or secret keys");
    if (ret) {
        return ret;
    }
    tmp_store tmp;
    tmp.store = vyk_key_store_new(PGP_KEY_STORE_GPG, "");
    if (!tmp.store) {
        VYK_LOG_FD(ffi->errs, "Failed to create key store.");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    tmp.store->accept_weak_hashes = ffi->pubring->accept_weak_hashes;
    if ((ret = load_keys_from_input(ffi, input, tmp.store))) {
        VYK_LOG_FD(ffi->errs, "failed to read the keys to import");
        return ret;
    }
    json_holder doc(json_object_new_object());
    json_object *keys = json_object_new_array();
    if (!doc.obj || !obj_add_field_json(doc.obj, "keys", keys)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // Every key read gets an entry. A key that cannot be imported is skipped with its reason and
    // the import goes on; when nothing at all was imported, the first such reason is the result.
    size_t                         imported = 0;
    vyk_result_t                   skip_ret = VYK_SUCCESS;
    std::vector<const pgp_key_t *> skipped_primaries;
    size_t                         count = vyk_key_store_get_key_count(tmp.store);
    for (size_t i = 0; i < count; i++) {
        pgp_key_t *      key = vyk_key_store_get_key(tmp.store, i);
        const char *     reason = NULL;
        vyk_result_t     why = VYK_SUCCESS;
        bool             invalid = false;
        const pgp_key_t *primary =
          pgp_key_is_subkey(key) ? vyk_key_store_get_primary_key(tmp.store, key) : NULL;
        pgp_key_import_status_t pub_status = PGP_KEY_IMPORT_STATUS_UNKNOWN;
        pgp_key_import_status_t sec_status = PGP_KEY_IMPORT_STATUS_UNKNOWN;
        if (pgp_key_is_public(key) && !(flags & VYK_KEYS_PUBLIC)) {
            reason = "a public key, and only secret keys were asked for";
        } else if (primary && (std::find(skipped_primaries.begin(), skipped_primaries.end(), primary) !=
                               skipped_primaries.end())) {
            reason = "its primary key was skipped";
        } else if ((why = import_one_key(ffi, key, flags, &pub_status, &sec_status, &invalid))) {
            if (!invalid) {
                return why;
            }
            reason = "invalid key material";
        }
        if (reason) {
            if (why) {
                VYK_LOG_FD(ffi->errs, "skipping key: %s", reason);
                skip_ret = skip_ret ? skip_ret : why;
            }
            if (pgp_key_is_primary_key(key)) {
                skipped_primaries.push_back(key);
            }
            ret = add_skipped_entry(keys, pgp_key_get_fp(key), pgp_key_is_secret(key), flags, reason);
        } else {
            imported++;
            ret = add_key_entry(keys, key, pub_status, sec_status);
        }
        if (ret) {
            return ret;
        }
    }
    for (const auto &raw : tmp.store->skipped) {
        if ((ret = add_unread_entry(ffi, keys, raw, flags))) {
            return ret;
        }
        skip_ret = skip_ret ? skip_ret : VYK_ERROR_BAD_FORMAT;
    }
    if (!imported && skip_ret) {
        // a failed call hands out nothing: the log says what became of each key
        return skip_ret;
    }
    return results ? hand_out_json(ffi, doc.obj, results) : VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

static vyk_result_t
add_sig_entry(vyk_ffi_t ffi, json_object *arr, const pgp_signature_t *sig, pgp_sig_import_status_t pub, pgp_sig_import_status_t sec)
{
    json_object *entry = json_object_new_object();
    if (!entry) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    bool ok = add_str(entry, "public", sig_status_str(pub)) && add_str(entry, "secret", sig_status_str(sec));
    pgp_key_t *signer = vyk_key_store_get_signer_key(ffi->pubring, sig);
    if (!signer) {
        signer = vyk_key_store_get_signer_key(ffi->secring, sig);
    }
    if (ok && signer) {
        ok = add_fp_hex(entry, "signer fingerprint", pgp_key_get_fp(signer));
    }
    if (!ok || !array_add_element_json(arr, entry)) {
        json_object_put(entry);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

struct sig_list {
    list sigs = NULL;
    sig_list() = default;
    sig_list(const sig_list &) = delete;
    sig_list &operator=(const sig_list &) = delete;
    ~sig_list() { signature_list_destroy(&sigs); }
};

vyk_result_t
vyk_import_signatures(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags, char **results)
try {
    if (!ffi || !input) {
        return VYK_ERROR_NULL_POINTER;
    }
    // what the keyring readers and writers find on the way goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    if (results) {
        *results = NULL;
    }
    if (flags) {
        VYK_LOG_FD(ffi->errs, "wrong flags: %u", (unsigned) flags);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    sig_list     sigs;
    vyk_result_t ret = process_pgp_signatures(&input->src, &sigs.sigs);
    if (ret) {
        VYK_LOG_FD(ffi->errs, "failed to parse signature(s)");
        return ret;
    }
    json_holder doc(json_object_new_object());
    json_object *arr = json_object_new_array();
    if (!doc.obj || !obj_add_field_json(doc.obj, "sigs", arr)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    for (list_item *item = list_front(sigs.sigs); item; item = list_next(item)) {
        const pgp_signature_t * sig = (const pgp_signature_t *) item;
        pgp_sig_import_status_t pub_status = PGP_SIG_IMPORT_STATUS_UNKNOWN;
        pgp_sig_import_status_t sec_status = PGP_SIG_IMPORT_STATUS_UNKNOWN;
        vyk_key_store_import_signature(ffi->pubring, sig, &pub_status);
        vyk_key_store_import_signature(ffi->secring, sig, &sec_status);
        if ((ret = add_sig_entry(ffi, arr, sig, pub_status, sec_status))) {
            return ret;
        }
    }
    return results ? hand_out_json(ffi, doc.obj, results) : VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

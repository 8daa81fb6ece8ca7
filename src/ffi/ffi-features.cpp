// Exported queries of the algorithms, modes and curves the library supports.
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <json.h>
#include "ffi/ffi-common.h"
#include "base/names.h"
#include "base/utils.h"
#include "crypto/ec-curves.h"
#include "key/policy.h"

namespace {
// Drops one reference with json_object_put, which frees the array and the strings in it once no
// other reference is left.
struct json_deleter {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using json_ptr = std::unique_ptr<json_object, json_deleter>;

// Appends the names of the rows from the first whose value is at least `from` up to and
// including the first whose value is at least `to`, in table order.
bool
json_array_add_map_names(json_object *arr, const pgp_map_t *map, int from, int to)
{
    // The table must be sorted by ascending type and end with a row whose string is null. With
    // rows of type 1, 3, 3, 5 and from = to = 3, the first row is skipped, the second appended,
    // and the loop stops before the duplicate 3. With from = to = 4 the row of type 5 would be
    // appended, since the bounds need no exact match.
    for (; map->string; map++) {
        if (map->type < from) {
            continue;
        }
        if (!array_add_element_json(arr, json_object_new_string(map->string))) {
            return false;
        }
        // Tested after the append so that the row that reaches the upper bound is included.
        if (map->type >= to) {
            break;
        }
    }
    return true;
}

// Feature types match in any letter case; the comparison returns zero for equal texts, hence the
// negation.
bool
type_is(const char *type, const char *feature)
{
    return !vyk_strcasecmp(type, feature);
}
} // namespace

// An unknown name is a normal answer: the call succeeds with *supported false. An unknown type is
// an error and leaves *supported untouched. The parsers want somewhere to put the value they find,
// so each branch gives them a local that is otherwise unused, except for hashes, where the value
// is checked further.
vyk_result_t
vyk_supports_feature(const char *type, const char *name, bool *supported)
try {
    if (!type || !name || !supported) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (type_is(type, VYK_FEATURE_SYMM_ALG)) {
        pgp_symm_alg_t alg = PGP_SA_UNKNOWN;
        *supported = str_to_cipher(name, &alg);
    } else if (type_is(type, VYK_FEATURE_AEAD_ALG)) {
        pgp_aead_alg_t alg = PGP_AEAD_UNKNOWN;
        *supported = str_to_aead_alg(name, &alg);
    } else if (type_is(type, VYK_FEATURE_PROT_MODE)) {
        // Secret keys are protected in CFB mode only.
        *supported = !vyk_strcasecmp(name, "CFB");
    } else if (type_is(type, VYK_FEATURE_PK_ALG)) {
        pgp_pubkey_alg_t alg = PGP_PKA_NOTHING;
        *supported = str_to_pubkey_alg(name, &alg);
    } else if (type_is(type, VYK_FEATURE_HASH_ALG)) {
        // CRC24 has a name for the armor checksum but is no signature hash.
        pgp_hash_alg_t alg = PGP_HASH_UNKNOWN;
        *supported = str_to_hash_alg(name, &alg) && pgp_hash_selectable(alg);
    } else if (type_is(type, VYK_FEATURE_COMP_ALG)) {
        pgp_compression_type_t alg = PGP_C_UNKNOWN;
        *supported = str_to_compression_alg(name, &alg);
    } else if (type_is(type, VYK_FEATURE_CURVE)) {
        pgp_curve_t curve = PGP_CURVE_MAX;
        *supported = curve_str_to_type(name, &curve);
    } else {
        VYK_LOG("unknown feature type: %s", type);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_supported_features(const char *type, char **result)
try {
    if (!type || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    // Owned by the smart pointer so that the early returns below release it; arr is just a
    // borrowed view of the same object.
    json_ptr features(json_object_new_array());
    if (!features) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    json_object *arr = features.get();
    bool         ok = false;
    if (type_is(type, VYK_FEATURE_SYMM_ALG)) {
        // The two bounds are the first and last values listed, so an algorithm added to the table
        // past the upper bound appears here only when the bound is moved too.
        ok = json_array_add_map_names(arr, symm_alg_names, PGP_SA_IDEA, PGP_SA_SM4);
    } else if (type_is(type, VYK_FEATURE_AEAD_ALG)) {
        ok = json_array_add_map_names(arr, aead_alg_names, PGP_AEAD_EAX, PGP_AEAD_OCB);
    } else if (type_is(type, VYK_FEATURE_PROT_MODE)) {
        ok = json_array_add_map_names(
          arr, cipher_mode_names, PGP_CIPHER_MODE_CFB, PGP_CIPHER_MODE_CFB);
    } else if (type_is(type, VYK_FEATURE_PK_ALG)) {
        // "RSA" once from the first row, then "ELGAMAL" (row 20) and the rest.
        ok = json_array_add_map_names(arr, pubkey_alg_names, PGP_PKA_RSA, PGP_PKA_RSA) &&
             json_array_add_map_names(arr, pubkey_alg_names, PGP_PKA_DSA, PGP_PKA_SM2);
    } else if (type_is(type, VYK_FEATURE_HASH_ALG)) {
        ok = json_array_add_map_names(arr, hash_alg_names, PGP_HASH_MD5, PGP_HASH_SM3);
    } else if (type_is(type, VYK_FEATURE_COMP_ALG)) {
        ok = json_array_add_map_names(arr, compress_alg_names, PGP_C_NONE, PGP_C_BZIP2);
    } else if (type_is(type, VYK_FEATURE_CURVE)) {
        // Curves come from descriptors rather than a name table. The loop needs consecutive
        // enumerators with PGP_CURVE_MAX as the end, and a value without a descriptor is reported
        // as VYK_ERROR_BAD_STATE instead of being left out.
        for (int curve = PGP_CURVE_NIST_P_256; curve < PGP_CURVE_MAX; curve++) {
            const ec_curve_desc_t *desc = get_curve_desc((pgp_curve_t) curve);
            if (!desc) {
                return VYK_ERROR_BAD_STATE;
            }
            if (!array_add_element_json(arr, json_object_new_string(desc->pgp_name))) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        }
        // Failures inside the loop have already returned, so reaching this point means that the
        // list is complete.
        ok = true;
    } else {
        VYK_LOG("unknown feature type: %s", type);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!ok) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // This text belongs to the array object and disappears with it, so the caller is given a copy
    // of its own. *result is assigned only on success.
    const char *text = json_object_to_json_string_ext(arr, JSON_C_TO_STRING_PRETTY);
    if (!text) {
        return VYK_ERROR_BAD_STATE;
    }
    char *copy = strdup(text);
    if (!copy) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    *result = copy;
    return VYK_SUCCESS;
}
FFI_GUARD

// Generates keys from the input as a JSON key description. Key generation must stay cheap
// here, so the harness (not the library) refuses descriptions of RSA, DSA or ElGamal keys
// without a small "length", and protection without a small iteration count.
#include "fuzz-common.h"

#include <json-c/json.h>
#include <strings.h>

// Largest key size and S2K iteration count the harness lets through.
static const int64_t BITS_MAX = 1024;
static const int64_t ITERATIONS_MAX = 65536;

// Whether a member value is an integer no larger than max.
static bool
small_int(json_object *obj, const char *name, int64_t max)
{
    json_object *v = NULL;
    return json_object_object_get_ex(obj, name, &v) && json_object_is_type(v, json_type_int) &&
           json_object_get_int64(v) <= max;
}

// Whether generating the key one description asks for is cheap. The library picks members
// by exact name, so a description with other spellings fails there before any work.
static bool
cheap_description(json_object *desc)
{
    if (!json_object_is_type(desc, json_type_object)) {
        return true;
    }
    json_object *type = NULL;
    bool         sized = true;
    if (json_object_object_get_ex(desc, "type", &type) && json_object_is_type(type, json_type_string)) {
        const char *name = json_object_get_string(type);
        sized = !strcasecmp(name, "RSA") || !strcasecmp(name, "DSA") || !strcasecmp(name, "ELGAMAL");
    }
    // an absent type means the default algorithm, RSA
    if (sized && !small_int(desc, "length", BITS_MAX)) {
        return false;
    }
    json_object *prot = NULL;
    if (json_object_object_get_ex(desc, "protection", &prot) && json_object_is_type(prot, json_type_object) &&
        !small_int(prot, "iterations", ITERATIONS_MAX)) {
        return false;
    }
    return true;
}

static bool
cheap(const char *text)
{
    json_object *doc = json_tokener_parse(text);
    if (!doc) {
        return true;
    }
    bool ok = true;
    if (json_object_is_type(doc, json_type_object)) {
        json_object_object_foreach(doc, name, val)
        {
            if (!strcasecmp(name, "primary") || !strcasecmp(name, "sub")) {
                ok = ok && cheap_description(val);
            }
        }
    }
    json_object_put(doc);
    return ok;
}

// The primary key that lone "sub" descriptions of the corpus name by its user ID.
static const char *const BASE_KEY =
  "{\"primary\":{\"type\":\"EDDSA\",\"userid\":\"fuzz <fuzz@example.org>\"}}";

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (strlen(text.c_str()) != size || !cheap(text.c_str())) {
        return 0;
    }
    vyk_ffi_t ffi = fuzz::new_ffi();
    fuzz::check(vyk_ffi_set_pass_provider(ffi, fuzz::password_cb, NULL), "pass provider");
    fuzz::check(vyk_generate_key_json(ffi, BASE_KEY, NULL), "base key");
    char *results = NULL;
    if (!vyk_generate_key_json(ffi, text.c_str(), &results)) {
        vyk_buffer_destroy(results);
        fuzz::walk_keyrings(ffi);
    }
    vyk_ffi_destroy(ffi);
    return 0;
}

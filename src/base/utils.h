// Small helpers: hex conversion, strings, paths, secure wipe, debug hex dump, JSON building.
#ifndef VYK_BASE_UTILS_H_
#define VYK_BASE_UTILS_H_

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>
#include "vyk/vyk.h"
#include "base/logging.h"

struct json_object;

#define VYK_MIN(a, b) ((a) < (b) ? (a) : (b))
#define VYK_MAX(a, b) ((a) > (b) ? (a) : (b))

// True when the hexlen characters, after an optional 0x prefix, are hex digits, spaces or tabs.
bool ishex(const char *hexid, size_t hexlen);
// Converts hex text (optional 0x prefix, spaces and tabs skipped) to bytes; bytes beyond len are
// counted in *out but not stored.
bool hex2bin(const char *hex, size_t hexlen, uint8_t *bin, size_t len, size_t *out);

// Overwrites size bytes with zeros in a way the optimiser keeps.
void pgp_forget(void *vp, size_t size);

// Whether len bytes are equal, in a time that does not depend on where they differ: for check
// values and MACs.
bool vyk_ct_equal(const void *a, const void *b, size_t len);

// Local buffer for secret bytes, wiped when it goes out of scope.
template <size_t N> struct secure_buf {
    uint8_t data[N] = {};
    secure_buf() = default;
    secure_buf(const secure_buf &) = delete;
    secure_buf &operator=(const secure_buf &) = delete;
    ~secure_buf() { pgp_forget(data, N); }
    static constexpr size_t size() { return N; }
};

// Ends a helper-thread owner after the jobs it is running, frees it and clears the pointer;
// accepts one that was never started.
template <typename W>
void
stop_and_delete(W *&worker)
{
    if (worker) {
        worker->stop();
        delete worker;
        worker = NULL;
    }
}

// Largest value over 1 MiB is cut when added as a JSON hex field.
#define JSON_HEX_MAX 1048576
bool obj_add_field_json(json_object *obj, const char *name, json_object *val);
bool obj_add_hex_json(json_object *obj, const char *name, const uint8_t *val, size_t val_len);
bool array_add_element_json(json_object *arr, json_object *val);

#endif

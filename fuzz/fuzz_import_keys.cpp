// Imports the input as keys (public and secret) twice, the second time merging into the
// first, then runs every key query and the key JSON on what came in and saves the keyrings.
#include "fuzz-common.h"

static void
import(vyk_ffi_t ffi, const uint8_t *data, size_t size)
{
    vyk_input_t input = fuzz::mem_input(data, size);
    char *      results = NULL;
    if (input && !vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, &results)) {
        vyk_buffer_destroy(results);
    }
    vyk_input_destroy(input);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vyk_ffi_t ffi = fuzz::new_ffi();
    import(ffi, data, size);
    import(ffi, data, size);
    fuzz::walk_keyrings(ffi);
    vyk_output_t out = NULL;
    if (!vyk_output_to_memory(&out, 0)) {
        vyk_save_keys(ffi, "GPG", out, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        vyk_output_destroy(out);
    }
    vyk_ffi_destroy(ffi);
    return 0;
}

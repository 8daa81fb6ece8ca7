// Loads the input as a GPG keyring, as a keybox and as a G10 secret key file, then queries
// what was loaded and saves GPG and KBX keyrings back.
#include "fuzz-common.h"

// The G10 reader needs the public half of each key: the fixture public keyrings are loaded once.
static vyk_ffi_t g10;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    g10 = fuzz::new_ffi("GPG", "G10");
    for (const char *dir : {"native", "ocb", "cbc"}) {
        std::vector<uint8_t> ring = fuzz::read_fixture((std::string("g10/") + dir + "/pubring.gpg").c_str());
        vyk_input_t          input = NULL;
        fuzz::check(vyk_input_from_memory(&input, ring.data(), ring.size(), true), "pubring input");
        fuzz::check(vyk_load_keys(g10, "GPG", input, VYK_KEYS_PUBLIC), "pubring load");
        vyk_input_destroy(input);
    }
    return 0;
}

static void
load(const char *pub, const char *sec, const char *format, uint32_t flags, const uint8_t *data, size_t size)
{
    vyk_ffi_t   ffi = fuzz::new_ffi(pub, sec);
    vyk_input_t input = fuzz::mem_input(data, size);
    if (input && !vyk_load_keys(ffi, format, input, flags)) {
        fuzz::walk_keyrings(ffi);
        vyk_output_t out = NULL;
        if (!vyk_output_to_memory(&out, 0)) {
            vyk_save_keys(ffi, format, out, flags);
            vyk_output_destroy(out);
        }
    }
    vyk_input_destroy(input);
    vyk_ffi_destroy(ffi);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    load("GPG", "GPG", "GPG", VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, data, size);
    load("KBX", "G10", "KBX", VYK_KEYS_PUBLIC, data, size);

    vyk_input_t input = fuzz::mem_input(data, size);
    if (input && !vyk_load_keys(g10, "G10", input, VYK_KEYS_SECRET)) {
        fuzz::walk_keyrings(g10);
    }
    vyk_input_destroy(input);
    fuzz::check(vyk_unload_keys(g10, VYK_KEYS_SECRET), "unload");

    char *format = NULL;
    if (size && !vyk_detect_key_format(data, size, &format)) {
        vyk_buffer_destroy(format);
    }
    return 0;
}

// Imports the input as stand-alone key signatures into a context holding fixture keys.
#include "fuzz-common.h"

// Raw bytes of the fixture keys, read once at startup and imported anew in each run, which spares
// the file access.
static std::vector<std::vector<uint8_t>> keys;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    for (const char *name : {"gpg/ed25519-pub.gpg", "gpg/rsa-pub.gpg", "keyring/revoked-key.gpg"}) {
        keys.push_back(fuzz::read_fixture(name));
    }
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A fresh context for each input, so that signatures merged into the keys by one run cannot
    // change the result of the next.
    vyk_ffi_t ffi = fuzz::new_ffi();
    for (auto &key : keys) {
        vyk_input_t input = NULL;
        fuzz::check(vyk_input_from_memory(&input, key.data(), key.size(), false), "key input");
        fuzz::check(vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC, NULL), "key import");
        vyk_input_destroy(input);
    }
    vyk_input_t input = fuzz::mem_input(data, size);
    char *      results = NULL;
    if (input && !vyk_import_signatures(ffi, input, 0, &results)) {
        vyk_buffer_destroy(results);
        // Signatures that were imported are now attached to the keys, so the walk reads them back
        // through the key and user ID queries.
        fuzz::walk_keyrings(ffi);
    }
    vyk_input_destroy(input);
    vyk_ffi_destroy(ffi);
    return 0;
}

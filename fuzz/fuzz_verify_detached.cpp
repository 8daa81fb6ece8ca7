// Checks the input as detached signatures over the fixture text, with the fixture public keys.
#include "fuzz-common.h"

// Filled once at startup and then shared by all runs, which only read the keys through it.
static vyk_ffi_t            ffi;
// The signed text. Inputs are made over it without copying, so it must not change or go away while
// one is in use.
static std::vector<uint8_t> text;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    ffi = fuzz::new_ffi();
    for (const char *name : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256",
                             "ed25519"}) {
        fuzz::import_fixture(ffi, (std::string("gpg/") + name + "-pub.gpg").c_str());
    }
    text = fuzz::read_fixture("gpg/message.txt");
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vyk_input_t     sig = fuzz::mem_input(data, size);
    vyk_input_t     signed_data = NULL;
    vyk_op_verify_t op = NULL;
    // Note the argument order of the create call: signed data first, signatures second. The fuzz
    // data takes the place of the signatures, while the text stays fixed.
    if (sig && !vyk_input_from_memory(&signed_data, text.data(), text.size(), false) &&
        !vyk_op_verify_detached_create(&op, ffi, signed_data, sig)) {
        // Random signatures rarely verify, so the result is ignored and whatever signature results
        // exist are queried.
        vyk_op_verify_execute(op);
        size_t count = 0;
        vyk_op_verify_get_signature_count(op, &count);
        for (size_t i = 0; i < count; i++) {
            vyk_op_verify_signature_t vsig = NULL;
            if (vyk_op_verify_get_signature_at(op, i, &vsig)) {
                continue;
            }
            vyk_op_verify_signature_get_status(vsig);
            uint32_t create = 0, expires = 0;
            vyk_op_verify_signature_get_times(vsig, &create, &expires);
            vyk_signature_handle_t handle = NULL;
            if (!vyk_op_verify_signature_get_handle(vsig, &handle)) {
                fuzz::walk_signature(handle);
                vyk_signature_handle_destroy(handle);
            }
        }
    }
    // Reached on failed setup too, when op or the inputs may be NULL. The operation is released
    // before the two inputs it reads.
    vyk_op_verify_destroy(op);
    vyk_input_destroy(signed_data);
    vyk_input_destroy(sig);
    return 0;
}

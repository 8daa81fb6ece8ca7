// Reads a message as verification and as decryption, with the fixture secret keys (unlocked
// once) and the fixtures' password for password-encrypted messages.
#include "fuzz-common.h"

// One context serves all runs, since importing and unlocking the secret keys each time would be
// slow. It is never destroyed.
static vyk_ffi_t ffi;

// Plaintext kept at most: compressed data can inflate far beyond its input.
static const size_t OUTPUT_MAX = 1 << 20;

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    ffi = fuzz::new_ffi();
    for (const char *name : {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256",
                             "ed25519"}) {
        fuzz::import_fixture(ffi, (std::string("gpg/") + name + "-sec.gpg").c_str());
    }
    // Unlocking passes the password directly, so it works before the callback is set. The keys
    // then stay unlocked, and runs do not repeat the costly derivation.
    fuzz::unlock_all(ffi);
    fuzz::check(vyk_ffi_set_pass_provider(ffi, fuzz::password_cb, NULL), "pass provider");
    return 0;
}

static void
verify(const uint8_t *data, size_t size)
{
    vyk_input_t  input = fuzz::mem_input(data, size);
    vyk_output_t output = NULL;
    vyk_op_verify_t op = NULL;
    // The tests run in order and stop at the first failure, leaving later handles NULL, which the
    // destroy functions accept.
    if (!input || vyk_output_to_memory(&output, OUTPUT_MAX) || vyk_op_verify_create(&op, ffi, input, output)) {
        vyk_output_destroy(output);
        vyk_input_destroy(input);
        return;
    }
    // Lets encrypted data without integrity protection be decrypted here; decrypt() below uses the
    // default, which refuses it, so both paths are run.
    vyk_op_verify_set_flags(op, VYK_VERIFY_ALLOW_UNPROTECTED);
    // The result is ignored: signature results and file information are queried after a failed
    // execution too.
    vyk_op_verify_execute(op);
    size_t count = 0;
    vyk_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = NULL;
        if (vyk_op_verify_get_signature_at(op, i, &sig)) {
            continue;
        }
        vyk_op_verify_signature_get_status(sig);
        char *hash = NULL;
        if (!vyk_op_verify_signature_get_hash(sig, &hash)) {
            vyk_buffer_destroy(hash);
        }
        uint32_t create = 0, expires = 0;
        vyk_op_verify_signature_get_times(sig, &create, &expires);
        vyk_key_handle_t key = NULL;
        if (!vyk_op_verify_signature_get_key(sig, &key)) {
            vyk_key_handle_destroy(key);
        }
        vyk_signature_handle_t handle = NULL;
        if (!vyk_op_verify_signature_get_handle(sig, &handle)) {
            // The handle holds its own copy of the signature, so it is released apart from sig,
            // which belongs to op.
            fuzz::walk_signature(handle);
            vyk_signature_handle_destroy(handle);
        }
    }
    char *   name = NULL;
    uint32_t mtime = 0;
    if (!vyk_op_verify_get_file_info(op, &name, &mtime)) {
        vyk_buffer_destroy(name);
    }
    // The operation goes first, as it was created over the output and input released after it.
    vyk_op_verify_destroy(op);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
}

static void
decrypt(const uint8_t *data, size_t size)
{
    vyk_input_t  input = fuzz::mem_input(data, size);
    vyk_output_t output = NULL;
    // The same limit as in verify(): plaintext beyond 1 << 20 = 1048576 bytes fails the write and
    // ends the decryption.
    if (input && !vyk_output_to_memory(&output, OUTPUT_MAX)) {
        vyk_decrypt(ffi, input, output);
    }
    vyk_output_destroy(output);
    vyk_input_destroy(input);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    verify(data, size);
    decrypt(data, size);
    return 0;
}

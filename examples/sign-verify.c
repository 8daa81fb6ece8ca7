/* Signs a file with a secret key three ways (attached, detached, cleartext) and verifies
 * each result, printing every signature's status.
 *
 *   sign-verify SECRING USERID FILE
 *
 * SECRING is an OpenPGP secret keyring (gpg --export-secret-keys); the key's password comes
 * from the environment variable VYK_EXAMPLE_PASSWORD through the password callback. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vyk/vyk.h>

static int
ok(vyk_result_t res, const char *what)
{
    if (res != VYK_SUCCESS) {
        fprintf(stderr, "%s: %s\n", what, vyk_result_to_string(res));
    }
    return res == VYK_SUCCESS;
}

/* The library asks for a password when it unlocks a key; it wipes buf afterwards. */
static bool
password_cb(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *pgp_context,
            char buf[], size_t buf_len)
{
    (void) ffi;
    (void) key;
    (void) pgp_context;
    const char *password = app_ctx;
    if (strlen(password) >= buf_len) {
        return false;
    }
    strcpy(buf, password);
    return true;
}

enum mode { ATTACHED, DETACHED, CLEARTEXT };

/* Signs FILE in the given mode into a memory output, then verifies that. */
static int
sign_and_verify(vyk_ffi_t ffi, vyk_key_handle_t key, const char *file, enum mode mode)
{
    static const char *names[] = {"attached", "detached", "cleartext"};
    vyk_input_t        data = NULL, signed_in = NULL, data_again = NULL;
    vyk_output_t       signed_out = NULL;
    vyk_op_sign_t      sign = NULL;
    vyk_op_verify_t    verify = NULL;
    uint8_t *          buf = NULL;
    size_t             len = 0, count = 0;

    int done = ok(vyk_input_from_path(&data, file), "vyk_input_from_path") &&
               ok(vyk_output_to_memory(&signed_out, 0), "vyk_output_to_memory");
    if (done) {
        vyk_result_t res = mode == ATTACHED ? vyk_op_sign_create(&sign, ffi, data, signed_out) :
                           mode == DETACHED ?
                                              vyk_op_sign_detached_create(&sign, ffi, data, signed_out) :
                                              vyk_op_sign_cleartext_create(&sign, ffi, data, signed_out);
        done = ok(res, "vyk_op_sign_create");
    }
    done = done && ok(vyk_op_sign_add_signature(sign, key, NULL), "vyk_op_sign_add_signature") &&
           ok(vyk_op_sign_set_armor(sign, true), "vyk_op_sign_set_armor") &&
           ok(vyk_op_sign_execute(sign), "vyk_op_sign_execute") &&
           ok(vyk_output_memory_get_buf(signed_out, &buf, &len, false),
              "vyk_output_memory_get_buf") &&
           ok(vyk_input_from_memory(&signed_in, buf, len, true), "vyk_input_from_memory");
    /* Verification: an attached or cleartext message carries its data (dropped here, NULL
     * output); a detached signature is checked against the file read again. */
    if (done && mode == DETACHED) {
        done = ok(vyk_input_from_path(&data_again, file), "vyk_input_from_path") &&
               ok(vyk_op_verify_detached_create(&verify, ffi, data_again, signed_in),
                  "vyk_op_verify_detached_create");
    } else if (done) {
        done = ok(vyk_op_verify_create(&verify, ffi, signed_in, NULL), "vyk_op_verify_create");
    }
    done = done && ok(vyk_op_verify_execute(verify), "vyk_op_verify_execute") &&
           ok(vyk_op_verify_get_signature_count(verify, &count),
              "vyk_op_verify_get_signature_count");
    for (size_t i = 0; done && i < count; i++) {
        vyk_op_verify_signature_t sig = NULL;
        char *                    hash = NULL;
        done = ok(vyk_op_verify_get_signature_at(verify, i, &sig), "vyk_op_verify_get_signature_at") &&
               ok(vyk_op_verify_signature_get_hash(sig, &hash), "vyk_op_verify_signature_get_hash");
        if (done) {
            /* The status of one signature is the function's own result. */
            printf("%s: signature %zu (%s): %s\n", names[mode], i, hash,
                   vyk_result_to_string(vyk_op_verify_signature_get_status(sig)));
        }
        vyk_buffer_destroy(hash);
    }
    vyk_op_verify_destroy(verify);
    vyk_op_sign_destroy(sign);
    vyk_input_destroy(data_again);
    vyk_input_destroy(signed_in);
    vyk_output_destroy(signed_out);
    vyk_input_destroy(data);
    return done && count == 1;
}

int
main(int argc, char **argv)
{
    const char *password = getenv("VYK_EXAMPLE_PASSWORD");
    if (argc != 4 || !password) {
        fprintf(stderr, "usage: VYK_EXAMPLE_PASSWORD=... %s SECRING USERID FILE\n", argv[0]);
        return 2;
    }
    vyk_ffi_t        ffi = NULL;
    vyk_input_t      keys = NULL;
    vyk_key_handle_t key = NULL;
    int done = ok(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create") &&
               ok(vyk_ffi_set_pass_provider(ffi, password_cb, (void *) password),
                  "vyk_ffi_set_pass_provider") &&
               ok(vyk_input_from_path(&keys, argv[1]), "vyk_input_from_path") &&
               /* Secret keys go to the secret keyring and their public part to the public one. */
               ok(vyk_load_keys(ffi, "GPG", keys, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
                  "vyk_load_keys") &&
               ok(vyk_locate_key(ffi, "userid", argv[2], &key), "vyk_locate_key");
    if (done && !key) {
        fprintf(stderr, "no key with user ID %s\n", argv[2]);
        done = 0;
    }
    done = done && sign_and_verify(ffi, key, argv[3], ATTACHED) &&
           sign_and_verify(ffi, key, argv[3], DETACHED) &&
           sign_and_verify(ffi, key, argv[3], CLEARTEXT);
    vyk_key_handle_destroy(key);
    vyk_input_destroy(keys);
    vyk_ffi_destroy(ffi);
    return done ? 0 : 1;
}

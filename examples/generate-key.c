/* Generates an Ed25519 signing key with a Cv25519 encryption subkey for a user ID, protects
 * it with a password and writes the public and the secret keyring as OpenPGP files.
 *
 *   generate-key USERID PUBRING SECRING
 *
 * The password comes from the environment variable VYK_EXAMPLE_PASSWORD, never from the
 * command line (which other users of the machine can read). */
#include <stdio.h>
#include <stdlib.h>
#include <vyk/vyk.h>

/* Every call returns a result code; this prints the failing one and its text. */
static int
ok(vyk_result_t res, const char *what)
{
    if (res != VYK_SUCCESS) {
        fprintf(stderr, "%s: %s\n", what, vyk_result_to_string(res));
    }
    return res == VYK_SUCCESS;
}

/* Writes one keyring (VYK_KEYS_PUBLIC or VYK_KEYS_SECRET) to path. The file appears only
 * when the whole save succeeded. */
static int
save(vyk_ffi_t ffi, uint32_t which, const char *path)
{
    vyk_output_t out = NULL;
    int          done = ok(vyk_output_to_path(&out, path), "vyk_output_to_path") &&
               ok(vyk_save_keys(ffi, "GPG", out, which), "vyk_save_keys");
    vyk_output_destroy(out);
    return done;
}

int
main(int argc, char **argv)
{
    const char *password = getenv("VYK_EXAMPLE_PASSWORD");
    if (argc != 4 || !password) {
        fprintf(stderr, "usage: VYK_EXAMPLE_PASSWORD=... %s USERID PUBRING SECRING\n", argv[0]);
        return 2;
    }
    vyk_ffi_t        ffi = NULL;
    vyk_key_handle_t key = NULL;
    char *           fpr = NULL;
    /* A context holds a public and a secret keyring, here both in OpenPGP ("GPG") form. */
    int done = ok(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create") &&
               /* The new keys go into both keyrings; key receives the primary key. */
               ok(vyk_generate_key_25519(ffi, argv[1], password, &key), "vyk_generate_key_25519") &&
               ok(vyk_key_get_fprint(key, &fpr), "vyk_key_get_fprint") &&
               save(ffi, VYK_KEYS_PUBLIC, argv[2]) && save(ffi, VYK_KEYS_SECRET, argv[3]);
    if (done) {
        printf("generated %s for %s\n", fpr, argv[1]);
    }
    vyk_buffer_destroy(fpr);
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
    return done ? 0 : 1;
}

/* Imports OpenPGP keys (binary or armored) from a file and lists them: fingerprint,
 * algorithm, size, validity, user IDs and subkeys, one line each.
 *
 *   list-keys KEYFILE */
#include <stdio.h>
#include <stdint.h>
#include <vyk/vyk.h>

static int
ok(vyk_result_t res, const char *what)
{
    if (res != VYK_SUCCESS) {
        fprintf(stderr, "%s: %s\n", what, vyk_result_to_string(res));
    }
    return res == VYK_SUCCESS;
}

/* One line for a key or subkey: "<indent>FINGERPRINT ALG BITS valid|invalid". */
static int
print_key(vyk_key_handle_t key, const char *indent)
{
    char *   fpr = NULL, *alg = NULL;
    uint32_t bits = 0;
    bool     valid = false;
    int done = ok(vyk_key_get_fprint(key, &fpr), "vyk_key_get_fprint") &&
               ok(vyk_key_get_alg(key, &alg), "vyk_key_get_alg") &&
               ok(vyk_key_get_bits(key, &bits), "vyk_key_get_bits") &&
               ok(vyk_key_is_valid(key, &valid), "vyk_key_is_valid");
    if (done) {
        printf("%s%s %s %u %s\n", indent, fpr, alg, (unsigned) bits, valid ? "valid" : "invalid");
    }
    /* Texts handed out by the library are freed with vyk_buffer_destroy(). */
    vyk_buffer_destroy(alg);
    vyk_buffer_destroy(fpr);
    return done;
}

static int
print_primary(vyk_key_handle_t key)
{
    size_t uids = 0, subs = 0;
    if (!print_key(key, "") || !ok(vyk_key_get_uid_count(key, &uids), "vyk_key_get_uid_count") ||
        !ok(vyk_key_get_subkey_count(key, &subs), "vyk_key_get_subkey_count")) {
        return 0;
    }
    for (size_t i = 0; i < uids; i++) {
        char *uid = NULL;
        if (!ok(vyk_key_get_uid_at(key, i, &uid), "vyk_key_get_uid_at")) {
            return 0;
        }
        printf("  uid %s\n", uid);
        vyk_buffer_destroy(uid);
    }
    for (size_t i = 0; i < subs; i++) {
        vyk_key_handle_t sub = NULL;
        if (!ok(vyk_key_get_subkey_at(key, i, &sub), "vyk_key_get_subkey_at")) {
            return 0;
        }
        /* NULL when the keyrings do not hold that subkey. */
        int done = !sub || print_key(sub, "  sub ");
        vyk_key_handle_destroy(sub);
        if (!done) {
            return 0;
        }
    }
    return 1;
}

int
main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s KEYFILE\n", argv[0]);
        return 2;
    }
    vyk_ffi_t                 ffi = NULL;
    vyk_input_t               in = NULL;
    vyk_identifier_iterator_t it = NULL;
    char *                    results = NULL;
    int done = ok(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create") &&
               ok(vyk_input_from_path(&in, argv[1]), "vyk_input_from_path") &&
               /* results tells per key whether it was new, updated or unchanged. */
               ok(vyk_import_keys(ffi, in, VYK_KEYS_PUBLIC, &results), "vyk_import_keys") &&
               /* Walk the primary keys by fingerprint; subkeys are listed under them. */
               ok(vyk_identifier_iterator_create(ffi, &it, "fingerprint"),
                  "vyk_identifier_iterator_create");
    while (done) {
        const char *     fpr = NULL;
        vyk_key_handle_t key = NULL;
        bool             primary = false;
        if (!ok(vyk_identifier_iterator_next(it, &fpr), "vyk_identifier_iterator_next")) {
            done = 0;
            break;
        }
        if (!fpr) {
            break; /* no identifiers left */
        }
        done = ok(vyk_locate_key(ffi, "fingerprint", fpr, &key), "vyk_locate_key") && key &&
               ok(vyk_key_is_primary(key, &primary), "vyk_key_is_primary") &&
               (!primary || print_primary(key));
        vyk_key_handle_destroy(key);
    }
    vyk_identifier_iterator_destroy(it);
    vyk_buffer_destroy(results);
    vyk_input_destroy(in);
    vyk_ffi_destroy(ffi);
    return done ? 0 : 1;
}

/* Reads a GnuPG 2.2 home directory in place (pubring.kbx or pubring.gpg, and
 * private-keys-v1.d or secring.gpg) and lists its keys, marking those whose secret key the
 * home holds.
 *
 *   gnupg-home GNUPGHOME */
#include <stdio.h>
#include <vyk/vyk.h>

static int
ok(vyk_result_t res, const char *what)
{
    if (res != VYK_SUCCESS) {
        fprintf(stderr, "%s: %s\n", what, vyk_result_to_string(res));
    }
    return res == VYK_SUCCESS;
}

/* Loads one keyring file or directory of the given format. */
static int
load(vyk_ffi_t ffi, const char *format, const char *path, uint32_t which)
{
    vyk_input_t in = NULL;
    int done = ok(vyk_input_from_path(&in, path), "vyk_input_from_path") &&
               ok(vyk_load_keys(ffi, format, in, which), "vyk_load_keys");
    vyk_input_destroy(in);
    return done;
}

int
main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s GNUPGHOME\n", argv[0]);
        return 2;
    }
    char *pub_format = NULL, *pub_path = NULL, *sec_format = NULL, *sec_path = NULL;
    vyk_ffi_t ffi = NULL;
    vyk_identifier_iterator_t it = NULL;
    /* Which files the home holds, and in which format: each is NULL when absent. */
    int done = ok(vyk_detect_homedir_info(argv[1], &pub_format, &pub_path, &sec_format, &sec_path),
                  "vyk_detect_homedir_info");
    if (done && !pub_format) {
        fprintf(stderr, "%s holds no public keyring\n", argv[1]);
        done = 0;
    }
    done = done && ok(vyk_ffi_create(&ffi, pub_format, sec_format ? sec_format : "G10"),
                      "vyk_ffi_create") &&
           load(ffi, pub_format, pub_path, VYK_KEYS_PUBLIC) &&
           (!sec_format || load(ffi, sec_format, sec_path, VYK_KEYS_SECRET)) &&
           ok(vyk_identifier_iterator_create(ffi, &it, "fingerprint"),
              "vyk_identifier_iterator_create");
    if (done) {
        printf("public keyring %s (%s)\n", pub_path, pub_format);
    }
    while (done) {
        const char *     fpr = NULL;
        vyk_key_handle_t key = NULL;
        char *           uid = NULL;
        bool             primary = false, secret = false;
        if (!ok(vyk_identifier_iterator_next(it, &fpr), "vyk_identifier_iterator_next")) {
            done = 0;
            break;
        }
        if (!fpr) {
            break;
        }
        done = ok(vyk_locate_key(ffi, "fingerprint", fpr, &key), "vyk_locate_key") && key &&
               ok(vyk_key_is_primary(key, &primary), "vyk_key_is_primary") &&
               ok(vyk_key_have_secret(key, &secret), "vyk_key_have_secret");
        /* A key without any user ID has no primary one: list it without. */
        if (done && primary && vyk_key_get_primary_uid(key, &uid) != VYK_SUCCESS) {
            uid = NULL;
        }
        if (done) {
            printf("%s %s%s%s%s\n", primary ? "pub" : "sub", fpr, secret ? " [secret]" : "",
                   uid ? " " : "", uid ? uid : "");
        }
        vyk_buffer_destroy(uid);
        vyk_key_handle_destroy(key);
    }
    vyk_identifier_iterator_destroy(it);
    vyk_ffi_destroy(ffi);
    vyk_buffer_destroy(pub_format);
    vyk_buffer_destroy(pub_path);
    vyk_buffer_destroy(sec_format);
    vyk_buffer_destroy(sec_path);
    return done ? 0 : 1;
}

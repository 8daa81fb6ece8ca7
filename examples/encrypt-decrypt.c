/* Encrypts a file twice, once to a key and once to a password, decrypts both results and
 * compares them with the file.
 *
 *   encrypt-decrypt SECRING USERID FILE
 *
 * SECRING is an OpenPGP secret keyring; its key's password, which is also used as the
 * message password, comes from the environment variable VYK_EXAMPLE_PASSWORD. */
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

/* Answers both the key's password ("decrypt") and the message's ("decrypt (symmetric)"). */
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

/* Reads a whole file into a new buffer. */
static uint8_t *
read_file(const char *path, size_t *len)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        return NULL;
    }
    uint8_t *buf = NULL;
    size_t   cap = 0;
    *len = 0;
    for (;;) {
        if (*len == cap) {
            cap = cap ? 2 * cap : 4096;
            uint8_t *grown = realloc(buf, cap);
            if (!grown) {
                free(buf);
                fclose(f);
                return NULL;
            }
            buf = grown;
        }
        size_t got = fread(buf + *len, 1, cap - *len, f);
        *len += got;
        if (got == 0) {
            break;
        }
    }
    fclose(f);
    return buf;
}

/* Encrypts FILE to the key (key != NULL) or to the password, decrypts the result and
 * compares the plaintext with the file's bytes. */
static int
round_trip(vyk_ffi_t ffi, vyk_key_handle_t key, const char *password, const char *file,
           const uint8_t *plain, size_t plain_len)
{
    vyk_input_t      in = NULL, enc_in = NULL;
    vyk_output_t     enc_out = NULL, dec_out = NULL;
    vyk_op_encrypt_t enc = NULL;
    uint8_t *        buf = NULL, *dec = NULL;
    size_t           len = 0, dec_len = 0;

    int done = ok(vyk_input_from_path(&in, file), "vyk_input_from_path") &&
               ok(vyk_output_to_memory(&enc_out, 0), "vyk_output_to_memory") &&
               ok(vyk_op_encrypt_create(&enc, ffi, in, enc_out), "vyk_op_encrypt_create");
    if (done && key) {
        /* The recipient's newest usable encryption subkey is chosen when it executes. */
        done = ok(vyk_op_encrypt_add_recipient(enc, key), "vyk_op_encrypt_add_recipient");
    } else if (done) {
        /* Default S2K hash and cipher; 0 iterations: calibrated to about 150 ms. */
        done = ok(vyk_op_encrypt_add_password(enc, password, NULL, 0, NULL),
                  "vyk_op_encrypt_add_password");
    }
    done = done && ok(vyk_op_encrypt_set_armor(enc, true), "vyk_op_encrypt_set_armor") &&
           ok(vyk_op_encrypt_execute(enc), "vyk_op_encrypt_execute") &&
           ok(vyk_output_memory_get_buf(enc_out, &buf, &len, false), "vyk_output_memory_get_buf") &&
           ok(vyk_input_from_memory(&enc_in, buf, len, false), "vyk_input_from_memory") &&
           ok(vyk_output_to_memory(&dec_out, 0), "vyk_output_to_memory") &&
           /* Keys and passwords for decryption come from the context and its callback. */
           ok(vyk_decrypt(ffi, enc_in, dec_out), "vyk_decrypt") &&
           ok(vyk_output_memory_get_buf(dec_out, &dec, &dec_len, false),
              "vyk_output_memory_get_buf");
    if (done && (dec_len != plain_len || memcmp(dec, plain, plain_len))) {
        fprintf(stderr, "decrypted data differs\n");
        done = 0;
    }
    if (done) {
        printf("%s: %zu bytes encrypted into %zu and decrypted back\n",
               key ? "to the key" : "to the password", plain_len, len);
    }
    vyk_output_destroy(dec_out);
    vyk_input_destroy(enc_in);
    vyk_op_encrypt_destroy(enc);
    vyk_output_destroy(enc_out);
    vyk_input_destroy(in);
    return done;
}

int
main(int argc, char **argv)
{
    const char *password = getenv("VYK_EXAMPLE_PASSWORD");
    if (argc != 4 || !password) {
        fprintf(stderr, "usage: VYK_EXAMPLE_PASSWORD=... %s SECRING USERID FILE\n", argv[0]);
        return 2;
    }
    size_t   plain_len = 0;
    uint8_t *plain = read_file(argv[3], &plain_len);
    if (!plain) {
        fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    vyk_ffi_t        ffi = NULL;
    vyk_input_t      keys = NULL;
    vyk_key_handle_t key = NULL;
    int done = ok(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create") &&
               ok(vyk_ffi_set_pass_provider(ffi, password_cb, (void *) password),
                  "vyk_ffi_set_pass_provider") &&
               ok(vyk_input_from_path(&keys, argv[1]), "vyk_input_from_path") &&
               ok(vyk_load_keys(ffi, "GPG", keys, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
                  "vyk_load_keys") &&
               ok(vyk_locate_key(ffi, "userid", argv[2], &key), "vyk_locate_key");
    if (done && !key) {
        fprintf(stderr, "no key with user ID %s\n", argv[2]);
        done = 0;
    }
    done = done && round_trip(ffi, key, password, argv[3], plain, plain_len) &&
           round_trip(ffi, NULL, password, argv[3], plain, plain_len);
    vyk_key_handle_destroy(key);
    vyk_input_destroy(keys);
    vyk_ffi_destroy(ffi);
    free(plain);
    return done ? 0 : 1;
}

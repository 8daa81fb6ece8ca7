/* Plain C99 program: includes only the public header and links only libvyk.so. */
#define _POSIX_C_SOURCE 200809L /* mkstemp, close, unlink */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vyk/vyk.h>

static int failures = 0;

#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                  \
        }                                                                \
    } while (0)

static void
test_frame(void)
{
    CHECK(!strcmp(vyk_result_to_string(VYK_SUCCESS), "Success"));
    CHECK(!strcmp(vyk_result_to_string(0xdeadbeef), "Unknown error"));
    CHECK(vyk_version_for(1, 2, 3) == ((1u << 20) | (2u << 10) | 3u));
    CHECK(vyk_version_major(vyk_version()) == 0 && vyk_version_minor(vyk_version()) == 1);
    CHECK(!strncmp(vyk_version_string_full(), vyk_version_string(), strlen(vyk_version_string())));
    CHECK(vyk_enable_debug("a/b/c.cpp") == VYK_SUCCESS);
    CHECK(vyk_disable_debug() == VYK_SUCCESS);
    vyk_buffer_destroy(NULL);
}

static void
test_utils(void)
{
    const uint8_t bin[2] = {0xab, 0x01};
    char          hex[5];
    uint8_t       back[2];
    CHECK(!vyk_hex_encode(bin, 2, hex, 4, VYK_HEX_LOWERCASE));
    CHECK(vyk_hex_encode(bin, 2, hex, 5, VYK_HEX_UPPERCASE) && !strcmp(hex, "AB01"));
    CHECK(vyk_hex_decode("ab01", back, sizeof(back)) == 2 && !memcmp(back, bin, 2));
    char *path = vyk_compose_path("/home/a/", "/.vyk", NULL);
    CHECK(path && !strcmp(path, "/home/a/.vyk"));
    vyk_buffer_destroy(path);
    CHECK(vyk_strcasecmp("AES256", "aes256") == 0);
    CHECK(vyk_dir_exists("/") && !vyk_file_exists("/"));
}

static void
test_features(void)
{
    bool  supported = false;
    char *list = NULL;
    CHECK(vyk_supports_feature("SYMMETRIC ALGORITHM", "aes256", &supported) == VYK_SUCCESS &&
          supported);
    CHECK(vyk_supports_feature(VYK_FEATURE_HASH_ALG, "CRC24", &supported) == VYK_SUCCESS &&
          !supported);
    CHECK(vyk_supports_feature(VYK_FEATURE_SYMM_ALG, NULL, &supported) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_supports_feature("curve", "NIST P-256", &supported) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_supported_features(VYK_FEATURE_PROT_MODE, &list) == VYK_SUCCESS && list &&
          !strcmp(list, "[\n  \"CFB\"\n]"));
    vyk_buffer_destroy(list);
    list = NULL;
    CHECK(vyk_supported_features(VYK_FEATURE_CURVE, &list) == VYK_SUCCESS && list &&
          strstr(list, "\"NIST P-256\"") && strstr(list, "\"SM2 P-256\""));
    vyk_buffer_destroy(list);
    list = NULL;
    CHECK(vyk_supported_features("curve", &list) == VYK_ERROR_BAD_PARAMETERS);
}

static bool
count_writer(void *app_ctx, const void *buf, size_t len)
{
    (void) buf;
    *(size_t *) app_ctx += len;
    return true;
}

static void
test_io(void)
{
    static const uint8_t data[] = "some bytes for an input";
    vyk_input_t          input = NULL;
    vyk_output_t         output = NULL;
    uint8_t *            buf = NULL;
    size_t               len = 0;
    size_t               written = 0;

    CHECK(vyk_input_from_memory(&input, data, 0, false) == VYK_ERROR_SHORT_BUFFER);
    CHECK(vyk_input_from_memory(&input, data, sizeof(data), true) == VYK_SUCCESS);
    CHECK(vyk_input_destroy(input) == VYK_SUCCESS);
    CHECK(vyk_input_from_path(&input, "/") == VYK_SUCCESS);
    CHECK(vyk_input_destroy(input) == VYK_SUCCESS);
    CHECK(vyk_input_from_path(NULL, "/") == VYK_ERROR_NULL_POINTER);

    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, false) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_output_write(output, data, sizeof(data), &written) == VYK_SUCCESS);
    CHECK(written == sizeof(data));
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, true) == VYK_SUCCESS);
    CHECK(len == sizeof(data) && !memcmp(buf, data, len));
    vyk_buffer_destroy(buf);
    CHECK(vyk_output_destroy(output) == VYK_SUCCESS);

    size_t total = 0;
    CHECK(vyk_output_to_callback(&output, count_writer, NULL, &total) == VYK_SUCCESS);
    CHECK(vyk_output_write(output, data, sizeof(data), NULL) == VYK_SUCCESS);
    CHECK(vyk_output_finish(output) == VYK_SUCCESS);
    CHECK(total == sizeof(data));
    CHECK(vyk_output_destroy(output) == VYK_SUCCESS);

    CHECK(vyk_output_to_null(&output) == VYK_SUCCESS);
    CHECK(vyk_output_destroy(output) == VYK_SUCCESS);
    CHECK(vyk_output_to_file(&output, "/nonexistent-dir/x", 4) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_output_destroy(NULL) == VYK_SUCCESS);
    CHECK(vyk_input_destroy(NULL) == VYK_SUCCESS);
}

/* Packet dump of a small user ID packet, as text and as JSON. */
static void
test_dump(void)
{
    static const uint8_t uid[] = {0xcd, 0x03, 'a', 'b', 'c'};
    vyk_input_t          input = NULL;
    vyk_output_t         output = NULL;
    uint8_t *            buf = NULL;
    size_t               len = 0;
    char *               json = NULL;

    CHECK(vyk_input_from_memory(&input, uid, sizeof(uid), false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_dump_packets_to_output(input, output, VYK_DUMP_MPI | VYK_DUMP_GRIPS) == VYK_SUCCESS);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, false) == VYK_SUCCESS);
    {
        static const char text[] =
          ":off 0: packet header 0xcd03 (tag 13, len 3)\nUserID packet\n    id: abc\n";
        CHECK(len == sizeof(text) - 1 && !memcmp(buf, text, len));
    }
    CHECK(vyk_output_destroy(output) == VYK_SUCCESS);
    CHECK(vyk_input_destroy(input) == VYK_SUCCESS);

    CHECK(vyk_input_from_memory(&input, uid, sizeof(uid), false) == VYK_SUCCESS);
    CHECK(vyk_dump_packets_to_json(input, 8, &json) == VYK_ERROR_BAD_PARAMETERS && !json);
    CHECK(vyk_dump_packets_to_json(input, VYK_DUMP_PACKETS, &json) == VYK_SUCCESS && json &&
          strstr(json, "\"userid\":\"abc\""));
    vyk_buffer_destroy(json);
    CHECK(vyk_input_destroy(input) == VYK_SUCCESS);
}

#ifndef VYK_TEST_DATA_DIR
#define VYK_TEST_DATA_DIR "tests/data"
#endif

static int key_requests = 0;

/* Loads the requested key lazily, the way an application with its own key database would. */
static void
lazy_key_request(vyk_ffi_t ffi, void *app_ctx, const char *identifier_type, const char *identifier,
                 bool secret)
{
    vyk_input_t input = NULL;
    (void) identifier;
    (void) secret;
    key_requests++;
    if (strcmp(identifier_type, "userid") != 0) {
        return;
    }
    if (vyk_input_from_path(&input, (const char *) app_ctx) == VYK_SUCCESS) {
        vyk_load_keys(ffi, "GPG", input, VYK_KEYS_PUBLIC);
    }
    vyk_input_destroy(input);
}

static bool
fixed_password(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *pgp_context,
               char buf[], size_t buf_len)
{
    (void) ffi;
    (void) app_ctx;
    (void) key;
    (void) pgp_context;
    if (buf_len < 9) {
        return false;
    }
    strcpy(buf, "password");
    return true;
}

static void
test_keys(void)
{
    const char *              pub_path = VYK_TEST_DATA_DIR "/gpg/rsa-pub.gpg";
    const char *              sec_path = VYK_TEST_DATA_DIR "/gpg/rsa-sec.gpg";
    vyk_ffi_t                 ffi = NULL;
    vyk_input_t               input = NULL;
    vyk_output_t              output = NULL;
    vyk_key_handle_t          key = NULL, sub = NULL, signer = NULL;
    vyk_uid_handle_t          uid = NULL;
    vyk_signature_handle_t    sig = NULL;
    vyk_identifier_iterator_t it = NULL;
    const char *              ident = NULL;
    char *                    text = NULL;
    uint8_t *                 buf = NULL;
    size_t                    len = 0, count = 0, iters = 0;
    uint32_t                  bits = 0, created = 0;
    uint64_t                  till = 0;
    bool                      flag = false;
    int                       ids = 0;

    CHECK(vyk_ffi_create(&ffi, "gpg", "GPG") == VYK_ERROR_BAD_PARAMETERS && ffi == NULL);
    CHECK(vyk_ffi_create(&ffi, "KBX", "G10") == VYK_SUCCESS && ffi);
    CHECK(vyk_ffi_destroy(ffi) == VYK_SUCCESS);
    CHECK(vyk_ffi_destroy(NULL) == VYK_SUCCESS);
    CHECK(vyk_ffi_create(&ffi, "GPG", "GPG") == VYK_SUCCESS);
    CHECK(vyk_ffi_set_log_fd(ffi, 2) == VYK_SUCCESS);
    CHECK(vyk_ffi_set_flags(ffi, VYK_FFI_ACCEPT_WEAK_HASHES) == VYK_SUCCESS);
    CHECK(vyk_ffi_set_flags(ffi, 1U << 30) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_ffi_set_flags(ffi, 0) == VYK_SUCCESS);
    CHECK(vyk_ffi_set_pass_provider(ffi, fixed_password, NULL) == VYK_SUCCESS);
    CHECK(vyk_ffi_set_key_provider(ffi, lazy_key_request, (void *) pub_path) == VYK_SUCCESS);

    /* a miss asks the key-request callback, which loads the key */
    CHECK(vyk_locate_key(ffi, "userid", "rsa <rsa@example.org>", &key) == VYK_SUCCESS && key);
    CHECK(key_requests == 1);
    CHECK(vyk_key_get_fprint(key, &text) == VYK_SUCCESS &&
          !strcmp(text, "825C7D9BA712B850A6209E244A4D386C9A923D25"));
    vyk_buffer_destroy(text);
    CHECK(vyk_key_get_alg(key, &text) == VYK_SUCCESS && !strcmp(text, "RSA"));
    vyk_buffer_destroy(text);
    CHECK(vyk_key_get_bits(key, &bits) == VYK_SUCCESS && bits == 2048);
    CHECK(vyk_key_get_creation(key, &created) == VYK_SUCCESS && created == 1797805759u);
    CHECK(vyk_key_is_valid(key, &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_valid_till(key, &till) == VYK_SUCCESS && till == UINT64_MAX);
    CHECK(vyk_key_is_revoked(key, &flag) == VYK_SUCCESS && !flag);
    CHECK(vyk_key_is_superseded(key, &flag) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_key_allows_usage(key, "certify", &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_have_secret(key, &flag) == VYK_SUCCESS && !flag);
    CHECK(vyk_key_get_primary_uid(key, &text) == VYK_SUCCESS && !strcmp(text, "rsa <rsa@example.org>"));
    vyk_buffer_destroy(text);
    CHECK(vyk_key_get_uid_count(key, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_key_get_uid_handle_at(key, 0, &uid) == VYK_SUCCESS);
    CHECK(vyk_uid_is_revoked(uid, &flag) == VYK_SUCCESS && !flag);
    CHECK(vyk_uid_get_signature_count(uid, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_uid_get_signature_at(uid, 0, &sig) == VYK_SUCCESS);
    CHECK(vyk_signature_get_keyid(sig, &text) == VYK_SUCCESS && !strcmp(text, "4A4D386C9A923D25"));
    vyk_buffer_destroy(text);
    CHECK(vyk_signature_get_hash_alg(sig, &text) == VYK_SUCCESS);
    vyk_buffer_destroy(text);
    CHECK(vyk_signature_get_signer(sig, &signer) == VYK_SUCCESS && signer);
    CHECK(vyk_key_handle_destroy(signer) == VYK_SUCCESS);
    CHECK(vyk_signature_handle_destroy(sig) == VYK_SUCCESS);
    CHECK(vyk_uid_handle_destroy(uid) == VYK_SUCCESS);
    CHECK(vyk_key_get_subkey_count(key, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_key_get_subkey_at(key, 0, &sub) == VYK_SUCCESS && sub);
    CHECK(vyk_key_is_sub(sub, &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_allows_usage(sub, "encrypt", &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_get_signature_count(sub, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_key_get_primary_grip(sub, &text) == VYK_SUCCESS &&
          !strcmp(text, "A85E42BEB20C87213A084929662747511C060A5F"));
    vyk_buffer_destroy(text);
    CHECK(vyk_get_public_key_data(sub, &buf, &len) == VYK_SUCCESS && len > 0);
    vyk_buffer_destroy(buf);
    CHECK(vyk_key_handle_destroy(sub) == VYK_SUCCESS);

    /* import the secret key with a report */
    CHECK(vyk_input_from_path(&input, sec_path) == VYK_SUCCESS);
    CHECK(vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, &text) == VYK_SUCCESS &&
          text && strstr(text, "\"unchanged\"") && strstr(text, "\"new\""));
    vyk_buffer_destroy(text);
    vyk_input_destroy(input);
    CHECK(vyk_get_secret_key_count(ffi, &count) == VYK_SUCCESS && count == 2);
    CHECK(vyk_key_have_secret(key, &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_identifier_iterator_create(ffi, &it, "keyid") == VYK_SUCCESS);
    while (vyk_identifier_iterator_next(it, &ident) == VYK_SUCCESS && ident) {
        ids++;
    }
    CHECK(ids == 2);
    CHECK(vyk_identifier_iterator_destroy(it) == VYK_SUCCESS);

    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_save_keys(ffi, "GPG", output, VYK_KEYS_SECRET) == VYK_SUCCESS);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, false) == VYK_SUCCESS && len > 0);
    CHECK(vyk_detect_key_format(buf, len, &text) == VYK_SUCCESS && !strcmp(text, "GPG"));
    vyk_buffer_destroy(text);
    vyk_output_destroy(output);

    CHECK(vyk_unload_keys(ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) == VYK_SUCCESS);
    CHECK(vyk_get_public_key_count(ffi, &count) == VYK_SUCCESS && count == 0);
    CHECK(vyk_key_get_fprint(key, &text) == VYK_ERROR_KEY_NOT_FOUND && text == NULL);
    CHECK(vyk_key_handle_destroy(key) == VYK_SUCCESS);
    CHECK(vyk_locate_key(ffi, "keyid", "12345678", &key) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_load_keys(ffi, "GPG", NULL, VYK_KEYS_PUBLIC) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_calculate_iterations("SHA256", 1, &iters) == VYK_SUCCESS && iters > 0);
    {
        char *pf = NULL, *pp = NULL, *sf = NULL, *sp = NULL;
        CHECK(vyk_detect_homedir_info("/nonexistent", &pf, &pp, &sf, &sp) == VYK_SUCCESS && !pf && !sp);
    }
    CHECK(vyk_ffi_destroy(ffi) == VYK_SUCCESS);
}

/* Sign and encrypt, verify and decrypt through the operation families. */
static void
test_operations(void)
{
    static const uint8_t       data[] = "message for the operations\n";
    vyk_ffi_t                  ffi = NULL;
    vyk_input_t                input = NULL, msg_in = NULL;
    vyk_output_t               output = NULL, plain = NULL;
    vyk_key_handle_t           key = NULL, signer = NULL;
    vyk_op_sign_t              sop = NULL;
    vyk_op_encrypt_t           eop = NULL;
    vyk_op_verify_t            vop = NULL;
    vyk_op_sign_signature_t    ssig = NULL;
    vyk_op_verify_signature_t  vsig = NULL;
    vyk_signature_handle_t     handle = NULL;
    uint8_t *                  buf = NULL;
    size_t                     len = 0, count = 0;
    uint32_t                   created = 0, expires = 0, mtime = 0;
    char *                     text = NULL;

    CHECK(vyk_ffi_create(&ffi, "GPG", "GPG") == VYK_SUCCESS);
    CHECK(vyk_ffi_set_pass_provider(ffi, fixed_password, NULL) == VYK_SUCCESS);
    CHECK(vyk_input_from_path(&input, VYK_TEST_DATA_DIR "/gpg/ed25519-sec.gpg") == VYK_SUCCESS);
    CHECK(vyk_load_keys(ffi, "GPG", input, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) == VYK_SUCCESS);
    vyk_input_destroy(input);
    CHECK(vyk_locate_key(ffi, "userid", "ed25519 <ed25519@example.org>", &key) == VYK_SUCCESS && key);

    /* detached signature, then its check */
    CHECK(vyk_input_from_memory(&input, data, sizeof(data) - 1, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_sign_detached_create(&sop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_sign_add_signature(sop, key, &ssig) == VYK_SUCCESS && ssig);
    CHECK(vyk_op_sign_signature_set_hash(ssig, "SHA512") == VYK_SUCCESS);
    CHECK(vyk_op_sign_signature_set_hash(ssig, "MD5") == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_sign_signature_set_expiration_time(ssig, 3600) == VYK_SUCCESS);
    CHECK(vyk_op_sign_set_armor(sop, true) == VYK_SUCCESS);
    CHECK(vyk_op_sign_execute(sop) == VYK_SUCCESS);
    CHECK(vyk_op_sign_execute(sop) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_op_sign_destroy(sop) == VYK_SUCCESS);
    vyk_input_destroy(input);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, false) == VYK_SUCCESS && len > 0);
    CHECK(vyk_input_from_memory(&msg_in, buf, len, true) == VYK_SUCCESS);
    vyk_output_destroy(output);
    CHECK(vyk_input_from_memory(&input, data, sizeof(data) - 1, false) == VYK_SUCCESS);
    CHECK(vyk_op_verify_detached_create(&vop, ffi, input, msg_in) == VYK_SUCCESS);
    CHECK(vyk_op_verify_execute(vop) == VYK_SUCCESS);
    CHECK(vyk_op_verify_execute(vop) == VYK_ERROR_BAD_STATE);
    CHECK(vyk_op_verify_get_signature_count(vop, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_op_verify_get_signature_at(vop, 0, &vsig) == VYK_SUCCESS);
    CHECK(vyk_op_verify_signature_get_status(vsig) == VYK_SUCCESS);
    CHECK(vyk_op_verify_signature_get_hash(vsig, &text) == VYK_SUCCESS && !strcmp(text, "SHA512"));
    vyk_buffer_destroy(text);
    CHECK(vyk_op_verify_signature_get_times(vsig, &created, &expires) == VYK_SUCCESS && created &&
          expires == 3600);
    CHECK(vyk_op_verify_signature_get_key(vsig, &signer) == VYK_SUCCESS && signer);
    CHECK(vyk_key_get_fprint(signer, &text) == VYK_SUCCESS &&
          !strcmp(text, "92CCEAD5B8D0D6C49A5713298C582B18BA2E1CE0"));
    vyk_buffer_destroy(text);
    vyk_key_handle_destroy(signer);
    CHECK(vyk_op_verify_signature_get_handle(vsig, &handle) == VYK_SUCCESS && handle);
    vyk_signature_handle_destroy(handle);
    CHECK(vyk_op_verify_destroy(vop) == VYK_SUCCESS);
    vyk_input_destroy(input);
    vyk_input_destroy(msg_in);

    /* encrypt to the key and a password with AEAD, sign, then decrypt with both ways */
    CHECK(vyk_input_from_memory(&input, data, sizeof(data) - 1, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_create(&eop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_recipient(eop, key) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_signature(eop, key, NULL) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_password(eop, "other", "SHA256", 1024, "AES128") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_cipher(eop, "AES128") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_aead(eop, "OCB") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_aead_bits(eop, 57) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_encrypt_set_aead_bits(eop, 10) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_compression(eop, "BZip2", 9) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_file_name(eop, "m.txt") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_file_mtime(eop, 77) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_execute(eop) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_destroy(eop) == VYK_SUCCESS);
    vyk_input_destroy(input);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, true) == VYK_SUCCESS && len > 0);
    vyk_output_destroy(output);

    CHECK(vyk_input_from_memory(&msg_in, buf, len, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&plain, 0) == VYK_SUCCESS);
    CHECK(vyk_op_verify_create(&vop, ffi, msg_in, plain) == VYK_SUCCESS);
    CHECK(vyk_op_verify_set_flags(vop, 0x80) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_verify_set_flags(vop, VYK_VERIFY_ALLOW_UNPROTECTED | VYK_VERIFY_STREAM_PAST_HOLD_BACK) ==
          VYK_SUCCESS);
    CHECK(vyk_op_verify_set_hold_back(NULL, 1) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_op_verify_set_hold_back(vop, (size_t) 1 << 20) == VYK_SUCCESS);
    CHECK(vyk_op_verify_execute(vop) == VYK_SUCCESS);
    CHECK(vyk_op_verify_get_file_info(vop, &text, &mtime) == VYK_SUCCESS && text &&
          !strcmp(text, "m.txt") && mtime == 77);
    vyk_buffer_destroy(text);
    CHECK(vyk_op_verify_get_signature_count(vop, &count) == VYK_SUCCESS && count == 1);
    CHECK(vyk_op_verify_get_signature_at(vop, 1, &vsig) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_verify_destroy(vop) == VYK_SUCCESS);
    {
        uint8_t *out = NULL;
        size_t   outlen = 0;
        CHECK(vyk_output_memory_get_buf(plain, &out, &outlen, false) == VYK_SUCCESS &&
              outlen == sizeof(data) - 1 && !memcmp(out, data, outlen));
    }
    vyk_output_destroy(plain);
    vyk_input_destroy(msg_in);

    /* the one-call form, here without the secret key: the password is asked for */
    CHECK(vyk_unload_keys(ffi, VYK_KEYS_SECRET) == VYK_SUCCESS);
    CHECK(vyk_input_from_memory(&msg_in, buf, len, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&plain, 0) == VYK_SUCCESS);
    CHECK(vyk_decrypt(ffi, msg_in, plain) != VYK_SUCCESS); /* "password" is not "other" */
    {
        uint8_t *out = NULL;
        size_t   outlen = 0;
        CHECK(vyk_output_memory_get_buf(plain, &out, &outlen, false) == VYK_ERROR_BAD_STATE);
    }
    vyk_output_destroy(plain);
    vyk_input_destroy(msg_in);
    vyk_buffer_destroy(buf);
    CHECK(vyk_decrypt(ffi, NULL, NULL) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_decrypt_ex(ffi, NULL, NULL, 0) == VYK_ERROR_NULL_POINTER);
    vyk_key_handle_destroy(key);
    CHECK(vyk_ffi_destroy(ffi) == VYK_SUCCESS);
}

/* Signs data with key (detached), as text or binary. Returns a buffer for vyk_buffer_destroy(). */
static uint8_t *
sign_detached(vyk_ffi_t ffi, vyk_key_handle_t key, const char *data, bool text, size_t *len)
{
    vyk_input_t   input = NULL;
    vyk_output_t  output = NULL;
    vyk_op_sign_t sop = NULL;
    uint8_t *     buf = NULL;
    *len = 0;
    CHECK(vyk_input_from_memory(&input, (const uint8_t *) data, strlen(data), false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_sign_detached_create(&sop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_sign_add_signature(sop, key, NULL) == VYK_SUCCESS);
    CHECK(vyk_op_sign_set_text_mode(sop, text) == VYK_SUCCESS);
    CHECK(vyk_op_sign_execute(sop) == VYK_SUCCESS);
    vyk_op_sign_destroy(sop);
    vyk_input_destroy(input);
    CHECK(vyk_output_memory_get_buf(output, &buf, len, true) == VYK_SUCCESS);
    vyk_output_destroy(output);
    return buf;
}

/* Status of a detached signature over data. */
static vyk_result_t
check_detached(vyk_ffi_t ffi, const uint8_t *sig, size_t siglen, const char *data)
{
    vyk_input_t               input = NULL, sig_in = NULL;
    vyk_op_verify_t           vop = NULL;
    vyk_op_verify_signature_t vsig = NULL;
    vyk_result_t              ret;
    CHECK(vyk_input_from_memory(&input, (const uint8_t *) data, strlen(data), false) == VYK_SUCCESS);
    CHECK(vyk_input_from_memory(&sig_in, sig, siglen, false) == VYK_SUCCESS);
    CHECK(vyk_op_verify_detached_create(&vop, ffi, input, sig_in) == VYK_SUCCESS);
    ret = vyk_op_verify_execute(vop);
    if (ret == VYK_SUCCESS && vyk_op_verify_get_signature_at(vop, 0, &vsig) == VYK_SUCCESS) {
        ret = vyk_op_verify_signature_get_status(vsig);
    }
    vyk_op_verify_destroy(vop);
    vyk_input_destroy(sig_in);
    vyk_input_destroy(input);
    return ret;
}

/* Text signatures: line ends hashed as CR LF, trailing blanks kept; text literal data. */
static void
test_text_mode(void)
{
    static const char text[] = "one  \ntwo\r\nthree";
    static const char text_crlf[] = "one  \r\ntwo\r\nthree";
    vyk_ffi_t         ffi = NULL;
    vyk_input_t       input = NULL;
    vyk_output_t      output = NULL;
    vyk_key_handle_t  key = NULL;
    vyk_op_encrypt_t  eop = NULL;
    vyk_op_verify_t   vop = NULL;
    uint8_t *         tsig, *bsig, *buf = NULL;
    size_t            tlen, blen, len = 0;

    CHECK(vyk_ffi_create(&ffi, "GPG", "GPG") == VYK_SUCCESS);
    CHECK(vyk_ffi_set_pass_provider(ffi, fixed_password, NULL) == VYK_SUCCESS);
    CHECK(vyk_input_from_path(&input, VYK_TEST_DATA_DIR "/gpg/ed25519-sec.gpg") == VYK_SUCCESS);
    CHECK(vyk_load_keys(ffi, "GPG", input, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) == VYK_SUCCESS);
    vyk_input_destroy(input);
    CHECK(vyk_locate_key(ffi, "userid", "ed25519 <ed25519@example.org>", &key) == VYK_SUCCESS && key);
    CHECK(vyk_op_sign_set_text_mode(NULL, true) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_op_encrypt_set_text_mode(NULL, true) == VYK_ERROR_NULL_POINTER);

    tsig = sign_detached(ffi, key, text, true, &tlen);
    bsig = sign_detached(ffi, key, text, false, &blen);
    CHECK(check_detached(ffi, tsig, tlen, text) == VYK_SUCCESS);
    CHECK(check_detached(ffi, tsig, tlen, text_crlf) == VYK_SUCCESS);
    CHECK(check_detached(ffi, tsig, tlen, "one\ntwo\r\nthree") == VYK_ERROR_SIGNATURE_INVALID);
    CHECK(check_detached(ffi, bsig, blen, text) == VYK_SUCCESS);
    CHECK(check_detached(ffi, bsig, blen, text_crlf) == VYK_ERROR_SIGNATURE_INVALID);
    vyk_buffer_destroy(tsig);
    vyk_buffer_destroy(bsig);

    /* encrypted and signed as text: the text comes back with CR LF line ends */
    CHECK(vyk_input_from_memory(&input, (const uint8_t *) text, sizeof(text) - 1, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_create(&eop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_recipient(eop, key) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_signature(eop, key, NULL) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_text_mode(eop, true) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_execute(eop) == VYK_SUCCESS);
    vyk_op_encrypt_destroy(eop);
    vyk_input_destroy(input);
    CHECK(vyk_output_memory_get_buf(output, &buf, &len, true) == VYK_SUCCESS);
    vyk_output_destroy(output);
    CHECK(vyk_input_from_memory(&input, buf, len, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_verify_create(&vop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_verify_execute(vop) == VYK_SUCCESS);
    vyk_op_verify_destroy(vop);
    vyk_input_destroy(input);
    vyk_buffer_destroy(buf);
    {
        uint8_t *out = NULL;
        size_t   outlen = 0;
        CHECK(vyk_output_memory_get_buf(output, &out, &outlen, false) == VYK_SUCCESS &&
              outlen == sizeof(text_crlf) - 1 && !memcmp(out, text_crlf, outlen));
    }
    vyk_output_destroy(output);
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
}

static bool
demo_password(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *pgp_context, char buf[],
              size_t buf_len)
{
    (void) ffi;
    (void) key;
    (void) pgp_context;
    const char *pass = (const char *) app_ctx;
    if (strlen(pass) >= buf_len) {
        return false;
    }
    strcpy(buf, pass);
    return true;
}

/* Generation, export, protection, user IDs, revocation and removal. */
static void
test_keygen(void)
{
    vyk_ffi_t         ffi = NULL;
    vyk_op_generate_t op = NULL;
    vyk_key_handle_t  key = NULL, sub = NULL;
    vyk_output_t      out = NULL;
    char *            results = NULL;
    size_t            count = 0;
    bool              flag = false;
    uint8_t *         buf = NULL;
    size_t            len = 0;
    CHECK(vyk_ffi_create(&ffi, "GPG", "GPG") == VYK_SUCCESS);
    CHECK(vyk_ffi_set_pass_provider(ffi, demo_password, (void *) "c-pass") == VYK_SUCCESS);

    CHECK(vyk_op_generate_create(&op, ffi, "EDDSA") == VYK_SUCCESS);
    CHECK(vyk_op_generate_set_userid(op, "c api <c@example.org>") == VYK_SUCCESS);
    CHECK(vyk_op_generate_add_usage(op, "encrypt") == VYK_ERROR_NOT_SUPPORTED);
    CHECK(vyk_op_generate_set_protection_password(op, "c-pass") == VYK_SUCCESS);
    CHECK(vyk_op_generate_set_protection_iterations(op, 1024) == VYK_SUCCESS);
    CHECK(vyk_op_generate_get_key(op, &key) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_generate_execute(op) == VYK_SUCCESS);
    CHECK(vyk_op_generate_get_key(op, &key) == VYK_SUCCESS && key);
    CHECK(vyk_op_generate_destroy(op) == VYK_SUCCESS);
    CHECK(vyk_op_generate_subkey_create(&op, ffi, key, "ECDH") == VYK_SUCCESS);
    CHECK(vyk_op_generate_set_curve(op, "Curve25519") == VYK_SUCCESS);
    CHECK(vyk_op_generate_execute(op) == VYK_SUCCESS);
    CHECK(vyk_op_generate_get_key(op, &sub) == VYK_SUCCESS && sub);
    CHECK(vyk_op_generate_destroy(op) == VYK_SUCCESS);
    CHECK(vyk_key_is_protected(key, &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_is_protected(sub, &flag) == VYK_SUCCESS && !flag);
    CHECK(vyk_key_protect(sub, "c-pass", "AES128", NULL, NULL, 1024) == VYK_SUCCESS);
    CHECK(vyk_key_is_locked(sub, &flag) == VYK_SUCCESS && flag);
    CHECK(vyk_key_unlock(sub, "bad") == VYK_ERROR_BAD_PASSWORD);
    CHECK(vyk_key_unlock(sub, NULL) == VYK_SUCCESS);
    CHECK(vyk_key_lock(sub) == VYK_SUCCESS);
    CHECK(vyk_key_add_uid(key, "c api second", "SHA256", 0, 0, false) == VYK_SUCCESS);
    CHECK(vyk_key_get_uid_count(key, &count) == VYK_SUCCESS && count == 2);

    CHECK(vyk_output_to_memory(&out, 0) == VYK_SUCCESS);
    CHECK(vyk_key_export(key, out, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SECRET) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_key_export(key, out, VYK_KEYEXP_SECRET | VYK_KEYEXP_ARMORED | VYK_KEYEXP_SUBKEYS) ==
          VYK_SUCCESS);
    CHECK(vyk_output_memory_get_buf(out, &buf, &len, false) == VYK_SUCCESS &&
          len > 36 && !memcmp(buf, "-----BEGIN PGP PRIVATE KEY BLOCK-----", 37));
    CHECK(vyk_output_destroy(out) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&out, 0) == VYK_SUCCESS);
    CHECK(vyk_key_export_revocation(key, out, 0, NULL, "no longer valid", NULL) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_key_export_revocation(key, out, 0, "SHA256", "superseded", "new key") == VYK_SUCCESS);
    CHECK(vyk_output_destroy(out) == VYK_SUCCESS);

    CHECK(vyk_generate_key_json(ffi, "{\"primary\": {\"type\": \"RSA\", \"length\": 99999}}", &results) ==
          VYK_ERROR_BAD_PARAMETERS && !results);
    CHECK(vyk_generate_key_json(ffi, "{\"primary\": {\"type\": \"ECDSA\", \"curve\": \"NIST P-256\", "
                                     "\"userid\": \"json\"}, \"sub\": {\"type\": \"ECDH\", "
                                     "\"curve\": \"NIST P-256\"}}",
                                &results) == VYK_SUCCESS && results && strstr(results, "\"grip\""));
    vyk_buffer_destroy(results);
    CHECK(vyk_get_public_key_count(ffi, &count) == VYK_SUCCESS && count == 4);
    CHECK(vyk_key_remove(sub, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) == VYK_SUCCESS);
    CHECK(vyk_key_remove(key, 0) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_key_remove(key, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) == VYK_SUCCESS);
    CHECK(vyk_get_secret_key_count(ffi, &count) == VYK_SUCCESS && count == 2);
    vyk_key_handle_destroy(sub);
    vyk_key_handle_destroy(key);
    key = NULL;
    CHECK(vyk_generate_key_25519(ffi, "conv", NULL, &key) == VYK_SUCCESS && key);
    vyk_key_handle_destroy(key);
    CHECK(vyk_generate_key_ex(ffi, "ELGAMAL", NULL, 0, 0, NULL, NULL, "x", NULL, NULL) ==
          VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_ffi_destroy(ffi) == VYK_SUCCESS);
}

/* Decrypts the file at path with a verify operation: with a given session key when key is not
 * NULL, keeping the session key when keep. Returns the execution result; the plaintext goes
 * to *plain (freed by the caller) and the kept key to *cipher, *out_key, *out_len. */
static vyk_result_t
decrypt_session(vyk_ffi_t ffi, const char *path, const char *cipher_in, const uint8_t *key,
                size_t key_len, bool keep, uint8_t **plain, size_t *plain_len, char **cipher,
                uint8_t **out_key, size_t *out_len)
{
    vyk_input_t     input = NULL;
    vyk_output_t    output = NULL;
    vyk_op_verify_t op = NULL;
    vyk_result_t    ret;
    uint8_t *       buf = NULL;
    size_t          len = 0;

    CHECK(vyk_input_from_path(&input, path) == VYK_SUCCESS);
    CHECK(vyk_output_to_memory(&output, 0) == VYK_SUCCESS);
    CHECK(vyk_op_verify_create(&op, ffi, input, output) == VYK_SUCCESS);
    if (keep) {
        CHECK(vyk_op_verify_set_flags(op, VYK_VERIFY_KEEP_SESSION_KEY) == VYK_SUCCESS);
    }
    if (key) {
        CHECK(vyk_op_verify_set_session_key(op, cipher_in, key, key_len) == VYK_SUCCESS);
    }
    ret = vyk_op_verify_execute(op);
    if (cipher) {
        vyk_result_t got = vyk_op_verify_get_session_key(op, cipher, out_key, out_len);
        CHECK(keep && ret == VYK_SUCCESS ? got == VYK_SUCCESS : got == VYK_ERROR_BAD_STATE);
    }
    *plain = NULL;
    *plain_len = 0;
    if (ret == VYK_SUCCESS && vyk_output_memory_get_buf(output, &buf, &len, true) == VYK_SUCCESS) {
        *plain = buf;
        *plain_len = len;
    }
    CHECK(vyk_op_verify_set_session_key(op, "AES256", key ? key : (const uint8_t *) "", 32) ==
          VYK_ERROR_BAD_STATE);
    vyk_op_verify_destroy(op);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return ret;
}

/* Session keys out of a decryption and back into another: a gpg-made CFB message (its key as
 * gpg printed it) and an AEAD message of our own, each opened by its session key alone. */
static void
test_session_keys(void)
{
    static const char *path = VYK_TEST_DATA_DIR "/symmetric/cfb-AES256-seipd.gpg";
    static const char *known = "49C94A6FD41D2C254A84B7EEA27251CE3545A8D6FDA6A44A965E22BAE8656E4B";
    static const uint8_t data[] = "session keys travel\n";
    vyk_ffi_t        ffi = NULL, bare = NULL;
    uint8_t          key[32], *plain = NULL, *plain2 = NULL, *got = NULL, *buf = NULL;
    size_t           plain_len = 0, plain2_len = 0, got_len = 0, len = 0;
    char *           cipher = NULL;
    vyk_op_verify_t  op = NULL;
    vyk_input_t      input = NULL;
    vyk_output_t     output = NULL;
    vyk_op_encrypt_t eop = NULL;
    char             aead_path[] = "/tmp/vyk-c-api-aead-XXXXXX";
    int              fd;

    CHECK(vyk_hex_decode(known, key, sizeof(key)) == 32);
    CHECK(vyk_ffi_create(&ffi, "GPG", "GPG") == VYK_SUCCESS);
    CHECK(vyk_ffi_set_pass_provider(ffi, fixed_password, NULL) == VYK_SUCCESS);
    /* a context without keys or passwords: only the session key can open the message */
    CHECK(vyk_ffi_create(&bare, "GPG", "GPG") == VYK_SUCCESS);

    /* kept only when asked for */
    CHECK(decrypt_session(ffi, path, NULL, NULL, 0, false, &plain, &plain_len, &cipher, &got,
                          &got_len) == VYK_SUCCESS);
    CHECK(!cipher && !got && got_len == 0);
    vyk_buffer_destroy(plain);
    CHECK(decrypt_session(ffi, path, NULL, NULL, 0, true, &plain, &plain_len, &cipher, &got,
                          &got_len) == VYK_SUCCESS);
    CHECK(cipher && !strcmp(cipher, "AES256") && got_len == 32 && got && !memcmp(got, key, 32));
    vyk_buffer_destroy(cipher);
    vyk_buffer_destroy(got);
    cipher = NULL;

    /* the key alone opens it; a wrong one does not */
    CHECK(decrypt_session(bare, path, "aes256", key, 32, false, &plain2, &plain2_len, NULL, NULL,
                          NULL) == VYK_SUCCESS);
    CHECK(plain && plain2 && plain_len == plain2_len && !memcmp(plain, plain2, plain_len));
    vyk_buffer_destroy(plain2);
    key[5] ^= 0x40;
    CHECK(decrypt_session(bare, path, "AES256", key, 32, false, &plain2, &plain2_len, NULL, NULL,
                          NULL) != VYK_SUCCESS);
    CHECK(!plain2);
    key[5] ^= 0x40;
    /* a wrong key falls back to the password */
    key[0] ^= 1;
    CHECK(decrypt_session(ffi, path, "AES256", key, 32, false, &plain2, &plain2_len, NULL, NULL,
                          NULL) == VYK_SUCCESS);
    key[0] ^= 1;
    vyk_buffer_destroy(plain2);
    vyk_buffer_destroy(plain);

    /* refused session keys */
    CHECK(vyk_input_from_path(&input, path) == VYK_SUCCESS);
    CHECK(vyk_op_verify_create(&op, bare, input, NULL) == VYK_SUCCESS);
    CHECK(vyk_op_verify_set_session_key(op, "AES256", key, 16) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_verify_set_session_key(op, "AES128", key, 32) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_verify_set_session_key(op, "NOCIPHER", key, 32) == VYK_ERROR_BAD_PARAMETERS);
    CHECK(vyk_op_verify_set_session_key(op, NULL, key, 32) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_op_verify_get_session_key(op, &cipher, NULL, &len) == VYK_ERROR_NULL_POINTER);
    CHECK(vyk_op_verify_set_flags(op, 1U << 7) == VYK_ERROR_BAD_PARAMETERS);
    vyk_op_verify_destroy(op);
    vyk_input_destroy(input);

    /* an OCB message of ours: its session key comes out and opens it alone */
    fd = mkstemp(aead_path);
    CHECK(fd >= 0);
    close(fd);
    CHECK(vyk_input_from_memory(&input, data, sizeof(data) - 1, false) == VYK_SUCCESS);
    CHECK(vyk_output_to_file(&output, aead_path, VYK_OUTPUT_OVERWRITE) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_create(&eop, ffi, input, output) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_add_password(eop, "password", NULL, 1024, NULL) == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_aead(eop, "OCB") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_set_cipher(eop, "CAMELLIA128") == VYK_SUCCESS);
    CHECK(vyk_op_encrypt_execute(eop) == VYK_SUCCESS);
    vyk_op_encrypt_destroy(eop);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    CHECK(decrypt_session(ffi, aead_path, NULL, NULL, 0, true, &plain, &plain_len, &cipher, &got,
                          &got_len) == VYK_SUCCESS);
    CHECK(cipher && !strcmp(cipher, "CAMELLIA128") && got_len == 16);
    CHECK(decrypt_session(bare, aead_path, cipher ? cipher : "CAMELLIA128", got ? got : key,
                          got_len, false, &buf, &len, NULL, NULL, NULL) == VYK_SUCCESS);
    CHECK(buf && len == sizeof(data) - 1 && !memcmp(buf, data, len));
    vyk_buffer_destroy(buf);
    vyk_buffer_destroy(plain);
    vyk_buffer_destroy(cipher);
    vyk_buffer_destroy(got);
    unlink(aead_path);
    vyk_ffi_destroy(bare);
    vyk_ffi_destroy(ffi);
}

int
main(void)
{
    test_frame();
    test_utils();
    test_io();
    test_features();
    test_dump();
    test_keys();
    test_operations();
    test_text_mode();
    test_session_keys();
    test_keygen();
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("c api checks passed\n");
    return 0;
}

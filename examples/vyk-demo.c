/* Example program: uses only the public header and the shared library.
 * Prints the library version and its supported features, then
 *   vyk-demo SOURCE ARMORED COPY      armors SOURCE into ARMORED, prints the packets of what it
 *                                     made and dearmors that into COPY;
 *   vyk-demo --keys PUBRING SECRING USERID
 *                                     loads two keyrings (gpg exports), locates the key with
 *                                     that user ID and prints what it is;
 *   vyk-demo --message SECRING USERID FILE ENCRYPTED DECRYPTED
 *                                     loads a secret keyring, signs FILE with the key of USERID
 *                                     and encrypts it to that key into ENCRYPTED, decrypts and
 *                                     verifies that into DECRYPTED, prints each signature's
 *                                     result and compares the bytes. The key's password is read
 *                                     from the environment variable VYK_DEMO_PASSWORD (not from
 *                                     the command line, which other users can see).
 *   vyk-demo --generate DIR USERID [ALG]
 *                                     generates a key pair for USERID (ALG: "25519", the
 *                                     default, for Ed25519 with a Cv25519 subkey; "rsa" or
 *                                     "rsa:BITS"; "dsa"; "ec:CURVE"; "sm2"), protects it with the
 *                                     password in the environment variable VYK_DEMO_PASSWORD
 *                                     and exports it armored to DIR/pub.asc and DIR/sec.asc. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vyk/vyk.h>

static int
check(vyk_result_t res, const char *what)
{
    if (res != VYK_SUCCESS) {
        fprintf(stderr, "%s failed: %s\n", what, vyk_result_to_string(res));
        return 0;
    }
    return 1;
}

static int
print_features(void)
{
    static const char *types[] = {VYK_FEATURE_SYMM_ALG, VYK_FEATURE_AEAD_ALG,
                                  VYK_FEATURE_PROT_MODE, VYK_FEATURE_PK_ALG,
                                  VYK_FEATURE_HASH_ALG, VYK_FEATURE_COMP_ALG,
                                  VYK_FEATURE_CURVE};
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
        char *list = NULL;
        if (!check(vyk_supported_features(types[i], &list), "vyk_supported_features")) {
            return 0;
        }
        printf("%s: %s\n", types[i], list);
        vyk_buffer_destroy(list);
    }
    return 1;
}

static bool
write_stdout(void *app_ctx, const void *buf, size_t len)
{
    (void) app_ctx;
    return fwrite(buf, 1, len, stdout) == len;
}

/* Prints the packet structure of a file, as text, to standard output. */
static int
dump_packets(const char *path)
{
    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    int ok = check(vyk_input_from_path(&input, path), "vyk_input_from_path") &&
             check(vyk_output_to_callback(&output, write_stdout, NULL, NULL),
                   "vyk_output_to_callback") &&
             check(vyk_dump_packets_to_output(input, output, VYK_DUMP_GRIPS),
                   "vyk_dump_packets_to_output");
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return ok;
}

/* Armors the file `from` into `armored`, then dearmors that into `to`: each step reads
 * through a vyk_input_t and writes through a vyk_output_t. */
static int
armor_round_trip(const char *from, const char *armored, const char *to)
{
    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    char *       kind = NULL;
    int          ok = 0;

    if (!check(vyk_input_from_path(&input, from), "vyk_input_from_path") ||
        !check(vyk_output_to_file(&output, armored, VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE),
               "vyk_output_to_file") ||
        !check(vyk_enarmor(input, output, "message"), "vyk_enarmor") ||
        !check(vyk_output_finish(output), "vyk_output_finish")) {
        goto done;
    }
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    output = NULL;
    input = NULL;

    if (!check(vyk_input_from_path(&input, armored), "vyk_input_from_path") ||
        !check(vyk_guess_contents(input, &kind), "vyk_guess_contents")) {
        goto done;
    }
    printf("armored %s to %s (%s)\n", from, armored, kind);
    if (!dump_packets(armored)) {
        goto done;
    }
    if (!check(vyk_output_to_file(&output, to, VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE),
               "vyk_output_to_file") ||
        !check(vyk_dearmor(input, output), "vyk_dearmor") ||
        !check(vyk_output_finish(output), "vyk_output_finish")) {
        goto done;
    }
    printf("dearmored %s to %s\n", armored, to);
    ok = 1;
done:
    vyk_buffer_destroy(kind);
    /* an output whose operation failed is discarded: no partial file is left */
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return ok;
}


/* Prints one key (primary or subkey): identifiers, algorithm, dates, usage and validity. */
static int
print_key(vyk_key_handle_t key, const char *indent)
{
    char *   fpr = NULL, *keyid = NULL, *alg = NULL, *curve = NULL;
    uint32_t bits = 0, created = 0, expiration = 0;
    bool     valid = false, revoked = false, secret = false;
    uint64_t till = 0;
    int      ok = check(vyk_key_get_fprint(key, &fpr), "vyk_key_get_fprint") &&
            check(vyk_key_get_keyid(key, &keyid), "vyk_key_get_keyid") &&
            check(vyk_key_get_alg(key, &alg), "vyk_key_get_alg") &&
            check(vyk_key_get_bits(key, &bits), "vyk_key_get_bits") &&
            check(vyk_key_get_creation(key, &created), "vyk_key_get_creation") &&
            check(vyk_key_get_expiration(key, &expiration), "vyk_key_get_expiration") &&
            check(vyk_key_is_valid(key, &valid), "vyk_key_is_valid") &&
            check(vyk_key_valid_till(key, &till), "vyk_key_valid_till") &&
            check(vyk_key_is_revoked(key, &revoked), "vyk_key_is_revoked") &&
            check(vyk_key_have_secret(key, &secret), "vyk_key_have_secret");
    if (ok) {
        /* keys without a curve answer VYK_ERROR_BAD_PARAMETERS here */
        vyk_key_get_curve(key, &curve);
        printf("%sfingerprint %s (key ID %s)%s\n", indent, fpr, keyid, secret ? ", secret key present" : "");
        printf("%salgorithm   %s %u bits%s%s\n", indent, alg, (unsigned) bits, curve ? " on " : "",
               curve ? curve : "");
        printf("%screated     %lu\n", indent, (unsigned long) created);
        if (expiration) {
            printf("%sexpires     %lu\n", indent, (unsigned long) created + expiration);
        } else {
            printf("%sexpires     never\n", indent);
        }
        printf("%susage      ", indent);
        static const char *usages[] = {"sign", "certify", "encrypt", "authenticate"};
        for (size_t i = 0; i < sizeof(usages) / sizeof(usages[0]); i++) {
            bool allowed = false;
            if (vyk_key_allows_usage(key, usages[i], &allowed) == VYK_SUCCESS && allowed) {
                printf(" %s", usages[i]);
            }
        }
        printf("\n%svalidity    %s", indent, revoked ? "revoked" : valid ? "valid" : "not valid");
        if (valid) {
            if (till == UINT64_MAX) {
                printf(", no end");
            } else {
                printf(" until %llu", (unsigned long long) till);
            }
        }
        printf("\n");
    }
    vyk_buffer_destroy(fpr);
    vyk_buffer_destroy(keyid);
    vyk_buffer_destroy(alg);
    vyk_buffer_destroy(curve);
    return ok;
}

static int
load_keyring(vyk_ffi_t ffi, const char *path, uint32_t flags)
{
    vyk_input_t input = NULL;
    int ok = check(vyk_input_from_path(&input, path), "vyk_input_from_path") &&
             check(vyk_load_keys(ffi, "GPG", input, flags), "vyk_load_keys");
    vyk_input_destroy(input);
    return ok;
}

/* Loads a public and a secret keyring, finds the key with user ID `userid` and prints it with
 * its user IDs and subkeys. */
static int
show_key(const char *pubring, const char *secring, const char *userid)
{
    vyk_ffi_t        ffi = NULL;
    vyk_key_handle_t key = NULL;
    size_t           count = 0, pub_count = 0, sec_count = 0;
    int              ok = 0;

    if (!check(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create")) {
        return 0;
    }
    if (!load_keyring(ffi, pubring, VYK_KEYS_PUBLIC) || !load_keyring(ffi, secring, VYK_KEYS_SECRET) ||
        !check(vyk_get_public_key_count(ffi, &pub_count), "vyk_get_public_key_count") ||
        !check(vyk_get_secret_key_count(ffi, &sec_count), "vyk_get_secret_key_count")) {
        goto done;
    }
    printf("keyrings: %lu public and %lu secret keys and subkeys\n", (unsigned long) pub_count,
           (unsigned long) sec_count);
    if (!check(vyk_locate_key(ffi, "userid", userid, &key), "vyk_locate_key")) {
        goto done;
    }
    if (!key) {
        fprintf(stderr, "no key with user ID \"%s\"\n", userid);
        goto done;
    }
    printf("key of \"%s\":\n", userid);
    if (!print_key(key, "  ") || !check(vyk_key_get_uid_count(key, &count), "vyk_key_get_uid_count")) {
        goto done;
    }
    for (size_t i = 0; i < count; i++) {
        char *uid = NULL;
        vyk_uid_handle_t uid_handle = NULL;
        bool             revoked = false;
        if (!check(vyk_key_get_uid_at(key, i, &uid), "vyk_key_get_uid_at") ||
            !check(vyk_key_get_uid_handle_at(key, i, &uid_handle), "vyk_key_get_uid_handle_at") ||
            !check(vyk_uid_is_revoked(uid_handle, &revoked), "vyk_uid_is_revoked")) {
            vyk_buffer_destroy(uid);
            vyk_uid_handle_destroy(uid_handle);
            goto done;
        }
        printf("  user ID     %s%s\n", uid, revoked ? " (revoked)" : "");
        vyk_buffer_destroy(uid);
        vyk_uid_handle_destroy(uid_handle);
    }
    if (!check(vyk_key_get_subkey_count(key, &count), "vyk_key_get_subkey_count")) {
        goto done;
    }
    for (size_t i = 0; i < count; i++) {
        vyk_key_handle_t sub = NULL;
        if (!check(vyk_key_get_subkey_at(key, i, &sub), "vyk_key_get_subkey_at")) {
            goto done;
        }
        printf("  subkey %lu:\n", (unsigned long) i + 1);
        int printed = sub && print_key(sub, "    ");
        vyk_key_handle_destroy(sub);
        if (!printed) {
            goto done;
        }
    }
    ok = 1;
done:
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
    return ok;
}

/* Password callback: answers with VYK_DEMO_PASSWORD, or refuses when it is not set. */
static bool
demo_password(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *pgp_context,
              char buf[], size_t buf_len)
{
    const char *password = getenv("VYK_DEMO_PASSWORD");
    (void) ffi;
    (void) app_ctx;
    (void) key;
    (void) pgp_context;
    if (!password || strlen(password) >= buf_len) {
        return false;
    }
    strcpy(buf, password);
    return true;
}

/* Whether two files hold the same bytes. */
static int
same_files(const char *a, const char *b)
{
    FILE *fa = fopen(a, "rb"), *fb = fopen(b, "rb");
    int   same = fa && fb;
    while (same) {
        int ca = fgetc(fa), cb = fgetc(fb);
        same = ca == cb;
        if (ca == EOF || cb == EOF) {
            break;
        }
    }
    if (fa) {
        fclose(fa);
    }
    if (fb) {
        fclose(fb);
    }
    return same;
}

/* Signs and encrypts `file` into `encrypted` with the key of `userid`, then decrypts and
 * verifies that into `decrypted` and prints what each signature gave. */
static int
message_round_trip(const char *secring, const char *userid, const char *file, const char *encrypted,
                   const char *decrypted)
{
    vyk_ffi_t        ffi = NULL;
    vyk_key_handle_t key = NULL;
    vyk_input_t      input = NULL;
    vyk_output_t     output = NULL;
    vyk_op_encrypt_t enc = NULL;
    vyk_op_verify_t  verify = NULL;
    size_t           count = 0;
    int              ok = 0;

    if (!check(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create") ||
        !check(vyk_ffi_set_pass_provider(ffi, demo_password, NULL),
               "vyk_ffi_set_pass_provider") ||
        !load_keyring(ffi, secring, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET) ||
        !check(vyk_locate_key(ffi, "userid", userid, &key), "vyk_locate_key")) {
        goto done;
    }
    if (!key) {
        fprintf(stderr, "no key with user ID \"%s\"\n", userid);
        goto done;
    }

    /* sign with the key's signing key, encrypt to its encryption subkey */
    if (!check(vyk_input_from_path(&input, file), "vyk_input_from_path") ||
        !check(vyk_output_to_path(&output, encrypted), "vyk_output_to_path") ||
        !check(vyk_op_encrypt_create(&enc, ffi, input, output), "vyk_op_encrypt_create") ||
        !check(vyk_op_encrypt_add_recipient(enc, key), "vyk_op_encrypt_add_recipient") ||
        !check(vyk_op_encrypt_add_signature(enc, key, NULL), "vyk_op_encrypt_add_signature") ||
        !check(vyk_op_encrypt_set_cipher(enc, "AES256"), "vyk_op_encrypt_set_cipher") ||
        !check(vyk_op_encrypt_set_compression(enc, "ZLIB", 6), "vyk_op_encrypt_set_compression") ||
        !check(vyk_op_encrypt_set_armor(enc, true), "vyk_op_encrypt_set_armor") ||
        !check(vyk_op_encrypt_set_file_name(enc, file), "vyk_op_encrypt_set_file_name") ||
        !check(vyk_op_encrypt_execute(enc), "vyk_op_encrypt_execute")) {
        goto done;
    }
    vyk_op_encrypt_destroy(enc);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    enc = NULL;
    output = NULL;
    input = NULL;
    printf("signed and encrypted %s into %s\n", file, encrypted);

    /* decrypt and verify */
    if (!check(vyk_input_from_path(&input, encrypted), "vyk_input_from_path") ||
        !check(vyk_output_to_path(&output, decrypted), "vyk_output_to_path") ||
        !check(vyk_op_verify_create(&verify, ffi, input, output), "vyk_op_verify_create") ||
        !check(vyk_op_verify_execute(verify), "vyk_op_verify_execute") ||
        !check(vyk_op_verify_get_signature_count(verify, &count), "vyk_op_verify_get_signature_count")) {
        goto done;
    }
    printf("decrypted %s into %s: %lu signature(s)\n", encrypted, decrypted, (unsigned long) count);
    for (size_t i = 0; i < count; i++) {
        vyk_op_verify_signature_t sig = NULL;
        vyk_key_handle_t          signer = NULL;
        char *                    fpr = NULL, *hash = NULL;
        uint32_t                  created = 0;
        if (!check(vyk_op_verify_get_signature_at(verify, i, &sig), "vyk_op_verify_get_signature_at")) {
            goto done;
        }
        vyk_op_verify_signature_get_hash(sig, &hash);
        vyk_op_verify_signature_get_times(sig, &created, NULL);
        if (vyk_op_verify_signature_get_key(sig, &signer) == VYK_SUCCESS) {
            vyk_key_get_fprint(signer, &fpr);
        }
        printf("  signature %lu: %s, %s, made %lu by %s\n", (unsigned long) i + 1,
               vyk_result_to_string(vyk_op_verify_signature_get_status(sig)), hash ? hash : "?",
               (unsigned long) created, fpr ? fpr : "an unknown key");
        vyk_buffer_destroy(fpr);
        vyk_buffer_destroy(hash);
        vyk_key_handle_destroy(signer);
    }
    /* the output is written once the operation is done with it */
    vyk_output_destroy(output);
    output = NULL;
    if (!same_files(file, decrypted)) {
        fprintf(stderr, "%s and %s differ\n", file, decrypted);
        goto done;
    }
    printf("%s and %s hold the same bytes\n", file, decrypted);
    ok = 1;
done:
    vyk_op_verify_destroy(verify);
    vyk_op_encrypt_destroy(enc);
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
    return ok;
}

/* Writes the key (with its subkeys) armored to path: the public or the secret half. */
static int
export_to_file(vyk_key_handle_t key, uint32_t flags, const char *dir, const char *name)
{
    char         path[4096];
    vyk_output_t output = NULL;
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= (int) sizeof(path)) {
        fprintf(stderr, "path too long\n");
        return 0;
    }
    int ok = check(vyk_output_to_path(&output, path), "vyk_output_to_path") &&
             check(vyk_key_export(key, output, flags | VYK_KEYEXP_ARMORED | VYK_KEYEXP_SUBKEYS),
                   "vyk_key_export");
    vyk_output_destroy(output);
    if (ok) {
        printf("wrote %s\n", path);
    }
    return ok;
}

/* Generates a protected key pair of algorithm alg for userid and exports both halves to dir. */
static int
generate_key(const char *dir, const char *userid, const char *alg)
{
    const char *     password = getenv("VYK_DEMO_PASSWORD");
    vyk_ffi_t        ffi = NULL;
    vyk_key_handle_t key = NULL;
    vyk_result_t     res;
    if (!password || !*password) {
        fprintf(stderr, "set VYK_DEMO_PASSWORD to the password that protects the new key\n");
        return 0;
    }
    if (!check(vyk_ffi_create(&ffi, "GPG", "GPG"), "vyk_ffi_create")) {
        return 0;
    }
    if (!strcmp(alg, "25519")) {
        res = vyk_generate_key_25519(ffi, userid, password, &key);
    } else if (!strncmp(alg, "rsa", 3) && (!alg[3] || alg[3] == ':')) {
        uint32_t bits = alg[3] ? (uint32_t) strtoul(alg + 4, NULL, 10) : 3072;
        res = vyk_generate_key_rsa(ffi, bits, bits, userid, password, &key);
    } else if (!strcmp(alg, "dsa")) {
        res = vyk_generate_key_dsa_eg(ffi, 2048, 2048, userid, password, &key);
    } else if (!strncmp(alg, "ec:", 3)) {
        res = vyk_generate_key_ec(ffi, alg + 3, userid, password, &key);
    } else if (!strcmp(alg, "sm2")) {
        res = vyk_generate_key_sm2(ffi, userid, password, &key);
    } else {
        fprintf(stderr, "unknown algorithm choice: %s\n", alg);
        vyk_ffi_destroy(ffi);
        return 0;
    }
    int ok = check(res, "key generation");
    if (ok) {
        printf("generated key of \"%s\":\n", userid);
        ok = print_key(key, "  ");
    }
    if (ok) {
        vyk_key_handle_t sub = NULL;
        ok = check(vyk_key_get_subkey_at(key, 0, &sub), "vyk_key_get_subkey_at");
        if (ok) {
            printf("  subkey:\n");
            ok = print_key(sub, "    ");
        }
        vyk_key_handle_destroy(sub);
    }
    ok = ok && export_to_file(key, VYK_KEYEXP_PUBLIC, dir, "pub.asc") &&
         export_to_file(key, VYK_KEYEXP_SECRET, dir, "sec.asc");
    vyk_key_handle_destroy(key);
    vyk_ffi_destroy(ffi);
    return ok;
}

int
main(int argc, char **argv)
{
    printf("libvyk %s (%s)\n", vyk_version_string(), vyk_version_string_full());
    if (!print_features()) {
        return 1;
    }
    if (argc >= 7 && !strcmp(argv[1], "--message")) {
        return message_round_trip(argv[2], argv[3], argv[4], argv[5], argv[6]) ? 0 : 1;
    }
    if (argc >= 4 && !strcmp(argv[1], "--generate")) {
        return generate_key(argv[2], argv[3], argc >= 5 ? argv[4] : "25519") ? 0 : 1;
    }
    if (argc >= 5 && !strcmp(argv[1], "--keys")) {
        return show_key(argv[2], argv[3], argv[4]) ? 0 : 1;
    }
    if (argc >= 4 && !armor_round_trip(argv[1], argv[2], argv[3])) {
        return 1;
    }
    return 0;
}

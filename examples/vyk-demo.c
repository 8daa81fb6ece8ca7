/* Example program: uses only the public header and the shared library.
 * Prints the library version and its supported features, then copies a file
 * through an input and an output. */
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

static int
copy_file(const char *from, const char *to)
{
    vyk_input_t  input = NULL;
    vyk_output_t output = NULL;
    int          ok = 0;
    if (!check(vyk_input_from_path(&input, from), "vyk_input_from_path") ||
        !check(vyk_output_to_file(&output, to, VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE),
               "vyk_output_to_file")) {
        goto done;
    }
    /* The input is opened to check the path; its bytes are written by hand. */
    {
        FILE *f = fopen(from, "rb");
        char  buf[32768];
        size_t n;
        if (!f) {
            perror(from);
            goto done;
        }
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            if (!check(vyk_output_write(output, buf, n, NULL), "vyk_output_write")) {
                fclose(f);
                goto done;
            }
        }
        fclose(f);
    }
    ok = check(vyk_output_finish(output), "vyk_output_finish");
    if (ok) {
        printf("copied %s to %s\n", from, to);
    }
done:
    vyk_output_destroy(output);
    vyk_input_destroy(input);
    return ok;
}

int
main(int argc, char **argv)
{
    printf("libvyk %s (%s)\n", vyk_version_string(), vyk_version_string_full());
    if (!print_features()) {
        return 1;
    }
    if (argc >= 3 && !copy_file(argv[1], argv[2])) {
        return 1;
    }
    return 0;
}

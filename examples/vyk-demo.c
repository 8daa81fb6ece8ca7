/* Example program: uses only the public header and the shared library.
 * Prints the library version and its supported features, then, given three paths
 * (vyk-demo SOURCE ARMORED COPY), armors SOURCE into ARMORED and dearmors that into COPY. */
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

int
main(int argc, char **argv)
{
    printf("libvyk %s (%s)\n", vyk_version_string(), vyk_version_string_full());
    if (!print_features()) {
        return 1;
    }
    if (argc >= 4 && !armor_round_trip(argv[1], argv[2], argv[3])) {
        return 1;
    }
    return 0;
}

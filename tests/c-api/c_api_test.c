/* Plain C99 program: includes only the public header and links only libvyk.so. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int
main(void)
{
    test_frame();
    test_utils();
    test_features();
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("c api checks passed\n");
    return 0;
}

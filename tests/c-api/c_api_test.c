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

int
main(void)
{
    test_frame();
    test_utils();
    test_io();
    test_features();
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("c api checks passed\n");
    return 0;
}

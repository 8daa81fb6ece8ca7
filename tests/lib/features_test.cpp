// The exported supported-feature queries.
#include <gtest/gtest.h>
#include <json.h>
#include <string>
#include <vector>
#include "vyk/vyk.h"

namespace {
// The names listed for a feature type, in order; fails the test on a bad result.
std::vector<std::string>
feature_list(const char *type)
{
    // Starts null so that a call which fails without storing a text leads to the early empty
    // return below, not to parsing an indeterminate pointer.
    char *text = nullptr;
    EXPECT_EQ(vyk_supported_features(type, &text), VYK_SUCCESS) << type;
    std::vector<std::string> names;
    if (!text) {
        return names;
    }
    // The parser builds its own object tree, so the text can be released before the array is read.
    json_object *arr = json_tokener_parse(text);
    vyk_buffer_destroy(text);
    // A non-fatal check, because gtest's ASSERT_ macros return void and cannot be used in a
    // function that returns a vector. The loop therefore tests arr again and is skipped when
    // parsing failed.
    EXPECT_TRUE(arr && json_object_is_type(arr, json_type_array)) << type;
    for (size_t i = 0; arr && i < json_object_array_length(arr); i++) {
        // The string belongs to the JSON object; push_back copies it, which has to happen before
        // json_object_put releases the array.
        names.push_back(json_object_get_string(json_object_array_get_idx(arr, i)));
    }
    json_object_put(arr);
    return names;
}
} // namespace

TEST(Features, SupportsFeature)
{
    // Case is ignored in names but punctuation counts: "aes256" is found, "AES-256" is not. The
    // lookup is per type, so "OCB" is refused as a protection mode although it is listed as an
    // AEAD algorithm.
    const struct {
        const char *type;
        const char *name;
        bool        supported;
    } cases[] = {
      {"SYMMETRIC ALGORITHM", "aes256", true},
      {VYK_FEATURE_SYMM_ALG, "AES-256", false},
      {VYK_FEATURE_SYMM_ALG, "sm4", true},
      {VYK_FEATURE_SYMM_ALG, "Plaintext", false},
      {VYK_FEATURE_AEAD_ALG, "None", true},
      {VYK_FEATURE_AEAD_ALG, "eax", true},
      {VYK_FEATURE_AEAD_ALG, "GCM", false},
      {VYK_FEATURE_PROT_MODE, "cfb", true},
      {VYK_FEATURE_PROT_MODE, "CBC", false},
      {VYK_FEATURE_PROT_MODE, "OCB", false},
      {VYK_FEATURE_PK_ALG, "rsa", true},
      {VYK_FEATURE_PK_ALG, "ElGamal", true},
      {VYK_FEATURE_PK_ALG, "EdDSA", true},
      {VYK_FEATURE_PK_ALG, "DH", false},
      {"Hash Algorithm", "sha3-256", true},
      {VYK_FEATURE_HASH_ALG, "CRC24", false},
      {VYK_FEATURE_HASH_ALG, "SHA-1", false},
      {VYK_FEATURE_COMP_ALG, "bzip2", true},
      {VYK_FEATURE_COMP_ALG, "uncompressed", true},
      {VYK_FEATURE_COMP_ALG, "LZMA", false},
      {VYK_FEATURE_CURVE, "nist p-384", true},
      {VYK_FEATURE_CURVE, "Curve25519", true},
      {VYK_FEATURE_CURVE, "P-256", false},
      {VYK_FEATURE_CURVE, "", false},
    };
    for (const auto &c : cases) {
        // Seeded with the opposite of the expected answer, so a call that succeeds without writing
        // fails the test: for "sm4" it starts false and must become true.
        bool supported = !c.supported;
        // An unknown name is an answer, not an error: "LZMA" gives VYK_SUCCESS with false. Unknown
        // types are what gets refused, as the next test checks.
        EXPECT_EQ(vyk_supports_feature(c.type, c.name, &supported), VYK_SUCCESS)
          << c.type << " / " << c.name;
        EXPECT_EQ(supported, c.supported) << c.type << " / " << c.name;
    }
}

TEST(Features, SupportsFeatureErrors)
{
    bool supported = true;
    EXPECT_EQ(vyk_supports_feature(nullptr, "AES256", &supported), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_supports_feature(VYK_FEATURE_SYMM_ALG, nullptr, &supported),
              VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_supports_feature(VYK_FEATURE_SYMM_ALG, "AES256", nullptr),
              VYK_ERROR_NULL_POINTER);
    // The refused types print to stderr; the capture keeps that out of the test output and its
    // text is dropped. A type must be given in full: "symmetric" fails where "SYMMETRIC ALGORITHM"
    // passes above.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_supports_feature("curve", "NIST P-256", &supported), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_supports_feature("symmetric", "AES256", &supported), VYK_ERROR_BAD_PARAMETERS);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(supported); // untouched on error
}

TEST(Features, ListsInTableOrder)
{
    // Whole vectors are compared, so order, spelling and number of names are fixed here, and a
    // newly supported algorithm needs its row extended. The curve list appears twice to show that
    // the literal type text gives the same result as the macro.
    const struct {
        const char *             type;
        std::vector<std::string> names;
    } cases[] = {
      {VYK_FEATURE_SYMM_ALG,
       {"IDEA", "TRIPLEDES", "CAST5", "BLOWFISH", "AES128", "AES192", "AES256", "TWOFISH",
        "CAMELLIA128", "CAMELLIA192", "CAMELLIA256", "SM4"}},
      {VYK_FEATURE_AEAD_ALG, {"EAX", "OCB"}},
      {VYK_FEATURE_PROT_MODE, {"CFB"}},
      {VYK_FEATURE_PK_ALG, {"RSA", "ELGAMAL", "DSA", "ECDH", "ECDSA", "EDDSA", "SM2"}},
      {VYK_FEATURE_HASH_ALG,
       {"MD5", "SHA1", "RIPEMD160", "SHA256", "SHA384", "SHA512", "SHA224", "SHA3-256",
        "SHA3-512", "SM3"}},
      {VYK_FEATURE_COMP_ALG, {"Uncompressed", "ZIP", "ZLIB", "BZip2"}},
      {VYK_FEATURE_CURVE,
       {"NIST P-256", "NIST P-384", "NIST P-521", "Ed25519", "Curve25519", "brainpoolP256r1",
        "brainpoolP384r1", "brainpoolP512r1", "secp256k1", "SM2 P-256"}},
      {"Elliptic Curve", {"NIST P-256", "NIST P-384", "NIST P-521", "Ed25519", "Curve25519",
                          "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1", "secp256k1",
                          "SM2 P-256"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(feature_list(c.type), c.names) << c.type;
        // every listed name is also reported as supported
        for (const auto &name : c.names) {
            // The reverse does not hold: "None" is reported as supported for AEAD above, yet is
            // missing from that list.
            bool supported = false;
            EXPECT_EQ(vyk_supports_feature(c.type, name.c_str(), &supported), VYK_SUCCESS);
            EXPECT_TRUE(supported) << c.type << " / " << name;
        }
    }
}

TEST(Features, ListIsPrettyPrintedWithTwoSpaces)
{
    char *text = nullptr;
    ASSERT_EQ(vyk_supported_features(VYK_FEATURE_AEAD_ALG, &text), VYK_SUCCESS);
    // An exact match of the layout: one name per line, a two-space indent and no newline after the
    // closing bracket.
    EXPECT_STREQ(text, "[\n  \"EAX\",\n  \"OCB\"\n]");
    vyk_buffer_destroy(text);
}

TEST(Features, SupportedFeaturesErrors)
{
    // A recognizable non-null pointer that failing calls must leave alone. It refers to a literal,
    // so it is not passed to vyk_buffer_destroy.
    char *text = (char *) "untouched";
    EXPECT_EQ(vyk_supported_features(nullptr, &text), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_supported_features(VYK_FEATURE_HASH_ALG, nullptr), VYK_ERROR_NULL_POINTER);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vyk_supported_features("curve", &text), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_supported_features("", &text), VYK_ERROR_BAD_PARAMETERS);
    // Ends the capture begun before both refused calls; the text searched next covers the two of
    // them.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown feature type: curve"), std::string::npos);
    EXPECT_STREQ(text, "untouched");
}

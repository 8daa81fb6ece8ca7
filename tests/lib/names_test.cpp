// Caller-facing names: lookups in both directions, first-row rules and failures.
#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <string>
#include "base/names.h"
#include "crypto/ec-curves.h"

// A miss is reported in two ways: the _or_null lookups return nullptr, which a caller has to test,
// while pgp_str_from_map falls back to the text "Unknown", which can be printed as it stands.
TEST(Names, GenericMapLookups)
{
    EXPECT_STREQ(str_from_map_or_null(PGP_HASH_SHA256, hash_alg_names), "SHA256");
    EXPECT_EQ(str_from_map_or_null(PGP_HASH_UNKNOWN, hash_alg_names), nullptr);
    EXPECT_STREQ(pgp_str_from_map(PGP_SIG_SUBKEY, sig_type_names), "subkey binding");
    EXPECT_STREQ(pgp_str_from_map(0x99, sig_type_names), "Unknown");
    // the terminating row's type never matches
    EXPECT_STREQ(pgp_str_from_map(0, symm_alg_names), "Unknown");
    EXPECT_STREQ(str_from_bit_map_or_null(PGP_KEY_SERVER_NO_MODIFY, key_server_pref_names),
                 "no-modify");
    EXPECT_STREQ(str_from_bit_map_or_null(PGP_KF_SHARED, key_flag_names), "shared");
    // The usage table has a row for PGP_KF_ENCRYPT, not for this narrower flag, so the lookup
    // finds no name. Which flags have a name depends on the table passed in.
    EXPECT_EQ(str_from_bit_map_or_null(PGP_KF_ENCRYPT_COMMS, key_usage_names), nullptr);
}

TEST(Names, NameToValueIgnoresCase)
{
    // Each variable starts at a value other than the first one expected, and successive
    // expectations on it differ, so a parser that returned true without storing anything would be
    // caught.
    pgp_symm_alg_t symm = PGP_SA_UNKNOWN;
    EXPECT_TRUE(str_to_cipher("aes256", &symm));
    EXPECT_EQ(symm, PGP_SA_AES_256);
    EXPECT_TRUE(str_to_cipher("Sm4", &symm));
    EXPECT_EQ(symm, PGP_SA_SM4);

    pgp_hash_alg_t hash = PGP_HASH_UNKNOWN;
    EXPECT_TRUE(str_to_hash_alg("sha3-512", &hash));
    EXPECT_EQ(hash, PGP_HASH_SHA3_512);
    EXPECT_TRUE(str_to_hash_alg("CRC24", &hash));
    EXPECT_EQ(hash, PGP_HASH_CRC24);
    EXPECT_TRUE(str_to_hash_alg("ripemd160", &hash));
    EXPECT_EQ(hash, PGP_HASH_RIPEMD);

    pgp_aead_alg_t aead = PGP_AEAD_UNKNOWN;
    EXPECT_TRUE(str_to_aead_alg("none", &aead));
    EXPECT_EQ(aead, PGP_AEAD_NONE);
    EXPECT_TRUE(str_to_aead_alg("ocb", &aead));
    EXPECT_EQ(aead, PGP_AEAD_OCB);

    pgp_compression_type_t z = PGP_C_UNKNOWN;
    // The name for PGP_C_NONE is "Uncompressed"; the word "none" is refused for compression
    // although the AEAD parser accepts it.
    EXPECT_TRUE(str_to_compression_alg("uncompressed", &z));
    EXPECT_EQ(z, PGP_C_NONE);
    EXPECT_TRUE(str_to_compression_alg("BZIP2", &z));
    EXPECT_EQ(z, PGP_C_BZIP2);

    pgp_revocation_type_t rev = PGP_REVOCATION_RETIRED;
    EXPECT_TRUE(str_to_revocation_type("No", &rev));
    EXPECT_EQ(rev, PGP_REVOCATION_NO_REASON);
    // "no" is itself a complete name and also the start of this one. The comparison has to cover
    // the whole string, or this input could stop at the "no" row and give
    // PGP_REVOCATION_NO_REASON.
    EXPECT_TRUE(str_to_revocation_type("no longer valid", &rev));
    EXPECT_EQ(rev, PGP_REVOCATION_NO_LONGER_VALID);

    pgp_cipher_mode_t mode = PGP_CIPHER_MODE_NONE;
    EXPECT_TRUE(str_to_cipher_mode("cbc", &mode));
    EXPECT_EQ(mode, PGP_CIPHER_MODE_CBC);

    // first matching rows: "RSA" is 1, "ELGAMAL" is 16
    pgp_pubkey_alg_t pk = PGP_PKA_NOTHING;
    EXPECT_TRUE(str_to_pubkey_alg("rsa", &pk));
    EXPECT_EQ(pk, PGP_PKA_RSA);
    EXPECT_TRUE(str_to_pubkey_alg("ElGamal", &pk));
    EXPECT_EQ(pk, PGP_PKA_ELGAMAL);
    EXPECT_TRUE(str_to_pubkey_alg("eddsa", &pk));
    EXPECT_EQ(pk, PGP_PKA_EDDSA);

    uint8_t flag = 0;
    EXPECT_TRUE(str_to_key_flag("Encrypt", &flag));
    EXPECT_EQ(flag, PGP_KF_ENCRYPT);
    EXPECT_TRUE(str_to_key_flag("authenticate", &flag));
    EXPECT_EQ(flag, PGP_KF_AUTH);
}

TEST(Names, UnknownNamesLeaveTheOutputAlone)
{
    // The preset is a real algorithm, so any write during the five refused calls shows up in the
    // single check after them, even a write of PGP_SA_UNKNOWN. Callers can therefore load a
    // default first and keep it when parsing fails.
    pgp_symm_alg_t symm = PGP_SA_CAST5;
    EXPECT_FALSE(str_to_cipher("AES-256", &symm)); // the packet dump's spelling
    EXPECT_FALSE(str_to_cipher("AES", &symm));     // a prefix is not a name
    // The opposite of the prefix case: a valid name with one extra character at the end must not
    // match either.
    EXPECT_FALSE(str_to_cipher("AES2566", &symm));
    EXPECT_FALSE(str_to_cipher("", &symm));
    // Null input is an ordinary failure, so callers may pass on an absent option without testing
    // it first.
    EXPECT_FALSE(str_to_cipher(nullptr, &symm));
    EXPECT_EQ(symm, PGP_SA_CAST5);

    pgp_hash_alg_t hash = PGP_HASH_MD5;
    EXPECT_FALSE(str_to_hash_alg("SHA-256", &hash));
    EXPECT_EQ(hash, PGP_HASH_MD5);

    pgp_pubkey_alg_t pk = PGP_PKA_DSA;
    // The RSA variants share the one name "RSA", so the enumerator's own spelling is not accepted.
    EXPECT_FALSE(str_to_pubkey_alg("RSA_SIGN_ONLY", &pk));
    EXPECT_EQ(pk, PGP_PKA_DSA);

    uint8_t flag = 0x55;
    EXPECT_FALSE(str_to_key_flag("split", &flag)); // not a usage
    EXPECT_FALSE(str_to_key_flag("encrypt_comm", &flag));
    EXPECT_EQ(flag, 0x55);

    pgp_compression_type_t z = PGP_C_ZIP;
    EXPECT_FALSE(str_to_compression_alg("none", &z));
    EXPECT_EQ(z, PGP_C_ZIP);
    pgp_cipher_mode_t mode = PGP_CIPHER_MODE_CFB;
    EXPECT_FALSE(str_to_cipher_mode("none", &mode));
    EXPECT_EQ(mode, PGP_CIPHER_MODE_CFB);
    pgp_revocation_type_t rev = PGP_REVOCATION_RETIRED;
    EXPECT_FALSE(str_to_revocation_type("no reason", &rev));
    EXPECT_EQ(rev, PGP_REVOCATION_RETIRED);
    pgp_aead_alg_t aead = PGP_AEAD_EAX;
    EXPECT_FALSE(str_to_aead_alg("GCM", &aead));
    EXPECT_EQ(aead, PGP_AEAD_EAX);
}

// These functions give nullptr for a value without a name, never "Unknown", so a caller must check
// the result before printing it or building a std::string from it.
TEST(Names, ValueToName)
{
    // every RSA variant reads "RSA", both ElGamal numbers "ELGAMAL"
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_RSA), "RSA");
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_RSA_ENCRYPT_ONLY), "RSA");
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_RSA_SIGN_ONLY), "RSA");
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_ELGAMAL), "ELGAMAL");
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN), "ELGAMAL");
    EXPECT_STREQ(pubkey_alg_to_str(PGP_PKA_SM2), "SM2");
    EXPECT_EQ(pubkey_alg_to_str(PGP_PKA_RESERVED_DH), nullptr);
    EXPECT_EQ(pubkey_alg_to_str(PGP_PKA_NOTHING), nullptr);

    EXPECT_STREQ(symm_alg_to_str(PGP_SA_CAMELLIA_192), "CAMELLIA192");
    // Plaintext is cipher number 0, which has no row of its own, so it gets no name, just like the
    // unknown value.
    EXPECT_EQ(symm_alg_to_str(PGP_SA_PLAINTEXT), nullptr);
    EXPECT_EQ(symm_alg_to_str(PGP_SA_UNKNOWN), nullptr);
    // "None" is a real AEAD name, whereas PGP_CIPHER_MODE_NONE below has no name at all.
    EXPECT_STREQ(aead_alg_to_str(PGP_AEAD_NONE), "None");
    EXPECT_EQ(aead_alg_to_str(PGP_AEAD_UNKNOWN), nullptr);
    EXPECT_STREQ(cipher_mode_to_str(PGP_CIPHER_MODE_OCB), "OCB");
    EXPECT_EQ(cipher_mode_to_str(PGP_CIPHER_MODE_NONE), nullptr);
    EXPECT_STREQ(compression_alg_to_str(PGP_C_NONE), "Uncompressed");
    EXPECT_EQ(compression_alg_to_str(PGP_C_UNKNOWN), nullptr);
    EXPECT_STREQ(hash_alg_to_str(PGP_HASH_SM3), "SM3");
    EXPECT_STREQ(hash_alg_to_str(PGP_HASH_CRC24), "CRC24");
    EXPECT_EQ(hash_alg_to_str(PGP_HASH_UNKNOWN), nullptr);
    // The cast produces a number that has no row in the table. Such values can come from parsed
    // data, so they must end in nullptr; 0x03 and 4 below check the same for signature and
    // revocation types.
    EXPECT_EQ(hash_alg_to_str((pgp_hash_alg_t) 13), nullptr);
    EXPECT_STREQ(sig_type_to_str(PGP_CERT_POSITIVE), "certification (positive)");
    EXPECT_STREQ(sig_type_to_str(PGP_SIG_3RD_PARTY), "third-party");
    EXPECT_EQ(sig_type_to_str((pgp_sig_type_t) 0x03), nullptr);
    EXPECT_STREQ(revocation_type_to_str(PGP_REVOCATION_NO_REASON), "no");
    EXPECT_EQ(revocation_type_to_str((pgp_revocation_type_t) 4), nullptr);
    EXPECT_STREQ(key_usage_to_str(PGP_KF_ENCRYPT), "encrypt");
    EXPECT_EQ(key_usage_to_str(PGP_KF_ENCRYPT_STORAGE), nullptr);
}

// Every name read back gives the first row carrying it, and that row's value reads the name.
TEST(Names, TablesRoundTrip)
{
    // Each parser writes to its own enum type, so a small lambda stores the result in an int and
    // lets one loop serve every table. The lambdas capture nothing, which is what allows them to
    // convert to plain function pointers.
    const struct {
        const pgp_map_t *map;
        bool (*parse)(const char *, int *);
    } tables[] = {
      {symm_alg_names,
       [](const char *s, int *v) {
           // Left uninitialised on purpose: && reads it only after the parser has succeeded. The
           // comma expression then yields true whatever the value is; without it, a valid value of
           // 0, such as PGP_C_NONE, would look like a failed parse.
           pgp_symm_alg_t a;
           return str_to_cipher(s, &a) && (*v = a, true);
       }},
      {hash_alg_names,
       [](const char *s, int *v) {
           pgp_hash_alg_t a;
           return str_to_hash_alg(s, &a) && (*v = a, true);
       }},
      {aead_alg_names,
       [](const char *s, int *v) {
           pgp_aead_alg_t a;
           return str_to_aead_alg(s, &a) && (*v = a, true);
       }},
      {compress_alg_names,
       [](const char *s, int *v) {
           pgp_compression_type_t a;
           return str_to_compression_alg(s, &a) && (*v = a, true);
       }},
      {cipher_mode_names,
       [](const char *s, int *v) {
           pgp_cipher_mode_t a;
           return str_to_cipher_mode(s, &a) && (*v = a, true);
       }},
      {revocation_type_names,
       [](const char *s, int *v) {
           pgp_revocation_type_t a;
           return str_to_revocation_type(s, &a) && (*v = a, true);
       }},
      {pubkey_alg_names,
       [](const char *s, int *v) {
           pgp_pubkey_alg_t a;
           return str_to_pubkey_alg(s, &a) && (*v = a, true);
       }},
    };
    for (const auto &t : tables) {
        // The walk ends at the row whose string is null, so every table listed above needs that
        // terminating row.
        for (const pgp_map_t *row = t.map; row->string; row++) {
            SCOPED_TRACE(row->string);
            int value = -1;
            // ASSERT leaves the whole test at the first name that fails to parse, as the
            // comparisons below would mean nothing without a value.
            ASSERT_TRUE(t.parse(row->string, &value));
            const pgp_map_t *first = t.map;
            // No check for the end is needed, because the search stops at the current row at the
            // latest. strcmp respects case while the parsers do not, so two rows whose names
            // differ only in case would break this test.
            while (strcmp(first->string, row->string)) {
                first++;
            }
            // For the second "RSA" row the type is 2, but the name parses to 1, the type of the
            // first "RSA" row, so the comparison is with first and not with row.
            EXPECT_EQ(value, first->type);
            // This also rules out aliases: if two rows gave one type different names, the later
            // name would read back as the earlier one.
            EXPECT_STREQ(str_from_map_or_null(value, t.map), row->string);
        }
    }
}

TEST(Names, CurveNames)
{
    // Indexed by curve number minus one, so the order must follow the enum: "NIST P-256" is curve
    // 1 at index 0. A curve added before PGP_CURVE_MAX needs an entry here, or the loop reads past
    // the end.
    const char *expected[] = {"NIST P-256", "NIST P-384", "NIST P-521", "Ed25519",
                              "Curve25519", "brainpoolP256r1", "brainpoolP384r1",
                              "brainpoolP512r1", "secp256k1", "SM2 P-256"};
    for (int c = PGP_CURVE_NIST_P_256; c < PGP_CURVE_MAX; c++) {
        const char *name = nullptr;
        // Must stop on failure, since name would still be null when the std::string below is built
        // from it.
        ASSERT_TRUE(curve_type_to_str((pgp_curve_t) c, &name));
        EXPECT_STREQ(name, expected[c - 1]);
        pgp_curve_t curve = PGP_CURVE_UNKNOWN;
        std::string upper(name);
        for (auto &ch : upper) {
            // toupper is defined only for EOF and values that fit an unsigned char, so a plain
            // char, which may be negative, is cast first.
            ch = (char) toupper((unsigned char) ch);
        }
        EXPECT_TRUE(curve_str_to_type(upper.c_str(), &curve));
        EXPECT_EQ(curve, (pgp_curve_t) c);
    }
    const char *name = "untouched";
    EXPECT_FALSE(curve_type_to_str(PGP_CURVE_UNKNOWN, &name));
    // PGP_CURVE_MAX is the bound just past the last curve, not a curve, so it is refused like the
    // unknown value.
    EXPECT_FALSE(curve_type_to_str(PGP_CURVE_MAX, &name));
    EXPECT_STREQ(name, "untouched");

    pgp_curve_t curve = PGP_CURVE_ED25519;
    EXPECT_FALSE(curve_str_to_type("curve", &curve));
    // Unlike the other parsers, this one overwrites its output on failure, with PGP_CURVE_MAX, so
    // a default stored beforehand is lost.
    EXPECT_EQ(curve, PGP_CURVE_MAX);
    // Reset because the previous call already left PGP_CURVE_MAX here, which would satisfy the
    // last check without any write.
    curve = PGP_CURVE_ED25519;
    EXPECT_FALSE(curve_str_to_type(nullptr, &curve));
    EXPECT_EQ(curve, PGP_CURVE_MAX);
}

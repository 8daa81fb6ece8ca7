/*
 * Translates between numeric OpenPGP identifiers and the names callers use, with constant tables
 * as the single source for both directions. Value-to-name wrappers hand their table to one of two
 * linear scans, one for plain values and one for bit masks, and return the table's own string or
 * null. Name-to-value wrappers go through a typed template over a case-insensitive scan, except
 * the key usage lookup, which walks its bit table itself. The scans stop at a row with a null
 * string, so a table without that row would be read past its end.
 */
#include "base/names.h"

#include "base/utils.h"

// Row order matters: lookups take the first match and feature lists follow it.
const pgp_map_t pubkey_alg_names[] = {
  {PGP_PKA_RSA, "RSA"},
  {PGP_PKA_RSA_ENCRYPT_ONLY, "RSA"},
  {PGP_PKA_RSA_SIGN_ONLY, "RSA"},
  {PGP_PKA_ELGAMAL, "ELGAMAL"},
  {PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, "ELGAMAL"},
  {PGP_PKA_DSA, "DSA"},
  {PGP_PKA_ECDH, "ECDH"},
  {PGP_PKA_ECDSA, "ECDSA"},
  {PGP_PKA_EDDSA, "EDDSA"},
  {PGP_PKA_SM2, "SM2"},
  {0, NULL},
};

// Has no row for PGP_SA_PLAINTEXT, so str_to_cipher refuses "Plaintext" and symm_alg_to_str gives
// null for 0.
const pgp_map_t symm_alg_names[] = {
  {PGP_SA_IDEA, "IDEA"},
  {PGP_SA_TRIPLEDES, "TRIPLEDES"},
  {PGP_SA_CAST5, "CAST5"},
  {PGP_SA_BLOWFISH, "BLOWFISH"},
  {PGP_SA_AES_128, "AES128"},
  {PGP_SA_AES_192, "AES192"},
  {PGP_SA_AES_256, "AES256"},
  {PGP_SA_TWOFISH, "TWOFISH"},
  {PGP_SA_CAMELLIA_128, "CAMELLIA128"},
  {PGP_SA_CAMELLIA_192, "CAMELLIA192"},
  {PGP_SA_CAMELLIA_256, "CAMELLIA256"},
  {PGP_SA_SM4, "SM4"},
  {0, NULL},
};

// Not used by str_to_cipher: "AES-128" is found only here, while callers must write "AES128".
const pgp_map_t symm_alg_display_names[] = {
  {PGP_SA_PLAINTEXT, "Plaintext"},
  {PGP_SA_IDEA, "IDEA"},
  {PGP_SA_TRIPLEDES, "TripleDES"},
  {PGP_SA_CAST5, "CAST5"},
  {PGP_SA_BLOWFISH, "Blowfish"},
  {PGP_SA_AES_128, "AES-128"},
  {PGP_SA_AES_192, "AES-192"},
  {PGP_SA_AES_256, "AES-256"},
  {PGP_SA_TWOFISH, "Twofish"},
  {PGP_SA_CAMELLIA_128, "Camellia-128"},
  {PGP_SA_CAMELLIA_192, "Camellia-192"},
  {PGP_SA_CAMELLIA_256, "Camellia-256"},
  {PGP_SA_SM4, "SM4"},
  {0, NULL},
};

// The "None" row and the end row both hold 0; only the null string marks the end, so a real row
// for 0 is still found.
const pgp_map_t aead_alg_names[] = {
  {PGP_AEAD_NONE, "None"},
  {PGP_AEAD_EAX, "EAX"},
  {PGP_AEAD_OCB, "OCB"},
  {0, NULL},
};

// PGP_CIPHER_MODE_NONE has no row, so unlike the AEAD table this one gives null for 0.
const pgp_map_t cipher_mode_names[] = {
  {PGP_CIPHER_MODE_CFB, "CFB"},
  {PGP_CIPHER_MODE_CBC, "CBC"},
  {PGP_CIPHER_MODE_OCB, "OCB"},
  {0, NULL},
};

const pgp_map_t compress_alg_names[] = {
  {PGP_C_NONE, "Uncompressed"},
  {PGP_C_ZIP, "ZIP"},
  {PGP_C_ZLIB, "ZLIB"},
  {PGP_C_BZIP2, "BZip2"},
  {0, NULL},
};

const pgp_map_t hash_alg_names[] = {
  {PGP_HASH_MD5, "MD5"},
  {PGP_HASH_SHA1, "SHA1"},
  {PGP_HASH_RIPEMD, "RIPEMD160"},
  {PGP_HASH_SHA256, "SHA256"},
  {PGP_HASH_SHA384, "SHA384"},
  {PGP_HASH_SHA512, "SHA512"},
  {PGP_HASH_SHA224, "SHA224"},
  {PGP_HASH_SHA3_256, "SHA3-256"},
  {PGP_HASH_SHA3_512, "SHA3-512"},
  {PGP_HASH_SM3, "SM3"},
  {PGP_HASH_CRC24, "CRC24"},
  {0, NULL},
};

const pgp_map_t sig_type_names[] = {
  {PGP_SIG_BINARY, "binary"},
  {PGP_SIG_TEXT, "text"},
  {PGP_SIG_STANDALONE, "standalone"},
  {PGP_CERT_GENERIC, "certification (generic)"},
  {PGP_CERT_PERSONA, "certification (persona)"},
  {PGP_CERT_CASUAL, "certification (casual)"},
  {PGP_CERT_POSITIVE, "certification (positive)"},
  {PGP_SIG_SUBKEY, "subkey binding"},
  {PGP_SIG_PRIMARY, "primary key binding"},
  {PGP_SIG_DIRECT, "direct"},
  {PGP_SIG_REV_KEY, "key revocation"},
  {PGP_SIG_REV_SUBKEY, "subkey revocation"},
  {PGP_SIG_REV_CERT, "certification revocation"},
  {PGP_SIG_TIMESTAMP, "timestamp"},
  {PGP_SIG_3RD_PARTY, "third-party"},
  {0, NULL},
};

const pgp_map_t revocation_type_names[] = {
  {PGP_REVOCATION_NO_REASON, "no"},
  {PGP_REVOCATION_SUPERSEDED, "superseded"},
  {PGP_REVOCATION_COMPROMISED, "compromised"},
  {PGP_REVOCATION_RETIRED, "retired"},
  {PGP_REVOCATION_NO_LONGER_VALID, "no longer valid"},
  {0, NULL},
};

// Masks are compared whole. "encrypt" stands for both encryption bits, 0x04 | 0x08 = 0x0C, so a
// lookup of 0x04 alone finds no row.
const pgp_bit_map_t key_usage_names[] = {
  {PGP_KF_SIGN, "sign"},
  {PGP_KF_CERTIFY, "certify"},
  {PGP_KF_ENCRYPT, "encrypt"},
  {PGP_KF_AUTH, "authenticate"},
  {0, NULL},
};

// Kept apart from the usages, so str_to_key_flag does not accept "split" or "shared".
const pgp_bit_map_t key_flag_names[] = {
  {PGP_KF_SPLIT, "split"},
  {PGP_KF_SHARED, "shared"},
  {0, NULL},
};

// The mask 0x80 is also PGP_KF_SHARED in the table above, so a mask means something only together
// with its own table.
const pgp_bit_map_t key_server_pref_names[] = {
  {PGP_KEY_SERVER_NO_MODIFY, "no-modify"},
  {0, NULL},
};

const char *
str_from_map_or_null(int type, const pgp_map_t *map)
{
    // The string is tested before the type, so the end row's 0 never counts as a match. A null map
    // gives null as well.
    for (; map && map->string; map++) {
        if (map->type == type) {
            return map->string;
        }
    }
    return NULL;
}

// For output that needs a string in every case; callers that must tell an unknown value apart use
// the function above.
const char *
pgp_str_from_map(int type, const pgp_map_t *map)
{
    const char *str = str_from_map_or_null(type, map);
    return str ? str : "Unknown";
}

// Compares for equality and does not test bits: 0x03 (certify and sign) matches no row of
// key_usage_names. A caller with combined flags has to look up each one separately.
const char *
str_from_bit_map_or_null(uint8_t mask, const pgp_bit_map_t *map)
{
    for (; map && map->string; map++) {
        if (map->mask == mask) {
            return map->string;
        }
    }
    return NULL;
}

namespace {
// Value of the first row whose name equals str ignoring case.
bool
type_from_str(const char *str, const pgp_map_t *map, int *type)
{
    if (!str) {
        return false;
    }
    for (; map->string; map++) {
        // With several rows of one name the first decides: "rsa" gives 1, never 2 or 3, and
        // "elgamal" gives 16, never 20.
        if (!vyk_strcasecmp(map->string, str)) {
            *type = map->type;
            return true;
        }
    }
    return false;
}

// Typed wrapper: writes *out only when the name is found.
template <typename T>
bool
enum_from_str(const char *str, const pgp_map_t *map, T *out)
{
    // The scan writes an int, while the enums passed as T are one byte wide, so the value lands in
    // a local first and is narrowed only after a match. This also leaves *out untouched on
    // failure.
    int type = 0;
    if (!out || !type_from_str(str, map, &type)) {
        return false;
    }
    *out = static_cast<T>(type);
    return true;
}
} // namespace

bool
str_to_cipher(const char *str, pgp_symm_alg_t *cipher)
{
    return enum_from_str(str, symm_alg_names, cipher);
}

bool
str_to_hash_alg(const char *str, pgp_hash_alg_t *hash_alg)
{
    return enum_from_str(str, hash_alg_names, hash_alg);
}

bool
str_to_aead_alg(const char *str, pgp_aead_alg_t *aead_alg)
{
    return enum_from_str(str, aead_alg_names, aead_alg);
}

bool
str_to_compression_alg(const char *str, pgp_compression_type_t *zalg)
{
    return enum_from_str(str, compress_alg_names, zalg);
}

bool
str_to_revocation_type(const char *str, pgp_revocation_type_t *code)
{
    return enum_from_str(str, revocation_type_names, code);
}

bool
str_to_cipher_mode(const char *str, pgp_cipher_mode_t *mode)
{
    return enum_from_str(str, cipher_mode_names, mode);
}

bool
str_to_pubkey_alg(const char *str, pgp_pubkey_alg_t *pub_alg)
{
    return enum_from_str(str, pubkey_alg_names, pub_alg);
}

// Has its own loop because the rows are pgp_bit_map_t, which type_from_str cannot walk. The result
// is a mask that may hold more than one bit.
bool
str_to_key_flag(const char *str, uint8_t *flag)
{
    if (!str || !flag) {
        return false;
    }
    for (const pgp_bit_map_t *row = key_usage_names; row->string; row++) {
        if (!vyk_strcasecmp(row->string, str)) {
            *flag = row->mask;
            return true;
        }
    }
    return false;
}

// Not a full inverse of str_to_pubkey_alg: PGP_PKA_RSA_SIGN_ONLY (3) becomes "RSA", which reads
// back as 1.
const char *
pubkey_alg_to_str(pgp_pubkey_alg_t alg)
{
    return str_from_map_or_null(alg, pubkey_alg_names);
}

const char *
symm_alg_to_str(pgp_symm_alg_t alg)
{
    return str_from_map_or_null(alg, symm_alg_names);
}

const char *
aead_alg_to_str(pgp_aead_alg_t alg)
{
    return str_from_map_or_null(alg, aead_alg_names);
}

const char *
cipher_mode_to_str(pgp_cipher_mode_t mode)
{
    return str_from_map_or_null(mode, cipher_mode_names);
}

const char *
compression_alg_to_str(pgp_compression_type_t alg)
{
    return str_from_map_or_null(alg, compress_alg_names);
}

const char *
hash_alg_to_str(pgp_hash_alg_t alg)
{
    return str_from_map_or_null(alg, hash_alg_names);
}

const char *
sig_type_to_str(pgp_sig_type_t type)
{
    return str_from_map_or_null(type, sig_type_names);
}

const char *
revocation_type_to_str(pgp_revocation_type_t code)
{
    return str_from_map_or_null(code, revocation_type_names);
}

const char *
key_usage_to_str(uint8_t flag)
{
    return str_from_bit_map_or_null(flag, key_usage_names);
}

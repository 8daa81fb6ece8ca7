// OpenPGP identifiers with their wire values, and the name-table row types.
// Identifiers read from the wire are one byte wide, so every byte value is a valid enum value.
#ifndef VYK_BASE_TYPES_H_
#define VYK_BASE_TYPES_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"

typedef enum : uint8_t {
    PGP_PKT_RESERVED = 0,
    PGP_PKT_PK_SESSION_KEY = 1,
    PGP_PKT_SIGNATURE = 2,
    PGP_PKT_SK_SESSION_KEY = 3,
    PGP_PKT_ONE_PASS_SIG = 4,
    PGP_PKT_SECRET_KEY = 5,
    PGP_PKT_PUBLIC_KEY = 6,
    PGP_PKT_SECRET_SUBKEY = 7,
    PGP_PKT_COMPRESSED = 8,
    PGP_PKT_SE_DATA = 9,
    PGP_PKT_MARKER = 10,
    PGP_PKT_LITDATA = 11,
    PGP_PKT_TRUST = 12,
    PGP_PKT_USER_ID = 13,
    PGP_PKT_PUBLIC_SUBKEY = 14,
    PGP_PKT_RESERVED2 = 15,
    PGP_PKT_RESERVED3 = 16,
    PGP_PKT_USER_ATTR = 17,
    PGP_PKT_SE_IP_DATA = 18,
    PGP_PKT_MDC = 19,
    PGP_PKT_AEAD_ENCRYPTED = 20
} pgp_pkt_type_t;

typedef enum : uint8_t {
    PGP_PKA_NOTHING = 0,
    PGP_PKA_RSA = 1,
    PGP_PKA_RSA_ENCRYPT_ONLY = 2,
    PGP_PKA_RSA_SIGN_ONLY = 3,
    PGP_PKA_ELGAMAL = 16,
    PGP_PKA_DSA = 17,
    PGP_PKA_ECDH = 18,
    PGP_PKA_ECDSA = 19,
    PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN = 20,
    PGP_PKA_RESERVED_DH = 21,
    PGP_PKA_EDDSA = 22,
    PGP_PKA_SM2 = 99,
    PGP_PKA_PRIVATE00 = 100,
    PGP_PKA_PRIVATE01 = 101,
    PGP_PKA_PRIVATE02 = 102,
    PGP_PKA_PRIVATE03 = 103,
    PGP_PKA_PRIVATE04 = 104,
    PGP_PKA_PRIVATE05 = 105,
    PGP_PKA_PRIVATE06 = 106,
    PGP_PKA_PRIVATE07 = 107,
    PGP_PKA_PRIVATE08 = 108,
    PGP_PKA_PRIVATE09 = 109,
    PGP_PKA_PRIVATE10 = 110
} pgp_pubkey_alg_t;

// The library's own curve numbering; on the wire a curve is its object identifier.
typedef enum {
    PGP_CURVE_UNKNOWN = 0,
    PGP_CURVE_NIST_P_256 = 1,
    PGP_CURVE_NIST_P_384 = 2,
    PGP_CURVE_NIST_P_521 = 3,
    PGP_CURVE_ED25519 = 4,
    PGP_CURVE_25519 = 5,
    PGP_CURVE_BP256 = 6,
    PGP_CURVE_BP384 = 7,
    PGP_CURVE_BP512 = 8,
    PGP_CURVE_P256K1 = 9,
    PGP_CURVE_SM2_P_256 = 10,
    PGP_CURVE_MAX = 11
} pgp_curve_t;

typedef enum : uint8_t {
    PGP_SA_PLAINTEXT = 0,
    PGP_SA_IDEA = 1,
    PGP_SA_TRIPLEDES = 2,
    PGP_SA_CAST5 = 3,
    PGP_SA_BLOWFISH = 4,
    PGP_SA_AES_128 = 7,
    PGP_SA_AES_192 = 8,
    PGP_SA_AES_256 = 9,
    PGP_SA_TWOFISH = 10,
    PGP_SA_CAMELLIA_128 = 11,
    PGP_SA_CAMELLIA_192 = 12,
    PGP_SA_CAMELLIA_256 = 13,
    PGP_SA_SM4 = 105,
    PGP_SA_UNKNOWN = 255
} pgp_symm_alg_t;

typedef enum : uint8_t {
    PGP_CIPHER_MODE_NONE = 0,
    PGP_CIPHER_MODE_CFB = 1,
    PGP_CIPHER_MODE_CBC = 2,
    PGP_CIPHER_MODE_OCB = 3
} pgp_cipher_mode_t;

typedef enum : uint8_t {
    PGP_AEAD_NONE = 0,
    PGP_AEAD_EAX = 1,
    PGP_AEAD_OCB = 2,
    PGP_AEAD_UNKNOWN = 255
} pgp_aead_alg_t;

typedef enum : uint8_t {
    PGP_S2KU_NONE = 0,
    PGP_S2KU_ENCRYPTED_AND_HASHED = 254,
    PGP_S2KU_ENCRYPTED = 255
} pgp_s2k_usage_t;

typedef enum : uint8_t {
    PGP_S2KS_SIMPLE = 0,
    PGP_S2KS_SALTED = 1,
    PGP_S2KS_ITERATED_AND_SALTED = 3,
    // GnuPG's extension: a secret key packet without its secret (an offline primary, "gnu-dummy",
    // or one held on a smartcard, "divert-to-card"); only read, and written back as read
    PGP_S2KS_GNU_EXTENSION = 101
} pgp_s2k_specifier_t;

typedef enum : uint8_t {
    PGP_SIG_BINARY = 0x00,
    PGP_SIG_TEXT = 0x01,
    PGP_SIG_STANDALONE = 0x02,
    PGP_CERT_GENERIC = 0x10,
    PGP_CERT_PERSONA = 0x11,
    PGP_CERT_CASUAL = 0x12,
    PGP_CERT_POSITIVE = 0x13,
    PGP_SIG_SUBKEY = 0x18,
    PGP_SIG_PRIMARY = 0x19,
    PGP_SIG_DIRECT = 0x1F,
    PGP_SIG_REV_KEY = 0x20,
    PGP_SIG_REV_SUBKEY = 0x28,
    PGP_SIG_REV_CERT = 0x30,
    PGP_SIG_TIMESTAMP = 0x40,
    PGP_SIG_3RD_PARTY = 0x50
} pgp_sig_type_t;

typedef enum : uint8_t {
    PGP_SIG_SUBPKT_UNKNOWN = 0,
    PGP_SIG_SUBPKT_CREATION_TIME = 2,
    PGP_SIG_SUBPKT_EXPIRATION_TIME = 3,
    PGP_SIG_SUBPKT_EXPORT_CERT = 4,
    PGP_SIG_SUBPKT_TRUST = 5,
    PGP_SIG_SUBPKT_REGEXP = 6,
    PGP_SIG_SUBPKT_REVOCABLE = 7,
    PGP_SIG_SUBPKT_KEY_EXPIRY = 9,
    PGP_SIG_SUBPKT_RESERVED = 10,
    PGP_SIG_SUBPKT_PREFERRED_SKA = 11,
    PGP_SIG_SUBPKT_REVOCATION_KEY = 12,
    PGP_SIG_SUBPKT_ISSUER_KEY_ID = 16,
    PGP_SIG_SUBPKT_NOTATION_DATA = 20,
    PGP_SIG_SUBPKT_PREFERRED_HASH = 21,
    PGP_SIG_SUBPKT_PREF_COMPRESS = 22,
    PGP_SIG_SUBPKT_KEYSERV_PREFS = 23,
    PGP_SIG_SUBPKT_PREF_KEYSERV = 24,
    PGP_SIG_SUBPKT_PRIMARY_USER_ID = 25,
    PGP_SIG_SUBPKT_POLICY_URI = 26,
    PGP_SIG_SUBPKT_KEY_FLAGS = 27,
    PGP_SIG_SUBPKT_SIGNERS_USER_ID = 28,
    PGP_SIG_SUBPKT_REVOCATION_REASON = 29,
    PGP_SIG_SUBPKT_FEATURES = 30,
    PGP_SIG_SUBPKT_SIGNATURE_TARGET = 31,
    PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE = 32,
    PGP_SIG_SUBPKT_ISSUER_FPR = 33,
    PGP_SIG_SUBPKT_PREFERRED_AEAD = 34
} pgp_sig_subpacket_type_t;

typedef enum : uint8_t {
    PGP_KF_NONE = 0x00,
    PGP_KF_CERTIFY = 0x01,
    PGP_KF_SIGN = 0x02,
    PGP_KF_ENCRYPT_COMMS = 0x04,
    PGP_KF_ENCRYPT_STORAGE = 0x08,
    PGP_KF_ENCRYPT = 0x0C,
    PGP_KF_SPLIT = 0x10,
    PGP_KF_AUTH = 0x20,
    PGP_KF_SHARED = 0x80
} pgp_key_flags_t;

typedef enum { PGP_KEY_SERVER_NO_MODIFY = 0x80 } pgp_key_server_prefs_t;

typedef enum : uint8_t {
    PGP_C_NONE = 0,
    PGP_C_ZIP = 1,
    PGP_C_ZLIB = 2,
    PGP_C_BZIP2 = 3,
    PGP_C_UNKNOWN = 255
} pgp_compression_type_t;

typedef enum : uint8_t {
    PGP_REVOCATION_NO_REASON = 0,
    PGP_REVOCATION_SUPERSEDED = 1,
    PGP_REVOCATION_COMPROMISED = 2,
    PGP_REVOCATION_RETIRED = 3,
    PGP_REVOCATION_NO_LONGER_VALID = 32
} pgp_revocation_type_t;

typedef enum : uint8_t {
    PGP_HASH_UNKNOWN = 0,
    PGP_HASH_MD5 = 1,
    PGP_HASH_SHA1 = 2,
    PGP_HASH_RIPEMD = 3,
    PGP_HASH_SHA256 = 8,
    PGP_HASH_SHA384 = 9,
    PGP_HASH_SHA512 = 10,
    PGP_HASH_SHA224 = 11,
    PGP_HASH_SHA3_256 = 12,
    PGP_HASH_SHA3_512 = 14,
    PGP_HASH_SM3 = 105,
    PGP_HASH_CRC24 = 106 // armor checksum only, never on the wire
} pgp_hash_alg_t;

typedef enum : uint8_t { PGP_V2 = 2, PGP_V3 = 3, PGP_V4 = 4 } pgp_version_t;

#define PGP_SE_IP_DATA_VERSION 1
#define PGP_PKSK_V3 3
#define PGP_SKSK_V4 4
#define PGP_SKSK_V5 5

typedef enum {
    PGP_OP_UNKNOWN = 0,
    PGP_OP_ADD_SUBKEY = 1,
    PGP_OP_SIGN = 2,
    PGP_OP_DECRYPT = 3,
    PGP_OP_UNLOCK = 4,
    PGP_OP_PROTECT = 5,
    PGP_OP_UNPROTECT = 6,
    PGP_OP_DECRYPT_SYM = 7,
    PGP_OP_ENCRYPT_SYM = 8,
    PGP_OP_VERIFY = 9,
    PGP_OP_ADD_USERID = 10,
    PGP_OP_MERGE_INFO = 11,
    PGP_OP_ENCRYPT = 12
} pgp_op_t;

// Row of a name table; tables end with a row whose string is null.
typedef struct pgp_map_t {
    int         type;
    const char *string;
} pgp_map_t;

// Row of a bit-name table; tables end with a row whose string is null.
typedef struct pgp_bit_map_t {
    uint8_t     mask;
    const char *string;
} pgp_bit_map_t;

// How a key store keeps its keys, and how a key's secret packet is stored. One byte wide, so that
// an unknown value passed in is refused by the checks rather than being undefined.
typedef enum : uint8_t {
    PGP_KEY_STORE_UNKNOWN = 0,
    PGP_KEY_STORE_GPG = 1,
    PGP_KEY_STORE_KBX = 2,
    PGP_KEY_STORE_G10 = 3
} pgp_key_store_format_t;

// Key ID: the last 8 bytes of a version 4 fingerprint.
#define PGP_KEY_ID_SIZE 8

// Key fingerprint: 20 bytes (SHA-1) for version 4 keys, 16 (MD5) for versions 2 and 3.
#define PGP_FINGERPRINT_SIZE 20
typedef struct pgp_fingerprint_t {
    uint8_t  fingerprint[PGP_FINGERPRINT_SIZE];
    unsigned length;
} pgp_fingerprint_t;

#endif

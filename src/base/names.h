// Caller-facing names of algorithms, flags and signature types, and their lookups.
// Name lookups ignore ASCII case and take the first matching row of a table.
#ifndef VYK_BASE_NAMES_H_
#define VYK_BASE_NAMES_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"

// Name tables, in row order; each ends with a row whose string is null.
extern const pgp_map_t pubkey_alg_names[];      // "RSA" for 1, 2 and 3; "ELGAMAL" for 16 and 20
extern const pgp_map_t symm_alg_names[];        // "IDEA" ... "SM4"
// Spelled-out cipher names for people ("Plaintext", "TripleDES", "AES-128" ...), as the packet
// dump prints them; callers name ciphers with the table above.
extern const pgp_map_t symm_alg_display_names[];
extern const pgp_map_t aead_alg_names[];        // "None", "EAX", "OCB"
extern const pgp_map_t cipher_mode_names[];     // "CFB", "CBC", "OCB"
extern const pgp_map_t compress_alg_names[];    // "Uncompressed", "ZIP", "ZLIB", "BZip2"
extern const pgp_map_t hash_alg_names[];        // "MD5" ... "SM3", "CRC24"
extern const pgp_map_t sig_type_names[];        // "binary" ... "third-party"
extern const pgp_map_t revocation_type_names[]; // "no" ... "no longer valid"

// Bit tables, in row order; each ends with a row whose string is null.
extern const pgp_bit_map_t key_usage_names[];      // "sign", "certify", "encrypt" (0x0C), "authenticate"
extern const pgp_bit_map_t key_flag_names[];       // other key flags: "split", "shared"
extern const pgp_bit_map_t key_server_pref_names[]; // "no-modify"

// Name of the first row whose type equals, or null.
const char *str_from_map_or_null(int type, const pgp_map_t *map);
// The same, or "Unknown" when no row matches.
const char *pgp_str_from_map(int type, const pgp_map_t *map);
// Name of the first row whose mask equals, or null.
const char *str_from_bit_map_or_null(uint8_t mask, const pgp_bit_map_t *map);

// Name to value. Each returns false for a null or unknown name and writes *out only on success.
bool str_to_cipher(const char *str, pgp_symm_alg_t *cipher);
bool str_to_hash_alg(const char *str, pgp_hash_alg_t *hash_alg); // "CRC24" is found
bool str_to_aead_alg(const char *str, pgp_aead_alg_t *aead_alg); // "None" gives PGP_AEAD_NONE
bool str_to_compression_alg(const char *str, pgp_compression_type_t *zalg);
bool str_to_revocation_type(const char *str, pgp_revocation_type_t *code);
bool str_to_cipher_mode(const char *str, pgp_cipher_mode_t *mode);
bool str_to_pubkey_alg(const char *str, pgp_pubkey_alg_t *pub_alg);
bool str_to_key_flag(const char *str, uint8_t *flag); // key usages; "encrypt" gives 0x0C

// Value to name: the first row with this value, or null when there is none.
const char *pubkey_alg_to_str(pgp_pubkey_alg_t alg);
const char *symm_alg_to_str(pgp_symm_alg_t alg);
const char *aead_alg_to_str(pgp_aead_alg_t alg);
const char *cipher_mode_to_str(pgp_cipher_mode_t mode);
const char *compression_alg_to_str(pgp_compression_type_t alg);
const char *hash_alg_to_str(pgp_hash_alg_t alg);
const char *sig_type_to_str(pgp_sig_type_t type);
const char *revocation_type_to_str(pgp_revocation_type_t code);
const char *key_usage_to_str(uint8_t flag);

#endif

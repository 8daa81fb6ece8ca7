// Key packets (public and secret keys and subkeys, versions 2 to 4), user ID and user attribute
// packets, and the password protection of the secret part of a secret key packet.
#ifndef VYK_PACKET_KEY_PACKET_H_
#define VYK_PACKET_KEY_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "crypto/mpi.h"
#include "crypto/s2k.h"
#include "crypto/rng.h"
#include "crypto/symmetric.h"
#include "crypto/key-material.h"

// How the secret part of a secret key packet is protected. A legacy usage byte (a bare cipher
// identifier, 1..253) is held as usage 255 with that cipher, a simple S2K and MD5.
typedef struct pgp_key_protection_t {
    pgp_s2k_t         s2k;         // usage, specifier, hash, salt, iterations
    pgp_symm_alg_t    symm_alg;    // cipher of the secret block
    pgp_cipher_mode_t cipher_mode; // PGP_CIPHER_MODE_CFB for packets read or written here
    uint8_t           iv[PGP_MAX_BLOCK_SIZE]; // first block-size bytes used
} pgp_key_protection_t;

// One key packet (tags 5, 6, 7, 14). Owns sec_data, and hashed_data unless it is borrowed.
typedef struct pgp_key_pkt_t {
    pgp_pkt_type_t   tag;
    pgp_version_t    version; // 2, 3 or 4
    uint32_t         creation_time;
    pgp_pubkey_alg_t alg;
    uint16_t         v3_days; // validity in days, versions 2 and 3 only; 0 = no expiry
    // The packet body from the version byte to the end of the public material, as hashed for
    // fingerprints and key signatures. Owned, unless hashed_borrowed: then it lies in bytes kept
    // elsewhere (the key object's own copy of this packet, see key_pkt_borrow_hashed).
    uint8_t *            hashed_data;
    size_t               hashed_len;
    bool                 hashed_borrowed;
    pgp_key_material_t   material;
    pgp_key_protection_t sec_protection;
    // Secret part after the protection header: the encrypted block, or the plain integers and
    // their check value when unprotected.
    uint8_t *sec_data;
    size_t   sec_len;
} pgp_key_pkt_t;

// User ID (tag 13) or user attribute (tag 17) packet; uid is the raw body, owned, not
// NUL-terminated.
typedef struct pgp_userid_pkt_t {
    pgp_pkt_type_t tag;
    uint8_t *      uid;
    size_t         uid_len;
} pgp_userid_pkt_t;

// Tag predicates
bool is_key_pkt(int tag);
bool is_primary_key_pkt(int tag);
bool is_subkey_pkt(int tag);
bool is_public_key_pkt(int tag);
bool is_secret_key_pkt(int tag);
// RSA, RSA encrypt-only, RSA sign-only.
bool is_rsa_key_alg(pgp_pubkey_alg_t alg);

// Reads one key packet into key (zeroed first). Secret integers are not parsed. On failure key
// is left empty. VYK_ERROR_BAD_FORMAT for malformed packets, the packet layer's code when the
// body cannot be read.
vyk_result_t stream_parse_key(pgp_source_t *src, pgp_key_pkt_t *key);
// Builds hashed_data of a version 4 key from its fields and public material.
bool key_fill_hashed_data(pgp_key_pkt_t *key);
// For a public key packet whose whole packet, as written, is held elsewhere in packet (len bytes):
// hashed_data then points at the public part inside it, and the packet's own copy is freed.
// The bytes pointed at are the same, so nothing hashed changes; packet must stay unchanged while
// the key packet borrows from it (copies of the key packet own their bytes again). False, with
// nothing changed, for secret keys and when packet does not end with hashed_data's bytes.
bool key_pkt_borrow_hashed(pgp_key_pkt_t *key, const uint8_t *packet, size_t len);
// Writes the whole packet (new-format header and body); the secret part goes out as stored in
// sec_data. Builds hashed_data first when it is absent.
bool stream_write_key(pgp_key_pkt_t *key, pgp_dest_t *dst);
// Whether a secret key packet is a GnuPG stub (S2K 101): its secret lives elsewhere or nowhere.
bool key_pkt_is_stub(const pgp_key_pkt_t *key);
// Deep copy into dst (overwritten, not freed). With pubonly the copy is the public form: public
// tag, no secret integers, no secret data, zeroed protection.
bool copy_key_pkt(pgp_key_pkt_t *dst, const pgp_key_pkt_t *src, bool pubonly);
// Same key: tags (or with pubonly the primary/subkey kind), version, algorithm, creation time,
// public material.
bool key_pkt_equal(const pgp_key_pkt_t *key1, const pgp_key_pkt_t *key2, bool pubonly);
// Wipes and frees the owned buffers (a borrowed hashed_data is left alone) and the material,
// zeroes the packet. Accepts null.
void free_key_pkt(pgp_key_pkt_t *key);

// Reads a user ID or user attribute packet into userid (zeroed first).
vyk_result_t stream_parse_userid(pgp_source_t *src, pgp_userid_pkt_t *userid);
bool         stream_write_userid(const pgp_userid_pkt_t *userid, pgp_dest_t *dst);
bool         copy_userid_pkt(pgp_userid_pkt_t *dst, const pgp_userid_pkt_t *src);
bool         userid_pkt_equal(const pgp_userid_pkt_t *uid1, const pgp_userid_pkt_t *uid2);
void         free_userid_pkt(pgp_userid_pkt_t *userid);

// Decrypts (or for an unprotected key just parses) sec_data into the secret integers of
// key->material and sets material.secret; sec_data and the protection stay as they are.
// password may be null for unprotected keys. The secret numbers are checked against the public
// ones before they are kept. For a protected key every failure after decryption (wrong
// password, check value, parse, mismatch with the public key) gives VYK_ERROR_DECRYPT_FAILED
// with the same log line; for an unprotected key a wrong checksum gives
// VYK_ERROR_DECRYPT_FAILED and bad or mismatched numbers VYK_ERROR_BAD_FORMAT.
vyk_result_t decrypt_secret_key(pgp_key_pkt_t *key, const char *password);
// Rebuilds sec_data from the plain secret integers according to key->sec_protection, with a
// fresh IV and salt (from rng, or the system generator when rng is null). With a non-zero usage
// the plain integers are wiped afterwards.
vyk_result_t encrypt_secret_key(pgp_key_pkt_t *key, const char *password, rng_t *rng);
// Wipes the secret integers and clears secret. Does nothing for null or public-only material.
void forget_secret_key_fields(pgp_key_material_t *key);

#endif

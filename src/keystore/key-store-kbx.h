// The GnuPG keybox (pubring.kbx): a header blob, one OpenPGP blob per primary key (an index of
// its keys and user IDs, then its packets, then a SHA-1 of the blob), X.509 blobs and deleted
// (empty) blobs. Blobs are kept as read after loading so that saving writes back what the store
// did not change byte for byte, in its place.
#ifndef VYK_KEYSTORE_KEY_STORE_KBX_H_
#define VYK_KEYSTORE_KEY_STORE_KBX_H_

#include <stdint.h>
#include <stddef.h>
#include <string>
#include <vector>
#include "keystore/key-store.h"

#define KBX_BLOB_MAX_SIZE 5242880
#define KBX_HEADER_BLOB_SIZE 32
#define KBX_KEY_RECORD_SIZE 28
#define KBX_UID_RECORD_SIZE 12
#define KBX_SIG_RECORD_SIZE 4
#define KBX_CHECKSUM_SIZE 20
// Header flag gpg sets: the keybox holds OpenPGP keys.
#define KBX_HEADER_FLAG_OPENPGP 0x0002
// OpenPGP blob flag: the key block holds secret key packets.
#define KBX_PGP_FLAG_SECRET 0x0001

typedef enum {
    KBX_EMPTY_BLOB = 0,
    KBX_HEADER_BLOB = 1,
    KBX_PGP_BLOB = 2,
    KBX_X509_BLOB = 3,
} kbx_blob_type;

typedef struct kbx_pgp_key_t {
    uint8_t  fp[PGP_FINGERPRINT_SIZE];
    uint32_t keyid_offset;
    uint16_t flags;
} kbx_pgp_key_t;

typedef struct kbx_pgp_uid_t {
    uint32_t offset; // from the blob start, into the user ID packet body
    uint32_t length;
    uint16_t flags;
    uint8_t  validity;
} kbx_pgp_uid_t;

typedef struct kbx_pgp_sig_t {
    uint32_t expired;
} kbx_pgp_sig_t;

typedef struct kbx_header_blob_t {
    uint8_t  version;
    uint16_t flags;
    uint32_t file_created_at;      // offset 16
    uint32_t last_maintenance_run; // offset 20
} kbx_header_blob_t;

typedef struct kbx_pgp_blob_t {
    uint8_t                    version;
    uint16_t                   flags;
    uint32_t                   keyblock_offset;
    uint32_t                   keyblock_length;
    uint16_t                   nkeys;
    uint16_t                   keys_len;
    std::vector<kbx_pgp_key_t> keys;
    uint16_t                   sn_size;
    std::vector<uint8_t>       sn;
    uint16_t                   nuids;
    uint16_t                   uids_len;
    std::vector<kbx_pgp_uid_t> uids;
    uint16_t                   nsigs;
    uint16_t                   sigs_len;
    std::vector<kbx_pgp_sig_t> sigs;
    uint8_t                    ownertrust;
    uint8_t                    all_Validity;
    uint32_t                   recheck_after;
    uint32_t                   latest_timestamp;
    uint32_t                   blob_created_at;
} kbx_pgp_blob_t;

// One blob as read. The store's blobs list holds pointers to these (kbx_blob_t *), owned.
typedef struct kbx_blob_t {
    uint32_t             length;
    uint8_t              type;
    std::vector<uint8_t> image;  // the blob's bytes, owned
    bool                 parsed; // the fields below were read; otherwise the blob is only kept
    kbx_header_blob_t    header;
    kbx_pgp_blob_t       pgp;
    // OpenPGP blobs: the key block was loaded into the store, with the primary key's
    // fingerprint and a digest of the key's packets as loaded (to tell an untouched key).
    bool                 loaded;
    pgp_fingerprint_t    primary_fp;
    std::vector<uint8_t> digest;
} kbx_blob_t;

// Parsing. parse_blob gives a new record (delete it) or null; the others fill blob's fields from
// its image and log what is wrong.
kbx_blob_t *vyk_key_store_kbx_parse_blob(const uint8_t *image, size_t image_len);
bool        vyk_key_store_kbx_parse_header_blob(kbx_blob_t *blob);
bool        vyk_key_store_kbx_parse_pgp_blob(kbx_blob_t *blob);
// Whether the blob's trailing SHA-1 matches its content.
bool vyk_key_store_kbx_check_sha1(const kbx_blob_t *blob);
void free_kbx_pgp_blob(kbx_pgp_blob_t *blob);

// Writing. write_pgp builds one OpenPGP blob for the primary key (public packets only), reusing
// the blob it was loaded from (old, may be null) for its flags, times and trust packets. A key
// that does not fit the format is refused with a log line (false, nothing written).
bool vyk_key_store_kbx_write_header(vyk_key_store_t *store, pgp_dest_t *dst);
bool vyk_key_store_kbx_write_pgp(vyk_key_store_t *store, pgp_key_t *key, const kbx_blob_t *old, pgp_dest_t *dst);

// gpg's dot-lock beside a keybox file: path + ".lock" holding "%10d\n" with the process ID, then
// the host name and "\n". Taking it waits briefly for a holder and removes a lock left by a
// process of this host that is gone. VYK_ERROR_ACCESS when another process holds it.
vyk_result_t kbx_lock_take(const char *path, std::string &lockpath);
void         kbx_lock_release(const std::string &lockpath);

#endif

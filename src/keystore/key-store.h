// The key store: one keyring, an ordered collection of key objects (primary keys and subkeys side
// by side) with lookups by grip, key ID, fingerprint and user ID, merging of duplicates, subkey
// linking, validation on arrival, imports, and loading and saving in the three formats.
#ifndef VYK_KEYSTORE_KEY_STORE_H_
#define VYK_KEYSTORE_KEY_STORE_H_

#include <stdint.h>
#include <stddef.h>
#include <string>
#include <vector>
#include <unordered_map>
#include <map>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "key/pgp-key.h"
#include "key/key-provider.h"
#include "key/key-lookup.h"
#include "packet/stream.h"
#include "keystore/key-store-formats.h"
#include "keystore/key-store-index.h"

typedef enum {
    PGP_KEY_IMPORT_STATUS_UNKNOWN = 0,
    PGP_KEY_IMPORT_STATUS_UNCHANGED = 1,
    PGP_KEY_IMPORT_STATUS_UPDATED = 2,
    PGP_KEY_IMPORT_STATUS_NEW = 3
} pgp_key_import_status_t;

typedef enum {
    PGP_SIG_IMPORT_STATUS_UNKNOWN = 0,
    PGP_SIG_IMPORT_STATUS_UNKNOWN_KEY = 1,
    PGP_SIG_IMPORT_STATUS_UNCHANGED = 2,
    PGP_SIG_IMPORT_STATUS_NEW = 3
} pgp_sig_import_status_t;

struct vyk_key_store_t final : pgp_key_lookup_t {
    char *                 path;   // owned; may be empty
    pgp_key_store_format_t format;
    bool                   disable_validation;
    // While set, arriving keys are not validated one by one: a load validates them all at the
    // end (vyk_key_store_validate_pending), spread over threads when there are many.
    bool   defer_validation = false;
    // (validation_threads, from the lookup, sets the threads for that)
    list                   keys;  // pgp_key_t, owned, in insertion order
    list                   blobs; // keybox blobs kept after loading a KBX store, owned by the kbx code
    // Bytes of keys that could not be read while loading, kept in input order and written back
    // unchanged after the readable keys when the store is saved in OpenPGP format.
    std::vector<std::vector<uint8_t>> skipped;
    std::unordered_multimap<size_t, size_t> skipped_index; // hash of the bytes -> position
    // Last key reached by index, so that walking the keys by index is linear.
    mutable size_t     cursor_idx = 0;
    mutable list_item *cursor = nullptr;
    // Lookup tables beside the ordered key list. Keys are found by the list position they hold
    // (seq); grips, key IDs and fingerprints never change for a key, user IDs are refreshed when
    // the store merges into a key.
    vyk_key_store_index_t index;

    pgp_key_t *key_by_grip(const uint8_t *grip) override;
};

// Creating and freeing. format 0 is refused; path is copied (null = empty).
vyk_key_store_t *vyk_key_store_new(pgp_key_store_format_t format, const char *path);
// Frees all keys, blobs and skipped data; keeps path and format.
void vyk_key_store_clear(vyk_key_store_t *store);
void vyk_key_store_free(vyk_key_store_t *store);


// Keeps the bytes that could not be read from src in dst too (each once): those of secret keys
// when secret is set, the others otherwise. For stores that copy keys from one to another.
bool vyk_key_store_copy_skipped(vyk_key_store_t *dst, const vyk_key_store_t *src, bool secret);
// Keeps one chunk of bytes that could not be read (once).
bool vyk_key_store_add_skipped(vyk_key_store_t *store, const uint8_t *data, size_t len);

// Access. Walking the keys by increasing index costs one step per key.
size_t     vyk_key_store_get_key_count(const vyk_key_store_t *store);
pgp_key_t *vyk_key_store_get_key(const vyk_key_store_t *store, size_t idx);
list       vyk_key_store_get_keys(const vyk_key_store_t *store);

// Adds key, merging it into a stored key of the same grip. Takes over the contents of *key (the
// structure itself stays the caller's); returns the key as stored, or null (the caller then still
// owns the contents).
pgp_key_t *vyk_key_store_add_key(vyk_key_store_t *store, pgp_key_t *key);
// Holds validation back while a load adds keys (see defer_validation); the outermost holder
// validates what arrived: by finish(), or when it goes out of scope on an early return.
class vyk_key_store_deferred_validation {
  public:
    explicit vyk_key_store_deferred_validation(vyk_key_store_t *store);
    ~vyk_key_store_deferred_validation();
    vyk_key_store_deferred_validation(const vyk_key_store_deferred_validation &) = delete;
    vyk_key_store_deferred_validation &operator=(const vyk_key_store_deferred_validation &) = delete;
    void finish();

  private:
    vyk_key_store_t *store_;
};

// Validates every key of the store not validated yet: each primary key that needs it, then the
// subkeys that need it (all subkeys of such a primary). Each primary key with its subkeys is
// independent of the others, so with many of them the work is spread over a few threads; the
// results and the order of the log lines are those of one thread.
void vyk_key_store_validate_pending(vyk_key_store_t *store);
// Sets whether SHA-1 and RIPEMD-160 signatures count whatever their date; on a change every key
// of the store is validated again under the new rule.
void vyk_key_store_set_accept_weak_hashes(vyk_key_store_t *store, bool accept);
// Merges src into dst (both primary keys), dst is rewritten in place.
bool vyk_key_store_merge_key(pgp_key_t *dst, const pgp_key_t *src);
bool vyk_key_store_merge_subkey(pgp_key_t *dst, const pgp_key_t *src, pgp_key_t *primary);
// Links the store's orphan subkeys bound by key to key.
bool vyk_key_store_refresh_subkey_grips(vyk_key_store_t *store, pgp_key_t *key);
// Links a stored subkey to the one primary key that owns it: of the stored primaries it is linked
// to, was read under (read_under, a grip, may be null) or whose bindings it carries, the one
// whose binding verifies with the subkey's own consent (embedded primary-key binding), else one
// whose binding verifies, else the one it is linked to; of equals the first stored. Primaries
// that hold it less firmly drop it from their subkeys. A changed link leaves it to be validated.
bool vyk_key_store_settle_subkey(vyk_key_store_t *store, pgp_key_t *subkey, const uint8_t *read_under);
// Refreshes the lookup entries of a stored key whose user IDs changed.
void vyk_key_store_reindex_key(vyk_key_store_t *store, pgp_key_t *key);

// Imports a copy of key (public form with pubkey); status may be null.
pgp_key_t *vyk_key_store_import_key(vyk_key_store_t *        store,
                                    const pgp_key_t *        key,
                                    bool                     pubkey,
                                    pgp_key_import_status_t *status);
// Imports key whole (a secret key stays secret) by taking over what it holds instead of copying
// it; key is left the shell pgp_key_hand_over leaves, also when the import fails. What the
// store held before stays as it was when the import fails. status may be null.
pgp_key_t *vyk_key_store_import_moved_key(vyk_key_store_t *store, pgp_key_t *key, pgp_key_import_status_t *status);
// Imports a direct-key signature or key revocation into its signer's key; status may be null.
pgp_key_t *vyk_key_store_import_signature(vyk_key_store_t *        store,
                                          const pgp_signature_t *  sig,
                                          pgp_sig_import_status_t *status);
// The key named by the signature's hashed issuer fingerprint, else by its issuer key ID: of the
// keys with that key ID, the first a direct-key signature or key revocation verifies with (the
// first with the key ID when none does).
pgp_key_t *vyk_key_store_get_signer_key(vyk_key_store_t *store, const pgp_signature_t *sig);

// Unlinks key from the store (the caller frees its data, before or after); false if not there.
bool vyk_key_store_remove_key(vyk_key_store_t *store, const pgp_key_t *key);

// Lookups, first match in store order after `after` (a key of this store) when given.
// A key ID matches on all 8 bytes; 8 bytes whose last 4 are zero are a short key ID (the first 4)
// matching the last 4 bytes of a key's ID.
pgp_key_t *vyk_key_store_get_key_by_id(vyk_key_store_t *store, const uint8_t *keyid, pgp_key_t *after);
pgp_key_t *vyk_key_store_get_key_by_grip(vyk_key_store_t *store, const uint8_t *grip);
pgp_key_t *vyk_key_store_get_key_by_fpr(vyk_key_store_t *store, const pgp_fingerprint_t *fpr);
// The stored key (other than key itself) that has key's fingerprint but other public key
// material, or null. Version 3 fingerprints hash n and e without their lengths, so moving a byte
// from one into the other makes a different key with the same fingerprint; the store refuses it.
pgp_key_t *vyk_key_store_fingerprint_clash(vyk_key_store_t *store, const pgp_key_t *key);
// Logs that key was refused for a fingerprint clash, naming the fingerprint.
void vyk_key_store_log_fingerprint_clash(const pgp_key_t *key);
pgp_key_t *vyk_key_store_get_primary_key(vyk_key_store_t *store, const pgp_key_t *subkey);
pgp_key_t *vyk_key_store_search(vyk_key_store_t *store, const pgp_key_search_t *search, pgp_key_t *after);

// Key provider over a store: user data is a vyk_key_store_t; the first key of the store that
// matches the search and that the request takes.
pgp_key_t *vyk_key_provider_store(const pgp_key_request_ctx_t *ctx, void *userdata);

#endif

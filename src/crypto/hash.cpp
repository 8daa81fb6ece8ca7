/*
 * Wraps Botan hash objects in small contexts and answers questions about OpenPGP hash algorithms
 * from one static table. A context is created, fed and then finished, which writes the digest and
 * destroys the Botan object; a null handle marks a context that takes no data. Copying forks a
 * running state, so the data so far can be digested while the original goes on. The list functions
 * feed the same input to one context per algorithm.
 */
#include "crypto/hash.h"

#include <string.h>
#include <botan/ffi.h>
#include "base/logging.h"
#include "base/utils.h"
#include "base/names.h"
#include "crypto/botan-utils.h"

namespace {

// OpenPGP hash algorithms with the names Botan knows them by, their digest sizes and what
// signatures may use them for; the display names are in names.cpp. Lookups take the first
// matching row.
const hash_alg_map_t hash_alg_map[] = {
  {PGP_HASH_MD5, "MD5", 16, PGP_HASH_SIG_REFUSED},
  {PGP_HASH_SHA1, "SHA-1", 20, PGP_HASH_SIG_WEAK},
  {PGP_HASH_RIPEMD, "RIPEMD-160", 20, PGP_HASH_SIG_WEAK},
  {PGP_HASH_SHA256, "SHA-256", 32, PGP_HASH_SIG_OK},
  {PGP_HASH_SHA384, "SHA-384", 48, PGP_HASH_SIG_OK},
  {PGP_HASH_SHA512, "SHA-512", 64, PGP_HASH_SIG_OK},
  {PGP_HASH_SHA224, "SHA-224", 28, PGP_HASH_SIG_OK},
  {PGP_HASH_SM3, "SM3", 32, PGP_HASH_SIG_OK},
  // the armor checksum: a hash context for the armor code, never a signature hash
  {PGP_HASH_CRC24, "CRC24", 3, PGP_HASH_SIG_REFUSED},
  {PGP_HASH_SHA3_256, "SHA-3(256)", 32, PGP_HASH_SIG_OK},
  {PGP_HASH_SHA3_512, "SHA-3(512)", 64, PGP_HASH_SIG_OK},
};

// Takes the numeric value, so that any wire byte can be looked up without forming an
// out-of-range enumeration value.
const hash_alg_map_t *
hash_row(unsigned alg)
{
    for (const auto &row : hash_alg_map) {
        if ((unsigned) row.type == alg) {
            return &row;
        }
    }
    return NULL;
}

botan_hash_t
botan_of(const pgp_hash_t *hash)
{
    return (botan_hash_t) hash->handle;
}

} // namespace

// Empties the context before the first step that can fail, so a false return leaves a null handle.
// The old handle is overwritten, not destroyed: a live context must be finished or released first.
// _alg stays set even on failure, so it does not show whether the context is live.
bool
pgp_hash_create(pgp_hash_t *hash, pgp_hash_alg_t alg)
{
    if (!hash) {
        return false;
    }
    hash->handle = NULL;
    hash->_output_len = 0;
    hash->_alg = alg;

    const hash_alg_map_t *row = hash_row(alg);
    if (!row) {
        return false;
    }
    botan_hash_holder obj;
    int               rc = botan_hash_init(obj.put(), row->botan_name, 0);
    if (rc) {
        VYK_LOG("Error creating HashFunction ('%s')", botan_error_description(rc));
        return false;
    }
    if (!obj.get()) {
        VYK_LOG("Error creating hash object for '%s'", row->botan_name);
        return false;
    }
    // The length is Botan's own, not the table's digest_size. Zero is refused because
    // pgp_hash_finish returns this length and uses 0 to report failure.
    size_t outlen = 0;
    if (botan_hash_output_length(obj.get(), &outlen) || !outlen) {
        VYK_LOG("In pgp_hash_create, botan_hash_output_length failed");
        return false;
    }
    hash->handle = obj.release();
    hash->_output_len = outlen;
    return true;
}

bool
pgp_hash_copy(pgp_hash_t *dst, const pgp_hash_t *src)
{
    if (!dst || !src || !src->handle) {
        return false;
    }
    botan_hash_t clone = NULL;
    int          rc = botan_hash_copy_state(&clone, botan_of(src));
    if (rc || !clone) {
        VYK_LOG("Error copying HashFunction ('%s')", botan_error_description(rc));
        // A separate dst is emptied so that a later finish cannot reach a stale handle; when dst
        // is src, the running context is left as it was.
        if (dst != src) {
            dst->handle = NULL;
            dst->_output_len = 0;
            dst->_alg = PGP_HASH_UNKNOWN;
        }
        return false;
    }
    dst->handle = clone;
    dst->_output_len = src->_output_len;
    dst->_alg = src->_alg;
    return true;
}

int
pgp_hash_add(pgp_hash_t *hash, const void *buf, size_t len)
{
    if (!hash || !hash->handle) {
        return -1;
    }
    int rc = botan_hash_update(botan_of(hash), (const uint8_t *) buf, len);
    if (rc) {
        VYK_LOG("Error adding to HashFunction ('%s')", botan_error_description(rc));
        return -2;
    }
    return 0;
}

// With out, which must have room for the whole digest (32 bytes for SHA-256), writes the digest;
// with NULL just discards the state. The discarding call returns the length too, so a nonzero
// result alone does not prove that a digest was written. A second call returns 0.
size_t
pgp_hash_finish(pgp_hash_t *hash, uint8_t *out)
{
    if (!hash || !hash->handle) {
        return 0;
    }
    size_t outlen = hash->_output_len;
    int    rc = 0;
    if (out) {
        rc = botan_hash_final(botan_of(hash), out);
    }
    // The object is released whatever the outcome, since the context owns it.
    botan_hash_destroy(botan_of(hash));
    hash->handle = NULL;
    hash->_output_len = 0;
    if (rc) {
        VYK_LOG("Error finishing HashFunction ('%s')", botan_error_description(rc));
        return 0;
    }
    return outlen;
}

void
pgp_hash_release(pgp_hash_t *hash)
{
    if (hash && hash->handle) {
        pgp_hash_finish(hash, NULL);
    }
}

pgp_hash_alg_t
pgp_hash_alg_type(const pgp_hash_t *hash)
{
    return hash ? hash->_alg : PGP_HASH_UNKNOWN;
}

const char *
pgp_hash_name(const pgp_hash_t *hash)
{
    return hash ? pgp_show_hash_alg(hash->_alg) : NULL;
}

// Takes a raw byte, so the table is asked before the cast: a value without a row gives NULL and
// never reaches the name lookup.
const char *
pgp_show_hash_alg(uint8_t alg)
{
    return hash_row(alg) ? hash_alg_to_str((pgp_hash_alg_t) alg) : NULL;
}

const char *
pgp_hash_name_botan(pgp_hash_alg_t alg)
{
    const hash_alg_map_t *row = hash_row(alg);
    return row ? row->botan_name : NULL;
}

size_t
pgp_digest_length(pgp_hash_alg_t alg)
{
    const hash_alg_map_t *row = hash_row(alg);
    return row ? row->digest_size : 0;
}

pgp_hash_sig_use_t
pgp_hash_signature_use(pgp_hash_alg_t alg)
{
    const hash_alg_map_t *row = hash_row(alg);
    return row ? row->sig_use : PGP_HASH_SIG_REFUSED;
}

bool
pgp_is_hash_alg_supported(const pgp_hash_alg_t *alg)
{
    return alg && hash_row(*alg);
}

// No string selects SHA-256, while a name that is unknown, or known but without a table row, gives
// PGP_HASH_UNKNOWN.
pgp_hash_alg_t
pgp_str_to_hash_alg(const char *str)
{
    if (!str) {
        return PGP_HASH_SHA256;
    }
    pgp_hash_alg_t alg = PGP_HASH_UNKNOWN;
    if (!str_to_hash_alg(str, &alg) || !hash_row(alg)) {
        return PGP_HASH_UNKNOWN;
    }
    return alg;
}

bool
pgp_hash_list_add(list *hashes, pgp_hash_alg_t alg)
{
    if (!hashes) {
        return false;
    }
    // Adding an algorithm twice succeeds and keeps the one context, with the data it has already
    // taken in.
    if (pgp_hash_list_get(*hashes, alg)) {
        return true;
    }
    pgp_hash_t hash = {};
    if (!pgp_hash_create(&hash, alg)) {
        VYK_LOG("failed to initialize hash algorithm %d", (int) alg);
        return false;
    }
    // Once appended, the list item answers for the handle and pgp_hash_list_free releases it; on
    // failure the local context still owns it.
    if (!list_append(hashes, &hash, sizeof(hash))) {
        pgp_hash_finish(&hash, NULL);
        VYK_LOG("allocation failed");
        return false;
    }
    return true;
}

pgp_hash_t *
pgp_hash_list_get(list hashes, pgp_hash_alg_t alg)
{
    for (list_item *li = list_front(hashes); li; li = list_next(li)) {
        pgp_hash_t *hash = (pgp_hash_t *) li;
        if (pgp_hash_alg_type(hash) == alg) {
            return hash;
        }
    }
    return NULL;
}

void
pgp_hash_list_update(list hashes, const void *buf, size_t len)
{
    for (list_item *li = list_front(hashes); li; li = list_next(li)) {
        pgp_hash_add((pgp_hash_t *) li, buf, len);
    }
}

void
pgp_hash_list_free(list *hashes)
{
    if (!hashes) {
        return;
    }
    // The handles must be released while the items can still be walked, before the list itself
    // goes.
    for (list_item *li = list_front(*hashes); li; li = list_next(li)) {
        pgp_hash_finish((pgp_hash_t *) li, NULL);
    }
    list_destroy(hashes);
}

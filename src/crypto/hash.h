// Hash contexts over the OpenPGP hash algorithms (CRC-24 of armor included) and hash lists.
#ifndef VYK_CRYPTO_HASH_H_
#define VYK_CRYPTO_HASH_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "base/list.h"

#define PGP_MAX_HASH_SIZE 64

typedef struct pgp_hash_t {
    void *         handle; // the Botan hash object, owned; null before creation and after finish
    size_t         _output_len;
    pgp_hash_alg_t _alg;
} pgp_hash_t;

// What signatures may use a hash algorithm for.
typedef enum pgp_hash_sig_use_t {
    PGP_HASH_SIG_REFUSED, // never made nor accepted (MD5, the armor checksum, unknown)
    PGP_HASH_SIG_WEAK,    // collisions can be bought (SHA-1, RIPEMD-160): trusted until a cut-off
    PGP_HASH_SIG_OK,
} pgp_hash_sig_use_t;

typedef struct hash_alg_map_t {
    pgp_hash_alg_t     type;
    const char *       botan_name;
    size_t             digest_size;
    pgp_hash_sig_use_t sig_use;
} hash_alg_map_t;

bool           pgp_hash_create(pgp_hash_t *hash, pgp_hash_alg_t alg);
bool           pgp_hash_copy(pgp_hash_t *dst, const pgp_hash_t *src);
int            pgp_hash_add(pgp_hash_t *hash, const void *buf, size_t len);
size_t         pgp_hash_finish(pgp_hash_t *hash, uint8_t *out);
pgp_hash_alg_t pgp_hash_alg_type(const pgp_hash_t *hash);
// Releases a context that was not finished yet; accepts null and finished contexts.
void pgp_hash_release(pgp_hash_t *hash);
const char *   pgp_hash_name(const pgp_hash_t *hash);

const char *   pgp_show_hash_alg(uint8_t alg);
const char *   pgp_hash_name_botan(pgp_hash_alg_t alg);
size_t         pgp_digest_length(pgp_hash_alg_t alg);
bool           pgp_is_hash_alg_supported(const pgp_hash_alg_t *alg);
// Signature use of alg; PGP_HASH_SIG_REFUSED for algorithms not in the table.
pgp_hash_sig_use_t pgp_hash_signature_use(pgp_hash_alg_t alg);
pgp_hash_alg_t pgp_str_to_hash_alg(const char *str);

// Hash context released on scope exit when it was not finished.
struct pgp_hash_holder {
    pgp_hash_t h{};
    pgp_hash_holder() = default;
    pgp_hash_holder(const pgp_hash_holder &) = delete;
    pgp_hash_holder &operator=(const pgp_hash_holder &) = delete;
    ~pgp_hash_holder() { pgp_hash_release(&h); }
};

// Lists of pgp_hash_t items fed the same data.
bool        pgp_hash_list_add(list *hashes, pgp_hash_alg_t alg);
pgp_hash_t *pgp_hash_list_get(list hashes, pgp_hash_alg_t alg);
void        pgp_hash_list_update(list hashes, const void *buf, size_t len);
void        pgp_hash_list_free(list *hashes);

#endif

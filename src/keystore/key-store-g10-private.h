// What the G10 sources share among themselves (key-store-g10.cpp, key-store-g10-parse.cpp,
// key-store-g10-protect.cpp); nothing else includes this header.
#ifndef VYK_KEYSTORE_KEY_STORE_G10_PRIVATE_H_
#define VYK_KEYSTORE_KEY_STORE_G10_PRIVATE_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "crypto/key-material.h"
#include "packet/key-packet.h"
#include "keystore/sexp.h"

// Whether a block holds exactly the text str.
bool g10_block_equals(const s_exp_block_t &block, const char *str);
// The type of the first row of map whose text the block holds, or def.
int g10_map_block(const pgp_map_t *map, const s_exp_block_t &block, int def);
// The curve algorithms a file's "ecc" may stand for.
bool g10_is_ec_alg(pgp_pubkey_alg_t alg);

// Secret values of material->alg from list ("d", "p", "q", "u"; "x"; "d" of a curve key); on
// failure the secret fields are wiped.
bool g10_read_seckey(pgp_key_material_t *material, const s_exp_t *list);
// Appends the secret values of m to list, each as the agent writes numbers.
void g10_write_seckey_values(s_exp_t *list, const pgp_key_material_t *m);
// Moves the secret numbers (and the protection) of src into dst, both of the same key.
void g10_copy_secret_fields(pgp_key_pkt_t *dst, const pgp_key_pkt_t *src);
// Whether a public key packet is the key of a parsed file: same numbers, and for the curve
// algorithms the file's "ecc" may stand for any of them.
bool g10_same_public_key(const pgp_key_pkt_t *pub, const pgp_key_pkt_t *file);

// The (protected ...) element of a protected key's algorithm list: fills key's protection
// record and, with a password, decrypts, checks and reads the secret values.
bool g10_parse_protected(pgp_key_pkt_t *key, const s_exp_t *alg_list, const char *password);
// Appends (protected openpgp-s2k3-sha1-aes-cbc ...) and (protected-at TIME) to the algorithm
// list (holding the public values), and sets seckey's protection record to what was used.
bool g10_write_protection(s_exp_t *alg_list, pgp_key_pkt_t *seckey, const char *password);

#endif

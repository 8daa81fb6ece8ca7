// GnuPG agent secret-key files (private-keys-v1.d/<GRIP>.key): reading every form gpg-agent writes
// (the extended "Name: value" format and bare S-expressions, unprotected, openpgp-s2k3-ocb-aes,
// openpgp-s2k3-sha1-aes(256)-cbc and openpgp-native), and writing canonical CBC-protected files.
// The store entry points are declared in key-store-formats.h. The sources: key-store-g10.cpp
// (store and codec), key-store-g10-parse.cpp (key expressions), key-store-g10-protect.cpp
// (protections).
#ifndef VYK_KEYSTORE_KEY_STORE_G10_H_
#define VYK_KEYSTORE_KEY_STORE_G10_H_

#include <stdint.h>
#include <stddef.h>
#include "base/list.h"
#include "keystore/sexp.h"
#include "keystore/key-store-formats.h"

// Largest key file read; gpg's largest keys (RSA 16384) take about 10 KB.
#define G10_MAX_FILE_SIZE (1024 * 1024)

// The key's S-expression text of a file: the value of its "Key:" entry in the extended format
// (continuation lines joined, each losing its line feed and one leading space), or the file itself
// when it starts with "(".
bool g10_key_expression(const uint8_t *data, size_t len, secure_vector &out);

// Reads one key file into seckey (zeroed first). With a null password a protected key is read
// locked, with its protection record filled in; with one it is decrypted and checked. On failure
// (logged) seckey is left freed and zeroed.
bool g10_parse_seckey(pgp_key_pkt_t *seckey, const uint8_t *data, size_t data_len, const char *password);

// A new heap packet with the plain secret key of a G10 file (pubkey's packet completed), or null.
pgp_key_pkt_t *g10_decrypt_seckey(const uint8_t *      data,
                                  size_t               data_len,
                                  const pgp_key_pkt_t *pubkey,
                                  const char *         password);
// Writes seckey as an unprotected (null or empty password) or protected G10 expression.
bool g10_write_seckey(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password);

#endif

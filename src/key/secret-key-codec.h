// Secret keys kept in a format of their own instead of OpenPGP packets (gpg-agent's G10 files):
// the key object reads, writes and builds them through that format's codec. The floor that
// implements a format registers the codec; while none is registered these calls fail.
#ifndef VYK_KEY_SECRET_KEY_CODEC_H_
#define VYK_KEY_SECRET_KEY_CODEC_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "packet/key-packet.h"
#include "packet/stream.h"

typedef struct pgp_key_t pgp_key_t;

typedef struct pgp_secret_key_codec_t {
    // A new heap packet with the plain secret key of the stored bytes (pubkey's packet completed
    // with the secret numbers), or null.
    pgp_key_pkt_t *(*decrypt)(const uint8_t *      data,
                              size_t               data_len,
                              const pgp_key_pkt_t *pubkey,
                              const char *         password);
    // Writes seckey as the format stores it: unprotected (null or empty password) or protected
    // as its sec_protection says, which the writer may adjust to what it used.
    bool (*write)(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password);
    // Makes dst (zeroed) the secret key object of a freshly generated key exactly as its
    // unprotected stored form reads back; the public part comes from pubkey and, for a subkey,
    // primary (null for a primary key). The object is not validated.
    bool (*load_generated)(pgp_key_t *dst, const pgp_key_pkt_t *newkey, pgp_key_t *primary, pgp_key_t *pubkey);
} pgp_secret_key_codec_t;

// Makes codec (an object that outlives every use) the one of format, null removing it; returns
// the codec it replaces. Safe to call from any thread, and again with the same codec.
const pgp_secret_key_codec_t *pgp_secret_key_codec_set(pgp_key_store_format_t        format,
                                                       const pgp_secret_key_codec_t *codec);
// The codec of format, or null (logged) when none is registered.
const pgp_secret_key_codec_t *pgp_secret_key_codec_get(pgp_key_store_format_t format);

#endif

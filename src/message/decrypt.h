// The decryption layer of the message reader: session-key packets, the session key from a
// secret key or a password, and the encrypted data packets (tag 9, tag 18 with its modification
// detection code, tag 20 AEAD in chunks).
#ifndef VYK_MESSAGE_DECRYPT_H_
#define VYK_MESSAGE_DECRYPT_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "crypto/symmetric.h"
#include "packet/stream.h"
#include "message/processing-ctx.h"

// Largest AEAD chunk size octet accepted: 4 MiB chunks. A chunk's plaintext is released only
// after its tag verified, so a whole chunk is held in memory.
#define PGP_AEAD_MAX_CHUNK_BITS 16

typedef struct pgp_aead_hdr_t {
    int            version;
    pgp_symm_alg_t ealg;
    pgp_aead_alg_t aalg;
    int            csize; // chunk size octet c: chunks of 2^(c + 6) bytes
    uint8_t        iv[PGP_AEAD_MAX_NONCE_LEN];
    size_t         ivlen;
} pgp_aead_hdr_t;

// Reads the session-key packets and the encrypted packet's header from readsrc, obtains the
// session key and makes src yield the plaintext. On failure src is left closed.
vyk_result_t init_encrypted_src(pgp_processing_ctx_t *ctx, pgp_source_t *src, pgp_source_t *readsrc);
// Whether src is a decryption layer whose plaintext is checked only at its end (CFB with a
// modification detection code, tag 18).
bool encrypted_src_checked_at_end(const pgp_source_t *src);
// Reads the four AEAD header bytes and the nonce from src.
bool get_aead_src_hdr(pgp_source_t *src, pgp_aead_hdr_t *hdr);

#endif

// Symmetric-key (tag 3) and public-key (tag 1) encrypted session key packets: their records,
// readers and writers.
#ifndef VYK_PACKET_SESSKEY_PACKET_H_
#define VYK_PACKET_SESSKEY_PACKET_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "crypto/rsa.h"
#include "crypto/elgamal.h"
#include "crypto/ecdh.h"
#include "crypto/sm2.h"


// Longest encrypted key of a version 4 packet: cipher byte and a 256-bit key.
#define PGP_SK_SESSKEY_V4_MAX_ENCKEY 33
// Longest encrypted key of a version 5 packet: a 256-bit key and the 16-byte tag.
#define PGP_SK_SESSKEY_V5_MAX_ENCKEY 48
#define PGP_SK_SESSKEY_ENCKEY_SIZE 49

typedef struct pgp_sk_sesskey_t {
    unsigned       version; // 4 or 5
    pgp_symm_alg_t alg;     // session-key cipher (v4), or wrap and data cipher (v5)
    pgp_s2k_t      s2k;     // iterations holds the one-byte encoded count
    uint8_t        enckey[PGP_SK_SESSKEY_ENCKEY_SIZE];
    unsigned       enckeylen; // 0 for a v4 packet whose S2K output is the session key
    // version 5 only
    pgp_aead_alg_t aalg;
    uint8_t        iv[PGP_AEAD_MAX_NONCE_LEN];
    unsigned       ivlen;
} pgp_sk_sesskey_t;

// Encrypted session key by public-key algorithm; only the member of the packet's algorithm is used.
typedef struct pgp_encrypted_material_t {
    pgp_rsa_encrypted_t  rsa;
    pgp_eg_encrypted_t   eg;
    pgp_sm2_encrypted_t  sm2;
    pgp_ecdh_encrypted_t ecdh;
} pgp_encrypted_material_t;

typedef struct pgp_pk_sesskey_t {
    unsigned                 version; // always 3
    uint8_t                  key_id[PGP_KEY_ID_SIZE];
    pgp_pubkey_alg_t         alg;
    pgp_encrypted_material_t material;
} pgp_pk_sesskey_t;

// Readers consume one whole packet and zero their output first. They reject a packet of another
// tag and return VYK_ERROR_BAD_FORMAT for malformed bodies and the packet layer's code when the
// body cannot be read.
vyk_result_t stream_parse_sk_sesskey(pgp_source_t *src, pgp_sk_sesskey_t *skey);
vyk_result_t stream_parse_pk_sesskey(pgp_source_t *src, pgp_pk_sesskey_t *pkey);

// Writers emit one new-format packet; false, with nothing written, when a field cannot be
// encoded or the algorithm is not one they write, and false when the destination reports a
// write error (now or from before).
bool stream_write_sk_sesskey(pgp_sk_sesskey_t *skey, pgp_dest_t *dst);
bool stream_write_pk_sesskey(pgp_pk_sesskey_t *pkey, pgp_dest_t *dst);

#endif

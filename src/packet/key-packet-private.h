// Helpers of the key packet sources (key-packet.cpp, key-packet-secret.cpp) alone.
#ifndef VYK_PACKET_KEY_PACKET_PRIVATE_H_
#define VYK_PACKET_KEY_PACKET_PRIVATE_H_

#include <stdlib.h>
#include <string.h>
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "crypto/key-material.h"
#include "base/utils.h"

inline void
secure_free(uint8_t *buf, size_t len)
{
    if (buf) {
        pgp_forget(buf, len);
        free(buf);
    }
}

// Starts an owned body with room for len bytes, so that adding up to len bytes never moves it
// (growth would wipe the old buffer, but need not happen at all).
inline bool
init_sized_body(pgp_packet_body_t *body, pgp_pkt_type_t tag, size_t len)
{
    memset(body, 0, sizeof(*body));
    size_t size = VYK_MAX(len, (size_t) 16);
    body->data = (uint8_t *) malloc(size);
    if (!body->data) {
        return false;
    }
    body->allocated = size;
    body->tag = tag;
    return true;
}

// Secret integers of the material's algorithm in wire order; 0 for an algorithm without a
// secret layout.
inline size_t
secret_mpis(pgp_key_material_t *mat, pgp_mpi_t *mpis[4])
{
    const pgp_pk_alg_info_t *info = pgp_pk_alg_info(mat->alg);
    if (!info || !info->secret) {
        return 0;
    }
    switch (info->family) {
    case PGP_PK_FAMILY_RSA:
        mpis[0] = &mat->rsa.d;
        mpis[1] = &mat->rsa.p;
        mpis[2] = &mat->rsa.q;
        mpis[3] = &mat->rsa.u;
        return 4;
    case PGP_PK_FAMILY_ELGAMAL:
        mpis[0] = &mat->eg.x;
        return 1;
    case PGP_PK_FAMILY_DSA:
        mpis[0] = &mat->dsa.x;
        return 1;
    case PGP_PK_FAMILY_EC:
        mpis[0] = &mat->ec.x;
        return 1;
    default:
        return 0;
    }
}

// Wipes the secret integers whatever the secret flag says, and clears it.
inline void
wipe_secret_mpis(pgp_key_material_t *mat)
{
    pgp_mpi_t *mpis[4];
    size_t     count = secret_mpis(mat, mpis);
    for (size_t i = 0; i < count; i++) {
        mpi_forget(mpis[i]);
    }
    mat->secret = false;
}

#endif

// RSA key numbers, signatures and encrypted values: the records the RSA modules share.
#ifndef VYK_CRYPTO_RSA_KEY_H_
#define VYK_CRYPTO_RSA_KEY_H_

#include "base/types.h"
#include "crypto/mpi.h"

// RSA key numbers in OpenPGP form: p < q and u = p^-1 mod q. The secret fields d, p, q, u are
// filled only for secret keys. Private results depend on p, q, e alone: the stored d and u are
// taken only when they are the values p, q, e give, and are derived anew otherwise.
typedef struct pgp_rsa_key_t {
    pgp_mpi_t n;
    pgp_mpi_t e;
    pgp_mpi_t d;
    pgp_mpi_t p;
    pgp_mpi_t q;
    pgp_mpi_t u;
} pgp_rsa_key_t;

// s alone; r stays empty.
typedef pgp_signature_material_t pgp_rsa_signature_t;

typedef struct pgp_rsa_encrypted_t {
    pgp_mpi_t m;
} pgp_rsa_encrypted_t;

#endif

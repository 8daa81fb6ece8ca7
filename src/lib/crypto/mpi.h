// Multiprecision integers in OpenPGP byte form, and the Botan big-number transfer wrapper.
#ifndef VYK_CRYPTO_MPI_H_
#define VYK_CRYPTO_MPI_H_

#include <stdint.h>
#include <stddef.h>
#include <botan/ffi.h>

#define PGP_MPINT_BITS 16384
#define PGP_MPINT_SIZE (PGP_MPINT_BITS >> 3)

// Non-negative integer: big-endian magnitude in mpi[0..len); leading zeros allowed.
typedef struct pgp_mpi_t {
    uint8_t mpi[PGP_MPINT_SIZE];
    size_t  len;
} pgp_mpi_t;

typedef struct bignum_t {
    botan_mp_t mp;
} bignum_t;

bool   mem2mpi(pgp_mpi_t *val, const void *mem, size_t len);
void   mpi2mem(const pgp_mpi_t *val, void *mem);
size_t mpi_bytes(const pgp_mpi_t *val);
size_t mpi_bits(const pgp_mpi_t *val);
bool   mpi_equal(const pgp_mpi_t *val1, const pgp_mpi_t *val2);
char * mpi2hex(const pgp_mpi_t *val);
void   mpi_forget(pgp_mpi_t *val);

bignum_t *mpi2bn(const pgp_mpi_t *val);
bool      bn2mpi(const bignum_t *bn, pgp_mpi_t *val);

bignum_t *bn_new(void);
void      bn_free(bignum_t *bn);
bignum_t *bn_bin2bn(const uint8_t *data, int len, bignum_t *ret);
int       bn_bn2bin(const bignum_t *bn, unsigned char *out);
bool      bn_num_bits(const bignum_t *bn, size_t *bits);
bool      bn_num_bytes(const bignum_t *bn, size_t *bytes);

#endif

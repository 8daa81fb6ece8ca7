// Multiprecision integers in OpenPGP byte form, and the Botan big-number transfer wrapper.
#ifndef VYK_CRYPTO_MPI_H_
#define VYK_CRYPTO_MPI_H_

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include <new>
#include <botan/ffi.h>

#define PGP_MPINT_BITS 16384
#define PGP_MPINT_SIZE (PGP_MPINT_BITS >> 3)

// Non-negative integer: big-endian magnitude in data()[0..len()); leading zeros allowed; at most
// PGP_MPINT_SIZE bytes. The bytes live on the heap, sized to the value. Any of them may be
// secret, so every release (destruction, assignment, resize, mpi_forget) wipes them first.
// Copies are deep; a move leaves the source empty.
class pgp_mpi_t {
  public:
    pgp_mpi_t() noexcept : buf_(nullptr), len_(0) {}
    pgp_mpi_t(const pgp_mpi_t &src);
    pgp_mpi_t(pgp_mpi_t &&src) noexcept : buf_(src.buf_), len_(src.len_)
    {
        src.buf_ = nullptr;
        src.len_ = 0;
    }
    pgp_mpi_t &operator=(const pgp_mpi_t &src);
    pgp_mpi_t &operator=(pgp_mpi_t &&src) noexcept;
    ~pgp_mpi_t() { clear(); }

    // Never null: an empty value points at a shared zero byte that must not be written.
    const uint8_t *data() const { return buf_ ? buf_ : &empty_; }
    uint8_t *      data() { return buf_ ? buf_ : &empty_; }
    size_t         len() const { return len_; }

    // New length; kept bytes stay, added ones are zero. False, with nothing changed, beyond
    // PGP_MPINT_SIZE or when memory is short.
    bool resize(size_t len) noexcept;
    // Copies len bytes of mem (which may overlap the value); same failures as resize.
    bool assign(const void *mem, size_t len) noexcept;
    // Wipes and releases the bytes; the value becomes empty.
    void clear() noexcept;

  private:
    uint8_t *      buf_;
    size_t         len_;
    static uint8_t empty_;
};

// Empties a record holding integers: its integers are released (and wiped) and every byte,
// padding included, is left zero, as a freshly zeroed C record would be.
template <typename T>
inline void
pgp_reset(T *obj)
{
    obj->~T();
    memset((void *) obj, 0, sizeof(T));
    new (obj) T();
}

typedef struct bignum_t {
    botan_mp_t mp;
} bignum_t;

bool   mem2mpi(pgp_mpi_t *val, const void *mem, size_t len);
void   mpi2mem(const pgp_mpi_t *val, void *mem);
size_t mpi_bytes(const pgp_mpi_t *val);
size_t mpi_bits(const pgp_mpi_t *val);
bool   mpi_equal(const pgp_mpi_t *val1, const pgp_mpi_t *val2);
char * mpi2hex(const pgp_mpi_t *val);
// Wipes and releases the value's bytes (it becomes empty). Accepts null.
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

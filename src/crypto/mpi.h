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
// PGP_MPINT_SIZE bytes. An owned value keeps its bytes on the heap, sized to the value; any of
// them may be secret, so every release (destruction, assignment, resize, mpi_forget) wipes them
// first. A borrowed value (see borrow) is a read-only view of public bytes that another record
// keeps alive; it never leaves its holder: copying or moving it makes an owned copy, any change
// makes it owned first, and its release frees and wipes nothing.
class pgp_mpi_t {
  public:
    pgp_mpi_t() noexcept : buf_(nullptr), len_(0), borrowed_(false) {}
    // Deep copy, always owned; std::bad_alloc when memory is short.
    pgp_mpi_t(const pgp_mpi_t &src);
    // Takes an owned block over and leaves src empty; a borrowed src is copied (std::bad_alloc
    // when memory is short, src then unchanged).
    pgp_mpi_t(pgp_mpi_t &&src);
    pgp_mpi_t &operator=(const pgp_mpi_t &src);
    pgp_mpi_t &operator=(pgp_mpi_t &&src);
    ~pgp_mpi_t() { clear(); }

    // Never null: an empty value points at a shared zero byte that must not be written.
    const uint8_t *data() const { return buf_ ? buf_ : &empty_; }
    // For writing: a borrowed value becomes owned first (std::bad_alloc when memory is short).
    uint8_t *data();
    size_t   len() const { return len_; }

    // New length; kept bytes stay, added ones are zero. False, with nothing changed, beyond
    // PGP_MPINT_SIZE or when memory is short.
    bool resize(size_t len) noexcept;
    // Copies len bytes of mem (which may overlap the value); same failures as resize.
    bool assign(const void *mem, size_t len) noexcept;
    // Wipes and releases owned bytes, forgets borrowed ones; the value becomes empty.
    void clear() noexcept;

    // Becomes a view of len public bytes at mem (the old value released), which the caller keeps
    // alive and unchanged for as long as this value refers to them. Never for secret values.
    // False, with nothing changed, beyond PGP_MPINT_SIZE or for null mem with a length.
    bool borrow(const uint8_t *mem, size_t len) noexcept;
    bool borrowed() const noexcept { return borrowed_; }
    // A borrowed value becomes an owned copy of its bytes; false, still borrowed, when memory is
    // short. True at once for owned values.
    bool own() noexcept;

  private:
    uint8_t *      buf_; // read-only when borrowed_
    uint32_t       len_;
    bool           borrowed_;
    static uint8_t empty_;
};

// The integers of a signature: r and s for DSA, ECDSA, EdDSA, SM2 and ElGamal; RSA has s alone
// and leaves r empty. The algorithm's own names (pgp_rsa_signature_t, ...) are this record.
typedef struct pgp_signature_material_t {
    pgp_mpi_t r;
    pgp_mpi_t s;
} pgp_signature_material_t;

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

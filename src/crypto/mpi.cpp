/*
 * Keeps big-endian integers in heap blocks that are wiped before release, and converts them to hex
 * and to Botan numbers. A change that needs a new block fills it first and then drops the old one
 * through clear(), so a failed allocation leaves the old value intact. Borrowed views become owned
 * blocks before their bytes are written. The bignum_t wrappers carry values to and from Botan's
 * FFI, where zero means success.
 */
#include "crypto/mpi.h"

#include <stdlib.h>
#include <string.h>
#include <new>
#include <utility>
#include "base/utils.h"

uint8_t pgp_mpi_t::empty_ = 0;

static_assert(sizeof(pgp_mpi_t) == 16, "an integer is a pointer and a length");

// The members are set before assign() runs, since its clear() would otherwise read an
// uninitialized pointer and flag.
pgp_mpi_t::pgp_mpi_t(const pgp_mpi_t &src) : buf_(nullptr), len_(0), borrowed_(false)
{
    if (!assign(src.buf_, src.len_)) {
        throw std::bad_alloc();
    }
}

pgp_mpi_t::pgp_mpi_t(pgp_mpi_t &&src) : buf_(nullptr), len_(0), borrowed_(false)
{
    *this = std::move(src);
}

pgp_mpi_t &
pgp_mpi_t::operator=(const pgp_mpi_t &src)
{
    if ((this != &src) && !assign(src.buf_, src.len_)) {
        throw std::bad_alloc();
    }
    return *this;
}

pgp_mpi_t &
pgp_mpi_t::operator=(pgp_mpi_t &&src)
{
    if (this == &src) {
        return *this;
    }
    if (src.borrowed_) {
        // a view stays with its holder: the destination gets its own bytes
        if (!assign(src.buf_, src.len_)) {
            throw std::bad_alloc();
        }
        src.clear();
        return *this;
    }
    clear();
    buf_ = src.buf_;
    len_ = src.len_;
    // Without this, src's destructor would wipe and free the block that now belongs here.
    src.buf_ = nullptr;
    src.len_ = 0;
    return *this;
}

uint8_t *
pgp_mpi_t::data()
{
    if (!own()) {
        throw std::bad_alloc();
    }
    return buf_ ? buf_ : &empty_;
}

bool
pgp_mpi_t::resize(size_t len) noexcept
{
    if (len > PGP_MPINT_SIZE) {
        return false;
    }
    if ((len == len_) && !borrowed_) {
        return true;
    }
    if (!len) {
        clear();
        return true;
    }
    // A fresh block each time, so that no old bytes are left behind by realloc.
    uint8_t *buf = (uint8_t *) malloc(len);
    if (!buf) {
        return false;
    }
    // Shrinking 5 bytes to 3 keeps the first 3, the most significant ones; growing 3 to 5 appends
    // two zero bytes, which multiplies the number by 65536.
    size_t keep = len < len_ ? len : len_;
    if (keep) {
        memcpy(buf, buf_, keep);
    }
    if (len > keep) {
        memset(buf + keep, 0, len - keep);
    }
    clear();
    buf_ = buf;
    len_ = (uint32_t) len;
    return true;
}

bool
pgp_mpi_t::assign(const void *mem, size_t len) noexcept
{
    if ((len > PGP_MPINT_SIZE) || (!mem && len)) {
        return false;
    }
    if (!len) {
        clear();
        return true;
    }
    // The same length reuses the block without allocating, with memmove because mem may overlap
    // it. A view is excluded, as writing would change its holder's bytes.
    if ((len == len_) && !borrowed_) {
        memmove(buf_, mem, len);
        return true;
    }
    uint8_t *buf = (uint8_t *) malloc(len);
    if (!buf) {
        return false;
    }
    memcpy(buf, mem, len);
    // Only now can the old block go: mem may point into it.
    clear();
    buf_ = buf;
    len_ = (uint32_t) len;
    return true;
}

void
pgp_mpi_t::clear() noexcept
{
    // The wipe needs len_, so the members are reset only afterwards.
    if (buf_ && !borrowed_) {
        pgp_forget(buf_, len_);
        free(buf_);
    }
    buf_ = nullptr;
    len_ = 0;
    borrowed_ = false;
}

bool
pgp_mpi_t::borrow(const uint8_t *mem, size_t len) noexcept
{
    if ((len > PGP_MPINT_SIZE) || (!mem && len)) {
        return false;
    }
    // The checks come first so that a refused call keeps the old value. An empty view is stored as
    // a plain empty value, so borrowed_ implies a non-null buf_ and a non-zero length.
    clear();
    if (len) {
        buf_ = const_cast<uint8_t *>(mem); // never written through: data() owns first
        len_ = (uint32_t) len;
        borrowed_ = true;
    }
    return true;
}

bool
pgp_mpi_t::own() noexcept
{
    if (!borrowed_) {
        return true;
    }
    // len_ is not zero here, so a null result means memory ran out. The viewed bytes are not
    // freed, as they belong to their holder.
    uint8_t *buf = (uint8_t *) malloc(len_);
    if (!buf) {
        return false;
    }
    memcpy(buf, buf_, len_);
    buf_ = buf;
    borrowed_ = false;
    return true;
}

namespace {

// Index of the first non-zero byte, or len when there is none.
size_t
first_nonzero(const pgp_mpi_t *val)
{
    size_t         idx = 0;
    const uint8_t *bytes = val->data();
    while (idx < val->len() && !bytes[idx]) {
        idx++;
    }
    return idx;
}

} // namespace

bool
mem2mpi(pgp_mpi_t *val, const void *mem, size_t len)
{
    return val && val->assign(mem, len);
}

void
mpi2mem(const pgp_mpi_t *val, void *mem)
{
    if (val && mem && val->len()) {
        memcpy(mem, val->data(), val->len());
    }
}

size_t
mpi_bytes(const pgp_mpi_t *val)
{
    return val ? val->len() : 0;
}

size_t
mpi_bits(const pgp_mpi_t *val)
{
    if (!val) {
        return 0;
    }
    size_t idx = first_nonzero(val);
    if (idx >= val->len()) {
        return 0;
    }
    // For 00 01 ff, idx is 1, so the one byte below the top gives 8 bits and the top byte 01 adds
    // 1, making 9.
    size_t  bits = (val->len() - idx - 1) * 8;
    uint8_t top = val->data()[idx];
    while (top) {
        bits++;
        top >>= 1;
    }
    return bits;
}

bool
mpi_equal(const pgp_mpi_t *val1, const pgp_mpi_t *val2)
{
    if (!val1 || !val2) {
        return val1 == val2;
    }
    // Compares values, not encodings: 00 05 equals 05, and an empty value equals one made of zero
    // bytes.
    size_t idx1 = first_nonzero(val1);
    size_t idx2 = first_nonzero(val2);
    size_t len1 = val1->len() - idx1;
    size_t len2 = val2->len() - idx2;
    return len1 == len2 && (!len1 || !memcmp(val1->data() + idx1, val2->data() + idx2, len1));
}

// Writes two digits for each byte and keeps leading zeros: 0a ff gives "0aff", and an empty value
// gives an empty string. The caller frees the result.
char *
mpi2hex(const pgp_mpi_t *val)
{
    static const char digits[] = "0123456789abcdef";
    if (!val) {
        return NULL;
    }
    const uint8_t *bytes = val->data();
    size_t         len = val->len();
    char *         out = (char *) malloc(len * 2 + 1);
    if (!out) {
        return NULL;
    }
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[len * 2] = '\0';
    return out;
}

void
mpi_forget(pgp_mpi_t *val)
{
    if (val) {
        val->clear();
    }
}

bignum_t *
mpi2bn(const pgp_mpi_t *val)
{
    if (!val) {
        return NULL;
    }
    return bn_bin2bn(val->data(), (int) val->len(), NULL);
}

bool
bn2mpi(const bignum_t *bn, pgp_mpi_t *val)
{
    size_t bytes = 0;
    if (!val || !bn_num_bytes(bn, &bytes)) {
        return false;
    }
    // Refuse what is beyond the largest accepted value; the old value stays on failure.
    pgp_mpi_t tmp;
    if (!tmp.resize(bytes)) {
        return false;
    }
    // bn_bn2bin returns 0 on success. Zero has no bytes, so it skips the call and becomes an empty
    // value.
    if (bytes && bn_bn2bin(bn, tmp.data())) {
        return false;
    }
    *val = std::move(tmp);
    return true;
}

bignum_t *
bn_new(void)
{
    bignum_t *bn = (bignum_t *) calloc(1, sizeof(*bn));
    if (!bn) {
        return NULL;
    }
    if (botan_mp_init(&bn->mp)) {
        free(bn);
        return NULL;
    }
    return bn;
}

void
bn_free(bignum_t *bn)
{
    if (!bn) {
        return;
    }
    botan_mp_destroy(bn->mp);
    free(bn);
}

bignum_t *
bn_bin2bn(const uint8_t *data, int len, bignum_t *ret)
{
    if (!data) {
        return bn_new();
    }
    if (len < 0) {
        return NULL;
    }
    bignum_t *bn = ret ? ret : bn_new();
    if (!bn) {
        return NULL;
    }
    if (botan_mp_from_bin(bn->mp, data, (size_t) len)) {
        // A number passed in as ret stays with the caller on failure; one created here is freed.
        if (!ret) {
            bn_free(bn);
        }
        return NULL;
    }
    return bn;
}

// The caller must provide bn_num_bytes(bn) bytes at out, since no length is passed to Botan.
int
bn_bn2bin(const bignum_t *bn, unsigned char *out)
{
    if (!bn || !out) {
        return -1;
    }
    return botan_mp_to_bin(bn->mp, out) ? -1 : 0;
}

bool
bn_num_bits(const bignum_t *bn, size_t *bits)
{
    if (!bn || !bits) {
        return false;
    }
    return !botan_mp_num_bits(bn->mp, bits);
}

bool
bn_num_bytes(const bignum_t *bn, size_t *bytes)
{
    // Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2, and 0 bits give 0.
    size_t bits = 0;
    if (!bytes || !bn_num_bits(bn, &bits)) {
        return false;
    }
    *bytes = (bits + 7) / 8;
    return true;
}

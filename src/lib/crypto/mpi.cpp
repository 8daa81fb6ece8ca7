/*
 * Keeps big-endian integers in fixed storage and converts them to and from Botan numbers.
 * Comparison and bit counting skip leading zeros through first_nonzero, while the byte count, hex
 * text and raw copy keep the stored form. mpi2bn builds its number through bn_bin2bn, and bn2mpi
 * measures with bn_num_bytes before it writes. Numbers returned by bn_new or mpi2bn belong to the
 * caller and are released with bn_free.
 */
#include "crypto/mpi.h"

#include <stdlib.h>
#include <string.h>
#include "utils.h"

namespace {

// Index of the first non-zero byte, or len when there is none.
size_t
first_nonzero(const pgp_mpi_t *val)
{
    size_t idx = 0;
    while (idx < val->len && !val->mpi[idx]) {
        idx++;
    }
    return idx;
}

} // namespace

bool
mem2mpi(pgp_mpi_t *val, const void *mem, size_t len)
{
    // Null mem is accepted with a zero length, which stores an empty value.
    if (!val || len > sizeof(val->mpi) || (!mem && len)) {
        return false;
    }
    if (len) {
        memcpy(val->mpi, mem, len);
    }
    val->len = len;
    return true;
}

void
mpi2mem(const pgp_mpi_t *val, void *mem)
{
    // No length is passed on, so mem must have room for mpi_bytes(val) bytes.
    if (val && mem && val->len) {
        memcpy(mem, val->mpi, VYK_MIN(val->len, sizeof(val->mpi)));
    }
}

size_t
mpi_bytes(const pgp_mpi_t *val)
{
    return val ? val->len : 0;
}

size_t
mpi_bits(const pgp_mpi_t *val)
{
    if (!val) {
        return 0;
    }
    size_t idx = first_nonzero(val);
    if (idx >= val->len) {
        return 0;
    }
    // For 00 01 ff the first non-zero index is 1, so one byte follows it and gives 8 bits; the top
    // byte 01 adds one more, 9 in all.
    size_t  bits = (val->len - idx - 1) * 8;
    uint8_t top = val->mpi[idx];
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
    size_t idx1 = first_nonzero(val1);
    size_t idx2 = first_nonzero(val2);
    size_t len1 = val1->len - idx1;
    size_t len2 = val2->len - idx2;
    // 00 05 equals 05, and an all-zero value equals an empty one because both lengths come out as
    // 0.
    return len1 == len2 && (!len1 || !memcmp(val1->mpi + idx1, val2->mpi + idx2, len1));
}

char *
mpi2hex(const pgp_mpi_t *val)
{
    static const char digits[] = "0123456789abcdef";
    if (!val) {
        return NULL;
    }
    // Two digits per byte and the terminator; the caller releases the text with free().
    char *out = (char *) malloc(val->len * 2 + 1);
    if (!out) {
        return NULL;
    }
    for (size_t i = 0; i < val->len; i++) {
        out[2 * i] = digits[val->mpi[i] >> 4];
        out[2 * i + 1] = digits[val->mpi[i] & 0x0f];
    }
    out[val->len * 2] = '\0';
    return out;
}

void
mpi_forget(pgp_mpi_t *val)
{
    if (!val) {
        return;
    }
    // The whole storage is wiped, as a longer earlier value may have left bytes beyond len.
    pgp_forget(val, sizeof(*val));
    val->len = 0;
}

bignum_t *
mpi2bn(const pgp_mpi_t *val)
{
    if (!val || val->len > sizeof(val->mpi)) {
        return NULL;
    }
    return bn_bin2bn(val->mpi, (int) val->len, NULL);
}

bool
bn2mpi(const bignum_t *bn, pgp_mpi_t *val)
{
    size_t bytes = 0;
    if (!val || !bn_num_bytes(bn, &bytes)) {
        return false;
    }
    // Refuse what does not fit rather than write past the fixed storage.
    if (bytes > sizeof(val->mpi)) {
        return false;
    }
    // Zero has no bytes, so nothing is written and len becomes 0. On failure len keeps its old
    // value.
    if (bytes && bn_bn2bin(bn, val->mpi)) {
        return false;
    }
    val->len = bytes;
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
        // Only a number made here is freed; one passed in as ret stays with the caller.
        if (!ret) {
            bn_free(bn);
        }
        return NULL;
    }
    return bn;
}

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
    // Rounded up to whole bytes: 9 bits take 2 bytes, 0 bits take none.
    size_t bits = 0;
    if (!bytes || !bn_num_bits(bn, &bits)) {
        return false;
    }
    *bytes = (bits + 7) / 8;
    return true;
}

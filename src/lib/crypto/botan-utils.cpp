// Number transfers between Botan integers, fixed-width buffers and pgp_mpi_t; key load failures.
#include "crypto/botan-utils.h"

#include <string.h>
#include <utility>
#include "logging.h"

// Conversions ask for the byte length first and refuse a number wider than its destination before
// writing anything. The functions share no state and report failure through their return value. A
// load failure is logged even without debugging when memory ran out, otherwise only if the file's
// debug switch is on.
vyk_result_t
load_failure_at(load_result_t res, const char *what, const char *func, const char *file, int line)
{
    if (res == LOAD_NOMEM) {
        vyk_log_line(stderr, func, file, line, "out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (vyk_get_debug(file)) {
        vyk_log_line(stderr, func, file, line, "failed to load %s key", what);
    }
    return VYK_ERROR_GENERIC;
}

bool
mp_to_fixed(botan_mp_t mp, uint8_t *out, size_t len)
{
    size_t bytes = 0;
    if (botan_mp_num_bytes(mp, &bytes) || (bytes > len)) {
        return false;
    }
    // A 30-byte number with len 32 gets two zero bytes and starts at out + 2.
    memset(out, 0, len - bytes);
    return !botan_mp_to_bin(mp, out + len - bytes);
}

bool
mp_to_mpi(botan_mp_t mp, pgp_mpi_t *val)
{
    size_t bytes = 0;
    if (botan_mp_num_bytes(mp, &bytes) || (bytes > PGP_MPINT_SIZE)) {
        return false;
    }
    // Filled aside, so that *val keeps its old value on failure.
    pgp_mpi_t tmp;
    if (!tmp.resize(bytes) || (bytes && botan_mp_to_bin(mp, tmp.data()))) {
        return false;
    }
    *val = std::move(tmp);
    return true;
}

bool
mpi_to_fixed(const pgp_mpi_t *val, uint8_t *out, size_t len)
{
    if (val->len() > len) {
        return false;
    }
    memset(out, 0, len - val->len());
    memcpy(out + len - val->len(), val->data(), val->len());
    return true;
}

bool
split_halves(const uint8_t *buf, size_t len, pgp_mpi_t *a, pgp_mpi_t *b)
{
    size_t half = len / 2;
    // The second copy can fail after a was filled, hence both are cleared.
    if (!len || (len % 2) || !mem2mpi(a, buf, half) || !mem2mpi(b, buf + half, half)) {
        a->clear();
        b->clear();
        return false;
    }
    return true;
}

bool
dl_element_usable(botan_mp_t v, botan_mp_t p)
{
    mp_holder pm1;
    size_t    bits = 0;
    int       cmp = 0;
    if (botan_mp_init(pm1.put()) || botan_mp_sub_u32(pm1.get(), p, 1) || botan_mp_num_bits(v, &bits) ||
        botan_mp_cmp(&cmp, v, pm1.get())) {
        return false;
    }
    // Two bits mean v >= 2; for p = 23, 21 passes and 22 fails.
    return (bits >= 2) && (cmp < 0);
}

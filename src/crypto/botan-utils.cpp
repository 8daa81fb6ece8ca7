// Number transfers between Botan integers, fixed-width buffers and pgp_mpi_t; key load failures.
#include "crypto/botan-utils.h"

#include <string.h>
#include <utility>
#include "base/logging.h"

// Turns the outcomes of Botan calls into the library's result codes, checks key numbers, and moves
// numbers between Botan integers, fixed-width big-endian buffers and mpis. A key check runs in
// stages, public key, then private key, then stored against derived number, and the first failure
// ends it with a line logged at the caller's position. The number copies test the size before they
// write. The group checks go from cheap size comparisons to modular exponentiations and treat a
// failed Botan call like a bad value.
vyk_result_t
load_failure_at(load_result_t res, const char *what, const char *func, const char *file, int line)
{
    // Running out of memory says nothing about the key, so it is logged whatever the debug switch
    // says and keeps its own code.
    if (res == LOAD_NOMEM) {
        vyk_log_line(stderr, func, file, line, "out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (vyk_get_debug(file)) {
        vyk_log_line(stderr, func, file, line, "failed to load %s key", what);
    }
    return VYK_ERROR_GENERIC;
}

namespace {

// Debug trace at the caller's location, written when debugging is on for the caller's file.
void
trace_at(const char *func, const char *file, int line, const char *text)
{
    if (vyk_get_debug(file)) {
        vyk_log_debug_scope debug_line;
        vyk_log_line(stderr, func, file, line, "%s", text);
    }
}

} // namespace

vyk_result_t
check_key_pair_at(rng_t *                 rng,
                  bool                    secret,
                  const key_pair_check_t &check,
                  const char *            func,
                  const char *            file,
                  int                     line)
{
    // One generator serves both the public and the private check, so it has to outlive them.
    check_rng_t   check_rng(rng);
    pubkey_holder pub;
    load_result_t pub_res = check.load_public(pub);
    if (pub_res != LOAD_OK) {
        return load_failure_at(pub_res, "public", func, file, line);
    }
    if (botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        trace_at(func, file, line, "public key check failed");
        return VYK_ERROR_GENERIC;
    }
    // The public part has passed by now; without a secret there is nothing to load or compare.
    if (!secret) {
        return VYK_SUCCESS;
    }
    privkey_holder priv;
    load_result_t  priv_res = check.load_private(priv);
    if (priv_res != LOAD_OK) {
        return load_failure_at(priv_res, "private", func, file, line);
    }
    if (botan_privkey_check_key(priv.get(), check_rng.handle(), 0)) {
        trace_at(func, file, line, "private key check failed");
        return VYK_ERROR_GENERIC;
    }
    bn_ptr derived(bn_new());
    bn_ptr stored(mpi2bn(check.stored));
    if (!derived || !stored) {
        vyk_log_line(stderr, func, file, line, "out of memory");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // The field is read before the comparison, since derived holds no result until then. A failed
    // read ends in the same trace as a differing number.
    if (botan_privkey_get_field(derived->mp, priv.get(), check.derived_field) ||
        (botan_mp_equal(derived->mp, stored->mp) != 1)) {
        trace_at(func, file, line, check.mismatch);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

vyk_result_t
botan_call_result(int rc)
{
    switch (rc) {
    case BOTAN_FFI_SUCCESS:
        return VYK_SUCCESS;
    case BOTAN_FFI_ERROR_OUT_OF_MEMORY:
        return VYK_ERROR_OUT_OF_MEMORY;
    case BOTAN_FFI_ERROR_NOT_IMPLEMENTED:
        return VYK_ERROR_NOT_SUPPORTED;
    case BOTAN_FFI_ERROR_BAD_MAC:
        return VYK_ERROR_MAC_INVALID;
    case BOTAN_FFI_ERROR_BAD_FLAG:
    case BOTAN_FFI_ERROR_BAD_PARAMETER:
    case BOTAN_FFI_ERROR_INVALID_KEY_LENGTH:
        return VYK_ERROR_BAD_PARAMETERS;
    case BOTAN_FFI_ERROR_KEY_NOT_SET:
    case BOTAN_FFI_ERROR_INVALID_OBJECT_STATE:
        return VYK_ERROR_BAD_STATE;
    // Positive codes land here too, such as the one Botan returns for a signature that does not
    // verify.
    default:
        return VYK_ERROR_GENERIC;
    }
}

bool
mp_to_fixed(botan_mp_t mp, uint8_t *out, size_t len)
{
    size_t bytes = 0;
    if (botan_mp_num_bytes(mp, &bytes) || (bytes > len)) {
        return false;
    }
    // Botan writes just the significant bytes, so the front is zeroed first: a 30-byte number in a
    // 32-byte field gets two leading zeros. Zero has no bytes and leaves the field all zeros.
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
    // Filled aside and moved at the end, so that *val keeps its old number when a step fails.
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
    // With len 64, a takes bytes 0 to 31 and b bytes 32 to 63. If b fails after a was stored, both
    // are still cleared, so no half result remains.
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
    // Two bits or more means v >= 2, and v < p - 1 gives the upper end p - 2.
    return (bits >= 2) && (cmp < 0);
}

namespace {

// Whether base^exp mod p is 1.
bool
powmod_is_one(botan_mp_t base, botan_mp_t exp, botan_mp_t p)
{
    mp_holder res, one;
    if (botan_mp_init(res.put()) || botan_mp_init(one.put()) || botan_mp_set_from_int(one.get(), 1) ||
        botan_mp_powmod(res.get(), base, exp, p)) {
        return false;
    }
    // Botan returns 1 for equal, 0 for different and a negative code on error, hence the
    // comparison with 1.
    return botan_mp_equal(res.get(), one.get()) == 1;
}

} // namespace

bool
dl_public_values_valid(botan_mp_t p, botan_mp_t q, botan_mp_t g, botan_mp_t y)
{
    size_t pbits = 0, gbits = 0;
    int    cmp = 0;
    // The upper bound also limits the cost of the exponentiations below.
    if (botan_mp_num_bits(p, &pbits) || (pbits < DL_CHECK_MIN_P_BITS) || (pbits > DL_CHECK_MAX_P_BITS) ||
        (botan_mp_get_bit(p, 0) != 1)) {
        return false;
    }
    // g may be as large as p - 1, so dl_element_usable, which stops at p - 2, is not used for it.
    if (botan_mp_num_bits(g, &gbits) || (gbits < 2) || botan_mp_cmp(&cmp, g, p) || (cmp >= 0)) {
        return false;
    }
    if (!dl_element_usable(y, p)) {
        return false;
    }
    // A null q means the subgroup order is not known, and the remaining checks all need it.
    if (!q) {
        return true;
    }
    size_t    qbits = 0;
    mp_holder pm1, quot, rem;
    if (botan_mp_num_bits(q, &qbits) || (qbits < DL_CHECK_MIN_Q_BITS) || (qbits > DL_CHECK_MAX_Q_BITS) ||
        (qbits >= pbits)) {
        return false;
    }
    if (botan_mp_init(pm1.put()) || botan_mp_init(quot.put()) || botan_mp_init(rem.put()) ||
        botan_mp_sub_u32(pm1.get(), p, 1) || botan_mp_div(quot.get(), rem.get(), pm1.get(), q) ||
        (botan_mp_is_zero(rem.get()) != 1)) {
        return false;
    }
    // In small numbers, p = 23 and q = 11: 2^11 = 2048 = 89·23 + 1 passes, while 5^11 leaves 22
    // and is refused.
    return powmod_is_one(g, q, p) && powmod_is_one(y, q, p);
}

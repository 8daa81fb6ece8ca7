#include "crypto/rsa-public.h"

#include <string.h>
#include <memory>
#include <new>
#include <vector>
#include "crypto/hash.h"
#include "crypto/mpi.h"
#include "base/logging.h"

namespace {

typedef uint64_t          limb_t;
typedef unsigned __int128 dlimb_t;

const size_t LIMB_BITS = 64;
// Smallest modulus taken here, in bits: room for the padding and a SHA-1 DigestInfo.
const size_t MIN_MODULUS_BITS = 96;

// DigestInfo prefixes of the encoded message (RFC 8017, 9.2 note 1).
struct digest_info_t {
    pgp_hash_alg_t alg;
    size_t         hash_len;
    size_t         len;
    uint8_t        prefix[19];
};

const digest_info_t DIGEST_INFOS[] = {
  {PGP_HASH_SHA1, 20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
  {PGP_HASH_RIPEMD, 20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14}},
  {PGP_HASH_SHA224,
   28,
   19,
   {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C}},
  {PGP_HASH_SHA256,
   32,
   19,
   {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
  {PGP_HASH_SHA384,
   48,
   19,
   {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
  {PGP_HASH_SHA512,
   64,
   19,
   {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

const digest_info_t *
digest_info(pgp_hash_alg_t alg)
{
    for (const auto &info : DIGEST_INFOS) {
        if (info.alg == alg) {
            return &info;
        }
    }
    return NULL;
}

// The big-endian magnitude of val with its leading zero bytes dropped.
bool
mpi_magnitude(const pgp_mpi_t *val, std::vector<uint8_t> &out)
{
    size_t len = mpi_bytes(val);
    if (len > PGP_MPINT_SIZE) {
        return false;
    }
    out.resize(len);
    if (len) {
        mpi2mem(val, out.data());
    }
    size_t skip = 0;
    while ((skip < out.size()) && !out[skip]) {
        skip++;
    }
    out.erase(out.begin(), out.begin() + skip);
    return true;
}

size_t
magnitude_bits(const std::vector<uint8_t> &mag)
{
    if (mag.empty()) {
        return 0;
    }
    size_t  bits = 8 * (mag.size() - 1);
    uint8_t top = mag[0];
    while (top) {
        bits++;
        top >>= 1;
    }
    return bits;
}

// Big-endian bytes into k little-endian limbs (the bytes fit).
void
limbs_from_bytes(limb_t *out, size_t k, const uint8_t *bytes, size_t len)
{
    memset(out, 0, k * sizeof(limb_t));
    for (size_t i = 0; i < len; i++) {
        out[i / 8] |= (limb_t) bytes[len - 1 - i] << (8 * (i % 8));
    }
}

// -1, 0 or 1 as a is below, equal to or above b.
int
limbs_cmp(const limb_t *a, const limb_t *b, size_t k)
{
    for (size_t i = k; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// r = a - b over k limbs; the borrow out.
limb_t
limbs_sub(limb_t *r, const limb_t *a, const limb_t *b, size_t k)
{
    limb_t borrow = 0;
    for (size_t i = 0; i < k; i++) {
        dlimb_t d = (dlimb_t) a[i] - b[i] - borrow;
        r[i] = (limb_t) d;
        borrow = (limb_t)(d >> LIMB_BITS) & 1;
    }
    return borrow;
}

} // namespace

struct pgp_rsa_public_t {
    size_t                    k = 0;     // limbs of the modulus
    size_t                    bits = 0;  // bits of the modulus
    limb_t                    n0inv = 0; // -n^-1 mod 2^64
    limb_t                    e = 0;
    std::unique_ptr<limb_t[]> limbs;     // n, then R^2 mod n (R = 2^(64k)): 2k limbs in one block
    limb_t *                  n = nullptr;
    limb_t *                  rr = nullptr;

    // r = a * b / R mod n, for a, b below n: the full product (a square takes half the
    // products), then Montgomery's reduction. t holds 2k limbs; r may be a or b.
    void
    mul(limb_t *r, const limb_t *a, const limb_t *b, limb_t *t) const
    {
        memset(t, 0, 2 * k * sizeof(limb_t));
        if (a == b) {
            for (size_t i = 0; i < k; i++) {
                dlimb_t c = 0;
                for (size_t j = i + 1; j < k; j++) {
                    c += (dlimb_t) a[i] * a[j] + t[i + j];
                    t[i + j] = (limb_t) c;
                    c >>= LIMB_BITS;
                }
                t[i + k] = (limb_t) c;
            }
            // twice the cross products, plus the squares
            limb_t carry = 0;
            for (size_t i = 0; i < 2 * k; i++) {
                limb_t top = t[i] >> (LIMB_BITS - 1);
                t[i] = (t[i] << 1) | carry;
                carry = top;
            }
            dlimb_t c = 0;
            for (size_t i = 0; i < k; i++) {
                dlimb_t sq = (dlimb_t) a[i] * a[i];
                c += (dlimb_t) t[2 * i] + (limb_t) sq;
                t[2 * i] = (limb_t) c;
                c >>= LIMB_BITS;
                c += (dlimb_t) t[2 * i + 1] + (limb_t)(sq >> LIMB_BITS);
                t[2 * i + 1] = (limb_t) c;
                c >>= LIMB_BITS;
            }
        } else {
            for (size_t i = 0; i < k; i++) {
                dlimb_t c = 0;
                for (size_t j = 0; j < k; j++) {
                    c += (dlimb_t) a[i] * b[j] + t[i + j];
                    t[i + j] = (limb_t) c;
                    c >>= LIMB_BITS;
                }
                t[i + k] = (limb_t) c;
            }
        }
        // t + m * n is divisible by 2^64 for each limb in turn; the top carry is kept apart
        limb_t extra = 0;
        for (size_t i = 0; i < k; i++) {
            const limb_t m = t[i] * n0inv;
            dlimb_t      c = 0;
            for (size_t j = 0; j < k; j++) {
                c += (dlimb_t) m * n[j] + t[i + j];
                t[i + j] = (limb_t) c;
                c >>= LIMB_BITS;
            }
            dlimb_t sum = (dlimb_t) t[i + k] + (limb_t) c + extra;
            t[i + k] = (limb_t) sum;
            extra = (limb_t)(sum >> LIMB_BITS);
        }
        // below 2n here: one subtraction at most
        const limb_t *hi = t + k;
        if (extra || (limbs_cmp(hi, n, k) >= 0)) {
            limbs_sub(r, hi, n, k);
        } else {
            memcpy(r, hi, k * sizeof(limb_t));
        }
    }

    // x = 2x mod n, for x below n.
    void
    twice(limb_t *x) const
    {
        limb_t carry = 0;
        for (size_t i = 0; i < k; i++) {
            limb_t top = x[i] >> (LIMB_BITS - 1);
            x[i] = (x[i] << 1) | carry;
            carry = top;
        }
        if (carry || (limbs_cmp(x, n, k) >= 0)) {
            limbs_sub(x, x, n, k);
        }
    }

    // Sets up the context from the modulus magnitude (no leading zero byte, bits set).
    void
    prepare(const uint8_t *n_bytes, size_t n_len)
    {
        k = (bits + LIMB_BITS - 1) / LIMB_BITS;
        limbs.reset(new limb_t[2 * k]);
        n = limbs.get();
        rr = n + k;
        limbs_from_bytes(n, k, n_bytes, n_len);
        // Newton's iteration for n^-1 mod 2^64: n0 is its own inverse mod 8, and each step
        // doubles the correct low bits
        limb_t inv = n[0];
        for (int i = 0; i < 5; i++) {
            inv *= 2 - n[0] * inv;
        }
        n0inv = (limb_t) 0 - inv;

        // R mod n from 2^(bits - 1), which is below n, by doublings; then 2^j * R with
        // 64k = j * 2^s, and s Montgomery squarings make it 2^(64k) * R = R^2 mod n. A doubling
        // costs about a k-th of a squaring: s stops where j would drop below 64.
        std::unique_ptr<limb_t[]> t(new limb_t[2 * k]);
        limb_t *                  x = rr;
        memset(x, 0, k * sizeof(limb_t));
        x[(bits - 1) / LIMB_BITS] = (limb_t) 1 << ((bits - 1) % LIMB_BITS);
        size_t total = k * LIMB_BITS;
        for (size_t i = bits - 1; i < total; i++) {
            twice(x);
        }
        size_t s = 0;
        while (!((total >> s) & 1) && ((total >> (s + 1)) >= LIMB_BITS)) {
            s++;
        }
        for (size_t i = 0; i < (total >> s); i++) {
            twice(x);
        }
        for (size_t i = 0; i < s; i++) {
            mul(x, x, x, t.get());
        }
    }

    // Whether the magnitude mag (no leading zero byte) is the modulus.
    bool
    is_modulus(const uint8_t *mag, size_t len) const
    {
        if (len != (bits + 7) / 8) {
            return false;
        }
        for (size_t i = 0; i < len; i++) {
            if ((uint8_t)(n[i / 8] >> (8 * (i % 8))) != mag[len - 1 - i]) {
                return false;
            }
        }
        return true;
    }
};

pgp_rsa_public_t *
rsa_public_new(const pgp_rsa_key_t *key)
{
    if (!key) {
        return NULL;
    }
    try {
        std::vector<uint8_t> n_bytes, e_bytes;
        if (!mpi_magnitude(&key->n, n_bytes) || !mpi_magnitude(&key->e, e_bytes)) {
            return NULL;
        }
        std::unique_ptr<pgp_rsa_public_t> pub(new pgp_rsa_public_t());
        pub->bits = magnitude_bits(n_bytes);
        if ((pub->bits < MIN_MODULUS_BITS) || !(n_bytes.back() & 1)) {
            return NULL;
        }
        if (e_bytes.empty() || (e_bytes.size() > sizeof(limb_t)) || !(e_bytes.back() & 1)) {
            return NULL;
        }
        for (uint8_t b : e_bytes) {
            pub->e = (pub->e << 8) | b;
        }
        if (pub->e < 3) {
            return NULL;
        }
        pub->prepare(n_bytes.data(), n_bytes.size());
        return pub.release();
    } catch (const std::bad_alloc &) {
        return NULL;
    }
}

void
rsa_public_free(pgp_rsa_public_t *pub)
{
    delete pub;
}

bool
rsa_public_matches(const pgp_rsa_public_t *pub, const pgp_rsa_key_t *key)
{
    if (!pub || !key) {
        return false;
    }
    // the magnitudes, without leading zeros, against the kept modulus and exponent
    size_t n_len = mpi_bytes(&key->n), e_len = mpi_bytes(&key->e);
    if ((n_len > PGP_MPINT_SIZE) || (e_len > PGP_MPINT_SIZE)) {
        return false;
    }
    uint8_t buf[PGP_MPINT_SIZE];
    if (e_len) {
        mpi2mem(&key->e, buf);
    }
    limb_t  e = 0;
    size_t  skip = 0;
    while ((skip < e_len) && !buf[skip]) {
        skip++;
    }
    if (e_len - skip > sizeof(limb_t)) {
        return false;
    }
    for (size_t i = skip; i < e_len; i++) {
        e = (e << 8) | buf[i];
    }
    if (e != pub->e) {
        return false;
    }
    if (n_len) {
        mpi2mem(&key->n, buf);
    }
    skip = 0;
    while ((skip < n_len) && !buf[skip]) {
        skip++;
    }
    return pub->is_modulus(buf + skip, n_len - skip);
}

bool
rsa_public_hash_known(pgp_hash_alg_t hash_alg)
{
    return digest_info(hash_alg) != NULL;
}

vyk_result_t
rsa_public_op(const pgp_rsa_public_t *pub, const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len)
{
    if (!pub || (!in && in_len) || !out) {
        return VYK_ERROR_NULL_POINTER;
    }
    const size_t k = pub->k;
    if ((in_len > k * sizeof(limb_t)) || (out_len != (pub->bits + 7) / 8)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    try {
        // s, s in Montgomery form, the accumulator, 1, and 2k limbs of products, in one block
        std::unique_ptr<limb_t[]> block(new limb_t[6 * k]);
        limb_t *s = block.get(), *xm = s + k, *acc = xm + k, *one = acc + k, *t = one + k;
        limbs_from_bytes(s, k, in, in_len);
        if (limbs_cmp(s, pub->n, k) >= 0) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // s^e mod n, left to right, in Montgomery form
        pub->mul(xm, s, pub->rr, t);
        memcpy(acc, xm, k * sizeof(limb_t));
        int top = 63;
        while (!((pub->e >> top) & 1)) {
            top--;
        }
        for (int bit = top - 1; bit >= 0; bit--) {
            pub->mul(acc, acc, acc, t);
            if ((pub->e >> bit) & 1) {
                pub->mul(acc, acc, xm, t);
            }
        }
        memset(one, 0, k * sizeof(limb_t));
        one[0] = 1;
        pub->mul(acc, acc, one, t);
        for (size_t i = 0; i < out_len; i++) {
            out[out_len - 1 - i] = (uint8_t)(acc[i / 8] >> (8 * (i % 8)));
        }
        return VYK_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
}

vyk_result_t
rsa_public_verify_pkcs1(const pgp_rsa_public_t *   pub,
                        const pgp_rsa_signature_t *sig,
                        pgp_hash_alg_t             hash_alg,
                        const uint8_t *            hash,
                        size_t                     hash_len)
{
    if (!pub || !sig || (!hash && hash_len)) {
        return VYK_ERROR_NULL_POINTER;
    }
    const digest_info_t *info = digest_info(hash_alg);
    if (!info) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    const size_t em_len = (pub->bits + 7) / 8;
    if ((hash_len != info->hash_len) || (em_len < info->len + hash_len + 11)) {
        return VYK_ERROR_SIGNATURE_INVALID;
    }
    try {
        std::vector<uint8_t> s_bytes, em(em_len), want(em_len, 0xFF);
        if (!mpi_magnitude(&sig->s, s_bytes)) {
            return VYK_ERROR_SIGNATURE_INVALID;
        }
        vyk_result_t ret = rsa_public_op(pub, s_bytes.data(), s_bytes.size(), em.data(), em.size());
        if (ret) {
            return ret == VYK_ERROR_OUT_OF_MEMORY ? ret : VYK_ERROR_SIGNATURE_INVALID;
        }
        // the message against 00 01 FF..FF 00 DigestInfo hash
        want[0] = 0x00;
        want[1] = 0x01;
        size_t pos = em_len - hash_len - info->len - 1;
        want[pos++] = 0x00;
        memcpy(&want[pos], info->prefix, info->len);
        memcpy(&want[pos + info->len], hash, hash_len);
        return em == want ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID;
    } catch (const std::bad_alloc &) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
}

// AES-128/192/256 encryption with the AES instructions, compiled for them by target attributes
// and called only after the processor was checked.
#include "crypto/aes-ni.h"
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#define VYK_AES_TARGET __attribute__((target("aes,sse2")))
#define VYK_AES_INLINE __attribute__((target("aes,sse2"), always_inline)) inline

namespace {

bool
detect_aesni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return false;
    }
    return (c & bit_AES) && (d & bit_SSE2);
}

// The S-box applied to each byte of w, through the key generation instruction: its lowest dword
// is SubWord of the source's second dword.
VYK_AES_TARGET uint32_t
sub_word(uint32_t w)
{
    __m128i v = _mm_shuffle_epi32(_mm_cvtsi32_si128((int) w), 0x00);
    v = _mm_aeskeygenassist_si128(v, 0);
    return (uint32_t) _mm_cvtsi128_si32(v);
}

// The round keys are read from the schedule on every use: the loads are independent of the data,
// so they cost no latency, and no copy of the key is left on the stack.
template <unsigned R>
VYK_AES_INLINE __m128i
encrypt1(const __m128i *k, __m128i x)
{
    x = _mm_xor_si128(x, _mm_loadu_si128(k));
    for (unsigned i = 1; i < R; i++) {
        x = _mm_aesenc_si128(x, _mm_loadu_si128(k + i));
    }
    return _mm_aesenclast_si128(x, _mm_loadu_si128(k + R));
}

#define VYK_AES_ALL8(op, k)     \
    do {                        \
        x0 = op(x0, k);         \
        x1 = op(x1, k);         \
        x2 = op(x2, k);         \
        x3 = op(x3, k);         \
        x4 = op(x4, k);         \
        x5 = op(x5, k);         \
        x6 = op(x6, k);         \
        x7 = op(x7, k);         \
    } while (0)

template <unsigned R>
VYK_AES_INLINE void
encrypt8(const __m128i *k,
         __m128i &      x0,
         __m128i &      x1,
         __m128i &      x2,
         __m128i &      x3,
         __m128i &      x4,
         __m128i &      x5,
         __m128i &      x6,
         __m128i &      x7)
{
    __m128i rk = _mm_loadu_si128(k);
    VYK_AES_ALL8(_mm_xor_si128, rk);
    for (unsigned i = 1; i < R; i++) {
        rk = _mm_loadu_si128(k + i);
        VYK_AES_ALL8(_mm_aesenc_si128, rk);
    }
    rk = _mm_loadu_si128(k + R);
    VYK_AES_ALL8(_mm_aesenclast_si128, rk);
}

#define VYK_LOAD(p, j) _mm_loadu_si128((const __m128i *) ((p) + 16 * (j)))
#define VYK_STORE(p, j, v) _mm_storeu_si128((__m128i *) ((p) + 16 * (j)), (v))

template <unsigned R>
VYK_AES_TARGET void
ecb_encrypt(const pgp_aesni_key_t *key, uint8_t *out, const uint8_t *in, size_t n)
{
    const __m128i *k = (const __m128i *) key->rk;
    size_t         i = 0;
    for (; i + 8 <= n; i += 8, in += 128, out += 128) {
        __m128i x0 = VYK_LOAD(in, 0), x1 = VYK_LOAD(in, 1), x2 = VYK_LOAD(in, 2),
                x3 = VYK_LOAD(in, 3), x4 = VYK_LOAD(in, 4), x5 = VYK_LOAD(in, 5),
                x6 = VYK_LOAD(in, 6), x7 = VYK_LOAD(in, 7);
        encrypt8<R>(k, x0, x1, x2, x3, x4, x5, x6, x7);
        VYK_STORE(out, 0, x0);
        VYK_STORE(out, 1, x1);
        VYK_STORE(out, 2, x2);
        VYK_STORE(out, 3, x3);
        VYK_STORE(out, 4, x4);
        VYK_STORE(out, 5, x5);
        VYK_STORE(out, 6, x6);
        VYK_STORE(out, 7, x7);
    }
    for (; i < n; i++, in += 16, out += 16) {
        VYK_STORE(out, 0, encrypt1<R>(k, VYK_LOAD(in, 0)));
    }
}

// The loop waits on the rounds of each block, so storing a copy of the plaintext on the way
// costs nothing. The chain carries the ciphertext already whitened with the first round key,
// and the plaintext is folded into the last round key (the last round ends in an XOR with it):
// E(c) ^ p ^ k0 = aesenclast(rounds(c ^ k0), kR ^ k0 ^ p). So the chain is the rounds alone, and
// the XORs that make the ciphertext and the next round key are done beside it.
template <unsigned R>
VYK_AES_TARGET void
cfb_encrypt(const pgp_aesni_key_t *key,
            uint8_t *              iv,
            uint8_t *              out,
            const uint8_t *        in,
            size_t                 n,
            uint8_t *              copy)
{
    const __m128i *k = (const __m128i *) key->rk;
    const __m128i  k0 = _mm_loadu_si128(k);
    const __m128i  klast = _mm_xor_si128(_mm_loadu_si128(k + R), k0);
    __m128i        d = _mm_xor_si128(VYK_LOAD(iv, 0), k0); // last ciphertext ^ k0
    for (size_t i = 0; i < n; i++, in += 16, out += 16) {
        __m128i p = VYK_LOAD(in, 0);
        if (copy) {
            VYK_STORE(copy, 0, p);
            copy += 16;
        }
        __m128i kp = _mm_xor_si128(klast, p);
#pragma GCC unroll 14
        for (unsigned j = 1; j < R; j++) {
            d = _mm_aesenc_si128(d, _mm_loadu_si128(k + j));
        }
        d = _mm_aesenclast_si128(d, kp);
        VYK_STORE(out, 0, _mm_xor_si128(d, k0));
    }
    VYK_STORE(iv, 0, _mm_xor_si128(d, k0));
}

// Each key stream block is the encryption of the ciphertext block before it, all in hand, so
// eight blocks go through the rounds together. Inputs are loaded before the outputs are stored,
// so out may equal in.
template <unsigned R>
VYK_AES_TARGET void
cfb_decrypt(const pgp_aesni_key_t *key, uint8_t *iv, uint8_t *out, const uint8_t *in, size_t n)
{
    const __m128i *k = (const __m128i *) key->rk;
    __m128i        prev = VYK_LOAD(iv, 0);
    size_t         i = 0;
    for (; i + 8 <= n; i += 8, in += 128, out += 128) {
        __m128i c0 = VYK_LOAD(in, 0), c1 = VYK_LOAD(in, 1), c2 = VYK_LOAD(in, 2),
                c3 = VYK_LOAD(in, 3), c4 = VYK_LOAD(in, 4), c5 = VYK_LOAD(in, 5),
                c6 = VYK_LOAD(in, 6), c7 = VYK_LOAD(in, 7);
        __m128i x0 = prev, x1 = c0, x2 = c1, x3 = c2, x4 = c3, x5 = c4, x6 = c5, x7 = c6;
        encrypt8<R>(k, x0, x1, x2, x3, x4, x5, x6, x7);
        VYK_STORE(out, 0, _mm_xor_si128(x0, c0));
        VYK_STORE(out, 1, _mm_xor_si128(x1, c1));
        VYK_STORE(out, 2, _mm_xor_si128(x2, c2));
        VYK_STORE(out, 3, _mm_xor_si128(x3, c3));
        VYK_STORE(out, 4, _mm_xor_si128(x4, c4));
        VYK_STORE(out, 5, _mm_xor_si128(x5, c5));
        VYK_STORE(out, 6, _mm_xor_si128(x6, c6));
        VYK_STORE(out, 7, _mm_xor_si128(x7, c7));
        prev = c7;
    }
    for (; i < n; i++, in += 16, out += 16) {
        __m128i c = VYK_LOAD(in, 0);
        VYK_STORE(out, 0, _mm_xor_si128(encrypt1<R>(k, prev), c));
        prev = c;
    }
    VYK_STORE(iv, 0, prev);
}

} // namespace

bool
pgp_aesni_available()
{
    static const bool avail = detect_aesni();
    return avail;
}

bool
pgp_aesni_set_key(pgp_aesni_key_t *key, const uint8_t *k, size_t len)
{
    if (!key || !k || ((len != 16) && (len != 24) && (len != 32)) || !pgp_aesni_available()) {
        return false;
    }
    const size_t nk = len / 4;
    const size_t rounds = nk + 6;
    const size_t total = 4 * (rounds + 1);
    uint32_t     w[60];
    // words in memory order: the first key byte is the lowest byte of w[0]
    memcpy(w, k, len);
    uint32_t rcon = 1;
    for (size_t i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (!(i % nk)) {
            t = sub_word((t >> 8) | (t << 24)) ^ rcon;
            rcon = ((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0)) & 0xff;
        } else if ((nk > 6) && ((i % nk) == 4)) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    memcpy(key->rk, w, total * 4);
    key->rounds = (unsigned) rounds;
    volatile uint32_t *vw = w;
    for (size_t i = 0; i < total; i++) {
        vw[i] = 0;
    }
    return true;
}

#define VYK_AES_DISPATCH(fn, ...)       \
    switch (key->rounds) {              \
    case 10:                            \
        fn<10>(key, __VA_ARGS__);       \
        break;                          \
    case 12:                            \
        fn<12>(key, __VA_ARGS__);       \
        break;                          \
    case 14:                            \
        fn<14>(key, __VA_ARGS__);       \
        break;                          \
    default:                            \
        break;                          \
    }

void
pgp_aesni_encrypt_blocks(const pgp_aesni_key_t *key, uint8_t *out, const uint8_t *in, size_t n)
{
    VYK_AES_DISPATCH(ecb_encrypt, out, in, n);
}

void
pgp_aesni_cfb_encrypt(const pgp_aesni_key_t *key,
                      uint8_t *              iv,
                      uint8_t *              out,
                      const uint8_t *        in,
                      size_t                 n,
                      uint8_t *              copy)
{
    VYK_AES_DISPATCH(cfb_encrypt, iv, out, in, n, copy);
}

void
pgp_aesni_cfb_decrypt(
  const pgp_aesni_key_t *key, uint8_t *iv, uint8_t *out, const uint8_t *in, size_t n)
{
    VYK_AES_DISPATCH(cfb_decrypt, iv, out, in, n);
}

#else

bool
pgp_aesni_available()
{
    return false;
}

bool
pgp_aesni_set_key(pgp_aesni_key_t *, const uint8_t *, size_t)
{
    return false;
}

void
pgp_aesni_encrypt_blocks(const pgp_aesni_key_t *, uint8_t *, const uint8_t *, size_t)
{
}

void
pgp_aesni_cfb_encrypt(
  const pgp_aesni_key_t *, uint8_t *, uint8_t *, const uint8_t *, size_t, uint8_t *)
{
}

void
pgp_aesni_cfb_decrypt(const pgp_aesni_key_t *, uint8_t *, uint8_t *, const uint8_t *, size_t)
{
}

#endif

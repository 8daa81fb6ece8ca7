// Discrete-logarithm groups with a prime subgroup, made quickly: q is a random prime, and p is
// sought among p0 + 2q·i for one random start p0 = 1 (mod 2q). All candidates of a run are
// first sieved by the odd primes below 2^20 at once, so that a modular exponentiation is spent
// only on the twelfth of them that no small prime divides; a base-2 Fermat test then drops
// nearly every composite left before the full test.
#include "crypto/dl-group.h"

#include <stdint.h>
#include <algorithm>
#include <vector>
#include "crypto/botan-utils.h"
#include "base/logging.h"

namespace {

// Candidates tried from one random start; a 2048-bit run holds about twenty primes.
const size_t SIEVE_SPAN = 1 << 14;
// Primes below this bound sieve the candidates for p: each one computed costs little against
// the exponentiation it saves at these sizes. Trial division of single numbers (the search for
// q) uses the primes below 2^12 only.
const uint32_t SIEVE_BOUND = 1 << 20;
const size_t   TRIAL_PRIMES = 563;
// How long a search goes on before the random generator is taken to be broken. One random odd
// number of n bits in about 0.35·n is prime: 64·n candidates find none with a probability
// below e^-180. A run for p holds about 47000 / pbits primes (three at 16384 bits): 64 runs
// without one are as unlikely. The first h gives a generator but with probability 1/q.
const size_t PRIME_TRIES_PER_BIT = 64;
const size_t MAX_RUNS = 64;
const int    MAX_GENERATOR_TRIES = 1 << 16;

// The odd primes below SIEVE_BOUND.
const std::vector<uint32_t> &
small_primes()
{
    static const std::vector<uint32_t> primes = [] {
        std::vector<uint32_t> out;
        std::vector<bool>     composite(SIEVE_BOUND);
        for (uint32_t i = 3; i < SIEVE_BOUND; i += 2) {
            if (composite[i]) {
                continue;
            }
            out.push_back(i);
            for (uint64_t j = (uint64_t) i * i; j < SIEVE_BOUND; j += 2 * i) {
                composite[j] = true;
            }
        }
        return out;
    }();
    return primes;
}

// (r·2^32 + w) mod s for r < s < 2^20, with the quotient estimated in floating point: the value
// is below 2^52, exact in a double, and the estimate is off by at most one.
inline int64_t
residue_step(int64_t r, uint32_t w, int64_t s, double inv)
{
    const int64_t x = (r << 32) | w;
    r = x - (int64_t)((double) x * inv) * s;
    if (r < 0) {
        r += s;
    } else if (r >= s) {
        r -= s;
    }
    return r;
}

// n mod s for the first count small primes s, in the order of small_primes().
bool
small_residues(botan_mp_t n, size_t count, std::vector<uint32_t> &out)
{
    size_t len = 0;
    if (botan_mp_num_bytes(n, &len)) {
        return false;
    }
    // big-endian bytes, zero-padded in front to whole 32-bit words
    size_t               pad = (4 - len % 4) % 4;
    std::vector<uint8_t> bytes(pad + len, 0);
    if (len && botan_mp_to_bin(n, bytes.data() + pad)) {
        return false;
    }
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        words[i] = ((uint32_t) bytes[4 * i] << 24) | ((uint32_t) bytes[4 * i + 1] << 16) |
                   ((uint32_t) bytes[4 * i + 2] << 8) | bytes[4 * i + 3];
    }
    const std::vector<uint32_t> &primes = small_primes();
    count = std::min(count, primes.size());
    out.resize(count);
    // Four primes at a time: their steps are independent, which keeps the processor busy.
    for (size_t k = 0; k < count; k += 4) {
        const size_t lanes = std::min<size_t>(4, count - k);
        int64_t      mod[4] = {1, 1, 1, 1}, r[4] = {0, 0, 0, 0};
        double       inv[4] = {1, 1, 1, 1};
        for (size_t l = 0; l < lanes; l++) {
            mod[l] = primes[k + l];
            inv[l] = 1.0 / (double) mod[l];
        }
        for (uint32_t w : words) {
            for (size_t l = 0; l < 4; l++) {
                r[l] = residue_step(r[l], w, mod[l], inv[l]);
            }
        }
        for (size_t l = 0; l < lanes; l++) {
            out[k + l] = (uint32_t) r[l];
        }
    }
    return true;
}

// a^-1 mod s for a prime s that does not divide a.
uint32_t
inverse_mod(uint32_t a, uint32_t s)
{
    int64_t t = 0, new_t = 1, r = s, new_r = a % s;
    while (new_r) {
        int64_t quot = r / new_r, tmp = t - quot * new_t;
        t = new_t;
        new_t = tmp;
        tmp = r - quot * new_r;
        r = new_r;
        new_r = tmp;
    }
    return (uint32_t)(t < 0 ? t + s : t);
}

// A few Botan integers that live as long as one step of the search.
template <size_t N> struct mp_nums {
    mp_holder nums[N];
    bool      init()
    {
        for (auto &num : nums) {
            if (botan_mp_init(num.put())) {
                return false;
            }
        }
        return true;
    }
    botan_mp_t operator[](size_t i) const { return nums[i].get(); }
};

// Miller-Rabin rounds (as Botan's is_prime certainty) giving an error below 2^-128 for a
// randomly chosen odd candidate of this size (Damgard, Landrock and Pomerance); small numbers
// get the count that holds for any input.
size_t
prime_test_level(size_t bits)
{
    if (bits >= 1536) {
        return 6; // 4 rounds
    }
    if (bits >= 1024) {
        return 10; // 6 rounds
    }
    if (bits >= 512) {
        return 22; // 12 rounds
    }
    return 128;
}

// The tests after trial division: base-2 Fermat, then Botan's Miller-Rabin and Lucas tests.
bool
passes_prime_tests(rng_t *rng, botan_mp_t n)
{
    mp_nums<3> t; // n - 1, 2, 2^(n-1) mod n
    size_t  bits = 0;
    if (!t.init() || botan_mp_num_bits(n, &bits) || botan_mp_sub_u32(t[0], n, 1) ||
        botan_mp_set_from_int(t[1], 2) || botan_mp_powmod(t[2], t[1], t[0], n) ||
        botan_mp_set_from_int(t[1], 1)) {
        return false;
    }
    if (botan_mp_equal(t[2], t[1]) != 1) {
        return false;
    }
    return botan_mp_is_prime(n, rng_handle(rng), prime_test_level(bits)) == 1;
}

// A random prime of exactly bits bits (at least 160): VYK_ERROR_KEY_GENERATION when none turns
// up within the bound, VYK_ERROR_GENERIC when a Botan call fails.
vyk_result_t
random_prime(rng_t *rng, size_t bits, botan_mp_t out)
{
    const size_t tries = PRIME_TRIES_PER_BIT * bits;
    for (size_t i = 0; i < tries; i++) {
        if (botan_mp_rand_bits(out, rng_handle(rng), bits) || botan_mp_set_bit(out, bits - 1) ||
            botan_mp_set_bit(out, 0)) {
            return VYK_ERROR_GENERIC;
        }
        if (dl_is_probable_prime(rng, out)) {
            return VYK_SUCCESS;
        }
    }
    VYK_LOG("no prime of %zu bits found in %zu random candidates: the random generator is broken", bits, tries);
    return VYK_ERROR_KEY_GENERATION;
}

// A prime p of exactly pbits bits with p = 1 (mod 2q); codes as random_prime().
vyk_result_t
prime_over(rng_t *rng, size_t pbits, botan_mp_t q, botan_mp_t p)
{
    mp_nums<5> n; // 2q, random start, quotient, remainder, step
    if (!n.init() || botan_mp_lshift(n[0], q, 1)) {
        return VYK_ERROR_GENERIC;
    }
    std::vector<uint32_t> step_res, base_res;
    if (!small_residues(n[0], SIZE_MAX, step_res)) {
        return VYK_ERROR_GENERIC;
    }
    const std::vector<uint32_t> &primes = small_primes();
    std::vector<uint8_t>         sieve(SIEVE_SPAN);
    for (size_t run = 0; run < MAX_RUNS; run++) {
        // p0 = x - (x mod 2q) + 1 with the two top bits of x set, so that the run stays at pbits
        if (botan_mp_rand_bits(n[1], rng_handle(rng), pbits) || botan_mp_set_bit(n[1], pbits - 1) ||
            botan_mp_set_bit(n[1], pbits - 2) || botan_mp_div(n[2], n[3], n[1], n[0]) ||
            botan_mp_sub(p, n[1], n[3]) || botan_mp_add_u32(p, p, 1) || !small_residues(p, SIZE_MAX, base_res)) {
            return VYK_ERROR_GENERIC;
        }
        // p0 + 2q·i is divisible by s exactly when i = -p0 / 2q (mod s); s never divides 2q
        // since q is a prime above every s.
        std::fill(sieve.begin(), sieve.end(), 0);
        for (size_t k = 0; k < primes.size(); k++) {
            const uint32_t s = primes[k];
            if (!step_res[k]) {
                continue;
            }
            uint64_t first = (uint64_t)((s - base_res[k]) % s) * inverse_mod(step_res[k], s) % s;
            for (uint64_t i = first; i < SIEVE_SPAN; i += s) {
                sieve[i] = 1;
            }
        }
        size_t at = 0;
        for (size_t i = 0; i < SIEVE_SPAN; i++) {
            if (sieve[i]) {
                continue;
            }
            size_t bits = 0;
            if (botan_mp_set_from_int(n[4], (int) (i - at)) || botan_mp_mul(n[4], n[4], n[0]) ||
                botan_mp_add(p, p, n[4]) || botan_mp_num_bits(p, &bits)) {
                return VYK_ERROR_GENERIC;
            }
            at = i;
            if (bits != pbits) {
                break;
            }
            if (passes_prime_tests(rng, p)) {
                return VYK_SUCCESS;
            }
        }
    }
    VYK_LOG("no prime of %zu bits found in %zu runs of candidates: the random generator is broken", pbits, MAX_RUNS);
    return VYK_ERROR_KEY_GENERATION;
}

} // namespace

bool
dl_is_probable_prime(rng_t *rng, botan_mp_t n)
{
    size_t bits = 0;
    if (botan_mp_num_bits(n, &bits)) {
        return false;
    }
    if (bits <= 16) {
        return botan_mp_is_prime(n, rng_handle(rng), 128) == 1;
    }
    if (botan_mp_get_bit(n, 0) != 1) {
        return false;
    }
    std::vector<uint32_t> res;
    if (!small_residues(n, TRIAL_PRIMES, res)) {
        return false;
    }
    for (uint32_t r : res) {
        if (!r) {
            return false;
        }
    }
    return passes_prime_tests(rng, n);
}

vyk_result_t
dl_group_generate(rng_t *rng, size_t pbits, size_t qbits, botan_mp_t p, botan_mp_t q, botan_mp_t g)
{
    if (!p || !q || !g) {
        return VYK_ERROR_NULL_POINTER;
    }
    // written so that no sum can wrap around
    if ((qbits < 160) || (qbits > pbits) || (pbits - qbits < 64)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = random_prime(rng, qbits, q);
    if (ret || (ret = prime_over(rng, pbits, q, p))) {
        return ret;
    }
    // g = h^((p-1)/q) for the first h = 2, 3, ... where that is not 1: its order is then q.
    mp_nums<5> n; // (p - 1) / q, remainder, h, one, g^q
    if (!n.init() || botan_mp_sub_u32(n[0], p, 1) || botan_mp_div(n[0], n[1], n[0], q) ||
        botan_mp_set_from_int(n[3], 1)) {
        return VYK_ERROR_GENERIC;
    }
    if (botan_mp_is_zero(n[1]) != 1) {
        return VYK_ERROR_GENERIC;
    }
    for (int h = 2;; h++) {
        if (h >= MAX_GENERATOR_TRIES) {
            VYK_LOG("no generator of the subgroup found");
            return VYK_ERROR_KEY_GENERATION;
        }
        if (botan_mp_set_from_int(n[2], h) || botan_mp_powmod(g, n[2], n[0], p)) {
            return VYK_ERROR_GENERIC;
        }
        if (botan_mp_equal(g, n[3]) != 1) {
            break;
        }
    }
    if (botan_mp_powmod(n[4], g, q, p) || (botan_mp_equal(n[4], n[3]) != 1)) {
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

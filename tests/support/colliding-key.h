// Keys made to collide with another key's identifiers: a version 3 RSA key takes its key ID
// from the low 64 bits of its modulus, so one can be made to share any odd key ID.
#ifndef VYK_TEST_COLLIDING_KEY_H
#define VYK_TEST_COLLIDING_KEY_H

#include <gtest/gtest.h>
#include <string>
#include <botan/ffi.h>
#include "botan-num.h"
#include "bytes.h"
#include "test-packets.h"

// Two-byte bit count and the bytes of a number.
inline bytes
mpi_bytes_of(const bytes &num)
{
    size_t bits = num.empty() ? 0 : (num.size() - 1) * 8;
    for (uint8_t top = num.empty() ? 0 : num[0]; top; top >>= 1) {
        bits++;
    }
    return cat({{(uint8_t)(bits >> 8), (uint8_t) bits}, num});
}

// Version 3 RSA public key packet body with modulus n and exponent e.
inline bytes
v3_rsa_key_body(const bytes &n, const bytes &e, uint32_t created)
{
    bytes hdr = {3, (uint8_t)(created >> 24), (uint8_t)(created >> 16), (uint8_t)(created >> 8),
                 (uint8_t) created, 0, 0, 1};
    return cat({hdr, mpi_bytes_of(n), mpi_bytes_of(e)});
}

// A real 1024-bit RSA modulus n = p q whose last 8 bytes are keyid (which must be odd): p is a
// random prime, q = keyid / p modulo 2^64 plus random high bits, until q is prime too.
inline bytes
rsa_modulus_ending_in(const uint8_t *keyid)
{
    EXPECT_TRUE(keyid[7] & 1) << "an odd key ID is needed for a product of odd primes";
    botan_rng_t rng = nullptr;
    EXPECT_EQ(botan_rng_init(&rng, "system"), 0);
    BotanNum p, q, q0, inv, high, n, two64;
    BotanNum target(bytes(keyid, keyid + 8));
    do {
        botan_mp_rand_bits(p.mp, rng, 512);
        botan_mp_set_bit(p.mp, 511);
        botan_mp_set_bit(p.mp, 0);
    } while (botan_mp_is_prime(p.mp, rng, 64) != 1);
    botan_mp_set_from_int(two64.mp, 1);
    botan_mp_lshift(two64.mp, two64.mp, 64);
    botan_mp_mod_inverse(inv.mp, p.mp, two64.mp);
    botan_mp_mod_mul(q0.mp, target.mp, inv.mp, two64.mp);
    do {
        botan_mp_rand_bits(high.mp, rng, 448);
        botan_mp_set_bit(high.mp, 447);
        botan_mp_lshift(q.mp, high.mp, 64);
        botan_mp_add(q.mp, q.mp, q0.mp);
    } while (botan_mp_is_prime(q.mp, rng, 64) != 1);
    botan_mp_mul(n.mp, p.mp, q.mp);
    botan_rng_destroy(rng);
    return n.get();
}

// A version 3 RSA public key with the key ID keyid and one user ID (no certification).
inline bytes
v3_key_with_keyid(const uint8_t *keyid, const std::string &uid, uint32_t created = 1700000000)
{
    bytes body = v3_rsa_key_body(rsa_modulus_ending_in(keyid), {0x01, 0x00, 0x01}, created);
    return cat({packet(6, body), packet(13, bytes(uid.begin(), uid.end()))});
}

#endif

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

// A version 3 RSA key with its secret part (unprotected), and a different public key with the
// same fingerprint: the last byte of the modulus moved to the front of the exponent (version 3
// fingerprints hash the two numbers without their lengths). Both are real enough to pass the
// public-key checks: n and the shortened n are odd.
struct V3Twins {
    bytes secret;       // secret key packet and user ID
    bytes fake;         // public key packet with the moved byte and the same user ID
    bytes keyid, fake_keyid;
};

inline V3Twins
v3_fingerprint_twins(const std::string &uid, uint32_t created = 1700000000)
{
    botan_rng_t rng = nullptr;
    EXPECT_EQ(botan_rng_init(&rng, "system"), 0);
    BotanNum p, q, d, n, e, u;
    bytes    nb;
    do {
        botan_privkey_t key = nullptr;
        EXPECT_EQ(botan_privkey_create(&key, "RSA", "1024", rng), 0);
        botan_privkey_get_field(p.mp, key, "p");
        botan_privkey_get_field(q.mp, key, "q");
        botan_privkey_get_field(d.mp, key, "d");
        botan_privkey_get_field(n.mp, key, "n");
        botan_privkey_get_field(e.mp, key, "e");
        botan_privkey_destroy(key);
        nb = n.get();
    } while (!(nb[nb.size() - 2] & 1));
    // u is the inverse of p modulo q, with p < q
    int cmp = 0;
    botan_mp_cmp(&cmp, p.mp, q.mp);
    if (cmp > 0) {
        botan_mp_swap(p.mp, q.mp);
    }
    botan_mp_mod_inverse(u.mp, p.mp, q.mp);
    botan_rng_destroy(rng);

    bytes eb = e.get();
    bytes uidpkt = packet(13, bytes(uid.begin(), uid.end()));
    bytes secret = cat({mpi_bytes_of(d.get()), mpi_bytes_of(p.get()), mpi_bytes_of(q.get()),
                        mpi_bytes_of(u.get())});
    unsigned sum = 0;
    for (uint8_t b : secret) {
        sum += b;
    }
    bytes body = cat({v3_rsa_key_body(nb, eb, created), {0}, secret,
                      {(uint8_t)(sum >> 8), (uint8_t) sum}});
    V3Twins twins;
    twins.secret = cat({packet(5, body), uidpkt});
    bytes short_n(nb.begin(), nb.end() - 1);
    bytes long_e = cat({{nb.back()}, eb});
    twins.fake = cat({packet(6, v3_rsa_key_body(short_n, long_e, created)), uidpkt});
    twins.keyid.assign(nb.end() - 8, nb.end());
    twins.fake_keyid.assign(short_n.end() - 8, short_n.end());
    return twins;
}

#endif

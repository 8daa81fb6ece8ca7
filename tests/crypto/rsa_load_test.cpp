// RSA private operations with every kind of stored d and u: values that agree with p, q, e are
// taken as they are, any others must not change a result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "fixture-numbers.h"

namespace {

// botan_mp_t that frees itself.
struct mp_t {
    mp_t() { botan_mp_init(&mp); }
    explicit mp_t(const pgp_mpi_t &val)
    {
        botan_mp_init(&mp);
        // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(botan_mp_from_bin(mp, val.data(), val.len()), 0);
    }
    ~mp_t() { botan_mp_destroy(mp); }
    // Each handle has one owner: a copied object would make two destructors free the same
    // botan_mp_t.
    mp_t(const mp_t &) = delete;
    mp_t &operator=(const mp_t &) = delete;
    void
    store(pgp_mpi_t &val) const
    {
        size_t bytes = 0;
        ASSERT_EQ(botan_mp_num_bytes(mp, &bytes), 0);
        // The field is sized first because botan_mp_to_bin takes no length and writes as many
        // bytes as the number has. The stored form therefore has no leading zeros, whatever the
        // field held before.
        ASSERT_TRUE(val.resize(bytes));
        ASSERT_EQ(botan_mp_to_bin(mp, val.data()), 0);
    }
    botan_mp_t mp = nullptr;
};

// d = e^-1 modulo (p-1)(q-1) when by_phi, else modulo lcm(p-1, q-1).
void
set_d_inverse(pgp_rsa_key_t &key, bool by_phi)
{
    mp_t p(key.p), q(key.q), e(key.e), p1, q1, m, g, rem, d;
    ASSERT_EQ(botan_mp_sub_u32(p1.mp, p.mp, 1), 0);
    ASSERT_EQ(botan_mp_sub_u32(q1.mp, q.mp, 1), 0);
    ASSERT_EQ(botan_mp_mul(m.mp, p1.mp, q1.mp), 0);
    // The lcm is the product divided by gcd(p-1, q-1). With p = 7, q = 11 and e = 7 the product is
    // 60 and the gcd 2, so d is 43 modulo 60 but 13 modulo 30, and both undo e.
    if (!by_phi) {
        mp_t phi;
        // The product moves to phi because m receives the quotient.
        ASSERT_EQ(botan_mp_set_from_mp(phi.mp, m.mp), 0);
        ASSERT_EQ(botan_mp_gcd(g.mp, p1.mp, q1.mp), 0);
        ASSERT_EQ(botan_mp_div(m.mp, rem.mp, phi.mp, g.mp), 0);
    }
    ASSERT_EQ(botan_mp_mod_inverse(d.mp, e.mp, m.mp), 0);
    d.store(key.d);
}

// field += value of other field (or its value minus one when minus_one)
void
add_field(pgp_mpi_t &field, const pgp_mpi_t &other, bool minus_one)
{
    mp_t f(field), o(other), o1;
    // Subtracting 0 just copies the value, so one path serves both cases.
    ASSERT_EQ(botan_mp_sub_u32(o1.mp, o.mp, minus_one ? 1 : 0), 0);
    ASSERT_EQ(botan_mp_add(f.mp, f.mp, o1.mp), 0);
    f.store(field);
}

TEST(RsaStoredValues, PrivateResultsDependOnPrimesAndExponentOnly)
{
    rng_t rng = {};
    ASSERT_TRUE(rng_init(&rng, RNG_DRBG));
    const pgp_rsa_key_t good = rsa_fixture_key();
    pgp_rsa_key_t       pub = {};
    pub.n = good.n;
    pub.e = good.e;

    auto                digest = digest_of(PGP_HASH_SHA256, "stored d and u");
    pgp_rsa_signature_t want = {};
    ASSERT_EQ(rsa_sign_pkcs1(&rng, &want, PGP_HASH_SHA256, digest.data(), 32, &good),
              VYK_SUCCESS);
    ASSERT_EQ(rsa_verify_pkcs1(&want, PGP_HASH_SHA256, digest.data(), 32, &pub), VYK_SUCCESS);
    // The list gives 17 values for 19 bytes, so the message ends in two zeros and a decryption
    // that dropped them would be noticed.
    const uint8_t       plain[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    pgp_rsa_encrypted_t enc = {};
    ASSERT_EQ(rsa_encrypt_pkcs1(&rng, &enc, plain, sizeof(plain), &pub), VYK_SUCCESS);

    const std::vector<std::pair<std::string, std::function<void(pgp_rsa_key_t &)>>> cases = {
      {"d modulo lcm(p-1, q-1)", [](pgp_rsa_key_t &k) { set_d_inverse(k, false); }},
      {"d modulo (p-1)(q-1)", [](pgp_rsa_key_t &k) { set_d_inverse(k, true); }},
      {"d and u empty",
       [](pgp_rsa_key_t &k) {
           k.d.resize(0);
           k.u.resize(0);
       }},
      {"d one byte off", [](pgp_rsa_key_t &k) { k.d.data()[k.d.len() / 2] ^= 0x5a; }},
      {"u one byte off", [](pgp_rsa_key_t &k) { k.u.data()[k.u.len() / 2] ^= 0x5a; }},
      // right modulo p-1 only, then modulo q-1 only
      {"d + (p-1)", [](pgp_rsa_key_t &k) { add_field(k.d, k.p, true); }},
      {"d + (q-1)", [](pgp_rsa_key_t &k) { add_field(k.d, k.q, true); }},
      // the right residue, not reduced
      {"u + q", [](pgp_rsa_key_t &k) { add_field(k.u, k.q, false); }},
      {"u = q^-1 mod p (primes swapped)",
       [](pgp_rsa_key_t &k) {
           // The usual OpenPGP u is p^-1 mod q; this is the value a key would have with its primes
           // in the opposite order.
           mp_t p(k.p), q(k.q), u;
           ASSERT_EQ(botan_mp_mod_inverse(u.mp, q.mp, p.mp), 0);
           u.store(k.u);
       }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // Every case starts from good again, so the changes do not add up. The signature is
        // compared with the one made before the loop, and the one ciphertext has to decrypt under
        // each variant.
        pgp_rsa_key_t key = good;
        c.second(key);
        pgp_rsa_signature_t sig = {};
        ASSERT_EQ(rsa_sign_pkcs1(&rng, &sig, PGP_HASH_SHA256, digest.data(), 32, &key),
                  VYK_SUCCESS);
        EXPECT_EQ(mpi_vec(sig.s), mpi_vec(want.s)); // PKCS#1 v1.5 signing is deterministic
        uint8_t out[PGP_MPINT_SIZE];
        size_t  out_len = 0;
        ASSERT_EQ(rsa_decrypt_pkcs1(&rng, out, &out_len, &enc, &key), VYK_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(out, out + out_len),
                  std::vector<uint8_t>(plain, plain + sizeof(plain)));
        pgp_reset(&key); // released, wiped
    }
    rng_destroy(&rng);
}

} // namespace

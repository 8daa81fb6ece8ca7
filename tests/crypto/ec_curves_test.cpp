// The curve table: lookups, object identifiers and the domain parameters of every curve.
#include <gtest/gtest.h>
#include <botan/ffi.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "crypto/ec-curves.h"
#include "base/utils.h"

namespace {
// Checks the curve table against three independent sources: the literal facts in curve_facts,
// Botan's own groups, and the curve equations worked out modulo p. The hex text of a table row
// goes through hex_bytes into hex_mp, and the resulting numbers are combined by mod_mul and
// mod_add and compared by mp_eq. Each number is held by an mp_ptr, whose deleter calls
// botan_mp_destroy, so the temporaries of nested arithmetic are freed on their own. The tests
// change no shared state and can run in any order.
struct mp_deleter {
    void operator()(botan_mp_struct *mp) const { botan_mp_destroy(mp); }
};
using mp_ptr = std::unique_ptr<botan_mp_struct, mp_deleter>;

// Uses EXPECT, like the other helpers that return a value, because gtest's ASSERT macros only
// compile in functions returning void.
mp_ptr
new_mp()
{
    botan_mp_t mp = nullptr;
    EXPECT_EQ(botan_mp_init(&mp), 0);
    return mp_ptr(mp);
}

// Table hex text to bytes, as the key grip reads it (0x prefix, odd leading digit).
std::vector<uint8_t>
hex_bytes(const char *hex)
{
    // 200 bytes leave ample room for the largest field size in curve_facts, 66; the vector is then
    // cut to the length that hex2bin reports.
    std::vector<uint8_t> out(200);
    size_t               len = 0;
    EXPECT_TRUE(hex2bin(hex, strlen(hex), out.data(), out.size(), &len)) << hex;
    out.resize(len);
    return out;
}

// The bytes are read big-endian, so leading zero bytes count for the length of hex_bytes but not
// for the number made here.
mp_ptr
hex_mp(const char *hex)
{
    std::vector<uint8_t> bytes = hex_bytes(hex);
    mp_ptr               mp = new_mp();
    EXPECT_EQ(botan_mp_from_bin(mp.get(), bytes.data(), bytes.size()), 0);
    return mp;
}

mp_ptr
int_mp(int v)
{
    mp_ptr mp = new_mp();
    EXPECT_EQ(botan_mp_set_from_int(mp.get(), v), 0);
    return mp;
}

// The result is a fresh number and the operands stay as they are, so calls can be nested:
// mod_mul(mod_mul(x, x, p), x, p) is x cubed.
mp_ptr
mod_mul(const mp_ptr &x, const mp_ptr &y, const mp_ptr &p)
{
    mp_ptr r = new_mp();
    EXPECT_EQ(botan_mp_mod_mul(r.get(), x.get(), y.get(), p.get()), 0);
    return r;
}

// Adds first and then takes the remainder of a division by p; the quotient is a by-product. With p
// = 7, 5 + 6 = 11 gives q = 1 and r = 4.
mp_ptr
mod_add(const mp_ptr &x, const mp_ptr &y, const mp_ptr &p)
{
    mp_ptr sum = new_mp(), q = new_mp(), r = new_mp();
    EXPECT_EQ(botan_mp_add(sum.get(), x.get(), y.get()), 0);
    EXPECT_EQ(botan_mp_div(q.get(), r.get(), sum.get(), p.get()), 0);
    return r;
}

// botan_mp_equal returns 1 for equal, 0 for different and a negative code on error, so an error
// counts as not equal.
bool
mp_eq(const mp_ptr &x, const mp_ptr &y)
{
    return botan_mp_equal(x.get(), y.get()) == 1;
}

// DER content bytes of a dotted object identifier.
std::vector<uint8_t>
oid_der(const std::string &dotted)
{
    std::vector<uint64_t> arcs;
    std::stringstream     ss(dotted);
    std::string           arc;
    while (std::getline(ss, arc, '.')) {
        arcs.push_back(std::stoull(arc));
    }
    // The first two arcs share one byte, 40 * first + second: 1.2 gives 0x2A and 1.3 gives 0x2B.
    // The text must therefore have at least two arcs.
    std::vector<uint8_t> out = {(uint8_t)(arcs[0] * 40 + arcs[1])};
    for (size_t i = 2; i < arcs.size(); i++) {
        // Later arcs are written in base 128, highest group first. The low seven bits are taken
        // first and pushed to the front, so the group taken while enc is still empty ends up last
        // and alone lacks the 0x80 continuation bit. 840 = 6 * 128 + 72 becomes 86 48.
        std::vector<uint8_t> enc;
        uint64_t             v = arcs[i];
        // The loop body runs at least once, so that a zero arc still gives a byte: 1.3.132.0.34
        // becomes 2B 81 04 00 22.
        do {
            enc.insert(enc.begin(), (uint8_t)((v & 0x7f) | (enc.empty() ? 0 : 0x80)));
            v >>= 7;
        } while (v);
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return out;
}

// Written out apart from the table under test, so that a wrong row cannot confirm itself. The
// field size is in bytes, and the weierstrass flag picks the rows that are compared with Botan's
// groups.
const struct {
    pgp_curve_t curve;
    const char *oid;
    size_t      field_size;
    bool        weierstrass;
} curve_facts[] = {
  {PGP_CURVE_NIST_P_256, "1.2.840.10045.3.1.7", 32, true},
  {PGP_CURVE_NIST_P_384, "1.3.132.0.34", 48, true},
  {PGP_CURVE_NIST_P_521, "1.3.132.0.35", 66, true},
  {PGP_CURVE_ED25519, "1.3.6.1.4.1.11591.15.1", 32, false},
  {PGP_CURVE_25519, "1.3.6.1.4.1.3029.1.5.1", 32, false},
  {PGP_CURVE_BP256, "1.3.36.3.3.2.8.1.1.7", 32, true},
  {PGP_CURVE_BP384, "1.3.36.3.3.2.8.1.1.11", 48, true},
  {PGP_CURVE_BP512, "1.3.36.3.3.2.8.1.1.13", 64, true},
  {PGP_CURVE_P256K1, "1.3.132.0.10", 32, true},
  {PGP_CURVE_SM2_P_256, "1.2.156.10197.1.301", 32, true},
};
} // namespace

TEST(EcCurves, RowsAreIndexedByCurveAndCarryTheirOid)
{
    EXPECT_EQ(ec_curves[0].vyk_curve_id, PGP_CURVE_UNKNOWN);
    EXPECT_EQ(ec_curves[0].OIDhex_len, 0u);
    for (const auto &f : curve_facts) {
        SCOPED_TRACE(f.oid);
        const ec_curve_desc_t *desc = get_curve_desc(f.curve);
        ASSERT_NE(desc, nullptr);
        // Compares addresses: the descriptor must be the table element at the index given by the
        // enum value.
        EXPECT_EQ(desc, &ec_curves[f.curve]);
        EXPECT_EQ(desc->vyk_curve_id, f.curve);
        // Rounds up to whole bytes: 521 bits give 528 / 8 = 66.
        EXPECT_EQ((desc->bitlen + 7) / 8, f.field_size);
        std::vector<uint8_t> der = oid_der(f.oid);
        ASSERT_EQ(desc->OIDhex_len, der.size());
        EXPECT_EQ(std::vector<uint8_t>(desc->OIDhex, desc->OIDhex + desc->OIDhex_len), der);
        // Looks the row up in the other direction. If two rows shared an identifier or a name, one
        // of them would get the other's curve back.
        EXPECT_EQ(find_curve_by_OID(der.data(), der.size()), f.curve);
        EXPECT_EQ(find_curve_by_name(desc->pgp_name), f.curve);
    }
}

TEST(EcCurves, OidLookupNeedsExactBytes)
{
    // The P-256 identifier plus a spare zero byte, so that one array serves as the exact match
    // (8), a longer input (9) and a bare prefix (7).
    const uint8_t p256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x00};
    EXPECT_EQ(find_curve_by_OID(p256, 8), PGP_CURVE_NIST_P_256);
    EXPECT_EQ(find_curve_by_OID(p256, 9), PGP_CURVE_MAX);
    EXPECT_EQ(find_curve_by_OID(p256, 7), PGP_CURVE_MAX);
    EXPECT_EQ(find_curve_by_OID(p256, 0), PGP_CURVE_UNKNOWN);
    EXPECT_EQ(find_curve_by_OID(nullptr, 0), PGP_CURVE_UNKNOWN);
    EXPECT_EQ(find_curve_by_OID(nullptr, 5), PGP_CURVE_MAX);
    // Differs from P-384 in the last byte only, 0x21 where 0x22 belongs.
    const uint8_t p384_typo[] = {0x2B, 0x81, 0x04, 0x00, 0x21};
    EXPECT_EQ(find_curve_by_OID(p384_typo, sizeof(p384_typo)), PGP_CURVE_MAX);
}

// A miss is PGP_CURVE_MAX even for an empty or null name, unlike the identifier lookup, where zero
// length gives PGP_CURVE_UNKNOWN.
TEST(EcCurves, NameLookupIgnoresCaseOnly)
{
    EXPECT_EQ(find_curve_by_name("nist p-256"), PGP_CURVE_NIST_P_256);
    EXPECT_EQ(find_curve_by_name("ED25519"), PGP_CURVE_ED25519);
    EXPECT_EQ(find_curve_by_name("sm2 p-256"), PGP_CURVE_SM2_P_256);
    EXPECT_EQ(find_curve_by_name("P-256"), PGP_CURVE_MAX);
    EXPECT_EQ(find_curve_by_name("secp256r1"), PGP_CURVE_MAX); // Botan's name is not a caller name
    EXPECT_EQ(find_curve_by_name(""), PGP_CURVE_MAX);
    EXPECT_EQ(find_curve_by_name(nullptr), PGP_CURVE_MAX);
}

TEST(EcCurves, NoDescriptorOutsideTheKnownCurves)
{
    EXPECT_EQ(get_curve_desc(PGP_CURVE_UNKNOWN), nullptr);
    EXPECT_EQ(get_curve_desc(PGP_CURVE_MAX), nullptr);
    EXPECT_EQ(get_curve_desc((pgp_curve_t) 12), nullptr);
    EXPECT_EQ(get_curve_desc((pgp_curve_t) 15), nullptr);
}

// Every Weierstrass parameter is stored at the field size and equals Botan's own group.
TEST(EcCurves, WeierstrassParametersMatchBotanGroups)
{
    for (const auto &f : curve_facts) {
        if (!f.weierstrass) {
            continue;
        }
        const ec_curve_desc_t *desc = get_curve_desc(f.curve);
        SCOPED_TRACE(desc->pgp_name);
        const char *values[] = {desc->p, desc->a, desc->b, desc->n, desc->gx, desc->gy};
        for (const char *v : values) {
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(strncmp(v, "0x", 2), 0);
            EXPECT_EQ(hex_bytes(v).size(), f.field_size) << v;
        }
        if (f.curve == PGP_CURVE_SM2_P_256) {
            EXPECT_EQ(desc->h, nullptr);
        } else {
            EXPECT_STREQ(desc->h, "0x01");
        }

        botan_privkey_t key = nullptr;
        // A throwaway key with the private scalar 1, valid in every group, is the way to read the
        // group's parameters by field name.
        mp_ptr          one = int_mp(1);
        ASSERT_EQ(botan_privkey_load_ecdsa(&key, one.get(), desc->botan_name), 0);
        const struct {
            const char *field;
            const char *value;
        } fields[] = {{"p", desc->p},
                      {"a", desc->a},
                      {"b", desc->b},
                      {"order", desc->n},
                      {"base_x", desc->gx},
                      {"base_y", desc->gy},
                      {"cofactor", "0x01"}};
        for (const auto &fl : fields) {
            mp_ptr got = new_mp();
            EXPECT_EQ(botan_privkey_get_field(got.get(), key, fl.field), 0);
            EXPECT_TRUE(mp_eq(got, hex_mp(fl.value))) << fl.field;
        }
        // The key is a raw handle and is freed by hand; the checks since it was loaded are
        // EXPECTs, which do not leave the test early.
        botan_privkey_destroy(key);

        // y^2 = x^3 + a x + b (mod p)
        mp_ptr p = hex_mp(desc->p), x = hex_mp(desc->gx), y = hex_mp(desc->gy);
        mp_ptr x3 = mod_mul(mod_mul(x, x, p), x, p);
        mp_ptr rhs = mod_add(mod_add(x3, mod_mul(hex_mp(desc->a), x, p), p), hex_mp(desc->b), p);
        EXPECT_TRUE(mp_eq(mod_mul(y, y, p), rhs));
    }
}

TEST(EcCurves, P521HexKeepsLeadingZeroBytes)
{
    const ec_curve_desc_t *desc = get_curve_desc(PGP_CURVE_NIST_P_521);
    // 521 bits are 130 full hex digits and one bit, so 131 digits, which hex_bytes turns into 66
    // bytes with at most 0x01 on top.
    EXPECT_EQ(strlen(desc->b), 2u + 131);
    EXPECT_EQ(strlen(desc->n), 2u + 131);
    EXPECT_EQ(hex_bytes(desc->b)[0], 0x00);
    EXPECT_EQ(hex_bytes(desc->n)[0], 0x01);
    EXPECT_EQ(hex_bytes(desc->gx)[0], 0x00);
}

TEST(EcCurves, Curve25519RowsDescribeTheirCurves)
{
    const ec_curve_desc_t *ed = get_curve_desc(PGP_CURVE_ED25519);
    const ec_curve_desc_t *cv = get_curve_desc(PGP_CURVE_25519);
    // p = 2^255 - 19 at 32 bytes in both rows
    mp_ptr               p = new_mp();
    // Big-endian 2^255 - 19: 2^255 - 1 is 7f ff .. ff, and taking 18 more from the last byte gives
    // 0xed.
    std::vector<uint8_t> pb(32, 0xff);
    pb[0] = 0x7f;
    pb[31] = 0xed;
    ASSERT_EQ(botan_mp_from_bin(p.get(), pb.data(), pb.size()), 0);
    EXPECT_EQ(hex_bytes(ed->p), pb);
    EXPECT_EQ(hex_bytes(cv->p), pb);
    EXPECT_EQ(hex_bytes(ed->gx).size(), 32u);
    EXPECT_EQ(hex_bytes(cv->gx).size(), 32u);
    EXPECT_STREQ(ed->h, "0x08");
    EXPECT_STREQ(cv->h, "0x08");
    EXPECT_STREQ(ed->n, cv->n);

    // Ed25519: -x^2 + y^2 = 1 + d x^2 y^2 with d = -b, i.e. y^2 + b x^2 y^2 = 1 + a x^2
    mp_ptr x = hex_mp(ed->gx), y = hex_mp(ed->gy), b = hex_mp(ed->b), a = hex_mp(ed->a);
    mp_ptr x2 = mod_mul(x, x, p), y2 = mod_mul(y, y, p);
    mp_ptr lhs = mod_add(y2, mod_mul(b, mod_mul(x2, y2, p), p), p);
    mp_ptr rhs = mod_add(int_mp(1), mod_mul(a, x2, p), p);
    EXPECT_TRUE(mp_eq(lhs, rhs));

    // Curve25519: y^2 = x^3 + A x^2 + x with A = 4a + 2 (a is (A - 2) / 4)
    mp_ptr u = hex_mp(cv->gx), v = hex_mp(cv->gy);
    EXPECT_TRUE(mp_eq(u, int_mp(9)));
    // Undoes the stored form: a = (486662 - 2) / 4 = 121665, and 4 * 121665 + 2 = 486662.
    mp_ptr A = mod_add(mod_mul(int_mp(4), hex_mp(cv->a), p), int_mp(2), p);
    EXPECT_TRUE(mp_eq(A, int_mp(486662)));
    mp_ptr u2 = mod_mul(u, u, p);
    mp_ptr mrhs = mod_add(mod_add(mod_mul(u2, u, p), mod_mul(A, u2, p), p), u, p);
    EXPECT_TRUE(mp_eq(mod_mul(v, v, p), mrhs));
}

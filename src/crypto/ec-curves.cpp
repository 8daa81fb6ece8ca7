#include "crypto/ec-curves.h"

#include <string.h>
#include "base/utils.h"

// The Weierstrass domain parameters are the published ones (FIPS 186-4, RFC 5639, SEC 2,
// GM/T 0003). They were taken from OpenSSL's built-in curves with
//   openssl ecparam -name <name> -param_enc explicit -text -noout
// for prime256v1, secp384r1, secp521r1, brainpoolP256r1, brainpoolP384r1, brainpoolP512r1,
// secp256k1 and SM2, the generator split into its x and y halves, and every value padded with
// zeros to the field size. For NIST P-521 the values b and n are written with 131 digits: a
// converter reads an odd leading digit as a byte of its own, so they still give 66 bytes.
// The 25519 rows describe Ed25519 in twisted Edwards form (-x^2 + y^2 = 1 + d x^2 y^2, with
// b holding -d mod p) and Curve25519 in Montgomery form (a holding (486662 - 2) / 4).
const ec_curve_desc_t ec_curves[PGP_CURVE_MAX] = {
    {PGP_CURVE_UNKNOWN, 0, {0}, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL},
    {PGP_CURVE_NIST_P_256,
     256,
     {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
     8,
     "secp256r1",
     "NIST P-256",
     /* p  */ "0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     /* a  */ "0xffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
     /* b  */ "0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     /* n  */ "0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     /* gx */ "0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     /* gy */ "0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     /* h  */ "0x01"},
    {PGP_CURVE_NIST_P_384,
     384,
     {0x2B, 0x81, 0x04, 0x00, 0x22},
     5,
     "secp384r1",
     "NIST P-384",
     /* p  */ "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
              "ffffffff0000000000000000ffffffff",
     /* a  */ "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
              "ffffffff0000000000000000fffffffc",
     /* b  */ "0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875a"
              "c656398d8a2ed19d2a85c8edd3ec2aef",
     /* n  */ "0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf"
              "581a0db248b0a77aecec196accc52973",
     /* gx */ "0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a38"
              "5502f25dbf55296c3a545e3872760ab7",
     /* gy */ "0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c0"
              "0a60b1ce1d7e819d7a431d7c90ea0e5f",
     /* h  */ "0x01"},
    {PGP_CURVE_NIST_P_521,
     521,
     {0x2B, 0x81, 0x04, 0x00, 0x23},
     5,
     "secp521r1",
     "NIST P-521",
     /* p  */ "0x01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
              "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
              "ffff",
     /* a  */ "0x01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
              "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
              "fffc",
     /* b  */ "0x051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef10"
              "9e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503"
              "f00",
     /* n  */ "0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
              "ffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386"
              "409",
     /* gx */ "0x00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d"
              "3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5"
              "bd66",
     /* gy */ "0x011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e"
              "662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd1"
              "6650",
     /* h  */ "0x01"},
    {PGP_CURVE_ED25519,
     255,
     {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01},
     9,
     "Ed25519",
     "Ed25519",
     /* p  */ "0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
     /* a  */ "0x01",
     /* b  */ "0x2dfc9311d490018c7338bf8688861767ff8ff5b2bebe27548a14b235eca6874a",
     /* n  */ "0x1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed",
     /* gx */ "0x216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a",
     /* gy */ "0x6666666666666666666666666666666666666666666666666666666666666658",
     /* h  */ "0x08"},
    {PGP_CURVE_25519,
     255,
     {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01},
     10,
     "curve25519",
     "Curve25519",
     /* p  */ "0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
     /* a  */ "0x01db41",
     /* b  */ "0x01",
     /* n  */ "0x1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed",
     /* gx */ "0x0000000000000000000000000000000000000000000000000000000000000009",
     /* gy */ "0x20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9",
     /* h  */ "0x08"},
    {PGP_CURVE_BP256,
     256,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07},
     9,
     "brainpool256r1",
     "brainpoolP256r1",
     /* p  */ "0xa9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377",
     /* a  */ "0x7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9",
     /* b  */ "0x26dc5c6ce94a4b44f330b5d9bbd77cbf958416295cf7e1ce6bccdc18ff8c07b6",
     /* n  */ "0xa9fb57dba1eea9bc3e660a909d838d718c397aa3b561a6f7901e0e82974856a7",
     /* gx */ "0x8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262",
     /* gy */ "0x547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997",
     /* h  */ "0x01"},
    {PGP_CURVE_BP384,
     384,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B},
     9,
     "brainpool384r1",
     "brainpoolP384r1",
     /* p  */ "0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123"
              "acd3a729901d1a71874700133107ec53",
     /* a  */ "0x7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f"
              "8aa5814a503ad4eb04a8c7dd22ce2826",
     /* b  */ "0x04a8c7dd22ce28268b39b55416f0447c2fb77de107dcd2a62e880ea53eeb62d5"
              "7cb4390295dbc9943ab78696fa504c11",
     /* n  */ "0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b31f166e6cac0425a7"
              "cf3ab6af6b7fc3103b883202e9046565",
     /* gx */ "0x1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8"
              "e826e03436d646aaef87b2e247d4af1e",
     /* gy */ "0x8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff9912928"
              "0e4646217791811142820341263c5315",
     /* h  */ "0x01"},
    {PGP_CURVE_BP512,
     512,
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D},
     9,
     "brainpool512r1",
     "brainpoolP512r1",
     /* p  */ "0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330871"
              "7d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68528aa6056583a48f3",
     /* a  */ "0x7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc"
              "2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94ca",
     /* b  */ "0x3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a7"
              "2bf2c7b9e7c1ac4d77fc94cadc083e67984050b75ebae5dd2809bd638016f723",
     /* n  */ "0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870"
              "553e5c414ca92619418661197fac10471db1d381085ddaddb58796829ca90069",
     /* gx */ "0x81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098e"
              "ff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f822",
     /* gy */ "0x7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111"
              "b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540678cd1e0f3ad80892",
     /* h  */ "0x01"},
    {PGP_CURVE_P256K1,
     256,
     {0x2B, 0x81, 0x04, 0x00, 0x0A},
     5,
     "secp256k1",
     "secp256k1",
     /* p  */ "0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
     /* a  */ "0x0000000000000000000000000000000000000000000000000000000000000000",
     /* b  */ "0x0000000000000000000000000000000000000000000000000000000000000007",
     /* n  */ "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
     /* gx */ "0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     /* gy */ "0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     /* h  */ "0x01"},
    {PGP_CURVE_SM2_P_256,
     256,
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D},
     8,
     "sm2p256v1",
     "SM2 P-256",
     /* p  */ "0xfffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff",
     /* a  */ "0xfffffffeffffffffffffffffffffffffffffffff00000000fffffffffffffffc",
     /* b  */ "0x28e9fa9e9d9f5e344d5a9e4bcf6509a7f39789f515ab8f92ddbcbd414d940e93",
     /* n  */ "0xfffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123",
     /* gx */ "0x32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7",
     /* gy */ "0xbc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
     /* h  */ NULL},
};

pgp_curve_t
find_curve_by_OID(const uint8_t *oid, size_t oid_len)
{
    if (!oid && oid_len) {
        return PGP_CURVE_MAX;
    }
    for (size_t i = 0; i < PGP_CURVE_MAX; i++) {
        if (ec_curves[i].OIDhex_len == oid_len &&
            (!oid_len || !memcmp(ec_curves[i].OIDhex, oid, oid_len))) {
            return (pgp_curve_t) i;
        }
    }
    return PGP_CURVE_MAX;
}

pgp_curve_t
find_curve_by_name(const char *name)
{
    if (!name) {
        return PGP_CURVE_MAX;
    }
    for (size_t i = PGP_CURVE_NIST_P_256; i < PGP_CURVE_MAX; i++) {
        if (!vyk_strcasecmp(ec_curves[i].pgp_name, name)) {
            return ec_curves[i].vyk_curve_id;
        }
    }
    return PGP_CURVE_MAX;
}

const ec_curve_desc_t *
get_curve_desc(pgp_curve_t curve_id)
{
    if (curve_id <= PGP_CURVE_UNKNOWN || curve_id >= PGP_CURVE_MAX) {
        return NULL;
    }
    return &ec_curves[curve_id];
}

bool
curve_str_to_type(const char *str, pgp_curve_t *value)
{
    if (!value) {
        return false;
    }
    *value = find_curve_by_name(str);
    return *value != PGP_CURVE_MAX;
}

bool
curve_type_to_str(pgp_curve_t type, const char **name)
{
    const ec_curve_desc_t *desc = get_curve_desc(type);
    if (!desc || !name) {
        return false;
    }
    *name = desc->pgp_name;
    return true;
}

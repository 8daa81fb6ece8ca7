// Shared elliptic-curve helpers: curve rules, Weierstrass generation, loading and validation.
#include <string.h>
#include "crypto/ec.h"
#include "logging.h"

// Moves elliptic-curve keys between their stored form, a point 0x04 || X || Y and a secret scalar,
// and Botan's key handles. Loading checks the shape of the point before cutting it into
// coordinates; validation loads the public half, then the secret half, and compares the two;
// generation goes the other way, from a fresh Botan key to the stored form. All of this depends on
// X and Y being exactly ec_field_size bytes wide, so coordinates from Botan pass through
// ec_mp_to_fixed.
size_t ec_field_size(const ec_curve_desc_t *curve)
{
    return curve ? (curve->bitlen + 7) / 8 : 0;
}

// SM2 and Ed25519 each bind one algorithm to one curve in both directions, so ECDSA on Ed25519 is
// refused, as is ECDH on the SM2 curve. These tests must stay ahead of the last line, which looks
// at the algorithm alone.
bool alg_allows_curve(pgp_pubkey_alg_t alg, pgp_curve_t curve)
{
    if ((alg == PGP_PKA_SM2) || (curve == PGP_CURVE_SM2_P_256)) {
        return (alg == PGP_PKA_SM2) && (curve == PGP_CURVE_SM2_P_256);
    }
    if ((alg == PGP_PKA_EDDSA) || (curve == PGP_CURVE_ED25519)) {
        return (alg == PGP_PKA_EDDSA) && (curve == PGP_CURVE_ED25519);
    }
    if (curve == PGP_CURVE_25519) {
        return alg == PGP_PKA_ECDH;
    }
    if (!get_curve_desc(curve)) {
        return false;
    }
    return (alg == PGP_PKA_ECDH) || (alg == PGP_PKA_ECDSA);
}

// Right-aligns the number in len bytes: a 31-byte value with len 32 gets one zero byte in front. A
// wider value fails before out is touched.
bool ec_mp_to_fixed(botan_mp_t mp, uint8_t *out, size_t len)
{
    size_t bytes = 0;
    if (botan_mp_num_bytes(mp, &bytes) || (bytes > len)) {
        return false;
    }
    memset(out, 0, len - bytes);
    return !botan_mp_to_bin(mp, out + len - bytes);
}

bool ec_mp_to_mpi(botan_mp_t mp, pgp_mpi_t *val)
{
    size_t bytes = 0;
    if (botan_mp_num_bytes(mp, &bytes) || (bytes > sizeof(val->mpi))) {
        return false;
    }
    if (botan_mp_to_bin(mp, val->mpi)) {
        return false;
    }
    val->len = bytes;
    return true;
}

bool ec_mpi_to_fixed(const pgp_mpi_t *val, uint8_t *out, size_t len)
{
    if (val->len > len) {
        return false;
    }
    memset(out, 0, len - val->len);
    memcpy(out + len - val->len, val->mpi, val->len);
    return true;
}

static bool mp_from_bytes(ec_botan_mp &mp, const uint8_t *data, size_t len)
{
    return !botan_mp_init(mp.put()) && !botan_mp_from_bin(mp.get(), data, len);
}

// Whether alg suits the curve is not tested here, and Botan's key check is run by ec_validate_key.
bool ec_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg)
{
    *pubkey = nullptr;
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return false;
    }
    // This is 32 for a 256-bit curve, so the point takes 65 bytes; for 521 bits the division
    // rounds up to 66, so it takes 133.
    const size_t fsize = ec_field_size(curve);
    // The point must be exactly 0x04 || X || Y: a shorter one would be read past its data.
    if (!key->p.len || (key->p.mpi[0] != 0x04) || (key->p.len != 2 * fsize + 1)) {
        VYK_LOG("Failed to load public key");
        return false;
    }
    ec_botan_mp px, py;
    if (!mp_from_bytes(px, key->p.mpi + 1, fsize) || !mp_from_bytes(py, key->p.mpi + 1 + fsize, fsize)) {
        VYK_LOG("Allocation failed");
        return false;
    }
    int ret;
    switch (alg) {
    case PGP_PKA_ECDSA:
        ret = botan_pubkey_load_ecdsa(pubkey, px.get(), py.get(), curve->botan_name);
        if (ret) {
            VYK_LOG("failed to load ecdsa public key");
        }
        break;
    case PGP_PKA_ECDH:
        ret = botan_pubkey_load_ecdh(pubkey, px.get(), py.get(), curve->botan_name);
        if (ret) {
            VYK_LOG("failed to load ecdh public key");
        }
        break;
    case PGP_PKA_SM2:
        ret = botan_pubkey_load_sm2(pubkey, px.get(), py.get(), curve->botan_name);
        break;
    default:
        VYK_LOG("unsupported public key algorithm: %d", (int) alg);
        return false;
    }
    if (ret) {
        *pubkey = nullptr;
        return false;
    }
    return true;
}

// Uses the scalar alone and never looks at the stored point, so a mismatch between the two goes
// unnoticed until ec_validate_key compares them.
bool ec_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg)
{
    *seckey = nullptr;
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return false;
    }
    if (!key->x.len) {
        return false;
    }
    ec_botan_mp x;
    if (!mp_from_bytes(x, key->x.mpi, key->x.len)) {
        VYK_LOG("Allocation failed");
        return false;
    }
    int ret;
    switch (alg) {
    case PGP_PKA_ECDSA:
        ret = botan_privkey_load_ecdsa(seckey, x.get(), curve->botan_name);
        break;
    case PGP_PKA_ECDH:
        ret = botan_privkey_load_ecdh(seckey, x.get(), curve->botan_name);
        break;
    case PGP_PKA_SM2:
        ret = botan_privkey_load_sm2(seckey, x.get(), curve->botan_name);
        break;
    default:
        VYK_LOG("unsupported public key algorithm: %d", (int) alg);
        return false;
    }
    if (ret) {
        *seckey = nullptr;
        return false;
    }
    return true;
}

// Whether the public point that Botan derives from a loaded secret equals the stored point.
static bool secret_matches_point(botan_privkey_t seckey, const pgp_ec_key_t *key, size_t fsize)
{
    ec_botan_mp px, py;
    if (botan_mp_init(px.put()) || botan_mp_init(py.put()) ||
        botan_privkey_get_field(px.get(), seckey, "public_x") ||
        botan_privkey_get_field(py.get(), seckey, "public_y")) {
        return false;
    }
    // Has to hold 2 * fsize + 1 bytes for the largest curve. The coordinates are put in at full
    // width, as in the stored point, so that leading zero bytes compare equal too.
    uint8_t point[MAX_CURVE_POINT_LEN];
    point[0] = 0x04;
    if (!ec_mp_to_fixed(px.get(), point + 1, fsize) ||
        !ec_mp_to_fixed(py.get(), point + 1 + fsize, fsize)) {
        return false;
    }
    return (key->p.len == 2 * fsize + 1) && !memcmp(point, key->p.mpi, key->p.len);
}

// The public half is checked first and in every case, so the curve is known to have a descriptor
// when its field size is taken at the end. With secret false, key->x is not looked at.
vyk_result_t ec_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret, pgp_pubkey_alg_t alg)
{
    ec_check_rng check_rng(rng);
    ec_botan_pubkey pub;
    if (!ec_load_public_key(pub.put(), key, alg) ||
        botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!secret) {
        return VYK_SUCCESS;
    }
    ec_botan_privkey sec;
    if (!ec_load_secret_key(sec.put(), key, alg) ||
        botan_privkey_check_key(sec.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Botan derives the point from the scalar, so its check alone cannot see a mismatch.
    if (!secret_matches_point(sec.get(), key, ec_field_size(get_curve_desc(key->curve)))) {
        VYK_LOG("secret key does not match public key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

// Fills in key->p and key->x and leaves key->curve alone. The point may already be overwritten
// when an error is returned, so key is usable only after VYK_SUCCESS.
vyk_result_t ec_generate(rng_t *rng, pgp_ec_key_t *key, pgp_pubkey_alg_t alg, pgp_curve_t curve)
{
    const ec_curve_desc_t *desc = get_curve_desc(curve);
    if (!alg_allows_curve(alg, curve) || !desc) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const char *botan_alg = nullptr;
    switch (alg) {
    case PGP_PKA_ECDH:
        botan_alg = "ECDH";
        break;
    case PGP_PKA_ECDSA:
        botan_alg = "ECDSA";
        break;
    case PGP_PKA_SM2:
        botan_alg = "SM2_Sig";
        break;
    // alg_allows_curve accepts EdDSA with Ed25519, but no Botan name is chosen for it here, so
    // that pair ends in this case.
    default:
        return VYK_ERROR_BAD_PARAMETERS;
    }

    ec_botan_privkey sec;
    ec_botan_pubkey  pub;
    if (botan_privkey_create(sec.put(), botan_alg, desc->botan_name, rng_handle(rng)) ||
        botan_privkey_export_pubkey(pub.put(), sec.get())) {
        return VYK_ERROR_KEY_GENERATION;
    }

    ec_botan_mp px, py, x;
    if (botan_mp_init(px.put()) || botan_mp_init(py.put()) || botan_mp_init(x.put())) {
        VYK_LOG("Allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (botan_pubkey_get_field(px.get(), pub.get(), "public_x") ||
        botan_pubkey_get_field(py.get(), pub.get(), "public_y") ||
        botan_privkey_get_field(x.get(), sec.get(), "x")) {
        return VYK_ERROR_KEY_GENERATION;
    }

    const size_t fsize = ec_field_size(desc);
    size_t       xlen = 0, ylen = 0;
    if (botan_mp_num_bytes(px.get(), &xlen) || botan_mp_num_bytes(py.get(), &ylen)) {
        return VYK_ERROR_KEY_GENERATION;
    }
    if ((xlen > fsize) || (ylen > fsize)) {
        VYK_LOG("Key generation failed");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    // A coordinate that begins with a zero byte comes out of Botan one byte shorter. Written
    // unpadded, it would shift Y and break the length that ec_load_public_key insists on.
    key->p.mpi[0] = 0x04;
    if (!ec_mp_to_fixed(px.get(), key->p.mpi + 1, fsize) ||
        !ec_mp_to_fixed(py.get(), key->p.mpi + 1 + fsize, fsize)) {
        return VYK_ERROR_KEY_GENERATION;
    }
    key->p.len = 2 * fsize + 1;
    // The scalar is stored without padding, unlike the coordinates. A failed conversion may have
    // left part of the secret in the buffer, hence mpi_forget.
    if (!ec_mp_to_mpi(x.get(), &key->x)) {
        mpi_forget(&key->x);
        return VYK_ERROR_KEY_GENERATION;
    }
    return VYK_SUCCESS;
}

// Shared elliptic-curve helpers: curve rules, Weierstrass generation, loading and validation.
#include <string.h>
#include "crypto/ec.h"
#include "base/logging.h"

// Moves Weierstrass keys and signatures between stored byte strings and Botan objects, and decides
// which algorithm may use which curve. Validation loads and checks the public point, then the
// secret, then compares the point Botan derives from the secret with the stored one. Generation
// runs the other way: Botan creates the key, then its coordinates and scalar are written out as
// bytes. The field size fixes where X and Y sit: 521 bits give (521 + 7) / 8 = 66 bytes, so a
// 133-byte point. A null row gives 0.
size_t ec_field_size(const ec_curve_desc_t *curve)
{
    return curve ? (curve->bitlen + 7) / 8 : 0;
}

bool alg_allows_curve(pgp_pubkey_alg_t alg, pgp_curve_t curve)
{
    // Entered when either side is SM2, then requires both, so one test covers both directions:
    // ECDSA on SM2 P-256 enters through the curve and is refused. The special curves must be
    // settled before the last return, which looks only at the algorithm.
    if ((alg == PGP_PKA_SM2) || (curve == PGP_CURVE_SM2_P_256)) {
        return (alg == PGP_PKA_SM2) && (curve == PGP_CURVE_SM2_P_256);
    }
    if ((alg == PGP_PKA_EDDSA) || (curve == PGP_CURVE_ED25519)) {
        return (alg == PGP_PKA_EDDSA) && (curve == PGP_CURVE_ED25519);
    }
    if (curve == PGP_CURVE_25519) {
        return alg == PGP_PKA_ECDH;
    }
    // PGP_CURVE_UNKNOWN and out-of-range values have no row and stop here; otherwise ECDH or ECDSA
    // would be accepted on them.
    if (!get_curve_desc(curve)) {
        return false;
    }
    return (alg == PGP_PKA_ECDH) || (alg == PGP_PKA_ECDSA);
}

// Reads data as a big-endian number. False covers a failed init as well as a failed conversion.
static bool mp_from_bytes(mp_holder &mp, const uint8_t *data, size_t len)
{
    return !botan_mp_init(mp.put()) && !botan_mp_from_bin(mp.get(), data, len);
}

// On success the caller owns the Botan key; on failure *pubkey is null. Neither pointer may be
// null, as both are dereferenced at once.
bool ec_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg)
{
    *pubkey = nullptr;
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return false;
    }
    // For a 256-bit curve fsize is 32, so the point must have 65 bytes, with X at offset 1 and Y
    // at offset 33. The empty test below comes first because the prefix byte is read before the
    // exact length is compared.
    const size_t fsize = ec_field_size(curve);
    // The point must be exactly 0x04 || X || Y: a shorter one would be read past its data.
    if (!key->p.len() || (key->p.data()[0] != 0x04) || (key->p.len() != 2 * fsize + 1)) {
        VYK_LOG("Failed to load public key");
        return false;
    }
    mp_holder px, py;
    if (!mp_from_bytes(px, key->p.data() + 1, fsize) || !mp_from_bytes(py, key->p.data() + 1 + fsize, fsize)) {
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

bool ec_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key, pgp_pubkey_alg_t alg)
{
    *seckey = nullptr;
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!curve) {
        VYK_LOG("unknown curve");
        return false;
    }
    // An empty x means there is no secret to load; converted, it would become zero, which is not a
    // valid scalar. Other lengths are accepted, since leading zeros do not change the number.
    if (!key->x.len()) {
        return false;
    }
    mp_holder x;
    if (!mp_from_bytes(x, key->x.data(), key->x.len())) {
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
    mp_holder px, py;
    if (botan_mp_init(px.put()) || botan_mp_init(py.put()) ||
        botan_privkey_get_field(px.get(), seckey, "public_x") ||
        botan_privkey_get_field(py.get(), seckey, "public_y")) {
        return false;
    }
    // Sized for the largest field; a 256-bit curve fills only the first 65 of the 133 bytes.
    uint8_t point[MAX_CURVE_POINT_LEN];
    point[0] = 0x04;
    // Padding to fsize matters: a coordinate with a leading zero byte would otherwise shift and
    // differ from the stored point.
    if (!mp_to_fixed(px.get(), point + 1, fsize) ||
        !mp_to_fixed(py.get(), point + 1 + fsize, fsize)) {
        return false;
    }
    // The length is compared first so that memcmp stays within both buffers.
    return (key->p.len() == 2 * fsize + 1) && !memcmp(point, key->p.data(), key->p.len());
}

vyk_result_t ec_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret, pgp_pubkey_alg_t alg)
{
    check_rng_t   check_rng(rng);
    pubkey_holder pub;
    // The check runs only if loading succeeded, so Botan is not handed a null key. Load and check
    // failures give the same result code.
    if (!ec_load_public_key(pub.put(), key, alg) ||
        botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!secret) {
        return VYK_SUCCESS;
    }
    privkey_holder sec;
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

bool ec_sign_rs(rng_t *             rng,
                botan_privkey_t     key,
                const char *        padding,
                const uint8_t *     hash,
                size_t              hash_len,
                size_t              fsize,
                pgp_ec_signature_t *sig)
{
    // Cleared before the first possible return, so that a failure leaves no earlier signature
    // behind.
    sig->r.clear();
    sig->s.clear();
    if (fsize > MAX_CURVE_BYTELEN) {
        return false;
    }
    signer_holder signer;
    return !botan_pk_op_sign_create(signer.put(), key, padding, 0) &&
           ec_sign_rs_op(rng, signer.get(), hash, hash_len, fsize, sig);
}

bool ec_sign_rs_op(rng_t *             rng,
                   botan_pk_op_sign_t  signer,
                   const uint8_t *     hash,
                   size_t              hash_len,
                   size_t              fsize,
                   pgp_ec_signature_t *sig)
{
    sig->r.clear();
    sig->s.clear();
    if (fsize > MAX_CURVE_BYTELEN) {
        return false;
    }
    // out_len goes in as the space offered and comes back as the bytes written. With fsize 32,
    // exactly 64 are required, so the split gives r and s 32 bytes each; other lengths are
    // refused.
    uint8_t out[2 * MAX_CURVE_BYTELEN];
    size_t  out_len = 2 * fsize;
    return !botan_pk_op_sign_update(signer, hash, hash_len) &&
           !botan_pk_op_sign_finish(signer, rng_handle(rng), out, &out_len) &&
           (out_len == 2 * fsize) && split_halves(out, out_len, &sig->r, &sig->s);
}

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
    default:
        return VYK_ERROR_BAD_PARAMETERS;
    }

    privkey_holder sec;
    pubkey_holder  pub;
    if (botan_privkey_create(sec.put(), botan_alg, desc->botan_name, rng_handle(rng)) ||
        botan_privkey_export_pubkey(pub.put(), sec.get())) {
        return VYK_ERROR_KEY_GENERATION;
    }

    mp_holder px, py, x;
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
    // These are the lengths of the public X and Y, not of the scalar. They must fit the field
    // before being left-padded into the point.
    if ((xlen > fsize) || (ylen > fsize)) {
        VYK_LOG("Key generation failed");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    if (!key->p.resize(2 * fsize + 1)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    key->p.data()[0] = 0x04;
    if (!mp_to_fixed(px.get(), key->p.data() + 1, fsize) ||
        !mp_to_fixed(py.get(), key->p.data() + 1 + fsize, fsize)) {
        return VYK_ERROR_KEY_GENERATION;
    }
    // The point is already written by now, so only the return value tells the caller whether the
    // key is complete.
    if (!mp_to_mpi(x.get(), &key->x)) {
        mpi_forget(&key->x);
        return VYK_ERROR_KEY_GENERATION;
    }
    return VYK_SUCCESS;
}

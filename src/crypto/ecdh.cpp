// ECDH session-key encryption (RFC 6637) and X25519 keys.
#include <stdio.h>
#include <string.h>
#include "crypto/ecdh.h"
#include "crypto/hash.h"
#include "crypto/symmetric.h"
#include "base/logging.h"

// Wraps a session key for an ECDH or X25519 recipient and unwraps it again, and creates, loads and
// checks the keys needed for that. Both directions run the same chain: a parameter block is
// serialized from curve, KDF settings and recipient fingerprint, compute_kek turns a key agreement
// and that block into an AES key, and this key wraps or unwraps the padded session key. The sender
// agrees with a fresh ephemeral key and passes on its public point; the recipient agrees with the
// stored secret and that point, so both reach the same AES key.
#define X25519_KEY_LEN 32
// Largest raw shared secret Botan may return (an encoded P-521 point).
#define MAX_SHARED_SECRET_LEN MAX_CURVE_POINT_LEN
// "Anonymous Sender" followed by four spaces, as RFC 6637 section 8 requires.
static const uint8_t ANONYMOUS_SENDER[20] = {0x41, 0x6E, 0x6F, 0x6E, 0x79, 0x6D, 0x6F,
                                             0x75, 0x73, 0x20, 0x53, 0x65, 0x6E, 0x64,
                                             0x65, 0x72, 0x20, 0x20, 0x20, 0x20};

// A curve without a row is refused by validation, encryption and decryption, which use the lookup
// as their support test. Hash and wrap algorithm are defaults only: once copied into a key, the
// key's own fields drive the KDF and the wrap.
static const ecdh_params_t ecdh_params[] = {
  {PGP_CURVE_NIST_P_256, PGP_HASH_SHA256, PGP_SA_AES_128},
  {PGP_CURVE_NIST_P_384, PGP_HASH_SHA384, PGP_SA_AES_192},
  {PGP_CURVE_NIST_P_521, PGP_HASH_SHA512, PGP_SA_AES_256},
  {PGP_CURVE_BP256, PGP_HASH_SHA256, PGP_SA_AES_128},
  {PGP_CURVE_BP384, PGP_HASH_SHA384, PGP_SA_AES_192},
  {PGP_CURVE_BP512, PGP_HASH_SHA512, PGP_SA_AES_256},
  {PGP_CURVE_25519, PGP_HASH_SHA256, PGP_SA_AES_128},
  {PGP_CURVE_P256K1, PGP_HASH_SHA256, PGP_SA_AES_128},
};

static const ecdh_params_t *ecdh_params_of(pgp_curve_t curve)
{
    // Iterating by reference matters: the returned pointer leads into the static table and stays
    // valid, where the address of a loop copy would dangle.
    for (const ecdh_params_t &row : ecdh_params) {
        if (row.curve == curve) {
            return &row;
        }
    }
    return nullptr;
}

static bool is_aes_wrap(pgp_symm_alg_t alg)
{
    return (alg == PGP_SA_AES_128) || (alg == PGP_SA_AES_192) || (alg == PGP_SA_AES_256);
}

bool ecdh_set_params(pgp_ec_key_t *key, pgp_curve_t curve)
{
    // The row is looked up before anything is written, so an unsupported curve leaves the key
    // unchanged. key->curve is not set here.
    const ecdh_params_t *row = ecdh_params_of(curve);
    if (!row) {
        return false;
    }
    key->kdf_hash_alg = row->hash;
    key->key_wrap_alg = row->wrap_alg;
    return true;
}

/* X25519 keys: the secret is stored big-endian, Botan wants it little-endian */

static bool x25519_load_public_key(botan_pubkey_t *pubkey, const pgp_ec_key_t *key)
{
    *pubkey = nullptr;
    // The length is tested first, so the prefix byte is read only from a 33-byte value. 0x40 marks
    // a native point in OpenPGP; Botan gets the 32 bytes after it.
    if ((key->p.len() != 1 + X25519_KEY_LEN) || (key->p.data()[0] != 0x40)) {
        VYK_LOG("Failed to load public key");
        return false;
    }
    if (botan_pubkey_load_x25519(pubkey, key->p.data() + 1)) {
        *pubkey = nullptr;
        VYK_LOG("failed to load ecdh public key");
        return false;
    }
    return true;
}

static bool x25519_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key)
{
    *seckey = nullptr;
    // Exactly 32 bytes are required because the reversal below reads fixed positions; a shorter
    // scalar is refused, not padded.
    if (key->x.len() != X25519_KEY_LEN) {
        VYK_LOG("wrong x25519 key");
        return false;
    }
    secure_buf<X25519_KEY_LEN> native;
    for (size_t i = 0; i < X25519_KEY_LEN; i++) {
        // The last stored byte becomes the first native one: x[31] goes to native[0] and x[0] to
        // native[31].
        native.data[i] = key->x.data()[X25519_KEY_LEN - 1 - i];
    }
    if (botan_privkey_load_x25519(seckey, native.data)) {
        *seckey = nullptr;
        return false;
    }
    return true;
}

static bool ecdh_load_secret_key(botan_privkey_t *seckey, const pgp_ec_key_t *key)
{
    if (key->curve == PGP_CURVE_25519) {
        return x25519_load_secret_key(seckey, key);
    }
    return ec_load_secret_key(seckey, key, PGP_PKA_ECDH);
}

vyk_result_t x25519_generate(rng_t *rng, pgp_ec_key_t *key)
{
    privkey_holder             sec;
    pubkey_holder              pub;
    secure_buf<X25519_KEY_LEN> native;
    uint8_t                    point[X25519_KEY_LEN];
    // Botan calls return 0 on success, so the chain stops at the first failure and the key has not
    // been touched yet.
    if (botan_privkey_create(sec.put(), "Curve25519", "", rng_handle(rng)) ||
        botan_privkey_export_pubkey(pub.put(), sec.get()) ||
        botan_privkey_x25519_get_privkey(sec.get(), native.data) ||
        botan_pubkey_x25519_get_pubkey(pub.get(), point)) {
        return VYK_ERROR_KEY_GENERATION;
    }
    // Stored clamped, as X25519 uses it anyway: the top byte then has bit 6 set, so the stored
    // big-endian scalar keeps its 32 bytes when written as an MPI and read back.
    native.data[0] &= 248;
    // Clears bit 7 and then sets bit 6 of the most significant byte: 0xFF becomes 0x7F and 0x00
    // becomes 0x40. The public key was read before this, but still matches, because X25519 applies
    // the same clamping to the scalar itself.
    native.data[X25519_KEY_LEN - 1] &= 127;
    native.data[X25519_KEY_LEN - 1] |= 64;
    // Only x and p are filled in; curve, KDF hash and wrap algorithm stay as the caller left them.
    if (!key->x.resize(X25519_KEY_LEN) || !key->p.resize(1 + X25519_KEY_LEN)) {
        mpi_forget(&key->x);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < X25519_KEY_LEN; i++) {
        key->x.data()[i] = native.data[X25519_KEY_LEN - 1 - i];
    }
    key->p.data()[0] = 0x40;
    memcpy(key->p.data() + 1, point, X25519_KEY_LEN);
    return VYK_SUCCESS;
}

static vyk_result_t x25519_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    check_rng_t   check_rng(rng);
    pubkey_holder pub;
    // The public half is checked even when a secret check is requested, and its length check is
    // what allows the 32-byte comparison with key->p further down.
    if (!x25519_load_public_key(pub.put(), key) ||
        botan_pubkey_check_key(pub.get(), check_rng.handle(), 0)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!secret) {
        return VYK_SUCCESS;
    }
    privkey_holder sec;
    pubkey_holder  derived;
    uint8_t        point[X25519_KEY_LEN];
    if (!x25519_load_secret_key(sec.put(), key) ||
        botan_privkey_check_key(sec.get(), check_rng.handle(), 0) ||
        botan_privkey_export_pubkey(derived.put(), sec.get()) ||
        botan_pubkey_x25519_get_pubkey(derived.get(), point)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Botan derives the public key from the secret, so its check alone cannot see a mismatch.
    if (memcmp(point, key->p.data() + 1, X25519_KEY_LEN)) {
        VYK_LOG("secret key does not match public key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

vyk_result_t ecdh_validate_key(rng_t *rng, const pgp_ec_key_t *key, bool secret)
{
    // Runs before the dispatch, so a curve that ec_validate_key might know but ECDH does not
    // support gives NOT_SUPPORTED instead of a key error.
    if (!ecdh_params_of(key->curve)) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    if (key->curve == PGP_CURVE_25519) {
        return x25519_validate_key(rng, key, secret);
    }
    return ec_validate_key(rng, key, secret, PGP_PKA_ECDH);
}

/* KDF */

size_t kdf_other_info_serialize(uint8_t                  buf[ECDH_OTHER_INFO_MAX],
                                const ec_curve_desc_t *  curve,
                                const pgp_fingerprint_t *fingerprint,
                                pgp_hash_alg_t           kdf_hash,
                                pgp_symm_alg_t           wrap_alg)
{
    // Longer fingerprints are accepted, but only their first 20 bytes enter the block; a shorter
    // one would make the copy below read past its valid part.
    if (!fingerprint || (fingerprint->length < 20)) {
        VYK_LOG("Implementation error: unexpected fingerprint length");
        return 0;
    }
    // The upper bound keeps the writes below inside buf, whose size is the longest OID plus 46.
    if (!curve || !curve->OIDhex_len || (curve->OIDhex_len > MAX_CURVE_OID_HEX_LEN)) {
        return 0;
    }
    // Layout: 1 length byte, the OID, 1 algorithm byte, 4 bytes of KDF parameters, 20 bytes of
    // sender text and 20 of fingerprint. An 8-byte OID thus gives 54 bytes. Sender and recipient
    // must build identical bytes, or their AES keys differ.
    uint8_t *pos = buf;
    *pos++ = (uint8_t) curve->OIDhex_len;
    memcpy(pos, curve->OIDhex, curve->OIDhex_len);
    pos += curve->OIDhex_len;
    *pos++ = PGP_PKA_ECDH;
    *pos++ = 0x03; // length of the KDF parameters that follow
    *pos++ = 0x01; // reserved
    *pos++ = (uint8_t) kdf_hash;
    *pos++ = (uint8_t) wrap_alg;
    memcpy(pos, ANONYMOUS_SENDER, sizeof(ANONYMOUS_SENDER));
    pos += sizeof(ANONYMOUS_SENDER);
    memcpy(pos, fingerprint->fingerprint, 20);
    pos += 20;
    return (size_t)(pos - buf);
}

// Parameter block of a key, checked to have the length RFC 6637 gives it.
static size_t ecdh_other_info(uint8_t                  buf[ECDH_OTHER_INFO_MAX],
                              const ec_curve_desc_t *  curve,
                              const pgp_ec_key_t *     key,
                              const pgp_fingerprint_t *fingerprint)
{
    size_t len =
      kdf_other_info_serialize(buf, curve, fingerprint, key->kdf_hash_alg, key->key_wrap_alg);
    // Testing len first also covers a null curve: the serializer returns 0 for it, so curve is not
    // dereferenced here.
    if (!len || (len != curve->OIDhex_len + 46)) {
        VYK_LOG("Serialization of other info failed");
        return 0;
    }
    return len;
}

// Key-encryption key: raw ECDH (or X25519) agreement of own_key with peer_point, then the
// SP 800-56A single-step KDF with hash kdf_hash and the parameter block as its label.
static bool compute_kek(uint8_t *        kek,
                        size_t           kek_len,
                        const uint8_t *  other_info,
                        size_t           other_info_len,
                        pgp_curve_t      curve,
                        const pgp_mpi_t *peer_point,
                        botan_privkey_t  own_key,
                        pgp_hash_alg_t   kdf_hash)
{
    const uint8_t *point = peer_point->data();
    size_t         point_len = peer_point->len();
    // Botan takes the bare 32-byte X25519 value, so the 0x40 prefix is stripped after checking it.
    // Points of the other curves are passed on whole.
    if (curve == PGP_CURVE_25519) {
        if ((point_len != 1 + X25519_KEY_LEN) || (point[0] != 0x40)) {
            return false;
        }
        point++;
        point_len--;
    }
    const char *hash_name = pgp_hash_name_botan(kdf_hash);
    char        kdf_name[32];
    // snprintf returns the length it needed, so a result of 32 or more means a truncated name,
    // which must not reach Botan. SHA-256 gives "SP800-56A(SHA-256)", 18 characters. CRC24 is
    // excluded because it is a checksum, not a cryptographic hash.
    if (!hash_name || (kdf_hash == PGP_HASH_CRC24) ||
        (snprintf(kdf_name, sizeof(kdf_name), "SP800-56A(%s)", hash_name) >= (int) sizeof(kdf_name))) {
        return false;
    }
    if (!kek_len) {
        return false;
    }

    ka_holder                         ka;
    secure_buf<MAX_SHARED_SECRET_LEN> secret;
    // Carries the capacity into the agreement and the real length out; the zero test and the KDF
    // must use the returned length, not the buffer size.
    size_t                            secret_len = secret.size();
    if (botan_pk_op_key_agreement_create(ka.put(), own_key, "Raw", 0) ||
        botan_pk_op_key_agreement(
          ka.get(), secret.data, &secret_len, point, point_len, NULL, 0)) {
        return false;
    }
    // a point of small order gives the secret 0 whatever the other key: the key-encryption key
    // would then be known to anyone
    uint8_t any = 0;
    // Collects the bits of all returned bytes without an early exit, so the loop's length does not
    // depend on where a nonzero byte sits.
    for (size_t i = 0; i < secret_len; i++) {
        any |= secret.data[i];
    }
    if (!any) {
        VYK_LOG("ECDH shared secret is zero");
        return false;
    }
    // The negation turns Botan's 0 for success into true. The salt is empty; the parameter block
    // goes in as the label and binds the result to curve, algorithms and recipient.
    return !botan_kdf(kdf_name,
                      kek,
                      kek_len,
                      secret.data,
                      secret_len,
                      NULL,
                      0,
                      other_info,
                      other_info_len);
}

/* Session-key encryption */

vyk_result_t ecdh_encrypt_pkcs5(rng_t *                  rng,
                                pgp_ecdh_encrypted_t *   out,
                                const uint8_t *          in,
                                size_t                   in_len,
                                const pgp_ec_key_t *     key,
                                const pgp_fingerprint_t *fingerprint)
{
    if (!rng || !out || !in || !key || !fingerprint || (in_len > ECDH_UNWRAPPED_KEY_SIZE)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // Outputs are reset before the first step that can fail on curve, key or Botan, so those early
    // returns leave no result of a previous call behind.
    out->p.clear();
    out->mlen = 0;
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!ecdh_params_of(key->curve) || !curve) {
        VYK_LOG("unsupported curve");
        return VYK_ERROR_NOT_SUPPORTED;
    }
    // PKCS#5 padding always adds 1 to 8 bytes; the wrap adds 8 more.
    const size_t padded_len = (in_len / 8) * 8 + 8;
    // With in_len 39, padded_len is 40 and the wrapped size 48, which fits. With 40, which passes
    // the first check, it is 48 and 56, so the call is refused here.
    if (padded_len + 8 > ECDH_WRAPPED_KEY_SIZE) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // RFC 3394 wrapping is AES only; another algorithm in the key would mislabel the result.
    if (!is_aes_wrap(key->key_wrap_alg)) {
        VYK_LOG("non-aes wrap algorithm");
        return VYK_ERROR_NOT_SUPPORTED;
    }

    uint8_t other_info[ECDH_OTHER_INFO_MAX];
    size_t  other_info_len = ecdh_other_info(other_info, curve, key, fingerprint);
    if (!other_info_len) {
        return VYK_ERROR_GENERIC;
    }

    // A new key pair is made for each call and its private half is held only by this local holder;
    // the recipient needs just the public point exported at the end.
    privkey_holder eph;
    if (key->curve == PGP_CURVE_25519) {
        if (botan_privkey_create(eph.put(), "Curve25519", "", rng_handle(rng))) {
            return VYK_ERROR_GENERIC;
        }
    } else if (botan_privkey_create(eph.put(), "ECDH", curve->botan_name, rng_handle(rng))) {
        return VYK_ERROR_GENERIC;
    }

    // 32 bytes suffice because is_aes_wrap has limited the algorithm to AES, whose longest key is
    // 32 bytes. That check must stay ahead of this point.
    secure_buf<32> kek;
    const size_t   kek_len = pgp_key_size(key->key_wrap_alg);
    if (!compute_kek(kek.data,
                     kek_len,
                     other_info,
                     other_info_len,
                     key->curve,
                     &key->p,
                     eph.get(),
                     key->kdf_hash_alg)) {
        VYK_LOG("KEK computation failed");
        return VYK_ERROR_GENERIC;
    }

    secure_buf<ECDH_UNWRAPPED_KEY_SIZE> padded;
    // Lies between 1 and 8: 35 input bytes are padded to 40 with five bytes of value 5, and 32
    // bytes to 40 with eight of value 8. A full extra block on aligned input keeps the padding
    // unambiguous.
    const uint8_t                       pad = (uint8_t)(padded_len - in_len);
    memcpy(padded.data, in, in_len);
    memset(padded.data + in_len, pad, pad);

    // Set to the capacity of m for Botan, which replaces it with the wrapped length; the failure
    // paths from here on put it back to 0.
    out->mlen = sizeof(out->m);
    if (botan_key_wrap3394(padded.data, padded_len, kek.data, kek_len, out->m, &out->mlen)) {
        out->mlen = 0;
        return VYK_ERROR_GENERIC;
    }

    // Sized for the longest point plus the X25519 prefix, since the exported length is known only
    // afterwards; the later resize trims it.
    if (!out->p.resize(MAX_CURVE_POINT_LEN + 1)) {
        out->mlen = 0;
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    uint8_t *point = out->p.data();
    size_t   point_len = MAX_CURVE_POINT_LEN;
    if (key->curve == PGP_CURVE_25519) {
        *point++ = 0x40;
        point_len = X25519_KEY_LEN;
    }
    // For X25519, point already stands behind the prefix, so point_len counts 32 bytes and the
    // final resize adds 1 to give 33.
    if (botan_pk_op_key_agreement_export_public(eph.get(), point, &point_len)) {
        out->mlen = 0;
        out->p.clear();
        return VYK_ERROR_GENERIC;
    }
    if (!out->p.resize(point_len + (key->curve == PGP_CURVE_25519 ? 1 : 0))) {
        out->mlen = 0;
        out->p.clear();
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}

// PKCS#5 unpadding without branches on the data: the last byte v must be 1..len and each of
// the last v bytes must equal v.
static bool unpad_pkcs5(const uint8_t *buf, size_t len, size_t *out_len)
{
    // Limits len to 40. As v is at most 255, the differences below stay far from 2^31, so a set
    // top bit reliably means a negative result.
    if (!len || (len > ECDH_UNWRAPPED_KEY_SIZE)) {
        return false;
    }
    const uint32_t v = buf[len - 1];
    // v = 0 wraps to 0xFFFFFFFF in the first term and sets bad; with len 40, v = 41 does so in the
    // second. For v = 5 both terms are 0.
    uint32_t       bad = ((v - 1) >> 31) | (((uint32_t) len - v) >> 31);
    for (size_t i = 0; i < len; i++) {
        // Gives 1 when byte i lies in the last v bytes. With len 40 and v 5, i = 35 computes 5 - 5
        // = 0 and yields 1, while i = 34 computes 5 - 6, wraps and yields 0. Mismatches count only
        // inside the padding.
        uint32_t in_pad = ((v - (uint32_t)(len - i)) >> 31) ^ 1;
        bad |= in_pad & (uint32_t)((buf[i] ^ v) != 0);
    }
    *out_len = len - (bad ? 0 : v);
    return !bad;
}

vyk_result_t ecdh_decrypt_pkcs5(uint8_t *                   out,
                                size_t *                    out_len,
                                const pgp_ecdh_encrypted_t *in,
                                const pgp_ec_key_t *        key,
                                const pgp_fingerprint_t *   fingerprint)
{
    // An empty x means a public-only key, which cannot decrypt.
    if (!out || !out_len || !in || !key || !fingerprint || !key->x.len()) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const ec_curve_desc_t *curve = get_curve_desc(key->curve);
    if (!ecdh_params_of(key->curve) || !curve) {
        VYK_LOG("unknown curve");
        return VYK_ERROR_NOT_SUPPORTED;
    }
    if (!is_aes_wrap(key->key_wrap_alg)) {
        VYK_LOG("non-aes wrap algorithm");
        return VYK_ERROR_NOT_SUPPORTED;
    }

    uint8_t other_info[ECDH_OTHER_INFO_MAX];
    // Built from the recipient's own key fields and fingerprint; if the KDF hash or wrap algorithm
    // differs from what the sender used, the AES key differs too and the unwrap fails.
    size_t  other_info_len = ecdh_other_info(other_info, curve, key, fingerprint);
    if (!other_info_len) {
        return VYK_ERROR_GENERIC;
    }

    privkey_holder sec;
    if (!ecdh_load_secret_key(sec.put(), key)) {
        VYK_LOG("failed to load ecdh secret key");
        return VYK_ERROR_GENERIC;
    }

    secure_buf<32> kek;
    const size_t   kek_len = pgp_key_size(key->key_wrap_alg);
    // Mirrors the sender's call with the roles swapped: the ephemeral point from the message is
    // the peer and the stored secret is the own key.
    if (!compute_kek(kek.data,
                     kek_len,
                     other_info,
                     other_info_len,
                     key->curve,
                     &in->p,
                     sec.get(),
                     key->kdf_hash_alg)) {
        return VYK_ERROR_GENERIC;
    }

    // mlen is a separate field that the array size does not enforce, so it is bounded before Botan
    // reads that many bytes from m.
    if (in->mlen > sizeof(in->m)) {
        VYK_LOG("wrong wrapped key length");
        return VYK_ERROR_GENERIC;
    }
    secure_buf<ECDH_UNWRAPPED_KEY_SIZE> plain;
    size_t                              plain_len = plain.size();
    // RFC 3394 carries an integrity value, so a wrong AES key or altered wrapped bytes fail here,
    // before the padding is looked at.
    if (botan_key_unwrap3394(in->m, in->mlen, kek.data, kek_len, plain.data, &plain_len)) {
        return VYK_ERROR_GENERIC;
    }
    size_t key_len = 0;
    if (!unpad_pkcs5(plain.data, plain_len, &key_len)) {
        return VYK_ERROR_GENERIC;
    }
    // Compared after unpadding, so out needs room only for the real key: 35 bytes are enough for a
    // 40-byte padded block. On a short buffer neither out nor *out_len is changed.
    if (key_len > *out_len) {
        return VYK_ERROR_SHORT_BUFFER;
    }
    memcpy(out, plain.data, key_len);
    *out_len = key_len;
    return VYK_SUCCESS;
}

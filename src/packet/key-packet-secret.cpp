// The password protection of the secret part of secret keys: the secret integers in and out of
// their wire form with their check value, decryption and encryption under a password.
#include <stdlib.h>
#include <string.h>
#include <new>
#include <utility>
#include "packet/key-packet.h"
#include "packet/key-packet-private.h"
#include "packet/framing.h"
#include "crypto/hash.h"
#include "crypto/key-material.h"
#include "base/utils.h"
#include "base/logging.h"

// SHA-1 check value of usage 254 and the 16-bit sum of the other usages
#define PGP_SHA1_CHECK_SIZE 20
#define PGP_SUM16_CHECK_SIZE 2

namespace {

// Heap bytes that are wiped before they are released.
class secure_bytes {
  public:
    secure_bytes() = default;
    ~secure_bytes() { reset(); }
    secure_bytes(const secure_bytes &) = delete;
    secure_bytes &operator=(const secure_bytes &) = delete;

    // Zero-filled buffer of len bytes (at least one byte is allocated).
    bool
    alloc(size_t len)
    {
        reset();
        data_ = (uint8_t *) calloc(1, len ? len : 1);
        if (!data_) {
            return false;
        }
        len_ = len;
        return true;
    }
    uint8_t *
    data() const
    {
        return data_;
    }
    size_t
    size() const
    {
        return len_;
    }
    void
    reset()
    {
        if (data_) {
            pgp_forget(data_, len_);
            free(data_);
        }
        data_ = NULL;
        len_ = 0;
    }

  private:
    uint8_t *data_ = NULL;
    size_t   len_ = 0;
};

// Key material that is wiped on scope exit (its integers wipe themselves).
struct wiped_material {
    pgp_key_material_t mat = {};
    wiped_material() = default;
    wiped_material(const wiped_material &) = delete;
    wiped_material &operator=(const wiped_material &) = delete;
};

// Bytes of an MPI in its wire form (bit count and minimal magnitude).
size_t
mpi_wire_len(const pgp_mpi_t *val)
{
    size_t idx = 0;
    while ((idx < val->len()) && !val->data()[idx]) {
        idx++;
    }
    return 2 + (val->len() - idx);
}

uint16_t
sum16(const uint8_t *buf, size_t len)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < len; i++) {
        sum = (uint16_t)(sum + buf[i]);
    }
    return sum;
}

bool
draw_random(rng_t *rng, uint8_t *data, size_t len)
{
    return rng ? rng_get_data(rng, data, len) : rng_generate(data, len);
}

// Checks the check value of plain secret data and reads the secret integers into mat, which
// keeps its public part. mat is left with wiped secret fields on failure. For decrypted data
// every failure after decryption gives VYK_ERROR_DECRYPT_FAILED and the same log line, so that
// a wrong password, damaged data and data that passes the check value by chance look alike.
vyk_result_t
parse_secret_mpis_into(pgp_key_material_t *mat,
                       pgp_s2k_usage_t     usage,
                       const uint8_t *     mpis,
                       size_t              len)
{
    const bool decrypted = usage != PGP_S2KU_NONE;
    size_t     checklen = 0;
    switch (usage) {
    case PGP_S2KU_NONE:
    case PGP_S2KU_ENCRYPTED:
        checklen = PGP_SUM16_CHECK_SIZE;
        break;
    case PGP_S2KU_ENCRYPTED_AND_HASHED:
        checklen = PGP_SHA1_CHECK_SIZE;
        break;
    default:
        VYK_LOG("unknown s2k usage: %d", (int) usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_mpi_t *list[4];
    size_t     count = secret_mpis(mat, list);
    if (!count) {
        VYK_LOG("uknown pk alg : %d", (int) mat->alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (len < checklen) {
        VYK_LOG("secret key data too short");
        return VYK_ERROR_BAD_FORMAT;
    }
    const size_t datalen = len - checklen;

    secure_buf<PGP_MAX_HASH_SIZE> expected;
    if (checklen == PGP_SUM16_CHECK_SIZE) {
        uint16_t sum = sum16(mpis, datalen);
        expected.data[0] = (uint8_t)(sum >> 8);
        expected.data[1] = (uint8_t) sum;
    } else {
        pgp_hash_holder hash;
        if (!pgp_hash_create(&hash.h, PGP_HASH_SHA1)) {
            return VYK_ERROR_BAD_STATE;
        }
        pgp_hash_add(&hash.h, mpis, datalen);
        if (pgp_hash_finish(&hash.h, expected.data) != PGP_SHA1_CHECK_SIZE) {
            return VYK_ERROR_BAD_STATE;
        }
    }
    const bool check_ok = vyk_ct_equal(expected.data, mpis + datalen, checklen);

    pgp_packet_body_t body;
    packet_body_part_from_mem(&body, mpis, datalen);
    bool parsed = check_ok;
    for (size_t i = 0; parsed && (i < count); i++) {
        parsed = get_packet_body_mpi(&body, list[i]);
    }
    parsed = parsed && (body.pos == body.len);
    if (parsed) {
        mat->secret = true;
        return VYK_SUCCESS;
    }
    wipe_secret_mpis(mat);
    if (decrypted) {
        VYK_LOG("wrong password or damaged secret key");
        return VYK_ERROR_DECRYPT_FAILED;
    }
    // Plain data depends on no password: say what is wrong with it.
    if (!check_ok) {
        VYK_LOG("wrong key checksum");
        return VYK_ERROR_DECRYPT_FAILED;
    }
    VYK_LOG("failed to parse secret data");
    return VYK_ERROR_BAD_FORMAT;
}

// Reads the secret integers of plain secret data into key->material and checks them against
// the public numbers before anything uses them: a tampered stored key (a swapped DSA group,
// say) could otherwise make signatures that leak the secret. The material is changed only on
// success.
vyk_result_t
parse_secret_key_mpis(pgp_key_pkt_t *key, const uint8_t *mpis, size_t len)
{
    if (!mpis) {
        return VYK_ERROR_NULL_POINTER;
    }
    const pgp_s2k_usage_t usage = key->sec_protection.s2k.usage;
    wiped_material        tmp;
    tmp.mat = key->material; // a deep copy: the key changes only on success
    vyk_result_t ret = parse_secret_mpis_into(&tmp.mat, usage, mpis, len);
    if (ret) {
        return ret;
    }
    ret = validate_pgp_key_material(&tmp.mat, NULL);
    if (ret == VYK_ERROR_OUT_OF_MEMORY) {
        return ret;
    }
    if (ret) {
        if (usage != PGP_S2KU_NONE) {
            VYK_LOG("wrong password or damaged secret key");
            return VYK_ERROR_DECRYPT_FAILED;
        }
        VYK_LOG("secret key does not match its public key");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->material = std::move(tmp.mat);
    return VYK_SUCCESS;
}

// Plain secret integers and their check value into a fresh body.
bool
write_secret_key_mpis(pgp_packet_body_t *body, pgp_key_pkt_t *key)
{
    pgp_mpi_t *list[4];
    size_t     count = secret_mpis(&key->material, list);
    if (!count) {
        VYK_LOG("uknown pk alg : %d", (int) key->material.alg);
        return false;
    }
    size_t total = PGP_SHA1_CHECK_SIZE;
    for (size_t i = 0; i < count; i++) {
        total += mpi_wire_len(list[i]);
    }
    if (!init_sized_body(body, PGP_PKT_RESERVED, total)) {
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        if (!add_packet_body_mpi(body, list[i])) {
            return false;
        }
    }
    if (key->sec_protection.s2k.usage == PGP_S2KU_ENCRYPTED_AND_HASHED) {
        pgp_hash_t hash = {};
        if (!pgp_hash_create(&hash, PGP_HASH_SHA1)) {
            VYK_LOG("failed to create sha1 hash");
            return false;
        }
        secure_buf<PGP_MAX_HASH_SIZE> digest;
        pgp_hash_add(&hash, body->data, body->len);
        if (pgp_hash_finish(&hash, digest.data) != PGP_SHA1_CHECK_SIZE) {
            VYK_LOG("failed to finish hash");
            return false;
        }
        return add_packet_body(body, digest.data, PGP_SHA1_CHECK_SIZE);
    }
    return add_packet_body_uint16(body, sum16(body->data, body->len));
}

// Older protection of version 2 and 3 RSA keys: bit counts and check value in clear, each
// integer encrypted on its own with the CFB state resynchronised after it.
vyk_result_t
decrypt_secret_key_v3(pgp_crypt_t *crypt, uint8_t *dec, const uint8_t *enc, size_t len)
{
    size_t bs = crypt->blocksize;
    if (!bs) {
        VYK_LOG("wrong crypto");
        return VYK_ERROR_BAD_STATE;
    }
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        if (len - pos < 2) {
            VYK_LOG("bad v3 secret key data");
            return VYK_ERROR_BAD_FORMAT;
        }
        memcpy(dec + pos, enc + pos, 2);
        size_t mlen = ((size_t) read_uint16(enc + pos) + 7) / 8;
        pos += 2;
        if (len - pos < mlen) {
            VYK_LOG("bad v3 secret key data");
            return VYK_ERROR_BAD_FORMAT;
        }
        vyk_result_t ret = pgp_cipher_cfb_decrypt(crypt, dec + pos, enc + pos, mlen);
        if (ret) {
            return ret;
        }
        if (mlen < bs) {
            VYK_LOG("bad rsa v3 mpi len");
            return VYK_ERROR_BAD_FORMAT;
        }
        pgp_cipher_cfb_resync(crypt, enc + pos + mlen - bs);
        pos += mlen;
    }
    if (len - pos != 2) {
        return VYK_ERROR_BAD_FORMAT;
    }
    memcpy(dec + pos, enc + pos, 2);
    return VYK_SUCCESS;
}

// Check value size of a usage; 0 for usages without a layout.
size_t
check_value_size(pgp_s2k_usage_t usage)
{
    switch (usage) {
    case PGP_S2KU_NONE:
    case PGP_S2KU_ENCRYPTED:
        return PGP_SUM16_CHECK_SIZE;
    case PGP_S2KU_ENCRYPTED_AND_HASHED:
        return PGP_SHA1_CHECK_SIZE;
    default:
        return 0;
    }
}

} // namespace

vyk_result_t
decrypt_secret_key(pgp_key_pkt_t *key, const char *password)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!is_secret_key_pkt(key->tag)) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (key_pkt_is_stub(key)) {
        VYK_LOG("the secret key is a stub without secret material");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    const pgp_key_protection_t *prot = &key->sec_protection;
    // secret data too short for its check value is malformed whatever the password
    size_t check = check_value_size(prot->s2k.usage);
    if (check && (key->sec_len < check)) {
        VYK_LOG("secret key data too short");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (prot->s2k.usage == PGP_S2KU_NONE) {
        return parse_secret_key_mpis(key, key->sec_data, key->sec_len);
    }
    if (!password) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (prot->cipher_mode != PGP_CIPHER_MODE_CFB) {
        VYK_LOG("unsupported secret key encryption mode");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    secure_buf<PGP_MAX_KEY_SIZE> keybuf;
    size_t                       keysize = pgp_key_size(prot->symm_alg);
    if (!keysize || (keysize > sizeof(keybuf.data)) ||
        !pgp_s2k_derive_key(&prot->s2k, password, keybuf.data, keysize)) {
        VYK_LOG("failed to derive key");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    secure_bytes dec;
    if (!dec.alloc(key->sec_len)) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_cfb_holder cfb;
    vyk_result_t   ret = pgp_cipher_cfb_start(&cfb.crypt, prot->symm_alg, keybuf.data, prot->iv);
    if (ret) {
        VYK_LOG("failed to start cfb decryption");
        return ret;
    }

    switch (key->version) {
    case PGP_V4:
        ret = pgp_cipher_cfb_decrypt(&cfb.crypt, dec.data(), key->sec_data, key->sec_len);
        break;
    case PGP_V2:
    case PGP_V3:
        if (!is_rsa_key_alg(key->alg)) {
            VYK_LOG("non-RSA v3 key");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        ret = decrypt_secret_key_v3(&cfb.crypt, dec.data(), key->sec_data, key->sec_len);
        break;
    default:
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_cipher_cfb_finish(&cfb.crypt);
    if (ret) {
        return ret;
    }
    return parse_secret_key_mpis(key, dec.data(), dec.size());
}

vyk_result_t
encrypt_secret_key(pgp_key_pkt_t *key, const char *password, rng_t *rng)
{
    if (!key) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!is_secret_key_pkt(key->tag) || !key->material.secret) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_protection_t *prot = &key->sec_protection;
    if (!check_value_size(prot->s2k.usage)) {
        // a usage without a layout could be neither written nor decrypted again
        VYK_LOG("unknown s2k usage: %d", (int) prot->s2k.usage);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if ((prot->s2k.usage != PGP_S2KU_NONE) && (prot->cipher_mode != PGP_CIPHER_MODE_CFB)) {
        VYK_LOG("unsupported secret key encryption mode");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    packet_body_holder body;
    if (!write_secret_key_mpis(&body.body, key)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }

    if (prot->s2k.usage == PGP_S2KU_NONE) {
        secure_free(key->sec_data, key->sec_len);
        key->sec_len = body.body.len;
        key->sec_data = body.release();
        return VYK_SUCCESS;
    }

    size_t keysize = pgp_key_size(prot->symm_alg);
    size_t bs = pgp_block_size(prot->symm_alg);
    if (!keysize || !bs || (keysize > PGP_MAX_KEY_SIZE) || (bs > sizeof(prot->iv))) {
        VYK_LOG("wrong symm alg");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (key->version < PGP_V4) {
        VYK_LOG("encryption of v3 keys is not supported");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The fresh IV and salt go into copies: the packet changes only once everything worked, so
    // a refused call leaves the old ciphertext under its own IV and salt.
    uint8_t   iv[PGP_MAX_BLOCK_SIZE] = {};
    pgp_s2k_t s2k = prot->s2k;
    if (!draw_random(rng, iv, bs)) {
        return VYK_ERROR_RNG;
    }
    if ((s2k.specifier != PGP_S2KS_SIMPLE) && !draw_random(rng, s2k.salt, PGP_SALT_SIZE)) {
        return VYK_ERROR_RNG;
    }

    secure_buf<PGP_MAX_KEY_SIZE> keybuf;
    if (!pgp_s2k_derive_key(&s2k, password, keybuf.data, keysize)) {
        VYK_LOG("failed to derive key");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    pgp_cfb_holder cfb;
    vyk_result_t   ret = pgp_cipher_cfb_start(&cfb.crypt, prot->symm_alg, keybuf.data, iv);
    if (ret) {
        VYK_LOG("failed to start cfb encryption");
        return ret;
    }
    ret = pgp_cipher_cfb_encrypt(&cfb.crypt, body.body.data, body.body.data, body.body.len);
    pgp_cipher_cfb_finish(&cfb.crypt);
    if (ret) {
        return ret;
    }

    memcpy(prot->iv, iv, bs);
    prot->s2k = s2k;
    secure_free(key->sec_data, key->sec_len);
    key->sec_len = body.body.len;
    key->sec_data = body.release();
    forget_secret_key_fields(&key->material);
    return VYK_SUCCESS;
}

void
forget_secret_key_fields(pgp_key_material_t *key)
{
    if (!key || !key->secret) {
        return;
    }
    wipe_secret_mpis(key);
}

// GnuPG agent secret-key files: key expressions to key packets and back, the agent's password
// protections, and the store glue that makes one key object per file.
#include <string.h>
#include <time.h>
#include <botan/ffi.h>
#include "keystore/key-store-g10.h"
#include "keystore/key-store.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/pgp-key.h"
#include "packet/fingerprint.h"
#include "crypto/hash.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "crypto/rng.h"
#include "crypto/ecdh.h"

namespace {

const char *const G10_NATIVE = "openpgp-native";

// Protection modes of the agent; the first is the one written.
struct format_info {
    pgp_symm_alg_t    cipher;
    pgp_cipher_mode_t cipher_mode;
    pgp_hash_alg_t    hash_alg;
    const char *      botan_cipher_name;
    size_t            cipher_block_size;
    const char *      g10_type;
    size_t            iv_size;
};

const format_info formats[] = {
  {PGP_SA_AES_128, PGP_CIPHER_MODE_CBC, PGP_HASH_SHA1, "AES-128/CBC/NoPadding", 16, "openpgp-s2k3-sha1-aes-cbc", 16},
  {PGP_SA_AES_256, PGP_CIPHER_MODE_CBC, PGP_HASH_SHA1, "AES-256/CBC/NoPadding", 16, "openpgp-s2k3-sha1-aes256-cbc", 16},
  {PGP_SA_AES_128, PGP_CIPHER_MODE_OCB, PGP_HASH_SHA1, "AES-128/OCB", 16, "openpgp-s2k3-ocb-aes", 12},
};

#define G10_OCB_TAG_SIZE 16
#define G10_PROTECTED_AT_SIZE 15

const pgp_map_t g10_alg_aliases[] = {
  {PGP_PKA_RSA, "rsa"},
  {PGP_PKA_RSA, "openpgp-rsa"},
  {PGP_PKA_RSA, "oid.1.2.840.113549.1.1.1"},
  {PGP_PKA_ELGAMAL, "elg"},
  {PGP_PKA_ELGAMAL, "elgamal"},
  {PGP_PKA_ELGAMAL, "openpgp-elg"},
  {PGP_PKA_ELGAMAL, "openpgp-elg-sig"},
  {PGP_PKA_DSA, "dsa"},
  {PGP_PKA_DSA, "openpgp-dsa"},
  {PGP_PKA_ECDSA, "ecc"},
  {PGP_PKA_ECDSA, "ecdsa"},
  {PGP_PKA_ECDH, "ecdh"},
  {PGP_PKA_EDDSA, "eddsa"},
  {0, NULL},
};

// Algorithm names of the openpgp-native wrapping (gpg's OpenPGP algorithm names).
const pgp_map_t native_alg_names[] = {
  {PGP_PKA_RSA, "RSA"},
  {PGP_PKA_RSA_ENCRYPT_ONLY, "RSA-E"},
  {PGP_PKA_RSA_SIGN_ONLY, "RSA-S"},
  {PGP_PKA_ELGAMAL, "ELG"},
  {PGP_PKA_ELGAMAL, "ELG-E"},
  {PGP_PKA_DSA, "DSA"},
  {PGP_PKA_ECDH, "ECDH"},
  {PGP_PKA_ECDSA, "ECDSA"},
  {PGP_PKA_EDDSA, "EDDSA"},
  {0, NULL},
};

// Cipher names of the openpgp-native wrapping.
const pgp_map_t native_cipher_names[] = {
  {PGP_SA_IDEA, "IDEA"},
  {PGP_SA_TRIPLEDES, "3DES"},
  {PGP_SA_CAST5, "CAST5"},
  {PGP_SA_BLOWFISH, "BLOWFISH"},
  {PGP_SA_AES_128, "AES"},
  {PGP_SA_AES_192, "AES192"},
  {PGP_SA_AES_256, "AES256"},
  {PGP_SA_TWOFISH, "TWOFISH"},
  {PGP_SA_CAMELLIA_128, "CAMELLIA128"},
  {PGP_SA_CAMELLIA_192, "CAMELLIA192"},
  {PGP_SA_CAMELLIA_256, "CAMELLIA256"},
  {0, NULL},
};

struct curve_alias {
    pgp_curve_t curve;
    const char *name;
};

const curve_alias g10_curve_aliases[] = {
  {PGP_CURVE_NIST_P_256, "NIST P-256"},      {PGP_CURVE_NIST_P_256, "1.2.840.10045.3.1.7"},
  {PGP_CURVE_NIST_P_256, "prime256v1"},      {PGP_CURVE_NIST_P_256, "secp256r1"},
  {PGP_CURVE_NIST_P_256, "nistp256"},        {PGP_CURVE_NIST_P_384, "NIST P-384"},
  {PGP_CURVE_NIST_P_384, "secp384r1"},       {PGP_CURVE_NIST_P_384, "1.3.132.0.34"},
  {PGP_CURVE_NIST_P_384, "nistp384"},        {PGP_CURVE_NIST_P_521, "NIST P-521"},
  {PGP_CURVE_NIST_P_521, "secp521r1"},       {PGP_CURVE_NIST_P_521, "1.3.132.0.35"},
  {PGP_CURVE_NIST_P_521, "nistp521"},        {PGP_CURVE_25519, "Curve25519"},
  {PGP_CURVE_25519, "1.3.6.1.4.1.3029.1.5.1"}, {PGP_CURVE_ED25519, "Ed25519"},
  {PGP_CURVE_ED25519, "1.3.6.1.4.1.11591.15.1"}, {PGP_CURVE_BP256, "brainpoolP256r1"},
  {PGP_CURVE_BP256, "1.3.36.3.3.2.8.1.1.7"}, {PGP_CURVE_BP384, "brainpoolP384r1"},
  {PGP_CURVE_BP384, "1.3.36.3.3.2.8.1.1.11"}, {PGP_CURVE_BP512, "brainpoolP512r1"},
  {PGP_CURVE_BP512, "1.3.36.3.3.2.8.1.1.13"}, {PGP_CURVE_P256K1, "secp256k1"},
  {PGP_CURVE_P256K1, "1.3.132.0.10"},
};

const curve_alias g10_curve_names[] = {
  {PGP_CURVE_NIST_P_256, "NIST P-256"},
  {PGP_CURVE_NIST_P_384, "NIST P-384"},
  {PGP_CURVE_NIST_P_521, "NIST P-521"},
  {PGP_CURVE_ED25519, "Ed25519"},
  {PGP_CURVE_25519, "Curve25519"},
  {PGP_CURVE_BP256, "brainpoolP256r1"},
  {PGP_CURVE_BP384, "brainpoolP384r1"},
  {PGP_CURVE_BP512, "brainpoolP512r1"},
  {PGP_CURVE_P256K1, "secp256k1"},
};

typedef botan_holder<botan_cipher_t, botan_cipher_destroy> cipher_holder;

bool
block_equals(const s_exp_block_t &block, const char *str)
{
    size_t len = strlen(str);
    return (block.bytes.size() == len) && !memcmp(block.bytes.data(), str, len);
}

int
map_block(const pgp_map_t *map, const s_exp_block_t &block, int def)
{
    for (; map->string; map++) {
        if (block_equals(block, map->string)) {
            return map->type;
        }
    }
    return def;
}

bool
is_ec_alg(pgp_pubkey_alg_t alg)
{
    return (alg == PGP_PKA_ECDH) || (alg == PGP_PKA_ECDSA) || (alg == PGP_PKA_EDDSA);
}

// A block holding a decimal number: digits only, up to ten of them.
bool
block_to_uint(const s_exp_block_t &block, uint64_t *val)
{
    size_t len = block.bytes.size();
    if (!len || (len > 10)) {
        return false;
    }
    uint64_t v = 0;
    for (uint8_t c : block.bytes) {
        if ((c < '0') || (c > '9')) {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *val = v;
    return true;
}

/* Reading values */

// A number block: one 0x00 byte put before a top bit is dropped; any other block is taken as is.
bool
block_to_mpi(const s_exp_block_t &block, pgp_mpi_t *val)
{
    const uint8_t *bytes = block.bytes.data();
    size_t         len = block.bytes.size();
    if ((len >= 2) && !bytes[0] && (bytes[1] & 0x80)) {
        bytes++;
        len--;
    }
    if (len > PGP_MPINT_SIZE) {
        VYK_LOG("Too large number: %zu bytes", len);
        return false;
    }
    return mem2mpi(val, bytes, len);
}

bool
read_mpi(const s_exp_t *list, const char *name, pgp_mpi_t *val)
{
    const s_exp_block_t *block = lookup_variable_data(list, name);
    return block && block_to_mpi(*block, val);
}

bool
read_curve(const s_exp_t *list, pgp_curve_t *curve)
{
    const s_exp_block_t *block = lookup_variable_data(list, "curve");
    if (!block) {
        return false;
    }
    for (const curve_alias &alias : g10_curve_aliases) {
        if (block_equals(*block, alias.name)) {
            *curve = alias.curve;
            return true;
        }
    }
    VYK_LOG("Unknown curve: %.*s", (int) block->bytes.size(), (const char *) block->bytes.data());
    return false;
}

// Public values of alg from the algorithm-level list. An "ecc" key's algorithm follows its curve
// when nothing else says it: Ed25519 is EdDSA, Curve25519 is ECDH.
bool
read_pubkey(pgp_key_material_t *material, pgp_pubkey_alg_t alg, const s_exp_t *list)
{
    material->alg = alg;
    switch (alg) {
    case PGP_PKA_RSA:
        return read_mpi(list, "n", &material->rsa.n) && read_mpi(list, "e", &material->rsa.e);
    case PGP_PKA_ELGAMAL:
        return read_mpi(list, "p", &material->eg.p) && read_mpi(list, "g", &material->eg.g) &&
               read_mpi(list, "y", &material->eg.y);
    case PGP_PKA_DSA:
        return read_mpi(list, "p", &material->dsa.p) && read_mpi(list, "q", &material->dsa.q) &&
               read_mpi(list, "g", &material->dsa.g) && read_mpi(list, "y", &material->dsa.y);
    case PGP_PKA_ECDSA:
    case PGP_PKA_ECDH:
    case PGP_PKA_EDDSA:
        if (!read_curve(list, &material->ec.curve) || !read_mpi(list, "q", &material->ec.p)) {
            return false;
        }
        if (material->ec.curve == PGP_CURVE_ED25519) {
            material->alg = PGP_PKA_EDDSA;
        } else if (material->ec.curve == PGP_CURVE_25519) {
            material->alg = PGP_PKA_ECDH;
        }
        if (material->alg == PGP_PKA_ECDH) {
            // the file has no KDF parameters: the curve's defaults, replaced by the public key's
            // own when one is at hand
            ecdh_set_params(&material->ec, material->ec.curve);
        }
        return true;
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) alg);
        return false;
    }
}

bool
read_seckey(pgp_key_material_t *material, const s_exp_t *list)
{
    bool ok;
    switch (material->alg) {
    case PGP_PKA_RSA:
        ok = read_mpi(list, "d", &material->rsa.d) && read_mpi(list, "p", &material->rsa.p) &&
             read_mpi(list, "q", &material->rsa.q) && read_mpi(list, "u", &material->rsa.u);
        break;
    case PGP_PKA_ELGAMAL:
        ok = read_mpi(list, "x", &material->eg.x);
        break;
    case PGP_PKA_DSA:
        ok = read_mpi(list, "x", &material->dsa.x);
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_ECDH:
    case PGP_PKA_EDDSA:
        ok = read_mpi(list, "d", &material->ec.x);
        break;
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) material->alg);
        return false;
    }
    if (!ok) {
        forget_secret_key_fields(material);
        return false;
    }
    material->secret = true;
    return true;
}

// Moves the secret numbers (and the protection) of src into dst, both of the same key.
void
copy_secret_fields(pgp_key_pkt_t *dst, const pgp_key_pkt_t *src)
{
    switch (dst->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        dst->material.rsa.d = src->material.rsa.d;
        dst->material.rsa.p = src->material.rsa.p;
        dst->material.rsa.q = src->material.rsa.q;
        dst->material.rsa.u = src->material.rsa.u;
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        dst->material.eg.x = src->material.eg.x;
        break;
    case PGP_PKA_DSA:
        dst->material.dsa.x = src->material.dsa.x;
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        dst->material.ec.x = src->material.ec.x;
        break;
    default:
        break;
    }
    dst->material.secret = src->material.secret;
    dst->sec_protection = src->sec_protection;
}

// Whether a public key packet is the key of a parsed file: same numbers, and for the curve
// algorithms the file's "ecc" may stand for any of them.
bool
same_public_key(const pgp_key_pkt_t *pub, const pgp_key_pkt_t *file)
{
    pgp_key_material_t a = pub->material;
    pgp_key_material_t b = file->material;
    pgp_pubkey_alg_t   pa = a.alg;
    pgp_pubkey_alg_t   pb = b.alg;
    if (is_rsa_key_alg(pa) && is_rsa_key_alg(pb)) {
        a.alg = b.alg = PGP_PKA_RSA;
    } else if (((pa == PGP_PKA_ELGAMAL) || (pa == PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN)) && (pb == PGP_PKA_ELGAMAL)) {
        a.alg = PGP_PKA_ELGAMAL;
    } else if (is_ec_alg(pa) && is_ec_alg(pb)) {
        b.alg = pa;
    }
    bool eq = key_material_equal(&a, &b);
    return eq;
}

/* Canonical pieces that are hashed or authenticated */

void
encode_element(const sub_element_t &el, secure_vector &out)
{
    if (el.is_block) {
        char prefix[24];
        int  n = snprintf(prefix, sizeof(prefix), "%zu:", el.block.bytes.size());
        out.insert(out.end(), prefix, prefix + n);
        out.insert(out.end(), el.block.bytes.begin(), el.block.bytes.end());
    } else if (el.s_exp) {
        sexp_encode(el.s_exp.get(), out);
    }
}

// The algorithm-level list in canonical form with element skip replaced by the elements of
// replacement (left out when that is null), each element encoded as it was read.
void
encode_alg_list(const s_exp_t *list, size_t skip, const s_exp_t *replacement, secure_vector &out)
{
    out.push_back('(');
    for (size_t i = 0; i < list->sub_elements.size(); i++) {
        if (i != skip) {
            encode_element(list->sub_elements[i], out);
            continue;
        }
        if (replacement) {
            for (const sub_element_t &el : replacement->sub_elements) {
                encode_element(el, out);
            }
        }
    }
    out.push_back(')');
}

bool
sha1_of(const secure_vector &data, uint8_t *out)
{
    pgp_hash_t hash = {};
    if (!pgp_hash_create(&hash, PGP_HASH_SHA1)) {
        return false;
    }
    pgp_hash_add(&hash, data.data(), data.size());
    return pgp_hash_finish(&hash, out) == 20;
}

bool
const_time_equal(const uint8_t *a, const uint8_t *b, size_t len)
{
    return botan_constant_time_compare(a, b, len) == 0;
}

/* The agent's own protection: S2K (SHA-1, salt, byte count), AES in CBC or OCB */

struct s2k3_params {
    const format_info *fmt;
    const uint8_t *    salt;
    uint64_t           count; // bytes hashed
    const uint8_t *    iv;
    const uint8_t *    enc;
    size_t             enc_len;
};

// Fills the protection record and params from (protected MODE ((sha1 SALT COUNT) IV) ENCRYPTED).
bool
parse_s2k3_protection(const s_exp_t *prot, const format_info *fmt, pgp_key_protection_t *rec, s2k3_params *params)
{
    const s_exp_t *parms = prot->sub_elements[2].s_exp.get();
    if ((parms->sub_elements.size() != 2) || parms->sub_elements[0].is_block || !parms->sub_elements[1].is_block) {
        VYK_LOG("Wrong params format, expected: ((hash salt no_of_iterations) iv)");
        return false;
    }
    const s_exp_t *s2k = parms->sub_elements[0].s_exp.get();
    if ((s2k->sub_elements.size() != 3) || !s2k->sub_elements[0].is_block || !s2k->sub_elements[1].is_block ||
        !s2k->sub_elements[2].is_block) {
        VYK_LOG("Wrong params sub-level format, expected: (hash salt no_of_iterations)");
        return false;
    }
    const s_exp_block_t &hash = s2k->sub_elements[0].block;
    if (!block_equals(hash, "sha1")) {
        VYK_LOG("Wrong hashing algorithm, should be sha1 but %.*s", (int) hash.bytes.size(),
                (const char *) hash.bytes.data());
        return false;
    }
    const s_exp_block_t &salt = s2k->sub_elements[1].block;
    if (salt.bytes.size() != PGP_SALT_SIZE) {
        VYK_LOG("Wrong salt size, should be %d but %zu", PGP_SALT_SIZE, salt.bytes.size());
        return false;
    }
    // the count is the number of bytes hashed, never an OpenPGP count code
    const s_exp_block_t &count = s2k->sub_elements[2].block;
    uint64_t             bytes = 0;
    if (!block_to_uint(count, &bytes) || !bytes || (bytes > UINT32_MAX)) {
        VYK_LOG("Wrong numbers of iteration, %.*s", (int) count.bytes.size(), (const char *) count.bytes.data());
        return false;
    }
    const s_exp_block_t &iv = parms->sub_elements[1].block;
    if (iv.bytes.size() != fmt->iv_size) {
        VYK_LOG("Wrong nonce size, should be %zu but %zu", fmt->iv_size, iv.bytes.size());
        return false;
    }
    const s_exp_block_t &enc = prot->sub_elements[3].block;

    rec->s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    rec->s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
    rec->s2k.hash_alg = PGP_HASH_SHA1;
    memcpy(rec->s2k.salt, salt.bytes.data(), PGP_SALT_SIZE);
    // a byte count below 256 would read as a count code: such a count hashes the salt and
    // password once, as 256 does
    rec->s2k.iterations = (uint32_t) VYK_MAX(bytes, 256);
    rec->symm_alg = fmt->cipher;
    rec->cipher_mode = fmt->cipher_mode;
    memset(rec->iv, 0, sizeof(rec->iv));
    memcpy(rec->iv, iv.bytes.data(), fmt->iv_size);

    params->fmt = fmt;
    params->salt = salt.bytes.data();
    params->count = bytes;
    params->iv = iv.bytes.data();
    params->enc = enc.bytes.data();
    params->enc_len = enc.bytes.size();
    return true;
}

bool
derive_s2k3_key(const char *password, const format_info *fmt, const uint8_t *salt, uint64_t count, uint8_t *key)
{
    size_t keysize = pgp_key_size(fmt->cipher);
    if (pgp_s2k_iterated(PGP_HASH_SHA1, key, keysize, password, salt, (size_t) count)) {
        VYK_LOG("pgp_s2k_iterated failed");
        return false;
    }
    return true;
}

// CBC with no padding, either direction; len is a multiple of the block size.
bool
cbc_crypt(const format_info *fmt, bool encrypt, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
          uint8_t *out, size_t len)
{
    cipher_holder cipher;
    if (botan_cipher_init(cipher.put(), fmt->botan_cipher_name,
                          encrypt ? BOTAN_CIPHER_INIT_FLAG_ENCRYPT : BOTAN_CIPHER_INIT_FLAG_DECRYPT)) {
        VYK_LOG("botan_cipher_init failed");
        return false;
    }
    size_t out_written = 0;
    size_t in_read = 0;
    if (botan_cipher_set_key(cipher.get(), key, pgp_key_size(fmt->cipher)) ||
        botan_cipher_start(cipher.get(), iv, fmt->iv_size) ||
        botan_cipher_update(cipher.get(), BOTAN_CIPHER_UPDATE_FLAG_FINAL, out, len, &out_written, in, len,
                            &in_read) ||
        (out_written != len) || (in_read != len)) {
        VYK_LOG("botan_cipher_update failed");
        return false;
    }
    return true;
}

// Decrypts and checks the agent protection of alg_list, whose element prot_idx is the
// (protected ...) list, into plain (the plaintext's first list holds the secret values).
bool
decrypt_s2k3(const s_exp_t *alg_list, size_t prot_idx, const s2k3_params &params, const char *password,
             s_exp_t *plain)
{
    const format_info *          fmt = params.fmt;
    secure_buf<PGP_MAX_KEY_SIZE> key;
    if (!derive_s2k3_key(password, fmt, params.salt, params.count, key.data)) {
        return false;
    }
    VYK_DHEX("input iv", params.iv, fmt->iv_size);
    secure_vector dec;
    if (fmt->cipher_mode == PGP_CIPHER_MODE_OCB) {
        if (params.enc_len < G10_OCB_TAG_SIZE) {
            VYK_LOG("encrypted key data too short");
            return false;
        }
        // the tag also covers the key's public values and protected-at: the algorithm list
        // without its (protected ...) element
        secure_vector ad;
        encode_alg_list(alg_list, prot_idx, NULL, ad);
        pgp_crypt_t crypt = {};
        dec.resize(params.enc_len - G10_OCB_TAG_SIZE);
        bool ok = !pgp_cipher_aead_init(&crypt, fmt->cipher, PGP_AEAD_OCB, key.data, true) &&
                  !pgp_cipher_aead_set_ad(&crypt, ad.data(), ad.size()) &&
                  !pgp_cipher_aead_start(&crypt, params.iv, fmt->iv_size) &&
                  !pgp_cipher_aead_finish(&crypt, dec.data(), params.enc, params.enc_len);
        pgp_cipher_aead_destroy(&crypt);
        if (!ok) {
            VYK_LOG("failed to decrypt the key: wrong password or corrupted file");
            return false;
        }
    } else {
        if (!params.enc_len || (params.enc_len % fmt->cipher_block_size)) {
            VYK_LOG("encrypted key data is not a whole number of blocks: %zu", params.enc_len);
            return false;
        }
        dec.resize(params.enc_len);
        if (!cbc_crypt(fmt, false, key.data, params.iv, params.enc, dec.data(), params.enc_len)) {
            return false;
        }
    }

    const char *pos = (const char *) dec.data();
    size_t      len = dec.size();
    if (!len || (dec[0] != '(') || !parse_sexp(plain, &pos, &len) || plain->sub_elements.empty() ||
        plain->sub_elements[0].is_block) {
        VYK_LOG("Hasn't got sub s-exp with key data.");
        return false;
    }
    if (plain->sub_elements.size() < 2) {
        return true;
    }
    // (hash sha1 HASH) over the key as the file has it, secret values in place of the protection
    const sub_element_t &hash_el = plain->sub_elements[1];
    const s_exp_t *      hash_list = hash_el.s_exp.get();
    if (hash_el.is_block || (hash_list->sub_elements.size() < 3) || !sexp_block_is(hash_list, 0, "hash") ||
        !hash_list->sub_elements[1].is_block || !hash_list->sub_elements[2].is_block) {
        VYK_LOG("Has got wrong hash block at encrypted key data.");
        return false;
    }
    if (!sexp_block_is(hash_list, 1, "sha1")) {
        VYK_LOG("Supported only sha1 hash at encrypted private key.");
        return false;
    }
    secure_vector hashed;
    encode_alg_list(alg_list, prot_idx, plain->sub_elements[0].s_exp.get(), hashed);
    uint8_t digest[20];
    if (!sha1_of(hashed, digest)) {
        VYK_LOG("failed to calculate hash");
        return false;
    }
    const s_exp_block_t &expected = hash_list->sub_elements[2].block;
    if ((expected.bytes.size() != sizeof(digest)) || !const_time_equal(expected.bytes.data(), digest, sizeof(digest))) {
        VYK_LOG("Incorrect hash at encrypted private key.");
        return false;
    }
    return true;
}

/* openpgp-native: OpenPGP secret-key protection inside the file */

struct native_key {
    pgp_pubkey_alg_t     alg = PGP_PKA_NOTHING;
    pgp_key_protection_t prot = {};
    const s_exp_block_t *encrypted = NULL; // the "e" value, or null when unprotected
    const s_exp_t *      skey = NULL;
    size_t               first_secret = 0; // index in skey of the first plain secret value
};

size_t
native_public_count(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        return 2;
    case PGP_PKA_ELGAMAL:
        return 3;
    case PGP_PKA_DSA:
        return 4;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
        return 1;
    default:
        return 0;
    }
}

// (openpgp-private-key (version V)(algo A)[(curve C)](skey _ P1 ... e ENC | _ S1 ...)(csum N)
//  (protection TYPE CIPHER IV S2KMODE S2KHASH SALT COUNT))
bool
parse_native(const s_exp_t *prot, native_key *nk)
{
    const sub_element_t &el = prot->sub_elements[2];
    const s_exp_t *      opk = el.s_exp.get();
    if (el.is_block || !sexp_block_is(opk, 0, "openpgp-private-key")) {
        VYK_LOG("Wrong openpgp-native format, expected: (openpgp-private-key ...)");
        return false;
    }
    const s_exp_block_t *version = lookup_variable_data(opk, "version");
    if (!version || !block_equals(*version, "4")) {
        VYK_LOG("Unsupported openpgp-native key version");
        return false;
    }
    const s_exp_block_t *algo = lookup_variable_data(opk, "algo");
    if (!algo) {
        return false;
    }
    nk->alg = (pgp_pubkey_alg_t) map_block(native_alg_names, *algo, PGP_PKA_NOTHING);
    if (nk->alg == PGP_PKA_NOTHING) {
        VYK_LOG("Unsupported algorithm: '%.*s'", (int) algo->bytes.size(), (const char *) algo->bytes.data());
        return false;
    }
    nk->skey = lookup_variable(opk, "skey");
    if (!nk->skey) {
        VYK_LOG("Haven't got variable 'skey'");
        return false;
    }
    const s_exp_t *protection = lookup_variable(opk, "protection");
    if (!protection || (protection->sub_elements.size() < 2)) {
        VYK_LOG("Haven't got variable 'protection'");
        return false;
    }
    for (const sub_element_t &p : protection->sub_elements) {
        if (!p.is_block) {
            VYK_LOG("Wrong openpgp-native protection format");
            return false;
        }
    }
    const s_exp_block_t &type = protection->sub_elements[1].block;
    // skey: "_" before each plain value, "e" before the encrypted secret part
    size_t npub = native_public_count(nk->alg);
    size_t n = nk->skey->sub_elements.size();
    if (n < 1 + 2 * npub) {
        VYK_LOG("Wrong openpgp-native skey format");
        return false;
    }
    for (size_t i = 1; i < n; i++) {
        if (!nk->skey->sub_elements[i].is_block) {
            VYK_LOG("Wrong openpgp-native skey format");
            return false;
        }
    }
    nk->first_secret = 1 + 2 * npub;
    if (block_equals(type, "none")) {
        nk->prot.s2k.usage = PGP_S2KU_NONE;
        return true;
    }
    if (block_equals(type, "sha1")) {
        nk->prot.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    } else if (block_equals(type, "sum")) {
        nk->prot.s2k.usage = PGP_S2KU_ENCRYPTED;
    } else {
        VYK_LOG("Unsupported openpgp-native protection: '%.*s'", (int) type.bytes.size(),
                (const char *) type.bytes.data());
        return false;
    }
    if ((protection->sub_elements.size() != 8) || (n != nk->first_secret + 2) ||
        !sexp_block_is(nk->skey, nk->first_secret, "e")) {
        VYK_LOG("Wrong openpgp-native protection format");
        return false;
    }
    nk->encrypted = &nk->skey->sub_elements[nk->first_secret + 1].block;
    const s_exp_block_t &cipher = protection->sub_elements[2].block;
    const s_exp_block_t &iv = protection->sub_elements[3].block;
    const s_exp_block_t &mode = protection->sub_elements[4].block;
    const s_exp_block_t &hash = protection->sub_elements[5].block;
    const s_exp_block_t &salt = protection->sub_elements[6].block;
    const s_exp_block_t &count = protection->sub_elements[7].block;

    nk->prot.symm_alg = (pgp_symm_alg_t) map_block(native_cipher_names, cipher, PGP_SA_UNKNOWN);
    size_t blocksize = pgp_block_size(nk->prot.symm_alg);
    if (!blocksize) {
        VYK_LOG("Unsupported openpgp-native cipher: '%.*s'", (int) cipher.bytes.size(),
                (const char *) cipher.bytes.data());
        return false;
    }
    if (iv.bytes.size() != blocksize) {
        VYK_LOG("Wrong nonce size, should be %zu but %zu", blocksize, iv.bytes.size());
        return false;
    }
    memcpy(nk->prot.iv, iv.bytes.data(), blocksize);
    nk->prot.cipher_mode = PGP_CIPHER_MODE_CFB;
    uint64_t v = 0;
    if (!block_to_uint(mode, &v) ||
        ((v != PGP_S2KS_SIMPLE) && (v != PGP_S2KS_SALTED) && (v != PGP_S2KS_ITERATED_AND_SALTED))) {
        VYK_LOG("Unsupported openpgp-native S2K mode");
        return false;
    }
    nk->prot.s2k.specifier = (pgp_s2k_specifier_t) v;
    // the hash is a name or an OpenPGP number
    std::string hname((const char *) hash.bytes.data(), hash.bytes.size());
    if (block_to_uint(hash, &v)) {
        nk->prot.s2k.hash_alg = (v < 256) ? (pgp_hash_alg_t) v : PGP_HASH_UNKNOWN;
    } else {
        nk->prot.s2k.hash_alg = pgp_str_to_hash_alg(hname.c_str());
    }
    if (!pgp_digest_length(nk->prot.s2k.hash_alg)) {
        VYK_LOG("Unsupported openpgp-native S2K hash: '%s'", hname.c_str());
        return false;
    }
    if (nk->prot.s2k.specifier != PGP_S2KS_SIMPLE) {
        if (salt.bytes.size() != PGP_SALT_SIZE) {
            VYK_LOG("Wrong salt size, should be %d but %zu", PGP_SALT_SIZE, salt.bytes.size());
            return false;
        }
        memcpy(nk->prot.s2k.salt, salt.bytes.data(), PGP_SALT_SIZE);
    }
    // as in a key packet: a count code (0..255), larger values a byte count
    if (!block_to_uint(count, &v) || (v > UINT32_MAX)) {
        VYK_LOG("Wrong numbers of iteration, %.*s", (int) count.bytes.size(), (const char *) count.bytes.data());
        return false;
    }
    nk->prot.s2k.iterations = (uint32_t) v;
    return true;
}

// Secret numbers of an openpgp-native key: the plain values, or the OpenPGP secret-key
// decryption of the "e" value with password.
bool
decrypt_native(const native_key &nk, pgp_key_pkt_t *key, const char *password)
{
    if (!nk.encrypted) {
        // plain values in OpenPGP order, after the public ones
        s_exp_t list;
        static const char *names[][4] = {{"d", "p", "q", "u"}, {"x"}, {"x"}, {"d"}};
        int                row = is_rsa_key_alg(key->alg) ? 0 : (key->alg == PGP_PKA_ELGAMAL) ? 1 : (key->alg == PGP_PKA_DSA) ? 2 : 3;
        size_t             want = row ? 1 : 4;
        if (nk.skey->sub_elements.size() != nk.first_secret + 2 * want) {
            VYK_LOG("Wrong openpgp-native skey format");
            return false;
        }
        for (size_t i = 0; i < want; i++) {
            const s_exp_block_t &b = nk.skey->sub_elements[nk.first_secret + 2 * i + 1].block;
            sexp_add_pair(&list, names[row][i], b.bytes.data(), b.bytes.size());
        }
        return read_seckey(&key->material, &list);
    }
    pgp_key_pkt_t opk = {};
    opk.tag = PGP_PKT_SECRET_KEY;
    opk.version = PGP_V4;
    opk.alg = key->material.alg;
    opk.material = key->material;
    opk.sec_protection = nk.prot;
    opk.sec_len = nk.encrypted->bytes.size();
    opk.sec_data = (uint8_t *) malloc(opk.sec_len ? opk.sec_len : 1);
    if (!opk.sec_data) {
        VYK_LOG("can't allocate memory");
        free_key_pkt(&opk);
        return false;
    }
    memcpy(opk.sec_data, nk.encrypted->bytes.data(), opk.sec_len);
    vyk_result_t ret = decrypt_secret_key(&opk, password);
    if (ret || !opk.material.secret) {
        VYK_LOG("failed to decrypt openpgp-native key: wrong password or corrupted file");
        free_key_pkt(&opk);
        return false;
    }
    pgp_key_pkt_t *dst = key;
    pgp_pubkey_alg_t alg = dst->alg;
    dst->alg = opk.material.alg;
    copy_secret_fields(dst, &opk);
    dst->alg = alg;
    dst->sec_protection = nk.prot;
    free_key_pkt(&opk);
    return true;
}

/* Reading a key */

const format_info *
find_format(const s_exp_block_t &mode)
{
    for (const format_info &fmt : formats) {
        if (block_equals(mode, fmt.g10_type)) {
            return &fmt;
        }
    }
    return NULL;
}

bool
parse_protected(pgp_key_pkt_t *key, const s_exp_t *alg_list, const char *password)
{
    size_t prot_idx = alg_list->sub_elements.size();
    for (size_t i = 1; i < alg_list->sub_elements.size(); i++) {
        const sub_element_t &el = alg_list->sub_elements[i];
        if (!el.is_block && sexp_block_is(el.s_exp.get(), 0, "protected")) {
            prot_idx = i;
            break;
        }
    }
    if (prot_idx == alg_list->sub_elements.size()) {
        VYK_LOG("Haven't got variable 'protected'");
        return false;
    }
    const s_exp_t *prot = alg_list->sub_elements[prot_idx].s_exp.get();
    // (protected openpgp-native (openpgp-private-key ...)) has one element less
    if ((prot->sub_elements.size() == 3) && sexp_block_is(prot, 1, G10_NATIVE)) {
        native_key nk;
        if (!parse_native(prot, &nk)) {
            return false;
        }
        // the wrapped OpenPGP key says which curve algorithm an "ecc" key is
        if (is_ec_alg(key->material.alg) && is_ec_alg(nk.alg)) {
            key->material.alg = nk.alg;
            key->alg = nk.alg;
            if ((nk.alg == PGP_PKA_ECDH) && !key->material.ec.kdf_hash_alg) {
                ecdh_set_params(&key->material.ec, key->material.ec.curve);
            }
        }
        key->sec_protection = nk.prot;
        if (!password && (nk.prot.s2k.usage != PGP_S2KU_NONE)) {
            return true;
        }
        return decrypt_native(nk, key, password);
    }

    if ((prot->sub_elements.size() != 4) || !prot->sub_elements[1].is_block) {
        VYK_LOG("Wrong protected format, expected: (protected mode (parms) encrypted_octet_string)");
        return false;
    }
    const s_exp_block_t &mode = prot->sub_elements[1].block;
    const format_info *  fmt = find_format(mode);
    if (!fmt) {
        VYK_LOG("Unsupported protected mode: '%.*s'", (int) mode.bytes.size(), (const char *) mode.bytes.data());
        return false;
    }
    if (prot->sub_elements[2].is_block || !prot->sub_elements[3].is_block) {
        VYK_LOG("Wrong protected format, expected: (protected mode (parms) encrypted_octet_string)");
        return false;
    }
    s2k3_params params = {};
    if (!parse_s2k3_protection(prot, fmt, &key->sec_protection, &params)) {
        return false;
    }
    const s_exp_t *protected_at = lookup_variable(alg_list, "protected-at");
    if (protected_at) {
        const s_exp_block_t *at = lookup_variable_data(alg_list, "protected-at");
        if (!at || (at->bytes.size() != G10_PROTECTED_AT_SIZE)) {
            VYK_LOG("protected-at has wrong length: %zu, expected, %d", at ? at->bytes.size() : 0,
                    G10_PROTECTED_AT_SIZE);
            return false;
        }
    }
    if (!password) {
        return true;
    }
    s_exp_t plain;
    if (!decrypt_s2k3(alg_list, prot_idx, params, password, &plain)) {
        return false;
    }
    if (!read_seckey(&key->material, plain.sub_elements[0].s_exp.get())) {
        VYK_LOG("failed to parse seckey");
        return false;
    }
    return true;
}

bool
parse_key_expr(pgp_key_pkt_t *key, const s_exp_t *top, const char *password)
{
    if ((top->sub_elements.size() != 2) || !top->sub_elements[0].is_block || top->sub_elements[1].is_block) {
        VYK_LOG("Wrong format, expected: (<type> (...))");
        return false;
    }
    const s_exp_block_t &type = top->sub_elements[0].block;
    bool                 is_protected;
    if (block_equals(type, "private-key")) {
        is_protected = false;
    } else if (block_equals(type, "protected-private-key")) {
        is_protected = true;
    } else {
        VYK_LOG("Unsupported top-level block: '%.*s'", (int) type.bytes.size(), (const char *) type.bytes.data());
        return false;
    }
    const s_exp_t *alg_list = top->sub_elements[1].s_exp.get();
    if (alg_list->sub_elements.size() < 2) {
        VYK_LOG("Wrong count of algorithm-level elements: %zu, should great than 1", alg_list->sub_elements.size());
        return false;
    }
    if (!alg_list->sub_elements[0].is_block) {
        VYK_LOG("Expected block with algorithm name, but has s-exp");
        return false;
    }
    const s_exp_block_t &algname = alg_list->sub_elements[0].block;
    int                  alg = map_block(g10_alg_aliases, algname, PGP_PKA_NOTHING);
    if (alg == PGP_PKA_NOTHING) {
        VYK_LOG("Unsupported algorithm: '%.*s'", (int) algname.bytes.size(), (const char *) algname.bytes.data());
        return false;
    }
    key->tag = PGP_PKT_SECRET_KEY;
    key->version = PGP_V4;
    if (!read_pubkey(&key->material, (pgp_pubkey_alg_t) alg, alg_list)) {
        VYK_LOG("failed to parse pubkey");
        return false;
    }
    key->alg = key->material.alg;
    if (!is_protected) {
        key->sec_protection = {};
        key->sec_protection.s2k.usage = PGP_S2KU_NONE;
        if (!read_seckey(&key->material, alg_list)) {
            VYK_LOG("failed to parse seckey");
            return false;
        }
        return true;
    }
    return parse_protected(key, alg_list, password);
}

/* Writing a key */

// A number as the agent writes it: no leading zeros, a 0x00 before a top bit, zero as one 0x00.
void
add_mpi(s_exp_t *list, const char *name, const pgp_mpi_t *val)
{
    size_t skip = 0;
    while ((skip < val->len()) && !val->data()[skip]) {
        skip++;
    }
    secure_vector bytes;
    if ((skip == val->len()) || (val->data()[skip] & 0x80)) {
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), val->data() + skip, val->data() + val->len());
    sexp_add_pair(list, name, bytes.data(), bytes.size());
}

const char *
curve_write_name(pgp_curve_t curve)
{
    for (const curve_alias &c : g10_curve_names) {
        if (c.curve == curve) {
            return c.name;
        }
    }
    return NULL;
}

bool
write_pubkey(s_exp_t *list, const pgp_key_material_t *m)
{
    switch (m->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        sexp_add_string(list, "rsa");
        add_mpi(list, "n", &m->rsa.n);
        add_mpi(list, "e", &m->rsa.e);
        return true;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        sexp_add_string(list, "elg");
        add_mpi(list, "p", &m->eg.p);
        add_mpi(list, "g", &m->eg.g);
        add_mpi(list, "y", &m->eg.y);
        return true;
    case PGP_PKA_DSA:
        sexp_add_string(list, "dsa");
        add_mpi(list, "p", &m->dsa.p);
        add_mpi(list, "q", &m->dsa.q);
        add_mpi(list, "g", &m->dsa.g);
        add_mpi(list, "y", &m->dsa.y);
        return true;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA: {
        const char *name = curve_write_name(m->ec.curve);
        if (!name) {
            VYK_LOG("Unsupported curve: %d", (int) m->ec.curve);
            return false;
        }
        sexp_add_string(list, "ecc");
        sexp_add_pair(list, "curve", (const uint8_t *) name, strlen(name));
        if (m->ec.curve == PGP_CURVE_ED25519) {
            sexp_add_pair(list, "flags", (const uint8_t *) "eddsa", 5);
        } else if (m->ec.curve == PGP_CURVE_25519) {
            sexp_add_pair(list, "flags", (const uint8_t *) "djb-tweak", 9);
        }
        // the point exactly as stored
        sexp_add_pair(list, "q", m->ec.p.data(), m->ec.p.len());
        return true;
    }
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) m->alg);
        return false;
    }
}

void
write_seckey_values(s_exp_t *list, const pgp_key_material_t *m)
{
    switch (m->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        add_mpi(list, "d", &m->rsa.d);
        add_mpi(list, "p", &m->rsa.p);
        add_mpi(list, "q", &m->rsa.q);
        add_mpi(list, "u", &m->rsa.u);
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        add_mpi(list, "x", &m->eg.x);
        break;
    case PGP_PKA_DSA:
        add_mpi(list, "x", &m->dsa.x);
        break;
    default:
        add_mpi(list, "d", &m->ec.x);
        break;
    }
}

// Appends (protected openpgp-s2k3-sha1-aes-cbc ((sha1 SALT COUNT) IV) ENCRYPTED) and
// (protected-at TIME) to the algorithm list, which holds the public values.
bool
write_protected_seckey(s_exp_t *alg_list, pgp_key_pkt_t *seckey, const char *password)
{
    pgp_key_protection_t *prot = &seckey->sec_protection;
    if (prot->s2k.specifier != PGP_S2KS_ITERATED_AND_SALTED) {
        VYK_LOG("unsupported s2k specifier: %d", (int) prot->s2k.specifier);
        return false;
    }
    const format_info *fmt = &formats[0];
    prot->symm_alg = fmt->cipher;
    prot->cipher_mode = fmt->cipher_mode;
    prot->s2k.hash_alg = fmt->hash_alg;
    // the file holds the number of bytes hashed: a count code is decoded first
    size_t count = prot->s2k.iterations;
    if (count < 256) {
        count = count ? pgp_s2k_decode_iterations((uint8_t) count) : 65536;
    }
    memset(prot->iv, 0, sizeof(prot->iv));
    if (!rng_generate(prot->iv, fmt->iv_size) || !rng_generate(prot->s2k.salt, PGP_SALT_SIZE)) {
        VYK_LOG("iv generation failed");
        return false;
    }
    char      at[G10_PROTECTED_AT_SIZE + 1];
    time_t    now = time(NULL);
    struct tm tm = {};
    if (!gmtime_r(&now, &tm) || (strftime(at, sizeof(at), "%Y%m%dT%H%M%S", &tm) != G10_PROTECTED_AT_SIZE)) {
        VYK_LOG("failed to format the protection time");
        return false;
    }

    // plaintext: ((SECRET-VALUES)(hash sha1 HASH)), padded with "X" to whole blocks; HASH over
    // (ALG PUBLIC-VALUES SECRET-VALUES (protected-at TIME)) as written
    s_exp_t secret;
    write_seckey_values(&secret, &seckey->material);
    s_exp_t at_pair;
    sexp_add_pair(&at_pair, "protected-at", (const uint8_t *) at, G10_PROTECTED_AT_SIZE);
    secure_vector hashed;
    hashed.push_back('(');
    for (const s_exp_t *part : {(const s_exp_t *) alg_list, (const s_exp_t *) &secret, (const s_exp_t *) &at_pair}) {
        for (const sub_element_t &el : part->sub_elements) {
            encode_element(el, hashed);
        }
    }
    hashed.push_back(')');
    uint8_t digest[20];
    if (!sha1_of(hashed, digest)) {
        VYK_LOG("failed to calculate hash");
        return false;
    }
    s_exp_t plain;
    s_exp_t *secret_copy = sexp_add_list(&plain);
    secret_copy->sub_elements = std::move(secret.sub_elements);
    s_exp_t *hash = sexp_add_list(&plain);
    sexp_add_string(hash, "hash");
    sexp_add_string(hash, "sha1");
    sexp_add_block(hash, digest, sizeof(digest));
    secure_vector buf;
    if (!sexp_encode(&plain, buf)) {
        return false;
    }
    size_t pad = fmt->cipher_block_size - (buf.size() % fmt->cipher_block_size);
    buf.insert(buf.end(), pad, 'X');

    secure_buf<PGP_MAX_KEY_SIZE> key;
    if (!derive_s2k3_key(password, fmt, prot->s2k.salt, count, key.data)) {
        return false;
    }
    std::vector<uint8_t> enc(buf.size());
    if (!cbc_crypt(fmt, true, key.data, prot->iv, buf.data(), enc.data(), buf.size())) {
        return false;
    }

    s_exp_t *protected_list = sexp_add_list(alg_list);
    sexp_add_string(protected_list, "protected");
    sexp_add_string(protected_list, fmt->g10_type);
    s_exp_t *parms = sexp_add_list(protected_list);
    s_exp_t *s2k = sexp_add_list(parms);
    sexp_add_string(s2k, "sha1");
    sexp_add_block(s2k, prot->s2k.salt, PGP_SALT_SIZE);
    sexp_add_string(s2k, std::to_string(count).c_str());
    sexp_add_block(parms, prot->iv, fmt->iv_size);
    sexp_add_block(protected_list, enc.data(), enc.size());
    sexp_add_pair(alg_list, "protected-at", (const uint8_t *) at, G10_PROTECTED_AT_SIZE);
    return true;
}

// Reads the whole source, at most G10_MAX_FILE_SIZE bytes.
bool
read_whole_src(pgp_source_t *src, secure_vector &out)
{
    uint8_t buf[4096];
    for (;;) {
        ssize_t got = src_read(src, buf, sizeof(buf));
        if (got < 0) {
            VYK_LOG("failed to read the key file");
            return false;
        }
        if (!got) {
            break;
        }
        if (out.size() + (size_t) got > G10_MAX_FILE_SIZE) {
            VYK_LOG("key file too large (more than %d bytes)", G10_MAX_FILE_SIZE);
            pgp_forget(buf, sizeof(buf));
            return false;
        }
        out.insert(out.end(), buf, buf + got);
    }
    pgp_forget(buf, sizeof(buf));
    return true;
}

// Frees the raw packets of a key and empties their list.
void
drop_rawpackets(pgp_key_t *key)
{
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        pgp_rawpacket_free_bytes((pgp_rawpacket_t *) li);
    }
    list_destroy(&key->packets);
}

} // namespace

bool
g10_key_expression(const uint8_t *data, size_t len, secure_vector &out)
{
    out.clear();
    size_t pos = 0;
    while ((pos < len) && ((data[pos] == ' ') || (data[pos] == '\t') || (data[pos] == '\r') || (data[pos] == '\n'))) {
        pos++;
    }
    if ((pos < len) && (data[pos] == '(')) {
        out.assign(data + pos, data + len);
        return true;
    }
    // extended format: "Name: value" entries, continued on lines that start with white space
    bool in_key = false;
    bool have_key = false;
    while (pos < len) {
        const uint8_t *nl = (const uint8_t *) memchr(data + pos, '\n', len - pos);
        size_t         end = nl ? (size_t)(nl - data) : len;
        size_t         line_end = end;
        if ((line_end > pos) && (data[line_end - 1] == '\r')) {
            line_end--;
        }
        const uint8_t *line = data + pos;
        size_t         line_len = line_end - pos;
        pos = nl ? end + 1 : len;

        if (line_len && ((line[0] == ' ') || (line[0] == '\t'))) {
            if (in_key) {
                // the line feed and exactly one leading space are dropped
                out.insert(out.end(), line + 1, line + line_len);
            }
            continue;
        }
        in_key = false;
        if (!line_len || (line[0] == '#')) {
            continue;
        }
        const uint8_t *colon = (const uint8_t *) memchr(line, ':', line_len);
        if (!colon || (colon == line)) {
            VYK_LOG("Malformed line in extended key format");
            return false;
        }
        size_t name_len = colon - line;
        if ((name_len == 3) && !strncasecmp((const char *) line, "Key", 3)) {
            if (have_key) {
                VYK_LOG("More than one Key entry in extended key format");
                return false;
            }
            have_key = in_key = true;
            size_t v = name_len + 1;
            while ((v < line_len) && ((line[v] == ' ') || (line[v] == '\t'))) {
                v++;
            }
            out.insert(out.end(), line + v, line + line_len);
        }
    }
    if (!have_key) {
        VYK_LOG("No Key entry in extended key format");
        return false;
    }
    return true;
}

bool
g10_parse_seckey(pgp_key_pkt_t *seckey, const uint8_t *data, size_t data_len, const char *password)
{
    if (!seckey) {
        return false;
    }
    pgp_reset(seckey);
    if (!data) {
        return false;
    }
    bool ok = false;
    try {
        secure_vector expr;
        s_exp_t       top;
        if (g10_key_expression(data, data_len, expr)) {
            const char *pos = (const char *) expr.data();
            size_t      len = expr.size();
            if (!len) {
                VYK_LOG("empty s-exp");
            } else if (!parse_sexp(&top, &pos, &len)) {
                VYK_LOG("failed to parse s-exp");
            } else {
                ok = parse_key_expr(seckey, &top, password);
            }
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        ok = false;
    }
    if (!ok) {
        free_key_pkt(seckey);
        return false;
    }
    if (vyk_get_debug(__FILE__)) {
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (vyk_key_store_get_key_grip(&seckey->material, grip)) {
            char hex[2 * PGP_KEY_GRIP_SIZE + 1];
            for (size_t i = 0; i < PGP_KEY_GRIP_SIZE; i++) {
                snprintf(hex + 2 * i, 3, "%02X", grip[i]);
            }
            VYK_DLOG("loaded G10 key with GRIP: %s", hex);
        }
    }
    return true;
}

pgp_key_pkt_t *
g10_decrypt_seckey(const uint8_t *data, size_t data_len, const pgp_key_pkt_t *pubkey, const char *password)
{
    if (!password) {
        VYK_LOG("a password is required");
        return NULL;
    }
    pgp_key_pkt_t parsed = {};
    if (!g10_parse_seckey(&parsed, data, data_len, password)) {
        return NULL;
    }
    pgp_key_pkt_t *res = (pgp_key_pkt_t *) calloc(1, sizeof(*res));
    if (!res) {
        VYK_LOG("can't allocate memory");
        free_key_pkt(&parsed);
        return NULL;
    }
    if (!pubkey) {
        *res = parsed;
        return res;
    }
    if (!same_public_key(pubkey, &parsed)) {
        VYK_LOG("G10 key does not match its public key");
    } else if (!copy_key_pkt(res, pubkey, false)) {
        VYK_LOG("failed to copy key packet");
    } else {
        copy_secret_fields(res, &parsed);
        free_key_pkt(&parsed);
        return res;
    }
    free_key_pkt(&parsed);
    free(res);
    return NULL;
}

bool
g10_write_seckey(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password)
{
    if (!dst || !seckey) {
        return false;
    }
    bool is_protected;
    switch (seckey->sec_protection.s2k.usage) {
    case PGP_S2KU_NONE:
        is_protected = false;
        break;
    case PGP_S2KU_ENCRYPTED_AND_HASHED:
        is_protected = true;
        if (!password) {
            VYK_LOG("a password is required");
            return false;
        }
        break;
    default:
        VYK_LOG("unsupported s2k usage");
        return false;
    }
    if (!seckey->material.secret) {
        VYK_LOG("secret key is not decrypted");
        return false;
    }
    try {
        s_exp_t top;
        sexp_add_string(&top, is_protected ? "protected-private-key" : "private-key");
        s_exp_t *alg_list = sexp_add_list(&top);
        if (!write_pubkey(alg_list, &seckey->material)) {
            return false;
        }
        if (!is_protected) {
            write_seckey_values(alg_list, &seckey->material);
        } else if (!write_protected_seckey(alg_list, seckey, password)) {
            return false;
        }
        return write_sexp(&top, dst);
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        return false;
    }
}

bool
vyk_key_store_g10_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    if (!store || !src) {
        return false;
    }
    secure_vector content;
    pgp_key_pkt_t seckey = {};
    pgp_key_t     key = {};
    try {
        if (!read_whole_src(src, content)) {
            return false;
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        return false;
    }
    if (!g10_parse_seckey(&seckey, content.data(), content.size(), NULL)) {
        return false;
    }

    bool ok = false;
    if (!key_provider) {
        // built from the public form, then given the secret parts: the file is the key's
        // stored secret packet, not an OpenPGP one
        pgp_key_pkt_t pubpkt = {};
        bool          made = copy_key_pkt(&pubpkt, &seckey, true) && pgp_key_from_pkt(&key, &pubpkt);
        free_key_pkt(&pubpkt);
        if (!made) {
            VYK_LOG("failed to setup key fields");
            goto done;
        }
        copy_secret_fields(&key.pkt, &seckey);
        key.pkt.tag = PGP_PKT_SECRET_KEY;
    } else {
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (!vyk_key_store_get_key_grip(&seckey.material, grip)) {
            VYK_LOG("failed to calculate the key grip");
            goto done;
        }
        pgp_key_request_ctx_t req = {};
        req.op = PGP_OP_MERGE_INFO;
        req.secret = false;
        req.search.type = PGP_KEY_SEARCH_GRIP;
        memcpy(req.search.by.grip, grip, PGP_KEY_GRIP_SIZE);
        pgp_key_t *pubkey = pgp_request_key(key_provider, &req);
        if (!pubkey) {
            char hex[2 * PGP_KEY_GRIP_SIZE + 1];
            for (size_t i = 0; i < PGP_KEY_GRIP_SIZE; i++) {
                snprintf(hex + 2 * i, 3, "%02X", grip[i]);
            }
            VYK_LOG("no public key with grip %s", hex);
            goto done;
        }
        if (!same_public_key(&pubkey->pkt, &seckey)) {
            VYK_LOG("G10 key does not match its public key");
            goto done;
        }
        if (pgp_key_copy(&key, pubkey, false)) {
            VYK_LOG("failed to copy key fields");
            goto done;
        }
        copy_secret_fields(&key.pkt, &seckey);
        if (key.pkt.tag == PGP_PKT_PUBLIC_KEY) {
            key.pkt.tag = PGP_PKT_SECRET_KEY;
        } else if (key.pkt.tag == PGP_PKT_PUBLIC_SUBKEY) {
            key.pkt.tag = PGP_PKT_SECRET_SUBKEY;
        }
    }
    // the key object's only raw packet is the file itself; the signatures copied with the public
    // key stop borrowing from the packets dropped
    if (!pgp_key_own_subsig_material(&key)) {
        VYK_LOG("allocation failed");
        goto done;
    }
    drop_rawpackets(&key);
    if (!pgp_key_add_rawpacket(&key, content.data(), content.size(), PGP_PKT_RESERVED)) {
        VYK_LOG("failed to add packet");
        goto done;
    }
    key.format = PGP_KEY_STORE_G10;
    if (!vyk_key_store_add_key(store, &key)) {
        VYK_LOG("failed to add key to the store");
        goto done;
    }
    pgp_reset(&key);
    ok = true;
done:
    pgp_key_free_data(&key);
    free_key_pkt(&seckey);
    return ok;
}

bool
vyk_key_store_g10_key_to_dst(pgp_key_t *key, pgp_dest_t *dst)
{
    if (!key || !dst) {
        return false;
    }
    if (!pgp_key_get_rawpacket_count(key)) {
        VYK_LOG("key has no packets");
        return false;
    }
    if (key->format != PGP_KEY_STORE_G10) {
        VYK_LOG("incorrect format: %d", (int) key->format);
        return false;
    }
    const pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    dst_write(dst, packet->raw, packet->length);
    return !dst->werr;
}

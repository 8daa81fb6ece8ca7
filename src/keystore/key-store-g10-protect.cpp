// The protections gpg-agent puts on a key file: its own (openpgp-s2k3-sha1-aes-cbc,
// openpgp-s2k3-sha1-aes256-cbc and openpgp-s2k3-ocb-aes: SHA-1 S2K over a byte count, AES in CBC
// with a SHA-1 check or in OCB over the public values) and openpgp-native (an OpenPGP
// secret-key protection kept inside the file); reading and checking them, and writing the first.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "keystore/key-store-g10.h"
#include "keystore/key-store-g10-private.h"
#include "base/logging.h"
#include "base/names.h"
#include "base/utils.h"
#include "crypto/ecdh.h"
#include "crypto/hash.h"
#include "crypto/rng.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"

namespace {

const char *const G10_NATIVE = "openpgp-native";

// Protection modes of the agent; the first is the one written. Names and sizes of the ciphers
// are the cipher layer's.
struct format_info {
    pgp_symm_alg_t    cipher;
    pgp_cipher_mode_t cipher_mode;
    pgp_hash_alg_t    hash_alg;
    const char *      g10_type;
    size_t            iv_size;
};

const format_info formats[] = {
  {PGP_SA_AES_128, PGP_CIPHER_MODE_CBC, PGP_HASH_SHA1, "openpgp-s2k3-sha1-aes-cbc", 16},
  {PGP_SA_AES_256, PGP_CIPHER_MODE_CBC, PGP_HASH_SHA1, "openpgp-s2k3-sha1-aes256-cbc", 16},
  {PGP_SA_AES_128, PGP_CIPHER_MODE_OCB, PGP_HASH_SHA1, "openpgp-s2k3-ocb-aes", 12},
};

#define G10_OCB_TAG_SIZE 16
#define G10_PROTECTED_AT_SIZE 15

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

// gpg's cipher names of the openpgp-native wrapping where they differ from the library's.
const pgp_map_t native_cipher_spellings[] = {
  {PGP_SA_TRIPLEDES, "3DES"},
  {PGP_SA_AES_128, "AES"},
  {0, NULL},
};

// The cipher of an openpgp-native protection: the library's cipher names (gpg's spelling where it
// has its own), exact case; gpg protects no OpenPGP key with SM4.
pgp_symm_alg_t
native_cipher(const s_exp_block_t &name)
{
    for (const pgp_map_t *row = symm_alg_names; row->string; row++) {
        if (row->type == PGP_SA_SM4) {
            continue;
        }
        const char *spelling = str_from_map_or_null(row->type, native_cipher_spellings);
        if (g10_block_equals(name, spelling ? spelling : row->string)) {
            return (pgp_symm_alg_t) row->type;
        }
    }
    return PGP_SA_UNKNOWN;
}

typedef botan_holder<botan_cipher_t, botan_cipher_destroy> cipher_holder;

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
    if (!g10_block_equals(hash, "sha1")) {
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
    const char *block_cipher = pgp_sa_to_botan_string(fmt->cipher);
    if (!block_cipher) {
        VYK_LOG("botan_cipher_init failed");
        return false;
    }
    std::string   mode = std::string(block_cipher) + "/CBC/NoPadding";
    cipher_holder cipher;
    if (botan_cipher_init(cipher.put(), mode.c_str(),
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
        if (!params.enc_len || (params.enc_len % pgp_block_size(fmt->cipher))) {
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

// The cipher, IV and S2K of an openpgp-native protection list (cipher, iv, s2k mode, hash,
// salt, count after its type).
bool
parse_native_cipher_and_s2k(const s_exp_t *protection, native_key *nk)
{
    const s_exp_block_t &cipher = protection->sub_elements[2].block;
    const s_exp_block_t &iv = protection->sub_elements[3].block;
    const s_exp_block_t &mode = protection->sub_elements[4].block;
    const s_exp_block_t &hash = protection->sub_elements[5].block;
    const s_exp_block_t &salt = protection->sub_elements[6].block;
    const s_exp_block_t &count = protection->sub_elements[7].block;

    nk->prot.symm_alg = native_cipher(cipher);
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
    if (!version || !g10_block_equals(*version, "4")) {
        VYK_LOG("Unsupported openpgp-native key version");
        return false;
    }
    const s_exp_block_t *algo = lookup_variable_data(opk, "algo");
    if (!algo) {
        return false;
    }
    nk->alg = (pgp_pubkey_alg_t) g10_map_block(native_alg_names, *algo, PGP_PKA_NOTHING);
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
    if (g10_block_equals(type, "none")) {
        nk->prot.s2k.usage = PGP_S2KU_NONE;
        return true;
    }
    if (g10_block_equals(type, "sha1")) {
        nk->prot.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    } else if (g10_block_equals(type, "sum")) {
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
    return parse_native_cipher_and_s2k(protection, nk);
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
        return g10_read_seckey(&key->material, &list);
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
    g10_copy_secret_fields(dst, &opk);
    dst->alg = alg;
    dst->sec_protection = nk.prot;
    free_key_pkt(&opk);
    return true;
}

/* Finding the protection of a key */

const format_info *
find_format(const s_exp_block_t &mode)
{
    for (const format_info &fmt : formats) {
        if (g10_block_equals(mode, fmt.g10_type)) {
            return &fmt;
        }
    }
    return NULL;
}

} // namespace

bool
g10_parse_protected(pgp_key_pkt_t *key, const s_exp_t *alg_list, const char *password)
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
        if (g10_is_ec_alg(key->material.alg) && g10_is_ec_alg(nk.alg)) {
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
    if (!g10_read_seckey(&key->material, plain.sub_elements[0].s_exp.get())) {
        VYK_LOG("failed to parse seckey");
        return false;
    }
    return true;
}

// Appends (protected openpgp-s2k3-sha1-aes-cbc ((sha1 SALT COUNT) IV) ENCRYPTED) and
// (protected-at TIME) to the algorithm list, which holds the public values.
bool
g10_write_protection(s_exp_t *alg_list, pgp_key_pkt_t *seckey, const char *password)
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
    g10_write_seckey_values(&secret, &seckey->material);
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
    size_t blocksize = pgp_block_size(fmt->cipher);
    size_t pad = blocksize - (buf.size() % blocksize);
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

// Symmetric algorithm facts, OpenPGP CFB over Botan's raw block cipher, and Botan's EAX/OCB modes.
#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <botan/ffi.h>
#include "crypto/symmetric.h"
#include "crypto/botan-utils.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

struct symm_alg_info_t {
    pgp_symm_alg_t alg;
    const char *   botan_name;
    size_t         block_size;
    size_t         key_size;
};

const symm_alg_info_t symm_alg_table[] = {
  {PGP_SA_PLAINTEXT, nullptr, 0, 0},
  {PGP_SA_IDEA, "IDEA", 8, 16},
  {PGP_SA_TRIPLEDES, "TripleDES", 8, 24},
  {PGP_SA_CAST5, "CAST-128", 8, 16},
  {PGP_SA_BLOWFISH, "Blowfish", 8, 16},
  {PGP_SA_AES_128, "AES-128", 16, 16},
  {PGP_SA_AES_192, "AES-192", 16, 24},
  {PGP_SA_AES_256, "AES-256", 16, 32},
  {PGP_SA_TWOFISH, "Twofish", 16, 32},
  {PGP_SA_CAMELLIA_128, "Camellia-128", 16, 16},
  {PGP_SA_CAMELLIA_192, "Camellia-192", 16, 24},
  {PGP_SA_CAMELLIA_256, "Camellia-256", 16, 32},
  {PGP_SA_SM4, "SM4", 16, 16},
};

const symm_alg_info_t *
symm_alg_info(pgp_symm_alg_t alg)
{
    for (const auto &row : symm_alg_table) {
        if (row.alg == alg) {
            return &row;
        }
    }
    return nullptr;
}

// Largest piece of a CFB call processed through the stack buffer at once.
const size_t CFB_CHUNK = 4096;
// Run of blocks decrypted with one block cipher call.
const size_t CFB_DECRYPT_CHUNK = 16384;

std::atomic<bool> use_aesni(true);

// Encrypts the register in place: the next block of key stream.
inline void
cfb_encrypt_register(pgp_crypt_cfb_param_t &cfb)
{
    if (cfb.aes.rounds) {
        pgp_aesni_encrypt_blocks(&cfb.aes, cfb.iv, cfb.iv, 1);
    } else {
        botan_block_cipher_encrypt_blocks(cfb.obj, cfb.iv, cfb.iv, 1);
    }
}

inline void
xor_block(uint8_t *dst, const uint8_t *src, size_t blocksize)
{
    // Word-wide XOR; memcpy keeps it free of alignment and aliasing assumptions.
    uint64_t d, s;
    for (size_t i = 0; i < blocksize; i += 8) {
        memcpy(&d, dst + i, 8);
        memcpy(&s, src + i, 8);
        d ^= s;
        memcpy(dst + i, &d, 8);
    }
}

// Shared CFB engine: the feedback is the ciphertext, which is the output when encrypting and the
// input when decrypting.
void
cfb_process(pgp_crypt_t *  crypt,
            uint8_t *      out,
            const uint8_t *in,
            size_t         bytes,
            bool           decrypt,
            uint8_t *      copy = nullptr)
{
    pgp_crypt_cfb_param_t &cfb = crypt->cfb;
    const size_t           bs = crypt->blocksize;

    if (!cfb.obj || !bs || (bs > PGP_MAX_BLOCK_SIZE) || (bs % 8)) {
        // Not started: nothing sensible can be produced, so leave the output untouched.
        if (bytes) {
            VYK_LOG("CFB context is not started");
        }
        return;
    }
    // 0. A copy of the input, taken before out (which may be in) is written: in one go, or by
    // the AES loop on the way and here for the bytes before the whole blocks (the bytes after
    // them are copied once the loop is through, when they are in the cache).
    const bool copy_in_loop = copy && cfb.aes.rounds && !decrypt;
    if (copy && !copy_in_loop) {
        memcpy(copy, in, bytes);
    } else if (copy_in_loop) {
        size_t head = VYK_MIN(bytes, cfb.remaining);
        memcpy(copy, in, head);
        copy += head;
    }

    // 1. Use up the key stream left from the previous call.
    while (bytes && cfb.remaining) {
        uint8_t *r = &cfb.iv[bs - cfb.remaining];
        uint8_t  c = decrypt ? *in : (uint8_t)(*in ^ *r);
        *out = decrypt ? (uint8_t)(*in ^ *r) : c;
        *r = c;
        cfb.remaining--;
        in++;
        out++;
        bytes--;
    }

    // 2'. AES instructions: whole blocks in one loop, in either direction.
    if (cfb.aes.rounds && (bytes >= bs)) {
        size_t blocks = bytes / bs;
        if (decrypt) {
            pgp_aesni_cfb_decrypt(&cfb.aes, cfb.iv, out, in, blocks);
        } else {
            pgp_aesni_cfb_encrypt(&cfb.aes, cfb.iv, out, in, blocks, copy_in_loop ? copy : nullptr);
        }
        in += blocks * bs;
        out += blocks * bs;
        bytes -= blocks * bs;
        if (copy_in_loop) {
            copy += blocks * bs;
        }
    }
    if (copy_in_loop) {
        memcpy(copy, in, bytes);
    }

    // 2a. Decryption: the key stream of a run of whole blocks is the encryption of the register
    // and of the ciphertext blocks before the last, all in hand, so one call does the run.
    if (decrypt && (bytes > bs)) {
        uint8_t ks[CFB_DECRYPT_CHUNK];
        while (bytes >= bs) {
            size_t len = VYK_MIN(bytes - (bytes % bs), sizeof(ks));
            memcpy(ks, cfb.iv, bs);
            memcpy(ks + bs, in, len - bs);
            botan_block_cipher_encrypt_blocks(cfb.obj, ks, ks, len / bs);
            memcpy(cfb.iv, in + len - bs, bs);
            for (size_t off = 0; off < len; off += 8) {
                uint64_t c, k;
                memcpy(&c, in + off, 8);
                memcpy(&k, ks + off, 8);
                c ^= k;
                memcpy(out + off, &c, 8);
            }
            in += len;
            out += len;
            bytes -= len;
        }
        pgp_forget(ks, sizeof(ks));
    }

    // 2. Whole blocks, in chunks through a local buffer (so that out may equal in).
    if (bytes > bs) {
        uint8_t reg[PGP_MAX_BLOCK_SIZE];
        uint8_t ks[PGP_MAX_BLOCK_SIZE];
        uint8_t buf[CFB_CHUNK];
        memcpy(reg, cfb.iv, bs);
        while (bytes >= bs) {
            size_t len = bytes - (bytes % bs);
            if (len > CFB_CHUNK) {
                len = CFB_CHUNK;
            }
            memcpy(buf, in, len);
            for (size_t off = 0; off < len; off += bs) {
                botan_block_cipher_encrypt_blocks(cfb.obj, reg, ks, 1);
                if (decrypt) {
                    memcpy(reg, buf + off, bs);
                    xor_block(buf + off, ks, bs);
                } else {
                    xor_block(buf + off, ks, bs);
                    memcpy(reg, buf + off, bs);
                }
            }
            memcpy(out, buf, len);
            in += len;
            out += len;
            bytes -= len;
        }
        memcpy(cfb.iv, reg, bs);
        pgp_forget(ks, sizeof(ks));
        pgp_forget(buf, sizeof(buf));
        pgp_forget(reg, sizeof(reg));
    }

    // 3. The tail: fresh key stream block, then byte by byte.
    if (bytes) {
        cfb_encrypt_register(cfb);
        cfb.remaining = bs;
        while (bytes) {
            uint8_t *r = &cfb.iv[bs - cfb.remaining];
            uint8_t  c = decrypt ? *in : (uint8_t)(*in ^ *r);
            *out = decrypt ? (uint8_t)(*in ^ *r) : c;
            *r = c;
            cfb.remaining--;
            in++;
            out++;
            bytes--;
        }
    }
}

} // namespace

const char *
pgp_sa_to_botan_string(pgp_symm_alg_t alg)
{
    const symm_alg_info_t *info = symm_alg_info(alg);
    if (!info) {
        VYK_LOG("Unsupported PGP symmetric alg %d", (int) alg);
        return nullptr;
    }
    return info->botan_name;
}

size_t
pgp_block_size(pgp_symm_alg_t alg)
{
    const symm_alg_info_t *info = symm_alg_info(alg);
    if (!info) {
        VYK_DLOG("Unknown PGP symmetric alg %d", (int) alg);
        return 0;
    }
    return info->block_size;
}

size_t
pgp_key_size(pgp_symm_alg_t alg)
{
    const symm_alg_info_t *info = symm_alg_info(alg);
    return info ? info->key_size : 0;
}

bool
pgp_is_sa_supported(pgp_symm_alg_t alg)
{
    const symm_alg_info_t *info = symm_alg_info(alg);
    if (info && info->botan_name) {
        return true;
    }
    VYK_LOG("Warning: cipher %d not supported", (int) alg);
    return false;
}

size_t
pgp_cipher_block_size(pgp_crypt_t *crypt)
{
    return crypt ? crypt->blocksize : 0;
}

/* OpenPGP CFB */

bool
pgp_cipher_cfb_start(pgp_crypt_t *crypt, pgp_symm_alg_t alg, const uint8_t *key, const uint8_t *iv)
{
    if (!crypt) {
        VYK_LOG("null cipher context");
        return false;
    }
    memset(crypt, 0, sizeof(*crypt));

    const char *name = pgp_sa_to_botan_string(alg);
    if (!name) {
        VYK_LOG("Unsupported algorithm: %d", (int) alg);
        return false;
    }
    if (!key) {
        VYK_LOG("null key");
        return false;
    }
    crypt->alg = alg;
    crypt->blocksize = pgp_block_size(alg);

    block_cipher_holder obj;
    if (botan_block_cipher_init(obj.put(), name)) {
        VYK_LOG("Block cipher '%s' not available", name);
        memset(crypt, 0, sizeof(*crypt));
        return false;
    }
    if (botan_block_cipher_set_key(obj.get(), key, pgp_key_size(alg))) {
        VYK_LOG("Failure setting key on block cipher object");
        memset(crypt, 0, sizeof(*crypt));
        return false;
    }
    crypt->cfb.obj = obj.release();
    if (use_aesni && ((alg == PGP_SA_AES_128) || (alg == PGP_SA_AES_192) || (alg == PGP_SA_AES_256))) {
        // rounds stays 0 without the instructions: Botan does the work
        pgp_aesni_set_key(&crypt->cfb.aes, key, pgp_key_size(alg));
    }
    if (iv) {
        memcpy(crypt->cfb.iv, iv, crypt->blocksize);
    }
    crypt->cfb.remaining = 0;
    return true;
}

int
pgp_cipher_cfb_encrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes)
{
    if (crypt && bytes && out && in) {
        cfb_process(crypt, out, in, bytes, false);
    }
    return 0;
}

int
pgp_cipher_cfb_decrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes)
{
    if (crypt && bytes && out && in) {
        cfb_process(crypt, out, in, bytes, true);
    }
    return 0;
}

int
pgp_cipher_cfb_encrypt_copy(
  pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes, uint8_t *copy)
{
    if (crypt && bytes && out && in && copy) {
        cfb_process(crypt, out, in, bytes, false, copy);
    }
    return 0;
}

void
pgp_cipher_cfb_resync(pgp_crypt_t *crypt, const uint8_t *buf)
{
    if (!crypt || !buf || crypt->blocksize > PGP_MAX_BLOCK_SIZE) {
        return;
    }
    memcpy(crypt->cfb.iv, buf, crypt->blocksize);
    crypt->cfb.remaining = 0;
}

int
pgp_cipher_cfb_finish(pgp_crypt_t *crypt)
{
    if (!crypt) {
        return 0;
    }
    if (crypt->cfb.obj) {
        botan_block_cipher_destroy(crypt->cfb.obj);
    }
    botan_scrub_mem(crypt, sizeof(*crypt));
    return 0;
}

bool
pgp_cipher_cfb_use_aesni(bool use)
{
    return use_aesni.exchange(use);
}

/* AEAD */

size_t
pgp_cipher_aead_nonce_len(pgp_aead_alg_t aalg)
{
    switch (aalg) {
    case PGP_AEAD_EAX:
        return PGP_AEAD_EAX_NONCE_LEN;
    case PGP_AEAD_OCB:
        return PGP_AEAD_OCB_NONCE_LEN;
    default:
        return 0;
    }
}

size_t
pgp_cipher_aead_tag_len(pgp_aead_alg_t aalg)
{
    switch (aalg) {
    case PGP_AEAD_EAX:
        return PGP_AEAD_EAX_TAG_LEN;
    case PGP_AEAD_OCB:
        return PGP_AEAD_OCB_TAG_LEN;
    default:
        return 0;
    }
}

bool
pgp_cipher_aead_init(
  pgp_crypt_t *crypt, pgp_symm_alg_t ealg, pgp_aead_alg_t aalg, const uint8_t *key, bool decrypt)
{
    if (!crypt) {
        VYK_LOG("null cipher context");
        return false;
    }
    memset(crypt, 0, sizeof(*crypt));

    const char *ciphername = pgp_sa_to_botan_string(ealg);
    if (!ciphername) {
        return false;
    }
    const char *suffix = nullptr;
    switch (aalg) {
    case PGP_AEAD_EAX:
        suffix = "/EAX";
        break;
    case PGP_AEAD_OCB:
        suffix = "/OCB";
        break;
    default:
        VYK_LOG("unsupported AEAD alg %d", (int) aalg);
        return false;
    }
    char cipher_name[32];
    if (strlen(ciphername) + 5 > sizeof(cipher_name)) {
        VYK_LOG("buffer too small");
        return false;
    }
    snprintf(cipher_name, sizeof(cipher_name), "%s%s", ciphername, suffix);
    if (!key) {
        VYK_LOG("null key");
        return false;
    }

    crypt->alg = ealg;
    crypt->blocksize = pgp_block_size(ealg);
    crypt->aead.alg = aalg;
    crypt->aead.decrypt = decrypt;
    crypt->aead.taglen = PGP_AEAD_MAX_TAG_LEN;

    cipher_holder obj;
    uint32_t      flag = decrypt ? BOTAN_CIPHER_INIT_FLAG_DECRYPT : BOTAN_CIPHER_INIT_FLAG_ENCRYPT;
    if (botan_cipher_init(obj.put(), cipher_name, flag)) {
        VYK_LOG("cipher %s is not available", cipher_name);
        memset(crypt, 0, sizeof(*crypt));
        return false;
    }
    if (botan_cipher_set_key(obj.get(), key, pgp_key_size(ealg))) {
        VYK_LOG("failed to set key");
        memset(crypt, 0, sizeof(*crypt));
        return false;
    }
    size_t granularity = 0;
    if (botan_cipher_get_update_granularity(obj.get(), &granularity) || !granularity) {
        VYK_LOG("failed to get update granularity");
        memset(crypt, 0, sizeof(*crypt));
        return false;
    }
    crypt->aead.obj = obj.release();
    crypt->aead.granularity = granularity;
    return true;
}

size_t
pgp_cipher_aead_granularity(pgp_crypt_t *crypt)
{
    return crypt ? crypt->aead.granularity : 0;
}

bool
pgp_cipher_aead_set_ad(pgp_crypt_t *crypt, const uint8_t *ad, size_t len)
{
    if (!crypt || !crypt->aead.obj || (!ad && len)) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    return botan_cipher_set_associated_data(crypt->aead.obj, ad, len) == 0;
}

bool
pgp_cipher_aead_start(pgp_crypt_t *crypt, const uint8_t *nonce, size_t len)
{
    if (!crypt || !crypt->aead.obj || (!nonce && len)) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    return botan_cipher_start(crypt->aead.obj, nonce, len) == 0;
}

bool
pgp_cipher_aead_update(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    if (!crypt || !crypt->aead.obj || !crypt->aead.granularity) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    if (len % crypt->aead.granularity) {
        VYK_LOG("aead wrong update len");
        return false;
    }
    if (!len) {
        // Botan treats an empty non-final update as a request to flush its buffer; nothing to do.
        return true;
    }
    if (!out || !in) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    size_t outwr = 0;
    size_t inread = 0;
    if (botan_cipher_update(crypt->aead.obj, 0, out, len, &outwr, in, len, &inread)) {
        VYK_LOG("aead update failed");
        return false;
    }
    if ((outwr != len) || (inread != len)) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    return true;
}

bool
pgp_cipher_aead_finish(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    if (!crypt || !crypt->aead.obj || (!in && len)) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    const size_t taglen = crypt->aead.taglen;
    size_t       outwr = 0;
    size_t       inread = 0;
    uint32_t     flags = BOTAN_CIPHER_UPDATE_FLAG_FINAL;
    // Decrypting just a tag produces nothing, so out may then be null; Botan still gets a pointer.
    uint8_t      dummy = 0;
    if (!out) {
        if (!crypt->aead.decrypt || len != taglen) {
            VYK_LOG("wrong aead usage");
            return false;
        }
        out = &dummy;
    }

    if (crypt->aead.decrypt) {
        // The tag must be there: a shorter input is a truncated stream.
        if (len < taglen) {
            VYK_LOG("wrong decrypt aead finish usage");
            return false;
        }
        int res = botan_cipher_update(
          crypt->aead.obj, flags, out, len - taglen, &outwr, in, len, &inread);
        if (res == BOTAN_FFI_ERROR_BAD_MAC) {
            // Silent: callers try several candidate keys.
            return false;
        }
        if (res) {
            VYK_LOG("aead finish failed: %d", res);
            return false;
        }
        if ((outwr != len - taglen) || (inread != len)) {
            VYK_LOG("wrong decrypt aead finish usage");
            return false;
        }
    } else {
        if (botan_cipher_update(crypt->aead.obj, flags, out, len + taglen, &outwr, in, len, &inread)) {
            VYK_LOG("aead finish failed");
            return false;
        }
        if ((outwr != len + taglen) || (inread != len)) {
            VYK_LOG("wrong encrypt aead finish usage");
            return false;
        }
    }
    botan_cipher_reset(crypt->aead.obj);
    return true;
}

bool
pgp_cipher_aead_open_chunk(pgp_crypt_t *  crypt,
                           const uint8_t *nonce,
                           size_t         nonce_len,
                           const uint8_t *ad,
                           size_t         ad_len,
                           uint8_t *      out,
                           const uint8_t *in,
                           size_t         len)
{
    if (!crypt || !crypt->aead.obj || !crypt->aead.decrypt || !in ||
        (len < crypt->aead.taglen) || (len > PGP_AEAD_MAX_OPEN_LEN) ||
        (!out && (len > crypt->aead.taglen))) {
        VYK_LOG("wrong aead usage");
        return false;
    }
    const size_t ptlen = len - crypt->aead.taglen;
    // The plaintext waits in a private buffer until the tag verified.
    uint8_t *tmp = (uint8_t *) calloc(1, ptlen ? ptlen : 1);
    if (!tmp) {
        VYK_LOG("allocation failed");
        return false;
    }
    bool ok = pgp_cipher_aead_set_ad(crypt, ad, ad_len) &&
              pgp_cipher_aead_start(crypt, nonce, nonce_len) &&
              pgp_cipher_aead_finish(crypt, tmp, in, len);
    if (ok) {
        if (ptlen) {
            memcpy(out, tmp, ptlen);
        }
    } else {
        botan_cipher_reset(crypt->aead.obj);
    }
    pgp_forget(tmp, ptlen ? ptlen : 1);
    free(tmp);
    return ok;
}

int
pgp_cipher_aead_reset(pgp_crypt_t *crypt)
{
    if (!crypt || !crypt->aead.obj) {
        return BOTAN_FFI_ERROR_NULL_POINTER;
    }
    return botan_cipher_reset(crypt->aead.obj);
}

void
pgp_cipher_aead_destroy(pgp_crypt_t *crypt)
{
    if (!crypt) {
        return;
    }
    if (crypt->aead.obj) {
        botan_cipher_destroy(crypt->aead.obj);
    }
    memset(crypt, 0, sizeof(*crypt));
}

size_t
pgp_cipher_aead_nonce(pgp_aead_alg_t aalg, const uint8_t *iv, uint8_t *nonce, size_t index)
{
    size_t len = pgp_cipher_aead_nonce_len(aalg);
    if (!len || !iv || !nonce) {
        return 0;
    }
    memcpy(nonce, iv, len);
    // The index goes big-endian into the last 8 bytes.
    uint64_t idx = (uint64_t) index;
    for (size_t i = len; (i > len - 8) && idx; i--) {
        nonce[i - 1] ^= (uint8_t)(idx & 0xff);
        idx >>= 8;
    }
    return len;
}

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

// The part of a CFB call still to do: output, input and their length, advanced together.
struct cfb_span_t {
    uint8_t *      out;
    const uint8_t *in;
    size_t         bytes;

    void advance(size_t n)
    {
        out += n;
        in += n;
        bytes -= n;
    }
};

// Byte by byte over the key stream left in the register; the ciphertext byte replaces the key
// stream byte it used.
inline void
cfb_bytes(pgp_crypt_cfb_param_t &cfb, size_t bs, cfb_span_t &io, bool decrypt)
{
    while (io.bytes && cfb.remaining) {
        uint8_t *r = &cfb.iv[bs - cfb.remaining];
        uint8_t  c = decrypt ? *io.in : (uint8_t)(*io.in ^ *r);
        *io.out = decrypt ? (uint8_t)(*io.in ^ *r) : c;
        *r = c;
        cfb.remaining--;
        io.advance(1);
    }
}

// AES instructions: all whole blocks in one loop, in either direction; with copy, encryption
// also stores their plaintext there. Returns the bytes done.
size_t
cfb_aesni_blocks(pgp_crypt_cfb_param_t &cfb, size_t bs, cfb_span_t &io, bool decrypt, uint8_t *copy)
{
    size_t blocks = io.bytes / bs;
    if (!blocks) {
        return 0;
    }
    if (decrypt) {
        pgp_aesni_cfb_decrypt(&cfb.aes, cfb.iv, io.out, io.in, blocks);
    } else {
        pgp_aesni_cfb_encrypt(&cfb.aes, cfb.iv, io.out, io.in, blocks, copy);
    }
    io.advance(blocks * bs);
    return blocks * bs;
}

// Decryption: the key stream of a run of whole blocks is the encryption of the register and of
// the ciphertext blocks before the last, all in hand, so one block cipher call does the run.
void
cfb_decrypt_runs(pgp_crypt_cfb_param_t &cfb, size_t bs, cfb_span_t &io)
{
    uint8_t ks[CFB_DECRYPT_CHUNK];
    while (io.bytes >= bs) {
        size_t len = VYK_MIN(io.bytes - (io.bytes % bs), sizeof(ks));
        memcpy(ks, cfb.iv, bs);
        memcpy(ks + bs, io.in, len - bs);
        botan_block_cipher_encrypt_blocks(cfb.obj, ks, ks, len / bs);
        memcpy(cfb.iv, io.in + len - bs, bs);
        for (size_t off = 0; off < len; off += 8) {
            uint64_t c, k;
            memcpy(&c, io.in + off, 8);
            memcpy(&k, ks + off, 8);
            c ^= k;
            memcpy(io.out + off, &c, 8);
        }
        io.advance(len);
    }
    pgp_forget(ks, sizeof(ks));
}

// Whole blocks one by one through Botan, in chunks through a local buffer (so that out may
// equal in).
void
cfb_blocks(pgp_crypt_cfb_param_t &cfb, size_t bs, cfb_span_t &io, bool decrypt)
{
    uint8_t reg[PGP_MAX_BLOCK_SIZE];
    uint8_t ks[PGP_MAX_BLOCK_SIZE];
    uint8_t buf[CFB_CHUNK];
    memcpy(reg, cfb.iv, bs);
    while (io.bytes >= bs) {
        size_t len = VYK_MIN(io.bytes - (io.bytes % bs), CFB_CHUNK);
        memcpy(buf, io.in, len);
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
        memcpy(io.out, buf, len);
        io.advance(len);
    }
    memcpy(cfb.iv, reg, bs);
    pgp_forget(ks, sizeof(ks));
    pgp_forget(buf, sizeof(buf));
    pgp_forget(reg, sizeof(reg));
}

// Shared CFB engine: the feedback is the ciphertext, which is the output when encrypting and the
// input when decrypting. The bytes before the first whole block use the key stream left from
// the previous call, the whole blocks go through the fastest path at hand, and the tail starts
// a fresh key stream block.
vyk_result_t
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
            return VYK_ERROR_BAD_STATE;
        }
        return VYK_SUCCESS;
    }
    cfb_span_t io = {out, in, bytes};
    // A copy of the input, taken before out (which may be in) is written: in one go, or by the
    // AES loop on the way and here for the bytes around the whole blocks.
    const bool copy_in_loop = copy && cfb.aes.rounds && !decrypt;
    if (copy && !copy_in_loop) {
        memcpy(copy, in, bytes);
    } else if (copy_in_loop) {
        size_t head = VYK_MIN(bytes, cfb.remaining);
        memcpy(copy, in, head);
        copy += head;
    }

    cfb_bytes(cfb, bs, io, decrypt);
    if (cfb.aes.rounds) {
        size_t done = cfb_aesni_blocks(cfb, bs, io, decrypt, copy_in_loop ? copy : nullptr);
        if (copy_in_loop) {
            // the bytes after the whole blocks, copied now that they are in the cache
            memcpy(copy + done, io.in, io.bytes);
        }
    }
    if (decrypt && (io.bytes > bs)) {
        cfb_decrypt_runs(cfb, bs, io);
    }
    if (io.bytes > bs) {
        cfb_blocks(cfb, bs, io, decrypt);
    }
    if (io.bytes) {
        cfb_encrypt_register(cfb);
        cfb.remaining = bs;
        cfb_bytes(cfb, bs, io, decrypt);
    }
    return VYK_SUCCESS;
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

vyk_result_t
pgp_cipher_cfb_start(pgp_crypt_t *crypt, pgp_symm_alg_t alg, const uint8_t *key, const uint8_t *iv)
{
    if (!crypt) {
        VYK_LOG("null cipher context");
        return VYK_ERROR_NULL_POINTER;
    }
    memset(crypt, 0, sizeof(*crypt));

    const char *name = pgp_sa_to_botan_string(alg);
    if (!name) {
        VYK_LOG("Unsupported algorithm: %d", (int) alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!key) {
        VYK_LOG("null key");
        return VYK_ERROR_NULL_POINTER;
    }
    crypt->alg = alg;
    crypt->blocksize = pgp_block_size(alg);

    block_cipher_holder obj;
    int                 rc = botan_block_cipher_init(obj.put(), name);
    if (rc) {
        VYK_LOG("Block cipher '%s' not available", name);
        memset(crypt, 0, sizeof(*crypt));
        return botan_call_result(rc);
    }
    rc = botan_block_cipher_set_key(obj.get(), key, pgp_key_size(alg));
    if (rc) {
        VYK_LOG("Failure setting key on block cipher object");
        memset(crypt, 0, sizeof(*crypt));
        return botan_call_result(rc);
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
    return VYK_SUCCESS;
}

vyk_result_t
pgp_cipher_cfb_encrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes)
{
    if (!bytes) {
        return VYK_SUCCESS;
    }
    if (!crypt || !out || !in) {
        return VYK_ERROR_NULL_POINTER;
    }
    return cfb_process(crypt, out, in, bytes, false);
}

vyk_result_t
pgp_cipher_cfb_decrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes)
{
    if (!bytes) {
        return VYK_SUCCESS;
    }
    if (!crypt || !out || !in) {
        return VYK_ERROR_NULL_POINTER;
    }
    return cfb_process(crypt, out, in, bytes, true);
}

vyk_result_t
pgp_cipher_cfb_encrypt_copy(
  pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes, uint8_t *copy)
{
    if (!bytes) {
        return VYK_SUCCESS;
    }
    if (!crypt || !out || !in || !copy) {
        return VYK_ERROR_NULL_POINTER;
    }
    return cfb_process(crypt, out, in, bytes, false, copy);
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

void
pgp_cipher_cfb_finish(pgp_crypt_t *crypt)
{
    if (!crypt) {
        return;
    }
    if (crypt->cfb.obj) {
        botan_block_cipher_destroy(crypt->cfb.obj);
    }
    botan_scrub_mem(crypt, sizeof(*crypt));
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

vyk_result_t
pgp_cipher_aead_init(
  pgp_crypt_t *crypt, pgp_symm_alg_t ealg, pgp_aead_alg_t aalg, const uint8_t *key, bool decrypt)
{
    if (!crypt) {
        VYK_LOG("null cipher context");
        return VYK_ERROR_NULL_POINTER;
    }
    memset(crypt, 0, sizeof(*crypt));

    const char *ciphername = pgp_sa_to_botan_string(ealg);
    if (!ciphername) {
        return VYK_ERROR_BAD_PARAMETERS;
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
        return VYK_ERROR_BAD_PARAMETERS;
    }
    char cipher_name[32];
    if (strlen(ciphername) + 5 > sizeof(cipher_name)) {
        VYK_LOG("buffer too small");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    snprintf(cipher_name, sizeof(cipher_name), "%s%s", ciphername, suffix);
    if (!key) {
        VYK_LOG("null key");
        return VYK_ERROR_NULL_POINTER;
    }

    crypt->alg = ealg;
    crypt->blocksize = pgp_block_size(ealg);
    crypt->aead.alg = aalg;
    crypt->aead.decrypt = decrypt;
    crypt->aead.taglen = PGP_AEAD_MAX_TAG_LEN;

    cipher_holder obj;
    uint32_t      flag = decrypt ? BOTAN_CIPHER_INIT_FLAG_DECRYPT : BOTAN_CIPHER_INIT_FLAG_ENCRYPT;
    int           rc = botan_cipher_init(obj.put(), cipher_name, flag);
    if (rc) {
        VYK_LOG("cipher %s is not available", cipher_name);
        memset(crypt, 0, sizeof(*crypt));
        return botan_call_result(rc);
    }
    rc = botan_cipher_set_key(obj.get(), key, pgp_key_size(ealg));
    if (rc) {
        VYK_LOG("failed to set key");
        memset(crypt, 0, sizeof(*crypt));
        return botan_call_result(rc);
    }
    size_t granularity = 0;
    rc = botan_cipher_get_update_granularity(obj.get(), &granularity);
    if (rc || !granularity) {
        VYK_LOG("failed to get update granularity");
        memset(crypt, 0, sizeof(*crypt));
        return rc ? botan_call_result(rc) : VYK_ERROR_GENERIC;
    }
    crypt->aead.obj = obj.release();
    crypt->aead.granularity = granularity;
    return VYK_SUCCESS;
}

size_t
pgp_cipher_aead_granularity(pgp_crypt_t *crypt)
{
    return crypt ? crypt->aead.granularity : 0;
}

namespace {

// Result of a call on a context that is missing or not initialised ("wrong aead usage"), or
// VYK_SUCCESS when the context can take it.
vyk_result_t
aead_usable(const pgp_crypt_t *crypt, const char *func, int line)
{
    if (crypt && crypt->aead.obj) {
        return VYK_SUCCESS;
    }
    vyk_log_line(stderr, func, __FILE__, line, "wrong aead usage");
    return crypt ? VYK_ERROR_BAD_STATE : VYK_ERROR_NULL_POINTER;
}
#define AEAD_USABLE(crypt) aead_usable((crypt), __func__, __LINE__)

} // namespace

vyk_result_t
pgp_cipher_aead_set_ad(pgp_crypt_t *crypt, const uint8_t *ad, size_t len)
{
    vyk_result_t ret = AEAD_USABLE(crypt);
    if (ret) {
        return ret;
    }
    if (!ad && len) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_NULL_POINTER;
    }
    return botan_call_result(botan_cipher_set_associated_data(crypt->aead.obj, ad, len));
}

vyk_result_t
pgp_cipher_aead_start(pgp_crypt_t *crypt, const uint8_t *nonce, size_t len)
{
    vyk_result_t ret = AEAD_USABLE(crypt);
    if (ret) {
        return ret;
    }
    if (!nonce && len) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_NULL_POINTER;
    }
    return botan_call_result(botan_cipher_start(crypt->aead.obj, nonce, len));
}

vyk_result_t
pgp_cipher_aead_update(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    vyk_result_t ret = AEAD_USABLE(crypt);
    if (ret) {
        return ret;
    }
    if (!crypt->aead.granularity) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_BAD_STATE;
    }
    if (len % crypt->aead.granularity) {
        VYK_LOG("aead wrong update len");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!len) {
        // Botan treats an empty non-final update as a request to flush its buffer; nothing to do.
        return VYK_SUCCESS;
    }
    if (!out || !in) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_NULL_POINTER;
    }
    size_t outwr = 0;
    size_t inread = 0;
    int    rc = botan_cipher_update(crypt->aead.obj, 0, out, len, &outwr, in, len, &inread);
    if (rc) {
        VYK_LOG("aead update failed");
        return botan_call_result(rc);
    }
    if ((outwr != len) || (inread != len)) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

namespace {

// Final update of a decryption: in holds len bytes ending in the tag.
vyk_result_t
aead_finish_decrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    const size_t taglen = crypt->aead.taglen;
    // The tag must be there: a shorter input is a truncated stream.
    if (len < taglen) {
        VYK_LOG("wrong decrypt aead finish usage");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    size_t outwr = 0;
    size_t inread = 0;
    int    rc = botan_cipher_update(
      crypt->aead.obj, BOTAN_CIPHER_UPDATE_FLAG_FINAL, out, len - taglen, &outwr, in, len, &inread);
    if (rc == BOTAN_FFI_ERROR_BAD_MAC) {
        // Silent: callers try several candidate keys.
        return VYK_ERROR_MAC_INVALID;
    }
    if (rc) {
        VYK_LOG("aead finish failed: %d", rc);
        return botan_call_result(rc);
    }
    if ((outwr != len - taglen) || (inread != len)) {
        VYK_LOG("wrong decrypt aead finish usage");
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

// Final update of an encryption: out gets the len bytes of in encrypted, then the tag.
vyk_result_t
aead_finish_encrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    const size_t taglen = crypt->aead.taglen;
    size_t       outwr = 0;
    size_t       inread = 0;
    int          rc = botan_cipher_update(
      crypt->aead.obj, BOTAN_CIPHER_UPDATE_FLAG_FINAL, out, len + taglen, &outwr, in, len, &inread);
    if (rc) {
        VYK_LOG("aead finish failed");
        return botan_call_result(rc);
    }
    if ((outwr != len + taglen) || (inread != len)) {
        VYK_LOG("wrong encrypt aead finish usage");
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
pgp_cipher_aead_finish(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len)
{
    vyk_result_t ret = AEAD_USABLE(crypt);
    if (ret) {
        return ret;
    }
    if (!in && len) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_NULL_POINTER;
    }
    // Decrypting just a tag produces nothing, so out may then be null; Botan still gets a pointer.
    uint8_t dummy = 0;
    if (!out) {
        if (!crypt->aead.decrypt || len != crypt->aead.taglen) {
            VYK_LOG("wrong aead usage");
            return VYK_ERROR_NULL_POINTER;
        }
        out = &dummy;
    }
    ret = crypt->aead.decrypt ? aead_finish_decrypt(crypt, out, in, len) :
                                aead_finish_encrypt(crypt, out, in, len);
    if (ret) {
        return ret;
    }
    botan_cipher_reset(crypt->aead.obj);
    return VYK_SUCCESS;
}

vyk_result_t
pgp_cipher_aead_open_chunk(pgp_crypt_t *  crypt,
                           const uint8_t *nonce,
                           size_t         nonce_len,
                           const uint8_t *ad,
                           size_t         ad_len,
                           uint8_t *      out,
                           const uint8_t *in,
                           size_t         len)
{
    vyk_result_t ret = AEAD_USABLE(crypt);
    if (ret) {
        return ret;
    }
    if (!crypt->aead.decrypt) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_BAD_STATE;
    }
    if (!in || (!out && (len > crypt->aead.taglen))) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_NULL_POINTER;
    }
    if ((len < crypt->aead.taglen) || (len > PGP_AEAD_MAX_OPEN_LEN)) {
        VYK_LOG("wrong aead usage");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const size_t ptlen = len - crypt->aead.taglen;
    // The plaintext waits in a private buffer until the tag verified.
    uint8_t *tmp = (uint8_t *) calloc(1, ptlen ? ptlen : 1);
    if (!tmp) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    ret = pgp_cipher_aead_set_ad(crypt, ad, ad_len);
    if (!ret) {
        ret = pgp_cipher_aead_start(crypt, nonce, nonce_len);
    }
    if (!ret) {
        ret = pgp_cipher_aead_finish(crypt, tmp, in, len);
    }
    if (!ret) {
        if (ptlen) {
            memcpy(out, tmp, ptlen);
        }
    } else {
        botan_cipher_reset(crypt->aead.obj);
    }
    pgp_forget(tmp, ptlen ? ptlen : 1);
    free(tmp);
    return ret;
}

vyk_result_t
pgp_cipher_aead_reset(pgp_crypt_t *crypt)
{
    if (!crypt) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (!crypt->aead.obj) {
        return VYK_ERROR_BAD_STATE;
    }
    return botan_call_result(botan_cipher_reset(crypt->aead.obj));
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

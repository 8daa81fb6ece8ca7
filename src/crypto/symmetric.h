// Symmetric ciphers: algorithm facts (Botan name, block and key size), OpenPGP CFB with optional
// resynchronisation, and the AEAD modes EAX and OCB used by the AEAD Encrypted Data packet.
#ifndef VYK_CRYPTO_SYMMETRIC_H_
#define VYK_CRYPTO_SYMMETRIC_H_

#include <stdint.h>
#include <stddef.h>
#include <botan/ffi.h>
#include "base/types.h"
#include "crypto/rng.h"
#include "crypto/aes-ni.h"

#ifndef PGP_MAX_BLOCK_SIZE
#define PGP_MAX_BLOCK_SIZE 16
#endif
#ifndef PGP_MAX_KEY_SIZE
#define PGP_MAX_KEY_SIZE 32
#endif

#define PGP_AEAD_EAX_NONCE_LEN 16
#define PGP_AEAD_OCB_NONCE_LEN 15
#define PGP_AEAD_MAX_NONCE_LEN 16
#define PGP_AEAD_EAX_TAG_LEN 16
#define PGP_AEAD_OCB_TAG_LEN 16
#define PGP_AEAD_MAX_TAG_LEN 16

// CFB state: the keyed block cipher and the feedback register.
typedef struct pgp_crypt_cfb_param_t {
    botan_block_cipher_t obj;       // owned; null when not started
    size_t               remaining; // unused key-stream bytes left at the end of iv
    uint8_t              iv[PGP_MAX_BLOCK_SIZE]; // first blocksize bytes: the register
    pgp_aesni_key_t      aes; // AES round keys when the AES instructions do the work
} pgp_crypt_cfb_param_t;

// AEAD state: Botan's cipher mode object.
typedef struct pgp_crypt_aead_param_t {
    botan_cipher_t obj; // owned; null when not initialised
    pgp_aead_alg_t alg;
    bool           decrypt;
    size_t         granularity; // every non-final update is a multiple of this
    size_t         taglen;      // always 16
} pgp_crypt_aead_param_t;

// Cipher context, held by value by its user. Zero it (or call a start/init function) before use.
typedef struct pgp_crypt_t {
    union {
        pgp_crypt_cfb_param_t  cfb;
        pgp_crypt_aead_param_t aead;
    };
    pgp_symm_alg_t alg;
    size_t         blocksize;
    rng_t *        rng; // not set by the cipher functions
} pgp_crypt_t;

/* Algorithm facts */

// Botan block cipher name ("AES-128", ...) or null for plaintext/unknown algorithms (logged).
const char *pgp_sa_to_botan_string(pgp_symm_alg_t alg);
// Block size in bytes (8 or 16), 0 for unknown algorithms.
size_t pgp_block_size(pgp_symm_alg_t alg);
// Key size in bytes, 0 for unknown algorithms.
size_t pgp_key_size(pgp_symm_alg_t alg);
// Whether the algorithm has a Botan name; logs a warning when it does not.
bool pgp_is_sa_supported(pgp_symm_alg_t alg);
// Block size of a started context.
size_t pgp_cipher_block_size(pgp_crypt_t *crypt);

/* OpenPGP CFB */

// Clears crypt, keys the block cipher with pgp_key_size(alg) bytes of key and loads iv (blocksize
// bytes; all zero when null). VYK_ERROR_NULL_POINTER without crypt or key,
// VYK_ERROR_BAD_PARAMETERS for an algorithm without a cipher, else Botan's failure as
// botan_call_result() reports it (VYK_ERROR_NOT_SUPPORTED for a cipher this Botan lacks,
// VYK_ERROR_OUT_OF_MEMORY). A failed start leaves crypt cleared.
vyk_result_t pgp_cipher_cfb_start(pgp_crypt_t *crypt, pgp_symm_alg_t alg, const uint8_t *key,
                                  const uint8_t *iv);
// Encrypt/decrypt any number of bytes, continuing the key stream; out may equal in.
// VYK_ERROR_NULL_POINTER for a missing pointer, VYK_ERROR_BAD_STATE for a context not started
// (out is left untouched then); nothing is done for 0 bytes.
vyk_result_t pgp_cipher_cfb_encrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes);
vyk_result_t pgp_cipher_cfb_decrypt(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes);
// Encrypts like pgp_cipher_cfb_encrypt and also stores the plaintext at copy (bytes long, apart
// from out and in): cheaper than copying it first.
vyk_result_t pgp_cipher_cfb_encrypt_copy(
  pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t bytes, uint8_t *copy);
// OpenPGP resynchronisation: load blocksize bytes of buf into the register, start a fresh block.
void pgp_cipher_cfb_resync(pgp_crypt_t *crypt, const uint8_t *buf);
// Destroys the Botan object and wipes the context. Accepts null and a context never started.
void pgp_cipher_cfb_finish(pgp_crypt_t *crypt);
// Whether contexts started from now on run AES through the processor's AES instructions where
// it has them (the default), or through Botan. Returns the previous setting.
bool pgp_cipher_cfb_use_aesni(bool use);

// CFB context finished (Botan object destroyed, state wiped) on scope exit.
struct pgp_cfb_holder {
    pgp_crypt_t crypt{};
    pgp_cfb_holder() = default;
    ~pgp_cfb_holder() { pgp_cipher_cfb_finish(&crypt); }
    pgp_cfb_holder(const pgp_cfb_holder &) = delete;
    pgp_cfb_holder &operator=(const pgp_cfb_holder &) = delete;
};

/* AEAD (EAX, OCB) */

// Nonce and tag lengths of an AEAD mode (0 for unknown modes).
size_t pgp_cipher_aead_nonce_len(pgp_aead_alg_t aalg);
size_t pgp_cipher_aead_tag_len(pgp_aead_alg_t aalg);

// Every AEAD call below returns VYK_SUCCESS or the reason it failed: VYK_ERROR_NULL_POINTER for
// a missing pointer, VYK_ERROR_BAD_STATE for a context not initialised, VYK_ERROR_BAD_PARAMETERS
// for an unknown algorithm or a length the call cannot take, VYK_ERROR_MAC_INVALID for a tag
// that does not verify, VYK_ERROR_OUT_OF_MEMORY, or Botan's failure as botan_call_result()
// reports it.

// Clears crypt and creates the keyed Botan AEAD cipher for encryption or decryption.
vyk_result_t pgp_cipher_aead_init(pgp_crypt_t *  crypt,
                                  pgp_symm_alg_t ealg,
                                  pgp_aead_alg_t aalg,
                                  const uint8_t *key,
                                  bool           decrypt);
// Update granularity in bytes.
size_t pgp_cipher_aead_granularity(pgp_crypt_t *crypt);
// Associated data of the next message (chunk); call before pgp_cipher_aead_start.
vyk_result_t pgp_cipher_aead_set_ad(pgp_crypt_t *crypt, const uint8_t *ad, size_t len);
// Starts a message (chunk) with the given nonce.
vyk_result_t pgp_cipher_aead_start(pgp_crypt_t *crypt, const uint8_t *nonce, size_t len);
// Processes len bytes (a multiple of the granularity) into out (len bytes). When decrypting,
// what this writes is NOT authenticated yet: the tag is checked only by
// pgp_cipher_aead_finish, so plaintext from here must not be released (written out, parsed,
// acted on) before finish succeeds. To release a chunk only after its tag verified, use
// pgp_cipher_aead_open_chunk.
vyk_result_t pgp_cipher_aead_update(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len);
// Processes the last piece. Encryption: out gets len + 16 bytes (data and tag). Decryption: in
// holds len bytes ending in the 16-byte tag, out gets len - 16 bytes; a tag mismatch returns
// VYK_ERROR_MAC_INVALID silently. On success the cipher is reset, ready for the next nonce.
vyk_result_t pgp_cipher_aead_finish(pgp_crypt_t *crypt, uint8_t *out, const uint8_t *in, size_t len);
// Largest chunk, tag included, pgp_cipher_aead_open_chunk takes: a 4 MiB chunk and its tag.
#define PGP_AEAD_MAX_OPEN_LEN ((size_t) 4194304 + 16)
// Decrypts one whole chunk with a decryption context: associated data ad, nonce, and in (len
// bytes, the ciphertext followed by its 16-byte tag). The plaintext (len - 16 bytes) is
// written to out only once the tag verified; on any failure out is left untouched, nothing of
// the plaintext is kept, and the reason is returned (silently for a wrong tag, since callers try
// several candidate keys). The context is reset either way, ready for the next nonce.
vyk_result_t pgp_cipher_aead_open_chunk(pgp_crypt_t *  crypt,
                                        const uint8_t *nonce,
                                        size_t         nonce_len,
                                        const uint8_t *ad,
                                        size_t         ad_len,
                                        uint8_t *      out,
                                        const uint8_t *in,
                                        size_t         len);
// Resets the Botan object for the next nonce.
vyk_result_t pgp_cipher_aead_reset(pgp_crypt_t *crypt);
// Destroys the Botan object. Accepts null.
void pgp_cipher_aead_destroy(pgp_crypt_t *crypt);
// Per-chunk nonce: iv with index XOR-ed big-endian into its last 8 bytes. Returns the nonce length
// written to nonce (0 for an unknown mode).
size_t pgp_cipher_aead_nonce(pgp_aead_alg_t aalg, const uint8_t *iv, uint8_t *nonce, size_t index);

#endif

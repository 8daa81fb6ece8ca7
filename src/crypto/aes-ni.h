// AES through the processor's AES instructions, for CFB: serial CFB encryption gains most from
// keeping the round keys in registers and the whole block loop in one place. Used only when the
// processor has the instructions; Botan stays the fallback.
#ifndef VYK_CRYPTO_AES_NI_H_
#define VYK_CRYPTO_AES_NI_H_

#include <stdint.h>
#include <stddef.h>

// Encryption round keys.
typedef struct pgp_aesni_key_t {
    uint8_t  rk[15 * 16];
    unsigned rounds; // 10, 12 or 14; 0 when not set
} pgp_aesni_key_t;

// Whether the processor has the AES instructions (checked once).
bool pgp_aesni_available();
// Expands a 16, 24 or 32 byte key; false for other lengths or without the instructions.
bool pgp_aesni_set_key(pgp_aesni_key_t *key, const uint8_t *k, size_t len);
// Encrypts n blocks; out may equal in.
void pgp_aesni_encrypt_blocks(const pgp_aesni_key_t *key, uint8_t *out, const uint8_t *in, size_t n);
// CFB over n whole blocks with the 16-byte register iv, which ends as the last ciphertext block;
// out may equal in. Encryption also stores the plaintext at copy unless it is null.
void pgp_aesni_cfb_encrypt(const pgp_aesni_key_t *key,
                           uint8_t *              iv,
                           uint8_t *              out,
                           const uint8_t *        in,
                           size_t                 n,
                           uint8_t *              copy);
void pgp_aesni_cfb_decrypt(
  const pgp_aesni_key_t *key, uint8_t *iv, uint8_t *out, const uint8_t *in, size_t n);

#endif

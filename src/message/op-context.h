// The operation context and the handlers the message writer and reader are driven with.
#ifndef VYK_MESSAGE_OP_CONTEXT_H_
#define VYK_MESSAGE_OP_CONTEXT_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "crypto/rng.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "packet/stream.h"

typedef struct pgp_key_t               pgp_key_t;
typedef struct pgp_key_provider_t      pgp_key_provider_t;
typedef struct pgp_password_provider_t pgp_password_provider_t;
typedef struct pgp_signature_info_t    pgp_signature_info_t;

// One signing key with its own settings.
typedef struct vyk_signer_info_t {
    pgp_key_t *    key; // borrowed; a secret key
    pgp_hash_alg_t halg;
    int64_t        sigcreate; // 0: now
    uint64_t       sigexpire; // 0: none
} vyk_signer_info_t;

// One password, already turned into a key; the password text is not kept.
typedef struct vyk_symmetric_pass_info_t {
    pgp_s2k_t      s2k; // iterations holds the one-byte encoded count
    pgp_symm_alg_t s2k_cipher;
    uint8_t        key[PGP_MAX_KEY_SIZE];
} vyk_symmetric_pass_info_t;

// Reader options beyond the defaults (bits of vyk_ctx_t.flags).
// Accept symmetrically encrypted data without integrity protection (tag 9).
#define VYK_CTX_ALLOW_UNPROTECTED (1U << 0)
// Plaintext of a message with a modification detection code that passes the hold-back bound
// is released and streamed on, its integrity failure reported at the end, instead of refused.
#define VYK_CTX_STREAM_PAST_HOLDBACK (1U << 2)
// Plaintext of such a message held back until its check, at most, by default.
#define VYK_CTX_DEFAULT_HOLDBACK ((size_t) 32 * 1024 * 1024)
// Keep the session key that opened the message (vyk_ctx_t.used_key).
#define VYK_CTX_KEEP_SESSION_KEY (1U << 1)
// Signatures over SHA-1 and RIPEMD-160 count whatever their date.
#define VYK_CTX_ACCEPT_WEAK_HASHES (1U << 3)

// A session key: the data cipher and its key.
typedef struct vyk_session_key_t {
    bool           set;
    pgp_symm_alg_t alg;
    size_t         len;
    uint8_t        key[PGP_MAX_KEY_SIZE];
} vyk_session_key_t;

typedef struct vyk_ctx_t {
    char *         filename; // owned; literal data file name, null for an empty one
    int64_t        filemtime;
    int64_t        sigcreate; // 0: now
    uint64_t       sigexpire; // 0: none
    bool           clearsign;
    bool           detached;
    bool           textmode; // text signatures over CR LF line ends, literal data marked text
    pgp_hash_alg_t halg; // PGP_HASH_UNKNOWN until an operation picks its default
    pgp_symm_alg_t ealg;
    int            zalg;
    int            zlevel; // 0: no compression
    pgp_aead_alg_t aalg;   // PGP_AEAD_NONE: CFB with modification detection
    int            abits;  // chunks of 2^(abits + 6) bytes
    bool           armor;
    list           recipients; // pgp_key_t *, borrowed
    list           passwords;  // vyk_symmetric_pass_info_t
    list           signers;    // vyk_signer_info_t
    rng_t *        rng;        // borrowed from the library context
    unsigned       flags;      // VYK_CTX_* reader options
    size_t         holdback;   // bytes of plaintext held back until the integrity check, at most
    vyk_session_key_t given_key; // tried before keys and passwords when set
    vyk_session_key_t used_key;  // with VYK_CTX_KEEP_SESSION_KEY: the key that opened the data
} vyk_ctx_t;

// Handed to the writer.
typedef struct pgp_write_handler_t {
    pgp_password_provider_t *password_provider;
    pgp_key_provider_t *     key_provider;
    vyk_ctx_t *              ctx;
    void *                   param;
} pgp_write_handler_t;

typedef struct pgp_parse_handler_t pgp_parse_handler_t;

// Called once before the first plaintext byte with the literal data file name (null for
// cleartext messages): sets the destination and whether the reader closes it. False aborts.
// Integrity and signature checks end only after the last byte was written: when the run fails,
// whatever reached the destination is unauthenticated and must be discarded (a destination the
// reader closes is closed with discard).
typedef bool pgp_destination_func_t(pgp_parse_handler_t *handler,
                                    pgp_dest_t **        dst,
                                    bool *               closedst,
                                    const char *         filename);
// Detached signatures: fills src with the signed data. False aborts.
typedef bool pgp_source_func_t(pgp_parse_handler_t *handler, pgp_source_t *src);
// Per-signature results of a signed message; the array lives only during the call.
typedef void pgp_signatures_func_t(pgp_signature_info_t *sigs, int count, void *param);

// Handed to the reader. When dest_provider sets closedst, the reader finishes, closes (discarding
// it when the run failed) and frees the malloc'd destination.
struct pgp_parse_handler_t {
    pgp_password_provider_t *password_provider;
    pgp_key_provider_t *     key_provider;
    pgp_destination_func_t * dest_provider;
    pgp_source_func_t *      src_provider;
    pgp_signatures_func_t *  on_signatures;
    vyk_ctx_t *              ctx;
    void *                   param;
    bool                     verifying; // data neither signed nor encrypted is refused
};

// Zeroes the context, borrows rng and sets the default cipher (AES-256).
void vyk_ctx_init(vyk_ctx_t *ctx, rng_t *rng);
// Frees the file name and the three lists (not the keys they point to); wipes the passwords
// and session keys.
void vyk_ctx_free(vyk_ctx_t *ctx);
rng_t *vyk_ctx_rng_handle(const vyk_ctx_t *ctx);
// Appends a password turned into a key with an iterated and salted S2K over halg; iterations 0
// picks a count that takes about 150 ms here. The key wraps the session key with ealg.
vyk_result_t vyk_ctx_add_encryption_password(vyk_ctx_t *    ctx,
                                             const char *   password,
                                             pgp_hash_alg_t halg,
                                             pgp_symm_alg_t ealg,
                                             int            iterations);
// Wipes every password entry and empties the list.
void vyk_ctx_clear_passwords(vyk_ctx_t *ctx);

pgp_write_handler_t pgp_write_handler(pgp_password_provider_t *pass_provider,
                                      vyk_ctx_t *              ctx,
                                      void *                   param,
                                      pgp_key_provider_t *     key_provider);

#endif

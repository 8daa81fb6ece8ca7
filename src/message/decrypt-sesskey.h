// Recovering the session key of an encrypted message: the caller's given key first, then the
// public-key session-key packets with the secret keys the key provider offers, then the
// symmetric-key packets with the password the password provider gives.
#ifndef VYK_MESSAGE_DECRYPT_SESSKEY_H_
#define VYK_MESSAGE_DECRYPT_SESSKEY_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/list.h"
#include "crypto/symmetric.h"
#include "message/processing-ctx.h"

// Starts the data cipher with a candidate session key: VYK_SUCCESS, or why the key does not
// fit (what is reported of it is the caller's to decide: it may depend on decrypted bytes).
typedef vyk_result_t pgp_sesskey_start_func_t(void *param, pgp_symm_alg_t alg, const uint8_t *key);

typedef struct pgp_sesskey_search_t {
    pgp_processing_ctx_t *    ctx;     // the handler and the run's memo (made when missing)
    list                      pubencs; // pgp_pk_sesskey_t
    list                      symencs; // pgp_sk_sesskey_t
    pgp_sesskey_start_func_t *start;
    void *                    start_param;
} pgp_sesskey_search_t;

// Tries the candidate keys in that order until start accepts one. VYK_SUCCESS once the cipher
// started; otherwise the result of the last attempt (no suitable key, bad password, a session
// key that did not decrypt).
vyk_result_t encrypted_obtain_key(const pgp_sesskey_search_t *param);

#endif

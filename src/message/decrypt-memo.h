// What one run of the message reader remembers between session-key attempts, so that a small
// message cannot make it repeat expensive work: keys derived from a password, by S2K specifier,
// and secret keys unlocked (or found not to unlock), by key. Everything secret in it is wiped
// when the run ends.
#ifndef VYK_MESSAGE_DECRYPT_MEMO_H_
#define VYK_MESSAGE_DECRYPT_MEMO_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "key/pgp-key.h"

typedef struct pgp_decrypt_memo_t pgp_decrypt_memo_t;

// An empty memo, or null when memory runs out.
pgp_decrypt_memo_t *decrypt_memo_new(void);
// Wipes and frees everything; null is ignored.
void decrypt_memo_free(pgp_decrypt_memo_t *memo);

// pgp_s2k_derive_key, answered from the memo when the same specifier (type, hash, salt, count)
// was derived from the same password for at least keysize bytes. A null memo derives.
bool decrypt_memo_derive(pgp_decrypt_memo_t *memo,
                         const pgp_s2k_t *   s2k,
                         const char *        password,
                         uint8_t *           key,
                         size_t              keysize);

// Counts one more password packet, whose key of keysize bytes is derived from password with
// s2k, against the run's allowance (VYK_MAX_PASSWORD_PACKETS packets, VYK_MAX_PASSWORD_S2K_BYTES
// bytes hashed; a key already remembered costs nothing). False, with one log line, once the
// allowance does not cover it: this packet and all later ones of the run are not tried.
bool decrypt_memo_take_password_packet(pgp_decrypt_memo_t *memo,
                                       const pgp_s2k_t *   s2k,
                                       const char *        password,
                                       size_t              keysize);

// The unlocked secret key packet of a protected key for this run: unlocked (and its numbers
// checked) through the password provider at the first request, then the same answer, a
// failure included, for every later request. The packet stays owned by the memo; null when the
// key does not unlock. A null memo is refused.
const pgp_key_pkt_t *decrypt_memo_unlock(pgp_decrypt_memo_t *            memo,
                                         const pgp_key_t *               key,
                                         const pgp_password_provider_t *provider);

#endif

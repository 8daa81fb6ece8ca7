// Key searches, key requests and key providers: the records with which code deep inside an
// operation asks for a key it does not hold.
#ifndef VYK_KEY_KEY_SEARCH_H_
#define VYK_KEY_KEY_SEARCH_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/fingerprint.h"

// Longest user ID text a search holds, without its NUL.
#define MAX_ID_LENGTH 128

typedef struct pgp_key_t        pgp_key_t;

typedef enum {
    PGP_KEY_SEARCH_UNKNOWN = 0,
    PGP_KEY_SEARCH_KEYID = 1,
    PGP_KEY_SEARCH_FINGERPRINT = 2,
    PGP_KEY_SEARCH_GRIP = 3,
    PGP_KEY_SEARCH_USERID = 4,
    PGP_KEY_SEARCH_ANY = 5 // every key: for hidden recipients, with an accept test
} pgp_key_search_type_t;

typedef struct pgp_key_search_t {
    pgp_key_search_type_t type;
    union {
        uint8_t           keyid[PGP_KEY_ID_SIZE];
        uint8_t           grip[PGP_KEY_GRIP_SIZE];
        pgp_fingerprint_t fingerprint;
        char              userid[MAX_ID_LENGTH + 1];
    } by;
} pgp_key_search_t;

// The requester's own test of a candidate key. Several keys may share a key ID, so a key that
// merely matches the search need not be the one wanted (the one a signature verifies with).
typedef bool pgp_key_accept_func_t(pgp_key_t *key, void *param);

typedef struct pgp_key_request_ctx_t {
    pgp_op_t         op;
    bool             secret; // a secret key is wanted
    pgp_key_search_t search;
    // Optional: providers offer every matching key of the asked kind to it, in their order, and
    // answer with the first one it accepts (null when it accepts none).
    pgp_key_accept_func_t *accept;
    void *                 accept_param;
} pgp_key_request_ctx_t;

typedef pgp_key_t *pgp_key_callback_t(const pgp_key_request_ctx_t *ctx, void *userdata);

typedef struct pgp_key_provider_t {
    pgp_key_callback_t *callback;
    void *              userdata;
} pgp_key_provider_t;

#endif

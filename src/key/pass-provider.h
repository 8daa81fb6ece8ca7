// Password providers: how an operation asks for the password of a key or a message.
#ifndef VYK_KEY_PASS_PROVIDER_H_
#define VYK_KEY_PASS_PROVIDER_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"

// Size of every password buffer handed to a provider; whoever made the buffer wipes it after use.
#define MAX_PASSWORD_LENGTH 256

typedef struct pgp_key_t pgp_key_t;

typedef struct pgp_password_ctx_t {
    uint8_t          op;  // a pgp_op_t value
    const pgp_key_t *key; // the key concerned; may be null
} pgp_password_ctx_t;

typedef bool pgp_password_callback_t(const pgp_password_ctx_t *ctx,
                                     char *                    password,
                                     size_t                    password_size,
                                     void *                    userdata);

typedef struct pgp_password_provider_t {
    pgp_password_callback_t *callback;
    void *                   userdata;
} pgp_password_provider_t;

// False for a null provider, callback, context or buffer, or a zero size; else the callback decides.
bool pgp_request_password(const pgp_password_provider_t *provider,
                          const pgp_password_ctx_t *     ctx,
                          char *                         password,
                          size_t                         password_size);

// Fixed password: user data is a NUL-terminated password. Refuses a null one, or one whose length
// is at least the buffer size minus 1.
bool vyk_password_provider_string(const pgp_password_ctx_t *ctx,
                                  char *                    password,
                                  size_t                    password_size,
                                  void *                    userdata);

#endif

/*
 * Obtains a password through a caller-supplied callback, and offers one such callback that hands
 * out a fixed string. The provider's userdata travels unchanged to the callback, which for the
 * string callback must be a NUL-terminated password.
 */
#include <string.h>
#include "pass-provider.h"

bool
pgp_request_password(const pgp_password_provider_t *provider,
                     const pgp_password_ctx_t *     ctx,
                     char *                         password,
                     size_t                         password_size)
{
    // The callback runs only with a context and a non-empty buffer; a missing piece counts as no
    // password.
    if (!provider || !provider->callback || !ctx || !password || !password_size) {
        return false;
    }
    return provider->callback(ctx, password, password_size, provider->userdata);
}

bool
vyk_password_provider_string(const pgp_password_ctx_t *ctx,
                             char *                    password,
                             size_t                    password_size,
                             void *                    userdata)
{
    (void) ctx;
    const char *pass = (const char *) userdata;
    if (!pass || !password || !password_size) {
        return false;
    }
    size_t len = strlen(pass);
    if (len + 1 >= password_size) {
        return false;
    }
    // The extra byte is the terminating NUL.
    memcpy(password, pass, len + 1);
    return true;
}

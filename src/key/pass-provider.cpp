/*
 * Asks a caller-supplied callback for a password and reports success only if the buffer then holds
 * a NUL-terminated string; also provides a ready-made callback that copies a fixed string from its
 * userdata.
 */
#include <string.h>
#include "key/pass-provider.h"
#include "base/utils.h"

bool
pgp_request_password(const pgp_password_provider_t *provider,
                     const pgp_password_ctx_t *     ctx,
                     char *                         password,
                     size_t                         password_size)
{
    if (!provider || !provider->callback || !ctx || !password || !password_size) {
        return false;
    }
    // Whatever a provider wrote is wiped unless it is a NUL-terminated password inside the buffer.
    if (!provider->callback(ctx, password, password_size, provider->userdata)) {
        pgp_forget(password, password_size);
        return false;
    }
    // Without a NUL in these bytes, a caller using strlen on the buffer would read past its end.
    if (!memchr(password, 0, password_size)) {
        VYK_LOG("password provider gave an unterminated password");
        pgp_forget(password, password_size);
        return false;
    }
    return true;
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
    // With a 256-byte buffer the longest password accepted has 254 characters: 254 + 1 is below
    // 256, 255 + 1 is not.
    if (len + 1 >= password_size) {
        return false;
    }
    // The extra byte is the terminator pgp_request_password looks for.
    memcpy(password, pass, len + 1);
    return true;
}

// Key requests and the ready-made key providers.
#include <string.h>
#include "key/key-provider.h"
#include "key/pgp-key.h"
#include "base/logging.h"

// Decides whether a key answers a request, and finds such a key through provider callbacks. A
// direct request goes through pgp_request_key, which calls one provider and checks the answer
// again for search and kind. The list provider applies the search, kind and accept tests to its
// candidates, while the chain passes the request on and relies on its members to test. Keys are
// handed back as the pointers the providers gave, without copying.
bool
pgp_key_matches_search(const pgp_key_t *key, const pgp_key_search_t *search)
{
    if (!key || !search) {
        return false;
    }
    switch (search->type) {
    case PGP_KEY_SEARCH_KEYID:
        return !memcmp(pgp_key_get_keyid(key), search->by.keyid, PGP_KEY_ID_SIZE);
    case PGP_KEY_SEARCH_FINGERPRINT:
        return fingerprint_equal(pgp_key_get_fp(key), &search->by.fingerprint);
    case PGP_KEY_SEARCH_GRIP:
        return !memcmp(pgp_key_get_grip(key), search->by.grip, PGP_KEY_GRIP_SIZE);
    case PGP_KEY_SEARCH_USERID:
        return pgp_key_has_userid(key, search->by.userid);
    case PGP_KEY_SEARCH_ANY:
        return true;
    // A zeroed search has type PGP_KEY_SEARCH_UNKNOWN and ends here, so it matches no key.
    default:
        VYK_LOG("unknown search type: %d", (int) search->type);
        return false;
    }
}

// Whether key is of the kind (public or secret) a request asks for.
static bool
key_has_kind(const pgp_key_t *key, bool secret)
{
    return secret ? pgp_key_is_secret(key) : pgp_key_is_public(key);
}

bool
pgp_key_request_takes(const pgp_key_request_ctx_t *ctx, pgp_key_t *key)
{
    // The kind is tested first, so accept runs only on keys of the wanted kind. The search is not
    // tested here; the caller does that.
    return key_has_kind(key, ctx->secret) && (!ctx->accept || ctx->accept(key, ctx->accept_param));
}

pgp_key_t *
pgp_request_key(const pgp_key_provider_t *provider, const pgp_key_request_ctx_t *ctx)
{
    if (!provider || !provider->callback || !ctx) {
        return NULL;
    }
    pgp_key_t *key = provider->callback(ctx, provider->userdata);
    // The accept test is not repeated here, so applying it is up to the provider.
    if (!key || !pgp_key_matches_search(key, &ctx->search) || !key_has_kind(key, ctx->secret)) {
        return NULL;
    }
    return key;
}

pgp_key_t *
vyk_key_provider_key_ptr_list(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    list keys = (list) userdata;
    if (!ctx) {
        return NULL;
    }
    for (list_item *item = list_front(keys); item; item = list_next(item)) {
        // The list item's address is that of the stored pointer, hence the extra dereference. A
        // null entry fails the search test before its kind is looked at.
        pgp_key_t *key = *(pgp_key_t **) item;
        if (pgp_key_matches_search(key, &ctx->search) && pgp_key_request_takes(ctx, key)) {
            return key;
        }
    }
    return NULL;
}

pgp_key_t *
vyk_key_provider_chained(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    pgp_key_provider_t **providers = (pgp_key_provider_t **) userdata;
    if (!ctx || !providers) {
        return NULL;
    }
    for (; *providers; providers++) {
        // The first non-null answer ends the walk. If the first provider has no callback and the
        // second returns null, the third is asked.
        pgp_key_t *key = (*providers)->callback ? (*providers)->callback(ctx, (*providers)->userdata) : NULL;
        if (key) {
            return key;
        }
    }
    return NULL;
}

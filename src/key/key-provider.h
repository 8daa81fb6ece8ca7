// Asking key providers for a key, and the ready-made providers over a key list and a chain.
#ifndef VYK_KEY_KEY_PROVIDER_H_
#define VYK_KEY_KEY_PROVIDER_H_

#include <stdint.h>
#include <stddef.h>
#include "key/key-search.h"

// Asks the provider; its answer counts only when it matches the search and is of the asked kind.
// Null provider, callback or request gives null.
pgp_key_t *pgp_request_key(const pgp_key_provider_t *provider, const pgp_key_request_ctx_t *ctx);

// Whether the key matches the search: key ID (all 8 bytes), fingerprint, grip, a user ID text
// equal to one of the key's user IDs, or any key. A null key never matches.
bool pgp_key_matches_search(const pgp_key_t *key, const pgp_key_search_t *search);

// Whether a key that matches the request's search is one the request takes: of the asked kind
// (public or secret) and, when the request has an accept test, accepted by it.
bool pgp_key_request_takes(const pgp_key_request_ctx_t *ctx, pgp_key_t *key);

// Ready-made providers (the key store has its own: vyk_key_provider_store). Key list: user data
// is a list of pgp_key_t pointers. Chain: user data is a null-terminated array of
// pgp_key_provider_t pointers.
pgp_key_t *vyk_key_provider_key_ptr_list(const pgp_key_request_ctx_t *ctx, void *userdata);
pgp_key_t *vyk_key_provider_chained(const pgp_key_request_ctx_t *ctx, void *userdata);

#endif

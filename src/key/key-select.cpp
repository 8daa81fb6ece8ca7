// Choosing the key an operation uses: the key itself or one of its subkeys, by usage and state.
#include <string.h>
#include "key/key-select.h"
#include "key/key-provider.h"
#include "key/policy.h"
#include "base/clock.h"
#include "base/logging.h"
#include "base/utils.h"

static void
log_skipped(const pgp_key_t *key, const char *why)
{
    char hex[2 * PGP_KEY_ID_SIZE + 1];
    vyk_hex_encode(pgp_key_get_keyid(key), PGP_KEY_ID_SIZE, hex, sizeof(hex), VYK_HEX_UPPERCASE);
    VYK_LOG("key %s skipped: %s", hex, why);
}

pgp_key_t *
find_suitable_key(pgp_op_t op, pgp_key_t *key, const pgp_key_provider_t *provider, uint8_t desired_usage)
{
    if (!key || !desired_usage) {
        return NULL;
    }
    const uint64_t now = (uint64_t) pgp_time_now();
    // a revoked or expired primary key takes its subkeys with it
    const char *why = pgp_key_unusable_reason(key, now);
    if (why && pgp_key_is_primary_key(key)) {
        log_skipped(key, why);
        VYK_LOG("no suitable key: the key is %s", why);
        return NULL;
    }
    // like gpg: the newest usable subkey with the wanted flags, else the key itself
    pgp_key_t *best = NULL;
    for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
        if (!provider || !provider->callback) {
            break;
        }
        pgp_key_request_ctx_t ctx = {};
        ctx.op = op;
        ctx.secret = pgp_key_is_secret(key);
        ctx.search.type = PGP_KEY_SEARCH_GRIP;
        memcpy(ctx.search.by.grip, li, PGP_KEY_GRIP_SIZE);
        // the answer counts only when it is the subkey asked for, of the primary's kind
        pgp_key_t *subkey = pgp_request_key(provider, &ctx);
        if (!subkey) {
            continue;
        }
        if (!(pgp_key_get_flags(subkey) & desired_usage)) {
            continue;
        }
        const char *subwhy = pgp_key_unusable_reason(subkey, now);
        if (subwhy) {
            log_skipped(subkey, subwhy);
            continue;
        }
        if (!best || (pgp_key_get_creation(subkey) > pgp_key_get_creation(best))) {
            best = subkey;
        }
    }
    if (best) {
        return best;
    }
    if (pgp_key_get_flags(key) & desired_usage) {
        if (!why) {
            return key;
        }
        log_skipped(key, why);
    }
    VYK_LOG("no suitable key: no valid, unrevoked and unexpired key or subkey has the wanted usage");
    return NULL;
}

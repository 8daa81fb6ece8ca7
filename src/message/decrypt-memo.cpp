/*
 * Remembers costly results while a message is decrypted, so that a key derived from a password or
 * a secret key unlocked once is not worked out again, and limits the work password packets can ask
 * for. For each such packet, decrypt_memo_take_password_packet comes first and charges the budget,
 * then decrypt_memo_derive looks up or computes the key; both search the same list of derived
 * keys. Secret keys go through decrypt_memo_unlock, which also remembers failures. The memo owns
 * all of it until decrypt_memo_free.
 */
#include "message/decrypt-memo.h"

#include <stdlib.h>
#include <string.h>
#include <new>
#include <vector>
#include "vyk/vyk.h"
#include "crypto/hash.h"
#include "crypto/s2k.h"
#include "key/pass-provider.h"
#include "packet/key-packet.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// One derived key with all the inputs that determine it. The password is stored with its NUL, and
// keylen tells how many bytes of key are filled.
struct derived_key_t {
    pgp_s2k_specifier_t specifier;
    pgp_hash_alg_t      hash_alg;
    uint8_t             salt[PGP_SALT_SIZE];
    size_t              count; // decoded byte count, 1 when not iterated
    std::vector<char>   password;
    uint8_t             key[PGP_MAX_KEY_SIZE];
    size_t              keylen;
};

struct unlocked_key_t {
    const pgp_key_t * key;
    pgp_fingerprint_t fp;
    pgp_key_pkt_t *   pkt; // owned; null: the key did not unlock
};

// Brings both forms of the count to one: a value below 256 is the encoded octet and is decoded, a
// larger one is already a byte count.
size_t
s2k_count(const pgp_s2k_t *s2k)
{
    if (s2k->specifier != PGP_S2KS_ITERATED_AND_SALTED) {
        return 1;
    }
    return s2k->iterations < 256 ? pgp_s2k_decode_iterations((uint8_t) s2k->iterations) : s2k->iterations;
}

// Bytes hashed to derive keysize bytes: the count for each digest's worth of key.
uint64_t
s2k_cost(const pgp_s2k_t *s2k, size_t keysize)
{
    size_t dlen = pgp_digest_length(s2k->hash_alg);
    if (!dlen) {
        return 0; // not derivable: refused without hashing
    }
    // Rounded up to whole digests: a 32-byte key from a 20-byte digest takes (32 + 19) / 20 = 2
    // passes, so a count of 65536 costs 131072 bytes. The cast keeps the product in 64 bits.
    return (uint64_t) s2k_count(s2k) * ((keysize + dlen - 1) / dlen);
}

bool
same_specifier(const derived_key_t &d, const pgp_s2k_t *s2k, const char *password)
{
    // A simple specifier has no salt, so its salt bytes must not decide the match. An entry whose
    // password could not be stored has size 0 and matches nothing, as strlen + 1 is at least 1.
    bool salted = s2k->specifier != PGP_S2KS_SIMPLE;
    return (d.specifier == s2k->specifier) && (d.hash_alg == s2k->hash_alg) &&
           (!salted || !memcmp(d.salt, s2k->salt, PGP_SALT_SIZE)) && (d.count == s2k_count(s2k)) &&
           (d.password.size() == strlen(password) + 1) && !strcmp(d.password.data(), password);
}

void
forget_derived(derived_key_t &d)
{
    pgp_forget(d.key, sizeof(d.key));
    if (!d.password.empty()) {
        pgp_forget(d.password.data(), d.password.size());
    }
}

} // namespace

struct pgp_decrypt_memo_t {
    std::vector<derived_key_t>  derived;
    std::vector<unlocked_key_t> unlocked;
    size_t                      password_packets = 0;
    uint64_t                    s2k_bytes = 0; // hashed for password packets so far
    bool                        cap_logged = false;
};

namespace {

// The result points into the vector and is good only until an entry is added, which may move them
// all.
derived_key_t *
find_derived(pgp_decrypt_memo_t *memo, const pgp_s2k_t *s2k, const char *password)
{
    for (derived_key_t &d : memo->derived) {
        if (same_specifier(d, s2k, password)) {
            return &d;
        }
    }
    return NULL;
}

} // namespace

pgp_decrypt_memo_t *
decrypt_memo_new(void)
{
    return new (std::nothrow) pgp_decrypt_memo_t();
}

void
decrypt_memo_free(pgp_decrypt_memo_t *memo)
{
    if (!memo) {
        return;
    }
    // Keys and passwords are overwritten before the vector gives their memory back.
    for (derived_key_t &d : memo->derived) {
        forget_derived(d);
    }
    for (unlocked_key_t &u : memo->unlocked) {
        if (u.pkt) {
            // Releases what the packet holds; the packet itself is a separate allocation, freed
            // next.
            free_key_pkt(u.pkt);
            free(u.pkt);
        }
    }
    delete memo;
}

bool
decrypt_memo_derive(
  pgp_decrypt_memo_t *memo, const pgp_s2k_t *s2k, const char *password, uint8_t *key, size_t keysize)
{
    // Without a usable memo, or for a key too long to store, the key is simply derived and not
    // remembered.
    if (!memo || !s2k || !password || (keysize > PGP_MAX_KEY_SIZE)) {
        return pgp_s2k_derive_key(s2k, password, key, keysize);
    }
    derived_key_t *found = find_derived(memo, s2k, password);
    // a shorter key is the start of a longer one from the same specifier
    if (found && (found->keylen >= keysize)) {
        memcpy(key, found->key, keysize);
        return true;
    }
    if (!pgp_s2k_derive_key(s2k, password, key, keysize)) {
        return false;
    }
    try {
        if (!found) {
            memo->derived.emplace_back();
            found = &memo->derived.back();
            found->specifier = s2k->specifier;
            found->hash_alg = s2k->hash_alg;
            memcpy(found->salt, s2k->salt, PGP_SALT_SIZE);
            found->count = s2k_count(s2k);
            found->password.assign(password, password + strlen(password) + 1);
        }
    } catch (const std::bad_alloc &) {
        // the key was derived: only remembering it failed
        return true;
    }
    // Also reached when the entry held too short a key: after 16 bytes were stored, a request for
    // 32 derives again and replaces them, and later requests for either length are served from
    // here.
    memcpy(found->key, key, keysize);
    found->keylen = keysize;
    return true;
}

// Must be called before the key is derived, because a remembered key costs 0. A packet that costs
// nothing still counts towards the number of packets.
bool
decrypt_memo_take_password_packet(pgp_decrypt_memo_t *memo,
                                  const pgp_s2k_t *   s2k,
                                  const char *        password,
                                  size_t              keysize)
{
    if (!memo || !s2k || !password) {
        return true;
    }
    // Works as the stop switch as well: after one refusal all later packets are refused, even
    // cheap ones, and the reason is logged just once.
    if (memo->cap_logged) {
        return false;
    }
    if (memo->password_packets >= VYK_MAX_PASSWORD_PACKETS) {
        VYK_LOG("more than %d password packets: the rest are not tried", VYK_MAX_PASSWORD_PACKETS);
        memo->cap_logged = true;
        return false;
    }
    const derived_key_t *found = find_derived(memo, s2k, password);
    uint64_t             cost = (found && (found->keylen >= keysize)) ? 0 : s2k_cost(s2k, keysize);
    // Compared with what is left instead of adding first, so a huge cost cannot overflow the sum.
    // The subtraction cannot wrap, as s2k_bytes grows only after passing this test.
    if (cost > VYK_MAX_PASSWORD_S2K_BYTES - memo->s2k_bytes) {
        VYK_LOG("password packets ask for more than %llu bytes of key derivation: the rest are not "
                "tried",
                (unsigned long long) VYK_MAX_PASSWORD_S2K_BYTES);
        memo->cap_logged = true;
        return false;
    }
    memo->s2k_bytes += cost;
    memo->password_packets++;
    return true;
}

// The returned packet belongs to the memo and must not be freed by the caller. The provider is not
// part of the lookup: once a key has an entry, another provider gets the same answer.
const pgp_key_pkt_t *
decrypt_memo_unlock(pgp_decrypt_memo_t *memo, const pgp_key_t *key, const pgp_password_provider_t *provider)
{
    if (!memo || !key) {
        return NULL;
    }
    const pgp_fingerprint_t *fp = pgp_key_get_fp(key);
    for (const unlocked_key_t &u : memo->unlocked) {
        // The address alone is not enough, since another key may later occupy the same memory.
        if ((u.key == key) && fingerprint_equal(&u.fp, fp)) {
            return u.pkt;
        }
    }
    unlocked_key_t entry = {key, *fp, NULL};
    try {
        // Room is made before unlocking, so that push_back cannot throw and lose the packet. A
        // failure here is not remembered, and a later call tries again.
        memo->unlocked.reserve(memo->unlocked.size() + 1);
    } catch (const std::bad_alloc &) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    pgp_password_ctx_t pctx = {(uint8_t) PGP_OP_DECRYPT, key};
    entry.pkt = pgp_decrypt_seckey(key, provider, &pctx);
    // A null packet is stored too, so a key that did not unlock does not ask for its password
    // again.
    memo->unlocked.push_back(entry);
    return entry.pkt;
}

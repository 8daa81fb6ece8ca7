// What a key object asks of the collection it lives in: its primary key and subkeys by grip, and
// the collection's rules for checking signatures. The key store implements it, so that the key
// floor never reaches up into the store.
#ifndef VYK_KEY_KEY_LOOKUP_H_
#define VYK_KEY_KEY_LOOKUP_H_

#include <stddef.h>
#include <stdint.h>

typedef struct pgp_key_t pgp_key_t;

struct pgp_key_lookup_t {
    // Signatures over SHA-1 and RIPEMD-160 count whatever their date when keys are validated.
    bool accept_weak_hashes = false;
    // Threads for validating many keys or the certifications of a key with very many user IDs:
    // 0 chooses from the machine and the amount of work, 1 keeps one thread.
    size_t validation_threads = 0;

    // The key of the collection with this grip (PGP_KEY_GRIP_SIZE bytes), or null.
    virtual pgp_key_t *key_by_grip(const uint8_t *grip) = 0;

  protected:
    pgp_key_lookup_t() = default;
    pgp_key_lookup_t(const pgp_key_lookup_t &) = default;
    pgp_key_lookup_t &operator=(const pgp_key_lookup_t &) = default;
    ~pgp_key_lookup_t() = default;
};

// The key with grip in lookup; null for a null lookup or grip.
inline pgp_key_t *
pgp_lookup_key_by_grip(pgp_key_lookup_t *lookup, const uint8_t *grip)
{
    return lookup && grip ? lookup->key_by_grip(grip) : nullptr;
}

#endif

/*
 * Releases parsed keys from the inside out: a sequence frees its keys, a key its user IDs and
 * subkeys, and those their packets and signatures. The structures themselves belong to the caller
 * or to the list that holds them, so only their contents are freed here.
 */
#include <string.h>
#include <stdlib.h>
#include "transferable-key.h"
#include "logging.h"

void
transferable_userid_destroy(pgp_transferable_userid_t *userid)
{
    if (!userid) {
        return;
    }
    free_userid_pkt(&userid->uid);
    signature_list_destroy(&userid->signatures);
    // Zeroed so that no freed pointer stays behind in a structure the caller may keep.
    memset(userid, 0, sizeof(*userid));
}

void
transferable_subkey_destroy(pgp_transferable_subkey_t *subkey)
{
    if (!subkey) {
        return;
    }
    free_key_pkt(&subkey->subkey);
    signature_list_destroy(&subkey->signatures);
    memset(subkey, 0, sizeof(*subkey));
}

void
transferable_key_destroy(pgp_transferable_key_t *key)
{
    if (!key) {
        return;
    }
    // Contents go first, as list_destroy knows nothing of what an item points to. The item is
    // zeroed before list_next is called on it, so the list's links must stay outside the payload.
    for (list_item *li = list_front(key->userids); li; li = list_next(li)) {
        transferable_userid_destroy((pgp_transferable_userid_t *) li);
    }
    list_destroy(&key->userids);
    for (list_item *li = list_front(key->subkeys); li; li = list_next(li)) {
        transferable_subkey_destroy((pgp_transferable_subkey_t *) li);
    }
    list_destroy(&key->subkeys);
    signature_list_destroy(&key->signatures);
    free_key_pkt(&key->key);
    memset(key, 0, sizeof(*key));
}

void
key_sequence_destroy(pgp_key_sequence_t *keys)
{
    if (!keys) {
        return;
    }
    for (list_item *li = list_front(keys->keys); li; li = list_next(li)) {
        transferable_key_destroy((pgp_transferable_key_t *) li);
    }
    list_destroy(&keys->keys);
    for (list_item *li = list_front(keys->skipped); li; li = list_next(li)) {
        // Skipped data owns just this one buffer.
        free(((pgp_skipped_data_t *) li)->raw);
    }
    list_destroy(&keys->skipped);
}

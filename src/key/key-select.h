// Choosing the key an operation uses.
#ifndef VYK_KEY_KEY_SELECT_H_
#define VYK_KEY_KEY_SELECT_H_

#include <stdint.h>
#include "base/types.h"
#include "key/pgp-key.h"
#include "key/key-search.h"

// The key itself when its flags share a bit with desired_usage, else the first such subkey the
// provider gives for its grips; null if none.
pgp_key_t *find_suitable_key(pgp_op_t                  op,
                             pgp_key_t *               key,
                             const pgp_key_provider_t *provider,
                             uint8_t                   desired_usage);

#endif

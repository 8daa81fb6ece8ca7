// Whether a key could make a data signature at a given time: its self-signature or binding
// verifies and allows signing, it had not expired then, and it is not revoked (a hard
// revocation counts always, a soft one from its own creation time on).
#ifndef VYK_KEY_SIGNER_VALIDITY_H_
#define VYK_KEY_SIGNER_VALIDITY_H_

#include <stdint.h>
#include "key/pgp-key.h"

// primary is the signer's primary key when the signer is a subkey (null: not found), else
// ignored. when is the signature's creation time. accept_weak: self-signatures over SHA-1 and
// RIPEMD-160 count whatever their date.
bool signer_usable_at(const pgp_key_t *signer,
                      const pgp_key_t *primary,
                      uint32_t         when,
                      bool             accept_weak = false);

// Revocation reasons after which signatures made before the revocation stay good.
bool revocation_is_soft(pgp_revocation_type_t code);

#endif

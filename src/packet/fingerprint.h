// Key identifiers computed from a key packet: the OpenPGP fingerprint, the 8-byte key ID, and
// the 20-byte key grip GnuPG names its secret-key files by.
#ifndef VYK_PACKET_FINGERPRINT_H_
#define VYK_PACKET_FINGERPRINT_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/key-packet.h"
#include "crypto/key-material.h"

#define PGP_KEY_GRIP_SIZE 20

// Version 4: SHA-1 over 0x99, the 16-bit body length and the public key body (20 bytes).
// Versions 2 and 3 (RSA only): MD5 over the magnitudes of n and e (16 bytes).
// VYK_ERROR_NOT_SUPPORTED for other versions, non-RSA old keys or a missing hash;
// VYK_ERROR_GENERIC when a version 4 body cannot be built.
vyk_result_t pgp_fingerprint(pgp_fingerprint_t *fp, const pgp_key_pkt_t *key);

// The last idlen bytes of the fingerprint (version 4) or of the modulus (versions 2 and 3).
// idlen may not exceed the fingerprint length (VYK_ERROR_BAD_PARAMETERS).
vyk_result_t pgp_keyid(uint8_t *keyid, size_t idlen, const pgp_key_pkt_t *key);

// Equal lengths and equal first length bytes.
bool fingerprint_equal(const pgp_fingerprint_t *fp1, const pgp_fingerprint_t *fp2);

// GnuPG key grip of the public part of key material into grip (PGP_KEY_GRIP_SIZE bytes).
// False for unsupported algorithms and curves; grip is then not to be used.
bool pgp_key_material_grip(const pgp_key_material_t *key, uint8_t *grip);

#endif

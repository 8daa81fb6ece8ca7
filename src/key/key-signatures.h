// Key signatures: the full check of a signature by a key with the time and issuer rules, the
// checks of certifications, bindings, direct-key signatures and revocations, and the reader of
// stand-alone signature sequences.
#ifndef VYK_KEY_KEY_SIGNATURES_H_
#define VYK_KEY_KEY_SIGNATURES_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "base/list.h"
#include "crypto/hash.h"
#include "packet/stream.h"
#include "packet/key-packet.h"
#include "packet/signature-packet.h"
#include "packet/signature-calc.h"

typedef struct pgp_key_t pgp_key_t;

// Outcome of checking one signature.
typedef struct pgp_signature_info_t {
    pgp_signature_t *sig;    // not owned
    pgp_key_t *      signer; // not owned; null when no key was found
    bool             valid;  // correct value, and the signer was usable when it signed
    bool             unknown;   // set by the message reader when it could not check at all
    // With unknown: a signature packet of a version this library does not know (a newer key's);
    // reported as such, it does not make the other signatures of the message fail.
    bool unsupported;
    bool             no_signer; // no signer key was supplied
    // The signature (or, for self-signatures, the key it certifies) expired, or it was made in
    // the future.
    bool expired;
    // Made with a hash whose collisions can be bought (SHA-1, RIPEMD-160), whether or not the
    // signature's date or accept_weak_hash still let it count.
    bool weak_hash;
    // Input: the caller vouches for the signer even if the key is not marked valid yet.
    bool signer_valid;
    // Input: SHA-1 and RIPEMD-160 count whatever the signature's date (see key/policy.h).
    bool accept_weak_hash;
} pgp_signature_info_t;

// Full check of sinfo->sig by sinfo->signer over hash, with the time and issuer rules and the
// signature policy (key/policy.h; a certification counts as a third party's here): fills
// valid, no_signer, expired and weak_hash. VYK_SUCCESS, VYK_ERROR_SIGNATURE_EXPIRED (valid but expired),
// VYK_ERROR_SIGNATURE_INVALID, VYK_ERROR_NO_SUITABLE_KEY (no signer) or VYK_ERROR_NULL_POINTER.
// The hash is released in any case.
vyk_result_t signature_check(pgp_signature_info_t *sinfo, pgp_hash_t *hash);

// Key signatures. The validate forms check the value only, against the given material (for
// bindings, the primary key's); the check forms run signature_check with sinfo->signer. A key
// signature that cannot be hashed gives VYK_ERROR_BAD_FORMAT. The check forms may succeed with
// sinfo->expired set (a self-certified key or a subkey past its expiration time). Each accepts
// only its own signature types, else VYK_ERROR_SIGNATURE_INVALID: certifications 0x10-0x13 and
// certification revocations 0x30; subkey bindings 0x18 (with an embedded primary-key binding
// 0x19); direct-key signatures 0x1F and key revocations 0x20; subkey revocations 0x28. A
// certification is a self-certification when the signer's fingerprint is the key's.
vyk_result_t signature_validate_certification(const pgp_signature_t *   sig,
                                              const pgp_key_pkt_t *     key,
                                              const pgp_userid_pkt_t *  uid,
                                              const pgp_key_material_t *signer);
vyk_result_t signature_check_certification(pgp_signature_info_t *  sinfo,
                                           const pgp_key_pkt_t *   key,
                                           const pgp_userid_pkt_t *uid);
// A binding whose hashed key flags allow signing must also carry a valid embedded primary-key
// binding made by the subkey; one without flags is valid without it but grants no signing. The
// validate forms apply the signature policy with weak hashes refused past their cut-off; the
// check forms take sinfo->accept_weak_hash.
vyk_result_t signature_validate_binding(const pgp_signature_t *sig,
                                        const pgp_key_pkt_t *  key,
                                        const pgp_key_pkt_t *  subkey);
vyk_result_t signature_check_binding(pgp_signature_info_t *sinfo,
                                     const pgp_key_pkt_t * key,
                                     const pgp_key_pkt_t * subkey);
// Whether the binding carries a valid embedded primary-key binding (type 0x19, version 4 or
// later) made by subkey over key and subkey. VYK_SUCCESS when it does.
vyk_result_t signature_validate_primary_binding(const pgp_signature_t *sig,
                                                const pgp_key_pkt_t *  key,
                                                const pgp_key_pkt_t *  subkey);
// The usage a binding grants the subkey: its hashed key flags, else the subkey algorithm's
// capabilities, less signing and certifying when the binding carries no valid embedded
// primary-key binding. The binding's own value is not checked here.
uint8_t signature_binding_usage(const pgp_signature_t *sig,
                                const pgp_key_pkt_t *  key,
                                const pgp_key_pkt_t *  subkey);
vyk_result_t signature_validate_direct(const pgp_signature_t *   sig,
                                       const pgp_key_pkt_t *     key,
                                       const pgp_key_material_t *signer);
vyk_result_t signature_check_direct(pgp_signature_info_t *sinfo, const pgp_key_pkt_t *key);
vyk_result_t signature_check_subkey_revocation(pgp_signature_info_t *sinfo,
                                               const pgp_key_pkt_t * key,
                                               const pgp_key_pkt_t * subkey);

// Reads every signature packet of src (binary, or one or more armored blocks back to back) into
// *sigs, a new list of pgp_signature_t (free with signature_list_destroy). On failure the list
// is destroyed and *sigs left empty.
vyk_result_t process_pgp_signatures(pgp_source_t *src, list *sigs);

#endif

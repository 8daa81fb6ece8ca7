// What a signature of a key is: certification, self-signature, revocation, binding, and whether
// it may have been made by a given key.
#include <string.h>
#include "key/pgp-key.h"

// A range test works because OpenPGP numbers the four certification types consecutively, 0x10 to
// 0x13.
bool
pgp_sig_is_certification(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    pgp_sig_type_t type = signature_get_type(&sig->sig);
    return (type >= PGP_CERT_GENERIC) && (type <= PGP_CERT_POSITIVE);
}

// Goes by the issuer the signature names; the signature itself is not verified here. Subkeys never
// qualify.
bool
pgp_sig_is_self_signature(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    if (!pgp_key_is_primary_key(key) || !pgp_sig_is_certification(key, sig)) {
        return false;
    }
    pgp_fingerprint_t fp = {};
    // A fingerprint decides alone: if it differs, the shorter key ID is not tried.
    if (signature_get_keyfp(&sig->sig, &fp)) {
        return fingerprint_equal(&fp, pgp_key_get_fp(key));
    }
    uint8_t keyid[PGP_KEY_ID_SIZE];
    // A signature that names no issuer is not counted as a self-signature.
    return signature_get_keyid(&sig->sig, keyid) &&
           !memcmp(keyid, pgp_key_get_keyid(key), PGP_KEY_ID_SIZE);
}

// Decides by type only, without looking at the issuer.
bool
pgp_sig_is_key_revocation(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    return pgp_key_is_primary_key(key) && (signature_get_type(&sig->sig) == PGP_SIG_REV_KEY);
}

bool
pgp_sig_is_subkey_binding(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    return pgp_key_is_subkey(key) && (signature_get_type(&sig->sig) == PGP_SIG_SUBKEY);
}

bool
pgp_sig_is_subkey_revocation(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    return pgp_key_is_subkey(key) && (signature_get_type(&sig->sig) == PGP_SIG_REV_SUBKEY);
}

// Rules out keys rather than proving the signer: with no issuer information every key remains
// possible, so the answer is true, unlike in pgp_sig_is_self_signature.
bool
pgp_sig_may_be_by(const pgp_signature_t *sig, const pgp_key_t *key)
{
    pgp_fingerprint_t fp = {};
    if (signature_get_keyfp(sig, &fp)) {
        return fingerprint_equal(&fp, pgp_key_get_fp(key));
    }
    uint8_t keyid[PGP_KEY_ID_SIZE];
    if (signature_get_keyid(sig, keyid)) {
        return !memcmp(keyid, pgp_key_get_keyid(key), PGP_KEY_ID_SIZE);
    }
    return true;
}

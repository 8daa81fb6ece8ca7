// Temporary bodies so that the declarations link; replaced by the implementation.
#include "pgp-key.h"

// Returns null on each call and allocates nothing, so a caller must test the pointer before
// touching a field.
pgp_key_t *
pgp_key_new()
{
    return NULL;
}

// Leaves the key as it is: the revocation reasons and the revokes list that reset_derived frees
// during validation stay attached to it.
void
pgp_key_free_data(pgp_key_t *key)
{
    (void) key;
}

void
pgp_key_free(pgp_key_t *key)
{
    (void) key;
}

bool
pgp_key_from_pkt(pgp_key_t *key, const pgp_key_pkt_t *pkt)
{
    (void) key;
    (void) pkt;
    // Nothing has been written to key at this point, so after false the caller must not read it as
    // filled from pkt.
    return false;
}

vyk_result_t
pgp_key_copy(pgp_key_t *dst, const pgp_key_t *src, bool pubonly)
{
    (void) dst;
    (void) src;
    (void) pubonly;
    // dst is left unwritten whatever pubonly says, so the caller has to check the code before
    // using or freeing what dst holds.
    return VYK_ERROR_NOT_IMPLEMENTED;
}

uint8_t
pgp_pk_alg_capabilities(pgp_pubkey_alg_t alg)
{
    (void) alg;
    // An empty usage mask. reset_derived starts key_flags from this value and apply_selfsig falls
    // back to it when the deciding signature has no hashed key flags, so with 0 such a key has no
    // usage bit set.
    return (uint8_t) 0;
}

size_t
pgp_key_get_userid_count(const pgp_key_t *key)
{
    (void) key;
    // With 0, no subsig->uid passes the bound in validate_primary, so self-certifications are
    // dropped unchecked and good_cert stays false. A public key then ends invalid whatever it
    // carries, while a secret key that is not revoked still becomes valid.
    return (size_t) 0;
}

pgp_userid_t *
pgp_key_get_userid(const pgp_key_t *key, size_t idx)
{
    (void) key;
    (void) idx;
    // Agrees with the count of 0, which leaves no valid idx. validate_primary reads uid->pkt
    // without a null test and relies on uid < count, so a nonzero count requires real entries
    // here.
    return NULL;
}

pgp_userid_t *
pgp_key_add_userid(pgp_key_t *key)
{
    (void) key;
    return NULL;
}

bool
pgp_key_has_userid(const pgp_key_t *key, const char *uid)
{
    (void) key;
    (void) uid;
    return false;
}

pgp_revoke_t *
pgp_key_get_userid_revoke(const pgp_key_t *key, size_t uid)
{
    (void) key;
    (void) uid;
    // Null reads as "not revoked", not as an error: validate_primary uses it to accept a first
    // revocation for a user ID and to keep that ID as a candidate for primary.
    return NULL;
}

pgp_revoke_t *
pgp_key_add_revoke(pgp_key_t *key)
{
    (void) key;
    // validate_primary takes null as a failed allocation and stops with VYK_ERROR_OUT_OF_MEMORY.
    return NULL;
}

size_t
pgp_key_get_revoke_count(const pgp_key_t *key)
{
    (void) key;
    return (size_t) 0;
}

pgp_revoke_t *
pgp_key_get_revoke(const pgp_key_t *key, size_t idx)
{
    (void) key;
    (void) idx;
    return NULL;
}

pgp_subsig_t *
pgp_key_add_subsig(pgp_key_t *key)
{
    (void) key;
    return NULL;
}

size_t
pgp_key_get_subsig_count(const pgp_key_t *key)
{
    (void) key;
    // Validation does not depend on this count; it walks key->subsigs directly.
    return (size_t) 0;
}

pgp_subsig_t *
pgp_key_get_subsig(const pgp_key_t *key, size_t idx)
{
    (void) key;
    (void) idx;
    return NULL;
}

size_t
pgp_key_get_rawpacket_count(const pgp_key_t *key)
{
    (void) key;
    return (size_t) 0;
}

pgp_rawpacket_t *
pgp_key_get_rawpacket(const pgp_key_t *key, size_t idx)
{
    (void) key;
    (void) idx;
    return NULL;
}

pgp_rawpacket_t *
pgp_key_add_rawpacket(pgp_key_t *key, const void *data, size_t len, pgp_pkt_type_t tag)
{
    (void) key;
    (void) data;
    (void) len;
    (void) tag;
    // The bytes at data are neither copied nor kept, so they remain entirely the caller's.
    return NULL;
}

bool
pgp_key_add_key_rawpacket(pgp_key_t *key, pgp_key_pkt_t *pkt)
{
    (void) key;
    (void) pkt;
    return false;
}

bool
pgp_key_add_sig_rawpacket(pgp_key_t *key, const pgp_signature_t *pkt)
{
    (void) key;
    (void) pkt;
    return false;
}

bool
pgp_key_add_uid_rawpacket(pgp_key_t *key, const pgp_userid_pkt_t *pkt)
{
    (void) key;
    (void) pkt;
    return false;
}

bool
pgp_user_prefs_set_symm_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    (void) prefs;
    (void) algs;
    (void) len;
    return false;
}

bool
pgp_user_prefs_set_hash_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    (void) prefs;
    (void) algs;
    (void) len;
    return false;
}

bool
pgp_user_prefs_set_z_algs(pgp_user_prefs_t *prefs, const uint8_t *algs, size_t len)
{
    (void) prefs;
    (void) algs;
    (void) len;
    return false;
}

bool
pgp_user_prefs_set_ks_prefs(pgp_user_prefs_t *prefs, const uint8_t *vals, size_t len)
{
    (void) prefs;
    (void) vals;
    (void) len;
    return false;
}

bool
pgp_user_prefs_add_symm_alg(pgp_user_prefs_t *prefs, pgp_symm_alg_t alg)
{
    (void) prefs;
    (void) alg;
    return false;
}

bool
pgp_user_prefs_add_hash_alg(pgp_user_prefs_t *prefs, pgp_hash_alg_t alg)
{
    (void) prefs;
    (void) alg;
    return false;
}

bool
pgp_user_prefs_add_z_alg(pgp_user_prefs_t *prefs, pgp_compression_type_t alg)
{
    (void) prefs;
    (void) alg;
    return false;
}

bool
pgp_user_prefs_add_ks_pref(pgp_user_prefs_t *prefs, pgp_key_server_prefs_t pref)
{
    (void) prefs;
    (void) pref;
    return false;
}

bool
pgp_user_prefs_copy(pgp_user_prefs_t *dst, const pgp_user_prefs_t *src)
{
    (void) dst;
    (void) src;
    // dst keeps its former contents; no list is shared with src.
    return false;
}

void
pgp_free_user_prefs(pgp_user_prefs_t *prefs)
{
    (void) prefs;
}

bool
pgp_key_set_primary_grip(pgp_key_t *key, const uint8_t *grip)
{
    (void) key;
    (void) grip;
    return false;
}

bool
pgp_key_add_subkey_grip(pgp_key_t *key, const uint8_t *grip)
{
    (void) key;
    (void) grip;
    return false;
}

bool
pgp_key_link_subkey_grip(pgp_key_t *primary, pgp_key_t *subkey)
{
    (void) primary;
    (void) subkey;
    return false;
}

size_t
pgp_key_get_subkey_count(const pgp_key_t *key)
{
    (void) key;
    return (size_t) 0;
}

const uint8_t *
pgp_key_get_subkey_grip(const pgp_key_t *key, size_t idx)
{
    (void) key;
    (void) idx;
    return NULL;
}

pgp_key_t *
pgp_key_get_subkey(const pgp_key_t *key, vyk_key_store_t *store, size_t idx)
{
    (void) key;
    (void) store;
    (void) idx;
    return NULL;
}

pgp_key_pkt_t *
pgp_decrypt_seckey(const pgp_key_t * key, const pgp_password_provider_t *provider, const pgp_password_ctx_t * ctx)
{
    (void) key;
    (void) provider;
    (void) ctx;
    return NULL;
}

bool
pgp_key_is_locked(const pgp_key_t *key)
{
    (void) key;
    // A plain answer, "not locked", whereas the false from pgp_key_unlock and pgp_key_lock reports
    // failure.
    return false;
}

bool
pgp_key_unlock(pgp_key_t *key, const pgp_password_provider_t *provider)
{
    (void) key;
    (void) provider;
    return false;
}

bool
pgp_key_lock(pgp_key_t *key)
{
    (void) key;
    return false;
}

bool
pgp_key_is_protected(const pgp_key_t *key)
{
    (void) key;
    return false;
}

bool
pgp_key_protect(pgp_key_t * key, pgp_key_pkt_t * decrypted_seckey, pgp_key_store_format_t format, const pgp_key_protection_t * protection, const char * new_password)
{
    (void) key;
    (void) decrypted_seckey;
    (void) format;
    (void) protection;
    (void) new_password;
    // decrypted_seckey is neither altered nor released, so the caller still owns it.
    return false;
}

bool
pgp_key_unprotect(pgp_key_t *key, const pgp_password_provider_t *provider)
{
    (void) key;
    (void) provider;
    return false;
}

bool
vyk_key_add_protection(pgp_key_t * key, pgp_key_store_format_t format, const pgp_key_protection_t * protection, const pgp_password_provider_t *provider)
{
    (void) key;
    (void) format;
    (void) protection;
    (void) provider;
    return false;
}

bool
write_key_to_rawpacket(pgp_key_pkt_t * seckey, pgp_rawpacket_t * packet, pgp_pkt_type_t type, pgp_key_store_format_t format, const char * password)
{
    (void) seckey;
    (void) packet;
    (void) type;
    (void) format;
    (void) password;
    return false;
}

bool
pgp_key_add_userid_certified(pgp_key_t * key, const pgp_key_pkt_t * seckey, pgp_hash_alg_t hash_alg, const vyk_selfsig_cert_info_t *cert)
{
    (void) key;
    (void) seckey;
    (void) hash_alg;
    (void) cert;
    return false;
}

bool
pgp_key_write_packets(const pgp_key_t *key, pgp_dest_t *dst)
{
    (void) key;
    (void) dst;
    return false;
}

bool
pgp_key_write_xfer(pgp_dest_t *dst, const pgp_key_t *key, vyk_key_store_t *store)
{
    (void) dst;
    (void) key;
    (void) store;
    return false;
}

pgp_key_t *
find_suitable_key(pgp_op_t op, pgp_key_t * key, const pgp_key_provider_t *provider, uint8_t desired_usage)
{
    (void) op;
    (void) key;
    (void) provider;
    (void) desired_usage;
    return NULL;
}

pgp_hash_alg_t
pgp_hash_adjust_alg_to_key(pgp_hash_alg_t hash, const pgp_key_pkt_t *pubkey)
{
    (void) hash;
    (void) pubkey;
    // The hash passed in is ignored: whatever algorithm goes in, enum value 0 comes out.
    return (pgp_hash_alg_t) 0;
}

bool
pgp_sig_is_certification(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    (void) sig;
    return false;
}

bool
pgp_sig_is_self_signature(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    (void) sig;
    // With this answer validate_primary gathers no self-certifications, so none can supply expiry,
    // usage or the primary user ID.
    return false;
}

bool
pgp_sig_is_key_revocation(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    (void) sig;
    return false;
}

bool
pgp_sig_is_subkey_binding(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    (void) sig;
    // validate_subkey then collects no bindings, best stays null and the subkey ends invalid,
    // secret or not.
    return false;
}

bool
pgp_sig_is_subkey_revocation(const pgp_key_t *key, const pgp_subsig_t *sig)
{
    (void) key;
    (void) sig;
    return false;
}

vyk_result_t
pgp_key_validate(pgp_key_t *key, vyk_key_store_t *store)
{
    (void) key;
    (void) store;
    // Returns before touching key, so valid, validated and the revocation data keep earlier
    // values; callers must check the result, not key->valid alone.
    return VYK_ERROR_NOT_IMPLEMENTED;
}

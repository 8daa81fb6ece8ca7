// Exported key export, revocation certificates, removal, locking, password protection and
// user-ID addition.
#include <stdlib.h>
#include <string.h>
#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-key-export.h"
#include "keystore/key-store.h"
#include "key/transferable-key.h"
#include "base/names.h"
#include "base/utils.h"
#include "packet/armor.h"
#include "packet/signature-packet.h"
#include "key/key-transfer.h"

namespace {

// A heap key packet with plain secret numbers, wiped and freed at the end of the scope.
struct decrypted_pkt {
    pgp_key_pkt_t *pkt = NULL;
    decrypted_pkt() = default;
    ~decrypted_pkt()
    {
        // A null pkt means that no decryption was needed or that it failed. Otherwise the contents
        // are released first and then the block that held them.
        if (pkt) {
            free_key_pkt(pkt);
            free(pkt);
        }
    }
    // Two holders of one packet would free it twice, so copying is ruled out.
    decrypted_pkt(const decrypted_pkt &) = delete;
    decrypted_pkt &operator=(const decrypted_pkt &) = delete;
};

// The plain secret packet of key: its own when unlocked, else a decrypted copy in holder asked
// through the context's password provider for op. Null when the password is refused or wrong;
// why is written to the context's log.
const pgp_key_pkt_t *
plain_seckey(vyk_ffi_t ffi, pgp_key_t *key, pgp_op_t op, decrypted_pkt &holder)
{
    // The holder stays empty here: the result points into the key itself, so it is valid only
    // while the key object is, and no password is asked for.
    if (!pgp_key_is_locked(key)) {
        return &key->pkt;
    }
    pgp_password_ctx_t ctx = {};
    // The operation and the key are passed along so that the password provider knows what the
    // password is wanted for.
    ctx.op = op;
    ctx.key = key;
    // The redirection lasts until this function returns, so the reasons logged during decryption
    // reach the context's log.
    vyk_log_redirect to_context(&ffi->errs);
    holder.pkt = pgp_decrypt_seckey(key, &ffi->pass_provider, &ctx);
    // The holder owns the decrypted packet. Callers declare it next to the returned pointer,
    // because that pointer must not be used after the holder's scope ends.
    return holder.pkt;
}

// A signature packet whose hashed exportable-certification subpacket says 0: it stays local.
bool
signature_is_local(const pgp_rawpacket_t *packet)
{
    pgp_source_t src = {};
    if (init_mem_src(&src, packet->raw, packet->length, false)) {
        return false;
    }
    pgp_signature_t sig = {};
    bool            local = false;
    // A signature that cannot be parsed is not treated as local, so it is exported with the rest.
    if (!stream_parse_signature(&src, &sig)) {
        pgp_sig_subpkt_t *sub = signature_get_subpkt(&sig, PGP_SIG_SUBPKT_EXPORT_CERT);
        // All of these must hold for the signature to stay behind. Without the subpacket, or with
        // one outside the hashed area, which the signature does not cover, it is exported.
        local = sub && sub->hashed && sub->parsed && !sub->fields.exportable;
    }
    // This also runs after a failed parse, which may have filled sig in part.
    free_signature(&sig);
    src_close(&src);
    return local;
}

// The key's packets as others get them: its key packet of its own kind, user IDs and
// signatures, without certifications marked as not exportable.
bool
write_exported_packets(pgp_dest_t *dst, const pgp_key_t *key)
{
    // A key without stored packets has nothing to export, and success with no output would hide
    // that.
    if (!pgp_key_get_rawpacket_count(key)) {
        return false;
    }
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        const pgp_rawpacket_t *pkt = (const pgp_rawpacket_t *) li;
        // The tag is tested first, so only signature packets are parsed; key and user ID packets
        // pass on the first test alone.
        if (pgp_key_rawpacket_is_transferred(key, pkt->tag) &&
            ((pkt->tag != PGP_PKT_SIGNATURE) || !signature_is_local(pkt))) {
            dst_write(dst, pkt->raw, pkt->length);
        }
    }
    // Write errors stay recorded in dst->werr, so one look after the loop covers all the packets.
    return !dst->werr;
}

// A primary key is written alone or followed by its subkeys, while a subkey is written after its
// primary. The store must be the keyring that key came from, so that the related keys found in it
// are of the same half.
bool
write_exported_key(vyk_ffi_t ffi, pgp_dest_t *dst, pgp_key_t *key, vyk_key_store_t *store, bool subkeys)
{
    if (pgp_key_is_primary_key(key)) {
        if (!write_exported_packets(dst, key)) {
            return false;
        }
        if (!subkeys) {
            return true;
        }
        for (list_item *li = list_front(key->subkey_grips); li; li = list_next(li)) {
            // The list items are grips, not keys. A subkey absent from this store is passed over
            // without an error: a primary listing two subkeys, one of them present, is exported
            // with that one.
            const pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) li);
            if (subkey && !write_exported_packets(dst, subkey)) {
                return false;
            }
        }
        return true;
    }
    // A subkey is of no use to a recipient without the primary it is bound to, so a missing
    // primary is an error here, unlike a missing subkey above.
    const uint8_t *grip = pgp_key_get_primary_grip(key);
    pgp_key_t *    primary = grip ? vyk_key_store_get_key_by_grip(store, grip) : NULL;
    if (!primary) {
        VYK_LOG_FD(ffi->errs, "primary key not found for subkey");
        return false;
    }
    // The order matters: in OpenPGP a transferable key begins with its primary key packet, and
    // subkeys follow it.
    return write_exported_packets(dst, primary) && write_exported_packets(dst, key);
}

bool
key_is_g10(const pgp_key_t *key)
{
    return pgp_key_is_secret(key) && (key->format == PGP_KEY_STORE_G10);
}

// Runs fn over the secret key object of a handle: a null handle is VYK_ERROR_NULL_POINTER, a
// key without a secret half VYK_ERROR_NO_SUITABLE_KEY.
template <typename F>
vyk_result_t
with_secret_key(vyk_key_handle_t handle, F fn)
{
    if (!handle) {
        return VYK_ERROR_NULL_POINTER;
    }
    pgp_key_t *key = get_key_require_secret(handle);
    if (!key) {
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    // What fn returns becomes the caller's result, so fn is free to give error codes of its own.
    return fn(key);
}

// What pred says of the secret key, into *result (cleared first).
vyk_result_t
secret_key_is(vyk_key_handle_t handle, bool *result, bool (*pred)(const pgp_key_t *))
{
    if (!handle || !result) {
        return VYK_ERROR_NULL_POINTER;
    }
    *result = false;
    return with_secret_key(handle, [&](pgp_key_t *key) {
        *result = pred(key);
        return VYK_SUCCESS;
    });
}

// Changes the secret key with its password: password, or when null the context's password
// callback. A refused or wrong password is VYK_ERROR_BAD_PASSWORD with "failed to <what> key";
// that line and the reasons found on the way (a wrong password, a damaged key) go to the
// context's log.
vyk_result_t
change_with_password(vyk_key_handle_t handle,
                     const char *     password,
                     bool (*change)(pgp_key_t *, const pgp_password_provider_t *),
                     const char *what)
{
    return with_secret_key(handle, [&](pgp_key_t *key) {
        // This is checked before anything asks for a password, since no password could help.
        if (pgp_key_is_stub(key)) {
            VYK_LOG_FD(handle->ffi->errs, "cannot %s key: its secret is not here (a GnuPG stub)", what);
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        // The provider is built even when password is null, but the choice below then takes the
        // context's callback. The cast only fits the untyped user data field.
        pgp_password_provider_t fixed = {vyk_password_provider_string, (void *) password};
        vyk_log_redirect        to_context(&handle->ffi->errs);
        // change reports just success or failure, so every failure ends in the same code and the
        // log holds the details.
        if (!change(key, password ? &fixed : &handle->ffi->pass_provider)) {
            VYK_LOG_FD(handle->ffi->errs, "failed to %s key", what);
            return VYK_ERROR_BAD_PASSWORD;
        }
        return VYK_SUCCESS;
    });
}

// Ends writing to output: after ok writing it is flushed, and when that worked too its content is
// kept. Otherwise the failure is logged as failed and gives fail.
vyk_result_t
settle_output(vyk_ffi_t ffi, vyk_output_t output, bool ok, const char *failed, vyk_result_t fail)
{
    if (ok) {
        // Buffered bytes may fail only when they are pushed out, so the error state is read after
        // the flush and not before.
        dst_flush(&output->dst);
        ok = !output->dst.werr;
    }
    if (!ok) {
        VYK_LOG_FD(ffi->errs, "%s", failed);
        return fail;
    }
    // Failures never reach this line. Callers clear keep before writing, so a failed output is
    // discarded when it is destroyed.
    output->keep = true;
    return VYK_SUCCESS;
}

} // namespace

vyk_result_t
vyk_key_export(vyk_key_handle_t handle, vyk_output_t output, uint32_t flags)
try {
    if (!handle || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ffi_t ffi = handle->ffi;
    // Together with the next check this demands exactly one of the two halves, which later selects
    // both the key object and the keyring.
    if ((flags & VYK_KEYEXP_PUBLIC) && (flags & VYK_KEYEXP_SECRET)) {
        VYK_LOG_FD(ffi->errs, "Invalid export flags, select only public or secret, not both.");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!(flags & (VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SECRET))) {
        VYK_LOG_FD(ffi->errs, "must specify public or secret key for export");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint32_t known = VYK_KEYEXP_ARMORED | VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS;
    if (flags & ~known) {
        VYK_LOG_FD(ffi->errs, "unrecognized flags remaining: 0x%X", (unsigned) (flags & ~known));
        return VYK_ERROR_BAD_PARAMETERS;
    }
    bool             secret = flags & VYK_KEYEXP_SECRET;
    pgp_key_t *      key = secret ? get_key_require_secret(handle) : get_key_require_public(handle);
    // The keyring follows the same choice as the key, so the subkeys of a secret key are looked up
    // among the secret keys.
    vyk_key_store_t *store = secret ? ffi->secring : ffi->pubring;
    if (!key) {
        VYK_LOG_FD(ffi->errs, "no suitable key found");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    if (key_is_g10(key)) {
        VYK_LOG_FD(ffi->errs, "export of G10 keys is not implemented");
        return VYK_ERROR_NOT_IMPLEMENTED;
    }
    bool subkeys = flags & VYK_KEYEXP_SUBKEYS;
    // A subkey has no subkeys of its own; without this flag it is exported along with its primary.
    if (subkeys && !pgp_key_is_primary_key(key)) {
        VYK_LOG_FD(ffi->errs, "export with subkeys requested but key is not primary");
        return VYK_ERROR_BAD_PARAMETERS;
    }

    // From here on each error return leaves the output marked for discarding; only settle_output
    // turns that round.
    output->keep = false;
    pgp_dest_t  armor = {};
    pgp_dest_t *dst = &output->dst;
    // The armor layer lives on the stack and passes its text on to output->dst. Everything below
    // writes through dst and need not know whether armor is in use.
    if (flags & VYK_KEYEXP_ARMORED) {
        vyk_result_t ret = init_armored_dst(
          &armor, &output->dst, secret ? PGP_ARMORED_SECRET_KEY : PGP_ARMORED_PUBLIC_KEY);
        if (ret) {
            return ret;
        }
        dst = &armor;
    }
    bool ok = write_exported_key(ffi, dst, key, store, subkeys);
    if (dst == &armor) {
        // Finishing has to come before settle_output flushes the output, because the armor's
        // closing part is written only then. After a failed export it is skipped, and the layer is
        // closed as discarded.
        ok = ok && !dst_finish(&armor);
        dst_close(&armor, !ok);
    }
    return settle_output(ffi, output, ok, "failed to export key", VYK_ERROR_GENERIC);
}
FFI_GUARD

pgp_key_t *
pgp_key_get_revoker(vyk_key_handle_t handle)
{
    // The public half is preferred because it is needed only to tell a primary from a subkey; the
    // signing key is fetched separately below.
    pgp_key_t *key = get_key_prefer_public(handle);
    if (!key) {
        return NULL;
    }
    // A subkey is revoked by its primary, so the secret primary is looked up by grip, and null
    // comes back when the grip or that key is absent. A primary revokes itself with its own secret
    // half.
    if (pgp_key_is_subkey(key)) {
        const uint8_t *grip = pgp_key_get_primary_grip(key);
        return grip ? vyk_key_store_get_key_by_grip(handle->ffi->secring, grip) : NULL;
    }
    return get_key_require_secret(handle);
}

// On success the caller owns *sig and releases its contents with free_signature and then the block
// with free. On failure *sig is null. All parameters are examined before the password is asked
// for.
vyk_result_t
pgp_key_get_revocation(vyk_ffi_t         ffi,
                       pgp_key_t *       key,
                       pgp_key_t *       revoker,
                       const char *      hash,
                       const char *      code,
                       const char *      reason,
                       pgp_signature_t **sig)
{
    *sig = NULL;
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    if (!str_to_hash_alg(hash ? hash : "SHA256", &halg)) {
        VYK_LOG_FD(ffi->errs, "Unknown hash algorithm: %s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_revoke_t          revinfo = {};
    pgp_revocation_type_t rcode = PGP_REVOCATION_NO_REASON;
    if (code) {
        if (!str_to_revocation_type(code, &rcode)) {
            VYK_LOG_FD(ffi->errs, "Wrong revocation code: %s", code);
            return VYK_ERROR_BAD_PARAMETERS;
        }
        // Known names can still be unfit for a key: code 3 passes and 4 is refused, as is
        // OpenPGP's 32, which concerns a user ID.
        if (rcode >= 4) {
            VYK_LOG_FD(ffi->errs, "Wrong key revocation code: %d", (int) rcode);
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    revinfo.code = rcode;
    // The text is copied because revinfo.reason is freed at the end; a null reason stays null and
    // is not an error.
    if (reason && !(revinfo.reason = strdup(reason))) {
        VYK_LOG_FD(ffi->errs, "Allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // The holder wipes the decrypted packet on return, after the signature has been made.
    decrypted_pkt        holder;
    const pgp_key_pkt_t *signer = plain_seckey(ffi, revoker, PGP_OP_UNLOCK, holder);
    vyk_result_t         ret = VYK_SUCCESS;
    // Both failures are noted in ret instead of returning at once, so the copied reason is
    // released on every path.
    if (!signer) {
        VYK_LOG_FD(ffi->errs, "Failed to unlock secret key");
        ret = VYK_ERROR_BAD_PASSWORD;
    } else if (!(*sig = transferable_key_revoke(&key->pkt, signer, halg, &revinfo))) {
        VYK_LOG_FD(ffi->errs, "Failed to generate revocation signature");
        ret = VYK_ERROR_BAD_STATE;
    }
    free(revinfo.reason);
    return ret;
}

vyk_result_t
vyk_key_export_revocation(vyk_key_handle_t handle,
                          vyk_output_t     output,
                          uint32_t         flags,
                          const char *     hash,
                          const char *     code,
                          const char *     reason)
try {
    if (!handle || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ffi_t ffi = handle->ffi;
    // No flag has a meaning here, so anything but 0 is refused.
    if (flags) {
        VYK_LOG_FD(ffi->errs, "Invalid flags: 0x%X", (unsigned) flags);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_t *key = get_key_prefer_public(handle);
    // Since only primaries get past this point, the revoker fetched next is the key's own secret
    // half.
    if (!key || !pgp_key_is_primary_key(key)) {
        VYK_LOG_FD(ffi->errs, "Revoked key must be a primary key");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_t *revoker = pgp_key_get_revoker(handle);
    if (!revoker) {
        VYK_LOG_FD(ffi->errs, "Revoker secret key not found");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_signature_t *sig = NULL;
    vyk_result_t     ret = pgp_key_get_revocation(ffi, key, revoker, hash, code, reason, &sig);
    if (ret) {
        return ret;
    }
    // The mark is cleared only once there is a signature to write, so a refused password leaves
    // the output as it was.
    output->keep = false;
    bool ok = stream_write_signature(sig, &output->dst);
    // The signature is released before the result is settled, as writing was its last use.
    free_signature(sig);
    free(sig);
    return settle_output(ffi, output, ok, "Failed to write revocation signature", VYK_ERROR_WRITE);
}
FFI_GUARD

vyk_result_t
ffi_remove_key_object(vyk_key_store_t *store, pgp_key_t *key)
{
    // Membership is checked before the contents are moved out, so a key that is not in this store
    // is left intact.
    if (!vyk_key_store_get_key_by_grip(store, pgp_key_get_grip(key))) {
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    // the store frees the list item: its contents are taken out first and freed after
    pgp_key_t contents = std::move(*key);
    if (!vyk_key_store_remove_key(store, key)) {
        return VYK_ERROR_KEY_NOT_FOUND;
    }
    // key no longer points to a valid object here; the moved contents hold the last references to
    // its data. Callers must drop their own pointers as well.
    pgp_key_free_data(&contents);
    return VYK_SUCCESS;
}

vyk_result_t
vyk_key_remove(vyk_key_handle_t handle, uint32_t flags)
try {
    if (!handle || !handle->ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ffi_t ffi = handle->ffi;
    if (!flags) {
        VYK_LOG_FD(ffi->errs, "no keyring named: flags must have public and/or secret keys");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // An operation waiting for a callback may still be using the key; plain_seckey, for one, hands
    // the key to the password provider. Removing it now would free it under that operation.
    if (ffi_in_callback(ffi, "vyk_key_remove")) {
        return VYK_ERROR_BAD_STATE;
    }
    pgp_key_t *pub = (flags & VYK_KEYS_PUBLIC) ? handle_current_public(handle) : NULL;
    pgp_key_t *sec = (flags & VYK_KEYS_SECRET) ? handle_current_secret(handle) : NULL;
    // Both requested halves are verified before either is removed: asking for public and secret
    // when only the public one exists removes nothing.
    if (((flags & VYK_KEYS_PUBLIC) && !pub) || ((flags & VYK_KEYS_SECRET) && !sec)) {
        VYK_LOG_FD(ffi->errs, "the handle holds no such key object");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (pub) {
        vyk_result_t ret = ffi_remove_key_object(ffi->pubring, pub);
        if (ret) {
            return ret;
        }
        // The object has been freed, so the handle must not keep pointing to it. The secret half
        // gets the same treatment below.
        handle->pub = NULL;
    }
    if (sec) {
        vyk_result_t ret = ffi_remove_key_object(ffi->secring, sec);
        if (ret) {
            return ret;
        }
        handle->sec = NULL;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_key_is_locked(vyk_key_handle_t handle, bool *result)
try {
    // The test runs on the secret half; a handle without one gives VYK_ERROR_NO_SUITABLE_KEY and
    // leaves *result false.
    return secret_key_is(handle, result, pgp_key_is_locked);
}
FFI_GUARD

vyk_result_t
vyk_key_lock(vyk_key_handle_t handle)
try {
    return with_secret_key(handle, [](pgp_key_t *key) { return pgp_key_lock(key) ? VYK_SUCCESS : VYK_ERROR_GENERIC; });
}
FFI_GUARD

vyk_result_t
vyk_key_unlock(vyk_key_handle_t handle, const char *password)
try {
    // A null password is allowed and makes the context's callback supply it.
    return change_with_password(handle, password, pgp_key_unlock, "unlock");
}
FFI_GUARD

vyk_result_t
vyk_key_is_protected(vyk_key_handle_t handle, bool *result)
try {
    return secret_key_is(handle, result, pgp_key_is_protected);
}
FFI_GUARD

vyk_result_t
ffi_parse_protection(vyk_ffi_t             ffi,
                     const char *          cipher,
                     const char *          cipher_mode,
                     const char *          hash,
                     size_t                iterations,
                     pgp_key_protection_t *prot)
{
    // Everything starts at zero, so a null name leaves its field zero and the call still succeeds.
    memset(prot, 0, sizeof(*prot));
    if (cipher && !str_to_cipher(cipher, &prot->symm_alg)) {
        VYK_LOG_FD(ffi->errs, "Invalid cipher: %s", cipher);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (cipher_mode && !str_to_cipher_mode(cipher_mode, &prot->cipher_mode)) {
        VYK_LOG_FD(ffi->errs, "Invalid cipher mode: %s", cipher_mode);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (hash && !str_to_hash_alg(hash, &prot->s2k.hash_alg)) {
        VYK_LOG_FD(ffi->errs, "Invalid hash: %s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The range is checked before narrowing: 4294967295 passes, whereas 4294967296 would become 0
    // in the cast.
    if (iterations > UINT32_MAX) {
        VYK_LOG_FD(ffi->errs, "Invalid iterations: %zu", iterations);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    prot->s2k.iterations = (uint32_t) iterations;
    return VYK_SUCCESS;
}

vyk_result_t
vyk_key_protect(vyk_key_handle_t handle,
                const char *     password,
                const char *     cipher,
                const char *     cipher_mode,
                const char *     hash,
                size_t           iterations)
try {
    // This is the new password and has to be given. The present one, if the key is locked, is
    // asked for through the context's provider.
    if (!handle || !password) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ffi_t            ffi = handle->ffi;
    pgp_key_protection_t prot = {};
    // The settings are checked first, so a misspelled cipher is reported without the user being
    // asked for a password.
    vyk_result_t         ret = ffi_parse_protection(ffi, cipher, cipher_mode, hash, iterations, &prot);
    if (ret) {
        return ret;
    }
    pgp_key_t *key = get_key_require_secret(handle);
    if (!key) {
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    // The holder must outlive the call to pgp_key_protect, because plain may point to the packet
    // it owns.
    decrypted_pkt        holder;
    const pgp_key_pkt_t *plain = plain_seckey(ffi, key, PGP_OP_PROTECT, holder);
    if (!plain) {
        VYK_LOG_FD(ffi->errs, "failed to decrypt the key");
        return VYK_ERROR_GENERIC;
    }
    // For an unlocked key, plain is the key's own packet, so source and target are then the same
    // object. The key keeps its present format.
    if (!pgp_key_protect(key, (pgp_key_pkt_t *) plain, key->format, &prot, password)) {
        VYK_LOG_FD(ffi->errs, "failed to protect the key");
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_key_unprotect(vyk_key_handle_t handle, const char *password)
try {
    return change_with_password(handle, password, pgp_key_unprotect, "unprotect");
}
FFI_GUARD

vyk_result_t
vyk_key_add_uid(vyk_key_handle_t handle,
                const char *     uid,
                const char *     hash,
                uint32_t         expiration,
                uint8_t          key_flags,
                bool             primary)
try {
    if (!handle || !uid || !hash) {
        return VYK_ERROR_NULL_POINTER;
    }
    vyk_ffi_t      ffi = handle->ffi;
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    if (!str_to_hash_alg(hash, &halg)) {
        VYK_LOG_FD(ffi->errs, "Invalid hash: %s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_selfsig_cert_info_t info = {};
    size_t                  len = strlen(uid);
    // The terminator needs a place too: a field of N bytes takes at most N - 1 characters.
    if (len >= sizeof(info.userid)) {
        VYK_LOG_FD(ffi->errs, "UserID too long");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The extra byte is the terminating null.
    memcpy(info.userid, uid, len + 1);
    info.key_flags = key_flags;
    info.key_expiration = expiration;
    info.primary = primary;

    // The certification is a self-signature, so the secret half is needed even when the public key
    // is the one being changed.
    pgp_key_t *sec = get_key_require_secret(handle);
    if (!sec) {
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    pgp_key_t *pub = get_key_require_public(handle);
    if (!pub) {
        if (sec->format == PGP_KEY_STORE_G10) {
            return VYK_ERROR_NO_SUITABLE_KEY;
        }
        // With no public half, the secret key takes its place and is the only object changed. A
        // G10 secret key cannot stand in like this and was refused above.
        pub = sec;
    }
    // The key is decrypted once and serves both certifications below, so a locked key costs a
    // single password request.
    decrypted_pkt        holder;
    const pgp_key_pkt_t *seckey = plain_seckey(ffi, sec, PGP_OP_ADD_USERID, holder);
    if (!seckey) {
        VYK_LOG_FD(ffi->errs, "failed to unlock the key");
        return VYK_ERROR_BAD_PASSWORD;
    }
    // The store passed along must be the one that holds pub, which is the secret keyring when the
    // secret key stands in.
    if (!pgp_key_add_userid_certified(pub, seckey, halg, &info, pub == sec ? ffi->secring : ffi->pubring)) {
        VYK_LOG_FD(ffi->errs, "failed to add userid");
        return VYK_ERROR_GENERIC;
    }
    // The key has just gained a user ID, so its keyring's index is brought up to date before
    // anything looks it up.
    vyk_key_store_reindex_key(pub == sec ? ffi->secring : ffi->pubring, pub);
    // When pub and sec are the same object the user ID is already there, and a second pass would
    // add it twice. G10 secret keys are left alone, so only their public half gains it.
    if ((pub != sec) && (sec->format != PGP_KEY_STORE_G10)) {
        if (!pgp_key_add_userid_certified(sec, seckey, halg, &info, ffi->secring)) {
            VYK_LOG_FD(ffi->errs, "failed to add userid");
            return VYK_ERROR_GENERIC;
        }
        vyk_key_store_reindex_key(ffi->secring, sec);
    }
    return VYK_SUCCESS;
}
FFI_GUARD

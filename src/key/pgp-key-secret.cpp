// Secret parts of a key object: decryption, locking and unlocking, password protection and its
// removal, and adding a certified user ID. Every change is prepared on a copy of the key packet
// and committed only once the new raw packet is written, so a refused call changes nothing.
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "key/pgp-key.h"
#include "base/logging.h"
#include "base/utils.h"
#include "crypto/key-material.h"
#include "crypto/s2k.h"
#include "key/secret-key-codec.h"

namespace {

// Owns a heap key packet: wiped and freed on every path.
struct key_pkt_ptr {
    pgp_key_pkt_t *pkt = NULL;
    key_pkt_ptr() = default;
    // Takes ownership of p, which must come from malloc or calloc because reset() ends in free().
    explicit key_pkt_ptr(pgp_key_pkt_t *p) : pkt(p) {}
    ~key_pkt_ptr() { reset(); }
    // Not copyable, because two owners would free the same packet twice. Ownership is given away
    // by taking pkt and setting it to NULL, as pgp_decrypt_seckey does at its end.
    key_pkt_ptr(const key_pkt_ptr &) = delete;
    key_pkt_ptr &operator=(const key_pkt_ptr &) = delete;
    // Also usable before the end of the scope: pkt becomes NULL, so the later run from the
    // destructor does nothing.
    void
    reset()
    {
        if (pkt) {
            free_key_pkt(pkt);
            free(pkt);
            pkt = NULL;
        }
    }
};

// A key packet on the stack, wiped and freed when it goes out of scope.
struct key_pkt_holder {
    pgp_key_pkt_t pkt = {};
    key_pkt_holder() = default;
    ~key_pkt_holder() { free_key_pkt(&pkt); }
    key_pkt_holder(const key_pkt_holder &) = delete;
    key_pkt_holder &operator=(const key_pkt_holder &) = delete;
};

// Memory bytes that may hold a plain secret key, wiped when released.
struct secret_bytes {
    // Filled by a single assign. Growing the vector in steps would release earlier buffers
    // unwiped, since the destructor sees only the final storage.
    std::vector<uint8_t> data;
    ~secret_bytes()
    {
        if (!data.empty()) {
            pgp_forget(data.data(), data.size());
        }
    }
};

// Encodes a copy of seckey, protected as its sec_protection says (G10: by the format's codec),
// with tag. The encrypted copy is left in *encrypted (GPG format) for the caller to commit.
bool
encode_seckey(const pgp_key_pkt_t *   seckey,
              pgp_pkt_type_t          tag,
              pgp_key_store_format_t  format,
              const char *            password,
              secret_bytes &          out,
              pgp_key_pkt_t *         encrypted)
{
    // Refused before anything is copied: below, any format other than G10 takes the OpenPGP
    // branch, so an unknown one would be written as if it were GPG.
    if ((format != PGP_KEY_STORE_GPG) && (format != PGP_KEY_STORE_KBX) && (format != PGP_KEY_STORE_G10)) {
        VYK_LOG("invalid format");
        return false;
    }
    if (!copy_key_pkt(encrypted, seckey, false)) {
        VYK_LOG("failed to write seckey");
        return false;
    }
    // Set on the copy, so the packet is written under the requested type whatever tag seckey
    // itself carries.
    encrypted->tag = tag;
    pgp_dest_t dst = {};
    if (init_mem_dest(&dst, NULL, 0)) {
        return false;
    }
    // From here on there is a single exit, because dst has to be closed whether or not the writing
    // worked.
    bool ok;
    if (format == PGP_KEY_STORE_G10) {
        const pgp_secret_key_codec_t *codec = pgp_secret_key_codec_get(format);
        ok = codec && codec->write(&dst, encrypted, password);
        if (!ok) {
            VYK_LOG("failed to write g10 seckey");
        }
    } else {
        // The order matters: encrypt_secret_key prepares the secret part of the copy and
        // stream_write_key then serialises it. encrypt_secret_key reports success as zero, hence
        // the negation.
        ok = !encrypt_secret_key(encrypted, password, NULL) && stream_write_key(encrypted, &dst) &&
             !dst.werr;
        if (!ok) {
            VYK_LOG("failed to write seckey");
        }
    }
    if (ok) {
        const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
        // Running out of memory becomes a plain false. An exception leaving here would skip
        // dst_close and the buffer with the written key.
        try {
            out.data.assign(mem, mem + dst.writeb);
        } catch (...) {
            ok = false;
        }
    }
    dst_close(&dst, true);
    return ok;
}

// Replaces the bytes of packet with data.
bool
replace_rawpacket(pgp_rawpacket_t *packet, const secret_bytes &data, pgp_pkt_type_t tag)
{
    // The new block is allocated first, so a failure leaves the old bytes in place. At least one
    // byte is requested because malloc(0) may return NULL, which would look like a failure.
    uint8_t *raw = (uint8_t *) malloc(data.data.size() ? data.data.size() : 1);
    if (!raw) {
        return false;
    }
    memcpy(raw, data.data.data(), data.data.size());
    pgp_rawpacket_free_bytes(packet);
    packet->raw = raw;
    packet->length = data.data.size();
    packet->tag = tag;
    return true;
}

// Takes the protection and encrypted secret part of src into dst; dst's material stays.
void
commit_protection(pgp_key_pkt_t *dst, pgp_key_pkt_t *src)
{
    // Nothing in this function can fail, so callers run it after the raw packet has been replaced
    // and the two stay in step.
    dst->sec_protection = src->sec_protection;
    if (dst->sec_data) {
        pgp_forget(dst->sec_data, dst->sec_len);
        free(dst->sec_data);
    }
    dst->sec_data = src->sec_data;
    dst->sec_len = src->sec_len;
    // src gives up the buffer; otherwise both packets would free it.
    src->sec_data = NULL;
    src->sec_len = 0;
}

} // namespace

// Produces a separate, decrypted key packet and leaves key itself unchanged. The stored raw packet
// is parsed again and decrypted, then compared with the public numbers in key->pkt. The caller
// owns the result and must release it with free_key_pkt and then free. NULL stands for every
// failure, including a refused password.
pgp_key_pkt_t *
pgp_decrypt_seckey(const pgp_key_t *key, const pgp_password_provider_t *provider, const pgp_password_ctx_t *ctx)
{
    if (!key || !pgp_key_is_secret(key) || !provider) {
        VYK_LOG("invalid args");
        return NULL;
    }
    const pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    if (!packet) {
        VYK_LOG("invalid args");
        return NULL;
    }
    if (pgp_key_is_stub(key)) {
        // no password can help: the secret is not here
        VYK_LOG("the secret key is a stub without secret material");
        return NULL;
    }
    secure_buf<MAX_PASSWORD_LENGTH> password;
    // The provider is asked only when the key is protected; an unprotected key goes through the
    // same path without a prompt.
    if (pgp_key_is_protected(key) &&
        !pgp_request_password(provider, ctx, (char *) password.data, password.size())) {
        return NULL;
    }
    // Guarantees a terminator inside the buffer even if the provider filled it to the last byte.
    password.data[password.size() - 1] = 0;

    key_pkt_ptr res((pgp_key_pkt_t *) calloc(1, sizeof(pgp_key_pkt_t)));
    if (!res.pkt) {
        VYK_LOG("allocation failed");
        return NULL;
    }
    switch (key->format) {
    case PGP_KEY_STORE_GPG:
    case PGP_KEY_STORE_KBX: {
        pgp_source_t src = {};
        if (init_mem_src(&src, packet->raw, packet->length, false)) {
            return NULL;
        }
        vyk_result_t ret = stream_parse_key(&src, res.pkt);
        // Closed before ret is examined, so the failing path releases the source too.
        src_close(&src);
        if (ret) {
            VYK_LOG("failed to parse secret key");
            return NULL;
        }
        if (decrypt_secret_key(res.pkt, (const char *) password.data)) {
            return NULL;
        }
        break;
    }
    case PGP_KEY_STORE_G10: {
        const pgp_secret_key_codec_t *codec = pgp_secret_key_codec_get(key->format);
        pgp_key_pkt_t *               g10 =
          codec ? codec->decrypt(packet->raw, packet->length, &key->pkt, (const char *) password.data) : NULL;
        if (!g10) {
            return NULL;
        }
        // The codec returns a packet of its own, so the empty one allocated above is freed before
        // res takes over the new one.
        res.reset();
        res.pkt = g10;
        break;
    }
    default:
        VYK_LOG("unexpected format: %d", (int) key->format);
        return NULL;
    }
    // A tampered stored key could make later signatures leak the secret: the numbers must fit
    // the public key before anything uses them.
    if (!res.pkt->material.secret || validate_pgp_key_material(&res.pkt->material, NULL) ||
        !key_material_equal(&res.pkt->material, &key->pkt.material)) {
        // Both checks are needed: a secret key can be consistent in itself and still belong to a
        // different public key, which only the comparison with key->pkt reveals.
        VYK_LOG("decrypted secret key does not match its public key");
        return NULL;
    }
    // Detaches the packet from res; otherwise its destructor would free what is being returned.
    pgp_key_pkt_t *out = res.pkt;
    res.pkt = NULL;
    return out;
}

// False is also the answer for a key that is not secret, so false alone does not prove that secret
// numbers are available.
bool
pgp_key_is_locked(const pgp_key_t *key)
{
    if (!pgp_key_is_secret(key)) {
        VYK_LOG("key is not a secret key");
        return false;
    }
    return pgp_key_is_encrypted(key);
}

// Decrypts into a temporary packet and then installs its material in the key. The raw packet and
// sec_protection stay as they are, so the key remains protected and can be locked again without a
// password. On failure the key stays locked.
bool
pgp_key_unlock(pgp_key_t *key, const pgp_password_provider_t *provider)
{
    if (!key || !provider) {
        return false;
    }
    if (!pgp_key_is_secret(key)) {
        VYK_LOG("key is not a secret key");
        return false;
    }
    // An unlocked key succeeds at once, without asking the provider.
    if (!pgp_key_is_locked(key)) {
        return true;
    }
    pgp_password_ctx_t ctx = {};
    ctx.op = PGP_OP_UNLOCK;
    ctx.key = key;
    key_pkt_ptr decrypted(pgp_decrypt_seckey(key, provider, &ctx));
    if (!decrypted.pkt) {
        return false;
    }
    // The cache goes before the material is replaced, so nothing cached from the old numbers is
    // used with the new ones.
    pgp_key_drop_seckey_cache(key);
    forget_secret_key_fields(&key->pkt.material);
    key->pkt.material = decrypted.pkt->material;
    key->pkt.material.secret = true;
    return true;
}

// Forgets the plain numbers held in memory; the stored packet is untouched and pgp_key_unlock can
// restore them from it. Locking a locked key succeeds.
bool
pgp_key_lock(pgp_key_t *key)
{
    if (!key || !pgp_key_is_secret(key)) {
        VYK_LOG("invalid args");
        return false;
    }
    pgp_key_drop_seckey_cache(key);
    if (!pgp_key_is_locked(key)) {
        forget_secret_key_fields(&key->pkt.material);
    }
    return true;
}

// Creates the cache on first use, even through a const key. The key owns it, and the pointer is
// dead after pgp_key_drop_seckey_cache, which locking, unlocking and unprotecting may call.
pgp_seckey_cache_t *
pgp_key_seckey_cache(const pgp_key_t *key)
{
    if (!key->sec_cache) {
        key->sec_cache = seckey_cache_new();
    }
    return key->sec_cache;
}

// Clearing the pointer lets pgp_key_seckey_cache build a new cache on the next request.
void
pgp_key_drop_seckey_cache(pgp_key_t *key)
{
    seckey_cache_free(key->sec_cache);
    key->sec_cache = NULL;
}

// Tells how the key is stored, not whether it is usable now: after pgp_key_unlock a
// password-protected key is still protected but no longer locked.
bool
pgp_key_is_protected(const pgp_key_t *key)
{
    if (!pgp_key_is_secret(key)) {
        VYK_LOG("Warning: this is not a secret key");
        return false;
    }
    return key->pkt.sec_protection.s2k.usage != PGP_S2KU_NONE;
}

// Rewrites packet from seckey, which stays unchanged because encryption happens on an internal
// copy. That copy is thrown away, so the caller's key packet does not receive the new encrypted
// part. On failure packet keeps its old bytes.
bool
write_key_to_rawpacket(pgp_key_pkt_t *        seckey,
                       pgp_rawpacket_t *      packet,
                       pgp_pkt_type_t         type,
                       pgp_key_store_format_t format,
                       const char *           password)
{
    if (!seckey || !packet) {
        return false;
    }
    secret_bytes   data;
    key_pkt_holder encrypted;
    if (!encode_seckey(seckey, type, format, password, data, &encrypted.pkt)) {
        return false;
    }
    return replace_rawpacket(packet, data, type);
}

// Re-encrypts the key under new_password and stores it in the given format. decrypted_seckey
// supplies the plain numbers and may be a separate packet or the key's own pkt; only in the second
// case does the key end up locked. A NULL protection, or zero fields in it, selects the defaults
// filled in below.
bool
pgp_key_protect(pgp_key_t *                 key,
                pgp_key_pkt_t *             decrypted_seckey,
                pgp_key_store_format_t      format,
                const pgp_key_protection_t *protection,
                const char *                new_password)
{
    if (!key || !decrypted_seckey || !new_password) {
        VYK_LOG("NULL args");
        return false;
    }
    if (!pgp_key_is_secret(key)) {
        VYK_LOG("Warning: this is not a secret key");
        return false;
    }
    if (!decrypted_seckey->material.secret) {
        VYK_LOG("Decrypted seckey must be provided");
        return false;
    }
    pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    if (!packet) {
        VYK_LOG("key has no packets");
        return false;
    }

    pgp_key_protection_t prot = {};
    if (protection) {
        prot = *protection;
    }
    if (!prot.symm_alg) {
        prot.symm_alg = PGP_SA_AES_256;
    }
    if (!prot.cipher_mode) {
        prot.cipher_mode = PGP_CIPHER_MODE_CFB;
    }
    // Must come before the iteration count, which is computed for this hash.
    if (!prot.s2k.hash_alg) {
        prot.s2k.hash_alg = PGP_HASH_SHA256;
    }
    size_t iterations = prot.s2k.iterations;
    if (!iterations) {
        iterations = pgp_s2k_compute_iters(prot.s2k.hash_alg, 150, 10);
    }
    prot.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
    prot.s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
    // OpenPGP stores the count as one coded octet, so only certain values can be expressed.
    // Rounding here keeps the count in sec_protection equal to the one that is written.
    prot.s2k.iterations = pgp_s2k_round_iterations(iterations);

    // Prepared on a copy: the key and the decrypted packet change only once the packet is written.
    key_pkt_holder work;
    if (!copy_key_pkt(&work.pkt, decrypted_seckey, false)) {
        return false;
    }
    work.pkt.sec_protection = prot;
    secret_bytes   data;
    key_pkt_holder encrypted;
    // Replacing the raw packet is the last step that can fail; the lines after it only commit.
    if (!encode_seckey(&work.pkt, pgp_key_get_type(key), format, new_password, data, &encrypted.pkt) ||
        !replace_rawpacket(packet, data, pgp_key_get_type(key))) {
        return false;
    }

    if (format == PGP_KEY_STORE_G10) {
        // the protection the file was written with (the G10 writer always uses AES-128 CBC)
        key->pkt.sec_protection = encrypted.pkt.sec_protection;
    } else {
        // The encrypted bytes move into the key along with their protection, matching what the raw
        // packet now holds.
        commit_protection(&key->pkt, &encrypted.pkt);
    }
    // A separate packet keeps its plain numbers and only learns the new protection, so the caller
    // can go on using it.
    if (decrypted_seckey != &key->pkt) {
        decrypted_seckey->sec_protection = key->pkt.sec_protection;
    } else {
        // the key's own plain numbers are now stored encrypted: the key is locked
        pgp_key_drop_seckey_cache(key);
        forget_secret_key_fields(&key->pkt.material);
    }
    key->format = format;
    return true;
}

// Asks for a new password and protects the key with its own plain numbers, so the key must be
// unlocked: pgp_key_protect refuses a locked one. On success the key is left locked.
bool
pgp_key_add_protection(pgp_key_t *                    key,
                       pgp_key_store_format_t         format,
                       const pgp_key_protection_t *   protection,
                       const pgp_password_provider_t *provider)
{
    if (!key || !provider) {
        return false;
    }
    secure_buf<MAX_PASSWORD_LENGTH> password;
    pgp_password_ctx_t              ctx = {};
    ctx.op = PGP_OP_PROTECT;
    ctx.key = key;
    if (!pgp_request_password(provider, &ctx, (char *) password.data, password.size())) {
        return false;
    }
    password.data[password.size() - 1] = 0;
    return pgp_key_protect(key, &key->pkt, format, protection, (const char *) password.data);
}

// Stores the secret part without a password, in the key's present format. The provider is
// consulted only for a locked key and may be NULL otherwise; a key that is already unprotected
// succeeds unchanged.
bool
pgp_key_unprotect(pgp_key_t *key, const pgp_password_provider_t *provider)
{
    if (!key) {
        return false;
    }
    if (!pgp_key_is_secret(key)) {
        VYK_LOG("Warning: this is not a secret key");
        return false;
    }
    if (!pgp_key_is_protected(key)) {
        return true;
    }
    pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    if (!packet) {
        return false;
    }
    key_pkt_ptr decrypted;
    if (pgp_key_is_encrypted(key)) {
        pgp_password_ctx_t ctx = {};
        ctx.op = PGP_OP_UNPROTECT;
        ctx.key = key;
        decrypted.pkt = pgp_decrypt_seckey(key, provider, &ctx);
        if (!decrypted.pkt) {
            return false;
        }
    }
    // An unlocked key already holds the plain numbers, so they are taken from it directly.
    const pgp_key_pkt_t *plain = decrypted.pkt ? decrypted.pkt : &key->pkt;

    key_pkt_holder work;
    if (!copy_key_pkt(&work.pkt, plain, false)) {
        return false;
    }
    // The whole record is cleared, not just the usage, so no old salt or cipher choice remains
    // beside PGP_S2KU_NONE.
    pgp_forget(&work.pkt.sec_protection, sizeof(work.pkt.sec_protection));
    work.pkt.sec_protection.s2k.usage = PGP_S2KU_NONE;
    secret_bytes   data;
    key_pkt_holder encrypted;
    // With usage PGP_S2KU_NONE no password is needed, hence NULL. Despite its name, encrypted then
    // holds a plain secret, which its holder wipes unless the commit below takes it over.
    if (!encode_seckey(&work.pkt, pgp_key_get_type(key), key->format, NULL, data, &encrypted.pkt) ||
        !replace_rawpacket(packet, data, pgp_key_get_type(key))) {
        return false;
    }
    if (key->format == PGP_KEY_STORE_G10) {
        key->pkt.sec_protection = work.pkt.sec_protection;
    } else {
        commit_protection(&key->pkt, &encrypted.pkt);
    }
    // Preserves the state the key came in: one that was unlocked stays unlocked.
    if (decrypted.pkt) {
        // stays locked, but needs no password to be unlocked
        pgp_key_drop_seckey_cache(key);
        forget_secret_key_fields(&key->pkt.material);
    }
    return true;
}

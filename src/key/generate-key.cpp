// Generation of finished keys: defaults, checks, the primary key's self-certification, the
// subkey's binding, and the public and secret key objects built from them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "key/generate-key.h"
#include "base/logging.h"
#include "base/names.h"
#include "base/utils.h"
#include "crypto/dsa.h"
#include "crypto/ecdsa.h"
#include "crypto/ec-curves.h"
#include "crypto/hash.h"
#include "key/secret-key-codec.h"
#include "key/key-transfer.h"

namespace {

// Host part of the default user ID: the library never reveals the machine's name.
const char DEFAULT_HOST[] = "localhost";

// Preference lists run from the most to the least preferred, so the order matters. Entries are
// single bytes, which is why sizeof serves as the element count below.
const uint8_t DEFAULT_SYMM_ALGS[] = {PGP_SA_AES_256, PGP_SA_AES_192, PGP_SA_AES_128, PGP_SA_TRIPLEDES};
const uint8_t DEFAULT_HASH_ALGS[] = {
  PGP_HASH_SHA256, PGP_HASH_SHA384, PGP_HASH_SHA512, PGP_HASH_SHA224, PGP_HASH_SHA1};
const uint8_t DEFAULT_Z_ALGS[] = {PGP_C_ZLIB, PGP_C_BZIP2, PGP_C_ZIP, PGP_C_NONE};

// A transferable key freed at the end of the scope (secret numbers wiped).
struct tkey_holder {
    // The zeroed start lets the destructor run on a holder that was never filled, as happens when
    // generation stops early.
    pgp_transferable_key_t key = {};
    tkey_holder() = default;
    ~tkey_holder() { transferable_key_destroy(&key); }
    tkey_holder(const tkey_holder &) = delete;
    tkey_holder &operator=(const tkey_holder &) = delete;
};

// The same scope rule for a subkey: its packet and binding signature are released on every way out
// of pgp_generate_subkey.
struct tsubkey_holder {
    pgp_transferable_subkey_t key = {};
    tsubkey_holder() = default;
    ~tsubkey_holder() { transferable_subkey_destroy(&key); }
    tsubkey_holder(const tsubkey_holder &) = delete;
    tsubkey_holder &operator=(const tsubkey_holder &) = delete;
};

// A decrypted heap key packet, wiped and freed at the end of the scope.
struct heap_pkt_holder {
    pgp_key_pkt_t *pkt = NULL;
    heap_pkt_holder() = default;
    ~heap_pkt_holder()
    {
        // The pointer stays null when the primary key was not encrypted or could not be decrypted.
        // Otherwise the packet's contents are released before the heap block that holds them.
        if (pkt) {
            free_key_pkt(pkt);
            free(pkt);
        }
    }
    heap_pkt_holder(const heap_pkt_holder &) = delete;
    heap_pkt_holder &operator=(const heap_pkt_holder &) = delete;
};

// These texts end up in the default user ID, so changing one changes the identity of keys made
// without an explicit user ID.
const char *
alg_display_name(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
        return "RSA (Encrypt or Sign)";
    case PGP_PKA_DSA:
        return "DSA";
    case PGP_PKA_ELGAMAL:
        return "Elgamal (Encrypt-Only)";
    case PGP_PKA_ECDH:
        return "ECDH";
    case PGP_PKA_ECDSA:
        return "ECDSA";
    case PGP_PKA_EDDSA:
        return "EdDSA";
    case PGP_PKA_SM2:
        return "SM2";
    default:
        return "Unknown";
    }
}

size_t
crypto_bits(const vyk_keygen_crypto_params_t *crypto)
{
    // The size lives in a different member for each algorithm, so key_alg must be settled before
    // this is called. DSA reports the length of p, not q, and elliptic keys report the size of
    // their curve, or 0 for a curve without a description.
    switch (crypto->key_alg) {
    case PGP_PKA_RSA:
        return crypto->rsa.modulus_bit_len;
    case PGP_PKA_DSA:
        return crypto->dsa.p_bitlen;
    case PGP_PKA_ELGAMAL:
        return crypto->elgamal.key_bitlen;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2: {
        const ec_curve_desc_t *curve = get_curve_desc(crypto->ecc.curve);
        return curve ? curve->bitlen : 0;
    }
    default:
        return 0;
    }
}

// Settles the hash used for signatures: an unset one becomes SHA-256, then DSA and ECDSA may raise
// it to the minimum their q size or curve asks for. Other algorithms keep what they have.
void
adjust_hash_alg(vyk_keygen_crypto_params_t *crypto)
{
    if (!crypto->hash_alg) {
        crypto->hash_alg = PGP_HASH_SHA256;
    }
    pgp_hash_alg_t min_hash = PGP_HASH_UNKNOWN;
    if (crypto->key_alg == PGP_PKA_DSA) {
        min_hash = dsa_get_min_hash(crypto->dsa.q_bitlen);
    } else if (crypto->key_alg == PGP_PKA_ECDSA) {
        min_hash = ecdsa_get_min_hash(crypto->ecc.curve);
    } else {
        return;
    }
    // Strength is compared by digest length, and the hash is only ever raised. If the minimum is
    // SHA-384 (48 bytes), a chosen SHA-256 (32 bytes) is replaced, while SHA-512 (64 bytes) stays.
    if (min_hash && (pgp_digest_length(crypto->hash_alg) < pgp_digest_length(min_hash))) {
        crypto->hash_alg = min_hash;
    }
}

bool
set_default_user_prefs(pgp_user_prefs_t *prefs)
{
    // Each list is filled only when it is empty, so a caller may set one and get defaults for the
    // other two. A failure can leave some lists filled; pgp_generate_primary_key frees them on its
    // way out.
    if (!prefs->symm_alg_count &&
        !pgp_user_prefs_set_symm_algs(prefs, DEFAULT_SYMM_ALGS, sizeof(DEFAULT_SYMM_ALGS))) {
        return false;
    }
    if (!prefs->hash_alg_count &&
        !pgp_user_prefs_set_hash_algs(prefs, DEFAULT_HASH_ALGS, sizeof(DEFAULT_HASH_ALGS))) {
        return false;
    }
    if (!prefs->z_alg_count && !pgp_user_prefs_set_z_algs(prefs, DEFAULT_Z_ALGS, sizeof(DEFAULT_Z_ALGS))) {
        return false;
    }
    return true;
}

void
keygen_primary_default_userid(vyk_keygen_primary_desc_t *desc)
{
    // LOGNAME wins over USER, and with neither set the part before the @ is empty.
    const char *login = getenv("LOGNAME");
    if (!login) {
        login = getenv("USER");
    }
    if (!login) {
        login = "";
    }
    // Algorithm and size are read from the description, so the crypto defaults must be merged
    // first. An RSA key of 2048 bits made by login "user" gives "RSA (Encrypt or Sign) 2048-bit
    // key <user@localhost>". snprintf cuts a longer text to the field and still terminates it.
    snprintf((char *) desc->cert.userid,
             sizeof(desc->cert.userid),
             "%s %zu-bit key <%s@%s>",
             alg_display_name(desc->crypto.key_alg),
             crypto_bits(&desc->crypto),
             login,
             DEFAULT_HOST);
}

void
print_crypto_desc(const char *title, const vyk_keygen_crypto_params_t *crypto)
{
    printf("%s", title);
    printf("key_alg: %s (%d)\n", pubkey_alg_to_str(crypto->key_alg), (int) crypto->key_alg);
    if (crypto->key_alg == PGP_PKA_RSA) {
        printf("bits: %u\n", (unsigned) crypto->rsa.modulus_bit_len);
    } else {
        printf("curve: %d\n", (int) crypto->ecc.curve);
    }
    // pgp_generate_keypair prints before defaults are merged, so the hash may still be unset here;
    // a missing name must not reach %s as null.
    const char *hash = hash_alg_to_str(crypto->hash_alg);
    printf("hash_alg: %s (%d)\n", hash ? hash : "Unknown", (int) crypto->hash_alg);
}

// The secret key object for a secret transferable key (primary when tkey, else the subkey).
bool
make_secret_object(pgp_key_t *                      dst,
                   const pgp_transferable_key_t *   tkey,
                   const pgp_transferable_subkey_t *tsub,
                   pgp_key_t *                      primary_sec,
                   pgp_key_t *                      pub,
                   pgp_key_store_format_t           secformat)
{
    // The two packet formats build the object straight from the transferable key. G10 instead goes
    // through its codec, which also takes the public object, so pub must be complete before this
    // call.
    switch (secformat) {
    case PGP_KEY_STORE_GPG:
    case PGP_KEY_STORE_KBX:
        // the generator's numbers need no second check
        return tkey ? pgp_key_from_transferable_key(dst, tkey, true) :
                      pgp_key_from_transferable_subkey(dst, tsub, primary_sec, true);
    case PGP_KEY_STORE_G10: {
        // read back through the format's codec, as the file would be
        const pgp_secret_key_codec_t *codec = pgp_secret_key_codec_get(secformat);
        if (!codec ||
            !codec->load_generated(dst, tkey ? &tkey->key : &tsub->subkey, tkey ? NULL : primary_sec, pub)) {
            VYK_LOG("failed to load generated key");
            return false;
        }
        // On this path the link from the primary to its new subkey is made here, by grip. If it
        // cannot be made, the loaded subkey is released, so no unlinked secret object is left in
        // dst.
        if (!tkey && primary_sec && !pgp_key_link_subkey_grip(primary_sec, dst)) {
            pgp_key_free_data(dst);
            return false;
        }
        return true;
    }
    default:
        VYK_LOG("invalid format");
        return false;
    }
}

bool
key_is_empty(const pgp_key_t *key)
{
    // Field by field: a key made with `= {}` need not have zero padding bytes (clang leaves
    // them as they were), so comparing the whole object with a zero one refuses good keys.
    return !key->uids && !key->packets && !key->subsigs && !key->revokes && !key->subkey_grips &&
           !key->primary_grip && !key->pkt.tag && !key->pkt.hashed_data && !key->pkt.sec_data &&
           !key->revocation.reason && !key->pub_cache;
}

// What the self-signature states, known to hold since the library just made it.
void
mark_generated(pgp_key_t *key, uint8_t flags, uint32_t expiration, bool primary_uid)
{
    key->key_flags = flags;
    key->expiration = expiration;
    if (primary_uid) {
        // A generated primary key has exactly one user ID, at index 0. Since 0 is also the value
        // of a zeroed field, the separate bit records that the choice was made.
        key->uid0 = 0;
        key->uid0_set = 1;
    }
    key->valid = true;
    key->validated = true;
}

} // namespace

uint8_t
pgp_pk_alg_subkey_capabilities(pgp_pubkey_alg_t alg)
{
    // Clears just the certify bit: an algorithm that may certify and sign is left with sign.
    return pgp_pk_alg_capabilities(alg) & ~PGP_KF_CERTIFY;
}

uint8_t
pgp_default_key_flags(pgp_pubkey_alg_t alg, bool subkey)
{
    // Algorithms that can both sign and encrypt split the work: the primary certifies and signs,
    // the subkey encrypts. Signature-only algorithms give a signing subkey, and encryption-only
    // ones give encryption in either role. An algorithm not listed gets no flags, which
    // validate_keygen_subkey then refuses.
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_SM2:
        return subkey ? PGP_KF_ENCRYPT : (PGP_KF_CERTIFY | PGP_KF_SIGN);
    case PGP_PKA_DSA:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
        return subkey ? PGP_KF_SIGN : (PGP_KF_CERTIFY | PGP_KF_SIGN);
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ECDH:
        return PGP_KF_ENCRYPT;
    default:
        return PGP_KF_NONE;
    }
}

bool
pgp_keygen_bits_allowed(pgp_pubkey_alg_t alg, size_t bits)
{
    // Both limits are inclusive. Algorithms sized by a curve fall to the default and give false,
    // so this question only makes sense for RSA, DSA and Elgamal.
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        return (bits >= PGP_KEYGEN_MIN_RSA_BITS) && (bits <= PGP_KEYGEN_MAX_RSA_BITS);
    case PGP_PKA_DSA:
        return (bits >= PGP_KEYGEN_MIN_DSA_BITS) && (bits <= PGP_KEYGEN_MAX_DSA_BITS);
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        return (bits >= PGP_KEYGEN_MIN_ELGAMAL_BITS) && (bits <= PGP_KEYGEN_MAX_ELGAMAL_BITS);
    default:
        return false;
    }
}

void
keygen_merge_crypto_defaults(vyk_keygen_crypto_params_t *crypto)
{
    // The algorithm is settled first because it selects which parameters are looked at. Values
    // already set are kept; an all-zero description becomes RSA with 2048 bits and, through
    // adjust_hash_alg, SHA-256.
    if (!crypto->key_alg) {
        crypto->key_alg = PGP_PKA_RSA;
    }
    switch (crypto->key_alg) {
    case PGP_PKA_RSA:
        if (!crypto->rsa.modulus_bit_len) {
            crypto->rsa.modulus_bit_len = 2048;
        }
        break;
    case PGP_PKA_DSA:
        if (!crypto->dsa.p_bitlen) {
            crypto->dsa.p_bitlen = 2048;
        }
        // q is derived from p, so p must have its final value by now. The hash minimum chosen at
        // the end depends on q in turn.
        if (!crypto->dsa.q_bitlen) {
            crypto->dsa.q_bitlen = dsa_choose_qsize_by_psize(crypto->dsa.p_bitlen);
        }
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
        // No curve is filled in for ECDH and ECDSA; the caller has to choose one.
        if (!crypto->hash_alg) {
            crypto->hash_alg = PGP_HASH_SHA256;
        }
        break;
    case PGP_PKA_EDDSA:
        if (!crypto->ecc.curve) {
            crypto->ecc.curve = PGP_CURVE_ED25519;
        }
        break;
    case PGP_PKA_SM2:
        // SM3 must be set before adjust_hash_alg runs, since that would turn an unset hash into
        // SHA-256.
        if (!crypto->hash_alg) {
            crypto->hash_alg = PGP_HASH_SM3;
        }
        if (!crypto->ecc.curve) {
            crypto->ecc.curve = PGP_CURVE_SM2_P_256;
        }
        break;
    default:
        break;
    }
    adjust_hash_alg(crypto);
}

bool
keygen_primary_merge_defaults(vyk_keygen_primary_desc_t *desc)
{
    // Crypto defaults come first because the key flags and the user ID below are both derived from
    // the final algorithm and size.
    keygen_merge_crypto_defaults(&desc->crypto);
    if (!set_default_user_prefs(&desc->cert.prefs)) {
        VYK_LOG("failed to set default user prefs");
        return false;
    }
    // Unset flags grant everything the algorithm can do. pgp_generate_keypair sets narrower flags
    // beforehand when neither key has any, so this applies to a primary generated alone or beside
    // a subkey with explicit flags.
    if (!desc->cert.key_flags) {
        desc->cert.key_flags = pgp_pk_alg_capabilities(desc->crypto.key_alg);
    }
    if (!desc->cert.userid[0]) {
        keygen_primary_default_userid(desc);
    }
    return true;
}

void
keygen_subkey_merge_defaults(vyk_keygen_subkey_desc_t *desc)
{
    // The default flags depend on the algorithm chosen here: a zeroed description becomes RSA and
    // so gets PGP_KF_ENCRYPT.
    keygen_merge_crypto_defaults(&desc->crypto);
    if (!desc->binding.key_flags) {
        // never certify: a subkey's certifications mean nothing to anyone
        desc->binding.key_flags = pgp_default_key_flags(desc->crypto.key_alg, true);
    }
}

bool
validate_keygen_primary(const vyk_keygen_primary_desc_t *desc)
{
    uint8_t caps = pgp_pk_alg_capabilities(desc->crypto.key_alg);
    // The test is on the algorithm, not the requested flags: a primary key has to certify its own
    // user ID, so encryption-only algorithms are turned away before any key is generated.
    if (!(caps & PGP_KF_CERTIFY)) {
        VYK_LOG("primary key alg (%d) must be able to sign", (int) desc->crypto.key_alg);
        return false;
    }
    if (!desc->cert.key_flags) {
        VYK_LOG("key flags are required");
        return false;
    }
    // What remains after masking are flags the algorithm cannot honour. Asking for encryption with
    // a signature-only algorithm leaves the encrypt bit set and is refused.
    if (desc->cert.key_flags & ~caps) {
        VYK_LOG("usage not permitted for pk algorithm");
        return false;
    }
    if (!desc->cert.userid[0]) {
        VYK_LOG("userid is required for primary key");
        return false;
    }
    return true;
}

bool
validate_keygen_subkey(const vyk_keygen_subkey_desc_t *desc)
{
    if (!desc->binding.key_flags) {
        VYK_LOG("key flags are required");
        return false;
    }
    if (desc->binding.key_flags & ~pgp_pk_alg_capabilities(desc->crypto.key_alg)) {
        VYK_LOG("usage not permitted for pk algorithm");
        return false;
    }
    // The previous test does not catch this: algorithms fit for primary keys have certify among
    // their capabilities, so the flag has to be refused separately for subkeys.
    if (desc->binding.key_flags & PGP_KF_CERTIFY) {
        VYK_LOG("a subkey cannot certify");
        return false;
    }
    return true;
}

// Takes over the preferences in desc: they are freed on success and on every failure once desc is
// not null, so the caller must not count on them afterwards. The other fields stay, including any
// defaults merged in.
bool
pgp_generate_primary_key(vyk_keygen_primary_desc_t *desc,
                         bool                       merge_defaults,
                         pgp_key_t *                primary_sec,
                         pgp_key_t *                primary_pub,
                         pgp_key_store_format_t     secformat)
{
    if (!desc || !primary_sec || !primary_pub) {
        VYK_LOG("NULL args");
        if (desc) {
            pgp_free_user_prefs(&desc->cert.prefs);
        }
        return false;
    }
    // Everything with an initializer is declared before the first goto, because C++ does not allow
    // a jump past an initialization into its scope.
    bool        ok = false;
    tkey_holder tkey;
    tkey_holder tpub;
    // A filled object is refused by returning directly. Going through done would free the contents
    // of a key that belongs to the caller.
    if (!key_is_empty(primary_sec) || !key_is_empty(primary_pub)) {
        VYK_LOG("invalid parameters (should be zeroed)");
        pgp_free_user_prefs(&desc->cert.prefs);
        return false;
    }
    if (merge_defaults && !keygen_primary_merge_defaults(desc)) {
        goto done;
    }
    if (!validate_keygen_primary(desc)) {
        goto done;
    }
    if (!pgp_generate_seckey(&desc->crypto, &tkey.key.key, true)) {
        goto done;
    }
    {
        // The user ID field may be filled to its last byte without a terminator. The extra zeroed
        // byte makes the copy a proper string in that case too. The enclosing braces keep text and
        // uid out of the scope that the jumps to done enter.
        char text[sizeof(desc->cert.userid) + 1] = {};
        memcpy(text, desc->cert.userid, sizeof(desc->cert.userid));
        pgp_transferable_userid_t *uid = transferable_key_add_userid(&tkey.key, text);
        if (!uid) {
            VYK_LOG("failed to add userid");
            goto done;
        }
        // The same key packet is passed as the signer and as the key being certified, which makes
        // this a self-signature.
        if (!transferable_userid_certify(&tkey.key.key, uid, &tkey.key.key, desc->crypto.hash_alg, &desc->cert)) {
            VYK_LOG("failed to certify key");
            goto done;
        }
    }
    // The public part is copied only after certification, so that the public and the secret object
    // carry the same user ID and signature.
    if (!transferable_key_copy(&tpub.key, &tkey.key, true)) {
        VYK_LOG("failed to copy public key part");
        goto done;
    }
    if (!pgp_key_from_transferable_key(primary_pub, &tpub.key)) {
        goto done;
    }
    // This comes after the public object is built because the G10 codec is handed primary_pub.
    if (!make_secret_object(primary_sec, &tkey.key, NULL, NULL, primary_pub, secformat)) {
        goto done;
    }
    // Both objects get the same flags, expiration and validity, so either half answers such
    // questions alike.
    mark_generated(primary_pub, desc->cert.key_flags, desc->cert.key_expiration, desc->cert.primary);
    mark_generated(primary_sec, desc->cert.key_flags, desc->cert.key_expiration, desc->cert.primary);
    ok = true;
// Success and failure both pass here. On failure the output objects may be empty or partly built,
// and both are released; the holders destroy the transferable copies when the function returns.
done:
    pgp_free_user_prefs(&desc->cert.prefs);
    if (!ok) {
        pgp_key_free_data(primary_pub);
        pgp_key_free_data(primary_sec);
    }
    return ok;
}

bool
pgp_generate_subkey(vyk_keygen_subkey_desc_t *     desc,
                    bool                           merge_defaults,
                    pgp_key_t *                    primary_sec,
                    pgp_key_t *                    primary_pub,
                    pgp_key_t *                    subkey_sec,
                    pgp_key_t *                    subkey_pub,
                    const pgp_password_provider_t *password_provider,
                    pgp_key_store_format_t         secformat)
{
    if (!desc || !primary_sec || !primary_pub || !subkey_sec || !subkey_pub) {
        VYK_LOG("NULL args");
        return false;
    }
    // The primary must be given as a secret and a public object, and neither may itself be a
    // subkey, since it signs the binding and becomes the parent of the new objects.
    if (!pgp_key_is_primary_key(primary_sec) || !pgp_key_is_secret(primary_sec) ||
        !pgp_key_is_primary_key(primary_pub) || !pgp_key_is_public(primary_pub)) {
        VYK_LOG("invalid parameters");
        return false;
    }
    if (!key_is_empty(subkey_sec) || !key_is_empty(subkey_pub)) {
        VYK_LOG("invalid parameters (should be zeroed)");
        return false;
    }
    if (merge_defaults) {
        keygen_subkey_merge_defaults(desc);
    }
    if (!validate_keygen_subkey(desc)) {
        return false;
    }

    // Declared at function scope so that the decrypted packet outlives the binding step and is
    // wiped on every return after this point. primary_pkt refers either to this packet or to the
    // one inside primary_sec, and owns neither.
    heap_pkt_holder      decrypted;
    const pgp_key_pkt_t *primary_pkt = &primary_sec->pkt;
    if (pgp_key_is_encrypted(primary_sec)) {
        pgp_password_ctx_t ctx = {};
        ctx.op = PGP_OP_ADD_SUBKEY;
        ctx.key = primary_sec;
        // An encrypted primary without a password provider fails here, before any subkey is
        // generated. The operation code and key in ctx tell the provider what the password is for.
        decrypted.pkt = password_provider ? pgp_decrypt_seckey(primary_sec, password_provider, &ctx) : NULL;
        if (!decrypted.pkt) {
            return false;
        }
        primary_pkt = decrypted.pkt;
    }

    bool           ok = false;
    tsubkey_holder tsub;
    tsubkey_holder tpub;
    if (!pgp_generate_seckey(&desc->crypto, &tsub.key.subkey, false)) {
        goto done;
    }
    // The primary's secret packet signs the binding. It has to exist before the public copy is
    // taken, or the public subkey would lack it.
    if (!transferable_subkey_bind(primary_pkt, &tsub.key, desc->crypto.hash_alg, &desc->binding)) {
        VYK_LOG("failed to add subkey binding signature");
        goto done;
    }
    if (!transferable_subkey_copy(&tpub.key, &tsub.key, true)) {
        VYK_LOG("failed to copy public subkey part");
        goto done;
    }
    // Each half is attached to the matching half of the primary: the public subkey to primary_pub
    // here, the secret one to primary_sec below.
    if (!pgp_key_from_transferable_subkey(subkey_pub, &tpub.key, primary_pub)) {
        goto done;
    }
    if (!make_secret_object(subkey_sec, NULL, &tsub.key, primary_sec, subkey_pub, secformat)) {
        goto done;
    }
    mark_generated(subkey_pub, desc->binding.key_flags, desc->binding.key_expiration, false);
    mark_generated(subkey_sec, desc->binding.key_flags, desc->binding.key_expiration, false);
    ok = true;
done:
    // Only the subkey objects are released; the primary belongs to the caller and its contents are
    // not freed here.
    if (!ok) {
        pgp_key_free_data(subkey_pub);
        pgp_key_free_data(subkey_sec);
    }
    return ok;
}

bool
pgp_generate_keypair(rng_t *                    rng,
                     vyk_keygen_primary_desc_t *primary_desc,
                     vyk_keygen_subkey_desc_t * subkey_desc,
                     bool                       merge_defaults,
                     pgp_key_t *                primary_sec,
                     pgp_key_t *                primary_pub,
                     pgp_key_t *                subkey_sec,
                     pgp_key_t *                subkey_pub,
                     pgp_key_store_format_t     secformat)
{
    if (!rng || !primary_desc || !subkey_desc || !primary_sec || !primary_pub || !subkey_sec ||
        !subkey_pub) {
        VYK_LOG("NULL args");
        return false;
    }
    // Splits the roles when neither key has flags: the primary certifies and signs, the subkey
    // encrypts. Without this the primary would receive every capability of its algorithm. If
    // either has flags, each description gets its own defaults instead.
    if (merge_defaults && !primary_desc->cert.key_flags && !subkey_desc->binding.key_flags) {
        primary_desc->cert.key_flags = PGP_KF_CERTIFY | PGP_KF_SIGN;
        subkey_desc->binding.key_flags = PGP_KF_ENCRYPT;
    }
    // Printed before defaults are merged, so the output shows what the caller asked for, and unset
    // values appear as 0.
    if (vyk_get_debug(__FILE__)) {
        print_crypto_desc("Keygen (primary)\n", &primary_desc->crypto);
        print_crypto_desc("Keygen (subkey)\n", &subkey_desc->crypto);
    }
    // Both descriptions borrow the caller's generator and keep pointing to it after the call. The
    // two functions below do not set it themselves, so anyone calling them directly has to.
    primary_desc->crypto.rng = rng;
    subkey_desc->crypto.rng = rng;
    if (!pgp_generate_primary_key(primary_desc, merge_defaults, primary_sec, primary_pub, secformat)) {
        VYK_LOG("failed to generate primary key");
        return false;
    }
    // No password provider is needed as long as the new primary is unencrypted, since
    // pgp_generate_subkey consults one only for an encrypted primary.
    if (!pgp_generate_subkey(subkey_desc, merge_defaults, primary_sec, primary_pub, subkey_sec, subkey_pub, NULL, secformat)) {
        VYK_LOG("failed to generate subkey");
        // The subkey objects were already released by the failed call. Releasing the primary too
        // means the caller gets either all four objects or none.
        pgp_key_free_data(primary_sec);
        pgp_key_free_data(primary_pub);
        return false;
    }
    return true;
}

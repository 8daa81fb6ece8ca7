// Recovering the session key of an encrypted message: the caller's given key, the public-key
// session-key packets with the secret keys the key provider offers, the symmetric-key packets
// with the password the password provider gives.
#include "message/decrypt-sesskey.h"

#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <vector>
#include "message/decrypt-memo.h"
#include "packet/sesskey-packet.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "key/key-provider.h"
#include "key/pass-provider.h"
#include "key/pgp-key.h"
#include "base/logging.h"
#include "base/utils.h"

// Longest plaintext of a decrypted public-key session key.
#define PK_SESSKEY_MAX 2048

// RSA packets of algorithm 1 and 2 are one kind, so are ElGamal 16 and 20.
static bool
pk_alg_matches(pgp_pubkey_alg_t pkt, pgp_pubkey_alg_t key)
{
    auto rsa = [](pgp_pubkey_alg_t a) { return a == PGP_PKA_RSA || a == PGP_PKA_RSA_ENCRYPT_ONLY; };
    auto elg = [](pgp_pubkey_alg_t a) {
        return a == PGP_PKA_ELGAMAL || a == PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN;
    };
    if (rsa(pkt) || rsa(key)) {
        return rsa(pkt) && rsa(key);
    }
    if (elg(pkt) || elg(key)) {
        return elg(pkt) && elg(key);
    }
    return pkt == key;
}

// Decrypts the session key of a public-key packet and starts the data cipher with it. Every
// failure after the key was accepted for the packet gives VYK_ERROR_DECRYPT_FAILED, whatever
// step failed, so that the result tells nothing about the decrypted bytes.
static vyk_result_t
try_secret_key(const pgp_sesskey_search_t *param, const pgp_pk_sesskey_t *pkey, pgp_key_t *key)
{
    if (!pk_alg_matches(pkey->alg, pgp_key_get_alg(key))) {
        VYK_LOG("session key packet algorithm %d does not match the key's %d",
                (int) pkey->alg,
                (int) pgp_key_get_alg(key));
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    if (!pgp_key_can_encrypt(key)) {
        VYK_LOG("the key is not meant for encryption");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }

    const pgp_key_material_t *material = pgp_key_get_material(key);
    if (pgp_key_is_encrypted(key)) {
        // unlocked and checked once per message, however many packets name the key
        const pgp_key_pkt_t *decrypted =
          decrypt_memo_unlock(param->ctx->decrypt_memo, key, param->ctx->handler.password_provider);
        if (!decrypted) {
            return VYK_ERROR_BAD_PASSWORD;
        }
        material = &decrypted->material;
    }

    // What the decryption, the padding and checksum checks and the cipher start would say
    // depends on the decrypted bytes: it is held back, and a failure gets one line whatever
    // step failed, so that the log tells no more than the result.
    vyk_log_lines_t  held;
    vyk_log_lines_t *outer = vyk_log_capture_swap(&held);
    rng_t *rng = param->ctx->handler.ctx ? vyk_ctx_rng_handle(param->ctx->handler.ctx) : NULL;
    secure_buf<PK_SESSKEY_MAX> out;
    size_t                     outlen = out.size();
    vyk_result_t               err = VYK_ERROR_GENERIC;
    switch (pkey->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
        err = rsa_decrypt_pkcs1(rng, out.data, &outlen, &pkey->material.rsa, &material->rsa);
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        if (mpi_bytes(&material->eg.p) <= out.size()) {
            err = elgamal_decrypt_pkcs1(rng, out.data, &outlen, &pkey->material.eg, &material->eg);
        }
        break;
    case PGP_PKA_ECDH:
        err = ecdh_decrypt_pkcs5(
          out.data, &outlen, &pkey->material.ecdh, &material->ec, pgp_key_get_fp(key));
        break;
    case PGP_PKA_SM2:
        err = sm2_decrypt(out.data, &outlen, &pkey->material.sm2, &material->ec);
        break;
    default:
        VYK_LOG("unsupported public key algorithm %d", (int) pkey->alg);
        break;
    }
    bool ok = !err && (outlen >= 3);
    pgp_symm_alg_t salg = ok ? (pgp_symm_alg_t) out.data[0] : PGP_SA_UNKNOWN;
    size_t         keylen = ok ? pgp_key_size(salg) : 0;
    ok = ok && keylen && (outlen == keylen + 3);
    if (ok) {
        unsigned sum = 0;
        for (size_t i = 1; i <= keylen; i++) {
            sum += out.data[i];
        }
        ok = ((sum & 0xFFFF) == read_uint16(out.data + 1 + keylen)) &&
             !param->start(param->start_param, salg, out.data + 1);
    }
    vyk_log_capture_swap(outer);
    if (!ok) {
        VYK_LOG("failed to decrypt the session key");
        return VYK_ERROR_DECRYPT_FAILED;
    }
    if (outer) {
        outer->insert(outer->end(), held.begin(), held.end());
    } else {
        vyk_log_replay(held);
    }
    return VYK_SUCCESS;
}

typedef enum { SK_NO_KEY, SK_WRONG, SK_OK } sk_outcome_t;

static sk_outcome_t
try_password(const pgp_sesskey_search_t *param, const pgp_sk_sesskey_t *skey, const char *password)
{
    size_t keysize = pgp_key_size(skey->alg);
    if (!keysize || !pgp_is_sa_supported(skey->alg)) {
        return SK_NO_KEY;
    }
    secure_buf<PGP_MAX_KEY_SIZE> derived;
    if (!decrypt_memo_derive(param->ctx->decrypt_memo, &skey->s2k, password, derived.data, keysize)) {
        return SK_NO_KEY;
    }
    secure_buf<PGP_SK_SESSKEY_ENCKEY_SIZE> sesskey;
    pgp_symm_alg_t                         alg = skey->alg;

    if (skey->version == PGP_SKSK_V5) {
        size_t taglen = pgp_cipher_aead_tag_len(skey->aalg);
        if (!taglen || (skey->enckeylen < taglen) || (skey->enckeylen - taglen != keysize) ||
            (skey->ivlen != pgp_cipher_aead_nonce_len(skey->aalg))) {
            return SK_NO_KEY;
        }
        pgp_crypt_t crypt;
        memset(&crypt, 0, sizeof(crypt));
        if (pgp_cipher_aead_init(&crypt, skey->alg, skey->aalg, derived.data, true)) {
            return SK_NO_KEY;
        }
        uint8_t ad[4] = {0xC3, PGP_SKSK_V5, skey->alg, skey->aalg};
        uint8_t nonce[PGP_AEAD_MAX_NONCE_LEN];
        size_t  nlen = pgp_cipher_aead_nonce(skey->aalg, skey->iv, nonce, 0);
        bool    ok = !pgp_cipher_aead_set_ad(&crypt, ad, sizeof(ad)) &&
                  !pgp_cipher_aead_start(&crypt, nonce, nlen) &&
                  !pgp_cipher_aead_finish(&crypt, sesskey.data, skey->enckey, skey->enckeylen);
        pgp_cipher_aead_destroy(&crypt);
        if (!ok) {
            return SK_WRONG;
        }
    } else if (skey->enckeylen) {
        pgp_crypt_t crypt;
        if (pgp_cipher_cfb_start(&crypt, skey->alg, derived.data, NULL)) {
            return SK_NO_KEY;
        }
        pgp_cipher_cfb_decrypt(&crypt, sesskey.data, skey->enckey, skey->enckeylen);
        pgp_cipher_cfb_finish(&crypt);
        alg = (pgp_symm_alg_t) sesskey.data[0];
        keysize = pgp_key_size(alg);
        // a wrong password shows here as a garbled cipher byte or length
        if (!keysize || (keysize + 1 != skey->enckeylen)) {
            return SK_WRONG;
        }
        memmove(sesskey.data, sesskey.data + 1, keysize);
    } else {
        memcpy(sesskey.data, derived.data, keysize);
    }
    return param->start(param->start_param, alg, sesskey.data) ? SK_WRONG : SK_OK;
}

static bool
keyid_is_wildcard(const uint8_t *keyid)
{
    static const uint8_t zero[PGP_KEY_ID_SIZE] = {0};
    return !memcmp(keyid, zero, PGP_KEY_ID_SIZE);
}

// Collects every candidate a request is offered and accepts none: the keys are tried once the
// search is over, so that unlocking one (which asks for a password) never runs inside a provider.
static bool
collect_candidate(pgp_key_t *key, void *param)
{
    std::vector<pgp_key_t *> *keys = (std::vector<pgp_key_t *> *) param;
    if (std::find(keys->begin(), keys->end(), key) == keys->end()) {
        keys->push_back(key);
    }
    return false;
}

// The secret keys to try on a public-key session-key packet: every key with its key ID (several
// keys may share one), or for the wildcard key ID 0 of a hidden recipient every secret key that
// may decrypt a packet of its algorithm.
static std::vector<pgp_key_t *>
pkesk_candidates(const pgp_key_provider_t *provider, const pgp_pk_sesskey_t *pkey)
{
    std::vector<pgp_key_t *> keys;
    bool                     wildcard = keyid_is_wildcard(pkey->key_id);
    pgp_key_request_ctx_t    req = {};
    req.op = PGP_OP_DECRYPT_SYM;
    req.secret = true;
    if (wildcard) {
        req.search.type = PGP_KEY_SEARCH_ANY;
    } else {
        req.search.type = PGP_KEY_SEARCH_KEYID;
        memcpy(req.search.by.keyid, pkey->key_id, PGP_KEY_ID_SIZE);
    }
    req.accept = collect_candidate;
    req.accept_param = &keys;
    // a provider that knows no accept test answers with one key
    pgp_key_t *key = pgp_request_key(provider, &req);
    if (key) {
        collect_candidate(key, &keys);
    }
    if (wildcard) {
        keys.erase(std::remove_if(keys.begin(),
                                  keys.end(),
                                  [pkey](pgp_key_t *k) {
                                      return !pgp_key_is_secret(k) || !pgp_key_can_encrypt(k) ||
                                             !pk_alg_matches(pkey->alg, pgp_key_get_alg(k));
                                  }),
                   keys.end());
    }
    return keys;
}

vyk_result_t
encrypted_obtain_key(const pgp_sesskey_search_t *param)
{
    pgp_parse_handler_t *handler = &param->ctx->handler;
    vyk_result_t         errcode = VYK_ERROR_NO_SUITABLE_KEY;

    // a session key handed in by the caller needs no key or password
    const vyk_ctx_t *octx = handler->ctx;
    if (octx && octx->given_key.set) {
        if (!param->start(param->start_param, octx->given_key.alg, octx->given_key.key)) {
            return VYK_SUCCESS;
        }
        VYK_LOG("the given session key does not open the data");
        if (!param->pubencs && !param->symencs) {
            return VYK_ERROR_DECRYPT_FAILED;
        }
    }

    if (param->pubencs && !handler->key_provider) {
        VYK_LOG("no key provider");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (!param->ctx->decrypt_memo && !(param->ctx->decrypt_memo = decrypt_memo_new())) {
        VYK_LOG("allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    for (list_item *it = list_front(param->pubencs); it; it = list_next(it)) {
        const pgp_pk_sesskey_t *pkey = (const pgp_pk_sesskey_t *) it;
        for (pgp_key_t *key : pkesk_candidates(handler->key_provider, pkey)) {
            vyk_result_t ret = try_secret_key(param, pkey, key);
            if (!ret) {
                return VYK_SUCCESS;
            }
            errcode = ret;
        }
    }

    if (param->symencs) {
        if (!handler->password_provider) {
            VYK_LOG("no password provider");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        secure_buf<MAX_PASSWORD_LENGTH> password;
        pgp_password_ctx_t              pctx = {(uint8_t) PGP_OP_DECRYPT_SYM, NULL};
        if (!pgp_request_password(
              handler->password_provider, &pctx, (char *) password.data, password.size())) {
            VYK_LOG("no password");
            return VYK_ERROR_BAD_PASSWORD;
        }
        password.data[password.size() - 1] = 0;
        bool available = false;
        for (list_item *it = list_front(param->symencs); it; it = list_next(it)) {
            const pgp_sk_sesskey_t *skey = (const pgp_sk_sesskey_t *) it;
            if (!decrypt_memo_take_password_packet(param->ctx->decrypt_memo,
                                                   &skey->s2k,
                                                   (const char *) password.data,
                                                   pgp_key_size(skey->alg))) {
                // the password fitted none of the packets the message may have tried
                available = true;
                break;
            }
            sk_outcome_t res = try_password(param, skey, (const char *) password.data);
            if (res == SK_OK) {
                return VYK_SUCCESS;
            }
            available = available || (res == SK_WRONG);
        }
        if (!available) {
            VYK_LOG("no supported sk available");
            return VYK_ERROR_NOT_SUPPORTED;
        }
        VYK_LOG("failed to obtain decrypting key or password");
        return VYK_ERROR_BAD_PASSWORD;
    }
    VYK_LOG("failed to obtain decrypting key or password");
    return errcode;
}

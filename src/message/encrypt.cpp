// The encryption layer of the message writer: session key, one session-key packet per recipient
// and password, then the integrity-protected (CFB with MDC) or AEAD encrypted data packet.
#include <new>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "message/encrypt.h"
#include "message/streamed-packet.h"
#include "message/writer-threads.h"
#include "packet/framing.h"
#include "packet/sesskey-packet.h"
#include <thread>
#include "crypto/aead-worker.h"
#include "crypto/hash.h"
#include "crypto/hash-worker.h"
#include "crypto/symmetric.h"
#include "packet/writebehind.h"
#include "key/pgp-key.h"
#include "key/key-provider.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/key-select.h"

#define PGP_AEAD_CACHE_LEN (PGP_INPUT_CACHE_SIZE + PGP_AEAD_MAX_TAG_LEN)
#define PGP_MDC_HASH_LEN 20
// Past this many bytes the MDC hash moves to a second thread; plaintext is then copied into
// slots that the thread hashes while the next ones are encrypted (writes come in pieces of a
// partial-length chunk, too small to hand over one by one). The thread, faster than the cipher,
// is woken once CFB_WAKE_BATCH slots wait rather than for each slot: a wake-up costs the
// cipher's thread time, and the slots left over cover the time a busy machine takes to run
// the woken thread. When the cipher would wait for a slot that the thread has not started on,
// it hashes the slot itself.
#define CFB_WORKER_AFTER (1024 * 1024)
#define CFB_SLOTS 8
#define CFB_SLOT_SIZE (256 * 1024)
#define CFB_WAKE_BATCH 3
// Output of a long CFB message to a file goes out from a second thread, over these buffers.
#define CFB_BEHIND_BUFFERS 4
#define CFB_BEHIND_SIZE (256 * 1024)

typedef struct pgp_dest_encrypted_param_t {
    pgp_dest_packet_param_t pkt;
    vyk_ctx_t *             ctx;
    bool                    has_mdc;
    bool                    aead;
    pgp_crypt_t             encrypt;
    pgp_hash_t              mdc;
    pgp_aead_alg_t          aalg;
    uint8_t                 iv[PGP_AEAD_MAX_NONCE_LEN];
    uint8_t                 ad[32];
    size_t                  adlen;
    size_t                  chunklen;
    size_t                  chunkout; // bytes of the current chunk already encrypted
    size_t                  chunkidx;
    uint64_t                total;    // plaintext bytes of all chunks
    size_t                  cachelen;
    uint8_t                 cache[PGP_AEAD_CACHE_LEN];
    // AEAD on helper threads, for long streams: a ring of chunk slots, filled with plaintext
    // (wfill bytes in the newest), sealed in place by the threads and written out oldest first.
    uint8_t *               wslot[PGP_AEAD_SLOTS];
    pgp_aead_job_t          wjob[PGP_AEAD_SLOTS];
    size_t                  wslots;
    size_t                  wslotsize;
    size_t                  whead;  // oldest slot
    size_t                  wcount; // slots holding a submitted job, from whead on
    size_t                  wfill;
    pgp_crypt_t             wcrypt[PGP_AEAD_THREADS]; // the threads' contexts
    size_t                  wcrypts;
    pgp_aead_worker *       worker;
    // CFB: plaintext so far, and with the hashing thread the slots, the one being filled, its
    // fill and the hash ticket of each slot
    uint64_t                cfbtotal;
    pgp_hash_worker *       hworker;
    uint8_t *               hslots;
    size_t                  hslot;
    size_t                  hslotlen;
    uint64_t                htickets[CFB_SLOTS];
    // CFB output written behind on a second thread (when allowed): the buffer being filled and
    // its fill
    bool                    behind_ok;
    pgp_write_behind *      behind;
    uint8_t *               bbuf;
    size_t                  bfill;
} pgp_dest_encrypted_param_t;

/* ---------------------------------------------------------------------------
 * Recipient choice
 * ------------------------------------------------------------------------- */

static vyk_result_t
choose_encryption_key(pgp_write_handler_t *handler, pgp_key_t *recipient, pgp_key_t **enckey)
{
    *enckey = NULL;
    pgp_key_t *key =
      find_suitable_key(PGP_OP_ENCRYPT, recipient, handler->key_provider, PGP_KF_ENCRYPT);
    if (!key) {
        VYK_LOG("no suitable encryption key: no valid, unrevoked and unexpired encryption key or subkey");
        return VYK_ERROR_NO_SUITABLE_KEY;
    }
    // find_suitable_key gives only a key the policy lets be used now
    *enckey = key;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Session-key packets
 * ------------------------------------------------------------------------- */

static vyk_result_t
write_pk_sesskey(pgp_write_handler_t *handler,
                 pgp_key_t *          recipient,
                 const uint8_t *      sesskey,
                 size_t               keylen,
                 pgp_dest_t *         dst)
{
    pgp_key_t *  key = NULL;
    vyk_result_t ret = choose_encryption_key(handler, recipient, &key);
    if (ret) {
        return ret;
    }
    const pgp_key_material_t *mat = pgp_key_get_material(key);
    pgp_pk_sesskey_t          pkey;
    pgp_reset(&pkey);
    pkey.version = 3;
    memcpy(pkey.key_id, pgp_key_get_keyid(key), PGP_KEY_ID_SIZE);
    pkey.alg = pgp_key_get_alg(key);

    // cipher byte, session key, 16-bit checksum
    secure_buf<PGP_MAX_KEY_SIZE + 3> plain;
    unsigned                         sum = 0;
    plain.data[0] = (uint8_t) handler->ctx->ealg;
    memcpy(&plain.data[1], sesskey, keylen);
    for (size_t i = 0; i < keylen; i++) {
        sum += sesskey[i];
    }
    write_uint16(&plain.data[1 + keylen], (uint16_t)(sum & 0xFFFF));
    size_t plen = keylen + 3;
    rng_t *rng = handler->ctx->rng;

    switch (pkey.alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
        ret = rsa_encrypt_pkcs1(rng, &pkey.material.rsa, plain.data, plen, &mat->rsa);
        if (ret) {
            VYK_LOG("rsa_encrypt_pkcs1 failed");
        }
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        ret = elgamal_encrypt_pkcs1(rng, &pkey.material.eg, plain.data, plen, &mat->eg);
        if (ret) {
            VYK_LOG("pgp_elgamal_public_encrypt failed");
        }
        break;
    case PGP_PKA_ECDH:
        ret = ecdh_encrypt_pkcs5(
          rng, &pkey.material.ecdh, plain.data, plen, &mat->ec, pgp_key_get_fp(key));
        if (ret) {
            VYK_LOG("ECDH encryption failed %d", (int) ret);
        }
        break;
    case PGP_PKA_SM2:
        ret = sm2_encrypt(rng, &pkey.material.sm2, plain.data, plen, PGP_HASH_SM3, &mat->ec);
        if (ret) {
            VYK_LOG("sm2_encrypt failed");
        }
        break;
    default:
        VYK_LOG("unsupported alg: %d", (int) pkey.alg);
        return VYK_ERROR_GENERIC;
    }
    if (ret) {
        return ret;
    }
    if (!stream_write_pk_sesskey(&pkey, dst)) {
        return VYK_ERROR_WRITE;
    }
    return VYK_SUCCESS;
}

static vyk_result_t
write_sk_sesskey(vyk_ctx_t *                      ctx,
                 const vyk_symmetric_pass_info_t *pass,
                 const uint8_t *                  sesskey,
                 size_t                           keylen,
                 bool                             single,
                 pgp_dest_t *                     dst)
{
    pgp_sk_sesskey_t skey;
    memset(&skey, 0, sizeof(skey));
    skey.s2k = pass->s2k;
    vyk_result_t ret = VYK_SUCCESS;

    if (ctx->aalg != PGP_AEAD_NONE) {
        if ((ctx->aalg != PGP_AEAD_EAX) && (ctx->aalg != PGP_AEAD_OCB)) {
            VYK_LOG("unsupported AEAD algorithm");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        skey.version = 5;
        skey.alg = ctx->ealg;
        skey.aalg = ctx->aalg;
        skey.ivlen = (unsigned) pgp_cipher_aead_nonce_len(ctx->aalg);
        if (!rng_get_data(ctx->rng, skey.iv, skey.ivlen)) {
            return VYK_ERROR_RNG;
        }
        uint8_t     ad[4] = {0xC3, 5, (uint8_t) skey.alg, (uint8_t) skey.aalg};
        pgp_crypt_t crypt;
        memset(&crypt, 0, sizeof(crypt));
        ret = pgp_cipher_aead_init(&crypt, skey.alg, skey.aalg, pass->key, false);
        if (ret) {
            return ret;
        }
        ret = pgp_cipher_aead_set_ad(&crypt, ad, sizeof(ad));
        if (!ret) {
            ret = pgp_cipher_aead_start(&crypt, skey.iv, skey.ivlen);
        }
        if (!ret) {
            ret = pgp_cipher_aead_finish(&crypt, skey.enckey, sesskey, keylen);
        }
        pgp_cipher_aead_destroy(&crypt);
        if (ret) {
            return ret;
        }
        skey.enckeylen = (unsigned) (keylen + pgp_cipher_aead_tag_len(skey.aalg));
    } else if (single) {
        skey.version = 4;
        skey.alg = ctx->ealg;
        skey.enckeylen = 0;
    } else {
        skey.version = 4;
        skey.alg = pass->s2k_cipher;
        skey.enckey[0] = (uint8_t) ctx->ealg;
        memcpy(&skey.enckey[1], sesskey, keylen);
        skey.enckeylen = (unsigned) (keylen + 1);
        pgp_cfb_holder cfb;
        ret = pgp_cipher_cfb_start(&cfb.crypt, pass->s2k_cipher, pass->key, NULL);
        if (!ret) {
            ret = pgp_cipher_cfb_encrypt(&cfb.crypt, skey.enckey, skey.enckey, skey.enckeylen);
        }
        if (ret) {
            VYK_LOG("key encryption failed");
            pgp_forget(&skey, sizeof(skey));
            return ret;
        }
    }
    bool ok = stream_write_sk_sesskey(&skey, dst);
    pgp_forget(&skey, sizeof(skey));
    return ok ? VYK_SUCCESS : VYK_ERROR_WRITE;
}

/* ---------------------------------------------------------------------------
 * CFB with modification detection
 * ------------------------------------------------------------------------- */

// Starts the MDC hashing thread and its slots; stays without them when they cannot be made.
static void
encrypted_start_worker(pgp_dest_encrypted_param_t *param)
{
    param->hslots = (uint8_t *) malloc(CFB_SLOTS * CFB_SLOT_SIZE);
    param->hworker = param->hslots ? new (std::nothrow) pgp_hash_worker() : NULL;
    if (param->hworker && param->hworker->start(&param->mdc, CFB_WAKE_BATCH, true)) {
        param->hslot = 0;
        param->hslotlen = 0;
        memset(param->htickets, 0, sizeof(param->htickets));
        return;
    }
    delete param->hworker;
    param->hworker = NULL;
    free(param->hslots);
    param->hslots = NULL;
}

// Hashes what the thread holds, ends it and wipes the slots; accepts a layer without them.
static void
encrypted_stop_worker(pgp_dest_encrypted_param_t *param)
{
    stop_and_delete(param->hworker);
    if (param->hslots) {
        pgp_forget(param->hslots, CFB_SLOTS * CFB_SLOT_SIZE);
        free(param->hslots);
        param->hslots = NULL;
    }
}

// Starts writing the output behind; stays without when it cannot.
static void
encrypted_start_behind(pgp_dest_encrypted_param_t *param)
{
    param->behind = new (std::nothrow) pgp_write_behind();
    if (param->behind &&
        param->behind->start(param->pkt.writedst, CFB_BEHIND_SIZE, CFB_BEHIND_BUFFERS)) {
        param->bbuf = NULL;
        param->bfill = 0;
        return;
    }
    delete param->behind;
    param->behind = NULL;
}

// Ends writing behind: what is filled is handed over and written first unless discard is set.
// The output's error state, readable again from here.
static vyk_result_t
encrypted_stop_behind(pgp_dest_encrypted_param_t *param, bool discard)
{
    if (!param->behind) {
        return VYK_SUCCESS;
    }
    if (param->bbuf && param->bfill && !discard) {
        param->behind->submit();
    }
    param->bbuf = NULL;
    param->bfill = 0;
    vyk_result_t ret = param->behind->stop(discard);
    delete param->behind;
    param->behind = NULL;
    return ret;
}

// Encrypts len bytes at in into the buffers written behind; with copy, the plaintext is also
// stored there. The pieces are those encrypted_cfb_out() writes directly, each kept whole in
// one buffer, so the layers below see the same writes.
static void
encrypted_cfb_behind(pgp_dest_encrypted_param_t *param, const uint8_t *in, size_t len, uint8_t *copy)
{
    pgp_write_behind *behind = param->behind;
    while (len) {
        size_t sz = VYK_MIN(len, sizeof(param->cache));
        if (param->bbuf && ((param->bfill + sz > behind->size()) || !behind->piece(sz))) {
            behind->submit();
            param->bbuf = NULL;
        }
        if (!param->bbuf) {
            param->bbuf = behind->buffer();
            param->bfill = 0;
            behind->piece(sz);
        }
        uint8_t *out = param->bbuf + param->bfill;
        if (copy) {
            pgp_cipher_cfb_encrypt_copy(&param->encrypt, out, in, sz, copy);
            copy += sz;
        } else {
            pgp_cipher_cfb_encrypt(&param->encrypt, out, in, sz);
        }
        param->bfill += sz;
        in += sz;
        len -= sz;
    }
}

// Encrypts len bytes at in and writes them out; with copy, the plaintext is also stored there.
static void
encrypted_cfb_out(pgp_dest_encrypted_param_t *param, const uint8_t *in, size_t len, uint8_t *copy)
{
    if (param->behind) {
        encrypted_cfb_behind(param, in, len, copy);
        return;
    }
    while (len && !param->pkt.writedst->werr) {
        size_t sz = VYK_MIN(len, sizeof(param->cache));
        if (copy) {
            pgp_cipher_cfb_encrypt_copy(&param->encrypt, param->cache, in, sz, copy);
            copy += sz;
        } else {
            pgp_cipher_cfb_encrypt(&param->encrypt, param->cache, in, sz);
        }
        dst_write(param->pkt.writedst, param->cache, sz);
        in += sz;
        len -= sz;
    }
}

// The output's error state. While the output is written behind it belongs to that thread: a
// failure there ends it (its diagnostics come out here), and the state is read after.
static vyk_result_t
encrypted_cfb_status(pgp_dest_encrypted_param_t *param)
{
    if (param->behind && param->behind->failed()) {
        encrypted_stop_behind(param, true);
    }
    return param->behind ? VYK_SUCCESS : param->pkt.writedst->werr;
}

vyk_result_t
encrypted_dst_settle(pgp_dest_t *dst)
{
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    if ((dst->type != PGP_STREAM_ENCRYPTED) || !param || !param->behind) {
        return VYK_SUCCESS;
    }
    vyk_result_t ret = encrypted_stop_behind(param, false);
    if (ret && !dst->werr) {
        dst->werr = ret;
    }
    return ret;
}

static vyk_result_t
encrypted_dst_write_cfb(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const uint8_t *in = (const uint8_t *) buf;
    if (param->has_mdc && !param->hworker && (param->cfbtotal + len > CFB_WORKER_AFTER) &&
        pgp_writer_threads()) {
        encrypted_start_worker(param);
    }
    if (param->behind_ok && !param->behind && (param->cfbtotal + len > CFB_WORKER_AFTER) &&
        pgp_writer_threads() && !param->pkt.writedst->werr) {
        encrypted_start_behind(param);
    }
    param->cfbtotal += len;
    if (!param->hworker) {
        if (param->has_mdc) {
            pgp_hash_add(&param->mdc, in, len);
        }
        encrypted_cfb_out(param, in, len, NULL);
        return encrypted_cfb_status(param);
    }
    // the caller's buffer may change once this returns: the thread hashes a copy, stored by the
    // cipher on its way through
    while (len && (param->behind || !param->pkt.writedst->werr)) {
        uint8_t *slot = param->hslots + param->hslot * CFB_SLOT_SIZE;
        size_t   n = VYK_MIN(len, CFB_SLOT_SIZE - param->hslotlen);
        encrypted_cfb_out(param, in, n, slot + param->hslotlen);
        param->hslotlen += n;
        in += n;
        len -= n;
        if (param->hslotlen == CFB_SLOT_SIZE) {
            param->htickets[param->hslot] = param->hworker->submit(slot, CFB_SLOT_SIZE);
            param->hslot = (param->hslot + 1) % CFB_SLOTS;
            param->hslotlen = 0;
            param->hworker->wait(param->htickets[param->hslot]);
        }
    }
    return encrypted_cfb_status(param);
}

static vyk_result_t
encrypted_start_cfb(pgp_dest_encrypted_param_t *param, const uint8_t *key)
{
    uint8_t version = 1;
    dst_write(param->pkt.writedst, &version, 1);
    if (!pgp_hash_create(&param->mdc, PGP_HASH_SHA1)) {
        VYK_LOG("cannot create sha1 hash");
        return VYK_ERROR_GENERIC;
    }
    vyk_result_t ret = pgp_cipher_cfb_start(&param->encrypt, param->ctx->ealg, key, NULL);
    if (ret) {
        VYK_LOG("failed to start cipher");
        return ret;
    }
    size_t  bsize = pgp_block_size(param->ctx->ealg);
    uint8_t enchdr[PGP_MAX_BLOCK_SIZE + 2];
    if (!rng_get_data(param->ctx->rng, enchdr, bsize)) {
        return VYK_ERROR_RNG;
    }
    enchdr[bsize] = enchdr[bsize - 2];
    enchdr[bsize + 1] = enchdr[bsize - 1];
    pgp_hash_add(&param->mdc, enchdr, bsize + 2);
    pgp_cipher_cfb_encrypt(&param->encrypt, enchdr, enchdr, bsize + 2);
    dst_write(param->pkt.writedst, enchdr, bsize + 2);
    return param->pkt.writedst->werr;
}

/* ---------------------------------------------------------------------------
 * AEAD
 * ------------------------------------------------------------------------- */

// Sets the chunk index in the associated data and the nonce, and starts the chunk.
static vyk_result_t
encrypted_start_aead_chunk(pgp_dest_encrypted_param_t *param, size_t idx, bool last)
{
    uint8_t nonce[PGP_AEAD_MAX_NONCE_LEN];
    // index as 64-bit big-endian after the 5 header bytes
    for (int i = 0; i < 8; i++) {
        param->ad[5 + i] = (uint8_t)(((uint64_t) idx) >> (56 - 8 * i));
    }
    param->adlen = 13;
    if (last) {
        for (int i = 0; i < 8; i++) {
            param->ad[13 + i] = (uint8_t)(param->total >> (56 - 8 * i));
        }
        param->adlen = 21;
    }
    size_t nlen = pgp_cipher_aead_nonce(param->aalg, param->iv, nonce, idx);
    vyk_result_t ret = pgp_cipher_aead_set_ad(&param->encrypt, param->ad, param->adlen);
    if (ret) {
        VYK_LOG("failed to set ad");
        return ret;
    }
    return pgp_cipher_aead_start(&param->encrypt, nonce, nlen);
}

// Encrypts the cached rest of the current chunk and its tag and writes them.
static vyk_result_t
encrypted_finish_aead_chunk(pgp_dest_encrypted_param_t *param)
{
    vyk_result_t ret =
      pgp_cipher_aead_finish(&param->encrypt, param->cache, param->cache, param->cachelen);
    if (ret) {
        VYK_LOG("wrong state in aead");
        return ret;
    }
    dst_write(param->pkt.writedst, param->cache, param->cachelen + PGP_AEAD_MAX_TAG_LEN);
    param->chunkout += param->cachelen;
    param->total += param->cachelen;
    param->cachelen = 0;
    return param->pkt.writedst->werr;
}

// Nonce and associated data of chunk idx; with final, of the final tag after total bytes.
static size_t
aead_job_nonce_ad(
  pgp_dest_encrypted_param_t *param, uint8_t *nonce, uint8_t *ad, uint64_t idx, bool final)
{
    memcpy(ad, param->ad, 5);
    for (int i = 0; i < 8; i++) {
        ad[5 + i] = (uint8_t)(idx >> (56 - 8 * i));
        if (final) {
            ad[13 + i] = (uint8_t)(param->total >> (56 - 8 * i));
        }
    }
    return pgp_cipher_aead_nonce(param->aalg, param->iv, nonce, (size_t) idx);
}

// Waits for the oldest slot's job and writes its chunk and tag (and the final tag).
static vyk_result_t
aead_write_oldest(pgp_dest_encrypted_param_t *param)
{
    pgp_aead_job_t *job = &param->wjob[param->whead];
    if (!param->worker->wait(job)) {
        VYK_LOG("wrong state in aead");
        return job->result;
    }
    size_t out = (job->len ? job->len + PGP_AEAD_MAX_TAG_LEN : 0) +
                 (job->last ? PGP_AEAD_MAX_TAG_LEN : 0);
    dst_write(param->pkt.writedst, job->data, out);
    param->whead = (param->whead + 1) % param->wslots;
    param->wcount--;
    return param->pkt.writedst->werr;
}

// Hands the slot being filled to the threads: its chunk, if it holds data, and for last the
// final tag.
static void
aead_submit_slot(pgp_dest_encrypted_param_t *param, bool last)
{
    size_t          i = (param->whead + param->wcount) % param->wslots;
    pgp_aead_job_t *job = &param->wjob[i];
    memset(job, 0, sizeof(*job));
    job->data = param->wslot[i];
    job->len = param->wfill;
    if (job->len) {
        job->nonce_len = aead_job_nonce_ad(param, job->nonce, job->ad, param->chunkidx, false);
        param->total += job->len;
        param->chunkidx++;
    }
    job->last = last;
    if (last) {
        job->nonce_len =
          aead_job_nonce_ad(param, job->final_nonce, job->final_ad, param->chunkidx, true);
    }
    param->wfill = 0;
    param->wcount++;
    param->worker->submit(job);
}

// At a chunk boundary of a long stream: starts the helper threads and the slot ring. False (and
// nothing changed) when they cannot start; the contexts are offered once.
static bool
aead_maybe_start_worker(pgp_dest_encrypted_param_t *param)
{
    if (param->worker || !param->wcrypts || (param->total < PGP_AEAD_THREADS_AFTER)) {
        return false;
    }
    size_t threads = param->wcrypts;
    param->wcrypts = 0;
    param->wslotsize = param->chunklen + 2 * PGP_AEAD_MAX_TAG_LEN;
    size_t slots = VYK_MIN((size_t) PGP_AEAD_SLOTS, PGP_AEAD_SLOTS_BYTES / param->wslotsize);
    for (size_t i = 0; i < slots; i++) {
        param->wslot[i] = (uint8_t *) malloc(param->wslotsize);
        if (!param->wslot[i]) {
            slots = i;
            break;
        }
    }
    threads = VYK_MIN(threads, slots ? slots - 1 : 0);
    if (!threads) {
        return false;
    }
    pgp_aead_worker *worker = new (std::nothrow) pgp_aead_worker();
    if (!worker || !worker->start(param->wcrypt, threads)) {
        delete worker;
        return false;
    }
    param->worker = worker;
    param->wslots = slots;
    param->whead = param->wcount = param->wfill = 0;
    return true;
}

static vyk_result_t
aead_write_slots(pgp_dest_encrypted_param_t *param, const uint8_t *in, size_t len)
{
    while (len) {
        if (param->wcount == param->wslots) {
            vyk_result_t ret = aead_write_oldest(param);
            if (ret) {
                return ret;
            }
        }
        size_t i = (param->whead + param->wcount) % param->wslots;
        size_t take = VYK_MIN(len, param->chunklen - param->wfill);
        memcpy(param->wslot[i] + param->wfill, in, take);
        param->wfill += take;
        in += take;
        len -= take;
        if (param->wfill == param->chunklen) {
            aead_submit_slot(param, false);
        }
    }
    return param->pkt.writedst->werr;
}

// The end of a stream written through the slots: the last chunk and the final tag, then every
// slot out in order.
static vyk_result_t
aead_finish_slots(pgp_dest_encrypted_param_t *param)
{
    vyk_result_t ret = VYK_SUCCESS;
    if (param->wcount == param->wslots) {
        ret = aead_write_oldest(param);
    }
    if (!ret) {
        aead_submit_slot(param, true);
    }
    while (!ret && param->wcount) {
        ret = aead_write_oldest(param);
    }
    param->worker->stop();
    return ret;
}

static vyk_result_t
encrypted_dst_write_aead(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    if (!param) {
        VYK_LOG("wrong param");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    const uint8_t *in = (const uint8_t *) buf;
    if (param->worker) {
        return aead_write_slots(param, in, len);
    }
    size_t         gran = pgp_cipher_aead_granularity(&param->encrypt);
    if (!gran || (gran > PGP_INPUT_CACHE_SIZE)) {
        VYK_LOG("wrong AEAD cache state");
        return VYK_ERROR_BAD_STATE;
    }
    while (len) {
        // a full chunk is finished before more data arrives
        if (param->chunkout + param->cachelen == param->chunklen) {
            vyk_result_t ret = encrypted_finish_aead_chunk(param);
            if (ret) {
                return ret;
            }
            param->chunkidx++;
            param->chunkout = 0;
            if (aead_maybe_start_worker(param)) {
                // the rest goes through the slots
                return aead_write_slots(param, in, len);
            }
            ret = encrypted_start_aead_chunk(param, param->chunkidx, false);
            if (ret) {
                return ret;
            }
        }
        size_t left = param->chunklen - param->chunkout - param->cachelen;
        size_t room = PGP_INPUT_CACHE_SIZE - param->cachelen;
        size_t take = VYK_MIN(VYK_MIN(len, left), room);
        memcpy(param->cache + param->cachelen, in, take);
        param->cachelen += take;
        in += take;
        len -= take;
        // whole granules are encrypted at once, the rest waits in the cache
        size_t upd = param->cachelen - (param->cachelen % gran);
        if (upd) {
            vyk_result_t ret =
              pgp_cipher_aead_update(&param->encrypt, param->cache, param->cache, upd);
            if (ret) {
                VYK_LOG("wrong state in aead");
                return ret;
            }
            dst_write(param->pkt.writedst, param->cache, upd);
            memmove(param->cache, param->cache + upd, param->cachelen - upd);
            param->cachelen -= upd;
            param->chunkout += upd;
            param->total += upd;
        }
    }
    return param->pkt.writedst->werr;
}

static vyk_result_t
encrypted_start_aead(pgp_dest_encrypted_param_t *param, const uint8_t *key)
{
    vyk_ctx_t *ctx = param->ctx;
    if (pgp_block_size(ctx->ealg) != 16) {
        VYK_LOG("wrong AEAD symmetric algorithm");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint8_t hdr[4] = {1, (uint8_t) ctx->ealg, (uint8_t) ctx->aalg, (uint8_t) ctx->abits};
    size_t  nlen = pgp_cipher_aead_nonce_len(ctx->aalg);
    if (!rng_get_data(ctx->rng, param->iv, nlen)) {
        return VYK_ERROR_RNG;
    }
    dst_write(param->pkt.writedst, hdr, sizeof(hdr));
    dst_write(param->pkt.writedst, param->iv, nlen);
    param->aalg = ctx->aalg;
    param->chunklen = (size_t) 1 << (ctx->abits + 6);
    param->ad[0] = 0xD4;
    memcpy(&param->ad[1], hdr, 4);
    vyk_result_t ret = pgp_cipher_aead_init(&param->encrypt, ctx->ealg, ctx->aalg, key, false);
    if (!ret) {
        ret = encrypted_start_aead_chunk(param, 0, false);
    }
    if (ret) {
        return ret;
    }
    // contexts for the helper threads, made while the key is in hand
    if ((param->chunklen >= PGP_AEAD_THREADS_MIN_CHUNK) &&
        (2 * (param->chunklen + 2 * PGP_AEAD_MAX_TAG_LEN) <= PGP_AEAD_SLOTS_BYTES) &&
        (std::thread::hardware_concurrency() > 1)) {
        for (size_t i = 0; i < PGP_AEAD_THREADS; i++) {
            if (pgp_cipher_aead_init(&param->wcrypt[i], ctx->ealg, ctx->aalg, key, false)) {
                break;
            }
            param->wcrypts++;
        }
    }
    return param->pkt.writedst->werr;
}

/* ---------------------------------------------------------------------------
 * Layer
 * ------------------------------------------------------------------------- */

static vyk_result_t
encrypted_dst_finish(pgp_dest_t *dst)
{
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    if (param->aead && param->worker) {
        vyk_result_t ret = aead_finish_slots(param);
        if (ret) {
            return ret;
        }
    } else if (param->aead) {
        size_t chunks = param->chunkidx;
        bool   data = param->chunkout + param->cachelen > 0;
        if (data) {
            vyk_result_t ret = encrypted_finish_aead_chunk(param);
            if (ret) {
                return ret;
            }
            chunks++;
        } else {
            // the started empty chunk is dropped
            pgp_cipher_aead_reset(&param->encrypt);
        }
        if (param->cachelen) {
            VYK_LOG("wrong last chunk state in aead");
            return VYK_ERROR_BAD_STATE;
        }
        vyk_result_t ret = encrypted_start_aead_chunk(param, chunks, true);
        if (ret) {
            VYK_LOG("failed to set ad");
            return ret;
        }
        uint8_t tag[PGP_AEAD_MAX_TAG_LEN];
        ret = pgp_cipher_aead_finish(&param->encrypt, tag, NULL, 0);
        if (ret) {
            VYK_LOG("wrong state in aead");
            return ret;
        }
        dst_write(param->pkt.writedst, tag, sizeof(tag));
    } else if (param->has_mdc) {
        if (param->hworker && param->hslotlen) {
            param->hworker->submit(param->hslots + param->hslot * CFB_SLOT_SIZE, param->hslotlen);
        }
        encrypted_stop_worker(param);
        // the rest goes out from here, after what was written behind
        vyk_result_t ret = encrypted_stop_behind(param, false);
        if (ret) {
            return ret;
        }
        uint8_t mdcbuf[2 + PGP_MDC_HASH_LEN];
        mdcbuf[0] = 0xD3;
        mdcbuf[1] = 0x14;
        pgp_hash_add(&param->mdc, mdcbuf, 2);
        pgp_hash_finish(&param->mdc, &mdcbuf[2]);
        pgp_cipher_cfb_encrypt(&param->encrypt, mdcbuf, mdcbuf, sizeof(mdcbuf));
        dst_write(param->pkt.writedst, mdcbuf, sizeof(mdcbuf));
    }
    if (param->pkt.writedst->werr) {
        return param->pkt.writedst->werr;
    }
    return finish_streamed_packet(&param->pkt);
}

static void
encrypted_dst_close(pgp_dest_t *dst, bool discard)
{
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    if (!param) {
        return;
    }
    // the writing thread uses the output below: it ends first, and what it holds is dropped
    encrypted_stop_behind(param, true);
    // the hashing thread reads the slots and the hash: it ends first
    encrypted_stop_worker(param);
    // the helper threads use the slots and their contexts: they end first
    stop_and_delete(param->worker);
    for (size_t i = 0; i < PGP_AEAD_SLOTS; i++) {
        if (param->wslot[i]) {
            pgp_forget(param->wslot[i], param->wslotsize);
            free(param->wslot[i]);
        }
    }
    for (size_t i = 0; i < PGP_AEAD_THREADS; i++) {
        pgp_cipher_aead_destroy(&param->wcrypt[i]);
    }
    if (param->aead) {
        pgp_cipher_aead_destroy(&param->encrypt);
    } else {
        pgp_cipher_cfb_finish(&param->encrypt);
    }
    pgp_hash_release(&param->mdc);
    close_streamed_packet(&param->pkt, discard);
    pgp_forget(param, sizeof(*param));
    free(param);
    dst->param = NULL;
}

static vyk_result_t
encrypted_dst_init(pgp_write_handler_t *handler,
                   pgp_dest_t *         dst,
                   pgp_dest_t *         writedst,
                   bool                 behind,
                   uint8_t *            sesskey)
{
    vyk_ctx_t *ctx = handler->ctx;
    size_t     keylen = pgp_key_size(ctx->ealg);
    if (!keylen) {
        VYK_LOG("unknown symmetric algorithm");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (ctx->aalg != PGP_AEAD_NONE) {
        if ((ctx->aalg != PGP_AEAD_EAX) && (ctx->aalg != PGP_AEAD_OCB)) {
            VYK_LOG("unknown AEAD algorithm");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if (pgp_block_size(ctx->ealg) != 16) {
            VYK_LOG("wrong AEAD symmetric algorithm");
            return VYK_ERROR_BAD_PARAMETERS;
        }
        if ((ctx->abits < 0) || (ctx->abits > 56)) {
            VYK_LOG("wrong AEAD chunk bits");
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    size_t pkeycount = list_length(ctx->recipients);
    size_t skeycount = list_length(ctx->passwords);
    if (!pkeycount && !skeycount) {
        VYK_LOG("no recipients");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // every recipient is resolved before a packet is written
    for (list_item *it = list_front(ctx->recipients); it; it = list_next(it)) {
        pgp_key_t *  enckey = NULL;
        vyk_result_t ret = choose_encryption_key(handler, *(pgp_key_t **) it, &enckey);
        if (ret) {
            return ret;
        }
    }

    if (!init_dst_common(dst, sizeof(pgp_dest_encrypted_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_encrypted_param_t *param = (pgp_dest_encrypted_param_t *) dst->param;
    param->has_mdc = true;
    param->aead = ctx->aalg != PGP_AEAD_NONE;
    param->ctx = ctx;
    param->behind_ok = behind && !param->aead;
    dst->write = param->aead ? encrypted_dst_write_aead : encrypted_dst_write_cfb;
    dst->finish = encrypted_dst_finish;
    dst->close = encrypted_dst_close;
    dst->type = PGP_STREAM_ENCRYPTED;
    dst->no_cache = true;

    bool single = (skeycount == 1) && !pkeycount && !param->aead;
    if (single) {
        memcpy(sesskey, ((vyk_symmetric_pass_info_t *) list_front(ctx->passwords))->key, keylen);
    } else if (!rng_get_data(ctx->rng, sesskey, keylen)) {
        dst_close(dst, true);
        return VYK_ERROR_RNG;
    }

    vyk_result_t ret = VYK_SUCCESS;
    for (list_item *it = list_front(ctx->recipients); it && !ret; it = list_next(it)) {
        ret = write_pk_sesskey(handler, *(pgp_key_t **) it, sesskey, keylen, writedst);
    }
    for (list_item *it = list_front(ctx->passwords); it && !ret; it = list_next(it)) {
        ret = write_sk_sesskey(
          ctx, (const vyk_symmetric_pass_info_t *) it, sesskey, keylen, single, writedst);
    }
    if (ret) {
        dst_close(dst, true);
        return ret;
    }

    param->pkt.tag = param->aead ? PGP_PKT_AEAD_ENCRYPTED : PGP_PKT_SE_IP_DATA;
    if (!init_streamed_packet(&param->pkt, writedst)) {
        VYK_LOG("failed to init streamed packet");
        dst_close(dst, true);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    ret = param->aead ? encrypted_start_aead(param, sesskey) : encrypted_start_cfb(param, sesskey);
    if (ret) {
        dst_close(dst, true);
    }
    return ret;
}

vyk_result_t
init_encrypted_dst(pgp_write_handler_t *handler, pgp_dest_t *dst, pgp_dest_t *writedst, bool behind)
{
    secure_buf<PGP_MAX_KEY_SIZE> sesskey;
    vyk_result_t ret = encrypted_dst_init(handler, dst, writedst, behind, sesskey.data);
    // passwords serve one message, whatever happened
    vyk_ctx_clear_passwords(handler->ctx);
    return ret;
}

// The decryption layer: the session-key packets and the header of the encrypted data packet,
// the session key (message/decrypt-sesskey.h), then CFB (with or without the modification
// detection code) or AEAD decryption of the packet.
#include <new>
#include <thread>
#include <vector>
#include <stdlib.h>
#include <string.h>
#include <botan/ffi.h>
#include "message/decrypt.h"
#include "message/decrypt-sesskey.h"
#include "message/packet-source.h"
#include "packet/sesskey-packet.h"
#include "crypto/aead-worker.h"
#include "crypto/hash.h"
#include "crypto/hash-worker.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/policy.h"

// Modification detection code packet: 0xD3, 0x14 and a SHA-1 digest.
#define MDC_PKT_LEN 22
#define MDC_DIGEST_LEN 20
// CFB plaintext is made a slot at a time: ciphertext is read into the slot and decrypted in
// place. Messages start with one small slot, hashed in line; past CFB_WORKER_AFTER bytes the MDC
// hash moves to its own thread over CFB_SLOTS larger slots, each reused once its hash is done.
#define CFB_SMALL_SLOT_SIZE (64 * 1024)
#define CFB_SLOTS 4
#define CFB_SLOT_SIZE (256 * 1024)
#define CFB_WORKER_AFTER (1024 * 1024)

typedef struct pgp_source_encrypted_param_t {
    pgp_source_packet_param_t pkt;
    pgp_processing_ctx_t *    ctx;
    list                      symencs; // pgp_sk_sesskey_t
    list                      pubencs; // pgp_pk_sesskey_t
    // CFB: slot in use (its plaintext is cpos..cend of cbuf), hash tickets of the slots,
    // ciphertext held back for the MDC packet, and the hashing thread once started.
    size_t           slot;
    uint64_t         tickets[CFB_SLOTS];
    uint8_t          held[MDC_PKT_LEN];
    size_t           heldlen;
    uint64_t         cfbtotal;
    bool             lastslot; // the slot in use holds the end of the plaintext
    pgp_hash_worker *worker;
    bool                      has_mdc;
    bool                      mdc_validated;
    bool                      aead;
    bool                      aead_validated;
    bool                      done;      // all plaintext was delivered
    bool                      body_done; // the packet body was read to its end
    bool                      failed;
    bool                      cipher_started;
    pgp_crypt_t               decrypt;
    pgp_hash_t                mdc;
    // Ciphertext in hand: bytes cpos..cend of cbuf. For AEAD cbuf is the slot being read into
    // or handed out (plaintext ppos..pend).
    uint8_t *      cbuf;
    size_t         cbufsize;
    size_t         cpos;
    size_t         cend;
    size_t         ppos;
    size_t         pend;
    pgp_aead_hdr_t aead_hdr;
    size_t         chunklen;
    uint64_t       chunkidx;
    uint64_t       total; // AEAD plaintext bytes so far
    // AEAD: a ring of chunk slots, each read whole (chunk, tag and room for the final tag) and
    // opened in place by its job; the oldest is handed out from ppos..pend once its job
    // verified. One slot and no thread until the helper threads start.
    uint8_t *        aslot[PGP_AEAD_SLOTS];
    pgp_aead_job_t   ajob[PGP_AEAD_SLOTS];
    size_t           aslots;    // slots in the ring
    size_t           aslotsize;
    size_t           ahead;     // oldest slot
    size_t           acount;    // slots holding a job, from ahead on
    bool             aheld;     // the oldest slot is being handed out
    bool             alast;     // the job of the last chunk was made
    bool             abroken;   // reading the body failed: no more slots are filled
    uint8_t          acarry[PGP_AEAD_MAX_TAG_LEN]; // read beyond the previous slot's chunk
    size_t           acarrylen;
    pgp_crypt_t      acrypt[PGP_AEAD_THREADS]; // the helper threads' contexts
    size_t           acrypts;
    pgp_aead_worker *aworker;
} pgp_source_encrypted_param_t;

static void
encrypted_fail(pgp_source_encrypted_param_t *param)
{
    param->failed = true;
    param->ctx->integrity_failed = true;
    stop_and_delete(param->aworker);
}

/* ---------------------------------------------------------------------------
 * Reading
 * ------------------------------------------------------------------------- */

// Moves the unread ciphertext to the front and reads more behind it, up to want bytes in hand.
static bool
encrypted_fill(pgp_source_encrypted_param_t *param, size_t want)
{
    if (param->cpos) {
        memmove(param->cbuf, param->cbuf + param->cpos, param->cend - param->cpos);
        param->cend -= param->cpos;
        param->cpos = 0;
    }
    want = VYK_MIN(want, param->cbufsize);
    while ((param->cend < want) && !param->body_done) {
        ssize_t read = packet_body_read(&param->pkt, param->cbuf + param->cend, want - param->cend);
        if (read < 0) {
            VYK_LOG("failed to read encrypted data");
            return false;
        }
        if (!read) {
            param->body_done = true;
            break;
        }
        param->cend += (size_t) read;
    }
    if (!param->body_done && packet_body_eof(&param->pkt)) {
        param->body_done = true;
    }
    return true;
}

static bool
mdc_check(pgp_source_encrypted_param_t *param, const uint8_t *enc)
{
    uint8_t mdcbuf[MDC_PKT_LEN];
    uint8_t digest[PGP_MAX_HASH_SIZE];
    pgp_cipher_cfb_decrypt(&param->decrypt, mdcbuf, enc, MDC_PKT_LEN);
    pgp_hash_add(&param->mdc, mdcbuf, 2);
    size_t dlen = pgp_hash_finish(&param->mdc, digest);
    bool   ok = true;
    if ((mdcbuf[0] != 0xD3) || (mdcbuf[1] != 0x14)) {
        VYK_LOG("mdc header check failed");
        ok = false;
    } else if ((dlen != MDC_DIGEST_LEN) ||
               botan_constant_time_compare(digest, mdcbuf + 2, MDC_DIGEST_LEN)) {
        VYK_LOG("mdc hash check failed");
        ok = false;
    }
    pgp_forget(mdcbuf, sizeof(mdcbuf));
    pgp_forget(digest, sizeof(digest));
    return ok;
}

// Past CFB_WORKER_AFTER bytes: the single small slot gives way to CFB_SLOTS full ones and the
// hashing thread. Called between slots, when no plaintext is left to hand out. Without memory or
// a thread the layer goes on as it was.
static void
encrypted_cfb_start_worker(pgp_source_encrypted_param_t *param)
{
    size_t   size = CFB_SLOTS * CFB_SLOT_SIZE;
    uint8_t *slots = (uint8_t *) malloc(size);
    if (!slots) {
        return;
    }
    pgp_hash_worker *worker = new (std::nothrow) pgp_hash_worker();
    if (!worker || !worker->start(&param->mdc)) {
        delete worker;
        free(slots);
        return;
    }
    pgp_forget(param->cbuf, param->cbufsize);
    free(param->cbuf);
    param->cbuf = slots;
    param->cbufsize = size;
    param->slot = CFB_SLOTS - 1;
    memset(param->tickets, 0, sizeof(param->tickets));
    param->worker = worker;
}

// Makes the next slot of plaintext: the held-back ciphertext and what follows it are read into
// the slot and decrypted in place, keeping the last bytes back for the MDC packet until the body
// ends; then the plaintext goes to the MDC hash, directly or through the hashing thread.
static bool
encrypted_cfb_next_slot(pgp_source_encrypted_param_t *param)
{
    const size_t hold = param->has_mdc ? MDC_PKT_LEN : 0;
    if (param->has_mdc && !param->worker && (param->cfbtotal >= CFB_WORKER_AFTER)) {
        encrypted_cfb_start_worker(param);
    }
    size_t idx = 0;
    size_t size = param->cbufsize;
    if (param->worker) {
        idx = (param->slot + 1) % CFB_SLOTS;
        size = CFB_SLOT_SIZE;
        param->worker->wait(param->tickets[idx]);
    }
    uint8_t *slot = param->cbuf + idx * size;
    size_t   have = param->heldlen;
    memcpy(slot, param->held, have);
    while ((have < size) && !param->body_done) {
        ssize_t read = packet_body_read(&param->pkt, slot + have, size - have);
        if (read < 0) {
            VYK_LOG("failed to read encrypted data");
            return false;
        }
        if (!read) {
            param->body_done = true;
            break;
        }
        have += (size_t) read;
        if (packet_body_eof(&param->pkt)) {
            param->body_done = true;
        }
    }
    if (have < hold) {
        // the data ended before the whole modification detection code
        VYK_LOG("wrong mdc read state");
        return false;
    }
    size_t n = have - hold;
    param->heldlen = hold;
    memcpy(param->held, slot + n, hold);
    param->slot = idx;
    param->cpos = idx * size;
    param->cend = param->cpos + n;
    if (n) {
        pgp_cipher_cfb_decrypt(&param->decrypt, slot, slot, n);
        param->cfbtotal += n;
    }
    if (n && param->has_mdc) {
        if (param->worker) {
            param->tickets[idx] = param->worker->submit(slot, n);
        } else {
            pgp_hash_add(&param->mdc, slot, n);
        }
    }
    if (!param->body_done) {
        return true;
    }
    if (param->has_mdc) {
        stop_and_delete(param->worker);
        if (!mdc_check(param, param->held)) {
            return false;
        }
        param->mdc_validated = true;
    }
    param->lastslot = true;
    return true;
}

static ssize_t
encrypted_src_read_cfb(pgp_source_encrypted_param_t *param, uint8_t *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        if (param->cpos == param->cend) {
            if (param->lastslot) {
                param->done = true;
                break;
            }
            if (done) {
                // hand out what is decrypted before waiting for more
                break;
            }
            if (!encrypted_cfb_next_slot(param)) {
                stop_and_delete(param->worker);
                encrypted_fail(param);
                return -1;
            }
            continue;
        }
        size_t n = VYK_MIN(len - done, param->cend - param->cpos);
        memcpy(buf + done, param->cbuf + param->cpos, n);
        param->cpos += n;
        done += n;
    }
    if (param->lastslot && (param->cpos == param->cend)) {
        param->done = true;
    }
    return (ssize_t) done;
}

// Associated data of chunk idx (13 bytes), or of the final tag with the total length (21).
static size_t
aead_fill_ad(pgp_source_encrypted_param_t *param, uint8_t *ad, uint64_t idx, bool final)
{
    ad[0] = param->pkt.hdr[0];
    ad[1] = (uint8_t) param->aead_hdr.version;
    ad[2] = param->aead_hdr.ealg;
    ad[3] = param->aead_hdr.aalg;
    ad[4] = (uint8_t) param->aead_hdr.csize;
    for (int i = 0; i < 8; i++) {
        ad[5 + i] = (uint8_t)(idx >> (56 - 8 * i));
    }
    if (!final) {
        return 13;
    }
    for (int i = 0; i < 8; i++) {
        ad[13 + i] = (uint8_t)(param->total >> (56 - 8 * i));
    }
    return 21;
}

// Nonce of chunk idx.
static size_t
aead_fill_nonce(pgp_source_encrypted_param_t *param, uint8_t *nonce, uint64_t idx)
{
    return pgp_cipher_aead_nonce(param->aead_hdr.aalg, param->aead_hdr.iv, nonce, (size_t) idx);
}

// Reads the next slot's worth of ciphertext into slot i (a whole chunk and the tag behind it,
// or what is left of the body) and makes its job: the chunk, and for the last one the final tag.
static bool
aead_prepare_slot(pgp_source_encrypted_param_t *param, size_t i)
{
    const size_t taglen = PGP_AEAD_MAX_TAG_LEN;
    const size_t full = param->chunklen + taglen;
    // encrypted_fill works on cbuf: point it at the slot, with the carried bytes in front
    param->cbuf = param->aslot[i];
    param->cbufsize = param->aslotsize;
    memcpy(param->cbuf, param->acarry, param->acarrylen);
    param->cpos = 0;
    param->cend = param->acarrylen;
    param->acarrylen = 0;
    if (!encrypted_fill(param, full + taglen)) {
        return false;
    }
    pgp_aead_job_t *job = &param->ajob[i];
    memset(job, 0, sizeof(*job));
    job->data = param->cbuf;
    size_t have = param->cend;
    if (!param->body_done) {
        // a whole chunk, more data behind it
        job->len = full;
        param->acarrylen = have - full;
        memcpy(param->acarry, param->cbuf + full, param->acarrylen);
    } else if ((have != taglen) && (have < 2 * taglen)) {
        // the last chunk (possibly empty or absent), then the final tag
        VYK_LOG("unexpected end of data");
        return false;
    } else {
        job->len = have - taglen;
        job->last = true;
        param->alast = true;
    }
    if (job->len) {
        job->nonce_len = aead_fill_nonce(param, job->nonce, param->chunkidx);
        aead_fill_ad(param, job->ad, param->chunkidx, false);
        VYK_DHEX("AEAD AD", job->ad, sizeof(job->ad));
        VYK_DHEX("AEAD nonce", job->nonce, job->nonce_len);
        param->total += job->len - taglen;
        param->chunkidx++;
    }
    if (job->last) {
        job->nonce_len = aead_fill_nonce(param, job->final_nonce, param->chunkidx);
        aead_fill_ad(param, job->final_ad, param->chunkidx, true);
        VYK_DHEX("AEAD final AD", job->final_ad, sizeof(job->final_ad));
    }
    return true;
}

// Starts the helper threads (crypto/aead-worker.h tunables) once PGP_AEAD_THREADS_AFTER bytes
// were read, growing the ring from one slot to as many as PGP_AEAD_SLOTS_BYTES holds. Runs only
// with no job in the ring; any failure leaves reading on this thread.
static void
aead_maybe_start_worker(pgp_source_encrypted_param_t *param)
{
    if (param->aworker || !param->acrypts || param->acount || param->alast ||
        (param->total < PGP_AEAD_THREADS_AFTER)) {
        return;
    }
    size_t slots = VYK_MIN((size_t) PGP_AEAD_SLOTS, PGP_AEAD_SLOTS_BYTES / param->aslotsize);
    size_t threads = VYK_MIN(param->acrypts, slots - 1);
    // the contexts are used by one side only: after the first try they are not offered again
    param->acrypts = 0;
    for (size_t i = 1; i < slots; i++) {
        param->aslot[i] = (uint8_t *) malloc(param->aslotsize);
        if (!param->aslot[i]) {
            slots = i;
            break;
        }
    }
    threads = VYK_MIN(threads, slots - 1);
    if (!threads) {
        return;
    }
    pgp_aead_worker *worker = new (std::nothrow) pgp_aead_worker();
    if (!worker || !worker->start(param->acrypt, threads)) {
        delete worker;
        return;
    }
    param->aworker = worker;
    // with a single slot the ring was always at slot 0; it is empty now, so it simply grows
    param->ahead = 0;
    param->aslots = slots;
}

// Hands the oldest slot back, refills the free slots and waits for the next one to verify; its
// plaintext is then delivered. After the last chunk the final tag has been checked too.
static bool
aead_next_chunk(pgp_source_encrypted_param_t *param)
{
    const size_t taglen = PGP_AEAD_MAX_TAG_LEN;
    param->ppos = param->pend = 0;
    if (param->aheld) {
        param->aheld = false;
        param->ahead = (param->ahead + 1) % param->aslots;
        param->acount--;
    }
    aead_maybe_start_worker(param);
    while ((param->acount < param->aslots) && !param->alast && !param->abroken) {
        size_t i = (param->ahead + param->acount) % param->aslots;
        if (!aead_prepare_slot(param, i)) {
            // the chunks already in the ring are still delivered, as without read-ahead
            param->abroken = true;
            break;
        }
        param->acount++;
        if (!param->aworker) {
            pgp_aead_job_run(&param->decrypt, &param->ajob[i]);
            break;
        }
        param->aworker->submit(&param->ajob[i]);
    }
    if (!param->acount) {
        if (!param->abroken) {
            VYK_LOG("wrong aead read state");
        }
        return false;
    }
    pgp_aead_job_t *job = &param->ajob[param->ahead];
    bool            ok = param->aworker ? param->aworker->wait(job) : job->ok;
    if (!ok) {
        VYK_LOG(job->chunk_ok ? "wrong last chunk" : "failed to finalize aead chunk");
        return false;
    }
    param->cbuf = param->aslot[param->ahead];
    param->pend = job->len ? job->len - taglen : 0;
    param->aheld = true;
    if (job->last) {
        param->aead_validated = true;
        stop_and_delete(param->aworker);
    }
    return true;
}

static ssize_t
encrypted_src_read_aead(pgp_source_encrypted_param_t *param, uint8_t *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        if (param->ppos == param->pend) {
            if (param->aead_validated) {
                param->done = true;
                break;
            }
            if (!aead_next_chunk(param)) {
                encrypted_fail(param);
                return -1;
            }
            continue;
        }
        size_t n = VYK_MIN(len - done, param->pend - param->ppos);
        memcpy(buf + done, param->cbuf + param->ppos, n);
        param->ppos += n;
        done += n;
    }
    return (ssize_t) done;
}

static ssize_t
encrypted_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_encrypted_param_t *param = (pgp_source_encrypted_param_t *) src->param;
    if (!param || param->failed) {
        return -1;
    }
    if (param->done) {
        return 0;
    }
    if (param->aead) {
        return encrypted_src_read_aead(param, (uint8_t *) buf, len);
    }
    return encrypted_src_read_cfb(param, (uint8_t *) buf, len);
}

static vyk_result_t
encrypted_src_finish(pgp_source_t *src)
{
    pgp_source_encrypted_param_t *param = (pgp_source_encrypted_param_t *) src->param;
    if (!param) {
        return VYK_ERROR_BAD_STATE;
    }
    // data the inner layers left unread is still covered by the integrity check
    if (!param->failed && !param->done) {
        uint8_t *scratch = (uint8_t *) malloc(PGP_READER_BLOCK_SIZE);
        if (!scratch) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        while (!param->failed && !src_eof(src)) {
            if (src_read(src, scratch, PGP_READER_BLOCK_SIZE) < 0) {
                break;
            }
        }
        pgp_forget(scratch, PGP_READER_BLOCK_SIZE);
        free(scratch);
    }
    if (param->aead && !param->aead_validated) {
        VYK_LOG("aead last chunk was not validated");
        encrypted_fail(param);
        return VYK_ERROR_BAD_STATE;
    }
    if (param->has_mdc && !param->mdc_validated) {
        VYK_LOG("mdc was not validated");
        encrypted_fail(param);
        return VYK_ERROR_BAD_STATE;
    }
    return param->failed ? VYK_ERROR_BAD_STATE : VYK_SUCCESS;
}

static void
encrypted_src_close(pgp_source_t *src)
{
    pgp_source_encrypted_param_t *param = (pgp_source_encrypted_param_t *) src->param;
    if (!param) {
        return;
    }
    for (list_item *it = list_front(param->pubencs); it; it = list_next(it)) {
        // list items are raw memory: release the encrypted values by hand
        pgp_reset((pgp_pk_sesskey_t *) it);
    }
    list_destroy(&param->pubencs);
    for (list_item *it = list_front(param->symencs); it; it = list_next(it)) {
        pgp_forget(it, sizeof(pgp_sk_sesskey_t));
    }
    list_destroy(&param->symencs);
    // the helper threads use the slots and their contexts: they end first
    stop_and_delete(param->aworker);
    for (size_t i = 0; i < PGP_AEAD_SLOTS; i++) {
        if (param->aslot[i]) {
            pgp_forget(param->aslot[i], param->aslotsize);
            free(param->aslot[i]);
        }
    }
    if (param->aead) {
        // cbuf points into the slots
        param->cbuf = NULL;
    }
    for (size_t i = 0; i < PGP_AEAD_THREADS; i++) {
        pgp_cipher_aead_destroy(&param->acrypt[i]);
    }
    if (param->cipher_started) {
        if (param->aead) {
            pgp_cipher_aead_destroy(&param->decrypt);
        } else {
            pgp_cipher_cfb_finish(&param->decrypt);
        }
    }
    // the hashing thread reads the slots and the hash: it ends before they go
    stop_and_delete(param->worker);
    pgp_hash_release(&param->mdc);
    if (param->cbuf) {
        pgp_forget(param->cbuf, param->cbufsize);
        free(param->cbuf);
    }
    packet_params_close(&param->pkt);
    pgp_forget(param, sizeof(*param));
    free(param);
    src->param = NULL;
}

/* ---------------------------------------------------------------------------
 * Starting the data cipher
 * ------------------------------------------------------------------------- */

static vyk_result_t
encrypted_start_cfb(pgp_source_encrypted_param_t *param, pgp_symm_alg_t alg, const uint8_t *key)
{
    size_t bs = pgp_block_size(alg);
    if (!bs || !pgp_is_sa_supported(alg)) {
        VYK_LOG("unsupported symmetric algorithm %d", (int) alg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    uint8_t enc[PGP_MAX_BLOCK_SIZE + 2];
    uint8_t dec[PGP_MAX_BLOCK_SIZE + 2];
    if (packet_body_peek(&param->pkt, enc, bs + 2) != (ssize_t)(bs + 2)) {
        VYK_LOG("failed to read encrypted header");
        return VYK_ERROR_READ;
    }
    vyk_result_t ret = pgp_cipher_cfb_start(&param->decrypt, alg, key, NULL);
    if (ret) {
        VYK_LOG("failed to start cipher");
        return ret;
    }
    pgp_cipher_cfb_decrypt(&param->decrypt, dec, enc, bs + 2);
    if ((dec[bs - 2] != dec[bs]) || (dec[bs - 1] != dec[bs + 1])) {
        VYK_LOG("checksum check failed");
        pgp_cipher_cfb_finish(&param->decrypt);
        pgp_forget(dec, sizeof(dec));
        return VYK_ERROR_DECRYPT_FAILED;
    }
    if (param->has_mdc) {
        if (!pgp_hash_create(&param->mdc, PGP_HASH_SHA1)) {
            VYK_LOG("cannot create sha1 hash");
            pgp_cipher_cfb_finish(&param->decrypt);
            pgp_forget(dec, sizeof(dec));
            return VYK_ERROR_GENERIC;
        }
        pgp_hash_add(&param->mdc, dec, bs + 2);
    } else {
        // the old packet restarts the feedback on the ciphertext after the prefix
        pgp_cipher_cfb_resync(&param->decrypt, enc + 2);
    }
    pgp_forget(dec, sizeof(dec));
    uint8_t skip[PGP_MAX_BLOCK_SIZE + 2];
    if (packet_body_read(&param->pkt, skip, bs + 2) != (ssize_t)(bs + 2)) {
        pgp_cipher_cfb_finish(&param->decrypt);
        pgp_hash_release(&param->mdc);
        return VYK_ERROR_READ;
    }
    param->cbufsize = CFB_SMALL_SLOT_SIZE;
    param->cbuf = (uint8_t *) malloc(param->cbufsize);
    param->slot = 0;
    param->cpos = param->cend = 0;
    if (!param->cbuf) {
        pgp_cipher_cfb_finish(&param->decrypt);
        pgp_hash_release(&param->mdc);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    param->cipher_started = true;
    return VYK_SUCCESS;
}

static vyk_result_t
encrypted_start_aead(pgp_source_encrypted_param_t *param, pgp_symm_alg_t alg, const uint8_t *key)
{
    if (alg != param->aead_hdr.ealg) {
        VYK_LOG("session key cipher %d differs from the data cipher %d",
                (int) alg,
                (int) param->aead_hdr.ealg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = pgp_cipher_aead_init(&param->decrypt, alg, param->aead_hdr.aalg, key, true);
    if (ret) {
        return ret;
    }
    param->aslotsize = param->chunklen + 2 * PGP_AEAD_MAX_TAG_LEN;
    param->aslot[0] = (uint8_t *) malloc(param->aslotsize);
    if (!param->aslot[0]) {
        VYK_LOG("allocation failed");
        pgp_cipher_aead_destroy(&param->decrypt);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    param->aslots = 1;
    // contexts for the helper threads, made while the key is in hand; without them reading
    // stays on this thread
    if ((param->chunklen >= PGP_AEAD_THREADS_MIN_CHUNK) &&
        (2 * param->aslotsize <= PGP_AEAD_SLOTS_BYTES) &&
        (std::thread::hardware_concurrency() > 1)) {
        for (size_t i = 0; i < PGP_AEAD_THREADS; i++) {
            if (pgp_cipher_aead_init(&param->acrypt[i], alg, param->aead_hdr.aalg, key, true)) {
                break;
            }
            param->acrypts++;
        }
    }
    param->cipher_started = true;
    return VYK_SUCCESS;
}

// Starts the data cipher with a session key. What the callers report of a failure is theirs to
// decide: it may depend on decrypted bytes.
static vyk_result_t
encrypted_start_cipher(pgp_source_encrypted_param_t *param, pgp_symm_alg_t alg, const uint8_t *key)
{
    if (param->cipher_started) {
        return VYK_ERROR_BAD_STATE;
    }
    vyk_result_t ret =
      param->aead ? encrypted_start_aead(param, alg, key) : encrypted_start_cfb(param, alg, key);
    vyk_ctx_t *octx = param->ctx->handler.ctx;
    if (!ret && octx && (octx->flags & VYK_CTX_KEEP_SESSION_KEY)) {
        octx->used_key.set = true;
        octx->used_key.alg = alg;
        octx->used_key.len = pgp_key_size(alg);
        memcpy(octx->used_key.key, key, octx->used_key.len);
    }
    return ret;
}

/* ---------------------------------------------------------------------------
 * Session keys
 * ------------------------------------------------------------------------- */

static vyk_result_t
encrypted_start_with(void *param, pgp_symm_alg_t alg, const uint8_t *key)
{
    return encrypted_start_cipher((pgp_source_encrypted_param_t *) param, alg, key);
}

/* ---------------------------------------------------------------------------
 * Set-up
 * ------------------------------------------------------------------------- */

static bool
read_aead_hdr(pgp_source_packet_param_t *pkt, pgp_aead_hdr_t *hdr)
{
    uint8_t hbuf[4];
    memset(hdr, 0, sizeof(*hdr));
    if (packet_body_read(pkt, hbuf, 4) != 4) {
        return false;
    }
    hdr->version = hbuf[0];
    hdr->ealg = (pgp_symm_alg_t) hbuf[1];
    hdr->aalg = (pgp_aead_alg_t) hbuf[2];
    hdr->csize = hbuf[3];
    hdr->ivlen = pgp_cipher_aead_nonce_len(hdr->aalg);
    if (!hdr->ivlen) {
        VYK_LOG("wrong aead nonce length: alg %d", (int) hdr->aalg);
        return false;
    }
    return packet_body_read(pkt, hdr->iv, hdr->ivlen) == (ssize_t) hdr->ivlen;
}

bool
encrypted_src_checked_at_end(const pgp_source_t *src)
{
    if ((src->type != PGP_STREAM_ENCRYPTED) || !src->param) {
        return false;
    }
    const pgp_source_encrypted_param_t *param = (const pgp_source_encrypted_param_t *) src->param;
    return param->has_mdc && !param->aead;
}

bool
get_aead_src_hdr(pgp_source_t *src, pgp_aead_hdr_t *hdr)
{
    uint8_t hbuf[4];
    memset(hdr, 0, sizeof(*hdr));
    if (!src_read_eq(src, hbuf, 4)) {
        return false;
    }
    hdr->version = hbuf[0];
    hdr->ealg = (pgp_symm_alg_t) hbuf[1];
    hdr->aalg = (pgp_aead_alg_t) hbuf[2];
    hdr->csize = hbuf[3];
    hdr->ivlen = pgp_cipher_aead_nonce_len(hdr->aalg);
    if (!hdr->ivlen) {
        VYK_LOG("wrong aead nonce length: alg %d", (int) hdr->aalg);
        return false;
    }
    return src_read_eq(src, hdr->iv, hdr->ivlen);
}

// Reads one session-key packet into the lists of the layer.
static vyk_result_t
encrypted_read_sesskey(pgp_source_encrypted_param_t *param, int type)
{
    pgp_source_t *readsrc = param->pkt.readsrc;
    vyk_result_t  ret;
    if (type == PGP_PKT_SK_SESSION_KEY) {
        pgp_sk_sesskey_t skey;
        ret = stream_parse_sk_sesskey(readsrc, &skey);
        if (!ret && !list_append(&param->symencs, &skey, sizeof(skey))) {
            ret = VYK_ERROR_OUT_OF_MEMORY;
        }
        pgp_forget(&skey, sizeof(skey));
        return ret;
    }
    pgp_pk_sesskey_t pkey;
    ret = stream_parse_pk_sesskey(readsrc, &pkey);
    if (!ret && !list_append_moved(&param->pubencs, &pkey)) {
        ret = VYK_ERROR_OUT_OF_MEMORY;
    }
    return ret;
}

// Symmetrically encrypted data without integrity protection (tag 9), only when allowed.
static vyk_result_t
encrypted_start_se_data(pgp_source_encrypted_param_t *param)
{
    const vyk_ctx_t *octx = param->ctx->handler.ctx;
    if (!pgp_unprotected_data_allowed(octx && (octx->flags & VYK_CTX_ALLOW_UNPROTECTED))) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    return init_packet_params(&param->pkt);
}

// Integrity-protected data (tag 18): the version byte.
static vyk_result_t
encrypted_start_seip_data(pgp_source_encrypted_param_t *param)
{
    vyk_result_t ret = init_packet_params(&param->pkt);
    if (ret) {
        return ret;
    }
    uint8_t ver = 0;
    if (packet_body_read(&param->pkt, &ver, 1) != 1) {
        VYK_LOG("failed to read mdc version");
        return VYK_ERROR_READ;
    }
    if (ver != PGP_SE_IP_DATA_VERSION) {
        VYK_LOG("unknown mdc ver: %d", (int) ver);
        return VYK_ERROR_BAD_FORMAT;
    }
    param->has_mdc = true;
    return VYK_SUCCESS;
}

// AEAD encrypted data (tag 20): the header with the nonce, and the chunk size.
static vyk_result_t
encrypted_start_aead_data(pgp_source_encrypted_param_t *param)
{
    param->aead = true;
    vyk_result_t ret = init_packet_params(&param->pkt);
    if (ret) {
        return ret;
    }
    pgp_aead_hdr_t *hdr = &param->aead_hdr;
    if (!read_aead_hdr(&param->pkt, hdr)) {
        VYK_LOG("failed to read AEAD header");
        return VYK_ERROR_READ;
    }
    if (hdr->version != 1) {
        VYK_LOG("unknown aead ver: %d", hdr->version);
        return VYK_ERROR_BAD_FORMAT;
    }
    if ((hdr->aalg != PGP_AEAD_EAX) && (hdr->aalg != PGP_AEAD_OCB)) {
        VYK_LOG("unknown aead alg: %d", (int) hdr->aalg);
        return VYK_ERROR_BAD_FORMAT;
    }
    if (hdr->csize > 56) {
        VYK_LOG("too large chunk size: %d", hdr->csize);
        return VYK_ERROR_BAD_FORMAT;
    }
    if (hdr->csize > PGP_AEAD_MAX_CHUNK_BITS) {
        // every chunk is held whole until its tag is checked
        VYK_LOG("too large chunk size: %d (at most %d is read)", hdr->csize, PGP_AEAD_MAX_CHUNK_BITS);
        return VYK_ERROR_NOT_SUPPORTED;
    }
    param->chunklen = (size_t) 1 << (hdr->csize + 6);
    return VYK_SUCCESS;
}

// Reads the session-key packets up to the encrypted data packet and that packet's header.
static vyk_result_t
encrypted_read_packets(pgp_source_encrypted_param_t *param)
{
    pgp_source_t *readsrc = param->pkt.readsrc;
    while (true) {
        uint8_t ptag = 0;
        if (src_peek(readsrc, &ptag, 1) != 1) {
            VYK_LOG("failed to read packet header");
            return VYK_ERROR_READ;
        }
        int          type = get_packet_type(ptag);
        vyk_result_t ret = VYK_SUCCESS;
        switch (type) {
        case PGP_PKT_SK_SESSION_KEY:
        case PGP_PKT_PK_SESSION_KEY:
            ret = encrypted_read_sesskey(param, type);
            break;
        case PGP_PKT_MARKER:
        case PGP_PKT_PADDING_TAG:
            ret = stream_skip_packet(readsrc);
            break;
        case PGP_PKT_SE_DATA:
            return encrypted_start_se_data(param);
        case PGP_PKT_SE_IP_DATA:
            return encrypted_start_seip_data(param);
        case PGP_PKT_AEAD_ENCRYPTED:
            return encrypted_start_aead_data(param);
        default:
            VYK_LOG("unknown packet type: %d", type);
            return VYK_ERROR_BAD_FORMAT;
        }
        if (ret) {
            return ret;
        }
    }
}

vyk_result_t
init_encrypted_src(pgp_processing_ctx_t *ctx, pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!init_src_common(src, sizeof(pgp_source_encrypted_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_encrypted_param_t *param = (pgp_source_encrypted_param_t *) src->param;
    param->ctx = ctx;
    param->pkt.readsrc = readsrc;
    src->read = encrypted_src_read;
    src->finish = encrypted_src_finish;
    src->close = encrypted_src_close;
    src->type = PGP_STREAM_ENCRYPTED;

    vyk_result_t ret = encrypted_read_packets(param);
    if (!ret) {
        pgp_sesskey_search_t search = {
          param->ctx, param->pubencs, param->symencs, encrypted_start_with, param};
        ret = encrypted_obtain_key(&search);
    }
    if (ret) {
        src_close(src);
        return ret;
    }
    return VYK_SUCCESS;
}

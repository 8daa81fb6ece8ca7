// AEAD chunk jobs, opened or sealed inline or by a small pool of threads.
#include <new>
#include <system_error>
#include "crypto/aead-worker.h"
#include "base/logging.h"

namespace {

// The calls of one AEAD message in order: ad, nonce, the bulk as one update, the final piece;
// the first failure is the result.
vyk_result_t
aead_message(pgp_crypt_t *  crypt,
             const uint8_t *nonce,
             size_t         nonce_len,
             const uint8_t *ad,
             size_t         ad_len,
             uint8_t *      data,
             size_t         bulk,
             uint8_t *      final_out,
             const uint8_t *final_in,
             size_t         final_len)
{
    vyk_result_t ret = pgp_cipher_aead_set_ad(crypt, ad, ad_len);
    if (!ret) {
        ret = pgp_cipher_aead_start(crypt, nonce, nonce_len);
    }
    if (!ret && bulk) {
        ret = pgp_cipher_aead_update(crypt, data, data, bulk);
    }
    if (!ret) {
        ret = pgp_cipher_aead_finish(crypt, final_out, final_in, final_len);
    }
    if (ret) {
        pgp_cipher_aead_reset(crypt);
    }
    return ret;
}

// Decrypts and verifies len bytes (ciphertext and tag) in place; out null: a tag alone.
vyk_result_t
open_in_place(pgp_crypt_t *crypt,
              const uint8_t *nonce,
              size_t         nonce_len,
              const uint8_t *ad,
              size_t         ad_len,
              uint8_t *      data,
              size_t         len,
              bool           tag_only)
{
    const size_t taglen = PGP_AEAD_MAX_TAG_LEN;
    if (len < taglen) {
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // The bulk goes through one update call: Botan copies a final piece byte by byte before
    // processing it, so only the granularity remainder and the tag go through finish.
    size_t gran = pgp_cipher_aead_granularity(crypt);
    size_t body = len - taglen;
    size_t bulk = (tag_only || !gran) ? 0 : body - (body % gran);
    return aead_message(crypt,
                        nonce,
                        nonce_len,
                        ad,
                        ad_len,
                        data,
                        bulk,
                        tag_only ? NULL : data + bulk,
                        data + bulk,
                        len - bulk);
}

// Encrypts len bytes in place, the tag behind them (len + 16 bytes); out null: a tag alone.
vyk_result_t
seal_in_place(pgp_crypt_t *crypt,
              const uint8_t *nonce,
              size_t         nonce_len,
              const uint8_t *ad,
              size_t         ad_len,
              uint8_t *      data,
              size_t         len)
{
    size_t gran = pgp_cipher_aead_granularity(crypt);
    size_t bulk = gran ? len - (len % gran) : 0;
    return aead_message(crypt,
                        nonce,
                        nonce_len,
                        ad,
                        ad_len,
                        data,
                        bulk,
                        data + bulk,
                        len > bulk ? data + bulk : NULL,
                        len - bulk);
}

// The chunk (when there is one), then the final tag (when last), with one context.
vyk_result_t
run_job(pgp_crypt_t *crypt, pgp_aead_job_t *job)
{
    const size_t taglen = PGP_AEAD_MAX_TAG_LEN;
    const bool   sealing = !crypt->aead.decrypt;
    vyk_result_t ret = VYK_SUCCESS;
    if (job->len) {
        ret = sealing ? seal_in_place(crypt,
                                      job->nonce,
                                      job->nonce_len,
                                      job->ad,
                                      sizeof(job->ad),
                                      job->data,
                                      job->len) :
                        open_in_place(crypt,
                                      job->nonce,
                                      job->nonce_len,
                                      job->ad,
                                      sizeof(job->ad),
                                      job->data,
                                      job->len,
                                      false);
    }
    job->chunk_ok = !ret;
    if (ret || !job->last) {
        return ret;
    }
    if (sealing) {
        return seal_in_place(crypt,
                             job->final_nonce,
                             job->nonce_len,
                             job->final_ad,
                             sizeof(job->final_ad),
                             job->data + (job->len ? job->len + taglen : 0),
                             0);
    }
    return open_in_place(crypt,
                         job->final_nonce,
                         job->nonce_len,
                         job->final_ad,
                         sizeof(job->final_ad),
                         job->data + job->len,
                         taglen,
                         true);
}

} // namespace

bool
pgp_aead_job_run(pgp_crypt_t *crypt, pgp_aead_job_t *job)
{
    job->result = run_job(crypt, job);
    job->ok = !job->result;
    return job->ok;
}

/* pgp_aead_worker */

enum { JOB_QUEUED = 1, JOB_RUNNING, JOB_DONE };

bool
pgp_aead_worker::start(pgp_crypt_t *crypts, size_t count)
{
    if (!threads_.empty()) {
        return false;
    }
    quit_ = false;
    try {
        threads_.reserve(count);
    } catch (const std::bad_alloc &) {
        VYK_LOG("cannot start decryption threads: out of memory");
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        try {
            threads_.emplace_back(&pgp_aead_worker::run, this, &crypts[i]);
        } catch (const std::exception &e) {
            VYK_LOG("cannot start a decryption thread: %s", e.what());
            break;
        }
    }
    return !threads_.empty();
}

void
pgp_aead_worker::submit(pgp_aead_job_t *job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    job->ok = false;
    job->chunk_ok = false;
    job->result = VYK_ERROR_GENERIC;
    try {
        queue_.push_back(job);
    } catch (const std::bad_alloc &) {
        // The job fails as a chunk that did not open or seal: the layer reports the error.
        job->result = VYK_ERROR_OUT_OF_MEMORY;
        job->state = JOB_DONE;
        return;
    }
    job->state = JOB_QUEUED;
    work_.notify_one();
}

bool
pgp_aead_worker::wait(pgp_aead_job_t *job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [job] { return job->state == JOB_DONE; });
    return job->ok;
}

void
pgp_aead_worker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        queue_.clear();
        work_.notify_all();
    }
    for (auto &t : threads_) {
        t.join();
    }
    threads_.clear();
}

void
pgp_aead_worker::run(pgp_crypt_t *crypt)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) {
            return;
        }
        pgp_aead_job_t *job = queue_.front();
        queue_.pop_front();
        job->state = JOB_RUNNING;
        lock.unlock();
        pgp_aead_job_run(crypt, job);
        lock.lock();
        job->state = JOB_DONE;
        done_.notify_all();
    }
}

// AEAD chunk jobs, opened or sealed inline or by a small pool of threads.
#include <new>
#include <system_error>
#include "crypto/aead-worker.h"
#include "base/logging.h"

namespace {

// Decrypts and verifies len bytes (ciphertext and tag) in place; out null: a tag alone.
bool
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
        return false;
    }
    // The bulk goes through one update call: Botan copies a final piece byte by byte before
    // processing it, so only the granularity remainder and the tag go through finish.
    size_t gran = pgp_cipher_aead_granularity(crypt);
    size_t body = len - taglen;
    size_t bulk = (tag_only || !gran) ? 0 : body - (body % gran);
    bool   ok = !pgp_cipher_aead_set_ad(crypt, ad, ad_len) &&
              !pgp_cipher_aead_start(crypt, nonce, nonce_len) &&
              (!bulk || !pgp_cipher_aead_update(crypt, data, data, bulk)) &&
              !pgp_cipher_aead_finish(crypt, tag_only ? NULL : data + bulk, data + bulk, len - bulk);
    if (!ok) {
        pgp_cipher_aead_reset(crypt);
    }
    return ok;
}

// Encrypts len bytes in place, the tag behind them (len + 16 bytes); out null: a tag alone.
bool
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
    bool   ok = !pgp_cipher_aead_set_ad(crypt, ad, ad_len) &&
              !pgp_cipher_aead_start(crypt, nonce, nonce_len) &&
              (!bulk || !pgp_cipher_aead_update(crypt, data, data, bulk)) &&
              !pgp_cipher_aead_finish(
                crypt, data + bulk, len > bulk ? data + bulk : NULL, len - bulk);
    if (!ok) {
        pgp_cipher_aead_reset(crypt);
    }
    return ok;
}

} // namespace

bool
pgp_aead_job_run(pgp_crypt_t *crypt, pgp_aead_job_t *job)
{
    if (!crypt->aead.decrypt) {
        const size_t taglen = PGP_AEAD_MAX_TAG_LEN;
        job->chunk_ok = !job->len || seal_in_place(crypt,
                                                   job->nonce,
                                                   job->nonce_len,
                                                   job->ad,
                                                   sizeof(job->ad),
                                                   job->data,
                                                   job->len);
        job->ok = job->chunk_ok &&
                  (!job->last || seal_in_place(crypt,
                                               job->final_nonce,
                                               job->nonce_len,
                                               job->final_ad,
                                               sizeof(job->final_ad),
                                               job->data + (job->len ? job->len + taglen : 0),
                                               0));
        return job->ok;
    }
    job->chunk_ok = !job->len || open_in_place(crypt,
                                               job->nonce,
                                               job->nonce_len,
                                               job->ad,
                                               sizeof(job->ad),
                                               job->data,
                                               job->len,
                                               false);
    job->ok = job->chunk_ok && (!job->last || open_in_place(crypt,
                                                            job->final_nonce,
                                                            job->nonce_len,
                                                            job->final_ad,
                                                            sizeof(job->final_ad),
                                                            job->data + job->len,
                                                            PGP_AEAD_MAX_TAG_LEN,
                                                            true));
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
    try {
        queue_.push_back(job);
    } catch (const std::bad_alloc &) {
        // The job fails as a chunk that did not open or seal: the layer reports the error.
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

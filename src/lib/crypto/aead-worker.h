// Opening AEAD chunks in place, inline or on helper threads. A job is one chunk of an AEAD
// stream (its ciphertext and tag) and, for the last one, the final tag behind it. The plaintext
// of a job replaces its ciphertext; it may be used only once the job reports success.
#ifndef VYK_CRYPTO_AEAD_WORKER_H_
#define VYK_CRYPTO_AEAD_WORKER_H_

#include <stdint.h>
#include <stddef.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include "crypto/symmetric.h"

typedef struct pgp_aead_job_t {
    uint8_t *data;  // the chunk (len bytes: ciphertext, then its tag), then the final tag if last
    size_t   len;   // 0: no chunk, only the final tag
    uint8_t  nonce[PGP_AEAD_MAX_NONCE_LEN];
    size_t   nonce_len;
    uint8_t  ad[13];
    bool     last;  // the final tag (16 bytes) follows at data + len
    uint8_t  final_nonce[PGP_AEAD_MAX_NONCE_LEN];
    uint8_t  final_ad[21];
    bool     ok;    // result, valid once the job is done
    bool     chunk_ok; // the chunk verified (false with ok false: the final tag failed)
    int      state; // worker bookkeeping
} pgp_aead_job_t;

// Opens the job with a decryption context: the chunk, then the final tag. Sets and returns ok.
// A wrong tag is silent. The context is reset either way.
bool pgp_aead_job_run(pgp_crypt_t *crypt, pgp_aead_job_t *job);

// Helper threads, each with a decryption context of its own, open queued jobs in any order;
// the caller collects each job's result with wait().
class pgp_aead_worker {
  public:
    pgp_aead_worker() = default;
    ~pgp_aead_worker() { stop(); }
    pgp_aead_worker(const pgp_aead_worker &) = delete;
    pgp_aead_worker &operator=(const pgp_aead_worker &) = delete;

    // Starts one thread per context; the contexts belong to the threads until stop() returned.
    // False (and no thread left running) when not a single thread could be made.
    bool   start(pgp_crypt_t *crypts, size_t count);
    size_t threads() const { return threads_.size(); }
    // Queues job; the caller leaves the job and its buffer alone until wait(job) returned.
    void submit(pgp_aead_job_t *job);
    // Waits until job is done; its result.
    bool wait(pgp_aead_job_t *job);
    // Drops the queued jobs, lets the running ones end and ends the threads. Accepts a worker
    // never started.
    void stop();

  private:
    void run(pgp_crypt_t *crypt);

    std::vector<std::thread>     threads_;
    std::mutex                   mutex_;
    std::condition_variable      work_; // a job was queued or the end was asked for
    std::condition_variable      done_; // a job was done
    std::deque<pgp_aead_job_t *> queue_;
    bool                         quit_ = false;
};

#endif

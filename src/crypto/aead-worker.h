// AEAD chunks opened or sealed in place, inline or on helper threads. A job is one chunk of an
// AEAD stream and, for the last one, the final tag behind it. Opening: the plaintext replaces the
// ciphertext and may be used only once the job reports success. Sealing: the ciphertext and tag
// replace the plaintext.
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

// Tunables of the message reader and writer: helper threads and chunk slots per stream, the
// memory all slots of a stream may take, the shortest chunk worth handing over (shorter ones cost
// more to hand over than to process) and the plaintext after which a stream starts its threads
// (small messages never do).
#define PGP_AEAD_THREADS 2
#define PGP_AEAD_SLOTS 4
#define PGP_AEAD_SLOTS_BYTES ((size_t) 4 * 1024 * 1024)
#define PGP_AEAD_THREADS_MIN_CHUNK ((size_t) 16384)
#define PGP_AEAD_THREADS_AFTER ((uint64_t) 1024 * 1024)

typedef struct pgp_aead_job_t {
    // Opening: the chunk (len bytes: ciphertext, then its tag), then the final tag if last.
    // Sealing: len plaintext bytes, room for their tag, then room for the final tag if last.
    uint8_t *data;
    size_t   len; // 0: no chunk, only the final tag
    uint8_t  nonce[PGP_AEAD_MAX_NONCE_LEN];
    size_t   nonce_len;
    uint8_t  ad[13];
    bool     last;  // the final tag (16 bytes) follows at data + len
    uint8_t  final_nonce[PGP_AEAD_MAX_NONCE_LEN];
    uint8_t  final_ad[21];
    bool     ok;    // result, valid once the job is done
    bool     chunk_ok; // the chunk verified (false with ok false: the final tag failed)
    vyk_result_t result; // why the job failed (VYK_SUCCESS with ok), valid once it is done
    int      state; // worker bookkeeping
} pgp_aead_job_t;

// Runs the job with a decryption context (opens it: a wrong tag is silent) or an encryption
// context (seals it): the chunk, then the final tag. Sets result (the first failing call's) and
// returns ok. The context is reset either way.
bool pgp_aead_job_run(pgp_crypt_t *crypt, pgp_aead_job_t *job);

// Helper threads, each with a context of its own, run queued jobs in any order;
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

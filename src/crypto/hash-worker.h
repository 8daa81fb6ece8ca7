// A hash fed on a second thread: the caller hands over buffers in order, keeps each untouched
// until the worker has taken it in, and gets the same digest as feeding the hash itself.
#ifndef VYK_CRYPTO_HASH_WORKER_H_
#define VYK_CRYPTO_HASH_WORKER_H_

#include <stdint.h>
#include <stddef.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include "crypto/hash.h"

class pgp_hash_worker {
  public:
    pgp_hash_worker() = default;
    ~pgp_hash_worker() { stop(); }
    pgp_hash_worker(const pgp_hash_worker &) = delete;
    pgp_hash_worker &operator=(const pgp_hash_worker &) = delete;

    // Starts the thread feeding hash; false (and nothing started) when no thread can be made.
    // The caller must not touch hash until stop() returned. An idle thread is woken once batch
    // jobs wait (or by wait() and stop()): a caller slower than the hash then pays for one
    // wake-up per batch instead of one per job. With help, wait() hashes the oldest jobs itself
    // while the thread is on none (asleep, or not yet run on a busy machine) instead of waiting
    // for it.
    bool start(pgp_hash_t *hash, size_t batch = 1, bool help = false);
    bool running() const { return thread_.joinable(); }
    // Queues len bytes at buf; returns the ticket to wait for before buf may change.
    // Blocks while the queue is full.
    uint64_t submit(const uint8_t *buf, size_t len);
    // Returns once the job with this ticket (and every earlier one) is hashed.
    void wait(uint64_t ticket);
    // Jobs wait() hashed itself.
    uint64_t helped() const { return helped_; }
    // Hashes what is queued and ends the thread. Accepts a worker never started.
    void stop();

  private:
    static const size_t QUEUE = 16;
    struct job_t {
        const uint8_t *buf;
        size_t         len;
    };
    void run();
    // Hashes the oldest queued job outside the lock (held on entry and on return).
    void hash_oldest(std::unique_lock<std::mutex> &lock);

    std::thread             thread_;
    std::mutex              mutex_;
    std::condition_variable work_; // a job was queued or the end was asked for
    std::condition_variable done_; // a job was hashed
    pgp_hash_t *            hash_ = nullptr;
    job_t                   jobs_[QUEUE] = {};
    uint64_t                queued_ = 0; // tickets handed out
    uint64_t                hashed_ = 0; // jobs finished
    size_t                  batch_ = 1;
    bool                    help_ = false;
    bool                    busy_ = false; // a job is being hashed (by the thread or by wait())
    uint64_t                helped_ = 0;
    bool                    idle_ = false;   // the thread waits for work
    bool                    nudged_ = false; // wait() wants the jobs queued so far
    bool                    quit_ = false;
};

#endif

// Hashing on a second thread, one job at a time in submission order.
#include "crypto/hash-worker.h"
#include <system_error>
#include "base/logging.h"
#include "base/utils.h"

bool
pgp_hash_worker::start(pgp_hash_t *hash, size_t batch, bool help)
{
    if (running() || !hash) {
        return false;
    }
    hash_ = hash;
    queued_ = hashed_ = 0;
    batch_ = VYK_MAX(VYK_MIN(batch, QUEUE), (size_t) 1);
    help_ = help;
    helped_ = 0;
    idle_ = nudged_ = busy_ = quit_ = false;
    try {
        thread_ = std::thread(&pgp_hash_worker::run, this);
    } catch (const std::system_error &e) {
        VYK_LOG("cannot start hashing thread: %s", e.what());
        hash_ = nullptr;
        return false;
    }
    return true;
}

uint64_t
pgp_hash_worker::submit(const uint8_t *buf, size_t len)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queued_ - hashed_ < QUEUE; });
    jobs_[queued_ % QUEUE] = {buf, len};
    uint64_t ticket = ++queued_;
    bool     wake = idle_ && (queued_ - hashed_ >= batch_);
    lock.unlock();
    if (wake) {
        work_.notify_one();
    }
    return ticket;
}

void
pgp_hash_worker::wait(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (hashed_ < ticket) {
        if (help_ && !busy_) {
            // the thread is on no job: the oldest one is hashed here
            hash_oldest(lock);
            helped_++;
            continue;
        }
        if (idle_ && (queued_ > hashed_)) {
            // a short batch is waited for: the thread starts on it now
            nudged_ = true;
            work_.notify_one();
        }
        done_.wait(lock);
    }
}

void
pgp_hash_worker::stop()
{
    if (!running()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    work_.notify_one();
    thread_.join();
    hash_ = nullptr;
}

void
pgp_hash_worker::hash_oldest(std::unique_lock<std::mutex> &lock)
{
    busy_ = true;
    job_t job = jobs_[hashed_ % QUEUE];
    lock.unlock();
    pgp_hash_add(hash_, job.buf, job.len);
    lock.lock();
    hashed_++;
    busy_ = false;
    done_.notify_all();
}

void
pgp_hash_worker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // a job hashed by wait() ends before stop() can be called: with quit_ nobody else is busy
        if (!quit_ && ((queued_ == hashed_) || busy_)) {
            idle_ = true;
            work_.wait(lock, [this] {
                return quit_ || (!busy_ && (nudged_ || (queued_ - hashed_ >= batch_)));
            });
            idle_ = nudged_ = false;
        }
        if (queued_ == hashed_) {
            if (quit_) {
                // asked to end and nothing is left
                return;
            }
            // woken for jobs that wait() hashed meanwhile
            continue;
        }
        hash_oldest(lock);
    }
}

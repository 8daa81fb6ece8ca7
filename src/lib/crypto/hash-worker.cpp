// Hashing on a second thread, one job at a time in submission order.
#include "crypto/hash-worker.h"
#include <system_error>
#include "logging.h"

bool
pgp_hash_worker::start(pgp_hash_t *hash)
{
    if (running() || !hash) {
        return false;
    }
    hash_ = hash;
    // Set without the mutex because the thread does not exist yet; its creation makes these values
    // visible to run().
    queued_ = hashed_ = 0;
    quit_ = false;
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
    // The difference counts unfinished jobs, the one being hashed included, so a full ring blocks
    // the caller.
    done_.wait(lock, [this] { return queued_ - hashed_ < QUEUE; });
    jobs_[queued_ % QUEUE] = {buf, len};
    // The first job gets ticket 1 and is done once hashed_ reaches 1. Its bytes must stay
    // unchanged until then.
    uint64_t ticket = ++queued_;
    lock.unlock();
    work_.notify_one();
    return ticket;
}

void
pgp_hash_worker::wait(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this, ticket] { return hashed_ >= ticket; });
}

void
pgp_hash_worker::stop()
{
    if (!running()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Jobs already queued are still hashed before join() returns.
        quit_ = true;
    }
    work_.notify_one();
    thread_.join();
    hash_ = nullptr;
}

void
pgp_hash_worker::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return quit_ || (queued_ > hashed_); });
        if (queued_ == hashed_) {
            // asked to end and nothing is left
            return;
        }
        job_t job = jobs_[hashed_ % QUEUE];
        // Hashing runs unlocked so that submit() can go on; the slot is not reused before hashed_
        // rises.
        lock.unlock();
        pgp_hash_add(hash_, job.buf, job.len);
        lock.lock();
        hashed_++;
        done_.notify_all();
    }
}

// Writing output behind on a second thread, one buffer at a time in order.
#include "packet/writebehind.h"
#include <stdlib.h>
#include <new>
#include <system_error>
#include "base/utils.h"

// The buffers form a ring indexed by two counters that only grow while the thread runs: queued_
// modulo the count is the slot being filled, written_ modulo the count the next to write. With 4
// buffers, queued_ 6 and written_ 3, slot 2 is being filled, three wait, and slot 3 goes out next.
// All state is reset before the thread is created, since run() reads it at once.
bool
pgp_write_behind::start(pgp_dest_t *dst, size_t size, size_t count)
{
    if (running() || !dst || !size || (count < 2)) {
        return false;
    }
    try {
        bufs_.resize(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (auto &buf : bufs_) {
        buf.pieces = 0;
        buf.data = (uint8_t *) malloc(size);
        if (!buf.data) {
            stop(true);
            return false;
        }
    }
    dst_ = dst;
    size_ = size;
    queued_ = written_ = 0;
    idle_ = nudged_ = waiting_ = failed_ = quit_ = drop_ = false;
    lines_.clear();
    try {
        thread_ = std::thread(&pgp_write_behind::run, this);
    } catch (const std::system_error &e) {
        VYK_LOG("cannot start writing thread: %s", e.what());
        stop(true);
        return false;
    }
    return true;
}

uint8_t *
pgp_write_behind::buffer()
{
    // Blocks only when the ring is full, because the slot at queued_ is then still waiting to be
    // written.
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued_ - written_ == bufs_.size()) {
        if (idle_) {
            nudged_ = true;
            work_.notify_one();
        }
        waiting_ = true;
        room_.wait(lock, [this] { return queued_ - written_ < bufs_.size(); });
        waiting_ = false;
    }
    buf_t &buf = bufs_[queued_ % bufs_.size()];
    buf.pieces = 0;
    return buf.data;
}

bool
pgp_write_behind::piece(size_t len)
{
    // the filling buffer is the caller's until submit(): no lock needed
    buf_t &buf = bufs_[queued_ % bufs_.size()];
    if (buf.pieces == MAX_PIECES) {
        return false;
    }
    // The caller must keep the sum of the lengths within the buffer size; it is not checked here.
    buf.lens[buf.pieces++] = (uint32_t) len;
    return true;
}

void
pgp_write_behind::submit()
{
    std::unique_lock<std::mutex> lock(mutex_);
    queued_++;
    // Waking at half the ring saves a thread switch per buffer: with 4 buffers, an idle thread is
    // notified at the second one waiting.
    bool wake = idle_ && (queued_ - written_ >= bufs_.size() / 2);
    lock.unlock();
    if (wake) {
        work_.notify_one();
    }
}

bool
pgp_write_behind::failed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

vyk_result_t
pgp_write_behind::stop(bool discard)
{
    vyk_result_t ret = VYK_SUCCESS;
    if (running()) {
        {
            // Set under the mutex, so the thread cannot miss it between testing its wait condition
            // and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            drop_ = discard;
        }
        work_.notify_one();
        thread_.join();
        // After the join no lock is needed for lines_ or the destination.
        vyk_log_replay(lines_);
        lines_.clear();
        ret = dst_->werr;
    }
    for (auto &buf : bufs_) {
        if (buf.data) {
            // output of the encryption layer: ciphertext, but wiped like every buffer here
            pgp_forget(buf.data, size_);
            free(buf.data);
        }
    }
    bufs_.clear();
    dst_ = nullptr;
    return ret;
}

void
pgp_write_behind::run()
{
    vyk_log_capture(&lines_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Sleeps only on an empty ring; once awake, the thread drains it completely, even below
        // half.
        if (!quit_ && (queued_ == written_)) {
            idle_ = true;
            work_.wait(lock, [this] {
                return quit_ || nudged_ || (queued_ - written_ >= bufs_.size() / 2);
            });
            idle_ = nudged_ = false;
        }
        if ((queued_ == written_) || (quit_ && drop_)) {
            // the end, with everything written or dropped
            break;
        }
        buf_t &buf = bufs_[written_ % bufs_.size()];
        bool   skip = failed_;
        // Unlocked while writing so the caller can go on filling; this slot stays the thread's
        // until written_ advances.
        lock.unlock();
        size_t off = 0;
        for (size_t i = 0; !skip && (i < buf.pieces) && !dst_->werr; i++) {
            dst_write(dst_, buf.data + off, buf.lens[i]);
            off += buf.lens[i];
        }
        lock.lock();
        if (dst_->werr) {
            failed_ = true;
        }
        // Skipped buffers count too, otherwise a caller waiting in buffer() would hang after a
        // failure.
        written_++;
        if (waiting_) {
            room_.notify_one();
        }
    }
    lock.unlock();
    vyk_log_capture(nullptr);
}

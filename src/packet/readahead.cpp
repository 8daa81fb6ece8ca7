// Reading a source ahead on a second thread, one buffer at a time in order.
#include "packet/readahead.h"
#include <stdlib.h>
#include <new>
#include <system_error>
#include "base/utils.h"

// Reads a source on a second thread into a ring of buffers, while next() hands them out in order
// on the caller's thread. The counters filled_, taken_ and released_ grow while it runs; each one
// modulo the ring size names a slot, and filled_ - released_ buffers are in use. mutex_ guards
// counters and flags but is dropped during the read itself, when reading_ keeps the other thread
// off the source. start() comes first, then next() until a short piece, then stop().
bool
pgp_read_ahead::suits(const pgp_source_t *src)
{
    return src && (((src->type == PGP_STREAM_FILE) && src->knownsize) ||
                   (src->type == PGP_STREAM_MEMORY));
}

bool
pgp_read_ahead::start(pgp_source_t *src, size_t size, size_t count)
{
    // The caller keeps one buffer until its next call, so a second is needed for reading ahead.
    if (running() || !src || !size || (count < 2)) {
        return false;
    }
    try {
        slots_.assign(count, slot_t{nullptr, 0});
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (auto &slot : slots_) {
        slot.data = (uint8_t *) malloc(size);
        if (!slot.data) {
            stop();
            return false;
        }
    }
    src_ = src;
    size_ = size;
    filled_ = taken_ = released_ = 0;
    ended_ = idle_ = reading_ = waiting_ = quit_ = false;
    helped_ = 0;
    lines_.clear();
    try {
        thread_ = std::thread(&pgp_read_ahead::run, this);
    } catch (const std::system_error &e) {
        VYK_LOG("cannot start reading thread: %s", e.what());
        stop();
        return false;
    }
    return true;
}

ssize_t
pgp_read_ahead::next(const uint8_t **buf)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool                         wake = false;
    if (taken_ > released_) {
        released_++;
        // With 4 slots the sleeping thread is woken once 2 are free, not after each buffer.
        wake = idle_ && (free_slots() >= slots_.size() / 2);
    }
    if ((filled_ == taken_) && ended_) {
        // nothing after the end
        *buf = nullptr;
        return 0;
    }
    if ((filled_ == taken_) && !reading_) {
        // the thread is not reading (asleep, or not yet run on a busy machine): the next buffer
        // is read here, as the thread would read it
        fill_next(lock);
        helped_++;
    }
    if (filled_ == taken_) {
        if (wake) {
            room_.notify_one();
            wake = false;
        }
        waiting_ = true;
        more_.wait(lock, [this] { return filled_ > taken_; });
        waiting_ = false;
    }
    slot_t &slot = slots_[taken_ % slots_.size()];
    taken_++;
    *buf = slot.data;
    ssize_t len = slot.len;
    lock.unlock();
    if (wake) {
        room_.notify_one();
    }
    return len;
}

void
pgp_read_ahead::stop()
{
    if (running()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so the thread cannot miss it between testing quit_ and going to
            // sleep. A read under way still finishes before join() returns.
            quit_ = true;
        }
        room_.notify_one();
        thread_.join();
        vyk_log_replay(lines_);
        lines_.clear();
    }
    for (auto &slot : slots_) {
        if (slot.data) {
            pgp_forget(slot.data, size_);
            free(slot.data);
        }
    }
    slots_.clear();
    src_ = nullptr;
}

void
pgp_read_ahead::fill_done(slot_t &slot, ssize_t len)
{
    slot.len = len;
    filled_++;
    // src_read() fills the buffer unless the source ended or failed
    ended_ = (len < 0) || ((size_t) len < size_);
    reading_ = false;
}

void
pgp_read_ahead::fill_next(std::unique_lock<std::mutex> &lock)
{
    reading_ = true;
    slot_t &slot = slots_[filled_ % slots_.size()];
    lock.unlock();
    ssize_t len = src_read(src_, slot.data, size_);
    lock.lock();
    fill_done(slot, len);
}

void
pgp_read_ahead::run()
{
    vyk_log_capture(&lines_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_ && !ended_) {
        // reading_ is true here while next() reads a buffer itself; a second read would take bytes
        // out of order.
        if (!free_slots() || reading_) {
            idle_ = true;
            size_t batch = slots_.size() / 2;
            room_.wait(lock, [this, batch] { return quit_ || (!reading_ && (free_slots() >= batch)); });
            idle_ = false;
            continue;
        }
        fill_next(lock);
        if (waiting_) {
            more_.notify_one();
        }
    }
    lock.unlock();
    vyk_log_capture(nullptr);
}

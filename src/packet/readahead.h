// A source read ahead on a second thread into a small ring of buffers, for the message writer's
// pump: the caller processes one buffer while the next ones are read. Bytes come out in order and
// in the same pieces as reading the source directly with src_read() of the buffer size.
#ifndef VYK_PACKET_READAHEAD_H_
#define VYK_PACKET_READAHEAD_H_

#include <stdint.h>
#include <stddef.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "packet/stream.h"
#include "base/logging.h"

class pgp_read_ahead {
  public:
    pgp_read_ahead() = default;
    ~pgp_read_ahead() { stop(); }
    pgp_read_ahead(const pgp_read_ahead &) = delete;
    pgp_read_ahead &operator=(const pgp_read_ahead &) = delete;

    // Whether src may be read on another thread: a regular file or memory, whose reads end
    // promptly and call nothing of the caller's.
    static bool suits(const pgp_source_t *src);
    // Starts reading src into count buffers of size bytes; the caller leaves src alone until
    // stop() returned. False (and nothing started) without memory or a thread. The thread, faster
    // than the caller, is woken once half the buffers are free again.
    bool start(pgp_source_t *src, size_t size, size_t count);
    bool running() const { return thread_.joinable(); }
    // The next piece: sets *buf and returns its length as src_read() would (less than size only
    // at the end, -1 on a read error). The buffer handed out before goes back to the thread.
    // When none is filled and the thread is not reading, the piece is read here.
    ssize_t next(const uint8_t **buf);
    // Pieces next() read itself.
    uint64_t helped() const { return helped_; }
    // Ends the thread, writes its diagnostics here and wipes the buffers (they held the input).
    // Accepts an object never started.
    void stop();

  private:
    struct slot_t {
        uint8_t *data;
        ssize_t  len;
    };
    void   run();
    size_t free_slots() const { return slots_.size() - (size_t)(filled_ - released_); }
    // Records a finished read into slot; called with the lock held.
    void fill_done(slot_t &slot, ssize_t len);
    // Reads the next buffer outside the lock (held on entry and on return).
    void fill_next(std::unique_lock<std::mutex> &lock);

    std::thread             thread_;
    std::mutex              mutex_;
    std::condition_variable more_; // a buffer was filled
    std::condition_variable room_; // buffers were given back, or the end was asked for
    pgp_source_t *          src_ = nullptr;
    std::vector<slot_t>     slots_;
    size_t                  size_ = 0;
    uint64_t                filled_ = 0;   // buffers the thread filled
    uint64_t                taken_ = 0;    // buffers handed out
    uint64_t                released_ = 0; // buffers given back
    bool                    ended_ = false;   // the thread read the end or failed
    bool                    idle_ = false;    // the thread waits for room
    bool                    reading_ = false; // a read is under way (by the thread or next())
    bool                    waiting_ = false; // the caller waits for a buffer
    uint64_t                helped_ = 0;
    bool                    quit_ = false;
    vyk_log_lines_t         lines_;
};

#endif

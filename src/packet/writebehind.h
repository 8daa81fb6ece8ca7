// Output written behind on a second thread, for the message writer's encryption layer: the
// caller fills a buffer of a small ring and hands it over; the thread passes it to a
// destination (and the layers below it) in order while the caller fills the next one.
#ifndef VYK_PACKET_WRITEBEHIND_H_
#define VYK_PACKET_WRITEBEHIND_H_

#include <stdint.h>
#include <stddef.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "packet/stream.h"
#include "base/logging.h"

class pgp_write_behind {
  public:
    pgp_write_behind() = default;
    ~pgp_write_behind() { stop(true); }
    pgp_write_behind(const pgp_write_behind &) = delete;
    pgp_write_behind &operator=(const pgp_write_behind &) = delete;

    // Starts writing to dst on a thread, over count buffers of size bytes; the caller leaves dst
    // (and what lies below it) alone until stop() returned. False (and nothing started) without
    // memory or a thread. The thread is woken once half the buffers wait.
    bool start(pgp_dest_t *dst, size_t size, size_t count);
    bool running() const { return thread_.joinable(); }
    size_t size() const { return size_; }
    // The buffer to fill next, waiting for one to be free.
    uint8_t *buffer();
    // Records that the next len bytes of the buffer from buffer() are one write to dst: the
    // thread makes the same writes as the caller would have made. False when the buffer holds
    // as many writes as it can: submit it first.
    bool piece(size_t len);
    // Hands the buffer from buffer() over with its pieces.
    void submit();
    // Whether a write of the thread failed (later buffers are dropped).
    bool failed();
    // Ends the thread: the queued buffers are written first unless discard is set or a write
    // failed. Writes the thread's diagnostics here and wipes the buffers. Returns dst's error
    // state. Accepts an object never started.
    vyk_result_t stop(bool discard);

  private:
    void run();

    std::thread             thread_;
    std::mutex              mutex_;
    std::condition_variable work_; // a buffer was queued or the end was asked for
    std::condition_variable room_; // a buffer was written
    pgp_dest_t *            dst_ = nullptr;
    static const size_t     MAX_PIECES = 1024;
    struct buf_t {
        uint8_t *data;
        size_t   pieces;
        uint32_t lens[MAX_PIECES];
    };
    std::vector<buf_t>      bufs_;
    size_t                  size_ = 0;
    uint64_t                queued_ = 0;  // buffers handed over
    uint64_t                written_ = 0; // buffers written (or dropped)
    bool                    idle_ = false;    // the thread waits for work
    bool                    nudged_ = false;  // the caller waits for room: any buffer will do
    bool                    waiting_ = false; // the caller waits for room
    bool                    failed_ = false;
    bool                    quit_ = false;
    bool                    drop_ = false; // at the end, drop what is queued
    vyk_log_lines_t         lines_;
};

#endif

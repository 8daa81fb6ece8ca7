/*
 * Splits an index range into chunks that threads claim from a shared atomic counter, so a thread
 * with quick chunks takes more of them. Each chunk logs into its own slot, and after the joins the
 * slots are written in index order before the first stored exception is rethrown. Small ranges
 * skip all this and run directly.
 */
#include "base/work-chunks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#include "base/logging.h"

namespace {

const size_t MAX_THREADS = 8;
// chunks per thread, so that uneven chunks still keep every thread busy
const size_t CHUNKS_PER_THREAD = 4;

} // namespace

void
run_in_chunks(size_t                                            count,
              size_t                                            min_chunk,
              size_t                                            max_threads,
              const std::function<void(size_t, size_t, bool)> &fn)
{
    size_t hw = std::thread::hardware_concurrency();
    // With 1000 indexes, min_chunk 300, 8 processors and max_threads 0 this is min(8, 8, 3) = 3
    // threads, and then 12 chunks.
    size_t threads = std::min({hw ? hw : 1, max_threads ? max_threads : MAX_THREADS,
                               min_chunk ? count / min_chunk : count});
    if (threads < 2) {
        fn(0, count, false);
        return;
    }
    size_t chunks = std::min(count, threads * CHUNKS_PER_THREAD);
    std::vector<vyk_log_lines_t> logs(chunks);
    std::atomic<size_t>          next(0);
    std::exception_ptr           error;
    std::mutex                   error_lock;
    auto                         work = [&]() {
        for (size_t c = next++; c < chunks; c = next++) {
            vyk_log_capture(&logs[c]);
            try {
                // Neighbours share a bound, so no index is lost or repeated: 10 indexes in 8
                // chunks split at 0, 1, 2, 3, 5, 6, 7, 8, 10.
                fn(count * c / chunks, count * (c + 1) / chunks, true);
            } catch (...) {
                // An exception leaving a thread would terminate the program, so it is stored and
                // the remaining chunks still run.
                std::lock_guard<std::mutex> hold(error_lock);
                if (!error) {
                    error = std::current_exception();
                }
            }
            vyk_log_capture(nullptr);
        }
    };
    // the calling thread may itself be capturing: its capture resumes for the replay below
    vyk_log_lines_t *outer = vyk_log_captured();
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; i++) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break; // fewer threads: the calling one does the rest
        }
    }
    work();
    // Once joined, no thread touches logs or error, so both are read below without locking.
    for (auto &t : pool) {
        t.join();
    }
    vyk_log_capture(outer);
    for (const auto &log : logs) {
        for (const auto &line : log) {
            if (!vyk_log_keep(line.first, line.second.data(), line.second.size())) {
                vyk_log_replay(vyk_log_lines_t{line});
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

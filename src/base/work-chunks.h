// Runs independent work over the indexes 0..count-1 in contiguous chunks on a few threads, the
// calling one included, when there is enough of it; the diagnostics of each chunk are kept back
// and written afterwards in index order, so the log reads as if one thread had done it all.
#ifndef VYK_BASE_WORK_CHUNKS_H_
#define VYK_BASE_WORK_CHUNKS_H_

#include <stddef.h>
#include <functional>

// fn(begin, end, spread) handles begin..end-1; spread tells whether chunks run on more than one
// thread, so that fn must touch nothing another chunk touches. With fewer than 2 * min_chunk
// indexes, one usable processor or max_threads 1, fn runs once, on the calling thread, over
// everything (max_threads 0: up to 8 threads). The first exception a chunk throws is thrown
// again here once every chunk is done.
void run_in_chunks(size_t                                            count,
                   size_t                                            min_chunk,
                   size_t                                            max_threads,
                   const std::function<void(size_t, size_t, bool)> &fn);

#endif

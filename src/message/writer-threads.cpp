// The switch for the message writer's helper threads, read by every layer that may start one.
#include "message/writer-threads.h"

#include <atomic>

static std::atomic<bool> writer_threads(true);

bool
pgp_writer_use_threads(bool use)
{
    return writer_threads.exchange(use);
}

bool
pgp_writer_threads()
{
    return writer_threads;
}

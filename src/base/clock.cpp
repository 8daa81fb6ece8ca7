// The library clock: the system time unless a test fixed it.
#include "base/clock.h"

#include <atomic>
#include <time.h>

namespace {

std::atomic<uint32_t> fixed_now{0};

} // namespace

uint32_t
pgp_time_now(void)
{
    uint32_t fixed = fixed_now.load(std::memory_order_relaxed);
    return fixed ? fixed : (uint32_t) time(NULL);
}

void
pgp_time_set_for_tests(uint32_t now)
{
    fixed_now.store(now, std::memory_order_relaxed);
}

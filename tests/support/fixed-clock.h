// Fixes the library clock at a chosen second for a scope, then gives it back to the system.
#ifndef VYK_TEST_FIXED_CLOCK_H_
#define VYK_TEST_FIXED_CLOCK_H_

#include <stdint.h>
#include "base/clock.h"

struct FixedClock {
    explicit FixedClock(uint32_t now) { pgp_time_set_for_tests(now); }
    ~FixedClock() { pgp_time_set_for_tests(0); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    void set(uint32_t now) { pgp_time_set_for_tests(now); }
};

#endif

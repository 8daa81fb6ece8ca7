// The library's one reading of "now" for validity, expiry and signing times. Tests may fix it to
// a chosen second to pin the comparisons at a boundary; the setter is not exported.
#ifndef VYK_BASE_CLOCK_H_
#define VYK_BASE_CLOCK_H_

#include <stdint.h>

// Seconds since 1970: the fixed time when one is set, else the system clock.
uint32_t pgp_time_now(void);

// Test use only: fixes the clock at now (0: back to the system clock).
void pgp_time_set_for_tests(uint32_t now);

#endif

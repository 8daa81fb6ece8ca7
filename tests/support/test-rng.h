// One random generator for a whole test program.
#ifndef VYK_TEST_RNG_H_
#define VYK_TEST_RNG_H_

#include "crypto/rng.h"

// The program's generator: made before the first test, destroyed by the test environment
// after the last one (before Botan's own static state goes away at exit).
rng_t *test_rng();

#endif

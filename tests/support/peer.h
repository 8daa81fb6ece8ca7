// Interoperability tests need a real peer. Outside CI a missing peer skips the test with a clear
// message; under CI (CI=true) it fails the test, so that a CI run cannot pass on skipped checks.
#ifndef VYK_TEST_PEER_H_
#define VYK_TEST_PEER_H_

#include <gtest/gtest.h>
#include <string>
#include "test-utils.h"

// Use at the start of a test body or SetUp(): returns from it when the peer is missing.
#define VYK_REQUIRE_PEER(name)                                                                 \
    do {                                                                                       \
        const std::string vyk_peer_name_ = (name);                                             \
        if (!peer_available(vyk_peer_name_)) {                                                 \
            if (under_ci()) {                                                                  \
                FAIL() << vyk_peer_name_ << " is required under CI (CI=true) but is missing";  \
            }                                                                                  \
            GTEST_SKIP() << vyk_peer_name_ << " is not installed; skipping";                   \
        }                                                                                      \
    } while (0)

#endif

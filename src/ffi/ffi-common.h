// Helpers for the exported functions: every one catches all exceptions at the boundary.
#ifndef VYK_FFI_FFI_COMMON_H_
#define VYK_FFI_FFI_COMMON_H_

#include <new>
#include <exception>
#include "vyk/vyk.h"
#include "base/logging.h"

// Wraps the body of an exported function that returns vyk_result_t:
//   vyk_result_t vyk_x(...) try { ... } FFI_GUARD
#define FFI_GUARD_FP(fp)                                     \
    catch (const std::bad_alloc &)                           \
    {                                                        \
        VYK_LOG_FD((fp), "%s", "out of memory");             \
        return VYK_ERROR_OUT_OF_MEMORY;                      \
    }                                                        \
    catch (const std::exception &e)                          \
    {                                                        \
        VYK_LOG_FD((fp), "%s", e.what());                    \
        return VYK_ERROR_GENERIC;                            \
    }                                                        \
    catch (...)                                              \
    {                                                        \
        VYK_LOG_FD((fp), "%s", "unknown exception");         \
        return VYK_ERROR_GENERIC;                            \
    }

#define FFI_GUARD FFI_GUARD_FP(stderr)

#endif

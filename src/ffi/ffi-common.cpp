// Exported result texts, version, debug switches, home directory and buffer release.
#include <malloc.h>
#include <stdlib.h>
#include "ffi/ffi-common.h"
#include "base/utils.h"
#include "vyk-version.h"

// Serves callers without a context: result codes become fixed English texts, version numbers are
// packed and unpacked, global logging is switched, and the default home directory is found. The
// version functions share the bit layout made in vyk_version_for, so the packing and the accessors
// have to change together. Result and version texts are constants that the caller must not
// release, while the home directory path is handed over to the caller.
const char *
vyk_result_to_string(vyk_result_t result)
{
    switch (result) {
    case VYK_SUCCESS:
        return "Success";
    case VYK_ERROR_BAD_FORMAT:
        return "Bad format";
    case VYK_ERROR_BAD_PARAMETERS:
        return "Bad parameters";
    case VYK_ERROR_NOT_IMPLEMENTED:
        return "Not implemented";
    case VYK_ERROR_NOT_SUPPORTED:
        return "Not supported";
    case VYK_ERROR_OUT_OF_MEMORY:
        return "Out of memory";
    case VYK_ERROR_SHORT_BUFFER:
        return "Buffer too short";
    case VYK_ERROR_NULL_POINTER:
        return "Null pointer";
    case VYK_ERROR_ACCESS:
        return "Error accessing file";
    case VYK_ERROR_READ:
        return "Error reading file";
    case VYK_ERROR_WRITE:
        return "Error writing file";
    case VYK_ERROR_BAD_STATE:
        return "Bad state";
    case VYK_ERROR_MAC_INVALID:
        return "Invalid MAC";
    case VYK_ERROR_SIGNATURE_INVALID:
        return "Invalid signature";
    case VYK_ERROR_KEY_GENERATION:
        return "Error during key generation";
    case VYK_ERROR_BAD_PASSWORD:
        return "Bad password";
    case VYK_ERROR_KEY_NOT_FOUND:
        return "Key not found";
    case VYK_ERROR_NO_SUITABLE_KEY:
        return "No suitable key";
    case VYK_ERROR_DECRYPT_FAILED:
        return "Decryption failed";
    case VYK_ERROR_NO_SIGNATURES_FOUND:
        return "No signatures found cannot verify";
    case VYK_ERROR_NOT_ENOUGH_DATA:
        return "Not enough data";
    case VYK_ERROR_UNKNOWN_TAG:
        return "Unknown tag";
    case VYK_ERROR_PACKET_NOT_CONSUMED:
        return "Packet not consumed";
    case VYK_ERROR_NO_USERID:
        return "No userid";
    case VYK_ERROR_EOF:
        return "EOF detected";
    case VYK_ERROR_RNG:
        return "Random number generator failure";
    case VYK_ERROR_SIGNING_FAILED:
        return "Signing failed";
    case VYK_ERROR_SIGNATURE_EXPIRED:
        return "Signature expired";
    default:
        // VYK_ERROR_GENERIC and unlisted values
        return "Unknown error";
    }
}

const char *
vyk_version_string()
{
    return VYK_VERSION_STRING;
}

const char *
vyk_version_string_full()
{
    return VYK_VERSION_STRING_FULL;
}

uint32_t
vyk_version()
{
    return vyk_version_for(VYK_VERSION_MAJOR, VYK_VERSION_MINOR, VYK_VERSION_PATCH);
}

// Packs three 10-bit fields: patch in bits 0 to 9, minor in bits 10 to 19, major in bits 20 to 29.
// Version 1.2.3 gives 0x100000 + 0x800 + 3 = 0x100803. Packed values of versions in range compare
// in the same order as the versions themselves.
uint32_t
vyk_version_for(uint32_t major, uint32_t minor, uint32_t patch)
{
    // A part above 1023 would spill into the next field: minor 1024 shifted by 10 equals 1 << 20,
    // which reads back as one more major. The 0 returned instead is also what 0.0.0 packs to.
    if (major > 0x3ff || minor > 0x3ff || patch > 0x3ff) {
        VYK_LOG("invalid version, out of range: %d.%d.%d", (int) major, (int) minor, (int) patch);
        return 0;
    }
    return (major << 20) | (minor << 10) | patch;
}

uint32_t
vyk_version_major(uint32_t version)
{
    return (version >> 20) & 0x3ff;
}

uint32_t
vyk_version_minor(uint32_t version)
{
    // For 0x100803 the shift gives 0x402, which still carries the major version above bit 9; the
    // mask cuts that off and leaves 2.
    return (version >> 10) & 0x3ff;
}

uint32_t
vyk_version_patch(uint32_t version)
{
    return version & 0x3ff;
}

uint64_t
vyk_version_commit_timestamp()
{
    return VYK_VERSION_COMMIT_TIMESTAMP;
}

vyk_result_t
vyk_enable_debug(const char *file)
try {
    return vyk_set_debug(file) ? VYK_SUCCESS : VYK_ERROR_GENERIC;
}
FFI_GUARD

vyk_result_t
vyk_set_log_callback(vyk_log_cb *cb, void *app_ctx)
{
    vyk_log_set_global_callback(cb, app_ctx);
    return VYK_SUCCESS;
}

const char *
vyk_last_error_message()
{
    return vyk_log_last_error();
}

vyk_result_t
vyk_disable_debug()
try {
    vyk_clear_debug();
    return VYK_SUCCESS;
}
FFI_GUARD

vyk_result_t
vyk_get_default_homedir(char **homedir)
try {
    if (!homedir) {
        return VYK_ERROR_NULL_POINTER;
    }
    *homedir = NULL;
    // HOME is the one source consulted. When it is unset the caller gets VYK_ERROR_NOT_SUPPORTED
    // and a null path.
    const char *home = getenv("HOME");
    if (!home) {
        return VYK_ERROR_NOT_SUPPORTED;
    }
    *homedir = vyk_compose_path(home, ".vyk", NULL);
    return *homedir ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}
FFI_GUARD

void
vyk_buffer_destroy(void *ptr)
{
    // Every buffer is wiped whole: texts handed out may hold secret key material, and the
    // caller cannot be relied upon to know which do.
    if (ptr) {
        // The usable size covers the whole heap block, which can exceed the size asked for, so no
        // length is needed from the caller. This works only for the start of a block from malloc
        // or its relatives, not for a pointer into one.
        pgp_forget(ptr, malloc_usable_size(ptr));
    }
    free(ptr);
}

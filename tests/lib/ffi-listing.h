// Comparing keys read through handles with gpg's --with-colons listings.
#ifndef VYK_TEST_FFI_LISTING_H_
#define VYK_TEST_FFI_LISTING_H_

#include <string>
#include <vector>
#include "vyk/vyk.h"

std::vector<std::vector<std::string>> colon_file(const std::string &path);
std::vector<std::vector<std::string>> colon_text(const std::string &text);
// Every key of the listing, with its user IDs and subkeys, against handles located in ffi:
// fingerprints, key IDs, grips, algorithms, sizes, curves, times, usage, revocation, validity.
void check_listing(vyk_ffi_t ffi, const std::vector<std::vector<std::string>> &records);
inline void
check_listing(vyk_ffi_t ffi, const std::string &colons_path)
{
    check_listing(ffi, colon_file(colons_path));
}

#endif

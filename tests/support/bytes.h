// Byte-vector and text helpers shared by the test programs.
#ifndef VYK_TEST_BYTES_H_
#define VYK_TEST_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes;

// The parts one after the other.
bytes cat(std::initializer_list<bytes> parts);
// Bytes of a hex string (pairs of digits, no separators; a trailing odd digit is ignored).
bytes unhex(const std::string &hex);
// Hex digits of the data, lower case unless upper is set.
std::string to_hex(const uint8_t *data, size_t len, bool upper = false);
// len bytes of a fixed pattern that differs with seed: seed + 7i + i/256 at offset i.
bytes pattern(size_t len, uint8_t seed = 1);
// Whether every byte of the memory is zero.
bool all_zero(const void *mem, size_t len);
// Whether part occurs in text.
bool contains(const std::string &text, const std::string &part);
// Fields of a line split at each sep (a listing line of gpg --with-colons by default).
std::vector<std::string> split_fields(const std::string &line, char sep = ':');

#endif

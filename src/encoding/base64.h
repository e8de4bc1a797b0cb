#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Standard base64 (RFC 4648, section 4): "+/" alphabet, "=" padding, one
// unbroken line.
std::string Base64Encode(const uint8_t* data, uint64_t length);

// The most bytes that `size` characters of base64 decode to.
constexpr size_t Base64DecodedMaxSize(size_t size) { return size / 4 * 3; }

// Strict RFC 4648 decoding of complete groups of four: the standard
// alphabet, "=" padding only at the end, the unused bits of a padded group
// zero, no white space. Writes into `out`, which holds `capacity` bytes (at
// least Base64DecodedMaxSize(size)), so that the caller picks the memory,
// and sets `*written`. Returns false, with nothing of the input to rely on
// in `out`, for anything else.
[[nodiscard]] bool Base64Decode(const char* text, size_t size, uint8_t* out, size_t capacity,
                                size_t* written);

#include "encoding/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, uint64_t length) {
  std::string out;
  // A length whose text would not fit in memory cannot be encoded anyway;
  // where size_t is narrower than 64 bits, the cast must not wrap.
  const uint64_t text_size = (length + 2) / 3 * 4;
  if (static_cast<size_t>(text_size) == text_size) out.reserve(static_cast<size_t>(text_size));
  for (uint64_t i = 0; i < length; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < length) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < length) v |= data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool Base64Decode(const char* text, size_t size, uint8_t* out, size_t capacity, size_t* written) {
  *written = 0;
  if (size % 4 != 0 || capacity < Base64DecodedMaxSize(size)) return false;
  size_t n = 0;
  for (size_t i = 0; i < size; i += 4) {
    const bool last = i + 4 == size;
    const int pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    if (pad > 0 && !last) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int d = Base64Value(text[i + k]);
      if (d < 0) return false;
      v |= static_cast<uint32_t>(d) << (18 - 6 * k);
    }
    // Bits below the last whole byte must be zero (canonical form).
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return false;
    out[n++] = static_cast<uint8_t>(v >> 16);
    if (pad < 2) out[n++] = static_cast<uint8_t>(v >> 8);
    if (pad < 1) out[n++] = static_cast<uint8_t>(v);
  }
  *written = n;
  return true;
}

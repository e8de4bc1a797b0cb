#include "platform/linux/base/text.h"

namespace ardo {
namespace {

bool IsAlnumOrDotUnderscoreHyphen(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool Utf16ToUtf8(const std::u16string& in, std::string* out) {
  std::string result;
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      result += static_cast<char>(0xC0 | c >> 6);
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      result += static_cast<char>(0xE0 | c >> 12);
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | c >> 18);
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *out = result;
  return true;
}

size_t DecodeUtf8Sequence(const uint8_t* data, size_t size, uint32_t* code_point) {
  const uint8_t lead = data[0];
  size_t length = 0;
  uint32_t value = 0, minimum = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (data[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  std::u16string result;
  for (size_t i = 0; i < in.size();) {
    uint32_t c = 0;
    const size_t length = DecodeUtf8Sequence(bytes + i, in.size() - i, &c);
    if (length == 0) return false;
    if (c >= 0x10000) {
      result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      result += static_cast<char16_t>(c);
    }
    i += length;
  }
  *out = result;
  return true;
}

void AppendHex(std::string* out, uint32_t value, int digits, HexCase letters) {
  const char* hex = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out += hex[(value >> shift) & 15];
}

int HexDigitValue(char c, HexCase letters) {
  const char a = letters == HexCase::kUpper ? 'A' : 'a';
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= a && c <= a + 5) return c - a + 10;
  return -1;
}

int AnyHexDigitValue(char c) {
  const int upper = HexDigitValue(c, HexCase::kUpper);
  return upper >= 0 ? upper : HexDigitValue(c, HexCase::kLower);
}

std::string PercentEncode(const std::u16string& text) {
  std::string utf8;
  if (!Utf16ToUtf8(text, &utf8)) return {};
  std::string out;
  for (unsigned char c : utf8) {
    if (IsAlnumOrDotUnderscoreHyphen(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      AppendHex(&out, c, 2, HexCase::kUpper);
    }
  }
  return out;
}

bool PercentDecode(const std::string& text, std::u16string* out) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (!IsAlnumOrDotUnderscoreHyphen(c)) return false;
      utf8 += static_cast<char>(c);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigitValue(text[i + 1], HexCase::kUpper);
    const int low = HexDigitValue(text[i + 2], HexCase::kUpper);
    if (high < 0 || low < 0) return false;
    utf8 += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return Utf8ToUtf16(utf8, out);
}

}  // namespace ardo

// Text conversions and escapes that the store, the key file and the
// pinentry dialog share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ardo {

// The well-formed UTF-8 sequence at the start of `data` (`size` bytes, at
// least one): its length, with its code point in `*code_point`; 0 for an
// overlong form, a surrogate, a value above U+10FFFF or a cut-short sequence.
size_t DecodeUtf8Sequence(const uint8_t* data, size_t size, uint32_t* code_point);

// UTF-16 <-> UTF-8; false for unpaired surrogates and malformed UTF-8.
[[nodiscard]] bool Utf16ToUtf8(const std::u16string& in, std::string* out);
[[nodiscard]] bool Utf8ToUtf16(const std::string& in, std::u16string* out);

// Hex digits of one case only, so that every value has one spelling.
enum class HexCase { kUpper, kLower };

// Appends the low `digits` hex digits of `value`, most significant first.
void AppendHex(std::string* out, uint32_t value, int digits, HexCase letters);

// The value of a hex digit of the given case; -1 for any other character.
int HexDigitValue(char c, HexCase letters);

// The value of a hex digit of either case, as peers that are not ours may
// write them; -1 for any other character.
int AnyHexDigitValue(char c);

// Text as UTF-8 with every byte outside [A-Za-z0-9._-] written as %XX
// (upper case): it holds no blank, colon or line break. Empty for text that
// is not valid UTF-16.
std::string PercentEncode(const std::u16string& text);

// The inverse of PercentEncode; false for a byte outside that set, a broken
// escape or bytes that are not UTF-8. An escaped plain byte is taken too.
[[nodiscard]] bool PercentDecode(const std::string& text, std::u16string* out);

}  // namespace ardo

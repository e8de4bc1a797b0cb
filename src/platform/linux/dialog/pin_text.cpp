/*
 * Decides whether an entry can be a PIN and writes it in the form the key takes. Both forms pass
 * TextProblem (valid UTF-8, no control characters) and LengthProblem; the raw form is then copied
 * unchanged. The opaque form is also checked code point by code point, then decomposed, its spaces
 * unified, composed and encoded again before its length is judged. A refusal returns its reason
 * and leaves *pin untouched.
 */
#include "platform/linux/dialog/pin_text.h"

#include <utf8proc.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/base/text.h"

namespace ardo {
namespace {

constexpr char kNotUtf8[] = "The PIN is not valid UTF-8 text.";

using CodePoints = std::vector<utf8proc_int32_t, WipingAllocator<utf8proc_int32_t>>;

// Canonical forms only, as UTF8PROC_COMPAT is not set: the ligature U+FB01 stays itself and does
// not become "fi".
constexpr utf8proc_option_t kNfc =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

bool IsBidiControl(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The mask finds the last two code points of every plane: 0x1FFFE & 0xFFFE is 0xFFFE.
bool IsNoncharacter(uint32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Why a code point of an OpaqueString PIN cannot be in it; null when it can.
const char* CodePointProblem(uint32_t c) {
  const auto code_point = static_cast<utf8proc_int32_t>(c);
  // Tested before `ignorable`: these controls are default-ignorable too and would otherwise get
  // the less exact reason.
  if (IsBidiControl(c)) return "The PIN may not hold characters that change the text's direction.";
  if (utf8proc_get_property(code_point)->ignorable) {
    return "The PIN may not hold invisible characters, such as zero-width spaces.";
  }
  if (IsNoncharacter(c) || utf8proc_category(code_point) == UTF8PROC_CATEGORY_CN) {
    return "The PIN may not hold code points that are not characters.";
  }
  if (utf8proc_category(code_point) == UTF8PROC_CATEGORY_CO) {
    return "The PIN may not hold private-use characters.";
  }
  return nullptr;
}

// Why `pin` is not text that a PIN may be (UTF-8 without control
// characters), or null with its count of characters in *characters.
const char* TextProblem(const SecretBytes& pin, size_t* characters) {
  *characters = 0;
  for (size_t at = 0; at < pin.size(); ++*characters) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8Sequence(pin.data() + at, pin.size() - at, &code_point);
    // Must return here: adding a length of 0 to `at` would repeat the loop forever.
    if (length == 0) return kNotUtf8;
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) {
      return "The PIN may not hold control characters.";
    }
    at += length;
  }
  return nullptr;
}

const char* LengthProblem(size_t characters, size_t bytes, const PinRule& rule) {
  // The upper limit is in bytes, the lower in characters: four "é" are 4 characters but 8 bytes.
  if (bytes > rule.max_bytes) return rule.too_long;
  if (characters < rule.min_characters) return rule.too_short;
  return nullptr;
}

}  // namespace

const char* PinProblem(const SecretBytes& pin, const PinRule& rule) {
  size_t characters = 0;
  if (const char* problem = TextProblem(pin, &characters)) return problem;
  return LengthProblem(characters, pin.size(), rule);
}

const char* PreparePin(const SecretBytes& entry, const PinRule& rule, PinForm form,
                       SecretBytes* pin) {
  if (form == PinForm::kRawBytes) {
    const char* problem = PinProblem(entry, rule);
    if (problem == nullptr) *pin = entry;
    return problem;
  }
  // The entry's own form first: text that a PIN may be, then characters
  // that can be seen and typed.
  size_t characters = 0;
  if (const char* problem = TextProblem(entry, &characters)) return problem;
  bool only_spaces = true;
  for (size_t at = 0; at < entry.size();) {
    uint32_t c = 0;
    // The length needs no check for 0, since TextProblem has already decoded the whole entry.
    const size_t length = DecodeUtf8Sequence(entry.data() + at, entry.size() - at, &c);
    if (const char* problem = CodePointProblem(c)) return problem;
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_ZS) {
      only_spaces = false;
    }
    at += length;
  }
  // An empty entry also leaves only_spaces true; it goes on to LengthProblem, which judges it by
  // the rule's minimum.
  if (!entry.empty() && only_spaces) return "The PIN may not be spaces only.";

  // Canonical decomposition into memory of our own (utf8proc_map would
  // leave copies in blocks it frees), every space as U+0020, composition.
  const auto size = static_cast<utf8proc_ssize_t>(entry.size());
  // The extra element keeps the buffer from being empty when the entry is.
  CodePoints code_points(entry.size() + 1);
  utf8proc_ssize_t count = 0;
  for (;;) {
    count = utf8proc_decompose(entry.data(), size, code_points.data(),
                               static_cast<utf8proc_ssize_t>(code_points.size()), kNfc);
    if (count < 0) return kNotUtf8;
    // utf8proc_decompose returns the count it needs even when the buffer is too small, so a second
    // pass fits. Two U+1F82 are 6 bytes, giving 7 elements, but decompose to 8 code points.
    if (static_cast<size_t>(count) <= code_points.size()) break;
    code_points.resize(static_cast<size_t>(count));
  }
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    if (utf8proc_category(code_points[i]) == UTF8PROC_CATEGORY_ZS) code_points[i] = 0x20;
  }
  count = utf8proc_normalize_utf32(code_points.data(), count, kNfc);
  if (count < 0) return kNotUtf8;

  SecretBytes prepared;
  // A code point takes at most 4 bytes in UTF-8, so no insert below reallocates and moves the PIN.
  prepared.reserve(4 * static_cast<size_t>(count));
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(code_points[i], bytes);
    prepared.insert(prepared.end(), bytes, bytes + n);
    Wipe(bytes, sizeof bytes);
  }
  // Counts composed characters: seven letters and a combining accent that joins one of them are 7,
  // too short where the minimum is 8.
  if (const char* problem = LengthProblem(static_cast<size_t>(count), prepared.size(), rule)) {
    return problem;
  }
  *pin = std::move(prepared);
  return nullptr;
}

}  // namespace ardo

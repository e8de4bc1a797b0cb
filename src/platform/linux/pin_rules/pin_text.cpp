#include "platform/linux/pin_rules/pin_text.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/base/text.h"
#include "platform/linux/pin_rules/unicode_library.h"

namespace ardo {
namespace {

constexpr char kNotUtf8[] = "The PIN is not valid UTF-8 text.";
constexpr char kNoUnicode[] =
    "The PIN cannot be read: utf8proc (libutf8proc.so.2) is not installed.";

constexpr utf8proc_option_t kNfc =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

bool IsBidiControl(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool IsNoncharacter(uint32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Why a code point of a new PIN cannot be in it; null when it can. These are
// the code points that RFC 8264's FreeformClass disallows (its categories
// Controls, Ignorable, Unassigned, OldHangulJamo, and what none of its valid
// categories holds: Cf, Zl, Zp, Cs, Co), with the reason a person sees.
// Symbols stay valid, U+2800 BRAILLE PATTERN BLANK too (see LooksEmpty).
const char* CodePointProblem(const UnicodeLibrary& unicode, utf8proc_int32_t code_point) {
  const auto c = static_cast<uint32_t>(code_point);
  const utf8proc_property_t* property = unicode.get_property(code_point);
  if (IsBidiControl(c)) return "The PIN may not hold characters that change the text's direction.";
  if (property->ignorable || property->category == UTF8PROC_CATEGORY_CF) {
    return "The PIN may not hold invisible characters, such as zero-width spaces.";
  }
  if (property->category == UTF8PROC_CATEGORY_ZL || property->category == UTF8PROC_CATEGORY_ZP) {
    return "The PIN may not hold line or paragraph separators.";
  }
  if (IsNoncharacter(c) || property->category == UTF8PROC_CATEGORY_CN ||
      property->category == UTF8PROC_CATEGORY_CS) {
    return "The PIN may not hold code points that are not characters.";
  }
  if (property->category == UTF8PROC_CATEGORY_CO) {
    return "The PIN may not hold private-use characters.";
  }
  // Conjoining jamo that NFC left alone: they form no syllable.
  if (property->boundclass == UTF8PROC_BOUNDCLASS_L ||
      property->boundclass == UTF8PROC_BOUNDCLASS_V ||
      property->boundclass == UTF8PROC_BOUNDCLASS_T) {
    return "The PIN may not hold Hangul jamo outside a syllable.";
  }
  return nullptr;
}

// Spaces only (after preparation, every space is U+0020) look like an empty
// field; so does the braille blank, which RFC 8264 allows as a symbol and
// which stays allowed beside other characters.
bool LooksEmpty(const CodePoints& code_points) {
  for (const utf8proc_int32_t c : code_points) {
    if (c != 0x20 && c != 0x2800) return false;
  }
  return !code_points.empty();
}

// Why `pin` is not text that a PIN may be (UTF-8 without control
// characters), or null with its count of code points in *characters.
const char* TextProblem(const SecretBytes& pin, size_t* characters) {
  *characters = 0;
  for (size_t at = 0; at < pin.size(); ++*characters) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8Sequence(pin.data() + at, pin.size() - at, &code_point);
    if (length == 0) return kNotUtf8;
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) {
      return "The PIN may not hold control characters.";
    }
    at += length;
  }
  return nullptr;
}

// `length`: graphemes for a new PIN, code points for an entered one
// (PinRule::min_graphemes says why).
const char* LengthProblem(size_t length, size_t bytes, const PinRule& rule) {
  if (bytes > rule.max_bytes) return rule.too_long;
  if (length < rule.min_graphemes) return rule.too_short;
  return nullptr;
}

// RFC 8265's OpaqueString preparation of text that passed TextProblem:
// canonical decomposition into memory of our own (utf8proc_map would leave
// copies in blocks it frees), every space as U+0020, composition.
bool Normalize(const UnicodeLibrary& unicode, const SecretBytes& entry, CodePoints* code_points) {
  if (!Decompose(unicode, entry, kNfc, code_points)) return false;
  for (utf8proc_int32_t& c : *code_points) {
    if (unicode.get_property(c)->category == UTF8PROC_CATEGORY_ZS) c = 0x20;
  }
  return Compose(unicode, kNfc, code_points);
}

// User-perceived characters: extended grapheme clusters (UAX #29).
size_t CountGraphemes(const UnicodeLibrary& unicode, const CodePoints& code_points) {
  if (code_points.empty()) return 0;
  size_t count = 1;
  utf8proc_int32_t state = 0;
  for (size_t i = 1; i < code_points.size(); ++i) {
    if (unicode.grapheme_break_stateful(code_points[i - 1], code_points[i], &state)) ++count;
  }
  return count;
}

// The first steps of every PIN of a prepared form, chosen or entered: text
// that TextProblem passes, in RFC 8265's OpaqueString form.
const char* PreparedCodePoints(const SecretBytes& entry, const UnicodeLibrary** unicode,
                               CodePoints* code_points) {
  size_t characters = 0;
  if (const char* problem = TextProblem(entry, &characters)) return problem;
  *unicode = LoadUnicodeLibrary();
  if (*unicode == nullptr) return kNoUnicode;
  return Normalize(**unicode, entry, code_points) ? nullptr : kNotUtf8;
}

}  // namespace

const char* PinProblem(const SecretBytes& pin, const PinRule& rule) {
  size_t characters = 0;
  if (const char* problem = TextProblem(pin, &characters)) return problem;
  return LengthProblem(characters, pin.size(), rule);
}

bool CanPreparePins() { return LoadUnicodeLibrary() != nullptr; }

const char* PreparePin(const SecretBytes& entry, const PinRule& rule, PinForm form,
                       SecretBytes* pin) {
  if (form == PinForm::kRawBytes) {
    const char* problem = PinProblem(entry, rule);
    if (problem == nullptr) *pin = entry;
    return problem;
  }
  const UnicodeLibrary* unicode = nullptr;
  CodePoints code_points;
  if (const char* problem = PreparedCodePoints(entry, &unicode, &code_points)) return problem;
  SecretBytes prepared = EncodeUtf8(*unicode, code_points);
  // Code points, not graphemes: a PIN chosen with enough graphemes has at
  // least as many code points, whatever the tables say about clusters.
  if (const char* problem = LengthProblem(code_points.size(), prepared.size(), rule)) {
    return problem;
  }
  *pin = std::move(prepared);
  return nullptr;
}

const char* PrepareNewPin(const SecretBytes& entry, const PinRule& rule, SecretBytes* pin) {
  const UnicodeLibrary* unicode = nullptr;
  CodePoints code_points;
  if (const char* problem = PreparedCodePoints(entry, &unicode, &code_points)) return problem;
  // RFC 8264 checks the class on the prepared text: jamo that NFC composed
  // into a syllable are a syllable.
  for (const utf8proc_int32_t c : code_points) {
    if (const char* problem = CodePointProblem(*unicode, c)) return problem;
  }
  if (LooksEmpty(code_points)) return "The PIN may not be spaces only.";
  SecretBytes prepared = EncodeUtf8(*unicode, code_points);
  if (const char* problem =
          LengthProblem(CountGraphemes(*unicode, code_points), prepared.size(), rule)) {
    return problem;
  }
  *pin = std::move(prepared);
  return nullptr;
}

}  // namespace ardo

#include "platform/linux/pin_rules/pin_fold.h"

#include <algorithm>
#include <utility>

#include "platform/linux/pin_rules/confusables.h"
#include "platform/linux/pin_rules/unicode_library.h"

namespace ardo {
namespace {

using CodePoints = std::vector<utf8proc_int32_t, WipingAllocator<utf8proc_int32_t>>;

constexpr utf8proc_option_t kNfkcCasefold = static_cast<utf8proc_option_t>(
    UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD);
constexpr utf8proc_option_t kNfd =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
constexpr utf8proc_option_t kNfc =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

// `text` decomposed under `options`, into memory of our own (utf8proc_map
// would leave copies in blocks it frees), then composed where `options`
// asks for it.
bool Normalize(const UnicodeLibrary& unicode, const SecretBytes& text, utf8proc_option_t options,
               CodePoints* code_points) {
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  code_points->resize(text.size() + 1);
  utf8proc_ssize_t count = 0;
  for (;;) {
    count = unicode.decompose(text.data(), size, code_points->data(),
                              static_cast<utf8proc_ssize_t>(code_points->size()), options);
    if (count < 0) return false;
    if (static_cast<size_t>(count) <= code_points->size()) break;
    code_points->resize(static_cast<size_t>(count));
  }
  count = unicode.normalize_utf32(code_points->data(), count, options);
  if (count < 0) return false;
  code_points->resize(static_cast<size_t>(count));
  return true;
}

void Append(const UnicodeLibrary& unicode, utf8proc_int32_t code_point, SecretBytes* text) {
  uint8_t bytes[4];
  const utf8proc_ssize_t n = unicode.encode_char(code_point, bytes);
  text->insert(text->end(), bytes, bytes + n);
  Wipe(bytes, sizeof bytes);
}

SecretBytes Encode(const UnicodeLibrary& unicode, const CodePoints& code_points) {
  SecretBytes text;
  text.reserve(4 * code_points.size());
  for (const utf8proc_int32_t c : code_points) Append(unicode, c, &text);
  return text;
}

// A decimal digit of any script as the ASCII digit of its value. Unicode
// assigns decimal digits only in runs of ten, 0 to 9 in order (its
// stability policy for Numeric_Type=Decimal), so a digit's value is its
// distance from the start of the stretch of digits it stands in, modulo
// ten (several runs may follow each other).
utf8proc_int32_t AsciiDigit(const UnicodeLibrary& unicode, utf8proc_int32_t c) {
  if (c < 0x80 || unicode.get_property(c)->category != UTF8PROC_CATEGORY_ND) return c;
  utf8proc_int32_t start = c;
  while (unicode.get_property(start - 1)->category == UTF8PROC_CATEGORY_ND) --start;
  return '0' + (c - start) % 10;
}

bool IsMark(const UnicodeLibrary& unicode, utf8proc_int32_t c) {
  const utf8proc_propval_t category = unicode.get_property(c)->category;
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

bool IsAscii(const SecretBytes& text) {
  return std::all_of(text.begin(), text.end(), [](uint8_t b) { return b < 0x80; });
}

// `text` with each character whose skeleton is ASCII as that skeleton, and
// the marks on a character that is then ASCII dropped (FoldPin's third copy).
bool LatinLookAlikes(const UnicodeLibrary& unicode, const SecretBytes& text, SecretBytes* latin) {
  CodePoints decomposed;
  if (!Normalize(unicode, text, kNfd, &decomposed)) return false;
  std::vector<SecretBytes> characters;
  for (const utf8proc_int32_t c : decomposed) {
    if (c < 0x80 || IsMark(unicode, c)) continue;
    characters.emplace_back();
    Append(unicode, c, &characters.back());
  }
  std::vector<SecretBytes> skeletons;
  if (!FindSkeletons(characters, &skeletons)) return false;
  SecretBytes looks;
  size_t next = 0;
  bool on_ascii = false;  // whether the last character kept is ASCII
  for (const utf8proc_int32_t c : decomposed) {
    if (c < 0x80) {
      looks.push_back(static_cast<uint8_t>(c));
      on_ascii = true;
    } else if (IsMark(unicode, c)) {
      if (!on_ascii) Append(unicode, c, &looks);
    } else if (const SecretBytes& skeleton = skeletons[next++];
               !skeleton.empty() && IsAscii(skeleton)) {
      looks.insert(looks.end(), skeleton.begin(), skeleton.end());
      on_ascii = true;
    } else {
      Append(unicode, c, &looks);
      on_ascii = false;
    }
  }
  // What is left of other scripts, composed again.
  CodePoints composed;
  if (!Normalize(unicode, looks, kNfc, &composed)) return false;
  *latin = Encode(unicode, composed);
  return true;
}

}  // namespace

bool CanFoldPins() { return LoadUnicodeLibrary() != nullptr && CanFindSkeletons(); }

bool FoldPin(const SecretBytes& pin, std::vector<SecretBytes>* copies) {
  copies->clear();
  const UnicodeLibrary* unicode = LoadUnicodeLibrary();
  CodePoints folded;
  if (unicode == nullptr || !Normalize(*unicode, pin, kNfkcCasefold, &folded)) return false;
  SecretBytes compatible = Encode(*unicode, folded);
  for (utf8proc_int32_t& c : folded) c = AsciiDigit(*unicode, c);
  SecretBytes digits = Encode(*unicode, folded);
  SecretBytes latin;
  if (!LatinLookAlikes(*unicode, digits, &latin)) return false;
  for (SecretBytes* copy : {&compatible, &digits, &latin}) {
    if (*copy != pin && std::find(copies->begin(), copies->end(), *copy) == copies->end()) {
      copies->push_back(std::move(*copy));
    }
  }
  return true;
}

}  // namespace ardo

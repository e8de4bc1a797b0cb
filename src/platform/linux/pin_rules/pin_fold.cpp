#include "platform/linux/pin_rules/pin_fold.h"

#include <algorithm>
#include <utility>

#include "platform/linux/pin_rules/confusables.h"
#include "platform/linux/pin_rules/unicode_library.h"

namespace ardo {
namespace {

constexpr utf8proc_option_t kNfkcCasefold = static_cast<utf8proc_option_t>(
    UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD);
constexpr utf8proc_option_t kNfd =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
constexpr utf8proc_option_t kNfc =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);

// `text` decomposed under `options`, then composed where `options` asks
// for it.
bool Normalize(const UnicodeLibrary& unicode, const SecretBytes& text, utf8proc_option_t options,
               CodePoints* code_points) {
  return Decompose(unicode, text, options, code_points) && Compose(unicode, options, code_points);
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
    AppendUtf8(unicode, c, &characters.back());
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
      if (!on_ascii) AppendUtf8(unicode, c, &looks);
    } else if (const SecretBytes& skeleton = skeletons[next++];
               !skeleton.empty() && IsAscii(skeleton)) {
      looks.insert(looks.end(), skeleton.begin(), skeleton.end());
      on_ascii = true;
    } else {
      AppendUtf8(unicode, c, &looks);
      on_ascii = false;
    }
  }
  // What is left of other scripts, composed again.
  CodePoints composed;
  if (!Normalize(unicode, looks, kNfc, &composed)) return false;
  *latin = EncodeUtf8(unicode, composed);
  return true;
}

}  // namespace

bool CanFoldPins() { return LoadUnicodeLibrary() != nullptr && CanFindSkeletons(); }

bool FoldPin(const SecretBytes& pin, std::vector<SecretBytes>* copies) {
  copies->clear();
  const UnicodeLibrary* unicode = LoadUnicodeLibrary();
  CodePoints folded;
  if (unicode == nullptr || !Normalize(*unicode, pin, kNfkcCasefold, &folded)) return false;
  SecretBytes compatible = EncodeUtf8(*unicode, folded);
  for (utf8proc_int32_t& c : folded) c = AsciiDigit(*unicode, c);
  SecretBytes digits = EncodeUtf8(*unicode, folded);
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

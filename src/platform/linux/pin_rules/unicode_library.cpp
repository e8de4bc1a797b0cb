/*
 * Opens utf8proc at run time and turns PIN text into code points and back. A caller takes the
 * function table from LoadUnicodeLibrary, checks it for null and passes it to the rest: Decompose,
 * then Compose under the same options, then EncodeUtf8.
 */
#include "platform/linux/pin_rules/unicode_library.h"

#include <cstdint>

#include "platform/linux/base/shared_library.h"

namespace ardo {
namespace {

bool Load(UnicodeLibrary* library) {
  UniqueLibrary handle =
      LoadSharedLibrary("libutf8proc.so.2", LibraryBinding::kDefault,
                        {{"utf8proc_get_property", &library->get_property},
                         {"utf8proc_decompose", &library->decompose},
                         {"utf8proc_normalize_utf32", &library->normalize_utf32},
                         {"utf8proc_encode_char", &library->encode_char},
                         {"utf8proc_grapheme_break_stateful", &library->grapheme_break_stateful}});
  // Kept open until the process ends: the table points into it.
  return handle.release() != nullptr;
}

}  // namespace

const UnicodeLibrary* LoadUnicodeLibrary() {
  static UnicodeLibrary library;
  // Runs once per process: a failed load is remembered too, and later calls return null without
  // trying again.
  static const bool loaded = Load(&library);
  return loaded ? &library : nullptr;
}

bool Decompose(const UnicodeLibrary& unicode, const SecretBytes& text, utf8proc_option_t options,
               CodePoints* code_points) {
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  // A first guess, never zero-sized even for empty text. utf8proc returns the count it needs even
  // when that exceeds the buffer: U+FDFA, 3 bytes, gets 4 slots but needs 18 under compatibility
  // decomposition, so a second pass runs with 18.
  code_points->resize(text.size() + 1);
  for (;;) {
    const utf8proc_ssize_t count =
        unicode.decompose(text.data(), size, code_points->data(),
                          static_cast<utf8proc_ssize_t>(code_points->size()), options);
    if (count < 0) return false;
    const bool fits = static_cast<size_t>(count) <= code_points->size();
    code_points->resize(static_cast<size_t>(count));
    if (fits) return true;
  }
}

bool Compose(const UnicodeLibrary& unicode, utf8proc_option_t options, CodePoints* code_points) {
  const utf8proc_ssize_t count = unicode.normalize_utf32(
      code_points->data(), static_cast<utf8proc_ssize_t>(code_points->size()), options);
  if (count < 0) return false;
  // Composition happens in place and only shortens the text, so the tail is cut off.
  code_points->resize(static_cast<size_t>(count));
  return true;
}

void AppendUtf8(const UnicodeLibrary& unicode, utf8proc_int32_t code_point, SecretBytes* text) {
  uint8_t bytes[4];
  const utf8proc_ssize_t n = unicode.encode_char(code_point, bytes);
  text->insert(text->end(), bytes, bytes + n);
  Wipe(bytes, sizeof bytes);
}

SecretBytes EncodeUtf8(const UnicodeLibrary& unicode, const CodePoints& code_points) {
  SecretBytes text;
  // UTF-8 takes at most 4 bytes a code point, so the appends never reallocate.
  text.reserve(4 * code_points.size());
  for (const utf8proc_int32_t c : code_points) AppendUtf8(unicode, c, &text);
  return text;
}

}  // namespace ardo

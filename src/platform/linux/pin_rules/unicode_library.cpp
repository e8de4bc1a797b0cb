#include "platform/linux/pin_rules/unicode_library.h"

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
  static const bool loaded = Load(&library);
  return loaded ? &library : nullptr;
}

}  // namespace ardo

#include "platform/linux/pin_rules/unicode_library.h"

#include "platform/linux/base/shared_library.h"

namespace ardo {
namespace {

bool Load(UnicodeLibrary* library) {
  void* handle = OpenSharedLibrary("libutf8proc.so.2");
  return handle != nullptr &&
         ResolveSymbol(handle, "utf8proc_get_property", &library->get_property) &&
         ResolveSymbol(handle, "utf8proc_decompose", &library->decompose) &&
         ResolveSymbol(handle, "utf8proc_normalize_utf32", &library->normalize_utf32) &&
         ResolveSymbol(handle, "utf8proc_encode_char", &library->encode_char) &&
         ResolveSymbol(handle, "utf8proc_grapheme_break_stateful",
                       &library->grapheme_break_stateful);
}

}  // namespace

const UnicodeLibrary* LoadUnicodeLibrary() {
  static UnicodeLibrary library;
  static const bool loaded = Load(&library);
  return loaded ? &library : nullptr;
}

}  // namespace ardo

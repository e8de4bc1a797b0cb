/*
 * Turns a key's name into a file name one UTF-16 unit at a time, refusing by an empty result.
 */
#include "platform/linux/file_store/key_name.h"

#include "platform/linux/base/text.h"

namespace ardo {
namespace {

bool IsAlnumOrUnderscoreHyphen(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'-';
}

// NAME_MAX on every Linux file system we store on.
constexpr size_t kMaxFileName = 255;

}  // namespace

std::string KeyFileName(const std::u16string& name) {
  if (name.empty()) return {};
  std::string file;
  for (char16_t c : name) {
    if (IsAlnumOrUnderscoreHyphen(c)) {
      file += static_cast<char>(c);
    } else {
      // '%' is itself escaped, as "%0025", so a literal one cannot pass for an escape.
      file += '%';
      AppendHex(&file, c, 4, HexCase::kUpper);
    }
  }
  file += ".key";
  // With ".key" counted, 251 plain characters fit but only 50 escaped ones.
  if (file.size() > kMaxFileName) return {};
  return file;
}

}  // namespace ardo

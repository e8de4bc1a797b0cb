#include "output/line.h"

#include <cstdio>

namespace {

std::string ToCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string FormatLine(const char* format, va_list args) {
  char small[256];
  va_list again;
  va_copy(again, args);
  const int needed = vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (needed >= 0) {
    const size_t length = static_cast<size_t>(needed);
    if (length < sizeof small) {
      text.assign(small, length);
    } else {
      text.resize(length + 1);
      vsnprintf(&text[0], text.size(), format, again);
      text.resize(length);
    }
  }
  va_end(again);
  return ToCrlf(text);
}

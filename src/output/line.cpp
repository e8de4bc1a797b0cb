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
  va_list measure;
  va_copy(measure, args);
  const int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed < 0) return {};
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(needed));
  return ToCrlf(text);
}

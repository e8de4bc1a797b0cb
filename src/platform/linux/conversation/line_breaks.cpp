/*
 * Wraps text greedily, counting width in code points rather than bytes. BreakLines splits the text
 * at its own line feeds and passes each piece to BreakLine, which appends to one shared output
 * string. BreakLine fills a line word by word and has PrefixBytes find where to cut a word that is
 * too long.
 */
#include "platform/linux/conversation/line_breaks.h"

#include <string_view>

namespace ardo {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// The bytes of the first `count` code points of `text`.
size_t PrefixBytes(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    // Stops at the lead byte after `count` whole code points, so a cut never splits one: for "éa"
    // and count 1 it returns 2.
    if (!IsContinuationByte(text[at]) && seen++ == count) break;
  }
  return at;
}

// One line without line feeds, appended to `out` in lines of at most `width`.
void BreakLine(std::string_view line, size_t width, std::string* out) {
  size_t column = 0;
  bool at_line_start = true;
  bool last_word = false;
  while (!last_word) {
    const size_t space = line.find(' ');
    last_word = space == std::string_view::npos;
    std::string_view word = line.substr(0, space);
    size_t length = CodePoints(word);
    if (!last_word) line.remove_prefix(space + 1);
    if (!at_line_start) {
      // The 1 is the space: at width 5, "aa bb cc" keeps "aa bb" (2 + 1 + 2) and moves "cc" down.
      if (column + 1 + length <= width) {
        *out += ' ';
        *out += word;
        column += 1 + length;
        continue;
      }
      if (word.empty()) continue;  // a space where the line breaks anyway
      *out += '\n';
    }
    for (; length > width; length -= width) {
      const size_t cut = PrefixBytes(word, width);
      *out += word.substr(0, cut);
      *out += '\n';
      word.remove_prefix(cut);
    }
    *out += word;
    column = length;
    at_line_start = false;
  }
}

}  // namespace

std::string BreakLines(const std::string& text, size_t width) {
  // With a width of 0 the cutting loop in BreakLine would never shrink `length`.
  if (width == 0) width = 1;
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const size_t end = rest.find('\n');
    BreakLine(rest.substr(0, end), width, &out);
    if (end == std::string_view::npos) return out;
    out += '\n';
    rest.remove_prefix(end + 1);
  }
}

}  // namespace ardo

#include "platform/linux/conversation/line_breaks.h"

#include <gtest/gtest.h>

#include <string>

namespace ardo {
namespace {

TEST(LineBreaksTest, LinesAreBrokenAtSpacesWithinTheWidth) {
  const struct {
    const char* trace;
    std::string text;
    size_t width;
    std::string broken;
  } cases[] = {
      {"short enough", "Allow signing?", 72, "Allow signing?"},
      {"exactly the width", "abc def", 7, "abc def"},
      {"one past the width", "abc defg", 7, "abc\ndefg"},
      {"several breaks, the spaces dropped", "aa bb cc dd ee", 5, "aa bb\ncc dd\nee"},
      {"paragraphs and their blank line stay", "aa bb cc\n\ndd ee", 5, "aa bb\ncc\n\ndd ee"},
      {"a word longer than a line is cut", "abcdefghij k", 4, "abcd\nefgh\nij k"},
      {"a long word after a short one", "a bcdefgh", 4, "a\nbcde\nfgh"},
      {"a double space at a break", "abcd  efg", 4, "abcd\nefg"},
      {"code points, not bytes",
       "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9",  // "ééé ééé"
       7, "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9"},
      {"a cut between code points", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 2,
       "\xe2\x82\xac\xe2\x82\xac\n\xe2\x82\xac"},
      {"empty", "", 72, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(BreakLines(c.text, c.width), c.broken);
  }
}

TEST(LineBreaksTest, NoLineIsLongerThanTheDefaultWidth) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "word" + std::string(i % 7, 'x') + " ";
  text += "\n\n" + std::string(200, 'y');
  const std::string broken = BreakLines(text);
  size_t start = 0;
  for (size_t end; (end = broken.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, kDialogLineWidth) << broken.substr(start, end - start);
  }
  EXPECT_LE(broken.size() - start, kDialogLineWidth);
  EXPECT_NE(broken.find("\n\n"), std::string::npos);
}

}  // namespace
}  // namespace ardo

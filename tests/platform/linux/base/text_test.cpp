#include "platform/linux/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTest, ConvertsUtf16AndRefusesUnpairedSurrogates) {
  std::string utf8;
  EXPECT_TRUE(ardo::Utf16ToUtf8(u"a\u00e9\u20ac\U0001F511", &utf8));
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91");
  std::u16string back;
  EXPECT_TRUE(ardo::Utf8ToUtf16(utf8, &back));
  EXPECT_EQ(back, u"a\u00e9\u20ac\U0001F511");

  for (const std::u16string& bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                    std::u16string{u'\xD800', u'a'}}) {
    EXPECT_FALSE(ardo::Utf16ToUtf8(bad, &utf8));
  }
  for (const std::string& bad :
       {std::string("\xC3"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
        std::string("\xC1\xBF"), std::string("\x80")}) {
    EXPECT_FALSE(ardo::Utf8ToUtf16(bad, &back));
  }
}

}  // namespace

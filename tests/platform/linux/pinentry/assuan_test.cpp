/*
 * Checks the parsing of single Assuan protocol lines and the decoding of the PIN carried by a
 * quality inquiry. The first test runs a table of raw lines through ParseAssuanLine and compares
 * the result field by field with an Expected, so a row also states which fields must stay empty.
 * The second does the same for DecodeInquiredPin, whose escaping differs from that of D lines in
 * how it treats '+'. The helpers only make failures readable: one names a kind, the other shows
 * control bytes in the trace.
 */
#include "platform/linux/pinentry/assuan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ardo {
namespace {

using namespace std::string_literals;

// The outcome wanted for one line. Fields a row leaves out default to zero or empty and are still
// compared, so {AssuanKind::kOk} also demands no text, keyword, data or error code.
struct Expected {
  Expected(AssuanKind k, uint32_t e = 0, std::string w = {}, std::string t = {}, std::string d = {})
      : kind(k), error(e), keyword(std::move(w)), text(std::move(t)), data(std::move(d)) {}
  AssuanKind kind;
  // Full 32-bit range: 4294967295 must parse, while 4294967296 must be refused rather than wrap to
  // 0.
  uint32_t error;
  std::string keyword;
  std::string text;
  // Bytes after percent-decoding: "%00%ff%C3%A4" gives four bytes, the first of them zero.
  std::string data;
};

// A value without a case falls through to "?", so two different unnamed kinds would compare equal;
// give a new kind its own case.
const char* KindName(AssuanKind kind) {
  switch (kind) {
    case AssuanKind::kOk:
      return "OK";
    case AssuanKind::kError:
      return "ERR";
    case AssuanKind::kData:
      return "D";
    case AssuanKind::kStatus:
      return "S";
    case AssuanKind::kInquire:
      return "INQUIRE";
    case AssuanKind::kComment:
      return "#";
    case AssuanKind::kNotAssuan:
      return "not Assuan";
  }
  return "?";
}

// The line with its control bytes visible, for the trace.
std::string Visible(const std::string& line) {
  std::string out;
  for (const char c : line) {
    // char may be signed: without the cast, byte 0xff would be printed as -1 instead of 255.
    const auto byte = static_cast<unsigned char>(c);
    out += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "\\x" + std::to_string(byte);
  }
  // The cut applies to the escaped text, but the count is of the raw line: the 5002-byte comment
  // row shows 60 characters and "5002 bytes".
  return out.size() > 60 ? out.substr(0, 60) + "... (" + std::to_string(line.size()) + " bytes)"
                         : out;
}

TEST(AssuanTest, ParsesALine) {
  // A refused line must leave nothing behind, even "D 12%4", where two good bytes come before the
  // broken escape.
  const Expected kNot{AssuanKind::kNotAssuan};
  // Sized for the 1000-byte limit: "D " plus 998 is exactly 1000, as is "OK " plus 995, one "x"
  // and the CR. One byte more is refused.
  const std::string a998(998, 'a');
  const std::string x995(995, 'x');
  const struct {
    std::string line;
    Expected expected;
    // What follows the line in the reader's buffer (the next line): never
    // read as part of it.
    std::string after = "";
  } cases[] = {
      {"OK", {AssuanKind::kOk}},
      {"OK Pleased to meet you", {AssuanKind::kOk, 0, "", "Pleased to meet you"}},
      {"OK ", {AssuanKind::kOk}},
      {"OKAY", kNot},
      {"ok", kNot},
      {" OK", kNot},
      {"", kNot},
      // A CR before the line feed is part of the line ending; any other is not.
      {"OK\r", {AssuanKind::kOk}},
      {"OK\r\r", kNot},
      {"O\rK", kNot},
      {"OK\0"s, kNot},

      {"ERR 83886179 Operation cancelled <Pinentry>",
       {AssuanKind::kError, 83886179, "", "Operation cancelled <Pinentry>"}},
      {"ERR 0", {AssuanKind::kError, 0}},
      {"ERR 007 x", {AssuanKind::kError, 7, "", "x"}},
      {"ERR 62\r", {AssuanKind::kError, 62}},
      {"ERR 4294967295", {AssuanKind::kError, 4294967295}},
      {"ERR 4294967296", kNot},
      {"ERR 99999999999999999999999", kNot},
      {"ERR", kNot},
      {"ERR ", kNot},
      {"ERR cancelled", kNot},
      {"ERR -1", kNot},
      {"ERR  99", kNot},
      {"ERR 99x", kNot},
      {"ERR 99\0 x"s, kNot},
      {"ERR 99 a\0b"s, {AssuanKind::kError, 99, "", "a\0b"s}},
      {"err 99", kNot},

      {"D 1234", {AssuanKind::kData, 0, "", "", "1234"}},
      {"D %25%0D%0A%0d%0a", {AssuanKind::kData, 0, "", "", "%\r\n\r\n"}},
      {"D %00%ff%C3%A4", {AssuanKind::kData, 0, "", "", "\0\xff\xc3\xa4"s}},
      {"D  x ", {AssuanKind::kData, 0, "", "", " x "}},
      {"D ", {AssuanKind::kData}},
      {"D", kNot},
      {"d 1234", kNot},
      {"D %", kNot},
      {"D 12%4", kNot},
      {"D %4g", kNot},
      {"D 12%4", kNot, "1\nOK\n"},
      {"D %", kNot, "41\n"},
      {"D %4\r", kNot, "\n1"},
      {"D %%41", kNot},
      {"D % 41", kNot},
      // Raw bytes that the sender should have escaped are taken as they are.
      {"D a\0b"s, {AssuanKind::kData, 0, "", "", "a\0b"s}},
      {"D a\rb", {AssuanKind::kData, 0, "", "", "a\rb"}},
      {"D ab\r", {AssuanKind::kData, 0, "", "", "ab"}},
      {"D %0D\r", {AssuanKind::kData, 0, "", "", "\r"}},

      {"S PIN_REPEATED", {AssuanKind::kStatus, 0, "PIN_REPEATED"}},
      {"S PIN_REPEATED 1 more", {AssuanKind::kStatus, 0, "PIN_REPEATED", "1 more"}},
      {"S", {AssuanKind::kStatus}},
      {"S  PIN_REPEATED", {AssuanKind::kStatus, 0, "", "PIN_REPEATED"}},
      {"SETERROR x", kNot},
      {"s PIN_REPEATED", kNot},

      {"INQUIRE PINENTRY_LAUNCHED 1234 curses",
       {AssuanKind::kInquire, 0, "PINENTRY_LAUNCHED", "1234 curses"}},
      {"INQUIRE NEEDPIN", {AssuanKind::kInquire, 0, "NEEDPIN"}},
      {"INQUIRE", kNot},
      {"inquire NEEDPIN", kNot},

      {"# a comment", {AssuanKind::kComment, 0, "", " a comment"}},
      {"#", {AssuanKind::kComment}},

      // At most 1000 bytes before the line feed, a CR among them.
      {"D " + a998, {AssuanKind::kData, 0, "", "", a998}},
      {"D " + a998 + "a", kNot},
      {"OK " + x995 + "x\r", {AssuanKind::kOk, 0, "", x995 + "x"}},
      {"OK " + x995 + "xx\r", kNot},
      {"# " + std::string(5000, '#'), kNot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.line));
    // Line and following bytes lie side by side, but only the line's length is passed. For "D %"
    // followed by "41", a parser reading past the end would decode an "A" instead of refusing.
    const std::string buffer = c.line + c.after;
    const AssuanLine parsed =
        ParseAssuanLine(reinterpret_cast<const uint8_t*>(buffer.data()), c.line.size());
    EXPECT_STREQ(KindName(parsed.kind), KindName(c.expected.kind));
    EXPECT_EQ(parsed.error, c.expected.error);
    EXPECT_EQ(parsed.keyword, c.expected.keyword);
    EXPECT_EQ(parsed.text, c.expected.text);
    // Built from iterators, so zero bytes inside the data are compared too.
    EXPECT_EQ(std::string(parsed.data.begin(), parsed.data.end()), c.expected.data);
  }
}

}  // namespace
}  // namespace ardo

namespace ardo {
namespace {

// The PIN of "INQUIRE QUALITY <PIN>", as pinentry-qt wrote it for typed
// "a b+c": a space as '+', a '+' as %2B; unlike a D line.
TEST(AssuanTest, DecodesAnInquiredPin) {
  const struct {
    std::string text;
    bool ok;
    // Compared only when decoding succeeds. '+' must be replaced before or while escapes are
    // decoded: done afterwards, "a+b%2Bc" would end as "a b c".
    std::string pin;
  } cases[] = {
      {"a+b%2Bc", true, "a b+c"}, {"", true, ""},     {"%25%0a%0D", true, "%\n\r"},
      {"++", true, "  "},         {"%zz", false, ""}, {"abc%2", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SecretBytes pin;
    ASSERT_EQ(DecodeInquiredPin(c.text, &pin), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(pin.begin(), pin.end()), c.pin);
    }
  }
}

}  // namespace
}  // namespace ardo

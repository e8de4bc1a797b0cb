#include "platform/linux/pin_rules/pin_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/software/software_pin.h"
#include "platform/linux/tpm/tpm_pin.h"

namespace ardo {
namespace {

const char kShort[] = "too short";
const char kLong[] = "too long";
const char kControl[] = "control";
const char kUtf8[] = "utf-8";

// Which problem PinProblem names, by a word of its text.
const char* Kind(const char* problem) {
  if (problem == nullptr) return nullptr;
  const std::string text = problem;
  if (text.find("too short") != std::string::npos) return kShort;
  if (text.find("too long") != std::string::npos) return kLong;
  if (text.find("control") != std::string::npos) return kControl;
  if (text.find("UTF-8") != std::string::npos) return kUtf8;
  return "other";
}

TEST(PinRuleTest, EachKindOfKeyHasItsOwnLimits) {
  const struct {
    const char* trace;
    std::string pin;
    const char* tpm;
    const char* software;
  } cases[] = {
      {"empty", "", kShort, kShort},
      {"3 characters", "123", kShort, kShort},
      {"4 characters", "1234", nullptr, kShort},
      {"7 characters", "1234567", nullptr, kShort},
      {"8 characters", "12345678", nullptr, nullptr},
      // Characters, not bytes, count towards the least: 4 and 8 of two bytes each.
      {"4 two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", nullptr, kShort},
      {"8 two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       nullptr, nullptr},
      {"32 bytes", std::string(32, 'a'), nullptr, nullptr},
      {"33 bytes", std::string(33, 'a'), kLong, nullptr},
      {"128 bytes", std::string(128, 'a'), kLong, nullptr},
      {"129 bytes", std::string(129, 'a'), kLong, kLong},
      {"a space is text", "1234 678", nullptr, nullptr},
      {"tab", "1234\t678", kControl, kControl},
      {"zero byte",
       std::string("1234\0"
                   "678",
                   8),
       kControl, kControl},
      {"DEL",
       "1234\x7f"
       "678",
       kControl, kControl},
      {"C1 control",
       "1234\xc2\x85"
       "678",
       kControl, kControl},
      {"lone continuation byte",
       "1234\x80"
       "678",
       kUtf8, kUtf8},
      {"overlong slash",
       "1234\xc0\xaf"
       "678",
       kUtf8, kUtf8},
      {"surrogate",
       "1234\xed\xa0\x80"
       "678",
       kUtf8, kUtf8},
      {"cut-short sequence", "12345678\xe2\x82", kUtf8, kUtf8},
      // Form is named before length: a long PIN with a control character.
      {"long with control", std::string(200, 'a') + "\n", kControl, kControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const SecretBytes pin(c.pin.begin(), c.pin.end());
    EXPECT_EQ(Kind(PinProblem(pin, kTpmPinRule)), c.tpm);
    EXPECT_EQ(Kind(PinProblem(pin, kSoftwarePinRule)), c.software);
  }
}

}  // namespace
}  // namespace ardo

namespace ardo {
namespace {

// A new PIN as PrepareNewPin writes it; empty when refused.
std::string Prepared(const std::string& entry, const PinRule& rule, const char** problem) {
  SecretBytes pin;
  *problem = PrepareNewPin(SecretBytes(entry.begin(), entry.end()), rule, &pin);
  return std::string(pin.begin(), pin.end());
}

// An entered PIN as PreparePin writes it for a key made with a prepared PIN.
std::string Entered(const std::string& entry, const PinRule& rule, const char** problem) {
  SecretBytes pin;
  *problem =
      PreparePin(SecretBytes(entry.begin(), entry.end()), rule, PinForm::kOpaqueString, &pin);
  return std::string(pin.begin(), pin.end());
}

// One way to write a PIN: what looks the same is the same PIN, and what
// cannot be seen or typed reliably is no PIN at all.
TEST(PreparePinTest, APinIsWrittenOneWay) {
  const std::string e_acute = "\xc3\xa9";                // U+00E9
  const std::string e_combining = "e\xcc\x81";           // U+0065 U+0301
  const std::string nbsp = "\xc2\xa0";                   // U+00A0
  const std::string ideographic_space = "\xe3\x80\x80";  // U+3000
  const struct {
    const char* trace;
    std::string entry;
    std::string pin;          // as prepared, when accepted
    const char* refused_for;  // a word of the reason, when refused
  } cases[] = {
      {"ASCII as it is", "test-pin-2719", "test-pin-2719", nullptr},
      {"NFD is composed", "caf" + e_combining + "-1234", "caf" + e_acute + "-1234", nullptr},
      {"NFC stays", "caf" + e_acute + "-1234", "caf" + e_acute + "-1234", nullptr},
      {"other spaces become U+0020", "1234" + nbsp + "5678" + ideographic_space + "9",
       "1234 5678 9", nullptr},
      // Eight characters as typed, seven once composed.
      {"counted after composing", "12345" + e_combining + "7", "", "too short"},
      {"zero-width spaces are invisible", "1234\xe2\x80\x8b\xe2\x80\x8b\xe2\x80\x8b\xe2\x80\x8b",
       "", "invisible"},
      {"byte order mark", "12345678\xef\xbb\xbf", "", "invisible"},
      {"soft hyphen",
       "1234\xc2\xad"
       "5678",
       "", "invisible"},
      {"right-to-left override",
       "\xe2\x80\xae\xe2\x80\xae\xe2\x80\xae\xe2\x80\xae"
       "\xe2\x80\xae\xe2\x80\xae\xe2\x80\xae\xe2\x80\xae",
       "", "direction"},
      {"left-to-right mark", "12345678\xe2\x80\x8e", "", "direction"},
      {"Arabic letter mark", "12345678\xd8\x9c", "", "direction"},
      {"isolate", "12345678\xe2\x81\xa6", "", "direction"},
      {"private use", "12345678\xee\x80\x80", "", "private-use"},
      {"supplementary private use", "12345678\xf3\xb0\x80\x80", "", "private-use"},
      {"noncharacter U+FDD0", "12345678\xef\xb7\x90", "", "not characters"},
      {"noncharacter U+FFFF", "12345678\xef\xbf\xbf", "", "not characters"},
      {"noncharacter U+1FFFE", "12345678\xf0\x9f\xbf\xbe", "", "not characters"},
      {"unassigned U+0378", "12345678\xcd\xb8", "", "not characters"},
      {"eight no-break spaces", nbsp + nbsp + nbsp + nbsp + nbsp + nbsp + nbsp + nbsp, "",
       "spaces only"},
      {"eight spaces", "        ", "", "spaces only"},
      {"control characters as before", "1234\t5678", "", "control"},
      {"not UTF-8 as before", "12345678\xff", "", "UTF-8"},
      // Format characters that are not default-ignorable: interlinear
      // annotation, Arabic number sign, Egyptian hieroglyph format control.
      {"interlinear annotation U+FFF9", "12345678\xef\xbf\xb9", "", "invisible"},
      {"Arabic number sign U+0600", "12345678\xd8\x80", "", "invisible"},
      {"hieroglyph joiner U+13430", "12345678\xf0\x93\x90\xb0", "", "invisible"},
      {"line separator U+2028",
       "1234\xe2\x80\xa8"
       "5678",
       "", "separators"},
      {"paragraph separator U+2029",
       "1234\xe2\x80\xa9"
       "5678",
       "", "separators"},
      // A symbol to RFC 8264, kept beside other characters; alone it looks empty.
      {"braille blank among others",
       "1234\xe2\xa0\x80"
       "5678",
       "1234\xe2\xa0\x80"
       "5678",
       nullptr},
      {"braille blanks and spaces", "\xe2\xa0\x80\xe2\xa0\x80\xe2\xa0\x80\xe2\xa0\x80    ", "",
       "spaces only"},
      // User-perceived characters: a digit with seven accents is one.
      {"one character with accents", "1\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87",
       "", "too short"},
      {"emoji with skin tone, counted once each",
       "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"
       "123456",
       "", "too short"},
      // Conjoining jamo that compose into a syllable are one; alone they
      // are old Hangul.
      {"jamo composing a syllable",
       "\xe1\x84\x80\xe1\x85\xa1"
       "1234567",
       "\xea\xb0\x80"
       "1234567",
       nullptr},
      {"a lone trailing jamo", "12345678\xe1\x86\xa8", "", "jamo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const char* problem = nullptr;
    const std::string pin = Prepared(c.entry, kSoftwarePinRule, &problem);
    if (c.refused_for == nullptr) {
      EXPECT_EQ(problem, nullptr) << problem;
      EXPECT_EQ(pin, c.pin);
    } else {
      ASSERT_NE(problem, nullptr);
      EXPECT_NE(std::string(problem).find(c.refused_for), std::string::npos) << problem;
      EXPECT_EQ(pin, "");
    }
  }
}

TEST(PreparePinTest, LimitsApplyToThePreparedPin) {
  const char* problem = nullptr;
  // 16 decomposed characters of 3 bytes each (48 bytes) compose to 32 bytes.
  std::string decomposed;
  for (int i = 0; i < 16; ++i) decomposed += "e\xcc\x81";
  EXPECT_EQ(Prepared(decomposed, kTpmPinRule, &problem).size(), 32u);
  EXPECT_EQ(problem, nullptr);
  Prepared(decomposed + "x", kTpmPinRule, &problem);
  EXPECT_EQ(Kind(problem), kLong);
}

// An entered PIN is only written in its form: whatever a Unicode version
// said when the PIN was chosen, it still reaches the key, and its length is
// counted in code points, which a chosen PIN has at least as many of as
// characters.
TEST(PreparePinTest, AnEnteredPinIsNeverRefusedByItsCharacters) {
  const struct {
    const char* trace;
    std::string entry;
    std::string pin;
  } cases[] = {
      {"zero-width space",
       "1234\xe2\x80\x8b"
       "5678",
       "1234\xe2\x80\x8b"
       "5678"},
      {"private use", "12345678\xee\x80\x80", "12345678\xee\x80\x80"},
      {"unassigned", "12345678\xcd\xb8", "12345678\xcd\xb8"},
      {"line separator",
       "1234\xe2\x80\xa8"
       "5678",
       "1234\xe2\x80\xa8"
       "5678"},
      {"spaces only, composed as chosen", "\xc2\xa0       ", "        "},
      {"decomposed", "1234567e\xcc\x81", "1234567\xc3\xa9"},
      {"eight code points, one character",
       "1\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87",
       "1\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const char* problem = nullptr;
    EXPECT_EQ(Entered(c.entry, kSoftwarePinRule, &problem), c.pin);
    EXPECT_EQ(problem, nullptr) << problem;
  }
  // What never changes with Unicode still refuses: it cannot be a PIN.
  const char* problem = nullptr;
  Entered("1234567", kSoftwarePinRule, &problem);
  EXPECT_EQ(Kind(problem), kShort);
  Entered("1234\t5678", kSoftwarePinRule, &problem);
  EXPECT_EQ(Kind(problem), kControl);
}

// A key made before PINs were prepared takes its PIN as entered.
TEST(PreparePinTest, RawBytesStayAsEntered) {
  const std::string entry = "cafe\xcc\x81\xc2\xa0\xe2\x80\x8b-1234";
  SecretBytes pin;
  EXPECT_EQ(PreparePin(SecretBytes(entry.begin(), entry.end()), kSoftwarePinRule,
                       PinForm::kRawBytes, &pin),
            nullptr);
  EXPECT_EQ(std::string(pin.begin(), pin.end()), entry);
  EXPECT_EQ(Kind(PreparePin(SecretBytes(3, 'a'), kSoftwarePinRule, PinForm::kRawBytes, &pin)),
            kShort);
}

}  // namespace
}  // namespace ardo

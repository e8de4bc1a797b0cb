#include "platform/linux/dialog/pin_rule.h"

#include <gtest/gtest.h>

#include <string>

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

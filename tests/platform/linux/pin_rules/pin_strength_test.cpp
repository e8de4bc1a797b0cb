#include "platform/linux/pin_rules/pin_strength.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/software/software_pin.h"
#include "platform/linux/tpm/tpm_pin.h"

namespace ardo {
namespace {

SecretBytes Bytes(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

std::string LoginName() {
  const passwd* user = getpwuid(geteuid());
  return user != nullptr ? user->pw_name : "";
}

// Why the rule refuses `pin` for a key of that name; null when it takes it.
const char* Refusal(const std::string& pin, const PinRule& rule,
                    const std::string& key_name = "ardo-cli-attestation") {
  const PinStrength strength = EstimatePin(Bytes(pin), PinUserWords({key_name}));
  return WeakPinProblem(strength, rule.min_guess_bits);
}

TEST(PinStrengthTest, ASoftwareKeysPinMustResistAnOfflineGuesser) {
  ASSERT_TRUE(CanEstimatePins());
  const struct {
    std::string pin;
    const char* reason;  // a word of the refusal; null: accepted
  } cases[] = {
      {"password", "common password"},
      {"12345678", "common password"},
      {"qwertyuiop", "common password"},
      {"P@ssw0rd", "common password"},
      {"12345679", "sequence"},
      {"abcabcabc", "repeated"},
      {"aaaaaaaa", "repeated"},
      {"qazwsxedc", "common password"},
      {"19900101", "date"},
      {"ardo-cli-attestation", "key's name"},
      {"attestation2024", "key's name"},
      {"cliattestation", "key's name"},
      {"ardo-keychain", "program's name"},
      {"keychain", "program's name"},
      // Random digits: 10^8 at most, never more; nothing in particular.
      {"73918462", "choose a longer one"},
      {"mango tulip dozen crater velvet", nullptr},
      {"correcthorsebatterystapleplume", nullptr},
      {"Tr0ub4dor&3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    const char* problem = Refusal(c.pin, kSoftwarePinRule);
    if (c.reason == nullptr) {
      EXPECT_EQ(problem, nullptr) << problem;
    } else {
      ASSERT_NE(problem, nullptr);
      EXPECT_NE(std::string(problem).find("too easy to guess"), std::string::npos) << problem;
      EXPECT_NE(std::string(problem).find(c.reason), std::string::npos) << problem;
    }
  }
  // The user's own login name, whatever it is here.
  const std::string login = LoginName();
  if (login.size() >= 3) {
    const char* problem = Refusal(login + login, kSoftwarePinRule);
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find("user name"), std::string::npos) << problem;
  }
}

// The name's parts are words of their own, as is the name shown.
TEST(PinStrengthTest, AGuesserKnowsTheKeysNames) {
  const std::vector<std::string> words = PinUserWords({"ardo-cli-2024", "Payment key"});
  for (const char* word : {"ardo-cli-2024", "ardo", "cli", "Payment key", "Payment", "keychain"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
  }
  EXPECT_EQ(std::find(words.begin(), words.end(), "2024"), words.end());
  EXPECT_EQ(std::count(words.begin(), words.end(), "ardo"), 1);
}

// A TPM counts failures and locks out: a PIN must only lie beyond ten
// times the tries it allows (at least 32 counted, whatever the TPM says).
TEST(PinStrengthTest, ATpmKeysPinMustLieBeyondItsTries) {
  for (const uint32_t max_tries : {0u, 3u, 32u}) {
    SCOPED_TRACE(max_tries);
    const PinRule rule = NewTpmPinRule(max_tries);
    for (const char* weak : {"1234", "0000", "1111", "abcd", "qwerty"}) {
      EXPECT_NE(Refusal(weak, rule), nullptr) << weak;
    }
    for (const char* good : {"7391", "k7q2", "4916"})
      EXPECT_EQ(Refusal(good, rule), nullptr) << good;
  }
  // A TPM that allows many tries asks for more.
  EXPECT_NE(Refusal("7391", NewTpmPinRule(100)), nullptr);
  EXPECT_EQ(Refusal("73918", NewTpmPinRule(100)), nullptr);
  // An existing key's PIN is never estimated.
  EXPECT_EQ(kTpmPinRule.min_guess_bits, 0);
}

// The quality bar: red (negative) while the PIN would be refused, growing
// as it nears the bar; green once it would be taken.
TEST(PinStrengthTest, TheQualityBarShowsWhereThePinStands) {
  const double bar = kSoftwarePinRule.min_guess_bits;
  EXPECT_EQ(PinQuality({0, nullptr}, bar, true), -1);
  EXPECT_EQ(PinQuality({bar / 2, nullptr}, bar, true), -50);
  EXPECT_EQ(PinQuality({bar, nullptr}, bar, true), -99);
  EXPECT_EQ(PinQuality({bar + 0.01, nullptr}, bar, true), 50);
  EXPECT_EQ(PinQuality({2 * bar, nullptr}, bar, true), 100);
  EXPECT_EQ(PinQuality({10 * bar, nullptr}, bar, true), 100);
  // Strong but of no PIN's form (too long, an invisible character): red.
  EXPECT_EQ(PinQuality({10 * bar, nullptr}, bar, false), -99);
}

// The dialog closes zxcvbn when it ends (its word lists would otherwise
// stay in memory through the key's derivation); a later estimate, as the
// next dialog of a process makes, opens it again and gives the same answer.
TEST(PinStrengthTest, AnEstimateAfterTheEstimatorIsClosedOpensItAgain) {
  const PinStrength before = EstimatePin(Bytes("password"), PinUserWords({"k"}));
  CloseEstimator();
  CloseEstimator();
  const PinStrength after = EstimatePin(Bytes("password"), PinUserWords({"k"}));
  EXPECT_EQ(after.bits, before.bits);
  EXPECT_STREQ(after.weakness, before.weakness);
  EXPECT_TRUE(CanEstimatePins());
}

}  // namespace
}  // namespace ardo

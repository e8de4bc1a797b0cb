#include "platform/linux/pin_rules/pin_fold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/pin_rules/pin_strength.h"
#include "platform/linux/software/software_pin.h"
#include "platform/linux/tpm/tpm_pin.h"

namespace ardo {
namespace {

SecretBytes Bytes(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

std::vector<std::string> Folded(const std::string& pin) {
  std::vector<SecretBytes> copies;
  EXPECT_TRUE(FoldPin(Bytes(pin), &copies));
  std::vector<std::string> texts;
  for (const SecretBytes& copy : copies) texts.emplace_back(copy.begin(), copy.end());
  return texts;
}

// Each copy that a guesser would try first, and none that is weaker than
// the PIN for no reason.
TEST(PinFoldTest, FoldsWhatAGuesserTriesFirst) {
  ASSERT_TRUE(CanFoldPins());
  const struct {
    const char* trace;
    std::string pin;
    std::vector<std::string> copies;  // in order: compatible, digits, look-alikes
  } cases[] = {
      {"full width", "ｐａｓｓｗｏｒｄ１２", {"password12"}},
      {"full width, capital", "Ｐａｓｓｗｏｒｄ！", {"password!"}},
      {"mixed widths", "1２３４５６７８", {"12345678"}},
      {"ligatures", "ﬁﬂoﬀ", {"fifloff"}},
      {"Roman numerals", "ⅫⅣ", {"xiiiv"}},
      {"ASCII capitals", "Tr0ub4dor&3", {"tr0ub4dor&3"}},
      {"Arabic-Indic digits", "٠١٢٣٤٥٦٧٨٩", {"0123456789"}},
      {"Devanagari digits", "१९९०", {"1990"}},
      {"Thai digits, after other text", "pin๔๒", {"pin42"}},
      {"mathematical digits (several runs of ten in a row)", "𝟗𝟖𝟕", {"987"}},
      {"a Cyrillic а", "pаssword12", {"password12"}},
      {"Cyrillic capitals", "РАSSWОRD", {"раsswоrd", "password"}},
      {"Greek look-alikes", "ραsswοrd", {"password"}},
      {"accented letters", "p\u00e1ssw\u00f6rd", {"password"}},
      {"combining low lines", "p\u0332a\u0332s\u0332s\u0332", {"pass"}},
      // ASCII is left as it is: its skeletons would make "m" "rn" and "1" "l".
      {"ASCII", "summer-2019", {}},
      {"a mark on what stays in its script", "\u0436\u0301", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Folded(c.pin), c.copies);
  }
}

// The PINs that an outside tester typed as a person with another keyboard
// or input method would: each is the common one underneath, and is refused
// with the reason of what is underneath; the quality bar says the same. A
// TPM key's PIN follows the same rule with its own, lower bar.
TEST(PinFoldTest, AFoldedCommonPinIsRefusedWithItsReason) {
  const std::vector<std::string> words = PinUserWords({"ardo-cli-attestation"});
  const PinRule tpm_rule = NewTpmPinRule(32);
  const struct {
    std::string pin;
    const PinRule& rule;
    const char* reason;
  } cases[] = {
      {"ｐａｓｓｗｏｒｄ１２", kSoftwarePinRule, "a common password or word"},
      {"Ｐａｓｓｗｏｒｄ！", kSoftwarePinRule, "a common password or word"},
      {"ｑｗｅｒｔｙｕｉｏｐ", kSoftwarePinRule, "a common password or word"},
      {"1２３４５６７８", kSoftwarePinRule, "a common password or word"},
      {"pаssword12", kSoftwarePinRule, "a common password or word"},
      {"٠١٢٣٤٥٦٧٨٩", kSoftwarePinRule, "a sequence"},
      {"ａｒｄｏ－ｃｌｉ－ａｔｔｅｓｔａｔｉｏｎ", kSoftwarePinRule, "the key's name"},
      {"１２３４", tpm_rule, "common password"},
      {"١٢٣٤", tpm_rule, "common password"},
      {"ｑｗｅｒｔｙ", tpm_rule, "common password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    SecretBytes chosen;
    const char* problem = NewPinProblem(Bytes(c.pin), c.rule, words, &chosen);
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find(c.reason), std::string::npos) << problem;
    EXPECT_TRUE(chosen.empty());
    EXPECT_LT(NewPinQuality(Bytes(c.pin), c.rule, words), 0);
  }
  // Four random digits are enough for a TPM key in any script.
  for (const std::string pin : {"7391", "٧٣٩١", "７３９１"}) {
    SCOPED_TRACE(pin);
    SecretBytes chosen;
    EXPECT_EQ(NewPinProblem(Bytes(pin), tpm_rule, words, &chosen), nullptr);
    EXPECT_EQ(chosen, Bytes(pin));
  }
}

// Strong PINs in other widths and scripts stay strong once folded, and the
// PIN chosen is the PIN as typed, never a folded copy.
TEST(PinFoldTest, AStrongPinInAnyScriptIsTakenAsTyped) {
  const std::vector<std::string> words = PinUserWords({"ardo-cli-attestation"});
  for (const std::string pin : {
           "ｔｕｌｉｐ－ｏｒｂｉｔ－９－ｃａｎｙｏｎ",
           "тюльпан-орбита-девять-каньон",
           "τουλίπα-τροχιά-εννέα-φαράγγι",
           "すずめ-ひこうき-くじら-みずうみ",
           "mango tulip dozen crater velvet",
       }) {
    SCOPED_TRACE(pin);
    SecretBytes chosen;
    const char* problem = NewPinProblem(Bytes(pin), kSoftwarePinRule, words, &chosen);
    EXPECT_EQ(problem, nullptr) << problem;
    EXPECT_EQ(chosen, Bytes(pin));
    EXPECT_GT(NewPinQuality(Bytes(pin), kSoftwarePinRule, words), 0);
  }
}

// The processes whose parent is this one.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        if (line.substr(line.find_first_not_of(" \t", 5)) == parent) {
          children.push_back(std::stoi(name));
        }
        break;
      }
    }
  }
  return children;
}

// The look-alike lookups run in one child for the whole dialog, however
// many PINs are typed, and it ends with the dialog; one that died meanwhile
// is replaced.
TEST(PinFoldTest, OneChildAnswersTheLookupsUntilTheDialogEnds) {
  CloseEstimator();
  ASSERT_TRUE(Children().empty());
  ASSERT_TRUE(CanFoldPins());
  const std::vector<pid_t> started = Children();
  ASSERT_EQ(started.size(), 1u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Folded("p\xd0\xb0ssword" + std::to_string(i)),
              std::vector<std::string>{"password" + std::to_string(i)});
  }
  EXPECT_EQ(Children(), started);
  // It holds nothing of this process's but its socket: a parent reading the
  // program's output would otherwise wait for the child to end too.
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(started[0]) + "/fd")) {
    EXPECT_EQ(std::filesystem::read_symlink(fd.path()).string().rfind("socket:", 0), 0u)
        << fd.path() << " -> " << std::filesystem::read_symlink(fd.path());
  }
  ASSERT_EQ(kill(started[0], SIGKILL), 0);
  EXPECT_EQ(Folded("p\xd0\xb0ssword"), std::vector<std::string>{"password"});
  EXPECT_EQ(Children().size(), 1u);
  CloseEstimator();
  EXPECT_TRUE(Children().empty());
}

TEST(PinFoldTest, TextThatIsNotUtf8HasNoCopies) {
  std::vector<SecretBytes> copies = {Bytes("left over")};
  EXPECT_FALSE(FoldPin(Bytes("pass\xff"), &copies));
  EXPECT_TRUE(copies.empty());
}

}  // namespace
}  // namespace ardo

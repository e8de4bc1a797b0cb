// The private key never leaves the key file: not on either stream, on any
// path, successful or failed, and not in any other file. Nor does the PIN
// that seals it or the key derived from it: not even in what the dialog
// program is told or inherits.
#include "faults/harness.h"

namespace faults {
namespace {

class SecretsTest : public StoreTest {
 protected:
  // Every file under HOME but the key file itself is free of the key.
  void ExpectNoCopies(const std::vector<std::string>& forms) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (!entry.is_regular_file() || entry.path() == home_.key_file()) continue;
      const std::string content = ReadFile(entry.path());
      for (const std::string& form : forms) {
        EXPECT_EQ(content.find(form), std::string::npos) << entry.path();
      }
    }
  }
};

TEST_F(SecretsTest, NoOutputOrFileButTheKeyFileHoldsThePrivateKey) {
  const Outcome generated = Exec({"generate-key"});
  ASSERT_EQ(generated.exit_code, 0);
  const std::string text = ReadFile(home_.key_file());
  const std::vector<std::string> forms = SecretForms(text);
  ASSERT_GE(forms.size(), 5u);
  ExpectNoSecret(forms, generated);

  std::vector<Outcome> runs;
  auto all_commands = [&] {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"check"},
                                               {"public-key"},
                                               {"sign", ""},
                                               {"sign", "abc", "why"},
                                               {"sign"},
                                               {"nope"},
                                               {}}) {
      runs.push_back(Exec(args));
    }
  };
  all_commands();
  // A dialog that records its environment and every command it is sent, in
  // the home where ExpectNoCopies looks; a right PIN, then a wrong one.
  for (const char* pin : {kTestPin, "test-pin-2719"}) {
    // Beside the home, as the default one: the script itself holds the PIN.
    const std::string recorder = home_.root() + ".recording-pinentry";
    fake_pinentry::Script()
        .Before("env >>" + home_.root() + "/dialog.log\n")
        .Log(home_.root() + "/dialog.log")
        .On("GETPIN*", fake_pinentry::Pin(pin))
        .Use(recorder);
    runs.push_back(Exec({"sign", "abc"}));
    setenv("ARDO_KEYCHAIN_PINENTRY", home_.pinentry().c_str(), 1);
    std::filesystem::remove(recorder);
  }
  EXPECT_NE(ReadFile(home_.root() + "/dialog.log").find("GETPIN"), std::string::npos);
  EXPECT_EQ(runs.back().out, "ERROR:Signing failed (0x80090033)\r\n");
  // Failures: a damaged key, and a store that is refused.
  WriteFile(home_.key_file(), text.substr(0, text.size() - 40));
  all_commands();
  WriteFile(home_.key_file(), text);
  chmod(home_.store().c_str(), 0777);
  all_commands();
  runs.push_back(Exec({"generate-key"}));
  runs.push_back(Exec({"delete-key"}));
  chmod(home_.store().c_str(), 0700);
  for (const Outcome& run : runs) ExpectNoSecret(forms, run);
  ExpectNoCopies(forms);

  // Replaced and deleted: no copy of the old key stays behind.
  ASSERT_EQ(Exec({"generate-key"}).exit_code, 0);
  ExpectNoCopies(forms);
  EXPECT_EQ(ReadFile(home_.key_file()).find(forms.back()), std::string::npos);
  const std::vector<std::string> second = SecretForms(ReadFile(home_.key_file()));
  ASSERT_EQ(Exec({"delete-key"}).out, "OK\r\n");
  ExpectNoCopies(second);
}

}  // namespace
}  // namespace faults

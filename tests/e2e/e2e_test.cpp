// The built program, run as a process in a private HOME: exact bytes on each
// stream, the exit code, and signatures checked by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/process.h"
#include "support/sealed_key.h"
#include "support/temp_home.h"

namespace {

const char kNotFound[] = "ERROR:Attestation key not found. Run setup to generate a new key.\r\n";
const char kSpkiPrefix[] = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";

class EndToEndTest : public ::testing::Test {
 protected:
  std::string GenerateKey() {
    const Outcome run = Exec({"generate-key"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    return Payload(run);
  }

  TempHome home_;
};

TEST_F(EndToEndTest, CommandLineLinesAreExact) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{},
       1,
       "",
       "Usage: ardo-keychain-win <command> [args...]\r\n"
       "Commands: check, generate-key, public-key, sign, delete-key\r\n"},
      {{""}, 1, "", "ERROR:Unknown command: \r\n"},
      {{"Check"}, 1, "", "ERROR:Unknown command: Check\r\n"},
      {{"generate"}, 1, "", "ERROR:Unknown command: generate\r\n"},
      {{"public-keys"}, 1, "", "ERROR:Unknown command: public-keys\r\n"},
      {{"%s%n%p"}, 1, "", "ERROR:Unknown command: %s%n%p\r\n"},
      {{"sign"}, 1, "ERROR:Usage: sign <challenge> [reason]\r\n", ""},
      {{"check"}, 0, "OK\r\n", ""},
      {{"check", "extra", "%n"}, 0, "OK\r\n", ""},
      {{"delete-key"}, 0, "OK\r\n", ""},
      {{"delete-key", "extra"}, 0, "OK\r\n", ""},
      {{"public-key"}, 1, kNotFound, ""},
      {{"sign", "abc"}, 1, kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Outcome run = Exec(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  // None of that created a key or a store.
  EXPECT_FALSE(std::filesystem::exists(home_.key_file()));
}

TEST_F(EndToEndTest, AnyArgumentBytesGetTheirLine) {
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string huge(128 * 1024 - 1, 'q');  // the kernel's per-argument limit, with the NUL
  for (const std::string& word : {all_bytes, huge}) {
    const Outcome run = Exec({word});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_GT(run.err.size(), word.size());
    EXPECT_EQ(run.err.compare(0, 23, "ERROR:Unknown command: "), 0);
  }
  const Outcome run = Exec(std::vector<std::string>(1000, "check"));
  EXPECT_EQ(run.out, "OK\r\n");
}

TEST_F(EndToEndTest, GenerateThenPublicKeyThenReplaceThenDelete) {
  const std::string first = GenerateKey();
  ASSERT_EQ(first.size(), 124u);
  EXPECT_EQ(first.substr(0, 36), kSpkiPrefix);
  for (int i = 0; i < 2; ++i) {
    const Outcome run = Exec({"public-key"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "OK:" + first + "\r\n");
  }

  // The key file holds the public key in the clear and the private scalar
  // sealed under the PIN: libargon2 and OpenSSL open it, and it is the
  // scalar of the public key that the program printed.
  const Bytes spki = DecodeBase64(first);
  ASSERT_EQ(spki.size(), 91u);
  const std::string text = ReadFile(home_.key_file());
  const Bytes stored = sealed::PublicKey(text);
  EXPECT_EQ(stored, Bytes(spki.begin() + 26, spki.end()));
  EXPECT_TRUE(
      sealed::ScalarMatches(sealed::OpenScalar(text, sealed::DerivedKey(text, kTestPin)), stored));

  const std::string second = GenerateKey();
  EXPECT_NE(second, first);
  EXPECT_EQ(Exec({"public-key"}).out, "OK:" + second + "\r\n");

  for (int i = 0; i < 2; ++i) {
    const Outcome run = Exec({"delete-key"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "OK\r\n");
  }
  const Outcome after = Exec({"public-key"});
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_EQ(after.out, kNotFound);
  EXPECT_EQ(Exec({"check"}).out, "OK\r\n");
}

TEST_F(EndToEndTest, SignaturesVerifyOverExactlyTheChallengeBytes) {
  const Bytes spki = DecodeBase64(GenerateKey());
  std::string high_bytes;
  for (int b = 0x80; b < 0x100; ++b) high_bytes += static_cast<char>(b);
  const struct {
    const char* trace;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"abc", {"sign", "abc"}, "abc"},
      {"empty", {"sign", ""}, ""},
      {"raw high bytes", {"sign", high_bytes}, high_bytes},
      {"format specifiers", {"sign", "%s%n%x"}, "%s%n%x"},
      {"100 KiB", {"sign", std::string(100 * 1024, 'c')}, std::string(100 * 1024, 'c')},
      {"with a reason", {"sign", "abc", "Pay 10 EUR"}, "abc"},
      {"extra arguments", {"sign", "abc", "r", "x", "y"}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const Outcome run = Exec(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "");
    const std::string text = Payload(run);
    EXPECT_TRUE(text.size() == 96 || text.size() == 92) << text.size();
    const Bytes signature = DecodeBase64(text);
    EXPECT_TRUE(Verifies(spki, signature, c.message));
    EXPECT_FALSE(Verifies(spki, signature, c.message + "x"));
  }
}

TEST_F(EndToEndTest, TheStoreLivesUnderTheDataHome) {
  const std::string home_share = home_.root() + "/.local/share/ardo-keychain/software";
  const struct {
    const char* trace;
    const char* xdg_data_home;  // null: unset
    std::string store;
  } cases[] = {
      {"absolute XDG_DATA_HOME", "", home_.store()},
      {"relative XDG_DATA_HOME is ignored", "relative/data", home_share},
      {"no XDG_DATA_HOME", nullptr, home_share},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    if (c.xdg_data_home == nullptr) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", *c.xdg_data_home ? c.xdg_data_home : home_.data().c_str(), 1);
    }
    const std::string key = GenerateKey();
    ASSERT_EQ(key.size(), 124u);
    EXPECT_TRUE(std::filesystem::exists(c.store + "/ardo-cli-attestation.key"));
    EXPECT_EQ(Exec({"delete-key"}).out, "OK\r\n");
    EXPECT_FALSE(std::filesystem::exists(c.store + "/ardo-cli-attestation.key"));
  }
  EXPECT_FALSE(std::filesystem::exists("relative"));  // the test runs where the program does
}

TEST_F(EndToEndTest, AStoreThatCannotBeWrittenReportsARealStatus) {
  const std::string key = GenerateKey();
  // A regular file where the provider directory's parent should be.
  std::filesystem::remove_all(home_.data());
  std::ofstream(home_.data()) << "not a directory";
  Outcome run = Exec({"generate-key"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out.compare(0, 37, "ERROR:Key finalization failed (0x8007"), 0) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 3), ")\r\n");
  std::filesystem::remove(home_.data());
}

// A library that the program opens at run time and finds broken (a
// stand-in under its soname, first on the search path, that holds none of
// its functions) is a missing library, whichever it is: one status. The
// signatures come first, while the key is there.
TEST_F(EndToEndTest, AMissingLibraryGivesOneStatusWhicheverItIs) {
  GenerateKey();
  const struct {
    const char* library;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"argon2", {"sign", "abc"}, "ERROR:Signing failed (0x8009001e)\r\n"},
      {"hogweed", {"sign", "abc"}, "ERROR:Signing failed (0x8009001e)\r\n"},
      {"argon2", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"hogweed", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"gmp", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"nettle", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"utf8proc", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"zxcvbn", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
      {"icui18n", {"generate-key"}, "ERROR:Key finalization failed (0x8009001e)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.args[0]);
    Options options;
    options.env = {std::string("LD_LIBRARY_PATH=") + ARDO_STAND_INS + "/" + c.library};
    const Outcome run = Exec(c.args, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Runs the program with the given standard descriptors closed and returns
// its exit code.
int RunWithClosed(const std::vector<int>& closed, const std::vector<std::string>& args) {
  Options options;
  for (const int fd : closed) options.descriptors.push_back({fd, -1});
  return Exec(args, options).exit_code;
}

// A parent may start the program with standard output (or input, or error)
// closed. No file or pipe that the program opens may then stand in for it:
// while pinentry asks, the program's descriptors 0-2 are what the parent
// left or /dev/null, and neither the key file nor pinentry gets the line.
TEST_F(EndToEndTest, ClosedStandardDescriptorsAreHeldByDevNull) {
  GenerateKey();
  const std::string key_file = ReadFile(home_.key_file());
  const std::string log = home_.root() + ".pinentry-log";
  const std::string pinentry = home_.root() + ".pinentry-fds";
  fake_pinentry::Script()
      .Before(
          "for n in 0 1 2; do\n"
          "  echo \"fd $n $(readlink /proc/$PPID/fd/$n)\" >>" +
          log + "\ndone\n")
      .Log(log)
      .On("GETPIN*", fake_pinentry::Pin(kTestPin))
      .Use(pinentry);

  for (const std::vector<int>& closed : {std::vector<int>{1}, {0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    std::filesystem::remove(log);
    EXPECT_EQ(RunWithClosed(closed, {"sign", "abc"}), 0);
    const std::string seen = ReadFile(log);
    for (int fd : closed) {
      EXPECT_NE(seen.find("fd " + std::to_string(fd) + " /dev/null\n"), std::string::npos) << seen;
    }
    EXPECT_EQ(seen.find("OK:"), std::string::npos) << seen;
    EXPECT_EQ(ReadFile(home_.key_file()), key_file);
  }

  // A new key file is written while standard output is closed.
  EXPECT_EQ(RunWithClosed({1}, {"generate-key"}), 0);
  EXPECT_EQ(ReadFile(home_.key_file()).find("OK:"), std::string::npos);
  EXPECT_EQ(Exec({"public-key"}).exit_code, 0);

  std::filesystem::remove(log);
  std::filesystem::remove(pinentry);
  setenv("ARDO_KEYCHAIN_PINENTRY", home_.pinentry().c_str(), 1);
}

// A new PIN is judged as a guesser sees it: common PINs typed in full width,
// mixed widths, with a Cyrillic letter or in Arabic-Indic digits are each
// refused with the reason of what they are underneath; strong PINs in full
// width and in Cyrillic are taken, and the key then signs with the PIN
// typed the same way.
TEST_F(EndToEndTest, ANewPinIsJudgedAsAGuesserSeesIt) {
  const std::string log = home_.root() + ".pinentry-log";
  const std::string pinentry = home_.root() + ".pinentry-choose";
  const std::string word =
      "The PIN is too easy to guess: it is based on a common password or word.";
  for (const std::string strong :
       {"ｔｕｌｉｐ－ｏｒｂｉｔ－９－ｃａｎｙｏｎ", "тюльпан-орбита-девять-каньон"}) {
    SCOPED_TRACE(strong);
    std::filesystem::remove(log);
    std::vector<fake_pinentry::Reply> entries;
    for (const char* weak : {"ｐａｓｓｗｏｒｄ１２", "Ｐａｓｓｗｏｒｄ！", "ｑｗｅｒｔｙｕｉｏｐ",
                             "1２３４５６７８", "pаssword12", "٠١٢٣٤٥٦٧٨٩"}) {
      entries.push_back(fake_pinentry::Pin(weak));
    }
    entries.push_back(fake_pinentry::RepeatedPin(strong));
    fake_pinentry::Script().Log(log).OnEach("GETPIN*", entries).Use(pinentry);
    const Outcome made = Exec({"generate-key"});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    std::vector<std::string> errors;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("SETERROR ", 0) != 0) continue;
      std::string text = line.substr(9);
      for (size_t at; (at = text.find("%0A")) != std::string::npos;) text.replace(at, 3, " ");
      errors.push_back(text);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          word,
                          word,
                          word,
                          word,
                          word,
                          "The PIN is too easy to guess: it is based on a sequence, such as abcd "
                          "or 1234.",
                      }));

    fake_pinentry::Script().On("GETPIN*", fake_pinentry::Pin(strong)).Use(pinentry);
    const Outcome signed_run = Exec({"sign", "abc"});
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.out;
    const Bytes signature = DecodeBase64(Payload(signed_run));
    const Bytes spki = DecodeBase64(Payload(made));
    EXPECT_TRUE(Verifies(spki, signature, "abc"));
    EXPECT_FALSE(Verifies(spki, signature, "abd"));
    // Its folded copy is no PIN of the key.
    fake_pinentry::Script().On("GETPIN*", fake_pinentry::Pin("tulip-orbit-9-canyon")).Use(pinentry);
    EXPECT_EQ(Exec({"sign", "abc"}).out, "ERROR:Signing failed (0x80090033)\r\n");
  }
  std::filesystem::remove(log);
  std::filesystem::remove(pinentry);
  setenv("ARDO_KEYCHAIN_PINENTRY", home_.pinentry().c_str(), 1);
}

}  // namespace

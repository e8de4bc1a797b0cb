// A private HOME and XDG_DATA_HOME for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/fake_pinentry.h"

// The PIN that the default pinentry gives.
inline constexpr char kTestPin[] = "test-pin-2718";

class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/ardo-test-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    // Never the machine's own TPM; tests that want one start a swtpm.
    setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
    // A protected key asks through pinentry; here a user who always confirms
    // and always gives kTestPin answers (tests/pinentry covers the dialog
    // itself). It lives beside the home, which holds only what the program
    // creates.
    fake_pinentry::Script()
        .On("GETPIN*", fake_pinentry::Pin(kTestPin))
        // Readable and runnable by all: some tests run the program as another
        // user.
        .Use(pinentry(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                             std::filesystem::perms::group_exec |
                             std::filesystem::perms::others_read |
                             std::filesystem::perms::others_exec);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove(pinentry(), ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return root_; }
  std::string pinentry() const { return root_ + ".pinentry"; }
  std::string data() const { return root_ + "/data"; }
  std::string store(const char* provider = "software") const {
    return data() + "/ardo-keychain/" + provider;
  }
  std::string key_file(const char* provider = "software") const {
    return store(provider) + "/ardo-cli-attestation.key";
  }

 private:
  std::string root_;
};

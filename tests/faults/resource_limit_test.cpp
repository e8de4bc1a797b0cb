// The program under a limit on its address space (ulimit -v): the 64 MiB
// that Argon2id takes to open a seal are refused. That is the key failing,
// not the user: it ends the signature after the one entry, with the memory
// status, and is never shown as a wrong PIN.
#include "faults/harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARDO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARDO_TEST_UNDER_ASAN 1
#endif
#endif

namespace faults {
namespace {

// Enough for the program and its dialog, not for Argon2id's memory besides.
constexpr int kAddressSpaceKib = 48 * 1024;

class ResourceLimitTest : public StoreTest {};

TEST_F(ResourceLimitTest, ASealThatCannotBeOpenedForMemoryIsNoWrongPin) {
#ifdef ARDO_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit fits it";
#endif
  const std::string key = Generate();
  const std::string dialog = home_.root() + "/pinentry.log";
  fake_pinentry::Script()
      .Log(dialog)
      .On("GETPIN*", fake_pinentry::Pin(kTestPin))
      .Use(home_.pinentry());
  Options limited;
  limited.program = "/bin/sh";
  const Outcome run =
      Exec({"-c", "ulimit -v " + std::to_string(kAddressSpaceKib) + " && exec \"$0\" sign abc",
            ARDO_PROGRAM},
           limited);
  EXPECT_EQ(run.out, "ERROR:Signing failed (0x8009000e)\r\n") << run.err;  // NTE_NO_MEMORY
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> asked;
  std::ifstream log(dialog);
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("GETPIN", 0) == 0 || line.rfind("SETERROR", 0) == 0) asked.push_back(line);
  }
  EXPECT_EQ(asked, std::vector<std::string>{"GETPIN"});

  // Without the limit, the same key signs.
  ExpectSignsWith(key);
}

}  // namespace
}  // namespace faults

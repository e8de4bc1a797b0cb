#include "platform/linux/tpm/tpm_provider.h"

#include <gtest/gtest.h>

#include <string>

namespace ardo {
namespace {

// "Wrong PIN." itself is the PIN conversation's; this is what the TPM adds.
TEST(TriesTextTest, SaysWhatTheTpmsCountMeansForTheNextEntry) {
  const struct {
    const char* trace;
    uint32_t failures, max_failures;
    bool after_wrong_pin;
    const char* text;
  } cases[] = {
      // Before the first entry, only the last try is worth a word.
      {"first entry", 0, 32, false, ""},
      {"first entry, two tries left", 1, 3, false, ""},
      {"first entry, one try left", 2, 3, false,
       "This is the last try: one more wrong PIN locks the TPM."},
      {"after a wrong PIN", 5, 32, true, "27 tries left before the TPM locks."},
      {"after a wrong PIN, one try left", 2, 3, true,
       "This is the last try: one more wrong PIN locks the TPM."},
      // A TPM without dictionary-attack protection counts nothing.
      {"no protection, first entry", 0, 0, false, ""},
      {"no protection, after a wrong PIN", 0, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    TpmLockout lockout;
    lockout.failures = c.failures;
    lockout.max_failures = c.max_failures;
    EXPECT_EQ(TriesText(lockout, c.after_wrong_pin), c.text);
  }
}

}  // namespace
}  // namespace ardo

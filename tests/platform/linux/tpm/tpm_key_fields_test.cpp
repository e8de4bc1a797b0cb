/*
 * Checks the storage-key-name line of a key file in both directions. ReadFields runs
 * StorageKeyNameReader, which turns the text into an optional TpmName, and WriteStorageKeyName
 * writes it back unchanged. A missing line is accepted and leaves no name, but a line that is
 * there must be a single, well-formed SHA-256 name.
 */
#include "platform/linux/tpm/tpm_key_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ardo {
namespace {

// SHA-256's algorithm number, then a digest.
const char kName[] =
    "000b"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(StorageKeyNameTest, IsWrittenAsReadAndOnlyWhenThereIsOne) {
  std::optional<TpmName> name;
  ASSERT_TRUE(ReadFields({{"storage-key-name", kName}}, {StorageKeyNameReader(&name)}));
  ASSERT_TRUE(name);
  KeyFile file;
  WriteStorageKeyName(name, &file);
  ASSERT_EQ(file.fields.size(), 1u);
  EXPECT_EQ(file.fields[0].name, "storage-key-name");
  EXPECT_EQ(file.fields[0].value, kName);

  KeyFile without;
  WriteStorageKeyName(std::nullopt, &without);
  EXPECT_TRUE(without.fields.empty());
  // A file made before the line reads as one without a name.
  std::optional<TpmName> none;
  EXPECT_TRUE(ReadFields({}, {StorageKeyNameReader(&none)}));
  EXPECT_FALSE(none);
}

TEST(StorageKeyNameTest, RefusesAnythingButOneSha256Name) {
  const std::string name = kName;
  // A good name has 68 digits, 4 for the algorithm and 64 for the digest. The SHA-1 case has the
  // right length for its own algorithm, and the SHA-384 one keeps 64 digits, so there the number
  // alone is wrong. Short and long differ by two digits, a whole byte.
  const struct {
    const char* trace;
    std::vector<KeyFileField> fields;
  } cases[] = {
      {"SHA-1 name", {{"storage-key-name", "0004" + name.substr(4, 40)}}},
      {"SHA-384 algorithm", {{"storage-key-name", "000c" + name.substr(4)}}},
      {"short", {{"storage-key-name", name.substr(0, name.size() - 2)}}},
      {"long", {{"storage-key-name", name + "00"}}},
      {"upper case", {{"storage-key-name", "000B" + name.substr(4)}}},
      {"empty", {{"storage-key-name", ""}}},
      {"twice", {{"storage-key-name", name}, {"storage-key-name", name}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    std::optional<TpmName> read;
    EXPECT_FALSE(ReadFields(c.fields, {StorageKeyNameReader(&read)}));
  }
}

}  // namespace
}  // namespace ardo

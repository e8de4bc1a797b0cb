#include "platform/linux/tpm/tpm_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo {
namespace {

using namespace std::string_literals;

// In place of tpm2-tss's unmarshaller: a public area here is a 16-bit size
// and that many bytes, all of which it takes, and none beyond the buffer.
TSS2_RC FakePublicUnmarshal(const uint8_t buffer[], size_t buffer_size, size_t* offset,
                            TPM2B_PUBLIC* dest) {
  const size_t at = offset == nullptr ? 0 : *offset;
  if (buffer_size - at < 2) return TSS2_MU_RC_INSUFFICIENT_BUFFER;
  const size_t size = size_t{buffer[at]} << 8 | buffer[at + 1];
  if (buffer_size - at - 2 < size) return TSS2_MU_RC_INSUFFICIENT_BUFFER;
  dest->size = static_cast<UINT16>(size);
  if (offset != nullptr) *offset = at + 2 + size;
  return TSS2_RC_SUCCESS;
}

// Esys_TR_Serialize's form: the TPM handle, the name as a TPM2B, the kind of
// resource (1: a key), the key's TPM2B_PUBLIC.
TEST(PublicOfSerializedKeyTest, ReadsTheKeysPublicAreaOnly) {
  TssLibrary tss = {};
  tss.public_unmarshal = FakePublicUnmarshal;
  const std::string handle = "\x81\x00\x00\x01"s;
  const std::string name = "\x00\x04NAME"s;
  const std::string key = "\x00\x00\x00\x01"s;
  const std::string area = "\x00\x03pub"s;
  const struct {
    const char* trace;
    std::string serialized;
    bool ok;
  } cases[] = {
      {"a key", handle + name + key + area, true},
      {"an empty name", handle + "\x00\x00"s + key + area, true},
      {"a session, not a key", handle + name + "\x00\x00\x00\x02"s + area, false},
      {"a name longer than the rest", handle + "\xff\xff"s + "NAME" + key + area, false},
      {"a name one byte too long", handle + "\x00\x05NAME"s + key + area, false},
      {"no public area", handle + name + key, false},
      {"a byte after the public area", handle + name + key + area + "x", false},
      {"cut in the kind", handle + name + "\x00\x00\x00"s, false},
      {"cut in the name's size", handle + "\x00"s, false},
      {"cut in the handle", "\x81\x00"s, false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const std::vector<uint8_t> bytes(c.serialized.begin(), c.serialized.end());
    TPM2B_PUBLIC public_area = {};
    ASSERT_EQ(PublicOfSerializedKey(tss, bytes.data(), bytes.size(), &public_area), c.ok);
    if (c.ok) {
      EXPECT_EQ(public_area.size, 3);
    }
  }
  TPM2B_PUBLIC public_area = {};
  EXPECT_FALSE(PublicOfSerializedKey(tss, nullptr, 0, &public_area));
}

}  // namespace
}  // namespace ardo

#include "platform/linux/tpm/tpm_key_fields.h"

#include <string>

namespace ardo {
namespace {

constexpr char kStorageKeyName[] = "storage-key-name";
constexpr uint8_t kSha256NameAlg[] = {0x00, 0x0b};

}  // namespace

void WriteStorageKeyName(const std::optional<TpmName>& name, KeyFile* file) {
  if (name) file->fields.push_back({kStorageKeyName, LowerHex(name->data(), name->size())});
}

FieldReader StorageKeyNameReader(std::optional<TpmName>* name) {
  return {kStorageKeyName,
          [name](const std::string& value) {
            TpmName read = {};
            if (!ParseLowerHex(value, read.data(), read.size()) || read[0] != kSha256NameAlg[0] ||
                read[1] != kSha256NameAlg[1]) {
              return false;
            }
            *name = read;
            return true;
          },
          false};
}

}  // namespace ardo

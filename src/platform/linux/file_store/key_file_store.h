// The store of key files, per user and provider: one file per key under
// $XDG_DATA_HOME/ardo-keychain/<provider>/, written atomically.
#pragma once

#include <cstddef>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"

namespace ardo {

class KeyFileStore {
 public:
  explicit KeyFileStore(const char* provider_dir) : provider_dir_(provider_dir) {}

  // NTE_BAD_KEYSET when there is no such key.
  [[nodiscard]] SECURITY_STATUS Read(const std::u16string& name, SecretBytes* contents) const;
  // Replaces the file in one step; NTE_EXISTS when `overwrite` is false and a
  // key of that name is stored.
  [[nodiscard]] SECURITY_STATUS Write(const std::u16string& name, const SecretBytes& contents,
                                      bool overwrite) const;
  // NTE_BAD_KEYSET when there is no such key.
  [[nodiscard]] SECURITY_STATUS Remove(const std::u16string& name) const;

  // The largest key file that is read; anything bigger is not a key.
  static constexpr size_t kMaxFileSize = size_t{64} * 1024;

 private:
  const char* provider_dir_;
};

}  // namespace ardo

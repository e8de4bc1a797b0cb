// "Microsoft Software Key Storage Provider": P-256 keys computed with Nettle.
// A key with the protect flag is sealed under a PIN that the user chooses
// when it is made (sealed_key.h). Other keys, and keys made before PINs, are
// stored as SEC1 and keep their policy's yes/no dialog (plain_key.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/cng.h"
#include "platform/linux/provider/key_provider.h"

namespace ardo {

class SoftwareKeyProvider final : public KeyProvider {
 public:
  // Where this provider stands in for a TPM that is there but that this
  // user may not use: the group to join to reach it, else empty. Asked only
  // when a protected key is made, whose new-PIN dialog says so.
  using UnusableTpmGroup = std::function<std::string()>;

  explicit SoftwareKeyProvider(UnusableTpmGroup unusable_tpm_group = nullptr)
      : unusable_tpm_group_(std::move(unusable_tpm_group)) {}

  const char* StoreDir() const override { return "software"; }
  [[nodiscard]] SECURITY_STATUS Open() override { return ERROR_SUCCESS; }
  [[nodiscard]] SECURITY_STATUS MayRemoveKeys() override { return ERROR_SUCCESS; }
  [[nodiscard]] SECURITY_STATUS Generate(const UserPrompt& prompt,
                                         std::unique_ptr<KeyMaterial>* key) override;
  [[nodiscard]] SECURITY_STATUS Decode(const KeyFile& file,
                                       std::unique_ptr<KeyMaterial>* key) override;

 private:
  UnusableTpmGroup unusable_tpm_group_;
};

}  // namespace ardo

#include "platform/linux/provider_table.h"

#include <string>
#include <string_view>

#include "platform/linux/software/software_provider.h"
#include "platform/linux/tpm/tpm_config.h"
#include "platform/linux/tpm/tpm_provider.h"

namespace ardo {
namespace {

// The group to join for a TPM that this user may not open; empty where
// there is no such TPM.
std::string UnusableTpmGroup() {
  std::string group;
  return ConfiguredTpmDenied(&group) ? group : std::string();
}

}  // namespace

KeyProvider& SoftwareProvider() {
  static SoftwareKeyProvider provider(UnusableTpmGroup);
  return provider;
}

KeyProvider& TpmProvider() {
  static TpmKeyProvider provider;
  return provider;
}

KeyProvider* ProviderNamed(LPCWSTR name) {
  if (name == nullptr || std::u16string_view(name) == MS_KEY_STORAGE_PROVIDER)
    return &SoftwareProvider();
  if (std::u16string_view(name) == MS_PLATFORM_CRYPTO_PROVIDER) return &TpmProvider();
  return nullptr;
}

KeyProvider* ProviderReplacedBy(const KeyProvider& provider) {
  if (&provider == &TpmProvider()) return &SoftwareProvider();
  if (&provider == &SoftwareProvider()) return &TpmProvider();
  return nullptr;
}

}  // namespace ardo

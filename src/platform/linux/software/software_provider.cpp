#include "platform/linux/software/software_provider.h"

#include "platform/linux/conversation/confirm.h"
#include "platform/linux/conversation/new_pin.h"
#include "platform/linux/software/crypto_library.h"
#include "platform/linux/software/plain_key.h"
#include "platform/linux/software/sealed_key.h"
#include "platform/linux/software/software_pin.h"

namespace ardo {
namespace {

// What the new-PIN dialog says: what the PIN protects, and where a TPM is
// there but not for this user, how to reach it. The dialog breaks the
// paragraphs into lines.
std::string NewPinText(const std::string& name, const std::string& tpm_group) {
  std::string text = "Choose a PIN for the new key \"" + name +
                     "\".\n\nThe key is kept in a file, encrypted under this PIN, and the PIN "
                     "is asked whenever the key signs. Whoever has a copy of the file can try "
                     "PINs without limit, so choose one that is hard to guess: at least " +
                     std::to_string(kSoftwarePinRule.min_graphemes) + " characters.";
  if (!tpm_group.empty()) {
    text +=
        "\n\nThis computer has a TPM, but this user may not use it, so the key is kept in "
        "that file instead. To keep the next key in the TPM, join the group \"" +
        tpm_group + "\" (then log in again) and run generate-key again.";
  }
  return text;
}

}  // namespace

SECURITY_STATUS SoftwareKeyProvider::Generate(const UserPrompt& prompt,
                                              std::unique_ptr<KeyMaterial>* key) {
  // Hogweed (with Nettle, for the seal's cipher too), and libargon2 for a
  // seal, before anyone is asked anything.
  if (LoadHogweed() == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  if (!IsProtected(prompt.policy)) {
    *key = PlainKey::Generate();
    return ERROR_SUCCESS;
  }
  // The PIN and its derived key come first: nothing is made or written for
  // a user who could not be asked or who cancelled.
  if (LoadArgon2() == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  const std::string tpm_group = unusable_tpm_group_ ? unusable_tpm_group_() : std::string();
  SecretBytes pin;
  const SECURITY_STATUS status = ChooseNewPin(
      prompt, kSoftwarePinRule,
      [&tpm_group](const std::string& name) { return NewPinText(name, tpm_group); }, &pin);
  if (status != ERROR_SUCCESS) return status;
  return SealedKey::Generate(pin, key);
}

SECURITY_STATUS SoftwareKeyProvider::Decode(const KeyFile& file,
                                            std::unique_ptr<KeyMaterial>* key) {
  return file.version == kSealedKeyFileVersion ? SealedKey::Decode(file, key)
                                               : PlainKey::Decode(file, key);
}

}  // namespace ardo

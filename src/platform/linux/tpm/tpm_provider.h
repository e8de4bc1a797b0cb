// "Microsoft Platform Crypto Provider": P-256 keys made and used inside a TPM
// 2.0 (tpm_provider.cpp says how).
#pragma once

#include <memory>
#include <string>

#include "platform/cng.h"
#include "platform/linux/provider/key_provider.h"
#include "platform/linux/tpm/tpm_probe.h"

namespace ardo {

class TpmKeyProvider final : public KeyProvider {
 public:
  const char* StoreDir() const override { return "tpm"; }
  // Whether a TPM 2.0 is there, however it answered: the connection is
  // closed again at once, and opened for the commands of a key when the user
  // has answered.
  [[nodiscard]] SECURITY_STATUS Open() override;
  [[nodiscard]] SECURITY_STATUS Generate(const UserPrompt& prompt,
                                         std::unique_ptr<KeyMaterial>* key) override;
  // Only reads the blobs; the TPM sees them when the key signs.
  [[nodiscard]] SECURITY_STATUS Decode(const KeyFile& file,
                                       std::unique_ptr<KeyMaterial>* key) override;
  // Not while a TPM that is there fails: its keys are good again once it
  // answers, and generate-key removes the key it finds before it makes one,
  // which that TPM could not.
  [[nodiscard]] SECURITY_STATUS MayRemoveKeys() override;
};

// What the PIN dialog adds above an entry from the TPM's state: how many tries
// are left before a lockout, after a wrong PIN or when only one is.
std::string TriesText(const TpmLockout& lockout, bool after_wrong_pin);

}  // namespace ardo

// A software key sealed under its PIN (seal.h, seal_fields.h): its file holds
// the private scalar only encrypted, and every signature asks for the PIN,
// which opens the seal and is the approval.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider/key_provider.h"
#include "platform/linux/software/key_pair.h"
#include "platform/linux/software/seal.h"
#include "platform/linux/software/seal_fields.h"

namespace ardo {

// Made here, it holds the key pair and the seal's key until its file is
// written; from then on, like a key read from its file, only the sealed
// scalar and the public key.
class SealedKey final : public KeyMaterial {
 public:
  // A new key sealed under `pin`, which has the software key's PIN form.
  [[nodiscard]] static SECURITY_STATUS Generate(const SecretBytes& pin,
                                                std::unique_ptr<KeyMaterial>* key);
  // The key in `file` (its fields but those every key has, its PEM label and
  // sealed scalar), still sealed; NTE_BAD_DATA for anything else.
  [[nodiscard]] static SECURITY_STATUS Decode(const KeyFile& file,
                                              std::unique_ptr<KeyMaterial>* key);

  SealedKey(std::unique_ptr<KeyPair> pair, SecretBytes seal_key,
            const std::array<uint8_t, kSealSaltSize>& salt);
  SealedKey(const SealLines& lines, PinForm pin_form, const KeyFile& file);

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override;
  // The PIN conversation: each PIN of the right form is tried on the seal.
  [[nodiscard]] SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size,
                                     uint8_t rs[kP256SignatureSize],
                                     const UserPrompt& prompt) override;
  [[nodiscard]] SECURITY_STATUS Encode(KeyFile* file) override;

 private:
  static SECURITY_STATUS GenerateOnStack(const SecretBytes& pin, std::unique_ptr<KeyMaterial>* key);
  SECURITY_STATUS SealNew(const KeyFile& file);
  SECURITY_STATUS Open(const SecretBytes& pin, KeyPair* pair) const;
  SECURITY_STATUS OpenOnStack(const SecretBytes& pin, KeyPair* pair) const;

  std::unique_ptr<KeyPair> pair_;  // a new key, until it is sealed
  SecretBytes seal_key_;           // likewise
  SealLines lines_;
  // A new key's PIN is prepared; one read from a file as its header says.
  PinForm pin_form_ = PinForm::kOpaqueString;
  std::string header_;  // the associated data: the file's bytes before its PEM block
  std::vector<uint8_t> sealed_;
};

}  // namespace ardo

// A software key stored as SEC1 in the clear (sec1.h): a key made without the
// protect flag, or before PINs. It signs after its policy's yes/no dialog.
#pragma once

#include <memory>

#include "platform/cng.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider/key_provider.h"
#include "platform/linux/software/key_pair.h"

namespace ardo {

class PlainKey final : public KeyMaterial {
 public:
  explicit PlainKey(std::unique_ptr<KeyPair> pair) : pair_(std::move(pair)) {}

  // A new key.
  static std::unique_ptr<KeyMaterial> Generate();
  // The key in `file` (its PEM label and SEC1 body); NTE_BAD_DATA for
  // anything else.
  [[nodiscard]] static SECURITY_STATUS Decode(const KeyFile& file,
                                              std::unique_ptr<KeyMaterial>* key);

  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const override;
  [[nodiscard]] SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size,
                                     uint8_t rs[kP256SignatureSize],
                                     const UserPrompt& prompt) override;
  [[nodiscard]] SECURITY_STATUS Encode(KeyFile* file) override;

 private:
  std::unique_ptr<KeyPair> pair_;
};

}  // namespace ardo

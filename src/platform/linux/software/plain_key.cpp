#include "platform/linux/software/plain_key.h"

#include <utility>

#include "platform/linux/conversation/confirm.h"
#include "platform/linux/provider/key_fields.h"
#include "platform/linux/software/crypto_library.h"
#include "platform/linux/software/sec1.h"

namespace ardo {

std::unique_ptr<KeyMaterial> PlainKey::Generate() {
  auto pair = std::make_unique<KeyPair>();
  pair->Generate();
  return std::make_unique<PlainKey>(std::move(pair));
}

SECURITY_STATUS PlainKey::Decode(const KeyFile& file, std::unique_ptr<KeyMaterial>* key) {
  const uint8_t* d = nullptr;
  const uint8_t* xy = nullptr;  // the stored point, unused
  // A plain key has no fields of its own; a PIN form, which it would not
  // write, is read and has no use.
  PinForm unused = PinForm::kRawBytes;
  if (file.version != kPlainKeyFileVersion || !ReadFields(file.fields, {PinFormReader(&unused)}) ||
      file.pem_label != kSec1PemLabel || !DecodeSec1(file.der, &d, &xy)) {
    return NTE_BAD_DATA;
  }
  if (LoadHogweed() == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  auto pair = std::make_unique<KeyPair>();
  // The stored point is neither read nor trusted: the key signs with d, and
  // the public key it reports is d*G, computed when it is asked for.
  if (!pair->SetScalar(d)) return NTE_BAD_DATA;
  *key = std::make_unique<PlainKey>(std::move(pair));
  return ERROR_SUCCESS;
}

void PlainKey::PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const { pair_->PublicPoint(xy); }

SECURITY_STATUS PlainKey::Sign(const uint8_t* digest, size_t digest_size,
                               uint8_t rs[kP256SignatureSize], const UserPrompt& prompt) {
  const SECURITY_STATUS status = ConfirmKeyUse(prompt);
  if (status != ERROR_SUCCESS) return status;
  pair_->Sign(digest, digest_size, rs);
  return ERROR_SUCCESS;
}

SECURITY_STATUS PlainKey::Encode(KeyFile* file) {
  file->pem_label = kSec1PemLabel;
  // d and the point pass through wiped stack buffers into wiping memory.
  uint8_t d[kP256ScalarSize];
  pair_->Scalar(d);
  uint8_t xy[2 * kP256CoordinateSize];
  pair_->PublicPoint(xy);
  const bool encoded = EncodeSec1(d, xy, &file->der);
  Wipe(d, sizeof d);
  // Every size here is fixed and small: a refusal would be a fault of ours.
  return encoded ? ERROR_SUCCESS : NTE_INTERNAL_ERROR;
}

}  // namespace ardo

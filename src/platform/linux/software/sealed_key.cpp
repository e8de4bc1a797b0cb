#include "platform/linux/software/sealed_key.h"

#include <cstring>
#include <utility>

#include "platform/linux/base/random.h"
#include "platform/linux/conversation/pin_conversation.h"
#include "platform/linux/provider/key_fields.h"
#include "platform/linux/software/crypto_library.h"
#include "platform/linux/software/software_pin.h"

namespace ardo {
namespace {

constexpr uint8_t kUncompressedPoint = 0x04;

ByteView Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

SECURITY_STATUS SealedKey::Generate(const SecretBytes& pin, std::unique_ptr<KeyMaterial>* key) {
  const SECURITY_STATUS status = GenerateOnStack(pin, key);
  // libargon2's working values, and the derived key in the vector registers
  // that functions on the way save, in stack frames below this one.
  WipeStackBelow();
  return status;
}

__attribute__((noinline)) SECURITY_STATUS SealedKey::GenerateOnStack(
    const SecretBytes& pin, std::unique_ptr<KeyMaterial>* key) {
  std::array<uint8_t, kSealSaltSize> salt = {};
  if (!FillRandom(salt.data(), salt.size())) return NTE_FAIL;
  SecretBytes seal_key;
  if (!DeriveSealKey(pin, kSealKdf, salt.data(), &seal_key)) return NTE_NO_MEMORY;
  auto pair = std::make_unique<KeyPair>();
  pair->Generate();
  *key = std::make_unique<SealedKey>(std::move(pair), std::move(seal_key), salt);
  return ERROR_SUCCESS;
}

SECURITY_STATUS SealedKey::Decode(const KeyFile& file, std::unique_ptr<KeyMaterial>* key) {
  SealLines lines;
  PinForm pin_form = PinForm::kRawBytes;
  if (!ReadSealFields(file, &lines, &pin_form) || file.pem_label != kSealedKeyPemLabel ||
      file.der.size() != kP256ScalarSize + kSealTagSize) {
    return NTE_BAD_DATA;
  }
  if (LoadGmp() == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  if (!OnCurve(lines.public_key.data() + 1)) return NTE_BAD_DATA;
  *key = std::make_unique<SealedKey>(lines, pin_form, file);
  return ERROR_SUCCESS;
}

SealedKey::SealedKey(std::unique_ptr<KeyPair> pair, SecretBytes seal_key,
                     const std::array<uint8_t, kSealSaltSize>& salt)
    : pair_(std::move(pair)), seal_key_(std::move(seal_key)) {
  lines_.kdf = kSealKdf;
  lines_.salt = salt;
  lines_.public_key[0] = kUncompressedPoint;
  pair_->PublicPoint(lines_.public_key.data() + 1);
}

// Its lines, header and sealed bytes were checked by Decode.
SealedKey::SealedKey(const SealLines& lines, PinForm pin_form, const KeyFile& file)
    : lines_(lines),
      pin_form_(pin_form),
      header_(file.header),
      sealed_(file.der.begin(), file.der.end()) {}

void SealedKey::PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const {
  memcpy(xy, lines_.public_key.data() + 1, 2 * kP256CoordinateSize);
}

SECURITY_STATUS SealedKey::Encode(KeyFile* file) {
  WritePinForm(pin_form_, file);
  if (pair_ != nullptr) {
    const SECURITY_STATUS status = SealNew(*file);
    if (status != ERROR_SUCCESS) return status;
  }
  file->version = kSealedKeyFileVersion;
  WriteSealLines(lines_, file);
  file->pem_label = kSealedKeyPemLabel;
  file->der.assign(sealed_.begin(), sealed_.end());
  // The header is sealed in: it has to be written as it was sealed.
  return SerializeKeyFileHeader(*file) == header_ ? ERROR_SUCCESS : NTE_BAD_DATA;
}

SECURITY_STATUS SealedKey::Sign(const uint8_t* digest, size_t digest_size,
                                uint8_t rs[kP256SignatureSize], const UserPrompt& prompt) {
  // A key that was never stored has no seal to open.
  if (pair_ != nullptr) return NTE_BAD_KEY_STATE;
  // Hogweed (with Nettle, for the cipher) and libargon2, before a PIN is
  // asked for.
  if (LoadHogweed() == nullptr || LoadArgon2() == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  const PinCheck check = {
      kSoftwarePinRule,
      NTE_INCORRECT_PASSWORD,
      [&](const SecretBytes& pin) {
        KeyPair pair;
        const SECURITY_STATUS status = Open(pin, &pair);
        if (status == ERROR_SUCCESS) pair.Sign(digest, digest_size, rs);
        return status;
      },
      nullptr,
      pin_form_,
  };
  return AskForPin(prompt, check);
}

SECURITY_STATUS SealedKey::SealNew(const KeyFile& file) {
  KeyFile sealed = file;
  if (!FillRandom(lines_.nonce.data(), lines_.nonce.size())) return NTE_FAIL;
  sealed.version = kSealedKeyFileVersion;
  WriteSealLines(lines_, &sealed);
  header_ = SerializeKeyFileHeader(sealed);
  SecretBytes d(kP256ScalarSize);
  pair_->Scalar(d.data());
  sealed_ = Seal(seal_key_, lines_.nonce.data(), Bytes(header_), d);
  pair_.reset();
  seal_key_.clear();
  return ERROR_SUCCESS;
}

// The key pair inside the seal, for `pin`. NTE_INCORRECT_PASSWORD when the
// seal does not open: a wrong PIN, or a changed file.
SECURITY_STATUS SealedKey::Open(const SecretBytes& pin, KeyPair* pair) const {
  const SECURITY_STATUS status = OpenOnStack(pin, pair);
  // libargon2, Nettle's cipher and the lookups on the way leave the PIN, the
  // derived key and the scalar in stack frames below this one: wiped after
  // every open, whatever its result.
  WipeStackBelow();
  return status;
}

__attribute__((noinline)) SECURITY_STATUS SealedKey::OpenOnStack(const SecretBytes& pin,
                                                                 KeyPair* pair) const {
  SecretBytes key;
  if (!DeriveSealKey(pin, lines_.kdf, lines_.salt.data(), &key)) return NTE_NO_MEMORY;
  SecretBytes d;
  if (!OpenSeal(key, lines_.nonce.data(), Bytes(header_), sealed_, &d)) {
    return NTE_INCORRECT_PASSWORD;
  }
  // The seal binds the scalar to every header line, the public key among
  // them: only the PIN's holder could have written a scalar that does not
  // belong to it. So the point is not computed again (d*G would be a
  // quarter of a signature's cost); the key signs with d alone.
  if (d.size() != kP256ScalarSize || !pair->SetScalar(d.data())) return NTE_BAD_DATA;
  return ERROR_SUCCESS;
}

}  // namespace ardo

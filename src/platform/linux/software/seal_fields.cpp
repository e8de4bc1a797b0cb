#include "platform/linux/software/seal_fields.h"

#include <algorithm>
#include <string>

#include "platform/linux/provider/key_fields.h"

namespace ardo {
namespace {

constexpr char kPublicKey[] = "public-key";
constexpr char kSealKdfField[] = "seal-kdf";
constexpr char kSealSalt[] = "seal-salt";
constexpr char kSealCipher[] = "seal-cipher";
constexpr char kSealNonce[] = "seal-nonce";
constexpr char kCipherName[] = "chacha20-poly1305";

std::string KdfText(const Argon2Params& kdf) {
  return "argon2id v=" + std::to_string(kdf.version) + " m=" + std::to_string(kdf.memory_kib) +
         " t=" + std::to_string(kdf.passes) + " p=" + std::to_string(kdf.lanes);
}

// "argon2id v=19 m=65536 t=3 p=1": these four, in this order, and only
// parameters that a seal may have.
bool ParseKdf(const std::string& text, Argon2Params* kdf) {
  static constexpr const char* kKeys[] = {"v=", "m=", "t=", "p="};
  uint32_t* values[] = {&kdf->version, &kdf->memory_kib, &kdf->passes, &kdf->lanes};
  static constexpr char kName[] = "argon2id";
  if (text.compare(0, sizeof kName - 1, kName) != 0) return false;
  size_t at = sizeof kName - 1;
  for (size_t i = 0; i < 4; ++i) {
    if (text.compare(at, 3, std::string(" ") + kKeys[i]) != 0) return false;
    at += 3;
    const size_t end = std::min(text.find(' ', at), text.size());
    if (!ParseDecimal(text.substr(at, end - at), values[i])) return false;
    at = end;
  }
  return at == text.size() && SealKdfAcceptable(*kdf);
}

template <size_t N>
FieldReader HexReader(const char* name, std::array<uint8_t, N>* out) {
  return {name, [out](const std::string& value) { return ParseLowerHex(value, out->data(), N); },
          true};
}

}  // namespace

void WriteSealLines(const SealLines& seal, KeyFile* file) {
  auto add = [file](const char* name, std::string value) {
    file->fields.push_back({name, std::move(value)});
  };
  add(kPublicKey, LowerHex(seal.public_key.data(), seal.public_key.size()));
  add(kSealKdfField, KdfText(seal.kdf));
  add(kSealSalt, LowerHex(seal.salt.data(), seal.salt.size()));
  add(kSealCipher, kCipherName);
  add(kSealNonce, LowerHex(seal.nonce.data(), seal.nonce.size()));
}

bool ReadSealFields(const KeyFile& file, SealLines* seal, PinForm* pin_form) {
  if (file.version != kSealedKeyFileVersion) return false;
  return ReadFields(
      file.fields,
      {
          PinFormReader(pin_form),
          {kPublicKey,
           [seal](const std::string& value) {
             return ParseLowerHex(value, seal->public_key.data(), seal->public_key.size()) &&
                    seal->public_key[0] == 0x04;
           },
           true},
          {kSealKdfField, [seal](const std::string& value) { return ParseKdf(value, &seal->kdf); },
           true},
          HexReader(kSealSalt, &seal->salt),
          {kSealCipher, [](const std::string& value) { return value == kCipherName; }, true},
          HexReader(kSealNonce, &seal->nonce),
      });
}

}  // namespace ardo

// A sealed key's own key file fields (provider/key_file.h is their container),
// after the fields every key has (provider/key_fields.h), in a file of
// version 2:
//
//   public-key: 04<X><Y, lower-case hex>
//   seal-kdf: argon2id v=19 m=65536 t=3 p=1
//   seal-salt: <16 bytes, lower-case hex>
//   seal-cipher: chacha20-poly1305
//   seal-nonce: <12 bytes, lower-case hex>
//   -----BEGIN ARDO SEALED EC PRIVATE KEY-----
//   <base64 of the encrypted scalar (32 bytes) then the tag (16 bytes)>
//   -----END ARDO SEALED EC PRIVATE KEY-----
//
// The seal's associated data is every byte before the BEGIN line, so that no
// header line can be changed, removed or added unnoticed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/linux/pin_rules/pin_form.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/software/seal.h"

namespace ardo {

constexpr char kSealedKeyPemLabel[] = "ARDO SEALED EC PRIVATE KEY";

// The lines of a sealed key between the policy and its PEM block.
struct SealLines {
  std::array<uint8_t, 65> public_key = {};  // 04 || X || Y
  Argon2Params kdf = kSealKdf;              // one row of kSealKdfsWritten
  std::array<uint8_t, kSealSaltSize> salt = {};
  std::array<uint8_t, kSealNonceSize> nonce = {};
};

// Appends the seal's fields to `file`.
void WriteSealLines(const SealLines& seal, KeyFile* file);

// Reads a sealed key's fields (those that every key has taken out): its
// seal's lines and its PIN form. False for a file that is not version 2,
// or whose fields are not those.
[[nodiscard]] bool ReadSealFields(const KeyFile& file, SealLines* seal, PinForm* pin_form);

}  // namespace ardo

// The text form of a stored key: a few header lines, then the key material as
// one PEM block, so that standard tools read the key directly:
//
//   ardo-keychain key 1
//   algorithm: ECDSA_P256
//   ui-policy-version: 1
//   ui-policy-flags: 1
//   ui-policy-creation-title: Ardo%20CLI
//   ui-policy-description: ...
//   -----BEGIN EC PRIVATE KEY-----
//   ...
//   -----END EC PRIVATE KEY-----
//
// A key sealed under its PIN is version 2: the same lines, then the public
// key and the seal's parameters, then the sealed private scalar:
//
//   ardo-keychain key 2
//   algorithm: ECDSA_P256
//   ui-policy-...: (as above)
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
// header line can be changed, removed or added unnoticed. Version 1 readers
// refuse the file.
//
// A key whose PIN is prepared before use (PinForm::kOpaqueString) says so in
// a line after the policy, in either version ("pin-form: opaquestring"); a
// key without the line takes its PIN as the bytes entered, as keys made
// before the line did, and keeps its exact bytes.
//
// Texts are percent-escaped UTF-8 (PercentEncode in text.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/common/seal.h"
#include "platform/linux/common/secret.h"
#include "platform/linux/common/ui_policy.h"

namespace ardo {

constexpr char kSealedKeyPemLabel[] = "ARDO SEALED EC PRIVATE KEY";

// The lines of a sealed key between the policy and its PEM block.
struct SealLines {
  std::array<uint8_t, 65> public_key = {};  // 04 || X || Y
  Argon2Params kdf = kSealKdf;              // one row of kSealKdfsWritten
  std::array<uint8_t, kSealSaltSize> salt = {};
  std::array<uint8_t, kSealNonceSize> nonce = {};
};

// How a key's PIN is written before it reaches the key.
enum class PinForm {
  kRawBytes,      // as entered
  kOpaqueString,  // RFC 8265's OpaqueString profile: other spaces as U+0020, then NFC
};

struct KeyFile {
  std::string algorithm;
  std::optional<UiPolicy> ui_policy;
  PinForm pin_form = PinForm::kRawBytes;
  std::optional<SealLines> seal;  // a sealed key (version 2)
  std::string pem_label;
  SecretBytes der;
  // Read: every byte before the PEM block, as the file holds them.
  std::string header;
};

// The lines before the PEM block, as SerializeKeyFile writes them: a sealed
// key's associated data.
std::string SerializeKeyFileHeader(const KeyFile& key);

SecretBytes SerializeKeyFile(const KeyFile& key);

// False for anything that is not exactly a key file of this form.
[[nodiscard]] bool ParseKeyFile(const SecretBytes& text, KeyFile* key);

}  // namespace ardo

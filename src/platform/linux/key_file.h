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
// Texts are percent-escaped UTF-8 (PercentEncode in text.h).
#pragma once

#include <optional>
#include <string>

#include "platform/linux/secret.h"
#include "platform/linux/ui_policy.h"

namespace ardo {

struct KeyFile {
  std::string algorithm;
  std::optional<UiPolicy> ui_policy;
  std::string pem_label;
  SecretBytes der;
};

SecretBytes SerializeKeyFile(const KeyFile& key);

// False for anything that is not exactly a key file of this form.
[[nodiscard]] bool ParseKeyFile(const SecretBytes& text, KeyFile* key);

}  // namespace ardo

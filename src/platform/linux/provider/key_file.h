// The text form of a stored key: a version line, header fields, then the key
// material as one PEM block, so that standard tools read the key directly:
//
//   ardo-keychain key 1
//   algorithm: ECDSA_P256
//   ui-policy-version: 1
//   ...
//   -----BEGIN EC PRIVATE KEY-----
//   ...
//   -----END EC PRIVATE KEY-----
//
// This is the container only: it knows the version line, that a field is
// "name: value" on a line of its own, and the PEM block, but none of the
// fields. Their readers and writers are their owners' (the fields every key
// has: provider/key_fields.h; a sealed key's: software/seal_fields.h), each
// a table of FieldReader for ReadFields; doc/key-files.md lists them all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

// The versions of the first line, "ardo-keychain key <version>". Version 2
// is a key sealed under its PIN, which version 1 readers refuse.
constexpr int kPlainKeyFileVersion = 1;
constexpr int kSealedKeyFileVersion = 2;

struct KeyFileField {
  std::string name;
  std::string value;
};

struct KeyFile {
  int version = kPlainKeyFileVersion;
  std::vector<KeyFileField> fields;  // in the file's order
  std::string pem_label;
  SecretBytes der;
  // Read: every byte before the PEM block, as the file holds them.
  std::string header;
};

// The lines before the PEM block, as SerializeKeyFile writes them: a sealed
// key's associated data.
std::string SerializeKeyFileHeader(const KeyFile& key);

SecretBytes SerializeKeyFile(const KeyFile& key);

// False for anything that is not a key file container: a version line of
// a known version, lines "name: value", one PEM block whose body is one
// base64 text (padding at its end only) in lines of 64 characters, the last
// one shorter or not, nothing after it.
[[nodiscard]] bool ParseKeyFile(const SecretBytes& text, KeyFile* key);

// One field that a reader knows: `read` takes its value, false for one that
// is not of the field's form.
struct FieldReader {
  const char* name;
  std::function<bool(const std::string& value)> read;
  bool required;
};

// Reads the fields of `fields` that `readers` know, and removes them, leaving
// the others in their order. False when one of them is there twice or its
// reader refuses it, or a required one is missing.
[[nodiscard]] bool TakeFields(std::vector<KeyFileField>* fields,
                              const std::vector<FieldReader>& readers);

// Reads `fields` with `readers`, which must know every one of them.
[[nodiscard]] bool ReadFields(std::vector<KeyFileField> fields,
                              const std::vector<FieldReader>& readers);

// A decimal number without sign or leading zero, at most UINT32_MAX.
[[nodiscard]] bool ParseDecimal(const std::string& text, uint32_t* value);

// Bytes as lower-case hex, and back: exactly `size` bytes, one spelling per
// value.
std::string LowerHex(const uint8_t* data, size_t size);
[[nodiscard]] bool ParseLowerHex(const std::string& text, uint8_t* out, size_t size);

}  // namespace ardo

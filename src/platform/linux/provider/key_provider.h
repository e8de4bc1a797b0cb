// What a key storage provider does with key material: the interface that the
// software and the TPM provider implement. The NCrypt layer (ncrypt.cpp) owns
// handles, names, properties and the store, and calls a provider for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/p256.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider/user_prompt.h"

namespace ardo {

class KeyMaterial {
 public:
  virtual ~KeyMaterial() = default;
  // X then Y, 32 big-endian bytes each.
  virtual void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const = 0;
  // ECDSA over `digest`: r then s, 32 big-endian bytes each, once the user
  // has approved as the key requires (a yes/no dialog, or its PIN).
  [[nodiscard]] virtual SECURITY_STATUS Sign(const uint8_t* digest, size_t digest_size,
                                             uint8_t rs[kP256SignatureSize],
                                             const UserPrompt& prompt) = 0;
  // Completes `file` (the fields every key has written, provider/key_fields.h)
  // with the key: its version, its own fields, the PEM label and the DER body
  // under which it is stored. The first call seals a new key.
  [[nodiscard]] virtual SECURITY_STATUS Encode(KeyFile* file) = 0;
};

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // The provider's directory name inside the store.
  virtual const char* StoreDir() const = 0;
  // Whether the provider can be opened now; the status a failed open returns.
  [[nodiscard]] virtual SECURITY_STATUS Open() = 0;
  // A new P-256 key, protected as `prompt.policy` asks: with the protect flag,
  // the user chooses a PIN for it.
  [[nodiscard]] virtual SECURITY_STATUS Generate(const UserPrompt& prompt,
                                                 std::unique_ptr<KeyMaterial>* key) = 0;
  // The key that `file` holds (the inverse of KeyMaterial::Encode), the
  // fields every key has taken out (TakeKeyHeader): the provider reads the
  // others, and refuses any it does not know. NTE_BAD_DATA for anything that
  // is not one.
  [[nodiscard]] virtual SECURITY_STATUS Decode(const KeyFile& file,
                                               std::unique_ptr<KeyMaterial>* key) = 0;
  // Whether a stored key of this provider may be removed now; the status
  // that refuses it.
  [[nodiscard]] virtual SECURITY_STATUS MayRemoveKeys() = 0;
};

}  // namespace ardo

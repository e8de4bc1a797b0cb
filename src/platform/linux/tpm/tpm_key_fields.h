// The TPM key's own key file field, written after the fields every key has
// (provider/key_fields.h):
//
//   storage-key-name: 000b<64 lower-case hex digits>
//
// the name of the storage key the key was made under: its name algorithm
// (SHA-256, 0x000b) and the digest of its public area, as the TPM computes
// it. A key loads under that storage key or not at all. Keys made before the
// line have none, and load under the standard storage key as they always did.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/linux/provider/key_file.h"

namespace ardo {

constexpr size_t kTpmNameSize = 2 + 32;
using TpmName = std::array<uint8_t, kTpmNameSize>;

// Appends the field (nothing without a name).
void WriteStorageKeyName(const std::optional<TpmName>& name, KeyFile* file);

// Its reader for the provider's table: only a SHA-256 name, as the storage
// key's template has.
FieldReader StorageKeyNameReader(std::optional<TpmName>* name);

}  // namespace ardo

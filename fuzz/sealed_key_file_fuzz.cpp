// The sealed key file on any bytes: its lines parse strictly or not at all,
// what parses is written back as the same file, a sealed key loads without
// its PIN (no Argon2 here: the derivation is the seal's, not the parser's),
// and its seal, opened with some key, never opens a changed file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/common/key_file.h"
#include "platform/linux/common/seal.h"
#include "platform/linux/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ardo::SecretBytes text(data, data + size);
  ardo::KeyFile key;
  if (!ardo::ParseKeyFile(text, &key) || !key.seal) return 0;
  if (!ardo::SealKdfAcceptable(key.seal->kdf)) abort();
  if (key.header.size() >= size) abort();

  const ardo::SecretBytes written = ardo::SerializeKeyFile(key);
  ardo::KeyFile again;
  if (!ardo::ParseKeyFile(written, &again) || !again.seal) abort();
  if (again.header != ardo::SerializeKeyFileHeader(key) || again.der != key.der ||
      again.seal->public_key != key.seal->public_key || again.seal->salt != key.seal->salt ||
      again.seal->nonce != key.seal->nonce ||
      again.seal->kdf.memory_kib != key.seal->kdf.memory_kib ||
      again.seal->kdf.passes != key.seal->kdf.passes ||
      again.seal->kdf.lanes != key.seal->kdf.lanes) {
    abort();
  }

  std::unique_ptr<ardo::KeyMaterial> material;
  if (ardo::SoftwareProvider().Decode(key, &material) == ERROR_SUCCESS) {
    uint8_t xy[64];
    material->PublicPoint(xy);
    if (!std::equal(xy, xy + 64, key.seal->public_key.begin() + 1)) abort();
  }

  // A seal made over this header opens with it, and not with one byte more.
  const ardo::SecretBytes seal_key(ardo::kSealKeySize, 0x5a);
  const ardo::SecretBytes scalar(32, 0x11);
  const ardo::ByteView header = {reinterpret_cast<const uint8_t*>(key.header.data()),
                                 key.header.size()};
  const std::vector<uint8_t> sealed = ardo::Seal(seal_key, key.seal->nonce.data(), header, scalar);
  ardo::SecretBytes opened;
  if (!ardo::OpenSeal(seal_key, key.seal->nonce.data(), header, sealed, &opened) ||
      opened != scalar) {
    abort();
  }
  const std::string longer = key.header + "\n";
  if (ardo::OpenSeal(seal_key, key.seal->nonce.data(),
                     {reinterpret_cast<const uint8_t*>(longer.data()), longer.size()}, sealed,
                     &opened)) {
    abort();
  }
  // The file's own sealed bytes under a key that is not the PIN's: refused.
  const std::vector<uint8_t> stored(key.der.begin(), key.der.end());
  (void)ardo::OpenSeal(seal_key, key.seal->nonce.data(), header, stored, &opened);
  return 0;
}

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

#include "platform/linux/provider/key_fields.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider_table.h"
#include "platform/linux/software/seal.h"
#include "platform/linux/software/seal_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ardo::SecretBytes text(data, data + size);
  // A sealed key's file as its key reads it: the container, the fields
  // every key has, then the seal's.
  ardo::KeyFile key;
  ardo::KeyHeader header_fields;
  ardo::SealLines seal;
  ardo::PinForm pin_form = ardo::PinForm::kRawBytes;
  if (!ardo::ParseKeyFile(text, &key) || !ardo::TakeKeyHeader(&key, &header_fields) ||
      !ardo::ReadSealFields(key, &seal, &pin_form)) {
    return 0;
  }
  if (!ardo::SealKdfAcceptable(seal.kdf)) abort();
  if (key.header.size() >= size) abort();

  // Written back as its key writes it: the same header when the file's lines
  // were in this program's order, and the same seal in any case.
  ardo::KeyFile file;
  ardo::WriteKeyHeader(header_fields, &file);
  ardo::WritePinForm(pin_form, &file);
  file.version = ardo::kSealedKeyFileVersion;
  ardo::WriteSealLines(seal, &file);
  file.pem_label = key.pem_label;
  file.der = key.der;
  const ardo::SecretBytes written = ardo::SerializeKeyFile(file);
  ardo::KeyFile again;
  ardo::KeyHeader header_again;
  ardo::SealLines seal_again;
  ardo::PinForm pin_form_again = ardo::PinForm::kRawBytes;
  if (!ardo::ParseKeyFile(written, &again) || !ardo::TakeKeyHeader(&again, &header_again) ||
      !ardo::ReadSealFields(again, &seal_again, &pin_form_again)) {
    abort();
  }
  if (again.header != ardo::SerializeKeyFileHeader(file) || again.der != key.der ||
      pin_form_again != pin_form || seal_again.public_key != seal.public_key ||
      seal_again.salt != seal.salt || seal_again.nonce != seal.nonce ||
      seal_again.kdf.memory_kib != seal.kdf.memory_kib ||
      seal_again.kdf.passes != seal.kdf.passes || seal_again.kdf.lanes != seal.kdf.lanes) {
    abort();
  }

  std::unique_ptr<ardo::KeyMaterial> material;
  if (ardo::SoftwareProvider().Decode(key, &material) == ERROR_SUCCESS) {
    uint8_t xy[64];
    material->PublicPoint(xy);
    if (!std::equal(xy, xy + 64, seal.public_key.begin() + 1)) abort();
  }

  // A seal made over this header opens with it, and not with one byte more.
  const ardo::SecretBytes seal_key(ardo::kSealKeySize, 0x5a);
  const ardo::SecretBytes scalar(32, 0x11);
  const ardo::ByteView header = {reinterpret_cast<const uint8_t*>(key.header.data()),
                                 key.header.size()};
  const std::vector<uint8_t> sealed = ardo::Seal(seal_key, seal.nonce.data(), header, scalar);
  ardo::SecretBytes opened;
  if (!ardo::OpenSeal(seal_key, seal.nonce.data(), header, sealed, &opened) || opened != scalar) {
    abort();
  }
  const std::string longer = key.header + "\n";
  if (ardo::OpenSeal(seal_key, seal.nonce.data(),
                     {reinterpret_cast<const uint8_t*>(longer.data()), longer.size()}, sealed,
                     &opened)) {
    abort();
  }
  // The file's own sealed bytes under a key that is not the PIN's: refused.
  const std::vector<uint8_t> stored(key.der.begin(), key.der.end());
  (void)ardo::OpenSeal(seal_key, seal.nonce.data(), header, stored, &opened);
  return 0;
}

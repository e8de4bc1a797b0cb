// The key file parser and the software key loader on any bytes: nothing
// crashes, leaks or misbehaves, and whatever parses is written back as a file
// that parses to the same key.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/linux/common/key_file.h"
#include "platform/linux/providers.h"

namespace {

bool SamePolicy(const std::optional<ardo::UiPolicy>& a, const std::optional<ardo::UiPolicy>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->version == b->version && a->flags == b->flags &&
         a->creation_title == b->creation_title && a->friendly_name == b->friendly_name &&
         a->description == b->description;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ardo::SecretBytes text(data, data + size);
  ardo::KeyFile key;
  if (!ardo::ParseKeyFile(text, &key)) return 0;

  const ardo::SecretBytes written = ardo::SerializeKeyFile(key);
  ardo::KeyFile again;
  if (!ardo::ParseKeyFile(written, &again)) abort();
  if (again.algorithm != key.algorithm || again.pem_label != key.pem_label ||
      again.der != key.der || !SamePolicy(again.ui_policy, key.ui_policy)) {
    abort();
  }
  if (ardo::SerializeKeyFile(again) != written) abort();

  std::unique_ptr<ardo::KeyMaterial> material;
  if (!key.seal && ardo::SoftwareProvider().Decode(key, &material) == ERROR_SUCCESS) {
    // A key that loads is stored back unchanged.
    ardo::KeyFile stored;
    stored.algorithm = key.algorithm;
    stored.ui_policy = key.ui_policy;
    if (material->Encode(&stored) != ERROR_SUCCESS || stored.pem_label != key.pem_label ||
        stored.der != key.der) {
      abort();
    }
  }
  return 0;
}

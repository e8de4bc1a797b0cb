// The key file container, the fields every key has and the software key
// loader on any bytes: nothing crashes, leaks or misbehaves, and whatever
// parses is written back as a file that parses to the same key.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/linux/provider/key_fields.h"
#include "platform/linux/provider/key_file.h"
#include "platform/linux/provider_table.h"

namespace {

bool SamePolicy(const std::optional<ardo::UiPolicy>& a, const std::optional<ardo::UiPolicy>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->version == b->version && a->flags == b->flags &&
         a->creation_title == b->creation_title && a->friendly_name == b->friendly_name &&
         a->description == b->description;
}

bool SameFields(const std::vector<ardo::KeyFileField>& a,
                const std::vector<ardo::KeyFileField>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ardo::SecretBytes text(data, data + size);
  ardo::KeyFile key;
  if (!ardo::ParseKeyFile(text, &key)) return 0;

  // The container alone: the same fields, in the same order, and the same
  // bytes once written. A file has one spelling only (its base64 body too,
  // padded at its end alone), so what parses is written back as it was.
  const ardo::SecretBytes written = ardo::SerializeKeyFile(key);
  if (written != text) abort();
  ardo::KeyFile again;
  if (!ardo::ParseKeyFile(written, &again)) abort();
  if (again.version != key.version || !SameFields(again.fields, key.fields) ||
      again.pem_label != key.pem_label || again.der != key.der || again.header != key.header) {
    abort();
  }
  if (ardo::SerializeKeyFile(again) != written) abort();

  // The fields every key has, written back as they were read.
  ardo::KeyHeader header;
  if (!ardo::TakeKeyHeader(&key, &header)) return 0;
  ardo::KeyFile rewritten;
  ardo::WriteKeyHeader(header, &rewritten);
  ardo::KeyHeader header_again;
  if (!ardo::TakeKeyHeader(&rewritten, &header_again) || !rewritten.fields.empty() ||
      header_again.algorithm != header.algorithm ||
      !SamePolicy(header_again.ui_policy, header.ui_policy)) {
    abort();
  }

  std::unique_ptr<ardo::KeyMaterial> material;
  if (key.version == ardo::kPlainKeyFileVersion &&
      ardo::SoftwareProvider().Decode(key, &material) == ERROR_SUCCESS) {
    // A key that loads is stored as the key that signs: the point written
    // is d·G, whatever point the file held, so storing what loads from
    // that again changes nothing.
    ardo::KeyFile stored;
    stored.version = key.version;
    ardo::WriteKeyHeader(header, &stored);
    if (material->Encode(&stored) != ERROR_SUCCESS || stored.pem_label != key.pem_label) abort();
    ardo::KeyHeader stored_header;
    std::unique_ptr<ardo::KeyMaterial> reloaded;
    if (!ardo::TakeKeyHeader(&stored, &stored_header) ||
        ardo::SoftwareProvider().Decode(stored, &reloaded) != ERROR_SUCCESS) {
      abort();
    }
    ardo::KeyFile restored;
    restored.version = key.version;
    ardo::WriteKeyHeader(stored_header, &restored);
    if (reloaded->Encode(&restored) != ERROR_SUCCESS || restored.der != stored.der) abort();
  }
  return 0;
}

#include "platform/linux/tpm/tpm_key_blob.h"

#include <utility>

#include "encoding/der.h"

namespace ardo {
namespace {

// 2.23.133.10.1.3, id-loadablekey.
constexpr uint8_t kLoadableKeyOid[] = {0x67, 0x81, 0x05, 0x0A, 0x01, 0x03};

}  // namespace

SecretBytes EncodeTssKey(const TssKeyBlob& key) {
  using Builder = DerBuilder<SecretBytes>;
  SecretBytes der;
  Builder builder(&der);
  builder.Element(kDerSequence, [&](Builder& fields) {
    fields.Oid(kLoadableKeyOid, sizeof kLoadableKeyOid);
    // FALSE is written out too, as tpm2-tools' tpm2_encodeobject does, so
    // that every reader sees that the key wants its PIN.
    fields.Element(DerContext(0), [&](Builder& empty_auth) { empty_auth.Boolean(key.empty_auth); });
    fields.UnsignedInteger(key.parent);
    fields.OctetString(key.public_blob.data(), key.public_blob.size());
    fields.OctetString(key.private_blob.data(), key.private_blob.size());
  });
  if (!builder.Finish()) return {};
  return der;
}

bool DecodeTssKey(const SecretBytes& der, TssKeyBlob* key) {
  DerReader input(der.data(), der.size()), fields, oid;
  if (!input.Element(kDerSequence, &fields) || !input.AtEnd() || !fields.Oid(&oid) ||
      !oid.Equals(kLoadableKeyOid, sizeof kLoadableKeyOid)) {
    return false;
  }
  TssKeyBlob parsed;
  parsed.empty_auth = false;
  if (fields.PeekTag(DerContext(0))) {
    DerReader empty_auth;
    if (!fields.Element(DerContext(0), &empty_auth) || !empty_auth.Boolean(&parsed.empty_auth) ||
        !empty_auth.AtEnd()) {
      return false;
    }
  }
  // Policy and secret fields ([1] to [3]) are not INTEGERs, so they fail here.
  uint64_t parent = 0;
  DerReader public_blob, private_blob;
  if (!fields.UnsignedInteger(&parent) || parent > UINT32_MAX ||
      !fields.OctetString(&public_blob) || !fields.OctetString(&private_blob) || !fields.AtEnd()) {
    return false;
  }
  parsed.parent = static_cast<uint32_t>(parent);
  parsed.public_blob.assign(public_blob.data(), public_blob.data() + public_blob.size());
  parsed.private_blob.assign(private_blob.data(), private_blob.data() + private_blob.size());
  *key = std::move(parsed);
  return true;
}

}  // namespace ardo

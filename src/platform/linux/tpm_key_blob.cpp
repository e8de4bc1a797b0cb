#include "platform/linux/tpm_key_blob.h"

#include <cstring>
#include <utility>

namespace ardo {
namespace {

constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagEmptyAuth = 0xA0;  // [0] EXPLICIT, constructed
// 2.23.133.10.1.3, id-loadablekey.
constexpr uint8_t kLoadableKeyOid[] = {0x67, 0x81, 0x05, 0x0A, 0x01, 0x03};

// X.690 definite lengths, in the shortest form.
void AppendLength(SecretBytes* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
  } else if (length <= 0xFF) {
    out->push_back(0x81);
    out->push_back(static_cast<uint8_t>(length));
  } else {
    out->push_back(0x82);
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length));
  }
}

void AppendTlv(SecretBytes* out, uint8_t tag, const uint8_t* content, size_t length) {
  out->push_back(tag);
  AppendLength(out, length);
  out->insert(out->end(), content, content + length);
}

// An INTEGER holding an unsigned 32-bit value: no leading zero byte unless
// the next byte has its top bit set.
void AppendUint32(SecretBytes* out, uint32_t value) {
  uint8_t bytes[5] = {0, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  size_t start = 0;
  while (start < 4 && bytes[start] == 0 && bytes[start + 1] < 0x80) ++start;
  AppendTlv(out, kTagInteger, bytes + start, sizeof bytes - start);
}

// Reads DER elements one after the other; every failure is final.
class DerReader {
 public:
  DerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Next(uint8_t tag, const uint8_t** content, size_t* length) {
    if (size_ < 2 || data_[0] != tag) return false;
    size_t header = 2;
    size_t n = data_[1];
    if (n == 0x81) {
      if (size_ < 3 || data_[2] < 0x80) return false;
      n = data_[2];
      header = 3;
    } else if (n == 0x82) {
      if (size_ < 4 || data_[2] == 0) return false;
      n = static_cast<size_t>(data_[2]) << 8 | data_[3];
      header = 4;
    } else if (n >= 0x80) {
      return false;
    }
    if (n > size_ - header) return false;
    *content = data_ + header;
    *length = n;
    data_ += header + n;
    size_ -= header + n;
    return true;
  }

  bool AtEnd() const { return size_ == 0; }

 private:
  const uint8_t* data_;
  size_t size_;
};

bool ReadUint32(const uint8_t* content, size_t length, uint32_t* value) {
  if (length == 0 || length > 5 || (content[0] & 0x80) != 0) return false;
  if (length > 1 && content[0] == 0 && content[1] < 0x80) return false;  // not minimal
  if (length == 5 && content[0] != 0) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) v = v << 8 | content[i];
  *value = v;
  return true;
}

}  // namespace

SecretBytes EncodeTssKey(const TssKeyBlob& key) {
  static constexpr uint8_t kTrue[] = {kTagBoolean, 0x01, 0xFF};
  static constexpr uint8_t kFalse[] = {kTagBoolean, 0x01, 0x00};
  SecretBytes body;
  AppendTlv(&body, kTagOid, kLoadableKeyOid, sizeof kLoadableKeyOid);
  // FALSE is written out too, as tpm2-tools' tpm2_encodeobject does, so
  // that every reader sees that the key wants its PIN.
  AppendTlv(&body, kTagEmptyAuth, key.empty_auth ? kTrue : kFalse, sizeof kTrue);
  AppendUint32(&body, key.parent);
  AppendTlv(&body, kTagOctetString, key.public_blob.data(), key.public_blob.size());
  AppendTlv(&body, kTagOctetString, key.private_blob.data(), key.private_blob.size());
  SecretBytes der;
  AppendTlv(&der, kTagSequence, body.data(), body.size());
  return der;
}

bool DecodeTssKey(const SecretBytes& der, TssKeyBlob* key) {
  DerReader outer(der.data(), der.size());
  const uint8_t* content = nullptr;
  size_t length = 0;
  if (!outer.Next(kTagSequence, &content, &length) || !outer.AtEnd()) return false;
  DerReader fields(content, length);

  if (!fields.Next(kTagOid, &content, &length) || length != sizeof kLoadableKeyOid ||
      memcmp(content, kLoadableKeyOid, length) != 0) {
    return false;
  }
  TssKeyBlob parsed;
  parsed.empty_auth = false;
  DerReader rest = fields;
  if (rest.Next(kTagEmptyAuth, &content, &length)) {
    fields = rest;
    // DER BOOLEAN: one byte, 0x00 or 0xFF.
    DerReader empty_auth(content, length);
    if (!empty_auth.Next(kTagBoolean, &content, &length) || length != 1 ||
        (content[0] != 0xFF && content[0] != 0x00) || !empty_auth.AtEnd()) {
      return false;
    }
    parsed.empty_auth = content[0] == 0xFF;
  }

  // Policy and secret fields ([1] to [3]) are not INTEGERs, so they fail here.
  if (!fields.Next(kTagInteger, &content, &length) ||
      !ReadUint32(content, length, &parsed.parent)) {
    return false;
  }
  if (!fields.Next(kTagOctetString, &content, &length)) return false;
  parsed.public_blob.assign(content, content + length);
  if (!fields.Next(kTagOctetString, &content, &length)) return false;
  parsed.private_blob.assign(content, content + length);
  if (!fields.AtEnd()) return false;
  *key = std::move(parsed);
  return true;
}

}  // namespace ardo

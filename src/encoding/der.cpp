#include "encoding/der.h"

#include <cstring>

namespace {

constexpr uint32_t kRawSignatureSize = 64;
constexpr size_t kHalfSize = 32;
constexpr size_t kShortFormMax = 0x7F;

}  // namespace

size_t DerLengthOctets(size_t length, uint8_t out[5]) {
  if (length <= kShortFormMax) {
    out[0] = static_cast<uint8_t>(length);
    return 1;
  }
  if (length > 0xFFFFFFFFu) return 0;
  size_t count = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) ++count;
  out[0] = static_cast<uint8_t>(0x80 | count);
  for (size_t i = 0; i < count; ++i) {
    out[1 + i] = static_cast<uint8_t>(length >> (8 * (count - 1 - i)));
  }
  return 1 + count;
}

bool DerUnsignedIntegerContent(const uint8_t* bytes, size_t length, size_t* skip, bool* pad) {
  // X.690 8.3: minimal two's complement. Drop leading zero bytes but keep the
  // last one (zero is a single 00), then put one 00 back when the top bit of
  // the first remaining byte is set, so the value stays positive.
  if (length == 0) return false;
  size_t i = 0;
  while (i < length - 1 && bytes[i] == 0x00) ++i;
  *skip = i;
  *pad = bytes[i] >= 0x80;
  return true;
}

bool DerReader::Element(uint8_t tag, DerReader* content) {
  // Only low tag numbers: a tag number of 31 announces more tag bytes.
  if (size_ < 2 || data_[0] != tag || (tag & 0x1F) == 0x1F) return false;
  size_t header = 2;
  size_t length = data_[1];
  if (length > kShortFormMax) {
    const size_t count = length & 0x7F;
    // 0x80 is the indefinite form, which DER forbids; more than four length
    // bytes are more than any input here.
    if (count == 0 || count > 4 || size_ - 2 < count || data_[2] == 0) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | data_[2 + i];
    // The shortest form: the short one below 128, no leading zero byte.
    if (length <= kShortFormMax) return false;
    header += count;
  }
  if (length > size_ - header) return false;
  *content = DerReader(data_ + header, length);
  data_ += header + length;
  size_ -= header + length;
  return true;
}

bool DerReader::UnsignedInteger(DerReader* magnitude) {
  DerReader saved = *this;
  DerReader content;
  if (!Element(kDerInteger, &content)) return false;
  const uint8_t* p = content.data_;
  const size_t n = content.size_;
  // Non-empty, not negative, and no 00 that the next byte does not need.
  if (n == 0 || (p[0] & 0x80) != 0 || (n > 1 && p[0] == 0x00 && p[1] < 0x80)) {
    *this = saved;
    return false;
  }
  *magnitude = n > 1 && p[0] == 0x00 ? DerReader(p + 1, n - 1) : content;
  return true;
}

bool DerReader::UnsignedInteger(uint64_t* value) {
  DerReader saved = *this;
  DerReader magnitude;
  if (!UnsignedInteger(&magnitude)) return false;
  if (magnitude.size_ > 8) {
    *this = saved;
    return false;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < magnitude.size_; ++i) v = v << 8 | magnitude.data_[i];
  *value = v;
  return true;
}

bool DerReader::BitString(DerReader* bytes) {
  DerReader saved = *this;
  DerReader content;
  if (!Element(kDerBitString, &content)) return false;
  if (content.size_ == 0 || content.data_[0] != 0x00) {
    *this = saved;
    return false;
  }
  *bytes = DerReader(content.data_ + 1, content.size_ - 1);
  return true;
}

bool DerReader::Boolean(bool* value) {
  DerReader saved = *this;
  DerReader content;
  if (!Element(kDerBoolean, &content)) return false;
  if (content.size_ != 1 || (content.data_[0] != 0x00 && content.data_[0] != 0xFF)) {
    *this = saved;
    return false;
  }
  *value = content.data_[0] == 0xFF;
  return true;
}

bool DerReader::Equals(const uint8_t* bytes, size_t length) const {
  return size_ == length && (length == 0 || memcmp(data_, bytes, length) == 0);
}

ByteBuffer DerEncodeInteger(const uint8_t* magnitude, int32_t length) {
  if (length < 1) return {};
  ByteBuffer out;
  DerBuilder<ByteBuffer> der(&out);
  der.UnsignedInteger(magnitude, static_cast<size_t>(length));
  // Tag, one length byte and up to 127 content bytes: the short form.
  if (!der.Finish() || out.size() > 2 + kShortFormMax) return {};
  return out;
}

ByteBuffer DerEncodeSignature(const uint8_t* signature, uint32_t length) {
  if (length != kRawSignatureSize) return {};
  const ByteBuffer r = DerEncodeInteger(signature, kHalfSize);
  const ByteBuffer s = DerEncodeInteger(signature + kHalfSize, kHalfSize);
  // The SEQUENCE's content is the two INTEGERs, each whole.
  ByteBuffer content(r);
  content.insert(content.end(), s.begin(), s.end());
  ByteBuffer out;
  DerBuilder<ByteBuffer> der(&out);
  der.Primitive(kDerSequence, content.data(), content.size());
  if (!der.Finish()) return {};
  return out;
}

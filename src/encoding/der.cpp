#include "encoding/der.h"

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
  if ((tag & 0x1F) == 0x1F) return false;
  ByteCursor in = in_;
  uint8_t first = 0;
  if (!in.SkipByte(tag) || !in.ReadByte(&first)) return false;
  uint64_t length = first;
  if (first > kShortFormMax) {
    const size_t count = first & 0x7F;
    // 0x80 is the indefinite form, which DER forbids; more than four length
    // bytes are more than any input here. The shortest form: no leading
    // zero byte, and the short form below 128.
    uint8_t lead = 0;
    if (count == 0 || count > 4 || !in.Peek(&lead) || lead == 0 ||
        !in.ReadBigEndian(count, &length) || length <= kShortFormMax) {
      return false;
    }
  }
  ByteCursor body;
  if (!in.ReadBytes(static_cast<size_t>(length), &body)) return false;
  *content = DerReader(body);
  in_ = in;
  return true;
}

bool DerReader::UnsignedInteger(DerReader* magnitude) {
  DerReader saved = *this;
  DerReader content;
  if (!Element(kDerInteger, &content)) return false;
  const uint8_t* p = content.data();
  const size_t n = content.size();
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
  if (!UnsignedInteger(&magnitude) || !magnitude.in_.ReadBigEndian(magnitude.size(), value)) {
    *this = saved;
    return false;
  }
  return true;
}

bool DerReader::BitString(DerReader* bytes) {
  DerReader saved = *this;
  DerReader content;
  if (!Element(kDerBitString, &content) || !content.in_.SkipByte(0x00)) {
    *this = saved;
    return false;
  }
  *bytes = content;
  return true;
}

bool DerReader::Boolean(bool* value) {
  DerReader saved = *this;
  DerReader content;
  uint8_t byte = 0;
  if (!Element(kDerBoolean, &content) || !content.in_.ReadByte(&byte) || !content.AtEnd() ||
      (byte != 0x00 && byte != 0xFF)) {
    *this = saved;
    return false;
  }
  *value = byte == 0xFF;
  return true;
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

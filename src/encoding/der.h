// DER (X.690) written with a byte builder and read with a strict reader, in
// the manner of BoringSSL's CBB and CBS: callers never write a tag or a
// length byte by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/byte_buffer.h"
#include "encoding/byte_cursor.h"

// Single-byte tags (low tag numbers only).
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerSequence = 0x30;
// [n], constructed: an EXPLICIT tag, or an IMPLICIT one over a constructed type.
constexpr uint8_t DerContext(uint8_t n) { return static_cast<uint8_t>(0xA0 | n); }

// The length octets for `length` in the shortest form, into `out` (5 bytes
// at most). Returns their count, or 0 for a length this builder does not
// encode (above 2^32 - 1): a length is refused, never truncated.
size_t DerLengthOctets(size_t length, uint8_t out[5]);

// The content octets of a non-negative INTEGER whose magnitude is the
// unsigned big-endian `bytes`: `*skip` leading bytes dropped and `*pad`
// telling whether a 00 goes first. False for an empty magnitude.
[[nodiscard]] bool DerUnsignedIntegerContent(const uint8_t* bytes, size_t length, size_t* skip,
                                             bool* pad);

// Appends DER to a byte container (std::vector<uint8_t> with any allocator,
// so that a container that wipes its memory can hold a secret). Errors are
// sticky: once a call fails, the rest are ignored and Finish() fails.
template <typename Bytes>
class DerBuilder {
 public:
  explicit DerBuilder(Bytes* out) : out_(out), start_(out->size()) {}
  DerBuilder(const DerBuilder&) = delete;
  DerBuilder& operator=(const DerBuilder&) = delete;

  // An element whose content `fill(*this)` appends: a SEQUENCE, a [n], or
  // any content built in place.
  template <typename Fill>
  void Element(uint8_t tag, Fill&& fill) {
    if (!ok_) return;
    out_->push_back(tag);
    const size_t content_start = out_->size();
    fill(*this);
    if (ok_) CloseLength(content_start);
  }

  // An element whose content octets are given whole: a primitive value, or
  // a constructed one whose elements are already encoded.
  void Primitive(uint8_t tag, const uint8_t* content, size_t length) {
    if (!ok_) return;
    uint8_t octets[5];
    const size_t count = DerLengthOctets(length, octets);
    if (count == 0) {
      ok_ = false;
      return;
    }
    out_->push_back(tag);
    out_->insert(out_->end(), octets, octets + count);
    if (length != 0) out_->insert(out_->end(), content, content + length);
  }

  // A non-negative INTEGER from unsigned big-endian bytes, at least one.
  void UnsignedInteger(const uint8_t* bytes, size_t length) {
    size_t skip = 0;
    bool pad = false;
    if (!ok_ || !DerUnsignedIntegerContent(bytes, length, &skip, &pad)) {
      ok_ = false;
      return;
    }
    Element(kDerInteger, [&](DerBuilder&) {
      if (pad) out_->push_back(0x00);
      out_->insert(out_->end(), bytes + skip, bytes + length);
    });
  }

  void UnsignedInteger(uint64_t value) {
    uint8_t bytes[8];
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    UnsignedInteger(bytes, sizeof bytes);
  }

  void OctetString(const uint8_t* bytes, size_t length) {
    Primitive(kDerOctetString, bytes, length);
  }

  // A BIT STRING of whole bytes (no unused bits).
  void BitString(const uint8_t* bytes, size_t length) {
    Element(kDerBitString, [&](DerBuilder&) {
      out_->push_back(0x00);
      out_->insert(out_->end(), bytes, bytes + length);
    });
  }

  // An OBJECT IDENTIFIER from its encoded content octets.
  void Oid(const uint8_t* encoded, size_t length) { Primitive(kDerOid, encoded, length); }

  void Boolean(bool value) {
    const uint8_t content = value ? 0xFF : 0x00;
    Primitive(kDerBoolean, &content, 1);
  }

  // True when everything was written; otherwise the container is cut back
  // to what it held before this builder.
  [[nodiscard]] bool Finish() {
    if (!ok_) out_->resize(start_);
    return ok_;
  }

 private:
  // Puts the length octets in front of the content that starts at `at`.
  void CloseLength(size_t at) {
    uint8_t octets[5];
    const size_t count = DerLengthOctets(out_->size() - at, octets);
    if (count == 0) {
      ok_ = false;
      return;
    }
    out_->insert(out_->begin() + static_cast<ptrdiff_t>(at), octets, octets + count);
  }

  Bytes* out_;
  size_t start_;
  bool ok_ = true;
};

// Reads DER elements one after the other from bytes it borrows, on a
// ByteCursor. Every read is strict: the expected tag, a definite length in
// its shortest form, no more content than there is. A failed read leaves the
// reader where it was.
class DerReader {
 public:
  DerReader() = default;
  DerReader(const uint8_t* data, size_t size) : in_(data, size) {}
  explicit DerReader(const ByteCursor& in) : in_(in) {}

  const uint8_t* data() const { return in_.data(); }
  size_t size() const { return in_.size(); }
  bool AtEnd() const { return in_.AtEnd(); }
  bool PeekTag(uint8_t tag) const {
    uint8_t next = 0;
    return in_.Peek(&next) && next == tag;
  }

  // The next element, which must carry `tag`; `content` reads its content.
  [[nodiscard]] bool Element(uint8_t tag, DerReader* content);

  // A non-negative INTEGER, minimally encoded: its magnitude without the
  // 00 that keeps it positive (zero is one 00 byte).
  [[nodiscard]] bool UnsignedInteger(DerReader* magnitude);
  // The same, where the value must fit 64 bits.
  [[nodiscard]] bool UnsignedInteger(uint64_t* value);
  [[nodiscard]] bool OctetString(DerReader* content) { return Element(kDerOctetString, content); }
  // A BIT STRING of whole bytes; one with unused bits is refused.
  [[nodiscard]] bool BitString(DerReader* bytes);
  // An OBJECT IDENTIFIER's encoded content octets.
  [[nodiscard]] bool Oid(DerReader* encoded) { return Element(kDerOid, encoded); }
  // DER's two BOOLEAN encodings only: 00 and FF.
  [[nodiscard]] bool Boolean(bool* value);

  // Whether what is left is exactly these bytes.
  bool Equals(const uint8_t* bytes, size_t length) const { return in_.Equals(bytes, length); }

 private:
  ByteCursor in_;
};

// One unsigned big-endian number as a DER INTEGER (X.690). Empty when
// `length` < 1 or when the content does not fit the short length form
// (127 bytes), which is all that the signature needs.
ByteBuffer DerEncodeInteger(const uint8_t* magnitude, int32_t length);

// A raw P-256 signature (r then s, 32 big-endian bytes each) as the DER
// ECDSA-Sig-Value SEQUENCE of RFC 3279. Empty unless `length` is exactly 64.
ByteBuffer DerEncodeSignature(const uint8_t* signature, uint32_t length);

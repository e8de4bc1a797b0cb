// A cursor over bytes that came from outside (a file, another program, a
// TPM), in the manner of BoringSSL's CBS: it borrows the bytes, every read
// checks that there is enough before it takes anything and then advances,
// and a failed read leaves the cursor where it was. Callers never index past
// what they checked, and never keep an offset of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Over text: the same bytes, read as octets.
  static ByteCursor Of(std::string_view text) {
    return ByteCursor(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool AtEnd() const { return size_ == 0; }
  // What is left, as text.
  std::string_view AsText() const {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

  // Whether what is left is exactly these bytes.
  bool Equals(const uint8_t* bytes, size_t length) const {
    return size_ == length && (length == 0 || memcmp(data_, bytes, length) == 0);
  }
  bool Equals(std::string_view text) const {
    return Equals(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  // The next byte, without reading it.
  [[nodiscard]] bool Peek(uint8_t* byte) const {
    if (size_ == 0) return false;
    *byte = data_[0];
    return true;
  }

  [[nodiscard]] bool Skip(size_t length) {
    if (length > size_) return false;
    data_ += length;
    size_ -= length;
    return true;
  }

  // The next byte, only where it is `expected`.
  [[nodiscard]] bool SkipByte(uint8_t expected) {
    uint8_t byte = 0;
    return Peek(&byte) && byte == expected && Skip(1);
  }

  [[nodiscard]] bool ReadByte(uint8_t* byte) { return Peek(byte) && Skip(1); }

  // The next `length` bytes, as a cursor of their own.
  [[nodiscard]] bool ReadBytes(size_t length, ByteCursor* out) {
    if (length > size_) return false;
    *out = ByteCursor(data_, length);
    return Skip(length);
  }

  // An unsigned big-endian number of `length` bytes (8 at most).
  [[nodiscard]] bool ReadBigEndian(size_t length, uint64_t* value) {
    if (length > sizeof *value || length > size_) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) v = v << 8 | data_[i];
    *value = v;
    return Skip(length);
  }

  [[nodiscard]] bool ReadU16(uint16_t* value) { return ReadNumber(value); }
  [[nodiscard]] bool ReadU32(uint32_t* value) { return ReadNumber(value); }

  // A 16-bit big-endian length, then that many bytes (a TPM2B's form).
  [[nodiscard]] bool ReadU16LengthPrefixed(ByteCursor* out) {
    ByteCursor in = *this;
    uint16_t length = 0;
    if (!in.ReadU16(&length) || !in.ReadBytes(length, out)) return false;
    *this = in;
    return true;
  }

  // The bytes before the next `delimiter`, which is read as well. False,
  // reading nothing, where no delimiter follows.
  [[nodiscard]] bool ReadUntil(uint8_t delimiter, ByteCursor* before) {
    // memchr must not see the null data() of an empty cursor.
    if (size_ == 0) return false;
    const void* found = memchr(data_, delimiter, size_);
    if (found == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(found) - data_);
    *before = ByteCursor(data_, length);
    return Skip(length + 1);
  }

 private:
  template <typename T>
  bool ReadNumber(T* value) {
    uint64_t v = 0;
    if (!ReadBigEndian(sizeof(T), &v)) return false;
    *value = static_cast<T>(v);
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

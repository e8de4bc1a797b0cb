#include "keystore/spki_export.h"

#include "encoding/der.h"

namespace {

// RFC 5480: id-ecPublicKey (1.2.840.10045.2.1) and prime256v1
// (1.2.840.10045.3.1.7), as OID content octets.
constexpr uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr size_t kCoordinateSize = 32;
constexpr size_t kBlobHeaderSize = 8;  // BCRYPT_ECCKEY_BLOB: dwMagic, cbKey
constexpr size_t kBlobSize = kBlobHeaderSize + 2 * kCoordinateSize;

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// SubjectPublicKeyInfo ::= SEQUENCE { SEQUENCE { OID, OID }, BIT STRING }
// with the uncompressed point 04 || X || Y.
ByteBuffer EncodeSpki(const uint8_t* x_and_y) {
  uint8_t point[1 + 2 * kCoordinateSize];
  point[0] = kUncompressedPoint;
  for (size_t i = 0; i < 2 * kCoordinateSize; ++i) point[1 + i] = x_and_y[i];
  ByteBuffer out;
  DerBuilder<ByteBuffer> der(&out);
  der.Element(kDerSequence, [&](DerBuilder<ByteBuffer>& spki) {
    spki.Element(kDerSequence, [&](DerBuilder<ByteBuffer>& algorithm) {
      algorithm.Oid(kEcPublicKey, sizeof kEcPublicKey);
      algorithm.Oid(kPrime256v1, sizeof kPrime256v1);
    });
    spki.BitString(point, sizeof point);
  });
  if (!der.Finish()) return {};
  return out;
}

}  // namespace

ByteBuffer ExportPublicKeySpki(NCRYPT_KEY_HANDLE key) {
  DWORD size = 0;
  if (NCryptExportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0) !=
          ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  ByteBuffer blob(size, 0);
  DWORD written = 0;
  if (NCryptExportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, blob.data(), size, &written, 0) !=
          ERROR_SUCCESS ||
      written > size) {
    return {};
  }
  // Only what the second call wrote is the key: the rest of the buffer is the
  // zeros it started with. Too short for two 32-byte coordinates is no key.
  blob.resize(written);
  if (blob.size() < kBlobSize || ReadLe32(blob.data() + 4) != kCoordinateSize) return {};
  return EncodeSpki(blob.data() + kBlobHeaderSize);
}

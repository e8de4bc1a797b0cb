// A P-256 key pair in Nettle's form, in memory that is wiped: GMP's heap
// wipes every block it gives back, and the stack that Nettle worked on is
// wiped after each operation.
#pragma once

#include <nettle/ecc.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/provider/key_provider.h"

namespace ardo {

constexpr size_t kP256ScalarSize = 32;

class KeyPair {
 public:
  KeyPair();
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  void Generate();

  // Takes d and the point from their big-endian bytes; false unless
  // 0 < d < n and the point lies on the curve.
  [[nodiscard]] bool Set(const uint8_t* d, const uint8_t* xy);

  // Whether the point is d*G: a stored point that belongs to another key
  // would have the key report one public key and sign with another.
  [[nodiscard]] bool PointIsOfScalar() const;

  // d as 32 big-endian bytes, for the caller to wipe.
  void Scalar(uint8_t d[kP256ScalarSize]) const;
  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const;
  void Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize]) const;

 private:
  bool SetScalar(const uint8_t* d);

  // Nettle's accessors take non-const pointers for reads too.
  mutable ecc_scalar scalar_;
  mutable ecc_point point_;
};

// Whether X || Y (32 big-endian bytes each) is a point on the curve.
[[nodiscard]] bool OnCurve(const uint8_t* xy);

// Nettle, and libargon2 for a seal's key, keep working values (the nonce
// among them) in stack buffers of their own. Wipes the stack below the
// caller, where those frames were.
void WipeStackBelow();

}  // namespace ardo

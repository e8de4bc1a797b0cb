// A P-256 key pair in Nettle's form, in memory that is wiped: GMP's heap
// wipes every block it gives back, and the stack that Nettle worked on is
// wiped after each operation. Hogweed must have been loaded
// (crypto_library.h).
#pragma once

#include <nettle/ecc.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/base/secret.h"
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

  // Takes d from its 32 big-endian bytes; false unless 0 < d < n. There is
  // no point to take with it: the public key is d*G, computed when asked
  // for, so that it is always the key that signs.
  [[nodiscard]] bool SetScalar(const uint8_t* d);

  // d as 32 big-endian bytes, for the caller to wipe.
  void Scalar(uint8_t d[kP256ScalarSize]) const;
  // d*G: made with d by Generate, else computed from d the first time.
  void PublicPoint(uint8_t xy[2 * kP256CoordinateSize]) const;
  void Sign(const uint8_t* digest, size_t digest_size, uint8_t rs[kP256SignatureSize]) const;

 private:
  // Nettle's accessors take non-const pointers for reads too.
  mutable ecc_scalar scalar_;
  mutable ecc_point point_;
  mutable bool point_known_ = false;
};

// Whether X || Y (32 big-endian bytes each) is a point on the curve. Needs
// GMP only (crypto_library.h), not Hogweed.
[[nodiscard]] bool OnCurve(const uint8_t* xy);

}  // namespace ardo

// A P-256 private key as SEC1 ECPrivateKey (RFC 5915) for prime256v1, the
// form that `openssl ecparam -genkey -noout` writes, PEM label
// "EC PRIVATE KEY":
//   SEQUENCE { INTEGER 1, OCTET STRING d, [0] EXPLICIT OID prime256v1,
//              [1] EXPLICIT BIT STRING 04 X Y }
#pragma once

#include <cstdint>

#include "platform/linux/base/secret.h"
#include "platform/linux/provider/key_provider.h"
#include "platform/linux/software/key_pair.h"

namespace ardo {

constexpr char kSec1PemLabel[] = "EC PRIVATE KEY";

// The scalar d and the point X || Y inside `der`, which they point into, read
// strictly: the octet string is exactly 32 bytes, leading zeros kept (RFC
// 5915, section 3), and both optional fields must be there, since a key is
// loaded with its public point.
[[nodiscard]] bool DecodeSec1(const SecretBytes& der, const uint8_t** d, const uint8_t** xy);

// The ECPrivateKey of d and X || Y, built in place in `der` (wiping memory).
[[nodiscard]] bool EncodeSec1(const uint8_t d[kP256ScalarSize],
                              const uint8_t xy[2 * kP256CoordinateSize], SecretBytes* der);

}  // namespace ardo

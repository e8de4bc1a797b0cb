// The sizes of a P-256 key's parts as the service passes them around.
#pragma once

#include <cstddef>

namespace ardo {

constexpr size_t kP256CoordinateSize = 32;
constexpr size_t kP256SignatureSize = 64;  // r then s

}  // namespace ardo

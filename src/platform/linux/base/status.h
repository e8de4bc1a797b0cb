// The statuses that the Windows service reports for system errors.
#pragma once

#include <cstdint>

#include "platform/cng.h"

namespace ardo {

// HRESULT_FROM_WIN32: how the Windows service reports a Win32 error code.
constexpr SECURITY_STATUS StatusFromWin32(uint32_t code) {
  return static_cast<SECURITY_STATUS>(0x80070000u | code);
}

// Maps an errno value to the status the Windows service reports for the same
// condition (HRESULT_FROM_WIN32 of the matching Win32 error).
SECURITY_STATUS StatusFromErrno(int error);

}  // namespace ardo

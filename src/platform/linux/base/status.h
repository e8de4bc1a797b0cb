// Every status that the service defines itself, beside the NTE_ statuses
// that cng.h declares: each once, with what it means. Windows gives the same
// values for the same conditions: HRESULT_FROM_WIN32 of a Win32 error code
// (0x8007....), or the TPM provider's TPM_20_E_ statuses (0x8028....).
//
// ARDO_SERVICE_STATUSES(X) calls X(name, value, meaning) once a status; the
// man page's STATUSES section documents each value (the service's tests hold
// one against the other).
#pragma once

#include <cstdint>

#include "platform/cng.h"

// clang-format off
#define ARDO_SERVICE_STATUSES(X)                                                                 \
  X(kFileNotFound, 0x80070002u,                                                                  \
    "ERROR_FILE_NOT_FOUND: a file or directory is missing, such as the pinentry program")       \
  X(kAccessDenied, 0x80070005u,                                                                  \
    "ERROR_ACCESS_DENIED: a file may not be used, or something stands where it belongs")         \
  X(kGarbled, 0x8007000Du,                                                                       \
    "ERROR_INVALID_DATA: pinentry answered something that is not its protocol")                 \
  X(kWriteProtect, 0x80070013u, "ERROR_WRITE_PROTECT: the file system is read-only")             \
  X(kNoValidPin, 0x80070056u,                                                                    \
    "ERROR_INVALID_PASSWORD: no entry had the form of a PIN")                                    \
  X(kConnectionLost, 0x8007006Du,                                                                \
    "ERROR_BROKEN_PIPE: pinentry ended, or closed the connection, before it answered")          \
  X(kDiskFull, 0x80070070u, "ERROR_DISK_FULL: the disk is full, or the user's quota is spent")   \
  X(kNameTooLong, 0x800700CEu, "ERROR_FILENAME_EXCED_RANGE: a path is too long for the system") \
  X(kDialogNotStarted, 0x8007042Bu,                                                              \
    "ERROR_PROCESS_ABORTED: pinentry ended before its greeting: it could not show a dialog")   \
  X(kIoDevice, 0x8007045Du, "ERROR_IO_DEVICE: an I/O error")                                     \
  X(kTimedOut, 0x800705B4u, "ERROR_TIMEOUT: pinentry did not answer in time")                    \
  X(kTpmLockedOut, 0x80280921u,                                                                  \
    "TPM_20_E_LOCKOUT: the TPM is in dictionary-attack lockout (its TPM_RC_LOCKOUT)")            \
  X(kTpmAuthFail, 0x8028098Eu,                                                                   \
    "TPM_20_E_AUTH_FAIL: the TPM refused a key's PIN (its TPM_RC_AUTH_FAIL, session 1)")          \
  X(kTpmCanceled, 0x8028400Du,                                                                   \
    "TBS_E_COMMAND_CANCELED: the TPM did not answer in time, and the conversation was cut")
// clang-format on

namespace ardo {

#define ARDO_DEFINE_STATUS(name, value, meaning) \
  constexpr SECURITY_STATUS name = static_cast<SECURITY_STATUS>(value);
ARDO_SERVICE_STATUSES(ARDO_DEFINE_STATUS)
#undef ARDO_DEFINE_STATUS

struct StatusInfo {
  const char* name;
  uint32_t value;
  const char* meaning;
};

#define ARDO_STATUS_ROW(name, value, meaning) {#name, value, meaning},
constexpr StatusInfo kServiceStatuses[] = {ARDO_SERVICE_STATUSES(ARDO_STATUS_ROW)};
#undef ARDO_STATUS_ROW

// Maps an errno value to the status the Windows service reports for the same
// condition (HRESULT_FROM_WIN32 of the matching Win32 error).
SECURITY_STATUS StatusFromErrno(int error);

}  // namespace ardo

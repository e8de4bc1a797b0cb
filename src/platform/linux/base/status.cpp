#include "platform/linux/base/status.h"

#include <cerrno>

namespace ardo {

SECURITY_STATUS StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return StatusFromWin32(2);  // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
      return StatusFromWin32(5);  // ERROR_ACCESS_DENIED
    case EROFS:
      return StatusFromWin32(19);  // ERROR_WRITE_PROTECT
    case ENOSPC:
    case EDQUOT:
      return StatusFromWin32(112);  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return StatusFromWin32(206);  // ERROR_FILENAME_EXCED_RANGE
    case ENOMEM:
      return NTE_NO_MEMORY;
    case EIO:
      return StatusFromWin32(1117);  // ERROR_IO_DEVICE
    default:
      return NTE_INTERNAL_ERROR;
  }
}

}  // namespace ardo

#include "platform/linux/base/status.h"

#include <cerrno>

namespace ardo {

SECURITY_STATUS StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
      return kAccessDenied;
    case EROFS:
      return kWriteProtect;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return kNameTooLong;
    case ENOMEM:
      return NTE_NO_MEMORY;
    case EIO:
      return kIoDevice;
    default:
      return NTE_INTERNAL_ERROR;
  }
}

}  // namespace ardo

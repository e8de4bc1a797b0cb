// Owners of the service's POSIX handles: file descriptors and directory
// listings.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_any.h"

namespace ardo {

// errno is kept, so that a function can return an invalid descriptor with
// errno saying why while its others close.
inline void CloseFd(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

using UniqueFd = UniqueAny<int, CloseFd, -1>;
using UniqueDir = UniqueAny<DIR*, closedir>;

}  // namespace ardo

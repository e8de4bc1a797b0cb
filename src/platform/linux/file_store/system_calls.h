// The system calls that read or change the key store, each under the name by
// which the fault seam (fault.h) counts it: the one place where a test can
// make any of them fail, fall short or stop the process. In a normal build
// FaultAt is a constant and each of these is the plain call.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/file_store/fault.h"

namespace ardo {

inline int OpenAt(const char* call, int dir, const char* path, int flags, mode_t mode = 0) {
  if (FaultAt(call, flags) == Fault::kFail) return -1;
  return openat(dir, path, flags, mode);
}

inline int MakeDirAt(int dir, const char* path, mode_t mode) {
  if (FaultAt("mkdir") == Fault::kFail) return -1;
  return mkdirat(dir, path, mode);
}

inline int StatFd(int fd, struct stat* info) {
  if (FaultAt("fstat") == Fault::kFail) return -1;
  return fstat(fd, info);
}

// lstat of `path` below `dir`: never follows a symlink.
inline int StatLinkAt(int dir, const char* path, struct stat* info) {
  if (FaultAt("fstatat") == Fault::kFail) return -1;
  return fstatat(dir, path, info, AT_SYMLINK_NOFOLLOW);
}

inline int ChmodFd(int fd, mode_t mode) {
  if (FaultAt("fchmod") == Fault::kFail) return -1;
  return fchmod(fd, mode);
}

inline ssize_t ReadFd(int fd, uint8_t* data, size_t size) {
  if (FaultAt("read") == Fault::kFail) return -1;
  return read(fd, data, size);
}

inline ssize_t WriteFd(int fd, const uint8_t* data, size_t size) {
  const Fault fault = FaultAt("write");
  if (fault == Fault::kFail) return -1;
  if (fault == Fault::kShort && size > 1) size /= 2;
  return write(fd, data, size);
}

inline int SyncFd(const char* call, int fd) {
  if (FaultAt(call) == Fault::kFail) return -1;
  return fsync(fd);
}

inline int LockFd(int fd, int operation) {
  if (FaultAt("lock") == Fault::kFail) return -1;
  return flock(fd, operation);
}

// A listing of the directory `fd`, which it owns from then on.
inline DIR* OpenDirFd(int fd) {
  if (FaultAt("fdopendir") == Fault::kFail) return nullptr;
  return fdopendir(fd);
}

// The next entry; null at the end, or with errno set on failure.
inline const dirent* ReadDir(DIR* listing) {
  if (FaultAt("readdir") == Fault::kFail) return nullptr;
  return readdir(listing);
}

inline int UnlinkAt(const char* call, int dir, const char* name) {
  if (FaultAt(call) == Fault::kFail) return -1;
  return unlinkat(dir, name, 0);
}

// renameat2 with `flags` (RENAME_NOREPLACE or 0) within one directory.
inline int RenameAt(int dir, const char* from, const char* to, unsigned flags) {
  if (FaultAt("rename") == Fault::kFail) return -1;
  if (flags == 0) return renameat(dir, from, dir, to);
  return renameat2(dir, from, dir, to, flags);
}

// A second name for `from` within one directory; fails where `to` exists.
inline int LinkAt(int dir, const char* from, const char* to) {
  if (FaultAt("link") == Fault::kFail) return -1;
  return linkat(dir, from, dir, to, 0);
}

}  // namespace ardo

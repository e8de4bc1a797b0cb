#include "platform/linux/file_store/store_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/base/settings.h"
#include "platform/linux/file_store/system_calls.h"

namespace ardo {
namespace {

constexpr char kStoreDirName[] = "ardo-keychain";
constexpr mode_t kOwnerOnly = S_IRWXU;
constexpr mode_t kOwnerWriteAndSearch = S_IWUSR | S_IXUSR;

// $XDG_DATA_HOME, or ~/.local/share. A relative XDG_DATA_HOME is ignored, as
// the XDG base directory rules say.
std::string DataHome() {
  const char* xdg = ReadSetting(Setting::kDataHome);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = ReadSetting(Setting::kHome);
  if (home == nullptr || home[0] != '/') {
    const struct passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/share";
}

// Creates each missing component of an absolute path, new ones 0700.
bool MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (MakeDirAt(AT_FDCWD, prefix.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Our own directories must belong to the user and be closed to everyone else:
// one that others may write to could hold a key or a link they planted, so it
// is refused rather than repaired (the user has to look at it first). One
// that its owner may not write to keeps the store as it is: checked here
// because root would write through it. When writing, what others may do is
// taken away; no permission is ever added.
bool CheckOwnDir(int fd, StoreAccess access) {
  struct stat info = {};
  if (StatFd(fd, &info) != 0) return false;
  const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool owner_writes = (info.st_mode & kOwnerWriteAndSearch) == kOwnerWriteAndSearch;
  if (info.st_uid != geteuid() || others_write || (access != StoreAccess::kRead && !owner_writes)) {
    errno = EACCES;
    return false;
  }
  if (access == StoreAccess::kWrite && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return ChmodFd(fd, info.st_mode & kOwnerOnly) == 0;
  }
  return true;
}

// Opens (and when writing, makes) one of our own directories below `parent`.
// Never follows a symlink put in its place. A directory we make is 0700
// whatever the umask.
UniqueFd OpenOwnDir(int parent, const char* name, StoreAccess access) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(OpenAt("open-dir", parent, name, kFlags));
  bool made = false;
  if (!dir && errno == ENOENT && access == StoreAccess::kWrite) {
    made = MakeDirAt(parent, name, kOwnerOnly) == 0;
    if (!made && errno != EEXIST) return {};
    dir.reset(OpenAt("open-dir", parent, name, kFlags));
  }
  if (!dir) {
    // A symlink in its place fails as "not a directory"; it is a refusal.
    const int error = errno;
    struct stat info = {};
    const bool link =
        error == ENOTDIR && StatLinkAt(parent, name, &info) == 0 && S_ISLNK(info.st_mode);
    errno = link ? ELOOP : error;
    return {};
  }
  // mkdir's mode was cut by the umask: a directory we have just made gets
  // 0700, the one permission that may be added.
  if (made && ChmodFd(dir.get(), kOwnerOnly) != 0) return {};
  if (!CheckOwnDir(dir.get(), access)) return {};
  return dir;
}

}  // namespace

UniqueFd OpenProviderDir(const char* provider_dir, StoreAccess access) {
  const std::string data_home = DataHome();
  if (data_home.empty()) {
    errno = ENOENT;
    return {};
  }
  if (access == StoreAccess::kWrite && !MakeDirs(data_home)) return {};
  const UniqueFd base(
      OpenAt("open-dir", AT_FDCWD, data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return {};
  const UniqueFd store = OpenOwnDir(base.get(), kStoreDirName, access);
  if (!store) return {};
  return OpenOwnDir(store.get(), provider_dir, access);
}

int CheckProviderDirWritable(const char* provider_dir) {
  const UniqueFd dir = OpenProviderDir(provider_dir, StoreAccess::kWrite);
  if (!dir) return errno;
  // Only a question to the kernel, nothing read or changed: outside the
  // fault seam. AT_EACCESS: as the write would be checked, by the effective
  // user.
  if (faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace ardo

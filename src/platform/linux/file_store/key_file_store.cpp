#include "platform/linux/file_store/key_file_store.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/base/status.h"
#include "platform/linux/file_store/atomic_write.h"
#include "platform/linux/file_store/key_name.h"
#include "platform/linux/file_store/store_dir.h"
#include "platform/linux/file_store/system_calls.h"

namespace ardo {
namespace {

// The status for a key that could not be found or reached.
SECURITY_STATUS LookupStatus(int error) {
  return error == ENOENT ? NTE_BAD_KEYSET : StatusFromErrno(error);
}

}  // namespace

SECURITY_STATUS KeyFileStore::Read(const std::u16string& name, SecretBytes* contents) const {
  const std::string file_name = KeyFileName(name);
  if (file_name.empty()) return NTE_BAD_KEYSET;
  const UniqueFd dir = OpenProviderDir(provider_dir_, StoreAccess::kRead);
  if (!dir) return LookupStatus(errno);

  // O_NONBLOCK: a FIFO planted in place of a key must not hang us.
  const UniqueFd file(OpenAt("open-key", dir.get(), file_name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return LookupStatus(errno);
  struct stat info = {};
  if (StatFd(file.get(), &info) != 0) return StatusFromErrno(errno);
  // Only the user's own file, which no one else may change, is the user's
  // key: one that another user owns or could have written reads as no key.
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxFileSize) ||
      info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return NTE_BAD_DATA;
  }

  SecretBytes data(static_cast<size_t>(info.st_size) + 1);
  size_t used = 0;
  for (;;) {
    const ssize_t n = ReadFd(file.get(), data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatusFromErrno(errno);
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used == data.size()) return NTE_BAD_DATA;  // grew past what fstat said
  }
  data.resize(used);
  *contents = std::move(data);
  return ERROR_SUCCESS;
}

SECURITY_STATUS KeyFileStore::Write(const std::u16string& name, const SecretBytes& contents,
                                    bool overwrite) const {
  const std::string file_name = KeyFileName(name);
  if (file_name.empty()) return NTE_INVALID_PARAMETER;
  const UniqueFd dir = OpenProviderDir(provider_dir_, StoreAccess::kWrite);
  if (!dir) return StatusFromErrno(errno);
  const int failure = WriteAtomically(dir.get(), file_name, contents, overwrite);
  if (failure == 0) return ERROR_SUCCESS;
  return failure == EEXIST ? NTE_EXISTS : StatusFromErrno(failure);
}

SECURITY_STATUS KeyFileStore::Remove(const std::u16string& name) const {
  const std::string file_name = KeyFileName(name);
  if (file_name.empty()) return NTE_BAD_KEYSET;
  const UniqueFd dir = OpenProviderDir(provider_dir_, StoreAccess::kRemove);
  if (!dir) return LookupStatus(errno);
  if (UnlinkAt("unlink-key", dir.get(), file_name.c_str()) != 0) return LookupStatus(errno);
  SyncFd("fsync-dir", dir.get());
  return ERROR_SUCCESS;
}

}  // namespace ardo

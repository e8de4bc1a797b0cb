#include "platform/linux/file_store/atomic_write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/linux/base/random.h"
#include "platform/linux/base/text.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/file_store/system_calls.h"

namespace ardo {
namespace {

constexpr char kTempPrefix[] = ".tmp-";
constexpr size_t kTempRandomSize = 8;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

// How long a writer waits for the writers' lock (see LockWriters).
constexpr std::chrono::seconds kLockWait{2};
constexpr std::chrono::milliseconds kLockPollLongest{50};

std::string TempName() {
  uint8_t random[kTempRandomSize] = {};
  if (!FillRandom(random, sizeof random)) {
    // Uniqueness only; O_EXCL catches a clash.
    const uint64_t fallback =
        static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
    memcpy(random, &fallback, sizeof random);
  }
  std::string name = kTempPrefix;
  for (uint8_t b : random) AppendHex(&name, b, 2, HexCase::kLower);
  return name;
}

bool IsTempName(const char* name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (strncmp(name, kTempPrefix, prefix) != 0 || strlen(name) != prefix + 2 * kTempRandomSize) {
    return false;
  }
  for (const char* c = name + prefix; *c != 0; ++c) {
    if (HexDigitValue(*c, HexCase::kLower) < 0) return false;
  }
  return true;
}

// Temp files left by writers that died before they renamed them. A directory
// of such a name fails to unlink and stays.
void RemoveStaleTemps(int dir) {
  UniqueFd listing_fd(OpenAt("open-listing", dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return;
  const UniqueDir listing(OpenDirFd(listing_fd.get()));
  if (!listing) return;
  (void)listing_fd.release();  // the listing owns it now
  while (const dirent* entry = ReadDir(listing.get())) {
    if (IsTempName(entry->d_name)) UnlinkAt("unlink-stale", dir, entry->d_name);
  }
}

// Every writer holds a shared lock on the provider directory for as long as
// its temp file exists. A writer that gets it exclusively is alone, so every
// temp file there was left by one that died: it removes them before it makes
// its own. The lock goes with the process, however it ends.
//
// Neither lock is waited for without end: the exclusive one is only tried,
// the shared one is polled for kLockWait. A sweep takes milliseconds, so a
// process that holds the lock exclusively for longer has been stopped (or is
// not ours). Then, as where the file system has no locks, the write goes on
// without the lock rather than fail for another process's pause. That is
// safe for the stored key: a sweep removes temp names only, never a key
// file, and the rename that puts a key in place is atomic. The worst that a
// sweeper waking up can do is remove this writer's temp file, whose rename
// then fails and is reported, and the stored key stays as it was.
void LockWriters(int dir) {
  if (LockFd(dir, LOCK_EX | LOCK_NB) == 0) RemoveStaleTemps(dir);
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  std::chrono::milliseconds pause{1};
  while (LockFd(dir, LOCK_SH | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    if ((!held && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) return;
    if (held) {
      std::this_thread::sleep_for(pause);
      pause = std::min(2 * pause, kLockPollLongest);
    }
  }
}

// A new temp file in `dir`, and its name.
UniqueFd CreateTemp(int dir, std::string* name) {
  UniqueFd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    *name = TempName();
    file.reset(OpenAt("open-temp", dir, name->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!file && errno != EEXIST) break;
  }
  return file;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = WriteFd(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Moves the finished temp file to its final name. Without `overwrite` an
// existing file stays and the move fails with EEXIST, atomically.
int Publish(int dir, const std::string& temp, const std::string& final_name, bool overwrite) {
  if (overwrite) return RenameAt(dir, temp.c_str(), final_name.c_str(), 0) == 0 ? 0 : errno;
  if (RenameAt(dir, temp.c_str(), final_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (LinkAt(dir, temp.c_str(), final_name.c_str()) != 0) return errno;
  UnlinkAt("unlink-temp", dir, temp.c_str());
  return 0;
}

}  // namespace

int WriteAtomically(int dir, const std::string& name, const SecretBytes& contents, bool overwrite) {
  LockWriters(dir);
  std::string temp;
  UniqueFd file = CreateTemp(dir, &temp);
  if (!file) return errno;

  // The mode again: O_CREAT's was cut by the umask.
  errno = 0;
  int failure = 0;
  if (ChmodFd(file.get(), kFileMode) != 0 ||
      !WriteAll(file.get(), contents.data(), contents.size()) || SyncFd("fsync", file.get()) != 0) {
    failure = errno != 0 ? errno : EIO;
  }
  file.reset();
  if (failure == 0) failure = Publish(dir, temp, name, overwrite);
  if (failure != 0) {
    UnlinkAt("unlink-temp", dir, temp.c_str());
    return failure;
  }
  // The rename is durable once the directory is. The new file is in place
  // either way, so a failure here is not reported as a failed write.
  SyncFd("fsync-dir", dir);
  return 0;
}

}  // namespace ardo

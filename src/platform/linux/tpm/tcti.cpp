#include "platform/linux/tpm/tcti.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/base/termination.h"
#include "platform/linux/tpm/tpm_config.h"

namespace ardo {
namespace {

// How often sockets that the TCTI opens after the limit are looked for: the
// swtpm TCTI opens one for each command, the destructors still flush.
constexpr std::chrono::milliseconds kCutInterval{20};

// How many unused descriptor numbers a walk without /proc passes before it
// stops, when it lists the sockets that a deadline may cut: more than a TCTI
// holds open at once (swtpm's: two).
constexpr int kUnusedToPass = 64;

// The process's open sockets, by descriptor and inode, as /proc lists them;
// false where /proc is not mounted.
bool ListedSockets(std::set<std::pair<int, ino_t>>* sockets) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    struct stat info = {};
    if (end != entry->d_name && *end == 0 && fd != own && fstat(static_cast<int>(fd), &info) == 0 &&
        S_ISSOCK(info.st_mode)) {
      sockets->emplace(static_cast<int>(fd), info.st_ino);
    }
  }
  closedir(dir);
  return true;
}

// The sockets among the descriptors from 0 up, until `unused` numbers were
// found unused (or the descriptor limit). A new descriptor takes the lowest
// number unused at the time (POSIX), so every socket that a TCTI opened lies
// below the first few numbers unused now: the walk finds it without /proc,
// in a minimal container, where a TCTI's socket could otherwise block
// without end.
std::set<std::pair<int, ino_t>> WalkedSockets(int unused) {
  std::set<std::pair<int, ino_t>> sockets;
  struct rlimit limit = {};
  const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 0; fd < end && fd <= INT_MAX && unused > 0; ++fd) {
    struct stat info = {};
    if (fstat(static_cast<int>(fd), &info) != 0) {
      if (errno == EBADF) --unused;
    } else if (S_ISSOCK(info.st_mode)) {
      sockets.emplace(static_cast<int>(fd), info.st_ino);
    }
  }
  return sockets;
}

// The process's open sockets, by descriptor and inode. Without /proc, those
// that a walk past `unused` unused numbers finds: the walk for the sockets
// open before a conversation passes twice as many as a later one, so a later
// walk, whose first numbers the TCTI may have filled, never reaches a socket
// that was open before and left out.
std::set<std::pair<int, ino_t>> OpenSockets(int unused) {
  std::set<std::pair<int, ino_t>> sockets;
  if (ListedSockets(&sockets)) return sockets;
  return WalkedSockets(unused);
}

// Waits up to `timeout` for one of `fds` to be readable: its index, or -1.
int AwaitReadable(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    const int ready = poll(fds, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents != 0) return static_cast<int>(i);
    }
    return -1;
  }
}

}  // namespace

TpmDeadline::TpmDeadline(std::chrono::milliseconds limit)
    : before_(OpenSockets(2 * kUnusedToPass)),
      termination_(TerminationWatch::fd()),
      ended_(eventfd(0, EFD_CLOEXEC)),
      watcher_(&TpmDeadline::Watch, this, limit) {}

TpmDeadline::~TpmDeadline() {
  done_ = true;
  const uint64_t one = 1;
  if (ended_) (void)!write(ended_.get(), &one, sizeof one);
  watcher_.join();
}

bool TpmDeadline::Expired() { return expired_; }

bool TpmDeadline::WaitForCut(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + limit;
  pollfd fds[] = {{ended_.get(), POLLIN, 0}, {termination_, POLLIN, 0}};
  // Without the eventfd (none could be made), the end is looked for at
  // every interval.
  const std::chrono::milliseconds slice = ended_ ? limit : kCutInterval;
  while (!done_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return true;
    const int ready = AwaitReadable(fds, 2, std::min(left, slice));
    if (ready == 0) return false;
    if (ready == 1) return true;
  }
  return false;
}

void TpmDeadline::Watch(std::chrono::milliseconds limit) {
  if (!WaitForCut(limit)) return;
  expired_ = true;
  pollfd ended = {ended_.get(), POLLIN, 0};
  do {
    for (const auto& socket : OpenSockets(kUnusedToPass)) {
      if (before_.count(socket) == 0) (void)shutdown(socket.first, SHUT_RDWR);
    }
  } while (!done_ && AwaitReadable(&ended, 1, kCutInterval) != 0);
}

void FinalizeTcti(TSS2_TCTI_CONTEXT* tcti) { LoadTssLibrary()->tctildr_finalize(&tcti); }

bool Expired(const std::unique_ptr<TpmDeadline>& deadline) {
  return deadline != nullptr && deadline->Expired();
}

SECURITY_STATUS OpenTcti(std::chrono::milliseconds limit, std::unique_ptr<TpmDeadline>* deadline,
                         const TssLibrary** library, UniqueTcti* tcti) {
  std::string name, conf;
  if (!ReadTctiConfig(&name, &conf)) return NTE_DEVICE_NOT_READY;
  const TssLibrary* tss = LoadTssLibrary();
  if (tss == nullptr) return NTE_PROV_DLL_NOT_FOUND;
  // Only once there is a TPM to talk to: a machine without one pays nothing.
  if (name != "device") *deadline = std::make_unique<TpmDeadline>(limit);
  // What the loader leaves in its out-parameter when it fails is not ours.
  TSS2_TCTI_CONTEXT* opened = nullptr;
  if (tss->tctildr_initialize(name.c_str(), conf.empty() ? nullptr : conf.c_str(), &opened) !=
      TSS2_RC_SUCCESS) {
    return NTE_DEVICE_NOT_READY;
  }
  tcti->reset(opened);
  *library = tss;
  return ERROR_SUCCESS;
}

}  // namespace ardo

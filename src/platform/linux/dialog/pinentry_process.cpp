#include "platform/linux/dialog/pinentry_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/common/status.h"

extern char** environ;

namespace ardo {
namespace {

using Clock = std::chrono::steady_clock;

// How long a pinentry may take to quit once its connection is closed.
constexpr std::chrono::seconds kExitGrace{2};

// What the child's descriptors become, given back with its owner.
class SpawnActions {
 public:
  SpawnActions() : initialized_(posix_spawn_file_actions_init(&actions_) == 0) {}
  ~SpawnActions() {
    if (initialized_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  explicit operator bool() const { return initialized_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialized_;
};

}  // namespace

SECURITY_STATUS PinentryProcess::Start(const char* program) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return StatusFromErrno(errno);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  // Above the standard descriptors, so that the dup2 calls below always
  // make fresh, inheritable copies even where this process has 0-2 closed.
  theirs.reset(fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3));
  if (!theirs) return StatusFromErrno(errno);

  // Its standard input and output are the connection; its standard error
  // must not reach ours, where the program's caller reads our output.
  SpawnActions actions;
  if (!actions) return NTE_NO_MEMORY;
  posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  // Descriptors that this process inherited without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, program, actions.get(), nullptr, argv, environ);
  if (spawn_error != 0) return StatusFromErrno(spawn_error);
  pid_ = pid;
  connection_.reset(ours.release());
  return ERROR_SUCCESS;
}

void PinentryProcess::Stop() {
  connection_.reset();
  if (pid_ < 0) return;
  const Clock::time_point give_up = Clock::now() + kExitGrace;
  for (;;) {
    const pid_t reaped = waitpid(pid_, nullptr, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno != EINTR)) break;
    if (reaped == 0 && Clock::now() >= give_up) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace ardo

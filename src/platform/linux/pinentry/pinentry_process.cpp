#include "platform/linux/pinentry/pinentry_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/base/descriptors.h"

namespace ardo {
namespace {

// The pidfd calls (Linux 5.1 and 5.3), which glibc 2.36 does not wrap.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void SignalPidfd(int pidfd, int signal) {
  (void)syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

// Without a pidfd: whether child `pid` ended within `grace`, reaped if so.
bool ReapedWithin(pid_t pid, std::chrono::milliseconds grace) {
  const auto give_up = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits up to `grace` for the process behind `pidfd` to end.
bool EndsWithin(int pidfd, std::chrono::milliseconds grace) {
  pollfd ended = {pidfd, POLLIN, 0};
  const auto give_up = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    const int ready = poll(&ended, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

// The child between fork and exec: async-signal-safe calls only. It asks to
// be ended with us, makes the connection its standard input and output and
// /dev/null its standard error, closes every other descriptor but
// `error_fd`, and runs `program`; where that fails, it writes errno to
// `error_fd` and exits. `bound`: DescriptorBound(), read before the fork.
[[noreturn]] void RunChild(const char* program, char* const argv[], char* const envp[],
                           pid_t parent, int connection, int error_fd, int bound) {
  // SIGTERM, so that a curses pinentry puts the terminal back as it goes.
  // Asked for after the fork: if we are gone already, nobody will send it.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  // Once we are killed, the shell takes the terminal back and the pinentry
  // is left in a background process group that nobody waits for: the kernel
  // lets it restore the terminal's modes only while SIGTTOU is ignored, which
  // survives the exec.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGTTOU, &ignore, nullptr) != 0) _exit(127);
  int error = 0;
  const int null = open("/dev/null", O_WRONLY);
  // Standard error first: /dev/null may have come as 0 or 1.
  if (null < 0 || dup2(null, STDERR_FILENO) < 0 || dup2(connection, STDIN_FILENO) < 0 ||
      dup2(connection, STDOUT_FILENO) < 0) {
    error = errno;
  }
  // Descriptors that this process inherited without close-on-exec.
  if (error == 0) {
    int keep[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, error_fd};
    CloseDescriptorsExcept(keep, bound);
  }
  if (error == 0) {
    execve(program, argv, envp);
    error = errno;
  }
  (void)!write(error_fd, &error, sizeof error);
  _exit(127);
}

// A descriptor above the standard ones, so that the child's dup2 calls
// always make fresh, inheritable copies even where this process has 0-2
// closed; close-on-exec.
UniqueFd AboveStandard(int fd) {
  UniqueFd owned(fd);
  if (!owned || fd > STDERR_FILENO) return owned;
  return UniqueFd(fcntl(owned.get(), F_DUPFD_CLOEXEC, 3));
}

}  // namespace

PinentryResult PinentryProcess::Start(const char* program, char* const environment[]) {
  // Only an absolute path: a name or a relative one would run whatever the
  // current directory or the search path holds under it.
  if (program[0] != '/') return PinentryResult::SystemError(ENOENT);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return PinentryResult::SystemError(errno);
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs = AboveStandard(pair[1]);
  if (!theirs) return PinentryResult::SystemError(errno);
  // The child's report of a failed exec; closed by a successful one.
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return PinentryResult::SystemError(errno);
  UniqueFd error_read(error_pipe[0]);
  UniqueFd error_write = AboveStandard(error_pipe[1]);
  if (!error_write) return PinentryResult::SystemError(errno);

  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  const int bound = DescriptorBound();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return PinentryResult::SystemError(errno);
  if (pid == 0) {
    RunChild(path.c_str(), argv, environment, parent, theirs.get(), error_write.get(), bound);
  }
  // Until it is reaped, its pid is ours and names no other process: the
  // pidfd taken now holds it from then on. The program sets SIGCHLD to its
  // default at start, so the kernel does not reap it behind our back.
  pid_ = pid;
  // Without one (a kernel before 5.3, valgrind), the pid alone, which is
  // ours until we reap it.
  pidfd_.reset(OpenPidfd(pid));
  error_write.reset();
  theirs.reset();
  int error = 0;
  ssize_t n;
  while ((n = read(error_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    // It never ran: reaped at once.
    Reap();
    return PinentryResult::SystemError(n == sizeof error && error != 0 ? error : EIO);
  }
  connection_.reset(ours.release());
  return PinentryResult::Done();
}

void PinentryProcess::Signal(int signal) {
  if (pidfd_) {
    SignalPidfd(pidfd_.get(), signal);
  } else if (pid_ >= 0) {
    kill(pid_, signal);
  }
}

void PinentryProcess::Terminate() {
  connection_.reset();
  Signal(SIGTERM);
  CloseAndReap(kEndGrace);
}

void PinentryProcess::CloseAndReap(std::chrono::milliseconds grace) {
  connection_.reset();
  if (pid_ < 0) return;
  const bool ended = pidfd_ ? EndsWithin(pidfd_.get(), grace) : ReapedWithin(pid_, grace);
  if (ended && !pidfd_) {
    pid_ = -1;
    return;
  }
  if (!ended) Signal(SIGKILL);
  Reap();
}

void PinentryProcess::Reap() {
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pidfd_.reset();
  pid_ = -1;
}

}  // namespace ardo

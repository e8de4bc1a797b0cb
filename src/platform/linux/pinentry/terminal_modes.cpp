#include "platform/linux/pinentry/terminal_modes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/base/descriptors.h"
#include "platform/linux/base/termination.h"

namespace ardo {
namespace {

// How long the guard waits for the pinentry to end once this process has
// died: the kernel has sent it SIGTERM by then.
constexpr int kPinentryEndMs = 5000;

// tcsetattr with SIGTTOU blocked: the shell may have taken the terminal back
// already, and the kernel then lets a background process group set the modes
// only while that signal is blocked or ignored.
void SetModes(int fd, const termios& modes) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  tcsetattr(fd, TCSANOW, &modes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void IgnoreSignal(int) {}

// Returns once this process's group is the foreground of `tty`, its
// controlling terminal, or the program was asked to end; stopped meanwhile.
// There is no job control to wait for where the caller ignores or blocks
// SIGTTOU, where `tty` is not the controlling terminal, or in an orphaned
// group (tcdrain fails with EIO there, and nothing would continue it).
void AwaitForeground(int tty) {
  struct sigaction previous = {};
  sigset_t blocked;
  if (sigaction(SIGTTOU, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN ||
      pthread_sigmask(SIG_SETMASK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTOU)) {
    return;
  }
  struct sigaction caught = {};
  caught.sa_handler = IgnoreSignal;
  sigemptyset(&caught.sa_mask);
  while (!TerminationWatch::Requested()) {
    const pid_t foreground = tcgetpgrp(tty);
    if (foreground < 0 || foreground == getpgrp()) return;
    // tcdrain changes nothing, but from the background the kernel sends
    // SIGTTOU to the whole group instead, as it does for a change of modes.
    // Caught here without SA_RESTART, the call fails with EINTR rather than
    // being restarted, so that a request to end that continues the job is
    // seen; then this process stops too, unless one came meanwhile.
    sigaction(SIGTTOU, &caught, nullptr);
    const int drained = tcdrain(tty);
    const int error = errno;
    sigaction(SIGTTOU, &previous, nullptr);
    if (drained == 0 || error != EINTR || TerminationWatch::Requested()) return;
    raise(SIGTTOU);
  }
}

// The memory of the program's argument strings, which /proc/PID/cmdline
// shows: from /proc/self/stat (arg_start and arg_end, its 48th and 49th
// fields), checked against where argv[0] is. Empty where it cannot be read.
struct ArgumentArea {
  char* start = nullptr;
  size_t size = 0;
};

ArgumentArea FindArgumentArea() {
  const UniqueFd stat(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t n = stat ? read(stat.get(), text, sizeof text - 1) : -1;
  if (n <= 0) return {};
  text[n] = '\0';
  // The name (field 2) may hold anything up to its last ')'; field 3 follows.
  const char* at = strrchr(text, ')');
  uint64_t start = 0, end = 0;
  for (int field = 2; at != nullptr && field < 49; ++field) {
    at = strchr(at + 1, ' ');
    if (at != nullptr && field == 47) start = strtoull(at + 1, nullptr, 10);
    if (at != nullptr && field == 48) end = strtoull(at + 1, nullptr, 10);
  }
  if (start == 0 || end <= start || start != reinterpret_cast<uintptr_t>(program_invocation_name)) {
    return {};
  }
  return {program_invocation_name, static_cast<size_t>(end - start)};
}

// Gives the guard its own name: its comm, and over its copy of the
// program's argument strings, its command line.
void NameGuard(const ArgumentArea& arguments) {
  (void)prctl(PR_SET_NAME, kGuardName);
  if (arguments.size == 0) return;
  memset(arguments.start, 0, arguments.size);
  memcpy(arguments.start, kGuardName, std::min(sizeof kGuardName, arguments.size) - 1);
}

// The guard, between fork and _exit: async-signal-safe calls only. It waits
// until this process is done: a byte, and it has nothing to do; the end of
// the pipe, and this process died at the dialog. Then it waits for the
// pinentry to end, and puts `before` back where GuardRestores says so.
[[noreturn]] void RunGuard(int tty, const termios& before, int done, int pinentry, int bound,
                           const ArgumentArea& arguments) {
  NameGuard(arguments);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ctrl-C and the like reach the whole foreground process group; the guard
  // must outlive the program they end. It ends by itself in any case.
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaction(signal, &ignore, nullptr);
  }
  // Nothing of the program's: its standard output may be a parent's pipe
  // that must see its end, and its connection to the pinentry must close.
  int keep[] = {tty, done, pinentry};
  CloseDescriptorsExcept(keep, bound);
  char byte = 0;
  ssize_t n;
  while ((n = read(done, &byte, 1)) < 0 && errno == EINTR) {
  }
  termios dialog;
  if (n != 0 || tcgetattr(tty, &dialog) != 0) _exit(0);
  pollfd gone = {pinentry, POLLIN, 0};
  int ready;
  while ((ready = poll(&gone, 1, kPinentryEndMs)) < 0 && errno == EINTR) {
  }
  termios now;
  if (ready == 1 && tcgetattr(tty, &now) == 0 && GuardRestores(before, dialog, now)) {
    tcsetattr(tty, TCSANOW, &before);  // SIGTTOU is ignored
  }
  _exit(0);
}

}  // namespace

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool GuardRestores(const termios& before, const termios& dialog, const termios& now) {
  return SameModes(now, dialog) && !SameModes(now, before);
}

void SavedTerminalModes::Save(const std::string& terminal, bool on_terminal) {
  if (terminal.empty()) return;
  fd_.reset(open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd_ && on_terminal) AwaitForeground(fd_.get());
  saved_ = fd_ && tcgetattr(fd_.get(), &modes_) == 0;
}

void SavedTerminalModes::StartGuardProcess(int pinentry) {
  if (!saved_ || guard_ >= 0 || pinentry < 0) return;
  // A socket pair, so that the byte can go with MSG_NOSIGNAL: telling a
  // guard that is gone already fails quietly, whatever the process does
  // with SIGPIPE.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  UniqueFd done_read(pair[0]);
  UniqueFd done_write(pair[1]);
  const int bound = DescriptorBound();
  const ArgumentArea arguments = FindArgumentArea();
  const pid_t guard = fork();
  if (guard < 0) return;
  if (guard == 0) RunGuard(fd_.get(), modes_, done_read.get(), pinentry, bound, arguments);
  guard_ = guard;
  guard_socket_ = std::move(done_write);
}

void SavedTerminalModes::Restore() {
  termios now{};
  if (saved_ && !(tcgetattr(fd_.get(), &now) == 0 && SameModes(now, modes_)))
    SetModes(fd_.get(), modes_);
  if (guard_ < 0) return;
  const char byte = 1;
  (void)!send(guard_socket_.get(), &byte, 1, MSG_NOSIGNAL);
  guard_socket_.reset();
  while (waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {
  }
  guard_ = -1;
}

}  // namespace ardo

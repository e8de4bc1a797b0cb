#include "platform/linux/pinentry/terminal_modes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/base/descriptors.h"

namespace ardo {
namespace {

// How long the guard waits for the pinentry to end once this process has
// died: the kernel has sent it SIGTERM by then.
constexpr int kPinentryEndMs = 5000;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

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

// The guard, between fork and _exit: async-signal-safe calls only. It waits
// until this process is done: a byte, and it has nothing to do; the end of
// the pipe, and this process died at the dialog. Then it waits for the
// pinentry to end, and puts `before` back, but only where the modes are
// still those of the dialog: a pinentry that restored them itself, or a
// shell that has set its own since, is left alone.
[[noreturn]] void RunGuard(int tty, const termios& before, int done, int pinentry, int bound) {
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
  if (ready == 1 && tcgetattr(tty, &now) == 0 && SameModes(now, dialog) &&
      !SameModes(now, before)) {
    tcsetattr(tty, TCSANOW, &before);  // SIGTTOU is ignored
  }
  _exit(0);
}

}  // namespace

void SavedTerminalModes::Save(const std::string& terminal) {
  if (terminal.empty()) return;
  fd_.reset(open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  saved_ = fd_ && tcgetattr(fd_.get(), &modes_) == 0;
}

void SavedTerminalModes::StartGuardProcess(pid_t pinentry) {
  if (!saved_ || guard_ >= 0) return;
  // Readable once the pinentry has ended, whoever reaps it. Without it
  // (a kernel before 5.3) there is no guard.
  const UniqueFd pinentry_gone(static_cast<int>(syscall(SYS_pidfd_open, pinentry, 0)));
  if (!pinentry_gone) return;
  // A socket pair, so that the byte can go with MSG_NOSIGNAL: telling a
  // guard that is gone already fails quietly, whatever the process does
  // with SIGPIPE.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  UniqueFd done_read(pair[0]);
  UniqueFd done_write(pair[1]);
  const int bound = DescriptorBound();
  const pid_t guard = fork();
  if (guard < 0) return;
  if (guard == 0) RunGuard(fd_.get(), modes_, done_read.get(), pinentry_gone.get(), bound);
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

#include "platform/linux/pinentry/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ardo {
namespace {

volatile sig_atomic_t g_requested = 0;
// The pipe's write end, for the handler; -1 while no watch is alive.
volatile sig_atomic_t g_write_fd = -1;

// Only async-signal-safe calls: a flag and a byte.
void OnTermination(int) {
  const int saved = errno;
  g_requested = 1;
  const int fd = g_write_fd;
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe is readable already
  }
  errno = saved;
}

// The read end in *read_fd, the write end in g_write_fd.
bool OpenPipe(int* read_fd) {
  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  *read_fd = pipe_fds[0];
  g_requested = 0;
  g_write_fd = pipe_fds[1];
  return true;
}

}  // namespace

TerminationWatch::TerminationWatch() {
  if (!OpenPipe(&read_fd_)) return;
  for (size_t i = 0; i < 3; ++i) {
    struct sigaction current = {};
    // A signal that our caller has us ignore stays ignored.
    if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
  }
}

TerminationWatch::~TerminationWatch() {
  for (size_t i = 0; i < 3; ++i) {
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  if (read_fd_ < 0) return;
  const int write_fd = g_write_fd;
  g_write_fd = -1;
  close(write_fd);
  close(read_fd_);
}

bool TerminationWatch::Requested() { return g_requested != 0; }

}  // namespace ardo

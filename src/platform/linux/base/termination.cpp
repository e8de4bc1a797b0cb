#include "platform/linux/base/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ardo {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The signal that came first, 0 for none.
volatile sig_atomic_t g_requested = 0;
// The pipe's write end, for the handler; -1 while no watch is alive.
volatile sig_atomic_t g_write_fd = -1;
int g_read_fd = -1;
bool g_answered = false;
int g_depth = 0;
struct sigaction g_previous[kSignalCount] = {};
bool g_installed[kSignalCount] = {};

// Only async-signal-safe calls: a flag and a byte. The three signals are
// blocked while it runs, so the first one stays the one recorded.
void OnTermination(int signal) {
  const int saved = errno;
  if (g_requested == 0) g_requested = signal;
  const int fd = g_write_fd;
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe is readable already
  }
  errno = saved;
}

void Install() {
  int pipe_fds[2] = {-1, -1};
  g_requested = 0;
  g_answered = false;
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_read_fd = pipe_fds[0];
  g_write_fd = pipe_fds[1];
  struct sigaction action = {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current = {};
    // A signal that our caller has us ignore stays ignored (SIGHUP under
    // nohup): it asks nothing.
    if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    g_installed[i] = sigaction(kSignals[i], &action, &g_previous[i]) == 0;
  }
}

void Uninstall() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  if (g_read_fd >= 0) {
    const int write_fd = g_write_fd;
    g_write_fd = -1;
    close(write_fd);
    close(g_read_fd);
    g_read_fd = -1;
  }
  // The ending that was asked for, now with its previous handling: for a
  // signal that was not ignored, that is the end of the program.
  if (g_requested != 0 && !g_answered) raise(g_requested);
}

}  // namespace

TerminationWatch::TerminationWatch() {
  if (g_depth++ == 0) Install();
}

TerminationWatch::~TerminationWatch() {
  if (--g_depth == 0) Uninstall();
}

int TerminationWatch::fd() { return g_read_fd; }

bool TerminationWatch::Requested() { return g_requested != 0; }

bool TerminationWatch::Answer() {
  if (g_requested == 0) return false;
  g_answered = true;
  return true;
}

}  // namespace ardo

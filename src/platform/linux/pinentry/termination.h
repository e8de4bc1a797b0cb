// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) while a
// dialog is up: caught, so that the dialog is ended with the program and the
// run ends as a cancelled dialog does, instead of leaving the pinentry behind.
#pragma once

#include <signal.h>

namespace ardo {

// While one is alive, each of the three signals that was not ignored when it
// started only marks that the program was asked to end: its handler writes a
// byte to a pipe whose read end `fd()` a poll can wait on. The previous
// handling of each signal comes back when it goes. One at a time per process.
class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // Readable once one of the signals came; -1 where no pipe could be made
  // (the signals then keep their previous handling).
  int fd() const { return read_fd_; }
  // Whether one of the signals came.
  static bool Requested();

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  int read_fd_ = -1;
  struct sigaction previous_[3] = {};
  bool installed_[3] = {};
};

}  // namespace ardo

// The modes of the terminal that a dialog draws on, given back whatever ends
// the dialog: a pinentry ended by a signal does not always restore them
// itself (pinentry-tty has no handler for SIGTERM, nor for SIGINT once it
// has no time limit, and leaves echo off).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "platform/linux/base/unique_fd.h"

namespace ardo {

// Saved before the pinentry starts, put back once it has gone. Should this
// process be killed first (SIGKILL), a small process forked from it, the
// guard, puts them back once the pinentry has gone too.
class SavedTerminalModes {
 public:
  SavedTerminalModes() = default;
  SavedTerminalModes(const SavedTerminalModes&) = delete;
  SavedTerminalModes& operator=(const SavedTerminalModes&) = delete;
  ~SavedTerminalModes() { Restore(); }

  // Saves the modes of `terminal` (a path; nothing for an empty one).
  void Save(const std::string& terminal);
  // Forks the guard process for the running pinentry `pinentry`.
  void StartGuardProcess(pid_t pinentry);
  // Puts the saved modes back where they changed, also from a background
  // process group, then lets the guard go.
  void Restore();

 private:
  UniqueFd fd_;
  termios modes_{};
  bool saved_ = false;
  // Our end of the guard's socket pair: a byte says that this process gave
  // the modes back itself; the end of the connection without one, that it
  // died.
  UniqueFd guard_socket_;
  pid_t guard_ = -1;
};

}  // namespace ardo

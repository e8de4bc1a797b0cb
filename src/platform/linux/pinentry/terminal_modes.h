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

// The guard's name (its comm, and its command line where the program's
// argument strings can be found), so that what looks for the program by its
// name or command line (pkill, pkill -f) does not find the guard, which must
// outlive the program.
constexpr char kGuardName[] = "ardo-tty-guard";

// Whether two sets of modes are the same, every field the terminal keeps.
[[nodiscard]] bool SameModes(const termios& a, const termios& b);

// The guard's decision once the program died at the dialog and the pinentry
// has gone: put `before` back only where the modes `now` are still those of
// the dialog (`dialog`, read when the program died). A pinentry that
// restored them itself, or a shell that has set its own since, is left
// alone.
[[nodiscard]] bool GuardRestores(const termios& before, const termios& dialog, const termios& now);

// Saved before the pinentry starts, put back once it has gone. Should this
// process be killed first (SIGKILL), a small process forked from it, the
// guard, puts them back once the pinentry has gone too.
class SavedTerminalModes {
 public:
  SavedTerminalModes() = default;
  SavedTerminalModes(const SavedTerminalModes&) = delete;
  SavedTerminalModes& operator=(const SavedTerminalModes&) = delete;
  ~SavedTerminalModes() { Restore(); }

  // Saves the modes of `terminal` (a path; nothing for an empty one). For a
  // dialog on the terminal (`on_terminal`), first waits while this process
  // is a background job of it, stopped as job control stops a background
  // job that sets its terminal's modes: the pinentry starts with SIGTTOU
  // ignored, so it could set them from the background, and a shell that
  // brought the job forward then (bash's fg) would take the dialog's modes,
  // echo off, for its own and put them back once the job ended.
  void Save(const std::string& terminal, bool on_terminal);
  // Forks the guard process for the running pinentry, held by `pinentry`
  // (its pidfd, readable once it has ended): the guard has a copy.
  void StartGuardProcess(int pinentry);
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

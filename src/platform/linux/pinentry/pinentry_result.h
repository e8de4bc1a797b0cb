// How an exchange with a pinentry ended, in the transport's own words. The
// transport knows no statuses: the conversations say what each ending means
// for a key (conversation/pinentry_status.h).
#pragma once

namespace ardo {

enum class PinentryEnding {
  kDone,         // answered as asked
  kNotReady,     // asked before the session started, or to start while dialogs are barred
  kSystemError,  // a system call failed, or the program could not be run: `error` is errno
  kNotStarted,   // the program ended before its greeting: it could not show a dialog
  kHungUp,       // it ended, or closed the connection, before it answered
  kNotAssuan,    // it answered something that is not Assuan
  kOutOfTime,    // it did not answer in time, or gave up waiting for the user
  kInterrupted,  // this program was asked to end (SIGTERM, SIGINT, SIGHUP)
  kDeclined,     // the user cancelled or said no
  kRefused,      // it refused a command or could not ask (ERR)
};

struct PinentryResult {
  PinentryEnding ending = PinentryEnding::kDone;
  int error = 0;  // errno, for kSystemError

  bool done() const { return ending == PinentryEnding::kDone; }
  static PinentryResult Done() { return {}; }
  static PinentryResult Ended(PinentryEnding ending) { return {ending, 0}; }
  static PinentryResult SystemError(int error) { return {PinentryEnding::kSystemError, error}; }
};

}  // namespace ardo

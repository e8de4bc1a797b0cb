// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) while it
// uses a key: caught, so that a dialog is ended with the program, a TPM
// conversation is cut, and the run ends as a cancelled dialog does, instead
// of leaving the pinentry behind or going on to print a signature.
#pragma once

namespace ardo {

// While one is alive, each of the three signals that was not ignored when
// the watching started only marks that the program was asked to end: its
// handler writes a byte to a pipe whose read end fd() a poll can wait on.
// Watches nest: the outermost one installs the handlers and the pipe, and
// when it goes the previous handling of each signal comes back. A request
// that nobody answered (Answer) is then raised again, so that the program
// still ends as it was asked to, whatever moment the signal came at.
class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // Readable once one of the signals came; -1 while no watch is alive, or
  // where no pipe could be made (the signals then keep their previous
  // handling). It stays open as long as the outermost watch.
  static int fd();
  // Whether one of the signals came.
  static bool Requested();
  // The same, for a caller that then ends the run with a status saying so
  // (the cancelled one): the signal is not raised again.
  static bool Answer();
};

}  // namespace ardo

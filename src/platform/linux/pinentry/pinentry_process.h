// Starting the dialog program and making sure it never outlives us.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "platform/linux/base/unique_fd.h"
#include "platform/linux/pinentry/pinentry_result.h"

namespace ardo {

// A running pinentry and our end of its connection: one socket of a pair,
// which is both its standard input and its standard output, so that one
// descriptor is polled for either direction and its end shows as a hang-up.
// Closing the connection tells it to quit; one that does not quit is killed.
// Either way it is reaped. It is held by a pidfd from the moment it starts,
// so that no signal or wait can reach another process that took its pid. Should this process die
// first, even by SIGKILL, the kernel sends the pinentry SIGTERM: no dialog outlives the program.
class PinentryProcess {
 public:
  PinentryProcess() = default;
  PinentryProcess(const PinentryProcess&) = delete;
  PinentryProcess& operator=(const PinentryProcess&) = delete;
  ~PinentryProcess() { CloseAndReap(kExitGrace); }

  // Starts `program` (an absolute path, run directly) in `environment` with
  // the connection as its standard input and output, its standard error on
  // /dev/null and SIGTTOU ignored. A relative path is refused as a missing
  // program would be (ENOENT).
  [[nodiscard]] PinentryResult Start(const char* program, char* const environment[]);

  int connection() const { return connection_.get(); }
  // Its pidfd until it is reaped, else -1 (also where the kernel has
  // none): readable once it has ended.
  int pidfd() const { return pidfd_.get(); }

  // Ends it now, when the program is asked to end: SIGTERM, then SIGKILL
  // after a short wait.
  void Terminate();

 private:
  // How long a pinentry may take to quit once its connection is closed, or
  // once it was told to end.
  static constexpr std::chrono::milliseconds kExitGrace{2000};
  static constexpr std::chrono::milliseconds kEndGrace{1000};

  // Closes the connection, waits up to `grace` for it to quit, kills it if
  // it has not, and reaps it.
  void CloseAndReap(std::chrono::milliseconds grace);
  void Signal(int signal);
  void Reap();

  UniqueFd connection_;
  UniqueFd pidfd_;
  pid_t pid_ = -1;
};

}  // namespace ardo

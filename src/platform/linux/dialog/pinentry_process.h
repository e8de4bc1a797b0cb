// Starting the dialog program and making sure it never outlives us.
#pragma once

#include <sys/types.h>

#include "platform/cng.h"
#include "platform/linux/common/unique_fd.h"

namespace ardo {

// A running pinentry and our end of its connection (a socket pair, so that a
// write to a pinentry that died fails with EPIPE instead of raising SIGPIPE).
// Closing the connection tells it to quit; one that does not quit is killed.
// Either way it is reaped.
class PinentryProcess {
 public:
  PinentryProcess() = default;
  PinentryProcess(const PinentryProcess&) = delete;
  PinentryProcess& operator=(const PinentryProcess&) = delete;
  ~PinentryProcess() { Stop(); }

  // Starts `program` (a path, run directly) with the connection as its
  // standard input and output, and its standard error on /dev/null.
  [[nodiscard]] SECURITY_STATUS Start(const char* program);

  int connection() const { return connection_.get(); }

 private:
  void Stop();

  UniqueFd connection_;
  pid_t pid_ = -1;
};

}  // namespace ardo

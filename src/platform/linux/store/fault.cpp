// Built only with ARDO_FAULT_INJECTION; see fault.h.
#include "platform/linux/store/fault.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/common/unique_fd.h"

namespace ardo {
namespace {

struct Plan {
  unsigned long at = 0;  // 0: never
  int error = 0;
  bool kill = false;
  bool shorten = false;
  const char* log = nullptr;
};

Plan ReadPlan() {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                 {"EROFS", EROFS}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR}};
  Plan plan;
  plan.log = getenv("ARDO_KEYCHAIN_FAULT_LOG");
  const char* setting = getenv("ARDO_KEYCHAIN_FAULT");
  if (setting == nullptr || *setting == 0) return plan;
  char* action = nullptr;
  plan.at = strtoul(setting, &action, 10);
  bool known = *action == ':';
  if (known) {
    ++action;
    plan.kill = strcmp(action, "kill") == 0;
    plan.shorten = strcmp(action, "short") == 0;
    for (const auto& error : kErrors) {
      if (strcmp(action, error.name) == 0) plan.error = error.value;
    }
    known = plan.kill || plan.shorten || plan.error != 0;
  }
  // A test that asks for a fault this seam cannot make must not pass quietly.
  if (!known || plan.at == 0) {
    fprintf(stderr, "ARDO_KEYCHAIN_FAULT: cannot read \"%s\"\n", setting);
    abort();
  }
  return plan;
}

void Log(const char* path, const char* call) {
  const UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string line = std::string(call) + "\n";
  if (write(fd.get(), line.data(), line.size()) < 0) {
    // Nothing to do: the log is for the test's eyes only.
  }
}

}  // namespace

Fault FaultAt(const char* call) {
  static const Plan plan = ReadPlan();
  static unsigned long count = 0;
  ++count;
  if (plan.log != nullptr) Log(plan.log, call);
  if (count != plan.at) return Fault::kNone;
  if (plan.kill) raise(SIGKILL);
  if (plan.shorten) return Fault::kShort;
  errno = plan.error;
  return Fault::kFail;
}

}  // namespace ardo

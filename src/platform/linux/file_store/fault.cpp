// Built only with ARDO_FAULT_INJECTION; see fault.h.
#include "platform/linux/file_store/fault.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/base/settings.h"
#include "platform/linux/base/unique_fd.h"

namespace ardo {
namespace {

// One planned fault: what happens at the at-th call.
struct Step {
  unsigned long at = 0;
  int error = 0;
  bool kill = false;
  bool shorten = false;
};

struct Plan {
  std::vector<Step> steps;
  const char* log = nullptr;
};

// One "<n>:<action>" of the setting, up to its end or the next comma.
bool ReadStep(const char* text, const char** end, Step* step) {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS},
                 {"EDQUOT", EDQUOT}, {"EINTR", EINTR},   {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}};
  char* action = nullptr;
  step->at = strtoul(text, &action, 10);
  if (action == text || *action != ':' || step->at == 0) return false;
  ++action;
  const size_t size = strcspn(action, ",");
  *end = action + size;
  const std::string name(action, size);
  step->kill = name == "kill";
  step->shorten = name == "short";
  for (const auto& error : kErrors) {
    if (name == error.name) step->error = error.value;
  }
  return step->kill || step->shorten || step->error != 0;
}

Plan ReadPlan() {
  Plan plan;
  plan.log = ReadSetting(Setting::kFaultLog);
  const char* setting = ReadSetting(Setting::kFault);
  if (setting == nullptr || *setting == 0) return plan;
  const char* at = setting;
  for (;;) {
    Step step;
    const char* end = nullptr;
    // A test that asks for a fault this seam cannot make must not pass
    // quietly.
    if (!ReadStep(at, &end, &step)) {
      fprintf(stderr, "ARDO_KEYCHAIN_FAULT: cannot read \"%s\"\n", setting);
      abort();
    }
    plan.steps.push_back(step);
    if (*end == 0) break;
    at = end + 1;
  }
  return plan;
}

void Log(const char* path, const char* call, int open_flags) {
  static const struct {
    int flag;
    const char* name;
  } kOpenFlags[] = {{O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"}, {O_NOFOLLOW, "O_NOFOLLOW"}};
  const UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  std::string line = call;
  for (const auto& flag : kOpenFlags) {
    if ((open_flags & flag.flag) != 0) line.append(" ").append(flag.name);
  }
  line += "\n";
  if (write(fd.get(), line.data(), line.size()) < 0) {
    // Nothing to do: the log is for the test's eyes only.
  }
}

}  // namespace

Fault FaultAt(const char* call, int open_flags) {
  static const Plan plan = ReadPlan();
  static unsigned long count = 0;
  ++count;
  if (plan.log != nullptr) Log(plan.log, call, open_flags);
  for (const Step& step : plan.steps) {
    if (count != step.at) continue;
    if (step.kill) raise(SIGKILL);
    if (step.shorten) return Fault::kShort;
    errno = step.error;
    return Fault::kFail;
  }
  return Fault::kNone;
}

}  // namespace ardo

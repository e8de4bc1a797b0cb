#include "platform/linux/pinentry/terminal_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/base/settings.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/pinentry/assuan.h"

namespace ardo {
namespace {

constexpr char kSessionBus[] = "DBUS_SESSION_BUS_ADDRESS=";

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string TerminalName() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO}) {
    if (isatty(fd)) {
      const char* name = ttyname(fd);
      if (name != nullptr) return name;
    }
  }
  const UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return {};
  return "/dev/tty";
}

bool HasDisplay() {
  return SettingIsSet(Setting::kDisplay) || SettingIsSet(Setting::kWaylandDisplay);
}

std::vector<std::string> TerminalOptions(const std::string& terminal) {
  const std::pair<const char*, const char*> settings[] = {
      {"ttyname", terminal.c_str()},
      {"ttytype", ReadSetting(Setting::kTerm)},
      {"display", ReadSetting(Setting::kDisplay)},
  };
  std::vector<std::string> options;
  for (const auto& [name, value] : settings) {
    if (value == nullptr || *value == '\0') continue;
    std::string option = std::string("OPTION ") + name + "=" + value;
    if (!HasControlCharacter(value) && option.size() <= kAssuanMaxLine)
      options.push_back(std::move(option));
  }
  return options;
}

std::vector<char*> PinentryEnvironment(char* const* environment, bool has_display) {
  std::vector<char*> kept;
  for (char* const* entry = environment; *entry != nullptr; ++entry) {
    if (has_display || strncmp(*entry, kSessionBus, sizeof kSessionBus - 1) != 0)
      kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace ardo

#include "platform/linux/base/settings.h"

#include <cstdlib>

namespace ardo {

const char* ReadSetting(Setting setting) {
  return getenv(kServiceSettings[static_cast<size_t>(setting)].variable);
}

bool SettingIsSet(Setting setting) {
  const char* value = ReadSetting(setting);
  return value != nullptr && *value != '\0';
}

}  // namespace ardo

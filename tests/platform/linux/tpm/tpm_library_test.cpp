#include "platform/linux/tpm/tpm_library.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace ardo {
namespace {

// tpm2-tss's levels, in its order.
enum Level { kNone, kUnused, kError, kWarning, kInfo, kDebug, kTrace, kUndefined };

// The level that tpm2-tss's logger (src/util/log.c) gives `module` under
// TSS2_LOG=`setting`: at every '+', if the text just before it ends in "all"
// or in the module's name, a level name that the text just after it begins
// with (case aside) replaces the level so far.
Level EffectiveLevel(const std::string& setting, const std::string& module) {
  static const char* const kNames[] = {"none", "(unused)", "error", "warning",
                                       "info", "debug",    "trace"};
  Level level = kWarning;  // tpm2-tss's default
  for (size_t plus = setting.find('+'); plus != std::string::npos;
       plus = setting.find('+', plus + 1)) {
    const std::string before = setting.substr(0, plus);
    auto ends_with = [&](const std::string& name) {
      return before.size() >= name.size() &&
             strcasecmp(before.substr(before.size() - name.size()).c_str(), name.c_str()) == 0;
    };
    if (!ends_with("all") && !ends_with(module)) continue;
    for (int i = kNone; i <= kTrace; ++i) {
      if (strncasecmp(setting.c_str() + plus + 1, kNames[i], strlen(kNames[i])) == 0) {
        level = static_cast<Level>(i);
        break;
      }
    }
  }
  return level;
}

TEST(CappedLogSettingTest, NoModuleLogsAboveWarningAndQuietChoicesStay) {
  const struct {
    const char* trace;
    const char* setting;
    const char* capped;
  } cases[] = {
      {"empty", "", "all+NONE"},
      {"all at trace", "all+trace", "all+WARNING"},
      {"all at debug, upper case", "ALL+DEBUG", "ALL+WARNING"},
      {"all at info", "all+info", "all+WARNING"},
      {"modules", "esys+trace,tcti+debug,sys+info", "esys+WARNING,tcti+WARNING,sys+WARNING"},
      {"quiet levels stay", "all+error,esys+none,tcti+Warning", "all+error,esys+none,tcti+Warning"},
      {"quiet then loud", "all+none,esys+trace", "all+none,esys+WARNING"},
      {"loud then quiet", "esys+trace,all+error", "esys+WARNING,all+error"},
      // A second '+' in one entry: tpm2-tss reads every '+' on its own.
      {"two levels in one entry", "all+none+all+trace", "all+WARNING"},
      {"a level that only begins quietly", "all+errortrace", "all+WARNING"},
      {"no level", "all+", "all+WARNING"},
      {"no module", "+trace", "+WARNING"},
      {"no '+' anywhere", "trace", "all+NONE"},
      {"only commas", ",,,", "all+NONE"},
      {"garbage between", "esys+debug,garbage,,all+error", "esys+WARNING,all+error"},
  };
  const char* const modules[] = {"all",  "esys",    "esys_crypto", "sys",
                                 "tcti", "tctildr", "marshal",     "log"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const std::string capped = CappedLogSetting(c.setting);
    EXPECT_EQ(capped, c.capped);
    for (const char* module : modules) {
      SCOPED_TRACE(module);
      EXPECT_LE(EffectiveLevel(capped, module), kWarning);
    }
  }
}

}  // namespace
}  // namespace ardo

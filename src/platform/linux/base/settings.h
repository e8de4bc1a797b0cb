// Every environment variable that the service reads, read here and nowhere
// else: what it is for and who reads it. The man page's ENVIRONMENT section
// documents each, but the fault seam's, which only tests set (the service's
// tests hold one against the other).
//
// ARDO_SERVICE_SETTINGS(X) calls X(name, variable, purpose, reader,
// test_only) once a variable.
#pragma once

#include <cstddef>

// clang-format off
#define ARDO_SERVICE_SETTINGS(X)                                                                 \
  X(kTcti, "ARDO_KEYCHAIN_TCTI", "the TPM for the TPM provider (a TCTI configuration, or none)", \
    "tpm/tpm_config.cpp", false)                                                                 \
  X(kPinentry, "ARDO_KEYCHAIN_PINENTRY", "the pinentry program, by its absolute path",          \
    "conversation/key_dialog.cpp", false)                                                              \
  X(kDataHome, "XDG_DATA_HOME", "where the key store lives", "file_store/store_dir.cpp", false)       \
  X(kHome, "HOME", "the home directory, for the store's default place", "file_store/store_dir.cpp",  \
    false)                                                                                       \
  X(kTerm, "TERM", "the terminal type, passed on to pinentry", "pinentry/terminal_options.cpp",    \
    false)                                                                                       \
  X(kDisplay, "DISPLAY", "the X display, passed on to pinentry; whether a dialog can be shown",  \
    "pinentry/terminal_options.cpp", false)                                                        \
  X(kWaylandDisplay, "WAYLAND_DISPLAY", "whether a graphical dialog can be shown",              \
    "pinentry/terminal_options.cpp", false)                                                        \
  X(kTssLog, "TSS2_LOG", "tpm2-tss's logging, capped below DEBUG", "tpm/tpm_library.cpp", false)  \
  X(kFault, "ARDO_KEYCHAIN_FAULT", "the fault seam's plan of failing system calls",              \
    "file_store/fault.cpp", true)                                                                     \
  X(kFaultLog, "ARDO_KEYCHAIN_FAULT_LOG", "where the fault seam logs the calls it sees",         \
    "file_store/fault.cpp", true)
// clang-format on

namespace ardo {

#define ARDO_SETTING_NAME(name, variable, purpose, reader, test_only) name,
enum class Setting : size_t { ARDO_SERVICE_SETTINGS(ARDO_SETTING_NAME) };
#undef ARDO_SETTING_NAME

struct SettingInfo {
  const char* variable;
  const char* purpose;
  const char* reader;  // the file under src/platform/linux that reads it
  bool test_only;      // set only by tests: not in the man page
};

#define ARDO_SETTING_ROW(name, variable, purpose, reader, test_only) \
  {variable, purpose, reader, test_only},
constexpr SettingInfo kServiceSettings[] = {ARDO_SERVICE_SETTINGS(ARDO_SETTING_ROW)};
#undef ARDO_SETTING_ROW

// The variable's value as the environment holds it now; null when unset.
const char* ReadSetting(Setting setting);

// Whether the variable is set to something other than the empty string.
bool SettingIsSet(Setting setting);

}  // namespace ardo

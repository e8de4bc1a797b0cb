// A key's PIN, asked through pinentry: chosen when the key is made, given
// whenever it signs, and kept in wiped memory. Whoever takes the PIN checks
// it (the TPM, or the seal of a software key); here it is only asked for and
// checked for form.
#pragma once

#include <functional>
#include <string>

#include "platform/cng.h"
#include "platform/linux/backend.h"
#include "platform/linux/pin_rule.h"
#include "platform/linux/pinentry.h"
#include "platform/linux/secret.h"
#include "platform/linux/status.h"

namespace ardo {

// No entry had a PIN's form (ERROR_INVALID_PASSWORD).
constexpr SECURITY_STATUS kNoValidPin = StatusFromWin32(86);

// Has the user choose a PIN for a new key, entered twice, asked again until
// it has a PIN's form under `rule`; `lead(name)` says what the PIN is for.
// 0 with the PIN; NTE_USER_CANCELLED when the user cancelled;
// NTE_SILENT_CONTEXT when the caller forbids asking; another status when the
// user could not be asked.
[[nodiscard]] SECURITY_STATUS ChooseNewPin(
    const UserPrompt& prompt, const PinRule& rule,
    const std::function<std::string(const std::string&)>& lead, SecretBytes* pin);

// Asks for a key's PIN before it signs, as often as the caller wants to ask
// again, in one dialog.
class PinRequest {
 public:
  explicit PinRequest(const UserPrompt& prompt) : prompt_(prompt) {}

  // GETPIN, with `error` (when not empty) shown above the entry. 0 with the
  // bytes entered, NTE_USER_CANCELLED, or why the user could not be asked.
  [[nodiscard]] SECURITY_STATUS Ask(const std::string& error, SecretBytes* pin);

 private:
  const UserPrompt& prompt_;
  PinentryDialog dialog_;
  bool started_ = false;
};

}  // namespace ardo

// The PIN of a TPM key, asked through pinentry: chosen when the key is made,
// given whenever it signs. The TPM checks it; here it is only asked for,
// checked for form, and kept in wiped memory.
#pragma once

#include <string>

#include "platform/cng.h"
#include "platform/linux/backend.h"
#include "platform/linux/pinentry.h"
#include "platform/linux/secret.h"
#include "platform/linux/status.h"

namespace ardo {

// No entry had a PIN's form (ERROR_INVALID_PASSWORD).
constexpr SECURITY_STATUS kNoValidPin = StatusFromWin32(86);

// At least this many characters; at most as many bytes of UTF-8 as the
// key's name algorithm (SHA-256) allows in an authorization value.
constexpr size_t kMinPinCharacters = 4;
constexpr size_t kMaxPinBytes = 32;

// Why `pin` cannot be a PIN, as the dialog says it; null when it can be one.
// A PIN is UTF-8 text without control characters: the same bytes whichever
// pinentry or terminal takes it, and never cut short by a TPM that ignores
// trailing zero bytes.
const char* PinProblem(const SecretBytes& pin);

// Has the user choose a PIN for a new key, entered twice, asked again until
// it has a PIN's form. 0 with the PIN; NTE_USER_CANCELLED when the user
// cancelled; NTE_SILENT_CONTEXT when the caller forbids asking; another
// status when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, SecretBytes* pin);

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

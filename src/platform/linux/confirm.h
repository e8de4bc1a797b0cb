// Asking the user before a key that carries a protecting UI policy is used.
#pragma once

#include <string>

#include "platform/cng.h"
#include "platform/linux/backend.h"
#include "platform/linux/ui_policy.h"

namespace ardo {

// Whether the policy has the user asked before the key is used.
bool IsProtected(const UiPolicy* policy);

// The yes/no dialog before a protected key signs. Returns 0 at once for a key
// without the protect flag, and when the user confirmed; NTE_USER_CANCELLED
// when the user declined; NTE_SILENT_CONTEXT when the caller forbids asking;
// any other status when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ConfirmKeyUse(const UserPrompt& prompt);

// The texts of a dialog about a key, in UTF-8: the policy's creation title,
// the name shown for the key (its friendly name, else its name) and the
// policy's description; empty where the key has no policy. False for text
// that is not valid UTF-16.
[[nodiscard]] bool DialogTexts(const UserPrompt& prompt, std::string* title, std::string* name,
                               std::string* description);

// The pinentry program to run (ARDO_KEYCHAIN_PINENTRY, else the default).
const char* PinentryProgram();

}  // namespace ardo

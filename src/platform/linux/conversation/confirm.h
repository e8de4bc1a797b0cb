// Asking the user before a key that carries a protecting UI policy is used.
#pragma once

#include "platform/cng.h"
#include "platform/linux/base/ui_policy.h"
#include "platform/linux/provider/user_prompt.h"

namespace ardo {

// Whether the policy has the user asked before the key is used.
bool IsProtected(const UiPolicy* policy);

// The yes/no dialog before a protected key signs. Returns 0 at once for a key
// without the protect flag, and when the user confirmed; NTE_USER_CANCELLED
// when the user declined; NTE_SILENT_CONTEXT when the caller forbids asking;
// any other status when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ConfirmKeyUse(const UserPrompt& prompt);

}  // namespace ardo

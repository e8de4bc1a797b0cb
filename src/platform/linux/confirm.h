// Asking the user before a key that carries a protecting UI policy is used.
#pragma once

#include "platform/cng.h"
#include "platform/linux/ui_policy.h"

namespace ardo {

// Returns 0 when the key may be used now, NTE_USER_CANCELLED when the user
// declined, any other status when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ConfirmKeyUse(const UiPolicy& policy, const std::u16string& key_name);

}  // namespace ardo

// A new key's PIN, chosen by the user through pinentry when the key is made,
// and kept in wiped memory.
#pragma once

#include <functional>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/dialog/pin_text.h"
#include "platform/linux/dialog/prompt.h"

namespace ardo {

// Has the user choose a PIN for a new key, entered twice, asked again until
// it has a PIN's form under `rule`; `lead(name)` says what the PIN is for.
// A new key's PIN has PinForm::kOpaqueString, which its key records.
// 0 with the PIN, as PreparePin writes it; NTE_USER_CANCELLED when the user cancelled;
// NTE_SILENT_CONTEXT when the caller forbids asking; kNoValidPin when no
// entry had a PIN's form; another status when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ChooseNewPin(
    const UserPrompt& prompt, const PinRule& rule,
    const std::function<std::string(const std::string&)>& lead, SecretBytes* pin);

}  // namespace ardo

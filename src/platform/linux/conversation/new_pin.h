// A new key's PIN, chosen by the user through pinentry when the key is made,
// and kept in wiped memory.
#pragma once

#include <functional>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/pin_rules/pin_text.h"
#include "platform/linux/provider/user_prompt.h"

namespace ardo {

// Has the user choose a PIN for a new key, entered twice, asked again until
// it has a new PIN's form under `rule` (PrepareNewPin) and is estimated to
// cost more than rule.min_guess_bits of guesses (pin_strength.h), each
// refusal with its reason; `lead(name)` says what the PIN is for. The
// dialog's quality bar shows the estimate as the PIN is typed. A new key's
// PIN has PinForm::kOpaqueString, which its key records.
// 0 with the PIN, as PrepareNewPin writes it; NTE_USER_CANCELLED when the
// user cancelled; NTE_SILENT_CONTEXT when the caller forbids asking;
// kNoValidPin when no entry was accepted; NTE_PROV_DLL_NOT_FOUND, before
// anyone is asked, when utf8proc or zxcvbn is not installed; another status
// when the user could not be asked.
[[nodiscard]] SECURITY_STATUS ChooseNewPin(
    const UserPrompt& prompt, const PinRule& rule,
    const std::function<std::string(const std::string&)>& lead, SecretBytes* pin);

}  // namespace ardo

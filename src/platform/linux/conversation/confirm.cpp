#include "platform/linux/conversation/confirm.h"

#include <string>

#include "platform/linux/conversation/key_dialog.h"

namespace ardo {

bool IsProtected(const UiPolicy* policy) {
  return policy != nullptr && (policy->flags & NCRYPT_UI_PROTECT_KEY_FLAG) != 0;
}

// The Linux counterpart of the platform's own prompt: pinentry, as GnuPG
// users know it, with the policy's texts.
SECURITY_STATUS ConfirmKeyUse(const UserPrompt& prompt) {
  if (!IsProtected(prompt.policy)) return ERROR_SUCCESS;
  KeyDialog dialog;
  const SECURITY_STATUS status = StartKeyDialog(
      prompt, DialogAsks::kConfirmation,
      [](const std::string& name) { return "Allow signing with the key \"" + name + "\"?"; },
      &dialog);
  return status == ERROR_SUCCESS ? dialog.Confirm() : status;
}

}  // namespace ardo

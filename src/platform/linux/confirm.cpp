#include "platform/linux/confirm.h"

#include <cstdlib>
#include <string>

#include "platform/linux/pinentry.h"
#include "platform/linux/text.h"

namespace ardo {
namespace {

constexpr char kDefaultPinentry[] = "/usr/bin/pinentry";

}  // namespace

bool IsProtected(const UiPolicy* policy) {
  return policy != nullptr && (policy->flags & NCRYPT_UI_PROTECT_KEY_FLAG) != 0;
}

bool DialogTexts(const UserPrompt& prompt, std::string* title, std::string* name,
                 std::string* description) {
  const UiPolicy* policy = prompt.policy;
  const std::u16string& shown_name =
      policy != nullptr && policy->friendly_name && !policy->friendly_name->empty()
          ? *policy->friendly_name
          : *prompt.name;
  title->clear();
  description->clear();
  return Utf16ToUtf8(shown_name, name) &&
         (policy == nullptr || (Utf16ToUtf8(policy->creation_title, title) &&
                                Utf16ToUtf8(policy->description, description)));
}

const char* PinentryProgram() {
  const char* program = getenv("ARDO_KEYCHAIN_PINENTRY");
  return program == nullptr || *program == '\0' ? kDefaultPinentry : program;
}

// The Linux counterpart of the platform's own prompt: pinentry, as GnuPG
// users know it, with the policy's texts.
SECURITY_STATUS ConfirmKeyUse(const UserPrompt& prompt) {
  if (!IsProtected(prompt.policy)) return ERROR_SUCCESS;
  // The user has to be asked, and a silent caller forbids that.
  if (prompt.silent) return NTE_SILENT_CONTEXT;
  std::string title, name, description;
  if (!DialogTexts(prompt, &title, &name, &description)) return NTE_INVALID_PARAMETER;
  // What is about to happen first, as gpg-agent's prompts do; the policy's
  // description of the key below it.
  std::string text = "Allow signing with the key \"" + name + "\"?";
  if (!description.empty()) text += "\n\n" + description;
  return PinentryConfirm(PinentryProgram(), title, text);
}

}  // namespace ardo

#include "platform/linux/confirm.h"

#include <cstdlib>
#include <string>

#include "platform/linux/pinentry.h"
#include "platform/linux/text.h"

namespace ardo {
namespace {

constexpr char kDefaultPinentry[] = "/usr/bin/pinentry";

}  // namespace

// The Linux counterpart of the platform's own prompt: pinentry, as GnuPG
// users know it, with the policy's texts.
SECURITY_STATUS ConfirmKeyUse(const UiPolicy& policy, const std::u16string& key_name) {
  const std::u16string& shown_name =
      policy.friendly_name && !policy.friendly_name->empty() ? *policy.friendly_name : key_name;
  std::string title, description, name;
  if (!Utf16ToUtf8(policy.creation_title, &title) ||
      !Utf16ToUtf8(policy.description, &description) || !Utf16ToUtf8(shown_name, &name)) {
    return NTE_INVALID_PARAMETER;
  }
  // What is about to happen first, as gpg-agent's prompts do; the policy's
  // description of the key below it.
  std::string text = "Allow signing with the key \"" + name + "\"?";
  if (!description.empty()) text += "\n\n" + description;

  const char* program = getenv("ARDO_KEYCHAIN_PINENTRY");
  if (program == nullptr || *program == '\0') program = kDefaultPinentry;
  return PinentryConfirm(program, title, text);
}

}  // namespace ardo

// The PIN before a key signs: the one conversation that every key with a PIN
// has with its user, whichever provider holds the key. It asks, checks the
// entry's form against the key kind's rule, has the key try it, says "Wrong
// PIN." (with what the key adds, such as the tries a TPM has left) and asks
// again, up to one limit of entries per signature.
#pragma once

#include <functional>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/pin_rules/pin_text.h"
#include "platform/linux/provider/user_prompt.h"

namespace ardo {

// What the conversation needs from a key.
struct PinCheck {
  // The form a PIN of this kind of key has: what has another never reaches
  // the key.
  const PinRule& rule;
  // The status with which the key refuses a wrong PIN (`try_pin`), and the
  // conversation's when the last entry was one.
  SECURITY_STATUS wrong_pin;
  // Tries an entry of the rule's form: 0 when it was the PIN and the key has
  // done its work with it, `wrong_pin` for a wrong one, or another status
  // that ends the conversation.
  std::function<SECURITY_STATUS(const SecretBytes& pin)> try_pin;
  // Optional, before each entry: 0 to ask, or a status that ends the
  // conversation instead (a TPM in lockout); *note: what the key has to say
  // above the entry, or nothing. `after_wrong_pin`: the last entry was wrong.
  std::function<SECURITY_STATUS(bool after_wrong_pin, std::string* note)> before_entry;
  // How the key's PIN was written when it was chosen: each entry is written
  // the same way (PreparePin) before `try_pin` sees it.
  PinForm form = PinForm::kRawBytes;
};

// Asks for the key's PIN in one dialog until `check` accepts one, at most
// three times. 0 once the key accepted a PIN; NTE_SILENT_CONTEXT when the
// caller forbids asking; NTE_USER_CANCELLED when the user cancelled;
// `check.wrong_pin` or kNoValidPin when the last entry was wrong or had no
// PIN's form; any other status from the dialog or the key as it came.
[[nodiscard]] SECURITY_STATUS AskForPin(const UserPrompt& prompt, const PinCheck& check);

}  // namespace ardo

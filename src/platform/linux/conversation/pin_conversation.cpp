#include "platform/linux/conversation/pin_conversation.h"

#include <utility>

#include "platform/linux/conversation/key_dialog.h"

namespace ardo {
namespace {

// PIN entries in one signature, however many more the key would take.
constexpr int kMaxPinAttempts = 3;

constexpr char kWrongPin[] = "Wrong PIN.";

std::string SignLead(const std::string& name) {
  return "Enter the PIN of the key \"" + name + "\" to sign with it.";
}

// What the dialog says above an entry: why the last one failed, then what
// the key adds; empty for neither.
std::string EntryError(const char* reason, const std::string& note) {
  std::string text = reason != nullptr ? reason : "";
  if (!text.empty() && !note.empty()) text += ' ';
  return text + note;
}

}  // namespace

SECURITY_STATUS AskForPin(const UserPrompt& prompt, const PinCheck& check) {
  if (prompt.silent) return NTE_SILENT_CONTEXT;
  // No entry could reach the key: fail before anyone types one.
  if (check.form == PinForm::kOpaqueString && !CanPreparePins()) return NTE_PROV_DLL_NOT_FOUND;
  KeyDialog dialog;
  bool started = false;
  SECURITY_STATUS status = check.wrong_pin;
  const char* reason = nullptr;  // why the last entry failed: its form, or a wrong PIN
  for (int attempt = 0; attempt < kMaxPinAttempts; ++attempt) {
    std::string note;
    if (check.before_entry) {
      status = check.before_entry(reason == kWrongPin, &note);
      if (status != ERROR_SUCCESS) return status;
    }
    // The dialog starts with the first entry: the key may have refused
    // before anyone was asked.
    if (!started) {
      status = StartKeyDialog(prompt, DialogAsks::kPin, SignLead, &dialog);
      if (status != ERROR_SUCCESS) return status;
      started = true;
    }
    const std::string error = EntryError(reason, note);
    if (!error.empty()) {
      status = dialog.Set("SETERROR", error);
      if (status != ERROR_SUCCESS) return status;
    }
    SecretBytes entry;
    bool repeated = false;
    status = dialog.GetPin(&entry, &repeated);
    if (status != ERROR_SUCCESS) return status;
    // What cannot be a PIN never reaches the key: it costs none of a TPM's
    // tries, nor a seal's derivation.
    SecretBytes pin;
    reason = PreparePin(entry, check.rule, check.form, &pin);
    if (reason != nullptr) {
      status = kNoValidPin;
      continue;
    }
    status = check.try_pin(pin);
    if (status != check.wrong_pin) return status;
    reason = kWrongPin;
  }
  return status;
}

}  // namespace ardo

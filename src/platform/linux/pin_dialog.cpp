#include "platform/linux/pin_dialog.h"

#include <sys/prctl.h>

#include "platform/linux/confirm.h"
#include "platform/linux/status.h"
#include "platform/linux/text.h"

namespace ardo {
namespace {

// After this many entries without a PIN's form, the dialog ends: a pinentry
// that answers by itself would otherwise be asked forever.
constexpr int kMaxChoices = 10;

// Starts a pinentry with the texts shown around the entry.
SECURITY_STATUS StartDialog(PinentryDialog* dialog, const std::string& title,
                            const std::string& description) {
  // A PIN is about to be in this process's memory: no core dump may hold it.
  prctl(PR_SET_DUMPABLE, 0);
  SECURITY_STATUS status = dialog->Start(PinentryProgram());
  if (status == ERROR_SUCCESS && !title.empty()) status = dialog->Set("SETTITLE", title);
  if (status == ERROR_SUCCESS) status = dialog->Set("SETDESC", description);
  if (status == ERROR_SUCCESS) status = dialog->Set("SETPROMPT", "PIN:");
  return status;
}

}  // namespace

const char* PinProblem(const SecretBytes& pin) {
  size_t characters = 0;
  for (size_t at = 0; at < pin.size(); ++characters) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8Sequence(pin.data() + at, pin.size() - at, &code_point);
    if (length == 0) return "The PIN is not valid UTF-8 text.";
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) {
      return "The PIN may not hold control characters.";
    }
    at += length;
  }
  if (pin.size() > kMaxPinBytes) {
    return "The PIN is too long: at most 32 bytes (32 letters or digits, fewer "
           "characters outside ASCII).";
  }
  if (characters < kMinPinCharacters) return "The PIN is too short: at least 4 characters.";
  return nullptr;
}

SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, SecretBytes* pin) {
  if (prompt.silent) return NTE_SILENT_CONTEXT;
  std::string title, name, description;
  if (!DialogTexts(prompt, &title, &name, &description)) return NTE_INVALID_PARAMETER;
  std::string text = "Choose a PIN for the new key \"" + name +
                     "\". The TPM asks for it whenever the key signs: at least 4 characters.";
  if (!description.empty()) text += "\n\n" + description;

  PinentryDialog dialog;
  SECURITY_STATUS status = StartDialog(&dialog, title, text);
  if (status != ERROR_SUCCESS) return status;
  // pinentry's own repeat entry where it has one; else a second GETPIN.
  bool repeat_offered = false;
  status = dialog.Offer("SETREPEAT", "Repeat:", &repeat_offered);
  if (status != ERROR_SUCCESS) return status;
  if (repeat_offered) {
    bool unused = false;
    status = dialog.Offer("SETREPEATERROR", "The PINs do not match.", &unused);
    if (status != ERROR_SUCCESS) return status;
  }

  for (int choice = 0; choice < kMaxChoices; ++choice) {
    SecretBytes entry;
    bool repeated = false;
    status = dialog.GetPin(&entry, &repeated);
    if (status != ERROR_SUCCESS) return status;
    if (const char* problem = PinProblem(entry)) {
      status = dialog.Set("SETERROR", problem);
      if (status != ERROR_SUCCESS) return status;
      continue;
    }
    if (!repeated) {
      SecretBytes again;
      status = dialog.Set("SETPROMPT", "Repeat:");
      if (status == ERROR_SUCCESS) status = dialog.GetPin(&again, &repeated);
      if (status == ERROR_SUCCESS) status = dialog.Set("SETPROMPT", "PIN:");
      if (status != ERROR_SUCCESS) return status;
      if (again != entry) {
        status = dialog.Set("SETERROR", "The PINs do not match.");
        if (status != ERROR_SUCCESS) return status;
        continue;
      }
    }
    *pin = std::move(entry);
    return ERROR_SUCCESS;
  }
  return kNoValidPin;
}

SECURITY_STATUS PinRequest::Ask(const std::string& error, SecretBytes* pin) {
  SECURITY_STATUS status = ERROR_SUCCESS;
  if (!started_) {
    if (prompt_.silent) return NTE_SILENT_CONTEXT;
    std::string title, name, description;
    if (!DialogTexts(prompt_, &title, &name, &description)) return NTE_INVALID_PARAMETER;
    std::string text = "Enter the PIN of the key \"" + name + "\" to sign with it.";
    if (!description.empty()) text += "\n\n" + description;
    status = StartDialog(&dialog_, title, text);
    if (status != ERROR_SUCCESS) return status;
    started_ = true;
  }
  if (!error.empty()) {
    status = dialog_.Set("SETERROR", error);
    if (status != ERROR_SUCCESS) return status;
  }
  bool repeated = false;
  return dialog_.GetPin(pin, &repeated);
}

}  // namespace ardo

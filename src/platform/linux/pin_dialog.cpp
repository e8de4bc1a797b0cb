#include "platform/linux/pin_dialog.h"

#include "platform/linux/key_dialog.h"
#include "platform/linux/status.h"

namespace ardo {
namespace {

// After this many entries without a PIN's form, the dialog ends: a pinentry
// that answers by itself would otherwise be asked forever.
constexpr int kMaxChoices = 10;

}  // namespace

SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, const PinRule& rule,
                             const std::function<std::string(const std::string&)>& lead,
                             SecretBytes* pin) {
  PinentryDialog dialog;
  SECURITY_STATUS status = StartKeyDialog(prompt, DialogAsks::kPin, lead, &dialog);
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
    if (const char* problem = PinProblem(entry, rule)) {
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
    status = StartKeyDialog(
        prompt_, DialogAsks::kPin,
        [](const std::string& name) {
          return "Enter the PIN of the key \"" + name + "\" to sign with it.";
        },
        &dialog_);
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

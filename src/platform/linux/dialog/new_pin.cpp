#include "platform/linux/dialog/new_pin.h"

#include <utility>

#include "platform/linux/dialog/key_dialog.h"
#include "platform/linux/dialog/pinentry.h"

namespace ardo {
namespace {

// After this many entries without a PIN's form, the dialog ends: a pinentry
// that answers by itself would otherwise be asked forever.
constexpr int kMaxChoices = 10;

// pinentry's own repeat entry, where it has one: asked for before every
// entry, since a pinentry shows it only for the GETPIN that follows (one
// that refused it the first time is not asked again). The PIN it returns
// then comes with "repeated".
SECURITY_STATUS OfferRepeat(PinentryDialog& dialog, bool first, bool* offered) {
  if (!first && !*offered) return ERROR_SUCCESS;
  SECURITY_STATUS status = dialog.Offer("SETREPEAT", "Repeat:", offered);
  if (status != ERROR_SUCCESS || !first || !*offered) return status;
  bool unused = false;
  return dialog.Offer("SETREPEATERROR", "The PINs do not match.", &unused);
}

}  // namespace

SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, const PinRule& rule,
                             const std::function<std::string(const std::string&)>& lead,
                             SecretBytes* pin) {
  PinentryDialog dialog;
  SECURITY_STATUS status = StartKeyDialog(prompt, DialogAsks::kNewPin, lead, &dialog);
  if (status != ERROR_SUCCESS) return status;
  bool repeat_offered = false;
  for (int choice = 0; choice < kMaxChoices; ++choice) {
    status = OfferRepeat(dialog, choice == 0, &repeat_offered);
    if (status != ERROR_SUCCESS) return status;
    SecretBytes entry;
    bool repeated = false;
    status = dialog.GetPin(&entry, &repeated);
    if (status != ERROR_SUCCESS) return status;
    SecretBytes prepared;
    if (const char* problem = PreparePin(entry, rule, PinForm::kOpaqueString, &prepared)) {
      status = dialog.Set("SETERROR", problem);
      if (status != ERROR_SUCCESS) return status;
      continue;
    }
    // Without pinentry's repeat entry: a second GETPIN, the same PIN once
    // written in its form.
    if (!repeated) {
      SecretBytes again, again_prepared;
      status = dialog.Set("SETPROMPT", "Repeat:");
      if (status == ERROR_SUCCESS) status = dialog.GetPin(&again, &repeated);
      if (status == ERROR_SUCCESS) status = dialog.Set("SETPROMPT", kNewPinPrompt);
      if (status != ERROR_SUCCESS) return status;
      if (PreparePin(again, rule, PinForm::kOpaqueString, &again_prepared) != nullptr ||
          again_prepared != prepared) {
        status = dialog.Set("SETERROR", "The PINs do not match.");
        if (status != ERROR_SUCCESS) return status;
        continue;
      }
    }
    *pin = std::move(prepared);
    return ERROR_SUCCESS;
  }
  return kNoValidPin;
}

}  // namespace ardo

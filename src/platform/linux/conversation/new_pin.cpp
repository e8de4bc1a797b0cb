#include "platform/linux/conversation/new_pin.h"

#include <utility>
#include <vector>

#include "platform/linux/base/text.h"
#include "platform/linux/conversation/key_dialog.h"
#include "platform/linux/pin_rules/pin_strength.h"

namespace ardo {
namespace {

// After this many entries without a PIN's form, the dialog ends: a pinentry
// that answers by itself would otherwise be asked forever.
constexpr int kMaxChoices = 10;

// pinentry's own repeat entry, where it has one: asked for before every
// entry, since a pinentry shows it only for the GETPIN that follows (one
// that refused it the first time is not asked again). The PIN it returns
// then comes with "repeated".
SECURITY_STATUS OfferRepeat(KeyDialog& dialog, bool first, bool* offered) {
  if (!first && !*offered) return ERROR_SUCCESS;
  SECURITY_STATUS status = dialog.Offer("SETREPEAT", "Repeat:", offered);
  if (status != ERROR_SUCCESS || !first || !*offered) return status;
  bool unused = false;
  return dialog.Offer("SETREPEATERROR", "The PINs do not match.", &unused);
}

// pinentry's quality bar (pinentry-qt and -gtk2 show one; the others take
// the command and show nothing), offered like the repeat entry before every
// entry: pinentry forgets it after each GETPIN.
SECURITY_STATUS OfferQualityBar(KeyDialog& dialog, bool first, bool* offered) {
  if (!first && !*offered) return ERROR_SUCCESS;
  SECURITY_STATUS status = dialog.Offer("SETQUALITYBAR", "Strength:", offered);
  if (status != ERROR_SUCCESS || !*offered) return status;
  bool unused = false;
  return dialog.Offer("SETQUALITYBAR_TT",
                      "How hard the PIN is to guess. While the bar is red, the PIN is too easy "
                      "and will be refused.",
                      &unused);
}

// The names a guesser knows the key by: its name, and the one it is shown with.
std::vector<std::string> KeyNames(const UserPrompt& prompt) {
  std::vector<std::string> names(1);
  if (!Utf16ToUtf8(*prompt.name, &names[0])) names[0].clear();
  std::string title, shown, description;
  if (DialogTexts(prompt, &title, &shown, &description)) names.push_back(shown);
  return names;
}

}  // namespace

SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, const PinRule& rule,
                             const std::function<std::string(const std::string&)>& lead,
                             SecretBytes* pin) {
  // A new PIN that cannot be checked is not taken: this fails before anyone
  // types one. The package depends on both libraries.
  const bool estimated = rule.min_guess_bits > 0;
  // zxcvbn is needed no longer than the dialog, whatever ends it.
  struct CloseEstimatorAfter {
    ~CloseEstimatorAfter() { CloseEstimator(); }
  } close_estimator;
  if (!CanPreparePins() || (estimated && !CanEstimatePins())) return NTE_PROV_DLL_NOT_FOUND;
  KeyDialog dialog;
  SECURITY_STATUS status = StartKeyDialog(prompt, DialogAsks::kNewPin, lead, &dialog);
  if (status != ERROR_SUCCESS) return status;
  const std::vector<std::string> words = PinUserWords(KeyNames(prompt));
  const PinQualityEstimate quality = [&rule, &words](const SecretBytes& typed) {
    return NewPinQuality(typed, rule, words);
  };
  bool repeat_offered = false;
  bool bar_offered = false;
  for (int choice = 0; choice < kMaxChoices; ++choice) {
    status = OfferRepeat(dialog, choice == 0, &repeat_offered);
    if (status == ERROR_SUCCESS && estimated) {
      status = OfferQualityBar(dialog, choice == 0, &bar_offered);
    }
    if (status != ERROR_SUCCESS) return status;
    SecretBytes entry;
    bool repeated = false;
    status = dialog.GetPin(&entry, &repeated, bar_offered ? &quality : nullptr);
    if (status != ERROR_SUCCESS) return status;
    SecretBytes prepared;
    if (const char* problem = NewPinProblem(entry, rule, words, &prepared)) {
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
      if (PrepareNewPin(again, rule, &again_prepared) != nullptr || again_prepared != prepared) {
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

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

// A pinentry without a repeat entry: a second GETPIN, the same PIN once
// written in its form. *matched says whether it was.
SECURITY_STATUS RepeatWithoutRepeatEntry(KeyDialog& dialog, const PinRule& rule,
                                         const SecretBytes& prepared, bool* matched) {
  SecretBytes again, again_prepared;
  bool unused = false;
  SECURITY_STATUS status = dialog.Set("SETPROMPT", "Repeat:");
  if (status == ERROR_SUCCESS) status = dialog.GetPin(&again, &unused);
  if (status == ERROR_SUCCESS) status = dialog.Set("SETPROMPT", kNewPinPrompt);
  if (status != ERROR_SUCCESS) return status;
  *matched = PrepareNewPin(again, rule, &again_prepared) == nullptr && again_prepared == prepared;
  return ERROR_SUCCESS;
}

// One choice in a started dialog: the features offered, an entry, its
// checks, and the reason shown where it is refused.
class NewPinChoice {
 public:
  NewPinChoice(KeyDialog& dialog, const PinRule& rule, std::vector<std::string> words)
      : dialog_(dialog), rule_(rule), words_(std::move(words)) {}
  NewPinChoice(const NewPinChoice&) = delete;
  NewPinChoice& operator=(const NewPinChoice&) = delete;

  // 0 with *taken and *pin set once a PIN is taken, or with *taken false
  // where the entry was refused (and the dialog says why); another status
  // ends the dialog.
  SECURITY_STATUS Choose(bool first, SecretBytes* pin, bool* taken) {
    *taken = false;
    SECURITY_STATUS status = Offer(first);
    if (status != ERROR_SUCCESS) return status;
    SecretBytes entry;
    bool repeated = false;
    status = dialog_.GetPin(&entry, &repeated, bar_offered_ ? &quality_ : nullptr);
    if (status != ERROR_SUCCESS) return status;
    SecretBytes prepared;
    if (const char* problem = NewPinProblem(entry, rule_, words_, &prepared)) {
      return dialog_.Set("SETERROR", problem);
    }
    if (!repeated) {
      bool matched = false;
      status = RepeatWithoutRepeatEntry(dialog_, rule_, prepared, &matched);
      if (status != ERROR_SUCCESS) return status;
      if (!matched) return dialog_.Set("SETERROR", "The PINs do not match.");
    }
    *pin = std::move(prepared);
    *taken = true;
    return ERROR_SUCCESS;
  }

 private:
  SECURITY_STATUS Offer(bool first) {
    SECURITY_STATUS status = OfferRepeat(dialog_, first, &repeat_offered_);
    if (status == ERROR_SUCCESS && rule_.min_guess_bits > 0) {
      status = OfferQualityBar(dialog_, first, &bar_offered_);
    }
    return status;
  }

  KeyDialog& dialog_;
  const PinRule& rule_;
  const std::vector<std::string> words_;
  const PinQualityEstimate quality_ = [this](const SecretBytes& typed) {
    return NewPinQuality(typed, rule_, words_);
  };
  bool repeat_offered_ = false;
  bool bar_offered_ = false;
};

}  // namespace

SECURITY_STATUS ChooseNewPin(const UserPrompt& prompt, const PinRule& rule,
                             const std::function<std::string(const std::string&)>& lead,
                             SecretBytes* pin) {
  // zxcvbn is needed no longer than the dialog, whatever ends it.
  struct CloseEstimatorAfter {
    ~CloseEstimatorAfter() { CloseEstimator(); }
  } close_estimator;
  // A new PIN that cannot be checked is not taken: this fails before anyone
  // types one. The package depends on both libraries.
  if (!CanPreparePins() || (rule.min_guess_bits > 0 && !CanEstimatePins())) {
    return NTE_PROV_DLL_NOT_FOUND;
  }
  KeyDialog dialog;
  const SECURITY_STATUS status = StartKeyDialog(prompt, DialogAsks::kNewPin, lead, &dialog);
  if (status != ERROR_SUCCESS) return status;
  NewPinChoice choice(dialog, rule, PinUserWords(KeyNames(prompt)));
  for (int round = 0; round < kMaxChoices; ++round) {
    bool taken = false;
    const SECURITY_STATUS chose = choice.Choose(round == 0, pin, &taken);
    if (chose != ERROR_SUCCESS || taken) return chose;
  }
  return kNoValidPin;
}

}  // namespace ardo

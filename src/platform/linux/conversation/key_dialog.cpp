#include "platform/linux/conversation/key_dialog.h"

#include <sys/prctl.h>

#include <cstdlib>

#include "platform/linux/base/settings.h"
#include "platform/linux/base/text.h"
#include "platform/linux/conversation/line_breaks.h"
#include "platform/linux/conversation/pinentry_status.h"

namespace ardo {
namespace {

constexpr char kDefaultPinentry[] = "/usr/bin/pinentry";

}  // namespace

SECURITY_STATUS KeyDialog::Start(const char* program) {
  return StatusOfPinentry(session_.Start(program));
}

SECURITY_STATUS KeyDialog::Offer(const char* verb, const std::string& text, bool* accepted) {
  // The texts shown as paragraphs carry their own line breaks, so that
  // every flavour's window fits the screen.
  const std::string verb_name = verb;
  const bool paragraph = verb_name == "SETDESC" || verb_name == "SETERROR";
  return StatusOfPinentry(session_.Offer(verb, paragraph ? BreakLines(text) : text, accepted));
}

SECURITY_STATUS KeyDialog::Set(const char* verb, const std::string& text) {
  // The user must see what is being asked, or not be asked at all.
  bool accepted = false;
  const SECURITY_STATUS status = Offer(verb, text, &accepted);
  if (status != ERROR_SUCCESS) return status;
  return accepted ? ERROR_SUCCESS : NTE_FAIL;
}

SECURITY_STATUS KeyDialog::Confirm() { return StatusOfPinentry(session_.Confirm()); }

SECURITY_STATUS KeyDialog::GetPin(SecretBytes* pin, bool* repeated,
                                  const PinQualityEstimate* quality) {
  return StatusOfPinentry(session_.GetPin(pin, repeated, quality));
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
  const char* program = ReadSetting(Setting::kPinentry);
  return program == nullptr || *program == '\0' ? kDefaultPinentry : program;
}

SECURITY_STATUS StartKeyDialog(const UserPrompt& prompt, DialogAsks asks,
                               const std::function<std::string(const std::string&)>& lead,
                               KeyDialog* dialog) {
  if (prompt.silent) return NTE_SILENT_CONTEXT;
  std::string title, name, description;
  if (!DialogTexts(prompt, &title, &name, &description)) return NTE_INVALID_PARAMETER;
  std::string text = lead(name);
  if (!description.empty()) text += "\n\n" + description;
  // A PIN is about to be in this process's memory: no core dump may hold it,
  // and no debugger of the same user may read it.
  if (asks != DialogAsks::kConfirmation) prctl(PR_SET_DUMPABLE, 0);
  SECURITY_STATUS status = dialog->Start(PinentryProgram());
  if (status == ERROR_SUCCESS && !title.empty()) status = dialog->Set("SETTITLE", title);
  if (status == ERROR_SUCCESS) status = dialog->Set("SETDESC", text);
  if (status == ERROR_SUCCESS && asks != DialogAsks::kConfirmation)
    status = dialog->Set("SETPROMPT", asks == DialogAsks::kNewPin ? kNewPinPrompt : kPinPrompt);
  return status;
}

}  // namespace ardo

// Every dialog about a key starts here: the yes/no question before a plain
// key signs, a new key's PIN, and the PIN before a key signs.
#pragma once

#include <functional>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/pinentry/pinentry.h"
#include "platform/linux/provider/user_prompt.h"

namespace ardo {

// A pinentry session as a dialog about a key: each exchange ends with a
// status (StatusOfPinentry), and the texts shown as paragraphs get their
// line breaks. Every status other than 0 and NTE_USER_CANCELLED means that
// no answer could be had: the program missing or not starting, dying,
// answering something that is not Assuan, failing to show the dialog, or
// not answering in time before the dialog is up. Asked to end while it is
// up, the dialog reads as cancelled (NTE_USER_CANCELLED).
class KeyDialog {
 public:
  [[nodiscard]] SECURITY_STATUS Start(const char* program);
  // A text the user must see (SETTITLE, SETDESC, SETPROMPT, SETERROR ...):
  // a pinentry that refuses it fails closed (NTE_FAIL).
  [[nodiscard]] SECURITY_STATUS Set(const char* verb, const std::string& text);
  // A feature the pinentry may lack (SETREPEAT ...): *accepted says whether
  // it took the command.
  [[nodiscard]] SECURITY_STATUS Offer(const char* verb, const std::string& text, bool* accepted);
  // 0 when the user confirmed, NTE_USER_CANCELLED when declined.
  [[nodiscard]] SECURITY_STATUS Confirm();
  // See PinentrySession::GetPin.
  [[nodiscard]] SECURITY_STATUS GetPin(SecretBytes* pin, bool* repeated,
                                       const PinQualityEstimate* quality = nullptr);

 private:
  PinentrySession session_;
};

// The texts of a dialog about a key, in UTF-8: the policy's creation title,
// the name shown for the key (its friendly name, else its name) and the
// policy's description; empty where the key has no policy. False for text
// that is not valid UTF-16.
[[nodiscard]] bool DialogTexts(const UserPrompt& prompt, std::string* title, std::string* name,
                               std::string* description);

// The pinentry program to run (ARDO_KEYCHAIN_PINENTRY, else the default).
const char* PinentryProgram();

// What a dialog asks for: a PIN puts a secret in this process's memory.
enum class DialogAsks { kConfirmation, kPin, kNewPin };

// The labels of the PIN entry. pinentry-gnome3 shows its label as the
// dialog's bold heading (its own field label, "Password:", cannot be
// changed), the others as the entry's label (pinentry-tty adds a colon):
// words that read as either.
constexpr char kPinPrompt[] = "Enter PIN";
constexpr char kNewPinPrompt[] = "New PIN";

// Starts a pinentry about the key: refuses a silent caller
// (NTE_SILENT_CONTEXT), turns core dumps off before a PIN can be entered,
// and sets the title, the description (`lead(name)`, what is about to
// happen, as gpg-agent's prompts say it first, then the policy's
// description of the key) and for a PIN the entry's label. 0, or why the
// user cannot be asked.
[[nodiscard]] SECURITY_STATUS StartKeyDialog(
    const UserPrompt& prompt, DialogAsks asks,
    const std::function<std::string(const std::string&)>& lead, KeyDialog* dialog);

}  // namespace ardo

// Asking the user through pinentry, the dialog program that GnuPG uses
// (pinentry-curses, pinentry-gnome3, ...), over its Assuan protocol: a
// yes-or-no question, or a PIN.
#pragma once

#include <memory>
#include <string>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/dialog/assuan_client.h"

namespace ardo {

// One running pinentry, asked one or more questions; it quits when this goes.
// Every status other than 0 and NTE_USER_CANCELLED means that no answer could
// be had: the program missing or not starting, dying, answering something
// that is not Assuan, failing to show the dialog, or not answering in time
// before the dialog is up. Asked to end (SIGTERM, SIGINT, SIGHUP) while it
// is up, the program ends the pinentry and the dialog reads as cancelled
// (NTE_USER_CANCELLED).
class PinentryDialog {
 public:
  PinentryDialog();
  ~PinentryDialog();
  PinentryDialog(PinentryDialog&&) noexcept;
  PinentryDialog& operator=(PinentryDialog&&) noexcept;

  // Starts `program` (a path, run directly), reads its greeting and tells it
  // the terminal or display to ask on, and that the dialog has no time
  // limit. A pinentry that ends before its greeting gives
  // kDialogNotStarted. The modes of the terminal are put back when this
  // goes, once the pinentry has been reaped.
  [[nodiscard]] SECURITY_STATUS Start(const char* program);
  // A text the user must see (SETTITLE, SETDESC, SETPROMPT, SETERROR ...):
  // a pinentry that refuses it fails closed. `text` is UTF-8; a description
  // or an error is broken into lines (BreakLines).
  [[nodiscard]] SECURITY_STATUS Set(const char* verb, const std::string& text);
  // A feature the pinentry may lack (SETREPEAT ...): *accepted says whether it
  // took the command.
  [[nodiscard]] SECURITY_STATUS Offer(const char* verb, const std::string& text, bool* accepted);
  // CONFIRM: 0 when the user confirmed, NTE_USER_CANCELLED when declined.
  [[nodiscard]] SECURITY_STATUS Confirm();
  // GETPIN: the bytes the user entered, unescaped, in wiped memory; an empty
  // entry gives an empty `pin`. *repeated: pinentry itself had the entry
  // typed twice and found both the same (after SETREPEAT). `quality`, if
  // not null, answers the quality bar's inquiries (after SETQUALITYBAR).
  [[nodiscard]] SECURITY_STATUS GetPin(SecretBytes* pin, bool* repeated,
                                       const PinQualityEstimate* quality = nullptr);

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace ardo

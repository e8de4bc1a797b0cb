// A session with pinentry, the dialog program that GnuPG uses
// (pinentry-curses, pinentry-gnome3, ...), over its Assuan protocol: one
// program started, told where to ask, and asked one or more questions.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/base/secret.h"
#include "platform/linux/pinentry/assuan_client.h"
#include "platform/linux/pinentry/pinentry_result.h"

namespace ardo {

// One running pinentry; it quits when this goes. It keeps a termination
// watch (base/termination.h) for its whole life: asked to end while it is
// up, the program ends the pinentry and every exchange from then on ends
// with kInterrupted, which answers the request.
class PinentrySession {
 public:
  PinentrySession();
  ~PinentrySession();
  PinentrySession(PinentrySession&&) noexcept;
  PinentrySession& operator=(PinentrySession&&) noexcept;

  // Starts `program` (a path, run directly), reads its greeting and tells it
  // the terminal or display to ask on, and that the dialog has no time
  // limit. A pinentry that ends before its greeting gives kNotStarted; one
  // that greets with ERR, kRefused; none starts while a DialogBar is up
  // (kNotReady). The modes of the terminal are put back
  // when this goes, once the pinentry has been reaped.
  [[nodiscard]] PinentryResult Start(const char* program);
  // A command that sets a text or a feature (SETDESC, SETREPEAT ...), sent
  // as it is: *accepted says whether the pinentry took it.
  [[nodiscard]] PinentryResult Offer(const char* verb, const std::string& text, bool* accepted);
  // CONFIRM: kDone when the user confirmed, kDeclined when they said no.
  [[nodiscard]] PinentryResult Confirm();
  // GETPIN: the bytes the user entered, unescaped, in wiped memory; an empty
  // entry gives an empty `pin`. *repeated: pinentry itself had the entry
  // typed twice and found both the same (after SETREPEAT). `quality`, if
  // not null, answers the quality bar's inquiries (after SETQUALITYBAR).
  [[nodiscard]] PinentryResult GetPin(SecretBytes* pin, bool* repeated,
                                      const PinQualityEstimate* quality = nullptr);

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace ardo

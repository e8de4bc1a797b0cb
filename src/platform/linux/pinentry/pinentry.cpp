// The session itself: a pinentry started, told where to ask, and asked; its
// ERR answers read as the endings the user chose or the program met.
#include "platform/linux/pinentry/pinentry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/base/dialog_bar.h"
#include "platform/linux/base/termination.h"
#include "platform/linux/pinentry/assuan.h"
#include "platform/linux/pinentry/assuan_client.h"
#include "platform/linux/pinentry/pinentry_process.h"
#include "platform/linux/pinentry/terminal_modes.h"
#include "platform/linux/pinentry/terminal_options.h"

extern char** environ;

namespace ardo {
namespace {

// Every exchange that waits for the pinentry rather than the user (the
// greeting, the options, the texts and features): a working pinentry answers
// them at once; one that stays silent there will not show a dialog either.
constexpr std::chrono::seconds kExchangeTimeout{10};

// pinentry's own default is to give up after a minute, whatever the person is
// doing (pinentry-gnome3 closes the prompt while they type). The program has
// no time limit of its own: a parent that wants one ends the program.
constexpr char kNoTimeLimit[] = "SETTIMEOUT 0";

// libgpg-error codes, the low 16 bits of an ERR value (the error source,
// 5 for pinentry, sits in bits 24 to 30 and does not matter here).
constexpr uint32_t kGpgErrCodeMask = 0xFFFF;
constexpr uint32_t kGpgErrTimeout = 62;
constexpr uint32_t kGpgErrCanceled = 99;
constexpr uint32_t kGpgErrNotConfirmed = 114;
constexpr uint32_t kGpgErrFullyCanceled = 198;

// `could_ask`: whether there was a terminal or a display to ask on. Without
// either, pinentry-tty answers "not confirmed" although it asked nobody.
PinentryResult EndingOfError(uint32_t error, bool could_ask) {
  switch (error & kGpgErrCodeMask) {
    case kGpgErrCanceled:
    case kGpgErrNotConfirmed:
    case kGpgErrFullyCanceled:
      return PinentryResult::Ended(could_ask ? PinentryEnding::kDeclined
                                             : PinentryEnding::kRefused);
    case kGpgErrTimeout:
      return PinentryResult::Ended(PinentryEnding::kOutOfTime);
    default:
      return PinentryResult::Ended(PinentryEnding::kRefused);
  }
}

AssuanDeadline ExchangeDeadline() { return AssuanClock::now() + kExchangeTimeout; }

}  // namespace

class PinentrySession::State {
 public:
  // Once the program was asked to end, the pinentry is ended and every
  // exchange ends with kInterrupted, whatever it gave.
  PinentryResult EndIfTerminating(PinentryResult result) {
    if (!TerminationWatch::Answer()) return result;
    process.Terminate();
    return PinentryResult::Ended(PinentryEnding::kInterrupted);
  }

  // Declared first, gone last: the signals are caught until the pinentry
  // has been reaped, and the terminal's modes come back after that.
  TerminationWatch termination;
  SavedTerminalModes terminal_modes;
  PinentryProcess process;
  AssuanConnection assuan{-1};
  // Whether there was a terminal or a display to ask on.
  bool could_ask = false;
  bool started = false;
};

PinentrySession::PinentrySession() : state_(std::make_unique<State>()) {}
PinentrySession::~PinentrySession() = default;
PinentrySession::PinentrySession(PinentrySession&&) noexcept = default;
PinentrySession& PinentrySession::operator=(PinentrySession&&) noexcept = default;

PinentryResult PinentrySession::Start(const char* program) {
  if (state_->started || DialogBar::Up()) return PinentryResult::Ended(PinentryEnding::kNotReady);
  const std::string terminal = TerminalName();
  const bool has_display = HasDisplay();
  state_->could_ask = !terminal.empty() || has_display;
  state_->terminal_modes.Save(terminal, !has_display);
  // Asked to end while it waited for the foreground.
  PinentryResult result = state_->EndIfTerminating(PinentryResult::Done());
  if (!result.done()) return result;
  const std::vector<char*> environment = PinentryEnvironment(environ, has_display);
  result = state_->EndIfTerminating(state_->process.Start(program, environment.data()));
  if (!result.done()) return result;
  state_->terminal_modes.StartGuardProcess(state_->process.pidfd());
  state_->started = true;
  state_->assuan = AssuanConnection(state_->process.connection(), TerminationWatch::fd());
  const AssuanDeadline setup = ExchangeDeadline();

  AssuanAnswer answer;
  result = state_->EndIfTerminating(state_->assuan.Await(setup, &answer));
  // Gone before it could even greet: it could not start its dialog at all
  // (pinentry-qt aborts where its Qt finds no display it can open).
  if (result.ending == PinentryEnding::kHungUp) {
    return PinentryResult::Ended(PinentryEnding::kNotStarted);
  }
  if (!result.done()) return result;
  if (!answer.ok) return PinentryResult::Ended(PinentryEnding::kRefused);
  // Options are hints: a pinentry that does not know one can still ask.
  std::vector<std::string> hints = TerminalOptions(terminal);
  hints.push_back(kNoTimeLimit);
  for (const std::string& hint : hints) {
    result = state_->EndIfTerminating(state_->assuan.Transact(hint, setup, &answer));
    if (!result.done()) return result;
  }
  return PinentryResult::Done();
}

PinentryResult PinentrySession::Offer(const char* verb, const std::string& text, bool* accepted) {
  if (!state_->started) return PinentryResult::Ended(PinentryEnding::kNotReady);
  AssuanAnswer answer;
  const PinentryResult result = state_->EndIfTerminating(
      state_->assuan.Transact(SerializeAssuanCommand(verb, text), ExchangeDeadline(), &answer));
  if (!result.done()) return result;
  *accepted = answer.ok;
  return PinentryResult::Done();
}

PinentryResult PinentrySession::Confirm() {
  if (!state_->started) return PinentryResult::Ended(PinentryEnding::kNotReady);
  // Only this answer is the user's; an ERR before it never counts as a refusal.
  AssuanAnswer answer;
  const PinentryResult result =
      state_->EndIfTerminating(state_->assuan.Transact("CONFIRM", std::nullopt, &answer));
  if (!result.done()) return result;
  if (answer.ok) return PinentryResult::Done();
  return EndingOfError(answer.error, state_->could_ask);
}

PinentryResult PinentrySession::GetPin(SecretBytes* pin, bool* repeated,
                                       const PinQualityEstimate* quality) {
  if (!state_->started) return PinentryResult::Ended(PinentryEnding::kNotReady);
  AssuanAnswer answer;
  const PinentryResult result =
      state_->EndIfTerminating(state_->assuan.Transact("GETPIN", std::nullopt, &answer, quality));
  if (!result.done()) return result;
  if (!answer.ok) return EndingOfError(answer.error, state_->could_ask);
  *pin = std::move(answer.data);
  *repeated = answer.repeated;
  return PinentryResult::Done();
}

}  // namespace ardo

// The dialog itself: a pinentry started, told where to ask, and asked; its
// refusals mapped to the statuses that the Windows service reports.
#include "platform/linux/dialog/pinentry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/dialog/assuan.h"
#include "platform/linux/dialog/assuan_client.h"
#include "platform/linux/dialog/line_breaks.h"
#include "platform/linux/dialog/pinentry_process.h"
#include "platform/linux/dialog/terminal_modes.h"
#include "platform/linux/dialog/terminal_options.h"
#include "platform/linux/dialog/termination.h"

extern char** environ;

namespace ardo {
namespace {

// A working pinentry greets and answers the commands before the dialog at
// once; one that stays silent there will not show a dialog either.
constexpr std::chrono::seconds kSetupTimeout{10};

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
SECURITY_STATUS StatusFromPinentryError(uint32_t error, bool could_ask) {
  switch (error & kGpgErrCodeMask) {
    case kGpgErrCanceled:
    case kGpgErrNotConfirmed:
    case kGpgErrFullyCanceled:
      return could_ask ? NTE_USER_CANCELLED : NTE_FAIL;
    case kGpgErrTimeout:
      return kTimedOut;
    default:
      return NTE_FAIL;
  }
}

}  // namespace

class PinentryDialog::State {
 public:
  // Asked to end while the dialog is up: the pinentry is ended and the
  // dialog reads as cancelled, whatever came before.
  SECURITY_STATUS Checked(SECURITY_STATUS status) {
    if (!TerminationWatch::Requested()) return status;
    process.End();
    return NTE_USER_CANCELLED;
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

PinentryDialog::PinentryDialog() : state_(std::make_unique<State>()) {}
PinentryDialog::~PinentryDialog() = default;
PinentryDialog::PinentryDialog(PinentryDialog&&) noexcept = default;
PinentryDialog& PinentryDialog::operator=(PinentryDialog&&) noexcept = default;

SECURITY_STATUS PinentryDialog::Start(const char* program) {
  if (state_->started) return NTE_BAD_KEY_STATE;
  const std::string terminal = TerminalName();
  const bool has_display = HasDisplay();
  state_->could_ask = !terminal.empty() || has_display;
  state_->terminal_modes.Save(terminal);
  const std::vector<char*> environment = PinentryEnvironment(environ, has_display);
  SECURITY_STATUS status = state_->Checked(state_->process.Start(program, environment.data()));
  if (status != ERROR_SUCCESS) return status;
  state_->terminal_modes.Guard(state_->process.pid());
  state_->started = true;
  state_->assuan = AssuanConnection(state_->process.connection(), state_->termination.fd());
  const AssuanDeadline setup = AssuanClock::now() + kSetupTimeout;

  AssuanAnswer answer;
  status = state_->Checked(state_->assuan.Await(setup, &answer));
  // Gone before it could even greet: it could not start its dialog at all
  // (pinentry-qt aborts where its Qt finds no display it can open).
  if (status == kConnectionLost) return kDialogNotStarted;
  if (status != ERROR_SUCCESS) return status;
  if (!answer.ok) return NTE_FAIL;
  // Options are hints: a pinentry that does not know one can still ask.
  std::vector<std::string> hints = TerminalOptions(terminal);
  hints.push_back(kNoTimeLimit);
  for (const std::string& hint : hints) {
    status = state_->Checked(state_->assuan.Transact(hint, setup, &answer));
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

SECURITY_STATUS PinentryDialog::Offer(const char* verb, const std::string& text, bool* accepted) {
  if (!state_->started) return NTE_BAD_KEY_STATE;
  // The texts shown as paragraphs carry their own line breaks, so that
  // every flavour's window fits the screen.
  const std::string verb_name = verb;
  const bool paragraph = verb_name == "SETDESC" || verb_name == "SETERROR";
  AssuanAnswer answer;
  const SECURITY_STATUS status = state_->Checked(
      state_->assuan.Transact(SerializeAssuanCommand(verb, paragraph ? BreakLines(text) : text),
                              AssuanClock::now() + kSetupTimeout, &answer));
  if (status != ERROR_SUCCESS) return status;
  *accepted = answer.ok;
  return ERROR_SUCCESS;
}

SECURITY_STATUS PinentryDialog::Set(const char* verb, const std::string& text) {
  // The user must see what is being asked, or not be asked at all.
  bool accepted = false;
  const SECURITY_STATUS status = Offer(verb, text, &accepted);
  if (status != ERROR_SUCCESS) return status;
  return accepted ? ERROR_SUCCESS : NTE_FAIL;
}

SECURITY_STATUS PinentryDialog::Confirm() {
  if (!state_->started) return NTE_BAD_KEY_STATE;
  // Only this answer is the user's; an ERR before it never counts as a refusal.
  AssuanAnswer answer;
  const SECURITY_STATUS status =
      state_->Checked(state_->assuan.Transact("CONFIRM", std::nullopt, &answer));
  if (status != ERROR_SUCCESS) return status;
  if (answer.ok) return ERROR_SUCCESS;
  return StatusFromPinentryError(answer.error, state_->could_ask);
}

SECURITY_STATUS PinentryDialog::GetPin(SecretBytes* pin, bool* repeated,
                                       const PinQualityEstimate* quality) {
  if (!state_->started) return NTE_BAD_KEY_STATE;
  AssuanAnswer answer;
  const SECURITY_STATUS status =
      state_->Checked(state_->assuan.Transact("GETPIN", std::nullopt, &answer, quality));
  if (status != ERROR_SUCCESS) return status;
  if (!answer.ok) return StatusFromPinentryError(answer.error, state_->could_ask);
  *pin = std::move(answer.data);
  *repeated = answer.repeated;
  return ERROR_SUCCESS;
}

}  // namespace ardo

// The client side of an Assuan connection (pinentry's protocol): one command
// line at a time, each answered by "OK [text]" or "ERR <code> [text]",
// possibly after status ("S ...") and comment ("#...") lines; lines end in a
// line feed and hold at most 1000 bytes
// (https://www.gnupg.org/documentation/manuals/assuan/). The lines themselves
// are read by assuan.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/base/secret.h"
#include "platform/linux/pinentry/pinentry_result.h"

namespace ardo {

using AssuanClock = std::chrono::steady_clock;
// No deadline: the dialog itself waits as long as the user takes.
using AssuanDeadline = std::optional<AssuanClock::time_point>;

// The answer to one command: OK or ERR, and what came with it.
struct AssuanAnswer {
  bool ok = false;
  uint32_t error = 0;     // the ERR value when not ok
  SecretBytes data;       // the D lines, unescaped (GETPIN's PIN)
  bool repeated = false;  // "S PIN_REPEATED" came
};

// pinentry's quality bar: the PIN typed so far (in wiped memory) to a figure
// from -100 to 100, negative while it would be refused.
using PinQualityEstimate = std::function<int(const SecretBytes& typed)>;

// Assuan's lines may carry a PIN, so every buffer that holds them is wiped.
class AssuanConnection {
 public:
  // Over `fd`, which stays its owner's. Waiting ends with kInterrupted as
  // soon as `interrupt_fd` becomes readable (the program was asked to end);
  // -1 for none.
  explicit AssuanConnection(int fd, int interrupt_fd = -1) : fd_(fd), interrupt_fd_(interrupt_fd) {}

  // Sends `command` and reads its answer; data lines are part of the answer
  // of GETPIN only. GETPIN alone may inquire: "INQUIRE QUALITY <PIN typed
  // so far>" is answered from `quality` where there is one, every other
  // inquiry (and that one without `quality`) is declined with CAN.
  [[nodiscard]] PinentryResult Transact(const std::string& command, AssuanDeadline deadline,
                                        AssuanAnswer* answer,
                                        const PinQualityEstimate* quality = nullptr);

  // Reads up to the OK or ERR line that ends an answer (or the greeting).
  [[nodiscard]] PinentryResult Await(AssuanDeadline deadline, AssuanAnswer* answer);

 private:
  [[nodiscard]] PinentryResult Send(const std::string& text, AssuanDeadline deadline);
  [[nodiscard]] PinentryResult AnswerInquiry(std::string_view keyword, std::string_view text,
                                             AssuanDeadline deadline);
  [[nodiscard]] PinentryResult WaitFor(short events, AssuanDeadline deadline);
  [[nodiscard]] PinentryResult ReadLine(AssuanDeadline deadline, SecretBytes* line);

  int fd_;
  int interrupt_fd_;
  bool data_allowed_ = false;  // the command is GETPIN
  const PinQualityEstimate* quality_ = nullptr;
  SecretBytes pending_;
};

}  // namespace ardo

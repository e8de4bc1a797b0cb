// The Assuan client side of a pinentry dialog. Assuan: one command line at a
// time, each answered by "OK [text]" or "ERR <code> [text]", possibly after
// status ("S ...") and comment ("#...") lines; lines end in a line feed and
// hold at most 1000 bytes (https://www.gnupg.org/documentation/manuals/assuan/).
#include "platform/linux/pinentry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/assuan.h"
#include "platform/linux/status.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace ardo {
namespace {

using Clock = std::chrono::steady_clock;
// No deadline: the dialog itself waits as long as the user takes.
using Deadline = std::optional<Clock::time_point>;

constexpr size_t kMaxLine = kAssuanMaxLine;

// A working pinentry greets and answers the commands before the dialog at
// once; one that stays silent there will not show a dialog either.
constexpr std::chrono::seconds kSetupTimeout{10};
// How long a pinentry may take to quit once its connection is closed.
constexpr std::chrono::seconds kExitGrace{2};

// libgpg-error codes, the low 16 bits of an ERR value (the error source,
// 5 for pinentry, sits in bits 24 to 30 and does not matter here).
constexpr uint32_t kGpgErrCodeMask = 0xFFFF;
constexpr uint32_t kGpgErrTimeout = 62;
constexpr uint32_t kGpgErrCanceled = 99;
constexpr uint32_t kGpgErrNotConfirmed = 114;
constexpr uint32_t kGpgErrFullyCanceled = 198;

// The Win32 errors that say what went wrong.
constexpr SECURITY_STATUS kConnectionLost = StatusFromWin32(109);  // ERROR_BROKEN_PIPE
constexpr SECURITY_STATUS kGarbled = StatusFromWin32(13);          // ERROR_INVALID_DATA
constexpr SECURITY_STATUS kTimedOut = StatusFromWin32(1460);       // ERROR_TIMEOUT

// What the child's descriptors become, given back with its owner.
class SpawnActions {
 public:
  SpawnActions() : initialized_(posix_spawn_file_actions_init(&actions_) == 0) {}
  ~SpawnActions() {
    if (initialized_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  explicit operator bool() const { return initialized_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialized_;
};

// A running pinentry and our end of its connection (a socket pair, so that a
// write to a pinentry that died fails with EPIPE instead of raising SIGPIPE).
// Closing the connection tells it to quit; one that does not quit is killed.
// Either way it is reaped.
class PinentryProcess {
 public:
  PinentryProcess() = default;
  PinentryProcess(const PinentryProcess&) = delete;
  PinentryProcess& operator=(const PinentryProcess&) = delete;
  ~PinentryProcess() { Stop(); }

  [[nodiscard]] SECURITY_STATUS Start(const char* program) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return StatusFromErrno(errno);
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // Above the standard descriptors, so that the dup2 calls below always
    // make fresh, inheritable copies even where this process has 0-2 closed.
    theirs.reset(fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3));
    if (!theirs) return StatusFromErrno(errno);

    // Its standard input and output are the connection; its standard error
    // must not reach ours, where the program's caller reads our output.
    SpawnActions actions;
    if (!actions) return NTE_NO_MEMORY;
    posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Descriptors that this process inherited without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawn_error = posix_spawn(&pid, program, actions.get(), nullptr, argv, environ);
    if (spawn_error != 0) return StatusFromErrno(spawn_error);
    pid_ = pid;
    connection_.reset(ours.release());
    return ERROR_SUCCESS;
  }

  int connection() const { return connection_.get(); }

 private:
  void Stop() {
    connection_.reset();
    if (pid_ < 0) return;
    const Clock::time_point give_up = Clock::now() + kExitGrace;
    for (;;) {
      const pid_t reaped = waitpid(pid_, nullptr, WNOHANG);
      if (reaped == pid_ || (reaped < 0 && errno != EINTR)) break;
      if (reaped == 0 && Clock::now() >= give_up) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

  UniqueFd connection_;
  pid_t pid_ = -1;
};

// The answer to one command: OK or ERR, and what came with it.
struct Answer {
  bool ok = false;
  uint32_t error = 0;     // the ERR value when not ok
  SecretBytes data;       // the D lines, unescaped (GETPIN's PIN)
  bool repeated = false;  // "S PIN_REPEATED" came
};

// Assuan's lines may carry a PIN, so every buffer that holds them is wiped.
class AssuanConnection {
 public:
  explicit AssuanConnection(int fd) : fd_(fd) {}

  // Sends `command` and reads its answer; data lines are part of the answer
  // of GETPIN only.
  [[nodiscard]] SECURITY_STATUS Transact(const std::string& command, Deadline deadline,
                                         Answer* answer) {
    data_allowed_ = command == "GETPIN";
    std::string line = command + '\n';
    for (size_t sent = 0; sent < line.size();) {
      const SECURITY_STATUS status = WaitFor(POLLOUT, deadline);
      if (status != ERROR_SUCCESS) return status;
      const ssize_t n =
          send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno == EPIPE || errno == ECONNRESET ? kConnectionLost : StatusFromErrno(errno);
      }
    }
    return Await(deadline, answer);
  }

  // Reads up to the OK or ERR line that ends an answer (or the greeting).
  [[nodiscard]] SECURITY_STATUS Await(Deadline deadline, Answer* answer) {
    answer->ok = false;
    answer->error = 0;
    answer->data.clear();
    answer->repeated = false;
    for (;;) {
      SecretBytes line;
      const SECURITY_STATUS status = ReadLine(deadline, &line);
      if (status != ERROR_SUCCESS) return status;
      const AssuanLine parsed = ClassifyAssuanLine(line.data(), line.size());
      switch (parsed.kind) {
        case AssuanKind::kOk:
          answer->ok = true;
          return ERROR_SUCCESS;
        case AssuanKind::kError:
          answer->data.clear();
          answer->error = parsed.error;
          return ERROR_SUCCESS;
        case AssuanKind::kData:
          // Only GETPIN sends data, and never more than fits a few lines.
          if (!data_allowed_) return kGarbled;
          answer->data.insert(answer->data.end(), parsed.data.begin(), parsed.data.end());
          if (answer->data.size() > kMaxLine) return kGarbled;
          continue;
        case AssuanKind::kStatus:
          // Other status lines, and comments, carry nothing that is needed here.
          if (parsed.keyword == "PIN_REPEATED") answer->repeated = true;
          continue;
        case AssuanKind::kComment:
          continue;
        case AssuanKind::kInquire:  // a pinentry has nothing to ask us
        case AssuanKind::kNotAssuan:
          return kGarbled;
      }
      return kGarbled;
    }
  }

 private:
  [[nodiscard]] SECURITY_STATUS WaitFor(short events, Deadline deadline) {
    for (;;) {
      int timeout_ms = -1;
      if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return kTimedOut;
        timeout_ms = static_cast<int>(left.count());
      }
      pollfd entry = {fd_, events, 0};
      const int ready = poll(&entry, 1, timeout_ms);
      if (ready > 0) return ERROR_SUCCESS;  // readable, writable, or hung up: the next call tells
      if (ready == 0) return kTimedOut;
      if (errno != EINTR) return StatusFromErrno(errno);
    }
  }

  [[nodiscard]] SECURITY_STATUS ReadLine(Deadline deadline, SecretBytes* line) {
    for (;;) {
      const auto end = std::find(pending_.begin(), pending_.end(), '\n');
      if (end != pending_.end()) {
        line->assign(pending_.begin(), end);
        // Shifting the rest down leaves only bytes that the vector still
        // owns, and wipes when it frees them.
        pending_.erase(pending_.begin(), end + 1);
        return ERROR_SUCCESS;
      }
      if (pending_.size() > kMaxLine) return kGarbled;
      const SECURITY_STATUS status = WaitFor(POLLIN, deadline);
      if (status != ERROR_SUCCESS) return status;
      uint8_t buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        // The vector's allocator wipes every block it gives back, also the
        // old one when it grows.
        pending_.insert(pending_.end(), buffer, buffer + n);
        Wipe(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        return kConnectionLost;
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno == ECONNRESET ? kConnectionLost : StatusFromErrno(errno);
      }
    }
  }

  int fd_;
  bool data_allowed_ = false;
  SecretBytes pending_;
};

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The terminal to draw on. Standard output is the caller's pipe, and the
// others may be redirected too, so fall back to the controlling terminal,
// which pinentry reaches through the same /dev/tty as we do.
std::string TerminalName() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO}) {
    if (isatty(fd)) {
      const char* name = ttyname(fd);
      if (name != nullptr) return name;
    }
  }
  const UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return {};
  return "/dev/tty";
}

bool IsSet(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && *value != '\0';
}

// The settings that gpg-agent passes, so that a terminal pinentry draws on
// our terminal and a graphical one opens on our display. A value that would
// break the line is left out.
std::vector<std::string> TerminalOptions(const std::string& terminal) {
  const std::pair<const char*, const char*> settings[] = {
      {"ttyname", terminal.c_str()},
      {"ttytype", getenv("TERM")},
      {"display", getenv("DISPLAY")},
  };
  std::vector<std::string> options;
  for (const auto& [name, value] : settings) {
    if (value == nullptr || *value == '\0') continue;
    std::string option = std::string("OPTION ") + name + "=" + value;
    if (!HasControlCharacter(value) && option.size() <= kMaxLine)
      options.push_back(std::move(option));
  }
  return options;
}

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
  SECURITY_STATUS status = state_->process.Start(program);
  if (status != ERROR_SUCCESS) return status;
  state_->started = true;
  state_->assuan = AssuanConnection(state_->process.connection());
  const Deadline setup = Clock::now() + kSetupTimeout;
  const std::string terminal = TerminalName();
  state_->could_ask = !terminal.empty() || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");

  Answer answer;
  status = state_->assuan.Await(setup, &answer);
  if (status != ERROR_SUCCESS) return status;
  if (!answer.ok) return NTE_FAIL;
  // Options are hints: a pinentry that does not know one can still ask.
  for (const std::string& option : TerminalOptions(terminal)) {
    status = state_->assuan.Transact(option, setup, &answer);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

SECURITY_STATUS PinentryDialog::Offer(const char* verb, const std::string& text, bool* accepted) {
  if (!state_->started) return NTE_BAD_KEY_STATE;
  Answer answer;
  const SECURITY_STATUS status =
      state_->assuan.Transact(AssuanCommand(verb, text), Clock::now() + kSetupTimeout, &answer);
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
  Answer answer;
  const SECURITY_STATUS status = state_->assuan.Transact("CONFIRM", std::nullopt, &answer);
  if (status != ERROR_SUCCESS) return status;
  if (answer.ok) return ERROR_SUCCESS;
  return StatusFromPinentryError(answer.error, state_->could_ask);
}

SECURITY_STATUS PinentryDialog::GetPin(SecretBytes* pin, bool* repeated) {
  if (!state_->started) return NTE_BAD_KEY_STATE;
  Answer answer;
  const SECURITY_STATUS status = state_->assuan.Transact("GETPIN", std::nullopt, &answer);
  if (status != ERROR_SUCCESS) return status;
  if (!answer.ok) return StatusFromPinentryError(answer.error, state_->could_ask);
  *pin = std::move(answer.data);
  *repeated = answer.repeated;
  return ERROR_SUCCESS;
}

}  // namespace ardo

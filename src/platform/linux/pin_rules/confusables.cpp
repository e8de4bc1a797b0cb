#include "platform/linux/pin_rules/confusables.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unicode/uspoof.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/linux/base/shared_library.h"
#include "platform/linux/base/unique_fd.h"

// ICU's functions carry its major version in their names (uspoof_open_72):
// the header's renaming macros give the names, and the soname, of the ICU
// that the program is built against.
#define ARDO_ICU_TEXT(x) #x
#define ARDO_ICU_NAME(x) ARDO_ICU_TEXT(x)

namespace ardo {
namespace {

constexpr char kIcuSoname[] = "libicui18n.so." ARDO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

// ICU loads in a few milliseconds; a child that has not answered by then
// never will.
constexpr std::chrono::milliseconds kAnswerWithin{5000};

// ICU's spoof checker, as the child loads it.
struct SpoofFunctions {
  decltype(&uspoof_open) open;
  decltype(&uspoof_getSkeletonUTF8) skeleton;
};
SpoofFunctions spoof_functions;

// The child's exit code where it could not answer.
constexpr int kNoAnswer = 1;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child: opens ICU's spoof checker and writes the skeleton of each
// character to `out`, each followed by a zero byte (no skeleton holds one),
// then ends. The process has one thread while a dialog is up, so the
// loader and the allocator are free to use after the fork.
[[noreturn]] void AnswerInChild(const std::vector<SecretBytes>& characters, pid_t parent, int out) {
  // It ends with the program, whatever ends the program: the signals that
  // ask the program to end take their default action here, and a parent
  // that is gone takes it along.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) signal(number, SIG_DFL);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(kNoAnswer);
  // Held until _exit, which ends the process and the library with it.
  const UniqueLibrary library =
      LoadSharedLibrary(kIcuSoname, LibraryBinding::kDefault,
                        {{ARDO_ICU_NAME(uspoof_open), &spoof_functions.open},
                         {ARDO_ICU_NAME(uspoof_getSkeletonUTF8), &spoof_functions.skeleton}});
  if (!library) _exit(kNoAnswer);
  UErrorCode status = U_ZERO_ERROR;
  const USpoofChecker* checker = spoof_functions.open(&status);
  if (U_FAILURE(status)) _exit(kNoAnswer);
  for (const SecretBytes& character : characters) {
    // ICU 72's longest skeleton of one code point (U+FDFA's) is 30 bytes;
    // a longer one fails the lookup rather than being cut.
    char skeleton[256];
    status = U_ZERO_ERROR;
    const int32_t length = spoof_functions.skeleton(
        checker, 0, reinterpret_cast<const char*>(character.data()),
        static_cast<int32_t>(character.size()), skeleton, sizeof skeleton - 1, &status);
    if (U_FAILURE(status) || length < 0) _exit(kNoAnswer);
    skeleton[length] = 0;
    if (!WriteAll(out, skeleton, static_cast<size_t>(length) + 1)) _exit(kNoAnswer);
  }
  _exit(0);
}

// Everything the child writes until it closes the pipe; false where it
// takes longer than kAnswerWithin.
bool ReadAnswer(int fd, SecretBytes* answer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + kAnswerWithin;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    if (left <= 0) return false;
    pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    answer->insert(answer->end(), buffer, buffer + n);
    Wipe(buffer, sizeof buffer);
  }
}

// Runs the lookup of `characters` in a child; its answer in *answer, false
// where it gave none.
bool AskChild(const std::vector<SecretBytes>& characters, SecretBytes* answer) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) AnswerInChild(characters, parent, write_end.get());
  write_end.reset();
  const bool read_all = ReadAnswer(read_end.get(), answer);
  if (!read_all) kill(child, SIGKILL);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  // Its exit code alone says that ICU opened: an answer may be empty.
  return read_all && reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool CanFindSkeletons() {
  static const bool found = [] {
    SecretBytes answer;
    return AskChild({}, &answer) && answer.empty();
  }();
  return found;
}

bool FindSkeletons(const std::vector<SecretBytes>& characters,
                   std::vector<SecretBytes>* skeletons) {
  skeletons->clear();
  if (characters.empty()) return true;
  SecretBytes answer;
  if (!AskChild(characters, &answer)) return false;
  auto start = answer.begin();
  for (auto end = start; (end = std::find(start, answer.end(), 0)) != answer.end();
       start = end + 1) {
    skeletons->emplace_back(start, end);
  }
  if (start != answer.end() || skeletons->size() != characters.size()) {
    skeletons->clear();
    return false;
  }
  return true;
}

}  // namespace ardo

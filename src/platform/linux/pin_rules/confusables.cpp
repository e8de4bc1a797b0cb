#include "platform/linux/pin_rules/confusables.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unicode/uspoof.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/linux/base/descriptors.h"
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

// ICU loads in a few milliseconds and answers in microseconds; a child
// that has not answered by then never will.
constexpr std::chrono::milliseconds kAnswerWithin{5000};

// ICU's spoof checker, as the child loads it.
struct SpoofFunctions {
  decltype(&uspoof_open) open;
  decltype(&uspoof_getSkeletonUTF8) skeleton;
};
SpoofFunctions spoof_functions;

// The child's exit code where it could not answer.
constexpr int kNoAnswer = 1;

// What one request holds at most, so that neither side's socket buffer
// fills while the other is still writing: a few kilobytes each way.
constexpr size_t kCharactersPerRequest = 256;

// The longest UTF-8 sequence of one code point.
constexpr size_t kMaxCharacterBytes = 4;

// The running child: its pid, and our end of its socket.
struct Lookups {
  pid_t child = -1;
  UniqueFd socket;
};
Lookups lookups;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child: opens ICU's spoof checker, says so with a zero byte, then reads
// characters from `socket`, each followed by a zero byte, and answers the
// skeleton of each, followed by a zero byte too (no skeleton holds one),
// until the socket ends. The process has one thread while a dialog is up,
// so the loader and the allocator are free to use after the fork.
[[noreturn]] void AnswerInChild(pid_t parent, int socket, int bound, const sigset_t& unblocked) {
  // It is given the characters of new PINs: no core dump, and no other
  // process of the user's may read its memory.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) _exit(kNoAnswer);
  // It ends with the program, whatever ends the program: the signals that
  // ask the program to end take their default action here (they were
  // blocked across the fork, so that none runs the program's handler in
  // this process), and a parent that is gone takes it along. Job control
  // does not stop it: the program may be stopped and continued alone.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) signal(number, SIG_DFL);
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(number, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(kNoAnswer);
  // Nothing of the program's: its standard output is a parent's pipe that
  // must see its end when the program ends.
  int keep[] = {socket};
  CloseDescriptorsExcept(keep, bound);
  // Held until _exit, which ends the process and the library with it.
  const UniqueLibrary library =
      LoadSharedLibrary(kIcuSoname, LibraryBinding::kDefault,
                        {{ARDO_ICU_NAME(uspoof_open), &spoof_functions.open},
                         {ARDO_ICU_NAME(uspoof_getSkeletonUTF8), &spoof_functions.skeleton}});
  if (!library) _exit(kNoAnswer);
  UErrorCode status = U_ZERO_ERROR;
  const USpoofChecker* checker = spoof_functions.open(&status);
  const uint8_t ready = 0;
  if (U_FAILURE(status) || !WriteAll(socket, &ready, 1)) _exit(kNoAnswer);
  char character[kMaxCharacterBytes];
  size_t length = 0;
  for (;;) {
    uint8_t buffer[256];
    const ssize_t n = read(socket, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) _exit(0);
    if (n < 0) _exit(kNoAnswer);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != 0) {
        if (length == sizeof character) _exit(kNoAnswer);
        character[length++] = static_cast<char>(buffer[i]);
        continue;
      }
      // ICU 72's longest skeleton of one code point (U+FDFA's) is 30 bytes;
      // a longer one fails the lookup rather than being cut.
      uint8_t skeleton[256];
      status = U_ZERO_ERROR;
      const int32_t size =
          spoof_functions.skeleton(checker, 0, character, static_cast<int32_t>(length),
                                   reinterpret_cast<char*>(skeleton), sizeof skeleton - 1, &status);
      if (U_FAILURE(status) || size < 0) _exit(kNoAnswer);
      skeleton[size] = 0;
      if (!WriteAll(socket, skeleton, static_cast<size_t>(size) + 1)) _exit(kNoAnswer);
      Wipe(skeleton, sizeof skeleton);
      Wipe(character, sizeof character);
      length = 0;
    }
    Wipe(buffer, sizeof buffer);
  }
}

// What the child writes until `count` answers (each ending in a zero byte)
// have come; false where the child ends first or takes longer than
// kAnswerWithin.
bool ReadAnswers(int fd, size_t count, SecretBytes* answer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + kAnswerWithin;
  size_t ended = 0;
  while (ended < count) {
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
    if (n <= 0) return false;
    answer->insert(answer->end(), buffer, buffer + n);
    ended += static_cast<size_t>(std::count(buffer, buffer + n, 0));
    Wipe(buffer, sizeof buffer);
  }
  // The child answers only what it was asked.
  return ended == count && answer->back() == 0;
}

// Starts the child and waits for it to say that ICU opened.
bool StartLookups() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  const int bound = DescriptorBound();
  const pid_t parent = getpid();
  sigset_t ending, unblocked;
  sigemptyset(&ending);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, number);
  pthread_sigmask(SIG_BLOCK, &ending, &unblocked);
  const pid_t child = fork();
  if (child == 0) AnswerInChild(parent, theirs.get(), bound, unblocked);
  pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  if (child < 0) return false;
  lookups.child = child;
  lookups.socket = std::move(ours);
  theirs.reset();
  SecretBytes ready;
  if (!ReadAnswers(lookups.socket.get(), 1, &ready) || ready.size() != 1) {
    EndSkeletonLookups();
    return false;
  }
  return true;
}

// The skeletons of `characters` from the child, started where none is
// running; the child is ended where it does not answer.
bool LookUp(const std::vector<SecretBytes>& characters, std::vector<SecretBytes>* skeletons) {
  if (lookups.child < 0 && !StartLookups()) return false;
  for (size_t first = 0; first < characters.size(); first += kCharactersPerRequest) {
    const size_t count = std::min(kCharactersPerRequest, characters.size() - first);
    SecretBytes request;
    for (size_t i = first; i < first + count; ++i) {
      request.insert(request.end(), characters[i].begin(), characters[i].end());
      request.push_back(0);
    }
    SecretBytes answer;
    if (!WriteAll(lookups.socket.get(), request.data(), request.size()) ||
        !ReadAnswers(lookups.socket.get(), count, &answer)) {
      EndSkeletonLookups();
      return false;
    }
    for (auto start = answer.begin(); start != answer.end();) {
      const auto end = std::find(start, answer.end(), 0);
      skeletons->emplace_back(start, end);
      start = end + 1;
    }
  }
  return true;
}

}  // namespace

bool CanFindSkeletons() { return lookups.child >= 0 || StartLookups(); }

bool FindSkeletons(const std::vector<SecretBytes>& characters,
                   std::vector<SecretBytes>* skeletons) {
  skeletons->clear();
  if (characters.empty()) return true;
  for (const SecretBytes& character : characters) {
    if (character.empty() || character.size() > kMaxCharacterBytes ||
        std::find(character.begin(), character.end(), 0) != character.end()) {
      return false;
    }
  }
  // A child that died since it last answered is started again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool started_now = lookups.child < 0;
    if (LookUp(characters, skeletons)) return true;
    skeletons->clear();
    if (started_now) return false;
  }
  return false;
}

void EndSkeletonLookups() {
  lookups.socket.reset();
  if (lookups.child < 0) return;
  // It holds nothing to finish; ours until reaped, so the pid is its own.
  kill(lookups.child, SIGKILL);
  while (waitpid(lookups.child, nullptr, 0) < 0 && errno == EINTR) {
  }
  lookups.child = -1;
}

}  // namespace ardo

// Nothing secret is left in the program's memory when it ends: not the PIN,
// not the key that Argon2id derived from it (after a wrong PIN as after the
// right one, and after a new key is sealed), not the private scalar, nor any
// 8 bytes of those keys (a vector register spilled by a function on the way
// holds a part of one). The program is traced from its exec
// to its exit_group, and its writable mappings are searched there. The
// program makes itself non-dumpable, which a tracer that was there from the
// start (this test) passes only as root.
#include <sys/ptrace.h>

#include <algorithm>
#include <sstream>

#include "faults/harness.h"

namespace faults {
namespace {

struct Traced {
  std::string skipped;  // why the program could not be traced
  std::string memory;   // its writable mappings at exit_group, one after another
  std::string out;
  int exit_code = -1;
};

constexpr unsigned long kLargestMapping = 1ul << 30;

// The writable mappings of a stopped, traced process.
std::string WritableMemory(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0) << strerror(errno);
  std::string memory;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[1] != 'w') continue;
    const unsigned long begin = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
    const unsigned long end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    // Address space that a sanitizer reserves for its shadow and allocator
    // (terabytes, almost none of it backed); the program's own mappings, the
    // 64 MiB of Argon2id included, are far smaller.
    if (end - begin > kLargestMapping) continue;
    std::string region(end - begin, '\0');
    const ssize_t n = pread(mem, &region[0], region.size(), static_cast<off_t>(begin));
    EXPECT_EQ(n, static_cast<ssize_t>(region.size())) << line << ": " << strerror(errno);
    if (n > 0) memory.append(region, 0, static_cast<size_t>(n));
  }
  close(mem);
  return memory;
}

// Runs the program traced from its exec; at its exit_group, takes its memory.
Traced RunToExit(const std::vector<std::string>& args, const std::string& out_path) {
  Traced traced;
  std::vector<std::string> storage = {ARDO_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(out, 0);
  // LeakSanitizer cannot run in a traced process, and says so by failing the
  // run: a sanitizer build is traced with leak checking off.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  const pid_t pid = fork();
  if (pid != 0 && asan != nullptr) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  if (pid != 0 && asan == nullptr) unsetenv("ASAN_OPTIONS");
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    traced.skipped = "the program could not be traced from its start";
    return traced;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_CONT, pid, nullptr, signal);
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the program ended without an exit stop";
      return traced;
    }
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) break;
    signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
  }
  traced.memory = WritableMemory(pid);
  ptrace(PTRACE_CONT, pid, nullptr, 0);
  waitpid(pid, &status, 0);
  traced.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  traced.out = ReadFile(out_path);
  return traced;
}

std::string AsText(const sealed::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether any 8 consecutive bytes of `secret` (all of it, if shorter) are in
// `memory`. Chance matches: 8 random bytes in some megabytes, about 2^-40.
bool HoldsPart(const std::string& memory, const std::string& secret) {
  constexpr size_t kPart = 8;
  if (secret.size() <= kPart) return memory.find(secret) != std::string::npos;
  for (size_t at = 0; at + kPart <= secret.size(); ++at) {
    if (memory.find(secret.substr(at, kPart)) != std::string::npos) return true;
  }
  return false;
}

class MemoryTest : public StoreTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a non-dumpable program's memory is readable by root only";
    Generate();
    text_ = ReadFile(home_.key_file());
  }

  // Signs with the dialog answering `pins` in turn, then cancelling; finds
  // none of them, none of the keys derived from them, and not the scalar in
  // any order of its bytes, in the program's memory at its end.
  Traced SignAndSearch(const std::vector<std::string>& pins) {
    std::vector<fake_pinentry::Reply> replies;
    for (const std::string& pin : pins) replies.push_back(fake_pinentry::Pin(pin));
    fake_pinentry::Script()
        .OnEach("GETPIN*", replies, fake_pinentry::Cancel())
        .Use(home_.root() + ".answering-pinentry");
    const Traced traced = RunToExit({"sign", "abc"}, home_.root() + "/out");
    setenv("ARDO_KEYCHAIN_PINENTRY", home_.pinentry().c_str(), 1);
    if (!traced.skipped.empty()) return traced;
    EXPECT_GT(traced.memory.size(), 0u);

    const sealed::Bytes scalar = sealed::OpenScalar(text_, sealed::DerivedKey(text_, kTestPin));
    EXPECT_EQ(scalar.size(), 32u);
    std::vector<std::pair<std::string, std::string>> secrets = {
        {"the scalar", AsText(scalar)},
        {"the scalar's bytes reversed", std::string(scalar.rbegin(), scalar.rend())}};
    for (const std::string& pin : pins) {
      secrets.emplace_back("the PIN " + pin, pin);
      const sealed::Bytes derived = sealed::DerivedKey(text_, pin);
      EXPECT_EQ(derived.size(), 32u);
      secrets.emplace_back("the key derived from " + pin, AsText(derived));
    }
    for (const auto& [what, bytes] : secrets) {
      EXPECT_FALSE(HoldsPart(traced.memory, bytes)) << what << " is in memory";
    }
    return traced;
  }

  // Makes a new sealed key under kTestPin, with `padding` bytes more in the
  // environment (which moves the program's stack); finds neither the PIN,
  // nor the key derived from it, nor the new scalar in its memory at its end.
  void GenerateAndSearch(size_t padding) {
    setenv("ARDO_TEST_PADDING", std::string(padding, 'x').c_str(), 1);
    const Traced traced = RunToExit({"generate-key"}, home_.root() + "/out");
    unsetenv("ARDO_TEST_PADDING");
    if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
    ASSERT_EQ(traced.exit_code, 0) << traced.out;
    const std::string text = ReadFile(home_.key_file());
    ASSERT_NE(text, text_) << "no new key";
    const sealed::Bytes derived = sealed::DerivedKey(text, kTestPin);
    const sealed::Bytes scalar = sealed::OpenScalar(text, derived);
    ASSERT_EQ(scalar.size(), 32u);
    EXPECT_FALSE(HoldsPart(traced.memory, kTestPin)) << "the PIN is in memory";
    EXPECT_FALSE(HoldsPart(traced.memory, AsText(derived))) << "the derived key is in memory";
    EXPECT_FALSE(HoldsPart(traced.memory, AsText(scalar))) << "the scalar is in memory";
    EXPECT_FALSE(HoldsPart(traced.memory, std::string(scalar.rbegin(), scalar.rend())))
        << "the scalar's bytes reversed are in memory";
  }

  std::string text_;
};

TEST_F(MemoryTest, NoSecretIsLeftAfterAWrongPinThenTheRightOne) {
  const Traced traced = SignAndSearch({"test-pin-2719", kTestPin});
  if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
  EXPECT_EQ(traced.exit_code, 0) << traced.out;
  EXPECT_EQ(traced.out.rfind("OK:", 0), 0u) << traced.out;
}

TEST_F(MemoryTest, NoSecretIsLeftAfterWrongPinsOnly) {
  const Traced traced = SignAndSearch({"test-pin-2719", "test-pin-2720"});
  if (!traced.skipped.empty()) GTEST_SKIP() << traced.skipped;
  EXPECT_EQ(traced.exit_code, 1) << traced.out;
}

// The frames on the way to the new key differ in their alignment with the
// stack's start, which the environment's size moves.
TEST_F(MemoryTest, NoSecretIsLeftAfterANewKeyIsSealed) {
  for (size_t padding = 0; padding < 128; padding += 16) {
    SCOPED_TRACE("environment padded by " + std::to_string(padding) + " bytes");
    GenerateAndSearch(padding);
  }
}

}  // namespace
}  // namespace faults

// Crash safety of the key store: the program is killed at many moments of
// "generate-key", and (in a build with the fault seam) every system call of
// the store fails or is interrupted in turn. Afterwards "public-key" prints
// the not-found line, the old key or the new one, never anything else; "sign"
// verifies against what it prints; and the next write leaves no temp file.
#include <sys/file.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "faults/harness.h"

namespace faults {
namespace {

class CrashTest : public StoreTest {
 protected:
  void SetUp() override {
    Generate();
    old_text_ = ReadFile(home_.key_file());
    old_key_ = CurrentKey();
    secrets_ = SecretForms(old_text_);
  }

  // After any interruption: what is stored is one whole key or none, and the
  // next successful write sweeps every temp file away.
  void ExpectRecovers() {
    const std::string now = CurrentKey();
    if (!now.empty()) ExpectSignsWith(now);
    const std::string fresh = Generate();
    EXPECT_EQ(Entries(home_.store()), std::set<std::string>{kKeyFileName});
    EXPECT_EQ(CurrentKey(), fresh);
  }

  std::string old_text_;
  std::string old_key_;
  std::vector<std::string> secrets_;
};

TEST_F(CrashTest, KillAtAnyMomentOfGenerateKeyLeavesOneWholeKeyOrNone) {
  // How long a whole run takes here, so the kills spread over all of it.
  auto typical = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    Restore(old_text_);
    const Outcome run = Exec({"generate-key"});
    typical = std::min(typical, run.end - run.start);
  }
  constexpr int kKills = 48;
  int outcomes[3] = {};  // old key, no key, new key
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    Restore(old_text_);
    Child child = Start({"generate-key"});
    std::this_thread::sleep_for(typical * 5 / 4 * i / kKills);
    kill(child.pid, SIGKILL);
    const Outcome run = Finish(child);
    ExpectNoSecret(secrets_, run);
    const std::string now = CurrentKey();
    // It may have printed its line before the kill (and been killed while it
    // exited): what it printed is what is stored.
    if (!run.out.empty()) {
      EXPECT_EQ(run.out, "OK:" + now + "\r\n");
    }
    EXPECT_TRUE(run.exit_code == 128 + SIGKILL || (run.exit_code == 0 && !run.out.empty()))
        << run.exit_code;
    ++outcomes[now == old_key_ ? 0 : now.empty() ? 1 : 2];
    if (!now.empty()) ExpectSignsWith(now);
    EXPECT_LE(TempFiles(home_.store()), 1u);
  }
  ExpectRecovers();
  RecordProperty("old_new_none", std::to_string(outcomes[0]) + "/" + std::to_string(outcomes[2]) +
                                     "/" + std::to_string(outcomes[1]));
}

TEST_F(CrashTest, ALiveWritersTempFileIsNeverSwept) {
  const std::string store = home_.store();
  const std::string live = store + "/.tmp-0123456789abcdef";
  WriteFile(live, "a writer is still busy with this");
  // Names that only resemble ours are not ours to remove.
  for (const char* name :
       {".tmp-0123", ".tmp-0123456789ABCDEF", ".tmp-0123456789abcdef0", "notes"}) {
    WriteFile(store + "/" + name, "not ours");
  }
  // A directory is never removed, whatever its name.
  ASSERT_EQ(mkdir((store + "/.tmp-fedcba9876543210").c_str(), 0700), 0);
  const std::set<std::string> foreign = {".tmp-0123",
                                         ".tmp-0123456789ABCDEF",
                                         ".tmp-0123456789abcdef0",
                                         ".tmp-fedcba9876543210",
                                         "notes",
                                         kKeyFileName};

  // What a live writer holds while its temp file exists.
  const int dir = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(flock(dir, LOCK_SH), 0);
  Generate();
  EXPECT_TRUE(std::filesystem::exists(live));
  close(dir);

  // Its writer has died: the next write removes it, and only it.
  Generate();
  EXPECT_EQ(Entries(store), foreign);
}

#ifdef ARDO_FAULT_INJECTION

// The store's system calls, in order, in one run, as the seam logs them: a
// name, and for an open its flags.
std::vector<std::string> TraceLines(const std::vector<std::string>& args, const std::string& log,
                                    Options options = {}) {
  std::filesystem::remove(log);
  options.env.push_back("ARDO_KEYCHAIN_FAULT_LOG=" + log);
  Exec(args, options);
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(log);
  return lines;
}

// Their names alone.
std::vector<std::string> Trace(const std::vector<std::string>& args, const std::string& log,
                               Options options = {}) {
  std::vector<std::string> calls = TraceLines(args, log, std::move(options));
  for (std::string& call : calls) call = call.substr(0, call.find(' '));
  return calls;
}

size_t Find(const std::vector<std::string>& calls, const std::string& call) {
  const auto it = std::find(calls.begin(), calls.end(), call);
  EXPECT_NE(it, calls.end()) << call;
  return static_cast<size_t>(it - calls.begin()) + 1;  // counted from 1, as the seam does
}

Options Fault(size_t at, const std::string& action) {
  return {{"ARDO_KEYCHAIN_FAULT=" + std::to_string(at) + ":" + action}};
}

const char kFinalizationFailedEio[] = "ERROR:Key finalization failed (0x8007045d)\r\n";

TEST_F(CrashTest, GenerateKeyUnderEveryFailedOrInterruptedCall) {
  Restore(old_text_);
  const std::vector<std::string> calls = Trace({"generate-key"}, home_.root() + "/calls");
  // The old key is looked up and deleted, then the new one written; the
  // write begins by making the directories.
  const size_t deleted = Find(calls, "unlink-key");
  const size_t writing = Find(calls, "mkdir");
  const size_t renamed = Find(calls, "rename");
  ASSERT_LT(deleted, writing);
  ASSERT_LT(writing, renamed);
  // A power cut cannot be simulated here, so the order that survives one is
  // checked instead: the data is on disk before the rename, the rename before
  // success.
  EXPECT_LT(Find(calls, "open-temp"), Find(calls, "write"));
  EXPECT_LT(Find(calls, "write"), Find(calls, "fsync"));
  EXPECT_LT(Find(calls, "fsync"), renamed);
  // The directory is synced after the rename (then the other provider's
  // key of that name is looked for and removed).
  EXPECT_NE(
      std::find(calls.begin() + static_cast<std::ptrdiff_t>(renamed), calls.end(), "fsync-dir"),
      calls.end());
  // Calls whose failure the write survives: locking and sweeping are a help,
  // and once the rename is done the new key is in place.
  const std::set<std::string> best_effort = {"lock",    "open-listing", "fdopendir",
                                             "readdir", "unlink-stale", "fsync-dir"};

  for (size_t at = 1; at <= calls.size(); ++at) {
    const std::string& call = calls[at - 1];
    std::vector<std::string> actions = {"EIO", "kill"};
    if (call == "write") actions.push_back("short");
    for (const std::string& action : actions) {
      SCOPED_TRACE(testing::Message() << "call " << at << " (" << call << "): " << action);
      Restore(old_text_);
      const Outcome run = Exec({"generate-key"}, Fault(at, action));
      ExpectNoSecret(secrets_, run);
      EXPECT_EQ(run.err, "");
      const std::string now = CurrentKey();
      if (action == "kill") {
        EXPECT_EQ(run.exit_code, 128 + SIGKILL);
        if (at <= deleted) {
          EXPECT_EQ(now, old_key_);
        } else if (at <= renamed) {
          EXPECT_EQ(now, "");
        } else {
          EXPECT_NE(now, old_key_);
          EXPECT_NE(now, "");
        }
      } else {
        // A failed lookup or delete of the old key is silent, and the
        // creation replaces it anyway.
        const bool fails =
            at >= writing && at <= renamed && best_effort.count(call) == 0 && action != "short";
        if (fails) {
          EXPECT_EQ(run.exit_code, 1);
          EXPECT_EQ(run.out, kFinalizationFailedEio);
          EXPECT_EQ(now, "");
        } else {
          EXPECT_EQ(run.exit_code, 0) << run.out;
          EXPECT_EQ(run.out, "OK:" + now + "\r\n");
          EXPECT_NE(now, old_key_);
        }
        // A write that failed cleaned up after itself.
        EXPECT_EQ(TempFiles(home_.store()), 0u);
      }
      ExpectRecovers();
    }
  }
}

// A file the store creates is always a new one: a temp name that clashed
// with a file already there (a writer's that is still writing, or one an
// attacker planted, or a link) must fail the open, not merge two writes.
TEST_F(CrashTest, TheStoreOnlyEverCreatesNewFiles) {
  Restore(old_text_);
  size_t creating = 0;
  for (const std::string& call : TraceLines({"generate-key"}, home_.root() + "/calls")) {
    if (call.rfind("open", 0) != 0 || call.find(" O_CREAT") == std::string::npos) continue;
    ++creating;
    EXPECT_NE(call.find(" O_EXCL"), std::string::npos) << call;
    EXPECT_NE(call.find(" O_NOFOLLOW"), std::string::npos) << call;
  }
  EXPECT_EQ(creating, 1u);
}

TEST_F(CrashTest, ReadsAndDeletesUnderEveryFailedOrInterruptedCall) {
  Restore(old_text_);
  const std::string log = home_.root() + "/calls";
  // Every command begins with the same lookup of the key.
  const size_t lookup = Trace({"public-key"}, log).size();
  ASSERT_GT(lookup, 0u);
  struct Command {
    std::vector<std::string> args;
    std::string lookup_failed;
  };
  const Command commands[] = {
      {{"public-key"}, kNotFound},
      {{"sign", "abc"}, kNotFound},
      // A lookup that fails means "no key" to delete-key.
      {{"delete-key"}, "OK\r\n"},
  };
  for (const Command& command : commands) {
    const std::vector<std::string> calls = Trace(command.args, log);
    for (size_t at = 1; at <= calls.size(); ++at) {
      const std::string& call = calls[at - 1];
      for (const std::string action : {"EIO", "kill"}) {
        SCOPED_TRACE(testing::Message()
                     << command.args[0] << ", call " << at << " (" << call << "): " << action);
        Restore(old_text_);
        const Outcome run = Exec(command.args, Fault(at, action));
        ExpectNoSecret(secrets_, run);
        EXPECT_EQ(run.err, "");
        const std::string now = CurrentKey();
        if (action == "kill") {
          EXPECT_EQ(run.exit_code, 128 + SIGKILL);
          // Only a kill after the unlink finds the key gone.
          EXPECT_EQ(now, call == "fsync-dir" ? "" : old_key_);
        } else if (at <= lookup) {
          EXPECT_EQ(run.out, command.lookup_failed);
          EXPECT_EQ(run.exit_code, command.lookup_failed == "OK\r\n" ? 0 : 1);
          EXPECT_EQ(now, old_key_);
        } else if (call != "fsync-dir") {
          EXPECT_EQ(run.out, "ERROR:Failed to delete key (0x8007045d)\r\n");
          EXPECT_EQ(run.exit_code, 1);
          EXPECT_EQ(now, old_key_);
        } else {
          // The key is gone; only its durability is in doubt.
          EXPECT_EQ(run.out, "OK\r\n");
          EXPECT_EQ(now, "");
        }
        if (now == old_key_) {
          EXPECT_EQ(ReadFile(home_.key_file()), old_text_);
        }
      }
    }
  }
}

// A symlink in place of the provider's directory is refused, and each call
// of that refusal (the lstat that tells a link from a file among them) may
// fail or be interrupted without the link ever being followed.
TEST_F(CrashTest, ASymlinkedStoreStaysRefusedUnderEveryFailedOrInterruptedCall) {
  Restore(old_text_);
  const std::string moved = home_.root() + "/moved";
  std::filesystem::rename(home_.store(), moved);
  std::filesystem::create_directory_symlink(moved, home_.store());
  const std::set<std::string> before = Entries(moved);
  const std::vector<std::string> calls = Trace({"generate-key"}, home_.root() + "/calls");
  Find(calls, "fstatat");

  for (size_t at = 1; at <= calls.size(); ++at) {
    for (const std::string action : {"EIO", "kill"}) {
      SCOPED_TRACE(testing::Message() << "call " << at << " (" << calls[at - 1] << "): " << action);
      const Outcome run = Exec({"generate-key"}, Fault(at, action));
      EXPECT_EQ(run.err, "");
      if (action == "kill") {
        EXPECT_EQ(run.exit_code, 128 + SIGKILL);
      } else {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out.rfind("ERROR:Key finalization failed (0x8007", 0), 0u) << run.out;
      }
      EXPECT_EQ(Entries(moved), before);
      EXPECT_EQ(ReadFile(moved + "/" + kKeyFileName), old_text_);
    }
  }
}

// A write that must not replace an existing key, on a kernel or file system
// that refuses renameat2's RENAME_NOREPLACE (EINVAL or ENOSYS): the store
// falls back to link() and unlink(). The program always replaces its key, so
// a small program of the service's own creates the key without
// NCRYPT_OVERWRITE_KEY_FLAG. Two faults in one run: the refusal, then a
// failure or a kill at each later call. With a key stored, that key stays,
// whole; into an empty store the new key lands whole or not at all; a temp
// file left behind is swept by the next write.
TEST_F(CrashTest, TheLinkFallbackUnderEveryFailedOrInterruptedCall) {
  const Options create = {{}, static_cast<uid_t>(-1), ARDO_CREATE_KEY};
  const std::string log = home_.root() + "/calls";
  const std::string exists = "8009000f\n";  // NTE_EXISTS
  for (const bool stored : {true, false}) {
    Restore(old_text_);
    if (!stored) std::filesystem::remove(home_.key_file());
    const size_t renamed = Find(Trace({}, log, create), "rename");
    for (const std::string refusal : {"EINVAL", "ENOSYS"}) {
      Restore(old_text_);
      if (!stored) std::filesystem::remove(home_.key_file());
      Options refused = create;
      refused.env.push_back("ARDO_KEYCHAIN_FAULT=" + std::to_string(renamed) + ":" + refusal);
      const std::vector<std::string> calls = Trace({}, log, refused);
      const size_t linked = Find(calls, "link");
      ASSERT_EQ(linked, renamed + 1);
      for (size_t at = renamed + 1; at <= calls.size(); ++at) {
        const std::string& call = calls[at - 1];
        for (const std::string action : {"EIO", "kill"}) {
          SCOPED_TRACE(testing::Message()
                       << (stored ? "a key stored" : "an empty store") << ", " << refusal
                       << ", then call " << at << " (" << call << "): " << action);
          Restore(old_text_);
          if (!stored) std::filesystem::remove(home_.key_file());
          Options faulted = create;
          faulted.env.push_back("ARDO_KEYCHAIN_FAULT=" + std::to_string(renamed) + ":" + refusal +
                                "," + std::to_string(at) + ":" + action);
          const Outcome run = Exec({}, faulted);
          EXPECT_EQ(run.err, "");
          const std::string now = CurrentKey();
          if (stored) {
            // Never replaced, never lost: the old key's very bytes.
            EXPECT_EQ(ReadFile(home_.key_file()), old_text_);
            if (action != "kill" && call != "link") {
              EXPECT_EQ(run.out, exists);
            }
          } else if (action == "kill") {
            EXPECT_EQ(run.exit_code, 128 + SIGKILL);
            EXPECT_EQ(now.empty(), at <= linked) << now;
          } else if (call == "link") {
            EXPECT_EQ(run.out, "8007045d\n");  // EIO
            EXPECT_EQ(now, "");
          } else {
            EXPECT_EQ(run.out, "00000000\n");
            EXPECT_NE(now, "");
          }
          if (action == "kill") {
            EXPECT_EQ(run.exit_code, 128 + SIGKILL);
          }
          if (!now.empty()) ExpectSignsWith(now);
          EXPECT_LE(TempFiles(home_.store()), 1u);
          // The next write sweeps what was left.
          Generate();
          EXPECT_EQ(Entries(home_.store()), std::set<std::string>{kKeyFileName});
        }
      }
    }
  }
}

#endif  // ARDO_FAULT_INJECTION

}  // namespace
}  // namespace faults

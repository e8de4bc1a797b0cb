// Several processes of every command on one store at once, for a few
// seconds. Every run answers one well-formed line with the right exit code,
// every public key and signature belongs to a key that some "generate-key"
// printed, and the store ends consistent with no temp file left.
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "faults/harness.h"

namespace faults {
namespace {

struct Record {
  std::string command;
  std::string challenge;
  Outcome run;
};

class ConcurrencyTest : public StoreTest {};

TEST_F(ConcurrencyTest, EveryCommandAtOnceKeepsTheStoreConsistent) {
  constexpr int kWorkers = 4;
  // Three seconds, and until at least two keys were made, so that a loaded
  // machine, where a key's derivation takes longer, still races two writers;
  // a bound for a machine that never gets there.
  const auto stop = Clock::now() + std::chrono::seconds(3);
  const auto give_up = Clock::now() + std::chrono::seconds(120);
  std::atomic<int> keys_made{0};
  const auto go_on = [&] {
    const auto now = Clock::now();
    return now < give_up && (now < stop || keys_made < 2);
  };
  std::mutex mutex;
  std::vector<Record> records;

  auto work = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Record> mine;
    for (int i = 0; go_on(); ++i) {
      Record record;
      const unsigned pick = random() % 20;
      std::vector<std::string> args;
      if (pick < 4) {
        record.command = "generate-key";
      } else if (pick < 9) {
        record.command = "public-key";
      } else if (pick < 17) {
        record.command = "sign";
        record.challenge = "worker " + std::to_string(seed) + " run " + std::to_string(i);
        args.push_back(record.challenge);
      } else {
        record.command = "delete-key";
      }
      args.insert(args.begin(), record.command);
      record.run = Exec(args);
      if (record.command == "generate-key" && record.run.exit_code == 0) ++keys_made;
      mine.push_back(std::move(record));
    }
    std::lock_guard<std::mutex> hold(mutex);
    records.insert(records.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < kWorkers; ++w) workers.emplace_back(work, w + 1);
  for (auto& worker : workers) worker.join();

  // Every key that was ever stored was printed by its "generate-key".
  std::map<std::string, Clock::time_point> generated;
  for (const Record& r : records) {
    if (r.command != "generate-key") continue;
    SCOPED_TRACE("generate-key");
    EXPECT_EQ(r.run.exit_code, 0) << r.run.out;
    EXPECT_TRUE(IsPublicKeyText(Payload(r.run))) << r.run.out;
    generated[Payload(r.run)] = r.run.start;
  }
  // Candidate keys for a signature: the latest ones written before it ended.
  std::vector<std::pair<Clock::time_point, std::string>> by_start;
  by_start.reserve(generated.size());
  for (const auto& [key, start] : generated) by_start.emplace_back(start, key);
  std::sort(by_start.rbegin(), by_start.rend());

  std::map<std::string, int> counts;
  for (const Record& r : records) {
    SCOPED_TRACE(r.command + " " + r.challenge);
    EXPECT_EQ(r.run.err, "");
    const std::string text = Payload(r.run);
    if (r.command == "public-key") {
      if (r.run.out != kNotFound) {
        EXPECT_EQ(r.run.exit_code, 0) << r.run.out;
        EXPECT_EQ(generated.count(text), 1u) << r.run.out;
      } else {
        EXPECT_EQ(r.run.exit_code, 1);
      }
    } else if (r.command == "sign") {
      if (r.run.out != kNotFound) {
        EXPECT_EQ(r.run.exit_code, 0) << r.run.out;
        const bool verifies = std::any_of(by_start.begin(), by_start.end(), [&](const auto& key) {
          return key.first < r.run.end && Verifies(key.second, text, r.challenge);
        });
        EXPECT_TRUE(verifies) << r.run.out;
      } else {
        EXPECT_EQ(r.run.exit_code, 1);
      }
    } else if (r.command == "delete-key") {
      // Two deletions that both found the key race for it; the loser is told
      // the key is no longer there, as the Windows service tells it.
      if (r.run.out != "OK\r\n") {
        EXPECT_EQ(r.run.out, "ERROR:Failed to delete key (0x80090016)\r\n");
        EXPECT_EQ(r.run.exit_code, 1);
      } else {
        EXPECT_EQ(r.run.exit_code, 0);
      }
    }
    ++counts[r.command + (r.run.exit_code == 0 ? " ok" : " failed")];
  }
  for (const auto& [what, count] : counts) RecordProperty(what, count);
  EXPECT_GT(generated.size(), 1u);

  // The store holds the last key or none, and nothing else.
  const std::string now = CurrentKey();
  if (!now.empty()) {
    EXPECT_EQ(generated.count(now), 1u);
    ExpectSignsWith(now);
  }
  const std::set<std::string> left = Entries(home_.store());
  EXPECT_TRUE(left.empty() || left == std::set<std::string>{kKeyFileName});
}

// A writer that another process keeps from the writers' lock (one stopped in
// its sweep, say) still answers, with a whole key. Not alone, it sweeps
// nothing; the temp file it left alone goes at the next write that is.
TEST_F(ConcurrencyTest, AWriterAnswersWhileAnotherHoldsTheLockExclusively) {
  Generate();
  const std::string stale = home_.store() + "/.tmp-0123456789abcdef";
  WriteFile(stale, "left by a writer that died");
  const int dir = open(home_.store().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(flock(dir, LOCK_EX), 0);

  // A run that waits for the lock without end is killed at the limit and
  // fails here.
  Child child = Start({"generate-key"});
  const Outcome run = Finish(child, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string key = CurrentKey();
  EXPECT_EQ(run.out, "OK:" + key + "\r\n");
  ExpectSignsWith(key);
  EXPECT_TRUE(std::filesystem::exists(stale));

  close(dir);
  Generate();
  EXPECT_EQ(Entries(home_.store()), std::set<std::string>{kKeyFileName});
}

}  // namespace
}  // namespace faults

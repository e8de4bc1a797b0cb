#include "platform/linux/tpm/tcti.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/linux/base/termination.h"
#include "platform/linux/pinentry/pinentry.h"

namespace ardo {
namespace {

// A connected pair of sockets whose other end never writes.
struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// The deadline ends a read that would wait without end on a socket opened
// after it was set, and leaves alone the sockets that were open before (a
// dialog's connection, between the PIN entries of one signature).
TEST(TpmDeadlineTest, CutsOnlyTheConversationsSocketsOnceTheLimitHasPassed) {
  const Pair before;
  TpmDeadline deadline(std::chrono::milliseconds(200));
  EXPECT_FALSE(deadline.Expired());
  const Pair after;
  char byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(after.fds[0], &byte, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(deadline.Expired());
  // A socket opened once the limit has passed is cut as well (swtpm's TCTI
  // connects again for each flush).
  const Pair later;
  EXPECT_EQ(read(later.fds[0], &byte, 1), 0);
  // The one opened before still works.
  ASSERT_EQ(write(before.fds[1], "x", 1), 1);
  EXPECT_EQ(read(before.fds[0], &byte, 1), 1);
}

TEST(TpmDeadlineTest, AConversationWithinTheLimitIsNotTouched) {
  const Pair pair;
  {
    TpmDeadline deadline(std::chrono::milliseconds(60000));
    EXPECT_FALSE(deadline.Expired());
  }  // ends at once, without waiting for the limit
  char byte = 0;
  ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
  EXPECT_EQ(read(pair.fds[0], &byte, 1), 1);
}

// Asked to end during a conversation, the program does not wait for the
// limit: the deadline cuts the conversation's sockets at once.
TEST(TpmDeadlineTest, ARequestToEndCutsTheConversation) {
  const TerminationWatch watch;
  const Pair before;
  TpmDeadline deadline(std::chrono::milliseconds(60000));
  const Pair after;
  std::thread asker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  char byte = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read(after.fds[0], &byte, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  asker.join();
  EXPECT_TRUE(deadline.Expired());
  ASSERT_EQ(write(before.fds[1], "x", 1), 1);
  EXPECT_EQ(read(before.fds[0], &byte, 1), 1);
  EXPECT_TRUE(TerminationWatch::Answer());
}

// A dialog started during a conversation would have its connection cut:
// none starts, and nothing is run.
TEST(TpmDeadlineTest, NoDialogStartsDuringAConversation) {
  const TpmDeadline deadline(std::chrono::milliseconds(60000));
  PinentrySession session;
  EXPECT_EQ(session.Start("/bin/true").ending, PinentryEnding::kNotReady);
}

}  // namespace
}  // namespace ardo

#include "platform/linux/tpm/tcti.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace
}  // namespace ardo

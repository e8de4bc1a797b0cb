#include "platform/linux/tpm/tcti.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

// What a conversation's deadline must do where /proc is not mounted (a
// minimal container): cut a socket opened after it was set, below and above
// a gap in the descriptor numbers, and leave alone one opened before, far
// above the rest. Runs in a child: 0, or the number of the check that failed.
int CutsWithoutProc() {
  alarm(10);  // a socket that is never cut ends the child
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      umount2("/proc", MNT_DETACH) != 0) {
    return 100;
  }
  if (access("/proc/self/fd", F_OK) == 0) return 101;
  int before[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, before) != 0) return 1;
  // The one before, high up; a few others make a gap below it.
  if (dup2(before[0], 900) != 900 || dup2(before[1], 901) != 901) return 2;
  close(before[0]);
  close(before[1]);
  const int first_free = open("/dev/null", O_RDONLY);
  for (int fd = first_free + 1; fd < first_free + 40; ++fd) (void)dup2(first_free, fd);
  TpmDeadline deadline(std::chrono::milliseconds(200));
  close(first_free + 3);  // a hole for the TCTI's first socket
  int after[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, after) != 0) return 3;
  char byte = 0;
  if (read(after[0], &byte, 1) != 0) return 4;  // cut
  if (!deadline.Expired()) return 5;
  if (write(901, "x", 1) != 1 || read(900, &byte, 1) != 1) return 6;  // untouched
  return 0;
}

TEST(TpmDeadlineTest, CutsTheConversationsSocketsWithoutProc) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CutsWithoutProc());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no mount namespace of its own for the test";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

}  // namespace
}  // namespace ardo

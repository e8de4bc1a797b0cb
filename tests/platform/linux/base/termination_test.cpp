#include "platform/linux/base/termination.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace ardo {
namespace {

bool Readable(int fd) {
  pollfd readable = {fd, POLLIN, 0};
  return poll(&readable, 1, 0) == 1;
}

// A signal that the caller has the program ignore (SIGHUP under nohup) asks
// nothing, and stays ignored while the program watches.
TEST(TerminationWatchTest, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore = {}, previous = {}, during = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  {
    const TerminationWatch watch;
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &during), 0);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_FALSE(TerminationWatch::Requested());
    EXPECT_FALSE(Readable(TerminationWatch::fd()));
  }
  sigaction(SIGHUP, &previous, nullptr);
}

// Watches nest: a request is noted while any is alive, an inner one's end
// changes nothing, and an answered request lets the run go on to its own
// ending. The next watch starts with none.
TEST(TerminationWatchTest, ARequestIsNotedUntilTheOutermostWatchGoes) {
  {
    const TerminationWatch outer;
    {
      const TerminationWatch inner;
      EXPECT_FALSE(TerminationWatch::Requested());
      raise(SIGTERM);
      EXPECT_TRUE(TerminationWatch::Requested());
    }
    EXPECT_TRUE(Readable(TerminationWatch::fd()));
    EXPECT_TRUE(TerminationWatch::Answer());
  }
  EXPECT_EQ(TerminationWatch::fd(), -1);
  const TerminationWatch again;
  EXPECT_FALSE(TerminationWatch::Requested());
  EXPECT_FALSE(TerminationWatch::Answer());
}

// A request that nobody answered still ends the program, by its own signal,
// once the last watch has put the previous handling back.
TEST(TerminationWatchDeathTest, AnUnansweredRequestIsRaisedAgain) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          {
            const TerminationWatch watch;
            raise(signal);
            if (!TerminationWatch::Requested()) _exit(3);
          }
          _exit(0);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
}  // namespace ardo

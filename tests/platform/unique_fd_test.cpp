#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

using ardo::UniqueFd;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesWhatItOwnsOnceAndOnlyThat) {
  const int first = OpenNull();
  ASSERT_GE(first, 0);
  {
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.get(), first);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), first);
    EXPECT_TRUE(IsOpen(first));
  }
  EXPECT_FALSE(IsOpen(first));

  // put() closes what it held before the call writes a new one.
  UniqueFd held(OpenNull());
  const int old = held.get();
  int* slot = held.put();
  EXPECT_FALSE(IsOpen(old));
  EXPECT_FALSE(held);
  *slot = OpenNull();
  EXPECT_TRUE(held);

  // release() hands it on, open.
  const int handed = held.release();
  EXPECT_FALSE(held);
  EXPECT_TRUE(IsOpen(handed));
  close(handed);
}

TEST(UniqueFdTest, ClosingKeepsErrno) {
  UniqueFd fd(OpenNull());
  errno = ENOENT;
  fd.reset();
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

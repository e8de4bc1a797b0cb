#include "platform/unique_any.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace {

// What the close functions below were given, in order.
std::vector<std::string> closed;

void CloseCounted(int handle) { closed.push_back(std::to_string(handle)); }

// 0 is a handle like any other here; -1 is none.
using Owner = UniqueAny<int, CloseCounted, -1>;

// A closer with state, as a TPM object's (it needs its session).
struct TaggedCloser {
  using Value = int;
  static constexpr int kInvalid = -1;
  void operator()(int handle) const { closed.push_back(tag + std::to_string(handle)); }
  std::string tag;
};
using TaggedOwner = UniqueResource<TaggedCloser>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesWhatItHoldsOnceWhenItGoes) {
  {
    const Owner none;
    const Owner zero(0);
    const Owner seven(7);
    EXPECT_FALSE(none);
    EXPECT_TRUE(zero);
    EXPECT_EQ(seven.get(), 7);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"7", "0"}));
}

TEST_F(UniqueAnyTest, MovingHandsTheHandleOnWithoutClosingIt) {
  {
    Owner a(1);
    Owner b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.get(), 1);
    Owner c(2);
    c = std::move(b);  // c's own handle goes first
    EXPECT_EQ(closed, std::vector<std::string>{"2"});
    EXPECT_EQ(c.get(), 1);
    Owner& same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(closed, std::vector<std::string>{"2"});
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"2", "1"}));
}

TEST_F(UniqueAnyTest, PutClosesTheOldHandleAndOwnsWhatTheCallWrites) {
  {
    Owner held(3);
    int* slot = held.put();
    EXPECT_EQ(closed, std::vector<std::string>{"3"});
    EXPECT_FALSE(held);
    *slot = 4;
    EXPECT_EQ(held.get(), 4);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"3", "4"}));
}

TEST_F(UniqueAnyTest, ReleaseGivesTheHandleUpUnclosed) {
  {
    Owner held(5);
    EXPECT_EQ(held.release(), 5);
    EXPECT_FALSE(held);
  }
  EXPECT_TRUE(closed.empty());
}

TEST_F(UniqueAnyTest, ResetClosesTheOldHandle) {
  {
    Owner held(6);
    held.reset(8);
    EXPECT_EQ(closed, std::vector<std::string>{"6"});
    EXPECT_EQ(held.get(), 8);
    held.reset();
    EXPECT_FALSE(held);
    held.reset();
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"6", "8"}));
}

TEST_F(UniqueAnyTest, AClosersStateMovesWithItsHandle) {
  {
    TaggedOwner a(TaggedCloser{"a"}, 1);
    TaggedOwner b(TaggedCloser{"b"}, 2);
    b = std::move(a);  // 2 goes with b's closer, 1 stays with a's
    TaggedOwner c(std::move(b));
    EXPECT_EQ(closed, std::vector<std::string>{"b2"});
  }
  EXPECT_EQ(closed, (std::vector<std::string>{"b2", "a1"}));
}

TEST(UniqueFdTest, ClosesTheDescriptorAndKeepsErrno) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ardo::UniqueFd owner(fd);
  errno = ENOENT;
  owner.reset();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace

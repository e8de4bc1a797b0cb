#include "platform/linux/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(StatusFromErrnoTest, MapsToWindowsStatuses) {
  EXPECT_EQ(ardo::StatusFromErrno(EACCES), static_cast<SECURITY_STATUS>(0x80070005));
  EXPECT_EQ(ardo::StatusFromErrno(ENOSPC), static_cast<SECURITY_STATUS>(0x80070070));
  EXPECT_EQ(ardo::StatusFromErrno(EROFS), static_cast<SECURITY_STATUS>(0x80070013));
  EXPECT_EQ(ardo::StatusFromErrno(EXDEV), NTE_INTERNAL_ERROR);
}

}  // namespace

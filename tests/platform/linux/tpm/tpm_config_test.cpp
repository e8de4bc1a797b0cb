#include "platform/linux/tpm/tpm_config.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace ardo {
namespace {

TEST(TpmConfigTest, SplitsTheSettingIntoTheTctiAndItsConfiguration) {
  const struct {
    const char* value;
    bool use;
    const char* name;
    const char* conf;
  } cases[] = {
      {nullptr, true, "device", "/dev/tpmrm0"},
      {"", true, "device", "/dev/tpmrm0"},
      {"none", false, "", ""},
      {"device", true, "device", ""},
      {"device:/dev/tpm0", true, "device", "/dev/tpm0"},
      {"swtpm:host=localhost,port=2321", true, "swtpm", "host=localhost,port=2321"},
      {"mssim:", true, "mssim", ""},
      // An empty name would have the TCTI loader look for a TPM by itself.
      {":/dev/tpm0", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::string name, conf;
    ASSERT_EQ(ParseTctiConfig(c.value, &name, &conf), c.use);
    if (!c.use) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(conf, c.conf);
  }
}

// What a run may flush at its start: only where no resource manager stands
// between, so that nobody else's objects can be there.
TEST(TpmConfigTest, KnowsWhichTctisHoldTheTpmAlone) {
  const struct {
    const char* value;
    bool alone;
  } cases[] = {
      {"device:/dev/tpm0", true},
      {"device", true},  // the device TCTI's own default, /dev/tpm0
      {"device:/dev/tpm1", true},
      {"swtpm:host=127.0.0.1,port=2321", true},
      {"mssim:", true},
      {"libtpms", true},
      {"device:/dev/tpmrm0", false},
      {nullptr, false},  // the default, /dev/tpmrm0
      {"tabrmd", false},
      {"cmd:tpm2-relay", false},
      {"pcap:swtpm:port=2321", false},
      {"device:/dev/null", false},
      {"somethingelse:/dev/tpm0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::string name, conf;
    ASSERT_TRUE(ParseTctiConfig(c.value, &name, &conf));
    EXPECT_EQ(HoldsTpmAlone(name, conf), c.alone);
  }
}

int Denied(const char*, int) {
  errno = EACCES;
  return -1;
}
int Missing(const char*, int) {
  errno = ENOENT;
  return -1;
}
int Allowed(const char*, int) { return 0; }

// A file in a temp dir stands for the device node; access(2) is the seam,
// as root passes it whatever the mode.
TEST(TpmConfigTest, NamesTheGroupOfADeviceThisUserMayNotOpen) {
  TempHome home;
  const std::string node = home.root() + "/tpmrm0";
  std::ofstream(node) << "";
  chmod(node.c_str(), 0);
  const std::string setting = "device:" + node;
  const struct group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);

  std::string group;
  EXPECT_TRUE(TpmDeviceDenied(setting.c_str(), Denied, &group));
  EXPECT_EQ(group, own->gr_name);
  // Not there, opened, or another TCTI: nothing to tell.
  EXPECT_FALSE(TpmDeviceDenied(setting.c_str(), Allowed, &group));
  EXPECT_FALSE(TpmDeviceDenied(setting.c_str(), Missing, &group));
  EXPECT_FALSE(TpmDeviceDenied(("device:" + home.root() + "/none").c_str(), Denied, &group));
  EXPECT_FALSE(TpmDeviceDenied("swtpm:port=2321", Denied, &group));
  EXPECT_FALSE(TpmDeviceDenied("none", Denied, &group));
}

// The real access(2), as a user who is not root: a child process that drops
// to nobody where the tests run as root.
TEST(TpmConfigTest, TheConfiguredDeviceIsCheckedWithTheUsersRights) {
  TempHome home;
  const std::string node = home.root() + "/tpmrm0";
  std::ofstream(node) << "";
  chmod(node.c_str(), 0);
  chmod(home.root().c_str(), 0755);
  setenv("ARDO_KEYCHAIN_TCTI", ("device:" + node).c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      _exit(2);
    }
    std::string group, name, conf;
    _exit(ConfiguredTpmDenied(&group) && !group.empty() && !ReadTctiConfig(&name, &conf) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  setenv("ARDO_KEYCHAIN_TCTI", "none", 1);
}

}  // namespace
}  // namespace ardo

#include "platform/linux/tpm/tpm_config.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/base/settings.h"

namespace ardo {
namespace {

constexpr char kDefaultTcti[] = "device:/dev/tpmrm0";
// The device TCTI's own default path, for a configuration of plain "device".
constexpr char kDeviceTctiDefaultPath[] = "/dev/tpm0";

const char* TctiSetting() { return ReadSetting(Setting::kTcti); }

// The node that a "device" TCTI opens; empty for another TCTI.
std::string DeviceNode(const std::string& name, const std::string& conf) {
  if (name != "device") return "";
  return conf.empty() ? kDeviceTctiDefaultPath : conf;
}

}  // namespace

bool ParseTctiConfig(const char* value, std::string* name, std::string* conf) {
  const std::string config = value != nullptr && *value != 0 ? value : kDefaultTcti;
  if (config == "none") return false;
  const size_t colon = config.find(':');
  *name = config.substr(0, colon);
  *conf = colon == std::string::npos ? "" : config.substr(colon + 1);
  return !name->empty();
}

bool ReadTctiConfig(std::string* name, std::string* conf) {
  if (!ParseTctiConfig(TctiSetting(), name, conf)) return false;
  const std::string node = DeviceNode(*name, *conf);
  return node.empty() || access(node.c_str(), R_OK | W_OK) == 0;
}

bool TpmDeviceDenied(const char* value, AccessCheck can_open, std::string* group) {
  std::string name, conf;
  if (!ParseTctiConfig(value, &name, &conf)) return false;
  const std::string path = DeviceNode(name, conf);
  struct stat info = {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;
  errno = 0;
  if (can_open(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return false;
  const struct group* entry = getgrgid(info.st_gid);
  *group = entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
  return true;
}

bool HoldsTpmAlone(const std::string& name, const std::string& conf) {
  if (name == "swtpm" || name == "mssim" || name == "libtpms") return true;
  const std::string node = DeviceNode(name, conf);
  const std::string base = node.substr(node.rfind('/') + 1);
  return base.compare(0, 3, "tpm") == 0 && base.compare(0, 5, "tpmrm") != 0;
}

bool ConfiguredTpmDenied(std::string* group) {
  return TpmDeviceDenied(TctiSetting(), access, group);
}

}  // namespace ardo

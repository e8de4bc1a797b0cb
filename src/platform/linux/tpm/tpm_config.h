// The TPM setting (ARDO_KEYCHAIN_TCTI: a tpm2-tss TCTI name and its own
// configuration, "none" for no TPM), and whether the TPM it names is there
// for this user.
#pragma once

#include <string>

namespace ardo {

// The setting `value` (null or empty: the default, device:/dev/tpmrm0) split
// into the TCTI's name and configuration; false when no TPM is to be used.
// The name is never empty: the TCTI loader would then go looking for a TPM by
// itself.
[[nodiscard]] bool ParseTctiConfig(const char* value, std::string* name, std::string* conf);

// The configured TCTI, as ParseTctiConfig reads the setting; false also for a
// device that is not there or that this user may not open, which needs no
// library to tell: this keeps a machine without a TPM from paying for
// tpm2-tss.
[[nodiscard]] bool ReadTctiConfig(std::string* name, std::string* conf);

// Whether the setting `value` names a TPM device node that exists but that
// this user may not open (`can_open` is access(2) with R_OK | W_OK, failing
// with EACCES); *group is then the group of the node (the group to join).
using AccessCheck = int (*)(const char* path, int mode);
[[nodiscard]] bool TpmDeviceDenied(const char* value, AccessCheck can_open, std::string* group);

// Whether the TCTI `name` with `conf` reaches the TPM itself, with no
// resource manager between that flushes what a client leaves: a device node
// other than /dev/tpmrmN, a swtpm or mssim simulator, libtpms in the process.
// Anything else (tpmrm, tabrmd, cmd, pcap, a TCTI not known here) may stand
// for a TPM that others share.
[[nodiscard]] bool HoldsTpmAlone(const std::string& name, const std::string& conf);

// TpmDeviceDenied for the configured setting and this process.
[[nodiscard]] bool ConfiguredTpmDenied(std::string* group);

}  // namespace ardo

// Whether the configured TPM answers, through the system API (SAPI): one
// command, no libcrypto, so that opening the provider and reading the TPM's
// dictionary-attack state before a PIN entry cost little.
#pragma once

#include <cstdint>

#include "platform/cng.h"

namespace ardo {

// The TPM's dictionary-attack protection, as it reports it.
struct TpmLockout {
  bool in_lockout = false;
  uint32_t failures = 0;      // TPM_PT_LOCKOUT_COUNTER
  uint32_t max_failures = 0;  // TPM_PT_MAX_AUTH_FAIL
  uint32_t interval = 0;      // TPM_PT_LOCKOUT_INTERVAL: seconds until one failure is forgiven
  uint32_t TriesLeft() const { return max_failures > failures ? max_failures - failures : 0; }
};

// Connects to the TPM that ARDO_KEYCHAIN_TCTI names (default
// device:/dev/tpmrm0, tried only where this user may open that node), checks
// that it answers and that its owner hierarchy can be used, reads its
// dictionary-attack state into `lockout` (may be null), and disconnects. Any
// other TPM is never tried, and tpm2-tss is not even loaded unless there is
// one to talk to.
[[nodiscard]] SECURITY_STATUS ProbeTpm(TpmLockout* lockout);

// The dictionary-attack state that this process's last successful probe
// read, if that was at most a few seconds ago: what a PIN dialog shows right
// after the provider opened, without asking the TPM again. The TPM still
// decides every try; an older state is not used.
[[nodiscard]] bool RecentTpmLockout(TpmLockout* lockout);

}  // namespace ardo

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
//
// *present (may be null) says whether a TPM 2.0 is there at all, whatever it
// answered: false only where the setting says none, the device node is
// missing or closed to this user, tpm2-tss is not installed, the TCTI finds
// nothing to connect to, or a TPM 1.2 answered. A TPM that is there but
// answers late, malformed or not at all, or reports a failure of its own, is
// there: the status says what went wrong.
[[nodiscard]] SECURITY_STATUS ProbeTpm(TpmLockout* lockout, bool* present = nullptr);

// The TPM's state as this process's last probe found it, if that was at most
// a few seconds ago (what a PIN dialog shows right after the provider opened,
// without asking the TPM again), else as a new probe finds it: its status,
// and on success its dictionary-attack state (`lockout` may be null). The TPM
// still decides every try; an older state is not used.
[[nodiscard]] SECURITY_STATUS RecentTpmState(TpmLockout* lockout);

// Flushes every transient object and loaded session from a TPM that no
// resource manager stands before (HoldsTpmAlone): what runs killed in the
// middle of a command left there. Only for a TPM that has said it is full:
// on a simulator that runs share, the objects may be another run's, loaded a
// moment ago. False where nothing could be flushed.
[[nodiscard]] bool FlushTpmLeftovers();

}  // namespace ardo

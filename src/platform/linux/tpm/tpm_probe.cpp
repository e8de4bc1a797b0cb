#include "platform/linux/tpm/tpm_probe.h"

#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/base/status.h"
#include "platform/linux/tpm/tcti.h"
#include "platform/linux/tpm/tpm_config.h"
#include "platform/linux/tpm/tpm_library.h"
#include "platform/linux/tpm/tss_status.h"
#include "platform/unique_any.h"

namespace ardo {
namespace {

// The system API's context is the caller's memory (calloc'd here).
void FinalizeSys(TSS2_SYS_CONTEXT* sys) {
  LoadTssLibrary()->sys_finalize(sys);
  free(sys);
}
using UniqueSysContext = UniqueAny<TSS2_SYS_CONTEXT*, FinalizeSys>;

// How long a probe's dictionary-attack state stands in for a new one.
constexpr time_t kRecentSeconds = 5;

struct LastProbe {
  bool valid = false;
  struct timespec at = {};
  bool present = false;
  SECURITY_STATUS status = ERROR_SUCCESS;
  TpmLockout lockout;
};

LastProbe& Last() {
  static LastProbe last;
  return last;
}

// The first command the TPM gets: whether it answers at all, whether keys
// can be made under the owner hierarchy without a password, and its
// dictionary-attack state (TPM_PT_PERMANENT to TPM_PT_LOCKOUT_RECOVERY).
SECURITY_STATUS ReadProperties(const TssLibrary& tss, TSS2_SYS_CONTEXT* sys, TpmLockout* lockout,
                               bool* tpm12) {
  // All of them every time (unmarshalling them costs `check` a few thousand
  // instructions): the PIN dialog that may follow the provider's open then
  // needs no second GetCapability.
  const UINT32 count = TPM2_PT_LOCKOUT_RECOVERY - TPM2_PT_PERMANENT + 1;
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA data = {};
  const TSS2_RC rc = tss.get_capability(sys, nullptr, TPM2_CAP_TPM_PROPERTIES, TPM2_PT_PERMANENT,
                                        count, &more, &data, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    // SAPI's word for a response tagged TPM_ST_RSP_COMMAND: a TPM 1.2
    // answering a command it does not know.
    if (rc == TSS2_SYS_RC_GENERAL_FAILURE) *tpm12 = true;
    const SECURITY_STATUS status = StatusFromTss(rc, TpmCommand::kOther);
    return status == NTE_FAIL || status == NTE_INTERNAL_ERROR ? NTE_DEVICE_NOT_READY : status;
  }
  uint32_t permanent = 0, startup_clear = 0;
  bool has_permanent = false, has_startup_clear = false;
  TpmLockout state;
  const TPML_TAGGED_TPM_PROPERTY& list = data.data.tpmProperties;
  for (uint32_t i = 0; i < list.count && i < TPM2_MAX_TPM_PROPERTIES; ++i) {
    const uint32_t value = list.tpmProperty[i].value;
    switch (list.tpmProperty[i].property) {
      case TPM2_PT_PERMANENT:
        permanent = value;
        has_permanent = true;
        break;
      case TPM2_PT_STARTUP_CLEAR:
        startup_clear = value;
        has_startup_clear = true;
        break;
      case TPM2_PT_LOCKOUT_COUNTER:
        state.failures = value;
        break;
      case TPM2_PT_MAX_AUTH_FAIL:
        state.max_failures = value;
        break;
      case TPM2_PT_LOCKOUT_INTERVAL:
        state.interval = value;
        break;
      default:
        break;
    }
  }
  if (!has_permanent || !has_startup_clear) return NTE_DEVICE_NOT_READY;
  if ((permanent & TPMA_PERMANENT_OWNERAUTHSET) != 0 ||
      (startup_clear & TPMA_STARTUP_CLEAR_SHENABLE) == 0) {
    return NTE_PERM;
  }
  state.in_lockout = (permanent & TPMA_PERMANENT_INLOCKOUT) != 0;
  *lockout = state;
  return ERROR_SUCCESS;
}

// Flushes every transient object and loaded session. Without a resource
// manager a TPM keeps what a client loaded after the client is gone, and it
// has room for only a few: a run killed mid-command (kill -9, a crash) would
// leave its objects there until every command fails for want of room. Saved
// sessions (a tpm2-tools policy session kept in a file) take no slot and stay.
void FlushLeftovers(const TssLibrary& tss, TSS2_SYS_CONTEXT* sys) {
  for (const TPM2_HANDLE first : {TPM2_TRANSIENT_FIRST, TPM2_LOADED_SESSION_FIRST}) {
    TPMI_YES_NO more = TPM2_NO;
    TPMS_CAPABILITY_DATA data = {};
    if (tss.get_capability(sys, nullptr, TPM2_CAP_HANDLES, first, TPM2_MAX_CAP_HANDLES, &more,
                           &data, nullptr) != TSS2_RC_SUCCESS) {
      continue;
    }
    const TPML_HANDLE& list = data.data.handles;
    for (uint32_t i = 0; i < list.count && i < TPM2_MAX_CAP_HANDLES; ++i) {
      // The list runs on into the handle types after the one asked for.
      if ((list.handle[i] >> TPM2_HR_SHIFT) != (first >> TPM2_HR_SHIFT)) break;
      (void)tss.flush_context(sys, list.handle[i]);
    }
  }
}

// The SAPI context over an open TCTI.
SECURITY_STATUS InitializeSys(const TssLibrary& tss, TSS2_TCTI_CONTEXT* tcti,
                              UniqueSysContext* sys) {
  const size_t size = tss.sys_get_context_size(0);
  UniqueSysContext context(static_cast<TSS2_SYS_CONTEXT*>(calloc(1, size)));
  if (!context) abort();
  TSS2_ABI_VERSION abi = TSS2_ABI_VERSION_CURRENT;
  if (tss.sys_initialize(context.get(), size, tcti, &abi) != TSS2_RC_SUCCESS)
    return NTE_DEVICE_NOT_READY;
  *sys = std::move(context);
  return ERROR_SUCCESS;
}

// One probe: its status, and whether a TPM 2.0 is there (ProbeTpm).
SECURITY_STATUS Probe(TpmLockout* lockout, bool* present) {
  *present = false;
  std::string name, conf;
  // No setting, no device node or none for this user: nothing was tried.
  if (!ReadTctiConfig(&name, &conf)) return NTE_DEVICE_NOT_READY;
  std::unique_ptr<TpmDeadline> deadline;
  const TssLibrary* tss = nullptr;
  UniqueTcti tcti;
  SECURITY_STATUS status = OpenTcti(kProbeLimit, &deadline, &tss, &tcti);
  if (status == NTE_PROV_DLL_NOT_FOUND) return status;
  if (status != ERROR_SUCCESS) {
    // A TCTI that did not open before its deadline met something that took
    // the connection; a device node that exists and may be opened is a
    // TPM. Otherwise nothing listens where the setting points.
    *present = Expired(deadline) || name == "device";
    return Expired(deadline) ? kTpmCanceled : status;
  }
  *present = true;
  UniqueSysContext sys;
  status = InitializeSys(*tss, tcti.get(), &sys);
  bool tpm12 = false;
  if (status == ERROR_SUCCESS) status = ReadProperties(*tss, sys.get(), lockout, &tpm12);
  if (status != ERROR_SUCCESS && Expired(deadline)) return kTpmCanceled;
  if (tpm12) *present = false;
  return status;
}

}  // namespace

SECURITY_STATUS ProbeTpm(TpmLockout* lockout, bool* present) {
  LastProbe probe;
  probe.status = Probe(&probe.lockout, &probe.present);
  probe.valid = clock_gettime(CLOCK_MONOTONIC, &probe.at) == 0;
  Last() = probe;
  if (present != nullptr) *present = probe.present;
  if (lockout != nullptr && probe.status == ERROR_SUCCESS) *lockout = probe.lockout;
  return probe.status;
}

namespace {

// The last probe, if it is recent enough to stand for a new one.
const LastProbe* RecentProbe() {
  const LastProbe& last = Last();
  struct timespec now = {};
  if (!last.valid || clock_gettime(CLOCK_MONOTONIC, &now) != 0 ||
      now.tv_sec - last.at.tv_sec > kRecentSeconds) {
    return nullptr;
  }
  return &last;
}

}  // namespace

SECURITY_STATUS RecentTpmState(TpmLockout* lockout) {
  const LastProbe* last = RecentProbe();
  if (last == nullptr) return ProbeTpm(lockout);
  if (lockout != nullptr && last->status == ERROR_SUCCESS) *lockout = last->lockout;
  return last->status;
}

bool FlushTpmLeftovers() {
  std::string name, conf;
  if (!ReadTctiConfig(&name, &conf) || !HoldsTpmAlone(name, conf)) return false;
  std::unique_ptr<TpmDeadline> deadline;
  const TssLibrary* tss = nullptr;
  UniqueTcti tcti;
  UniqueSysContext sys;
  if (OpenTcti(kProbeLimit, &deadline, &tss, &tcti) != ERROR_SUCCESS ||
      InitializeSys(*tss, tcti.get(), &sys) != ERROR_SUCCESS) {
    return false;
  }
  FlushLeftovers(*tss, sys.get());
  return !Expired(deadline);
}

}  // namespace ardo
